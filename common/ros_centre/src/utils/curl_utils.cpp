#include "utils/curl_utils.h"

#include <curl/curl.h>

#include <iostream>
#include <mutex>
#include <new>

#include "logger/logger.h"
#include "utils/credential_mask.h"

namespace nuvexia {
namespace perception {
namespace utils {

namespace {

// curl_global_init is not thread-safe; run it once before the first handle.
void EnsureCurlGlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// size_t write callback in the exact signature libcurl calls.
std::size_t WriteCallback(char* data, std::size_t size, std::size_t count, void* user) {
  return CurlUtils::AppendResponse(data, size, count, static_cast<std::string*>(user));
}

}  // namespace

std::size_t CurlUtils::AppendResponse(const char* data, std::size_t size, std::size_t count,
                                      std::string* response) {
  const std::size_t bytes = size * count;
  try {
    response->append(data, bytes);
  } catch (const std::bad_alloc&) {
    return 0;
  } catch (const std::length_error&) {
    return 0;
  }
  return bytes;
}

std::string CurlUtils::HttpPost(const std::string& url, const std::string& body) {
  return HttpPost(url, body, Limits{});
}

std::string CurlUtils::HttpPost(const std::string& url, const std::string& body,
                                const Limits& limits, long* http_status) {
  std::string response;
  if (http_status) *http_status = 0;
  EnsureCurlGlobalInit();
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return response;

  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &WriteCallback);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response);
  // Never wait for ever; no signals, since many threads may post at once.
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count()));
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);

  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/x-yaml");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);

  const CURLcode code = curl_easy_perform(curl);
  if (code != CURLE_OK) {
    std::cerr << "curl_easy_perform() failed: " << curl_easy_strerror(code) << std::endl;
    LOG_ERROR("http post to %s failed: %s", MaskCredentials(url).c_str(), curl_easy_strerror(code));
  } else {
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (http_status) *http_status = status;
    if (status >= 400) {
      LOG_ERROR("http post to %s answered status %ld", MaskCredentials(url).c_str(), status);
    }
  }

  curl_easy_cleanup(curl);
  curl_slist_free_all(headers);
  return response;
}

}  // namespace utils
}  // namespace perception
}  // namespace nuvexia
