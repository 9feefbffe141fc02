// A decoded picture read where the decode worker wrote it: a cv::Mat over a
// shared buffer that keeps the buffer alive until its last copy goes.
#pragma once

#include <memory>

#include <opencv2/core.hpp>

#include "shared_buffer.h"

namespace nuvexia::perception {

// An 8-bit BGR picture of `rows` x `cols` over the start of `buffer`, which
// holds at least rows * cols * 3 bytes. The buffer stays shared: whoever
// writes it again while the picture lives changes the picture.
cv::Mat PictureInSharedBuffer(std::shared_ptr<SharedBuffer> buffer, int rows, int cols);

}  // namespace nuvexia::perception
