// Turns a compartment id taken from a request into a folder under a data root.
#pragma once

#include <string>

namespace nuvexia::perception::compartment {

// Outcome of resolving a compartment id. On refusal `path` is empty and
// `reason` says why in one line (for the caller's WARN); nothing was opened.
struct CompartmentFolder {
  bool ok = false;
  std::string path;  // lexical absolute folder under the canonical root
  std::string reason;
};

// The one rule for every service that takes a compartment id:
// - the id is refused when empty, when it holds a NUL, or when it is "." or "..";
// - an id without "/" names a folder directly under the canonical root;
// - an id with "/" must be an absolute path;
// - the folder is accepted only when its lexical form and its canonical form
//   (symlinks resolved, missing tail components allowed) both lie strictly
//   under the canonical root, so a symlink inside the root that leads out is
//   refused;
// - an empty root, or one that does not exist, admits nothing.
// The folder itself need not exist: callers answer "missing" as they would
// for any absent folder. Only metadata look-ups happen here (no file opened).
CompartmentFolder ResolveCompartmentFolder(const std::string& root, const std::string& id);

}  // namespace nuvexia::perception::compartment
