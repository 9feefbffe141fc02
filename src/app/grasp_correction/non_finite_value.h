// A number taken in from a request, a stored file or an outside program that
// is not finite (NaN or an infinity). Raised where the number is read, so it
// never reaches a computation whose result leaves the node.
#pragma once

#include <stdexcept>

#include <Eigen/Core>
#include <fmt/format.h>

namespace nuvexia::perception {

class NonFiniteValueError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws NonFiniteValueError "<what> is not finite: [x, y, z]" unless all
// three are finite.
inline void RequireFinite(const char* what, const Eigen::Vector3d& v) {
  if (v.allFinite()) return;
  throw NonFiniteValueError(
      fmt::format("{} is not finite: [{}, {}, {}]", what, v.x(), v.y(), v.z()));
}

}  // namespace nuvexia::perception
