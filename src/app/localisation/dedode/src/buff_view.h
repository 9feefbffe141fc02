// Typed, bounds-aware views of engine buffers.
#pragma once

#include <cstdint>
#include <cstring>

#include "ai_engine/ai_engine.h"

namespace nuvexia::perception::dedode {

// Whole elements of type T the buffer's bytes hold.
template <class T>
size_t BuffCount(const nuvexia::alg::common::AIBuff& buff) {
  return buff.data ? buff.data->size() / sizeof(T) : 0;
}

template <class T>
T* BuffData(nuvexia::alg::common::AIBuff& buff) {
  return buff.data ? reinterpret_cast<T*>(buff.data->data()) : nullptr;
}

// Element i, or `fallback` when the buffer does not hold it.
template <class T>
T BuffAt(const nuvexia::alg::common::AIBuff& buff, size_t i, T fallback) {
  if (i >= BuffCount<T>(buff)) return fallback;
  T value;
  std::memcpy(&value, buff.data->data() + i * sizeof(T), sizeof(T));
  return value;
}

}  // namespace nuvexia::perception::dedode
