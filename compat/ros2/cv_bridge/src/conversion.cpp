#include "conversion.h"

#include <map>
#include <utility>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "cv_bridge/cv_bridge.h"

namespace enc = sensor_msgs::image_encodings;

namespace cv_bridge::detail {

namespace {

enum class Model {
  kNone,
  kGray,
  kRgb,
  kBgr,
  kRgba,
  kBgra,
  kUyvy,
  kYuyv,
  kRggb,
  kBggr,
  kGbrg,
  kGrbg
};

// A step that only changes the bit depth.
constexpr int kDepthStep = -1;

Model ModelOf(const std::string& e) {
  if (e == enc::MONO8 || e == enc::MONO16) return Model::kGray;
  if (e == enc::RGB8 || e == enc::RGB16) return Model::kRgb;
  if (e == enc::BGR8 || e == enc::BGR16) return Model::kBgr;
  if (e == enc::RGBA8 || e == enc::RGBA16) return Model::kRgba;
  if (e == enc::BGRA8 || e == enc::BGRA16) return Model::kBgra;
  if (e == enc::YUV422) return Model::kUyvy;
  if (e == enc::YUV422_YUY2) return Model::kYuyv;
  if (e == enc::BAYER_RGGB8 || e == enc::BAYER_RGGB16) return Model::kRggb;
  if (e == enc::BAYER_BGGR8 || e == enc::BAYER_BGGR16) return Model::kBggr;
  if (e == enc::BAYER_GBRG8 || e == enc::BAYER_GBRG16) return Model::kGbrg;
  if (e == enc::BAYER_GRBG8 || e == enc::BAYER_GRBG16) return Model::kGrbg;
  return Model::kNone;
}

// cvtColor code between two colour models; kDepthStep where the model stays.
// OpenCV names Bayer patterns by the second row, hence RGGB -> BayerBG.
const std::map<std::pair<Model, Model>, int>& ColourCodes() {
  using M = Model;
  static const std::map<std::pair<Model, Model>, int> codes = {
      {{M::kGray, M::kGray}, kDepthStep},
      {{M::kRgb, M::kRgb}, kDepthStep},
      {{M::kBgr, M::kBgr}, kDepthStep},
      {{M::kRgba, M::kRgba}, kDepthStep},
      {{M::kBgra, M::kBgra}, kDepthStep},
      {{M::kUyvy, M::kUyvy}, kDepthStep},
      {{M::kGray, M::kRgb}, cv::COLOR_GRAY2RGB},
      {{M::kGray, M::kBgr}, cv::COLOR_GRAY2BGR},
      {{M::kGray, M::kRgba}, cv::COLOR_GRAY2RGBA},
      {{M::kGray, M::kBgra}, cv::COLOR_GRAY2BGRA},
      {{M::kRgb, M::kGray}, cv::COLOR_RGB2GRAY},
      {{M::kRgb, M::kBgr}, cv::COLOR_RGB2BGR},
      {{M::kRgb, M::kRgba}, cv::COLOR_RGB2RGBA},
      {{M::kRgb, M::kBgra}, cv::COLOR_RGB2BGRA},
      {{M::kBgr, M::kGray}, cv::COLOR_BGR2GRAY},
      {{M::kBgr, M::kRgb}, cv::COLOR_BGR2RGB},
      {{M::kBgr, M::kRgba}, cv::COLOR_BGR2RGBA},
      {{M::kBgr, M::kBgra}, cv::COLOR_BGR2BGRA},
      {{M::kRgba, M::kGray}, cv::COLOR_RGBA2GRAY},
      {{M::kRgba, M::kRgb}, cv::COLOR_RGBA2RGB},
      {{M::kRgba, M::kBgr}, cv::COLOR_RGBA2BGR},
      {{M::kRgba, M::kBgra}, cv::COLOR_RGBA2BGRA},
      {{M::kBgra, M::kGray}, cv::COLOR_BGRA2GRAY},
      {{M::kBgra, M::kRgb}, cv::COLOR_BGRA2RGB},
      {{M::kBgra, M::kBgr}, cv::COLOR_BGRA2BGR},
      {{M::kBgra, M::kRgba}, cv::COLOR_BGRA2RGBA},
      {{M::kUyvy, M::kGray}, cv::COLOR_YUV2GRAY_UYVY},
      {{M::kUyvy, M::kRgb}, cv::COLOR_YUV2RGB_UYVY},
      {{M::kUyvy, M::kBgr}, cv::COLOR_YUV2BGR_UYVY},
      {{M::kUyvy, M::kRgba}, cv::COLOR_YUV2RGBA_UYVY},
      {{M::kUyvy, M::kBgra}, cv::COLOR_YUV2BGRA_UYVY},
      {{M::kYuyv, M::kGray}, cv::COLOR_YUV2GRAY_YUY2},
      {{M::kYuyv, M::kRgb}, cv::COLOR_YUV2RGB_YUY2},
      {{M::kYuyv, M::kBgr}, cv::COLOR_YUV2BGR_YUY2},
      {{M::kYuyv, M::kRgba}, cv::COLOR_YUV2RGBA_YUY2},
      {{M::kYuyv, M::kBgra}, cv::COLOR_YUV2BGRA_YUY2},
      {{M::kRggb, M::kGray}, cv::COLOR_BayerBG2GRAY},
      {{M::kRggb, M::kRgb}, cv::COLOR_BayerBG2RGB},
      {{M::kRggb, M::kBgr}, cv::COLOR_BayerBG2BGR},
      {{M::kBggr, M::kGray}, cv::COLOR_BayerRG2GRAY},
      {{M::kBggr, M::kRgb}, cv::COLOR_BayerRG2RGB},
      {{M::kBggr, M::kBgr}, cv::COLOR_BayerRG2BGR},
      {{M::kGbrg, M::kGray}, cv::COLOR_BayerGR2GRAY},
      {{M::kGbrg, M::kRgb}, cv::COLOR_BayerGR2RGB},
      {{M::kGbrg, M::kBgr}, cv::COLOR_BayerGR2BGR},
      {{M::kGrbg, M::kGray}, cv::COLOR_BayerGB2GRAY},
      {{M::kGrbg, M::kRgb}, cv::COLOR_BayerGB2RGB},
      {{M::kGrbg, M::kBgr}, cv::COLOR_BayerGB2BGR},
  };
  return codes;
}

// The steps from one encoding to another. An encoding without a colour
// model (a generic type such as "16UC1") converts only to another such type
// or from a colour encoding, and only with the same channel count.
std::vector<int> StepsBetween(const std::string& from, const std::string& to) {
  const Model src = ModelOf(from);
  const Model dst = ModelOf(to);
  const bool same_channels = enc::numChannels(from) == enc::numChannels(to);
  if (src == Model::kNone && dst != Model::kNone) {
    throw Exception("[" + from + "] is not a color format. but [" + to +
                    "] is. The conversion does not make sense");
  }
  if (src == Model::kNone || dst == Model::kNone) {
    if (!same_channels) {
      throw Exception("[" + from + "] and [" + to + "] do not have the same number of channels");
    }
    return {kDepthStep};
  }
  const auto it = ColourCodes().find({src, dst});
  if (it == ColourCodes().end()) {
    throw Exception("Unsupported conversion from [" + from + "] to [" + to + "]");
  }
  std::vector<int> steps = {it->second};
  if (src != dst && enc::bitDepth(from) != enc::bitDepth(to)) steps.push_back(kDepthStep);
  return steps;
}

// Keeps the channels, takes the target's depth; 8 <-> 16 bits scale.
cv::Mat DepthStep(const cv::Mat& src, const std::string& from, const std::string& to) {
  const int from_bits = enc::bitDepth(from);
  const int to_bits = enc::bitDepth(to);
  double scale = 1.0;
  if (from_bits == 8 && to_bits == 16) scale = 65535.0 / 255.0;
  if (from_bits == 16 && to_bits == 8) scale = 255.0 / 65535.0;
  cv::Mat out;
  src.convertTo(out, CV_MAKETYPE(CV_MAT_DEPTH(getCvType(to)), src.channels()), scale);
  return out;
}

}  // namespace

cv::Mat ConvertEncoding(const cv::Mat& src, const std::string& from, const std::string& to) {
  cv::Mat image = src;
  for (const int step : StepsBetween(from, to)) {
    cv::Mat next;
    if (step == kDepthStep) {
      next = DepthStep(image, from, to);
    } else {
      cv::cvtColor(image, next, step);
    }
    image = next;
  }
  return image;
}

}  // namespace cv_bridge::detail
