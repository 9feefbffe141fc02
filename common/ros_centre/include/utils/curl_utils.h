// HTTP POST of a YAML document, on the calling thread, through libcurl.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace nuvexia {
namespace perception {
namespace utils {

class __attribute__((visibility("default"))) CurlUtils {
 public:
  // Time limits of one request. A peer that accepts and never answers ends
  // the request after `total`.
  struct Limits {
    std::chrono::milliseconds connect{3000};
    std::chrono::milliseconds total{10000};
  };

  // POSTs `body` unchanged (any bytes, as "Content-Type: application/x-yaml")
  // to `url` and returns the answer body as received, whatever the HTTP
  // status. A transport failure writes "curl_easy_perform() failed: <reason>"
  // to standard error and returns what arrived before it (usually nothing).
  // Failures and HTTP error statuses are also logged at ERROR.
  static std::string HttpPost(const std::string& url, const std::string& body);
  // As above; `http_status`, when given, receives the answer's HTTP status
  // (0 when no answer arrived).
  static std::string HttpPost(const std::string& url, const std::string& body, const Limits& limits,
                              long* http_status = nullptr);

  // libcurl receive callback: appends size * count bytes to `response`;
  // 0 (which aborts the transfer) when the string cannot grow.
  static std::size_t AppendResponse(const char* data, std::size_t size, std::size_t count,
                                    std::string* response);
};

}  // namespace utils
}  // namespace perception
}  // namespace nuvexia
