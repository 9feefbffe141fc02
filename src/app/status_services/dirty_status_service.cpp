#include "dirty_status_service.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <exception>
#include <filesystem>
#include <system_error>

#include <cv_bridge/cv_bridge.h>
#include <opencv2/imgcodecs.hpp>

#include "base64_codec.h"
#include "image_header.h"
#include "logger/logger.h"
#include "perception_app_constants.h"
#include "toilet_status_answer.h"

namespace nuvexia::perception {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

enum class FileRead { kRead, kNotAllowed, kUnreadable, kTooLarge };

// Reads a regular file of at most `limit` bytes, checking the file actually
// opened (not the path text, which a link swapped in after a check could
// turn elsewhere) against the roots.
FileRead ReadFileUnderRoots(const std::string& path, const std::vector<std::string>& roots,
                            std::size_t limit, std::vector<unsigned char>& bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return FileRead::kUnreadable;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  std::error_code ec;
  const fs::path opened = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
  if (ec || !PathUnderRoots(opened.string(), roots)) return FileRead::kNotAllowed;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return FileRead::kUnreadable;
  if (static_cast<uint64_t>(info.st_size) > limit) return FileRead::kTooLarge;
  bytes.resize(static_cast<std::size_t>(info.st_size));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return FileRead::kUnreadable;
    done += static_cast<std::size_t>(n);
  }
  return FileRead::kRead;
}

// One request on its way through the steps; a refused step writes the error
// answer and reports its flow step false.
class DirtyRequest {
 public:
  DirtyRequest(const DirtyServiceSettings& settings, const DirtyServicePorts& ports)
      : settings_(settings), ports_(ports) {}

  std::string Run(const std::string& text) {
    try {
      request_ = YAML::Load(text);
    } catch (const YAML::Exception& e) {
      return InvalidRequest(e.what());
    }
    if (!request_.IsMap() && !request_.IsNull()) return InvalidRequest("the request is not a map");
    ports_.flow.reset(kDirtySegFlowId);
    try {
      if (ReadTask() && TakeImage()) Detect();
    } catch (const YAML::Exception& e) {
      Refuse(std::string("Invalid request: ") + e.what(), step_);
    } catch (const std::exception& e) {
      Refuse(e.what(), step_);
    }
    return answer_;
  }

 private:
  std::string InvalidRequest(const std::string& why) {
    const std::string message = "Invalid request: " + why;
    LOG_ERROR("%s", message.c_str());
    return DirtyErrorText(message);
  }

  bool Refuse(const std::string& message, const char* step) {
    answer_ = DirtyErrorText(message);
    if (step != nullptr) ports_.flow.trace(kDirtySegFlowId, step, false);
    return false;
  }

  void Pass(const char* step) {
    ports_.flow.trace(kDirtySegFlowId, step, true);
    step_ = nullptr;
  }

  bool ReadTask() {
    step_ = "achieve_task";
    if (!request_["task_type"]) {
      LOG_ERROR("task_type undeifined");
      return Refuse("task_type undeifined", step_);
    }
    Pass("achieve_task");
    return true;
  }

  bool TakeImage() {
    step_ = "achieve_image";
    if (request_["image_path"]) return ImageFromPath(request_["image_path"].as<std::string>());
    if (request_["image"]) return ImageFromBase64(request_["image"].as<std::string>());
    return ImageFromTopic();
  }

  bool ImageFromPath(const std::string& path) {
    if (!PathUnderRoots(path, settings_.image_roots)) return PathNotAllowed(path);
    std::vector<unsigned char> bytes;
    switch (ReadFileUnderRoots(path, settings_.image_roots, kMaxImageFileBytes, bytes)) {
      case FileRead::kNotAllowed:
        return PathNotAllowed(path);
      case FileRead::kTooLarge:
        LOG_ERROR("image too large: %s is over %zu bytes", path.c_str(), kMaxImageFileBytes);
        return Refuse("image too large", step_);
      case FileRead::kUnreadable:
        LOG_ERROR_FMT("Failed to read image from path: {}", path);
        return Refuse("Failed to read image from path", step_);
      case FileRead::kRead:
        break;
    }
    cv::Mat image;
    if (!DecodeBounded(bytes, image)) return false;
    if (image.empty()) {
      LOG_ERROR_FMT("Failed to read image from path: {}", path);
      return Refuse("Failed to read image from path", step_);
    }
    LOG_INFO_FMT("Image loaded from path: {}, size: {}x{}", path, image.cols, image.rows);
    return Keep(std::move(image));
  }

