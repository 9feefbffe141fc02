// Small helpers for the generated to_yaml printers.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <type_traits>

namespace rosidl_runtime_cpp::yaml {

inline void key(std::ostream& out, size_t indentation, const char* name) {
  out << std::string(indentation, ' ') << name << ":";
}

inline void item_start(std::ostream& out, size_t indentation) {
  out << std::string(indentation, ' ') << "-";
}

inline void value(std::ostream& out, const std::string& s) {
  out << '"';
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out << "\\\"";
        break;
      case '\\':
        out << "\\\\";
        break;
      case '\n':
        out << "\\n";
        break;
      case '\t':
        out << "\\t";
        break;
      case '\r':
        out << "\\r";
        break;
      default:
        if (c < 0x20) {
          static const char* hex = "0123456789abcdef";
          out << "\\x" << hex[c >> 4] << hex[c & 15];
        } else {
          out << static_cast<char>(c);
        }
    }
  }
  out << '"';
}

inline void value(std::ostream& out, bool b) { out << (b ? "true" : "false"); }

template <class T>
std::enable_if_t<std::is_arithmetic_v<T> && !std::is_same_v<T, bool>> value(std::ostream& out,
                                                                            T v) {
  if constexpr (std::is_floating_point_v<T>) {
    if (std::isnan(v)) {
      out << ".nan";
    } else if (std::isinf(v)) {
      out << (v > 0 ? ".inf" : "-.inf");
    } else {
      const auto old = out.precision(std::numeric_limits<T>::max_digits10);
      out << v;
      out.precision(old);
    }
  } else if constexpr (sizeof(T) == 1) {
    out << static_cast<int>(v);
  } else {
    out << v;
  }
}

}  // namespace rosidl_runtime_cpp::yaml
