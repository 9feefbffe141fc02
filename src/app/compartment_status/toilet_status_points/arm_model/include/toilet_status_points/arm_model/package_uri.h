// "package://<package>/<relative path>" file names of URDF meshes.
#pragma once

#include <optional>
#include <string>

namespace nuvexia::perception::toilet_status_points {

struct PackageUri {
  std::string package;
  std::string relative_path;
};

// The parts of a package URI; nullopt unless name starts with "package://"
// and a "/" follows the package name.
std::optional<PackageUri> SplitPackageUri(const std::string& name);

// The package's share directory joined with the relative path. Names that
// are not a complete package URI come back unchanged. An unknown package
// gives an empty result and an ERROR line.
std::string ResolvePackageUri(const std::string& name);

}  // namespace nuvexia::perception::toilet_status_points
