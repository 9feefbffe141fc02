#include "cell_grid.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace nuvexia::perception::dedode {
namespace {

// Above this many cells the cell edge grows: the grid stays a few megabytes.
constexpr double kMaxCells = 4.0e6;
// Two cells of padding on each side keep the 3 x 3 x 3 block of a query up to
// one cell outside the points' box inside the grid.
constexpr int kPadding = 2;
// Float squared distances are within a few units of 2^-24 of the true ones;
// bounds are widened far beyond that before an answer counts as settled.
constexpr double kRounding = 1.0e-6;
// Cell membership is decided in double precision: a point may sit this far
// (metres) outside its cell's faces.
constexpr double kFaceSlack = 1.0e-9;

// FLANN's L2_Simple for three floats, unrolled: the same sum in the same order.
float SquaredDistance(const float* a, const float* b) {
  float sum = 0.0f;
  float d = a[0] - b[0];
  sum += d * d;
  d = a[1] - b[1];
  sum += d * d;
  d = a[2] - b[2];
  sum += d * d;
  return sum;
}

}  // namespace

// Best and second best squared distance of the cells scanned so far, and the
// nearest any skipped cell could come.
struct CellGrid::Scan {
  float best = std::numeric_limits<float>::infinity();
  float second = std::numeric_limits<float>::infinity();
  int slot = -1;
  bool tie = false;
  double skipped = std::numeric_limits<double>::infinity();
};

CellGrid::CellGrid(const std::vector<float>& xyz, double cell) {
  const size_t n = xyz.size() / 3;
  if (n == 0) return;
  double lo[3], hi[3];
  for (int a = 0; a < 3; ++a) lo[a] = hi[a] = xyz[static_cast<size_t>(a)];
  for (size_t i = 0; i < n; ++i) {
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::min(lo[a], static_cast<double>(xyz[3 * i + a]));
      hi[a] = std::max(hi[a], static_cast<double>(xyz[3 * i + a]));
    }
  }
  cell_ = cell > 0.0 ? cell : 1.0;  // one position only: any edge will do
  while (!Place(lo, hi)) cell_ *= 1.25;
  std::vector<size_t> cell_of(n);
  first_.assign(static_cast<size_t>(dims_[0]) * dims_[1] * dims_[2] + 1, 0);
  for (size_t i = 0; i < n; ++i) {
    int c[3];
    for (int a = 0; a < 3; ++a) {
      c[a] = static_cast<int>(std::floor((xyz[3 * i + a] - origin_[a]) / cell_));
    }
    cell_of[i] = Flat(c[0], c[1], c[2]);
    ++first_[cell_of[i] + 1];
  }
  for (size_t c = 1; c < first_.size(); ++c) first_[c] += first_[c - 1];
  std::vector<uint32_t> next(first_.begin(), first_.end() - 1);
  slots_.resize(3 * n);
  source_.resize(n);
  for (size_t i = 0; i < n; ++i) {
    const uint32_t s = next[cell_of[i]]++;
    std::copy_n(&xyz[3 * i], 3, &slots_[3 * static_cast<size_t>(s)]);
    source_[s] = static_cast<int>(i);
  }
}

// Origin and size of the grid around the box [lo, hi] at the present cell
// edge; false when that needs more than kMaxCells cells.
bool CellGrid::Place(const double lo[3], const double hi[3]) {
  double cells = 1.0;
  for (int a = 0; a < 3; ++a) {
    origin_[a] = lo[a] - kPadding * cell_;
    const double across = std::floor((hi[a] - origin_[a]) / cell_) + 1 + kPadding;
    cells *= across;
    if (!(cells <= kMaxCells)) return false;
    dims_[a] = static_cast<int>(across);
  }
  return true;
}

size_t CellGrid::Flat(int x, int y, int z) const {
  return (static_cast<size_t>(z) * static_cast<size_t>(dims_[1]) + static_cast<size_t>(y)) *
             static_cast<size_t>(dims_[0]) +
         static_cast<size_t>(x);
}

