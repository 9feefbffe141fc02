#include <Eigen/Core>
#include <iostream>

#include "buff_view.h"
#include "dedode/dedode_inference.h"
#include "dedode/tensor_names.h"

namespace nuvexia::perception::dedode {
namespace {

constexpr Eigen::Index kDescriptorSize = 256;
using DescriptorMap = Eigen::Map<Eigen::MatrixXf>;
using MatrixMap = Eigen::Map<Eigen::MatrixXf>;

// Valid keypoints of a mask: none when no entry is valid; else up to the first
// entry after the first that is not valid (entry 0 is taken as valid then).
// Never more than the descriptor buffer holds.
Eigen::Index ValidCount(const DedodeLoc::AIBuff& mask, const DedodeLoc::AIBuff& description) {
  const size_t entries = BuffCount<int32_t>(mask);
  size_t n = entries;
  bool any_valid = false;
  for (size_t j = 0; j < entries; ++j) {
    const int32_t v = BuffAt<int32_t>(mask, j, 0);
    any_valid = any_valid || v > 0;
    if (j >= 1 && v <= 0 && n == entries) n = j;
  }
  if (!any_valid) return 0;
  n = std::min(n, BuffCount<float>(description) / kDescriptorSize);
  return static_cast<Eigen::Index>(n);
}

// Scales each column to unit length in place (zero columns become NaN and
// then match nothing).
DescriptorMap NormalisedColumns(DedodeLoc::AIBuff& description, Eigen::Index n) {
  DescriptorMap m(BuffData<float>(description), kDescriptorSize, n);
  for (Eigen::Index i = 0; i < n; ++i) m.col(i) /= m.col(i).norm();
  return m;
}

// S becomes the product of its row-wise and column-wise softmax, in place;
// `col` (same size) is work space. The exponentials run on plain matrices so
// that Eigen vectorises them.
void DualSoftmaxInPlace(MatrixMap& s, MatrixMap& col) {
  col = s;
  col.rowwise() -= s.colwise().maxCoeff();
  col.array() = col.array().exp();
  col.array().rowwise() /= col.colwise().sum().array();
  s.colwise() -= s.rowwise().maxCoeff();
  s.array() = s.array().exp();
  s.array().colwise() /= s.rowwise().sum().array();
  s.array() *= col.array();
}

// Column of the first largest value of each row; -1 when there are no columns.
// Walks the column-major matrix column by column.
std::vector<Eigen::Index> RowMaxima(const MatrixMap& p) {
  std::vector<Eigen::Index> best(static_cast<size_t>(p.rows()), -1);
  std::vector<float> top(static_cast<size_t>(p.rows()), 0.0f);
  for (Eigen::Index j = 0; j < p.cols(); ++j) {
    for (Eigen::Index i = 0; i < p.rows(); ++i) {
      const size_t r = static_cast<size_t>(i);
      if (best[r] < 0 || p(i, j) > top[r]) {
        best[r] = j;
        top[r] = p(i, j);
      }
    }
  }
  return best;
}

// Row of the first largest value of each column; -1 when there are no rows.
std::vector<Eigen::Index> ColumnMaxima(const MatrixMap& p) {
  std::vector<Eigen::Index> best(static_cast<size_t>(p.cols()), -1);
  for (Eigen::Index j = 0; j < p.cols(); ++j) {
    float top = 0.0f;
    for (Eigen::Index i = 0; i < p.rows(); ++i) {
      if (best[static_cast<size_t>(j)] < 0 || p(i, j) > top) {
        best[static_cast<size_t>(j)] = i;
        top = p(i, j);
      }
    }
  }
  return best;
}

// Writes the mutual best pairs of P whose score reaches the threshold, as far
// as both index buffers reach; returns how many were written.
int32_t AcceptMutualBest(const MatrixMap& p, float threshold, DedodeLoc::AIBuff& inds_a,
                         DedodeLoc::AIBuff& inds_b) {
  const std::vector<Eigen::Index> best_b = RowMaxima(p);
  const std::vector<Eigen::Index> best_a = ColumnMaxima(p);
  const size_t capacity = std::min(BuffCount<int32_t>(inds_a), BuffCount<int32_t>(inds_b));
  int32_t accepted = 0;
  for (Eigen::Index i = 0; i < p.rows() && static_cast<size_t>(accepted) < capacity; ++i) {
    const Eigen::Index j = best_b[static_cast<size_t>(i)];
    if (j < 0 || best_a[static_cast<size_t>(j)] != i) continue;
    if (!(p(i, j) >= threshold)) continue;  // NaN scores match nothing
    BuffData<int32_t>(inds_a)[accepted] = static_cast<int32_t>(i);
    BuffData<int32_t>(inds_b)[accepted] = static_cast<int32_t>(j);
    ++accepted;
  }
  return accepted;
}

// Descriptors a mask and descriptor buffer of the matcher can hold.
Eigen::Index Capacity(const DedodeLoc::BuffMap& inputs, const char* mask, const char* description) {
  const auto m = inputs.find(mask);
  const auto d = inputs.find(description);
  if (m == inputs.end() || d == inputs.end()) return 0;
  return static_cast<Eigen::Index>(
      std::min(BuffCount<int32_t>(m->second), BuffCount<float>(d->second) / kDescriptorSize));
}

}  // namespace

bool DedodeLoc::DoImageMatch(AIBuff& description_a, AIBuff& mask_a, AIBuff& description_b,
                             AIBuff& mask_b, float inv_temp, float threshold, AIBuff& inds_a,
                             AIBuff& inds_b, AIBuff& valid_len) {
  const Eigen::Index na = ValidCount(mask_a, description_a);
  const Eigen::Index nb = ValidCount(mask_b, description_b);
  const DescriptorMap a = NormalisedColumns(description_a, na);
  const DescriptorMap b = NormalisedColumns(description_b, nb);
  if (na > 0) std::cout << "a " << a.col(0).norm() << std::endl;
  if (nb > 0) std::cout << "b " << b.col(0).norm() << std::endl;

  int32_t accepted = 0;
  if (na > 0 && nb > 0) {
    ReserveMatchWork(na, nb);
    MatrixMap p(match_scores_.data(), na, nb);
    MatrixMap col(match_columns_.data(), na, nb);
    p.noalias() = inv_temp * (a.transpose() * b);
    DualSoftmaxInPlace(p, col);
    accepted = AcceptMutualBest(p, threshold, inds_a, inds_b);
  }
  if (BuffCount<int32_t>(valid_len) > 0) BuffData<int32_t>(valid_len)[0] = accepted;
  return true;
}

void DedodeLoc::ReserveMatchWork(Eigen::Index na, Eigen::Index nb) {
  const Eigen::Index need = na * nb;
  if (match_scores_.size() < need) match_scores_.resize(need);
  if (match_columns_.size() < need) match_columns_.resize(need);
}

void DedodeLoc::ReserveMatchWork() {
  ReserveMatchWork(Capacity(match_inputs_, kMaskA, kDescriptionA),
                   Capacity(match_inputs_, kMaskB, kDescriptionB));
}

}  // namespace nuvexia::perception::dedode
