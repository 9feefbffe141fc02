#include "compartment/compartment_folder.h"

#include <filesystem>
#include <system_error>

namespace nuvexia::perception::compartment {
namespace {

namespace fs = std::filesystem;

// True when `inner` has every component of `outer` as its prefix and at least
// one more. Both paths are absolute and normal.
bool StrictlyUnder(const fs::path& inner, const fs::path& outer) {
  auto in = inner.begin();
  for (auto out = outer.begin(); out != outer.end(); ++out, ++in) {
    if (out->empty()) continue;  // trailing separator of the root
    if (in == inner.end() || *in != *out) return false;
  }
  for (; in != inner.end(); ++in) {
    if (!in->empty()) return true;
  }
  return false;
}

CompartmentFolder Refuse(std::string reason) {
  CompartmentFolder refused;
  refused.reason = std::move(reason);
  return refused;
}

}  // namespace

CompartmentFolder ResolveCompartmentFolder(const std::string& root, const std::string& id) {
  if (root.empty()) return Refuse("no compartment root is configured");
  if (id.empty()) return Refuse("compartment id is empty");
  if (id.find('\0') != std::string::npos) return Refuse("compartment id contains a NUL character");
  if (id == "." || id == "..") return Refuse("compartment id '" + id + "' is not a folder name");

  std::error_code ec;
  const fs::path canonical_root = fs::canonical(root, ec);
  if (ec) return Refuse("compartment root '" + root + "' cannot be resolved: " + ec.message());

  fs::path lexical;
  if (id.find('/') == std::string::npos) {
    lexical = canonical_root / id;
  } else if (id.front() == '/') {
    lexical = fs::path(id).lexically_normal();
  } else {
    return Refuse("compartment id '" + id + "' holds '/' but is not an absolute path");
  }
  if (!StrictlyUnder(lexical, canonical_root)) {
    return Refuse("compartment id '" + id + "' lies outside the root '" + canonical_root.string() +
                  "'");
  }
  const fs::path resolved = fs::weakly_canonical(lexical, ec);
  if (ec) return Refuse("compartment id '" + id + "' cannot be resolved: " + ec.message());
  if (!StrictlyUnder(resolved, canonical_root)) {
    return Refuse("compartment id '" + id + "' leads outside the root '" + canonical_root.string() +
                  "' through a link");
  }
  CompartmentFolder accepted;
  accepted.ok = true;
  accepted.path = lexical.string();
  return accepted;
}

}  // namespace nuvexia::perception::compartment
