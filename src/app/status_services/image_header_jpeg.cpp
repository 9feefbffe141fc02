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

// libjpeg reads the markers up to the first scan; an error jumps back here.
// Only C objects live in this frame, so the jump skips no destructor.
bool LibjpegFrameSize(const unsigned char* data, std::size_t size, ImageHeaderSize& frame) {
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
  frame.width = info.image_width;
  frame.height = info.image_height;
  jpeg_destroy_decompress(&info);
  return read;
}

// Every marker libjpeg acts on, in a segment walk or inside entropy-coded
// data, is the byte after an FF byte: the FF DA pairs bound the scans it
// decodes from above.
int CountScanMarkers(const unsigned char* data, std::size_t size) {
  int scans = 0;
  for (std::size_t i = 1; i < size; ++i) {
    if (data[i] == 0xDA && data[i - 1] == 0xFF) ++scans;
  }
  return scans;
}

}  // namespace

ImageHeaderRead ReadJpegHeader(const unsigned char* data, std::size_t size) {
  ImageHeaderRead read;
  ImageHeaderSize frame;
  if (!LibjpegFrameSize(data, size, frame)) {
    read.refusal = "JPEG markers refused by libjpeg";
    return read;
  }
  const int scans = CountScanMarkers(data, size);
  if (scans > kMaxJpegScans) {
    read.refusal =
        "JPEG of " + std::to_string(scans) + " scans, at most " + std::to_string(kMaxJpegScans);
    return read;
  }
  read.header = ImageHeader{ImageFormat::kJpeg, frame};
  return read;
}

}  // namespace nuvexia::perception
