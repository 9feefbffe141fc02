#include "dirty_status_service.h"

#include <chrono>
#include <exception>
#include <memory>

#include <cv_bridge/cv_bridge.h>

#include "base64_codec.h"
#include "logger/logger.h"
#include "msg_intake/image_check.h"
#include "perception_app_constants.h"
#include "request_image_decode.h"
#include "root_file_reader.h"
#include "toilet_status_answer.h"
#include "utils/long_runs.h"

namespace nuvexia::perception {
namespace {

using Clock = std::chrono::steady_clock;

// Runs of base64 characters longer than this are set aside while the request
// is read as YAML.
constexpr std::size_t kLongestScannedRun = 4096;

// One request on its way through the steps; a refused step writes the error
// answer and reports its flow step false.
class DirtyRequest {
 public:
  DirtyRequest(const DirtyServiceSettings& settings, const DirtyServicePorts& ports)
      : settings_(settings), ports_(ports) {}

  std::string Run(const std::string& text) {
    try {
      // The image's base64 is read aside: the YAML reader scans a long
      // scalar at a few MB a second.
      aside_ = std::make_unique<utils::LongRunsAside>(text, kLongestScannedRun);
      request_ = YAML::Load(aside_->text());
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
    if (request_["image_path"]) {
      return ImageFromPath(aside_->Restored(request_["image_path"].as<std::string>()));
    }
    if (request_["image"])
      return ImageFromBase64(aside_->Restored(request_["image"].as<std::string>()));
    return ImageFromTopic();
  }

  bool ImageFromPath(const std::string& path) {
    std::vector<unsigned char> bytes;
    switch (ReadFileUnderRoots(path, settings_.image_roots, kMaxImageFileBytes, bytes)) {
      case RootFileRead::kNotAllowed:
        return PathNotAllowed(path);
      case RootFileRead::kTooLarge:
        LOG_ERROR("image too large: %s is over %zu bytes", path.c_str(), kMaxImageFileBytes);
        return Refuse("image too large", step_);
      case RootFileRead::kUnreadable:
        LOG_ERROR_FMT("Failed to read image from path: {}", path);
        return Refuse("Failed to read image from path", step_);
      case RootFileRead::kRead:
        break;
    }
    cv::Mat image;
    if (!DecodeBounded(bytes, "Failed to read image from path",
                       "Failed to read image from path: " + path, image)) {
      return false;
    }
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
    if (!DecodeBounded(*bytes, "Failed to decode base64 image", "Failed to decode base64 image",
                       image)) {
      return false;
    }
    if (image.empty()) {
      LOG_ERROR("Failed to decode base64 image");
      return Refuse("Failed to decode base64 image", step_);
    }
    LOG_INFO_FMT("Image decoded: {}x{}", image.cols, image.rows);
    return Keep(std::move(image));
  }

  // Decodes in colour only what its header shows to be at most
  // kMaxRequestImagePixels and the decode worker decodes within its limits.
  // False after refusing a file too large, a file that is no image read
  // here (answered `failure`), or any other file not decoded (answered
  // `failure` + ": " + why); each logged as `failure_line` and why. Only a
  // picture the decoder made is taken.
  bool DecodeBounded(const std::vector<unsigned char>& bytes, const char* failure,
                     const std::string& failure_line, cv::Mat& image) {
    RequestImageDecode decode = ports_.decode_image(bytes);
    LogDecoderWarnings(decode);
    switch (decode.outcome) {
      case RequestImageOutcome::kTooLarge:
        LOG_ERROR("image too large: %s", decode.reason.c_str());
        return Refuse("image too large", step_);
      case RequestImageOutcome::kNotAnImage:
        LOG_ERROR("%s (%zu bytes): %s", failure_line.c_str(), bytes.size(), decode.reason.c_str());
        return Refuse(failure, step_);
      case RequestImageOutcome::kRefused:
      case RequestImageOutcome::kNotDecoded: {
        const std::string why = decode.reason.empty() ? "no picture" : decode.reason;
        LOG_ERROR("%s (%zu bytes): %s", failure_line.c_str(), bytes.size(), why.c_str());
        return Refuse(std::string(failure) + ": " + why, step_);
      }
      case RequestImageOutcome::kDecoded:
        image = std::move(decode.image);
        return true;
    }
    return true;
  }

  static void LogDecoderWarnings(const RequestImageDecode& decode) {
    for (const std::string& line : decode.warnings) LOG_WARN("image decoder: %s", line.c_str());
    if (decode.warning_bytes_dropped > 0) {
      LOG_WARN("image decoder: %zu more bytes of its warnings left out",
               decode.warning_bytes_dropped);
    }
  }

  // The detector reads 8-bit BGR: another encoding is answered with what
  // it is, before the detector sees it.
  bool ImageFromTopic() {
    sensor_msgs::msg::Image message;
    if (!ports_.wait_image(settings_.color_topic, message)) {
      const std::string text = "wait for " + settings_.color_topic + " failed.";
      LOG_ERROR("%s", text.c_str());
      return Refuse(text, step_);
    }
    if (const auto refusal = msg_intake::CheckImageEncoding(message, kColorEncoding)) {
      const std::string text = "image on " + settings_.color_topic + " refused: " + *refusal;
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
  std::unique_ptr<utils::LongRunsAside> aside_;  // the request text, long runs aside
  YAML::Node request_;
  std::string answer_;
  const char* step_ = nullptr;
  DetectorImages images_;
};

}  // namespace

std::string AnswerDirtyRequest(const std::string& request_text,
                               const DirtyServiceSettings& settings,
                               const DirtyServicePorts& ports) {
  return DirtyRequest(settings, ports).Run(request_text);
}

}  // namespace nuvexia::perception
