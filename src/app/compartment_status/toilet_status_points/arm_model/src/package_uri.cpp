#include "toilet_status_points/arm_model/package_uri.h"

#include <ament_index_cpp/get_package_share_directory.hpp>

#include <exception>
#include <filesystem>

#include "logger/logger.h"
#include "utils/credential_mask.h"

namespace nuvexia::perception::toilet_status_points {

std::optional<PackageUri> SplitPackageUri(const std::string& name) {
  static const std::string kScheme = "package://";
  if (name.compare(0, kScheme.size(), kScheme) != 0) return std::nullopt;
  const std::string rest = name.substr(kScheme.size());
  const std::size_t slash = rest.find('/');
  if (slash == std::string::npos) return std::nullopt;
  return PackageUri{rest.substr(0, slash), rest.substr(slash + 1)};
}

std::string ResolvePackageUri(const std::string& name) {
  const std::optional<PackageUri> uri = SplitPackageUri(name);
  if (!uri) return name;
  try {
    const std::filesystem::path share = ament_index_cpp::get_package_share_directory(uri->package);
    return (share / uri->relative_path).string();
  } catch (const std::exception& e) {
    LOG_ERROR("Failed to resolve package URI %s: %s", utils::MaskCredentials(name).c_str(),
              utils::MaskCredentials(e.what()).c_str());
    return "";
  }
}

}  // namespace nuvexia::perception::toilet_status_points
