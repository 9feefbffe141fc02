// A uniform grid of cells over a cloud's points, for nearest-point searches
// that never guess: a search looks at the 3 x 3 x 3 cells around the query
// only, and answers only when those cells settle the answer beyond rounding
// (one point strictly nearer than every other point of the cloud). Otherwise
// the caller asks an exhaustive search. Squared distances are those of FLANN's
// L2_Simple, so a settled answer is the one the kd-tree gives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace nuvexia::perception::dedode {

class CellGrid {
 public:
  struct Found {
    int slot = -1;         // the nearest point's slot; -1 when not settled
    float squared = 0.0f;  // its squared distance
    double clear = 0.0;    // every other point lies at least this far (metres)
  };

  // `xyz`: x, y, z of each point, all finite; `cell`: edge length (metres),
  // raised when the points' box would need too many cells.
  CellGrid(const std::vector<float>& xyz, double cell);

  Found Nearest(const float* query) const;

  double cell() const { return cell_; }
  size_t cells() const { return first_.empty() ? 0 : first_.size() - 1; }

  const float* Point(int slot) const { return &slots_[3 * static_cast<size_t>(slot)]; }
  // Index in `xyz` of the point in `slot`.
  int Source(int slot) const { return source_[static_cast<size_t>(slot)]; }

 private:
  struct Scan;
  bool Place(const double lo[3], const double hi[3]);
  bool CellOf(const float* query, int cell[3], double offset[3]) const;
  size_t Flat(int x, int y, int z) const;
  void ScanSlots(const float* query, uint32_t begin, uint32_t end, Scan& scan) const;
  void ScanRow(const float* query, size_t middle, double base, const double gap[2],
               Scan& scan) const;

  double origin_[3] = {0.0, 0.0, 0.0};
  double cell_ = 1.0;
  int dims_[3] = {0, 0, 0};
  std::vector<uint32_t> first_;  // first slot of each cell, then the slot count
  std::vector<float> slots_;     // x, y, z of each slot, cell by cell
  std::vector<int> source_;
};

}  // namespace nuvexia::perception::dedode