  bool PathNotAllowed(const std::string& path) {
    LOG_ERROR("image_path not allowed: %s", path.c_str());
    return Refuse("image_path not allowed", step_);
  }

  bool ImageFromBase64(const std::string& text) {
    if (text.size() > kMaxBase64TextBytes) {
      LOG_ERROR("image too large (over 32 MiB): %zu bytes of text", text.size());
      return Refuse("image too large (over 32 MiB)", step_);
    }
    const auto bytes = DecodeBase64(text);
    if (!bytes) {
      LOG_ERROR("Invalid base64 image");
      return Refuse("Invalid base64 image", step_);
    }
    cv::Mat image;
    if (!DecodeBounded(*bytes, image)) return false;
    if (image.empty()) {
      LOG_ERROR("Failed to decode base64 image");
      return Refuse("Failed to decode base64 image", step_);
    }
    LOG_INFO_FMT("Image decoded: {}x{}", image.cols, image.rows);
    return Keep(std::move(image));
  }

  // Decodes in colour only what its header shows to be at most
  // kMaxRequestImagePixels; a format whose header is not understood is not
  // decoded (`image` stays empty). False after refusing a too large image.
  bool DecodeBounded(const std::vector<unsigned char>& bytes, cv::Mat& image) {
    const auto size = ReadImageHeaderSize(bytes.data(), bytes.size());
    if (!size) {
      LOG_ERROR("image format not recognised: %zu bytes not decoded", bytes.size());
      return true;
    }
    if (size->width != 0 && size->height > kMaxRequestImagePixels / size->width) {
      LOG_ERROR("image too large: %llux%llu pixels, at most %llu",
                static_cast<unsigned long long>(size->width),
                static_cast<unsigned long long>(size->height),
                static_cast<unsigned long long>(kMaxRequestImagePixels));
      return Refuse("image too large", step_);
    }
    if (!bytes.empty()) image = cv::imdecode(bytes, cv::IMREAD_COLOR);
    return true;
  }

  bool ImageFromTopic() {
    sensor_msgs::msg::Image message;
    if (!ports_.wait_image(settings_.color_topic, message)) {
      const std::string text = "wait for " + settings_.color_topic + " failed.";
      LOG_ERROR("%s", text.c_str());
      return Refuse(text, step_);
    }
    return Keep(cv_bridge::toCvCopy(message)->image);
  }

  bool Keep(cv::Mat image) {
    images_["color"] = std::make_shared<cv::Mat>(std::move(image));
    Pass("achieve_image");
    return true;
  }

  void Detect() {
    step_ = "process_perception";
    auto result = std::make_shared<DirtyStatusResultData>();
    bool detected = false;
    const auto start = Clock::now();
    try {
      detected = ports_.detect(images_, result);
    } catch (const std::exception& e) {
      LogCost(start);
      LOG_ERROR("dirt detector raised: %s", e.what());
      Refuse(e.what(), step_);
      return;
    }
    LogCost(start);
    if (!detected) {
      Refuse("检测失败 推理过程出现bug", step_);
      return;
    }
    Pass("process_perception");
    answer_ = AnswerText(DirtyResultToYaml(*result));
    Pass("post_process");
    ports_.flow.check(kDirtySegFlowId);
  }

  static void LogCost(Clock::time_point start) {
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    LOG_INFO("%s cost time is %f ms.", "脏污分割推理及后处理", ms);
  }

  const DirtyServiceSettings& settings_;
  const DirtyServicePorts& ports_;
  YAML::Node request_;
  std::string answer_;
  const char* step_ = nullptr;
  DetectorImages images_;
};

}  // namespace

bool PathUnderRoots(const std::string& path, const std::vector<std::string>& roots) {
  std::error_code ec;
  const fs::path target = fs::weakly_canonical(fs::absolute(path, ec), ec);
  if (ec || path.empty()) return false;
  for (const std::string& root : roots) {
    if (root.empty()) continue;
    const fs::path canonical_root = fs::canonical(root, ec);
    if (ec) continue;
    const auto [root_end, target_rest] =
        std::mismatch(canonical_root.begin(), canonical_root.end(), target.begin(), target.end());
    if (root_end == canonical_root.end() && target_rest != target.end()) return true;
  }
  return false;
}

std::string AnswerDirtyRequest(const std::string& request_text,
                               const DirtyServiceSettings& settings,
                               const DirtyServicePorts& ports) {
  return DirtyRequest(settings, ports).Run(request_text);
}

}  // namespace nuvexia::perception
