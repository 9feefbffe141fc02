#include "picture_decode.h"

#include <exception>
#include <new>
#include <utility>

#include <opencv2/imgcodecs.hpp>

#include "image_data_watch.h"
#include "jpeg_data_watch.h"

namespace nuvexia::perception::decode_worker {
namespace {

PictureDecode Ended(JobEnd end, std::string detail = {}) {
  PictureDecode decode;
  decode.end = end;
  decode.detail = std::move(detail);
  return decode;
}

// Gives the decoder the output buffer as the memory of the one picture of
// exactly its size it creates; any other matrix, and a second one while the
// first lives (EXIF orientation turns the picture into a new one), comes
// from OpenCV's own allocator.
class OutputBufferAllocator : public cv::MatAllocator {
 public:
  OutputBufferAllocator(unsigned char* out, std::size_t bytes) : out_(out), bytes_(bytes) {}

  cv::UMatData* allocate(int dims, const int* sizes, int type, void* data0, std::size_t* step,
                         cv::AccessFlag flags, cv::UMatUsageFlags usage) const override {
    asked_ = true;
    const std::size_t pixel = CV_ELEM_SIZE(type);
    if (data0 != nullptr || lent_ || dims != 2 || step == nullptr ||
        std::size_t(sizes[0]) * std::size_t(sizes[1]) * pixel != bytes_) {
      return Default()->allocate(dims, sizes, type, data0, step, flags, usage);
    }
    step[1] = pixel;
    step[0] = std::size_t(sizes[1]) * pixel;
    auto* data = new cv::UMatData(this);
    data->data = data->origdata = out_;
    data->size = bytes_;
    data->flags |= cv::UMatData::USER_ALLOCATED;
    lent_ = true;
    return data;
  }

  bool allocate(cv::UMatData* data, cv::AccessFlag, cv::UMatUsageFlags) const override {
    return data != nullptr;
  }

  void deallocate(cv::UMatData* data) const override {
    if (data == nullptr) return;
    lent_ = false;
    delete data;
  }

  // Whether the decoder asked for its picture's memory (it read a header).
  bool asked() const { return asked_; }

 private:
  static cv::MatAllocator* Default() { return cv::Mat::getDefaultAllocator(); }

  unsigned char* out_;
  std::size_t bytes_;
  mutable bool lent_ = false;
  mutable bool asked_ = false;
};

}  // namespace

PictureDecode DecodePicture(const unsigned char* bytes, std::size_t size, uint32_t width,
                            uint32_t height, unsigned char* out, uint64_t png_image_data_bound) {
  const cv::Mat encoded(1, static_cast<int>(size), CV_8UC1, const_cast<unsigned char*>(bytes));
  const std::size_t picture_bytes = std::size_t{width} * height * 3;
  OutputBufferAllocator allocator(out, picture_bytes);
  cv::Mat picture;
  cv::Mat target;  // empty: only a picture the decoder creates fills it
  target.allocator = &allocator;
  WatchImageData(png_image_data_bound);
  WatchJpegData();
  const auto end_watches = [] {
    const bool beyond = EndImageDataWatch();
    return std::make_pair(beyond, EndJpegDataWatch());
  };
  try {
    picture = cv::imdecode(encoded, cv::IMREAD_COLOR, &target);
  } catch (const std::bad_alloc&) {
    end_watches();
    return Ended(JobEnd::kMemoryLimit);
  } catch (const cv::Exception& e) {
    end_watches();
    return Ended(JobEnd::kDecoderRefused, e.what());
  } catch (const std::exception& e) {
    end_watches();
    return Ended(JobEnd::kNoPicture, e.what());
  }
  const auto [beyond, jpeg_loss] = end_watches();
  if (beyond) return Ended(JobEnd::kImageDataBeyondPicture);
  // Whatever the decoder made of it: part of the picture is its fill.
  if (jpeg_loss) return Ended(JobEnd::kDataLost, *jpeg_loss);
  if (picture.empty()) {
    return Ended(JobEnd::kNoPicture, allocator.asked() ? "the decoder could not read its data"
                                                       : "the decoder could not read its header");
  }
  const uint64_t pixels = uint64_t{width} * height;
  if (picture.type() != CV_8UC3 || picture.total() != pixels) {
    return Ended(JobEnd::kNoPicture, "decoded picture of " + std::to_string(picture.cols) + "x" +
                                         std::to_string(picture.rows) +
                                         " pixels, not the header's");
  }
  if (picture.data != out) picture.copyTo(cv::Mat(picture.rows, picture.cols, CV_8UC3, out));
  PictureDecode decode;
  decode.end = JobEnd::kDecoded;
  decode.rows = static_cast<uint32_t>(picture.rows);
  decode.cols = static_cast<uint32_t>(picture.cols);
  return decode;
}

}  // namespace nuvexia::perception::decode_worker