// False when the query (or its neighbouring cells) lies outside the grid.
bool CellGrid::CellOf(const float* query, int cell[3], double offset[3]) const {
  if (first_.empty()) return false;
  for (int a = 0; a < 3; ++a) {
    const double f = (static_cast<double>(query[a]) - origin_[a]) / cell_;
    if (!(f >= 1.0 && f < dims_[a] - 1.0)) return false;  // also refuses NaN
    const double whole = std::floor(f);
    cell[a] = static_cast<int>(whole);
    offset[a] = (f - whole) * cell_;
  }
  return true;
}

void CellGrid::ScanSlots(const float* query, uint32_t begin, uint32_t end, Scan& scan) const {
  for (uint32_t s = begin; s < end; ++s) {
    const float d = SquaredDistance(query, Point(static_cast<int>(s)));
    if (d < scan.best) {
      scan.second = scan.best;
      scan.best = d;
      scan.slot = static_cast<int>(s);
      scan.tie = false;
    } else if (d == scan.best) {
      scan.tie = true;
    } else if (d < scan.second) {
      scan.second = d;
    }
  }
}

// One row of three cells along x around the query: the outer two only when
// they could hold a point as near as the best so far. `base`: the row's
// squared gap in y and z; `gap`: squared gaps along x to the lower and upper cell.
void CellGrid::ScanRow(const float* query, size_t middle, double base, const double gap[2],
                       Scan& scan) const {
  if (base * (1.0 - kRounding) > scan.best) {
    scan.skipped = std::min(scan.skipped, base);
    return;
  }
  size_t from = middle, to = middle + 1;
  for (int side = 0; side < 2; ++side) {
    const double reach = base + gap[side];
    if (reach * (1.0 - kRounding) > scan.best) {
      scan.skipped = std::min(scan.skipped, reach);
    } else if (side == 0) {
      from = middle - 1;
    } else {
      to = middle + 2;
    }
  }
  ScanSlots(query, first_[from], first_[to], scan);
}

CellGrid::Found CellGrid::Nearest(const float* query) const {
  int c[3];
  double u[3];
  if (!CellOf(query, c, u)) return {};
  // Squared gap from the query to the cells at offset -1, 0, +1 along each axis.
  double gap[3][3];
  for (int a = 0; a < 3; ++a) {
    const double below = std::max(0.0, u[a] - kFaceSlack);
    const double above = std::max(0.0, cell_ - u[a] - kFaceSlack);
    gap[a][0] = below * below;
    gap[a][1] = 0.0;
    gap[a][2] = above * above;
  }
  // The query's own cell first: its nearest point lets most others be skipped.
  Scan scan;
  const size_t middle = Flat(c[0], c[1], c[2]);
  ScanSlots(query, first_[middle], first_[middle + 1], scan);
  const double x_gaps[2] = {gap[0][0], gap[0][2]};
  for (int side = 0; side < 2; ++side) {
    const size_t cell = side == 0 ? middle - 1 : middle + 1;
    if (x_gaps[side] * (1.0 - kRounding) > scan.best) {
      scan.skipped = std::min(scan.skipped, x_gaps[side]);
    } else {
      ScanSlots(query, first_[cell], first_[cell + 1], scan);
    }
  }
  for (int dz = 0; dz < 3; ++dz) {
    for (int dy = 0; dy < 3; ++dy) {
      if (dy == 1 && dz == 1) continue;
      const size_t row = Flat(c[0], c[1] + dy - 1, c[2] + dz - 1);
      ScanRow(query, row, gap[1][dy] + gap[2][dz], x_gaps, scan);
    }
  }
  // Every point outside the block lies beyond its faces.
  double margin = std::numeric_limits<double>::infinity();
  for (int a = 0; a < 3; ++a) margin = std::min({margin, u[a] + cell_, 2.0 * cell_ - u[a]});
  margin = std::max(0.0, margin - kFaceSlack);
  if (scan.slot < 0 || scan.tie || !(scan.best < margin * margin * (1.0 - kRounding))) return {};
  Found found;
  found.slot = scan.slot;
  found.squared = scan.best;
  found.clear = std::min({std::sqrt(static_cast<double>(scan.second)) * (1.0 - kRounding),
                          std::sqrt(scan.skipped), margin});
  return found;
}

}  // namespace nuvexia::perception::dedode
