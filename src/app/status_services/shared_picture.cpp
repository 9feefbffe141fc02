#include "shared_picture.h"

namespace nuvexia::perception {
namespace {

// Holds the buffer for the picture's memory; matrices it is asked to make
// (a copy's own create) come from OpenCV's allocator.
class SharedBufferAllocator : public cv::MatAllocator {
 public:
  cv::UMatData* allocate(int dims, const int* sizes, int type, void* data, std::size_t* step,
                         cv::AccessFlag flags, cv::UMatUsageFlags usage) const override {
    return cv::Mat::getDefaultAllocator()->allocate(dims, sizes, type, data, step, flags, usage);
  }
  bool allocate(cv::UMatData* data, cv::AccessFlag, cv::UMatUsageFlags) const override {
    return data != nullptr;
  }
  void deallocate(cv::UMatData* data) const override {
    if (data == nullptr) return;
    delete static_cast<std::shared_ptr<SharedBuffer>*>(data->userdata);
    delete data;
  }
};

// Lives as long as the process: pictures may outlive any other owner.
const SharedBufferAllocator& Allocator() {
  static const auto* allocator = new SharedBufferAllocator();
  return *allocator;
}

}  // namespace

cv::Mat PictureInSharedBuffer(std::shared_ptr<SharedBuffer> buffer, int rows, int cols) {
  unsigned char* pixels = buffer->data();
  auto* held = new cv::UMatData(&Allocator());
  held->data = held->origdata = pixels;
  held->size = static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols) * 3;
  held->flags |= cv::UMatData::USER_ALLOCATED;
  held->userdata = new std::shared_ptr<SharedBuffer>(std::move(buffer));
  held->refcount = 1;
  cv::Mat picture(rows, cols, CV_8UC3, pixels);
  picture.allocator = const_cast<SharedBufferAllocator*>(&Allocator());
  picture.u = held;
  return picture;
}

}  // namespace nuvexia::perception
