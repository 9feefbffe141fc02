// Engine buffers built from plain values for the matcher tests.
#pragma once

#include <cstring>
#include <vector>

#include "ai_engine/ai_engine.h"

namespace dedode_test {

template <class T>
nuvexia::alg::common::AIBuff Buff(const std::vector<T>& values) {
  nuvexia::alg::common::AIBuff b;
  b.data->resize(values.size() * sizeof(T));
  if (!values.empty()) std::memcpy(b.data->data(), values.data(), b.data->size());
  return b;
}

template <class T>
std::vector<T> Values(const nuvexia::alg::common::AIBuff& b) {
  std::vector<T> v(b.data->size() / sizeof(T));
  if (!v.empty()) std::memcpy(v.data(), b.data->data(), v.size() * sizeof(T));
  return v;
}

}  // namespace dedode_test
