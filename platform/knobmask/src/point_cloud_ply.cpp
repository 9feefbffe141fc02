#include <cstdio>
#include <fstream>
#include <string>

#include "knobmask/knobmask.h"

namespace nuvexia::perception::knobmask {

bool SavePointCloudAsPLY(const std::string& path, const std::vector<Eigen::Vector3d>& points) {
  // Written beside the target and renamed, so a reader never sees half a file.
  const std::string temporary = path + ".part";
  {
    std::ofstream out(temporary, std::ios::trunc);
    if (!out) return false;
    out << "ply\nformat ascii 1.0\nelement vertex " << points.size()
        << "\nproperty double x\nproperty double y\nproperty double z\nend_header\n";
    out.precision(17);
    for (const auto& p : points) out << p.x() << ' ' << p.y() << ' ' << p.z() << '\n';
    out.flush();
    if (!out) {
      std::remove(temporary.c_str());
      return false;
    }
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace nuvexia::perception::knobmask
