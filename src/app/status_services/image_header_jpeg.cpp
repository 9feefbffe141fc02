#include "image_header_jpeg.h"

#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE

#include <jpeglib.h>

namespace nuvexia::perception {
namespace {

struct JpegErrorJump {
  jpeg_error_mgr manager;  // first member: libjpeg hands back a pointer to it
  std::jmp_buf jump;
};

[[noreturn]] void JpegJumpOnError(j_common_ptr info) {
  std::longjmp(reinterpret_cast<JpegErrorJump*>(info->err)->jump, 1);
}

// libjpeg's warnings (extraneous bytes and the like) would go to stderr.
void JpegNoOutput(j_common_ptr) {}

void CopyFrame(const jpeg_decompress_struct& info, JpegFrame& frame) {
  frame.size.width = info.image_width;
  frame.size.height = info.image_height;
  frame.arithmetic = info.arith_code != FALSE;
}

// libjpeg reads the markers up to the first scan; an error jumps back here.
// Only C objects and the frame given in live in this frame, and nothing is
// written to the frame before the last call that can jump.
bool LibjpegFrame(const unsigned char* data, std::size_t size, JpegFrame& frame) {
  jpeg_decompress_struct info;
  JpegErrorJump error;
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = JpegJumpOnError;
  error.manager.output_message = JpegNoOutput;
  if (setjmp(error.jump) != 0) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
  const bool read = jpeg_read_header(&info, TRUE) == JPEG_HEADER_OK;
  if (read) CopyFrame(info, frame);
  jpeg_destroy_decompress(&info);
  return read;
}

}  // namespace

std::optional<JpegFrame> ReadJpegFrame(const unsigned char* data, std::size_t size) {
  JpegFrame frame;
  if (!LibjpegFrame(data, size, frame)) return std::nullopt;
  return frame;
}

ImageHeaderRead ReadJpegHeader(const unsigned char* data, std::size_t size) {
  ImageHeaderRead read;
  const auto frame = ReadJpegFrame(data, size);
  if (!frame) {
    read.refusal = "JPEG markers refused by libjpeg";
    return read;
  }
  read.header = ImageHeader{ImageFormat::kJpeg, frame->size};
  return read;
}

}  // namespace nuvexia::perception
