// The text of the exception being handled, for a log line or an answer.
#pragma once

#include <exception>
#include <string>

namespace nuvexia {
namespace utils {

// what() of a standard exception, "unknown error" for anything else. Call
// inside a catch block only.
inline std::string CurrentErrorText() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace utils
}  // namespace nuvexia
