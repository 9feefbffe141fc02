#!/usr/bin/env bash
# Checks every C++ file of the repository against .clang-format.
# Lists the files that need formatting and fails when there is any;
# `scripts/check_format.sh --fix` formats them in place.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v clang-format >/dev/null; then
  echo "check_format.sh: clang-format is not installed (scripts/setup.sh installs it)" >&2
  exit 1
fi
mapfile -t files < <(git ls-files -co --exclude-standard -- '*.cpp' '*.cc' '*.h' '*.hpp')
# One clang-format per file, several at a time; each prints the name it fails on.
mapfile -t bad < <(printf '%s\0' "${files[@]}" | xargs -0 -r -P "$(nproc)" -n 1 \
  sh -c '[ ! -f "$1" ] || clang-format --dry-run -Werror "$1" >/dev/null 2>&1 || echo "$1"' _ | sort)
if [ "${1:-}" = "--fix" ]; then
  for f in "${bad[@]}"; do clang-format -i "$f"; done
  exit 0
fi
if [ "${#bad[@]}" -gt 0 ]; then
  echo "check_format.sh: these files do not follow .clang-format (run scripts/check_format.sh --fix):" >&2
  printf '  %s\n' "${bad[@]}" >&2
  exit 1
fi
echo "check_format.sh: ${#files[@]} files follow .clang-format"
