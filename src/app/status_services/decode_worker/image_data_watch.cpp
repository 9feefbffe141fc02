// zlib's inflate, defined in the program so that libpng's calls come here
// (the program exports the name, see CMakeLists.txt); each call goes on to
// zlib's own inflate unchanged, and only its outcome is looked at.
#include "image_data_watch.h"

#include <dlfcn.h>
#include <zlib.h>

namespace nuvexia::perception::decode_worker {
namespace {

using InflateFunction = int (*)(z_streamp, int);

InflateFunction g_inflate = nullptr;
uint64_t g_bound = 0;
bool g_passed = false;

constexpr char kPassedMessage[] = "image data beyond the picture";

InflateFunction ZlibInflate() {
  if (g_inflate == nullptr) {
    g_inflate = reinterpret_cast<InflateFunction>(::dlsym(RTLD_NEXT, "inflate"));
  }
  return g_inflate;
}

}  // namespace

void WatchImageData(uint64_t bytes) {
  g_bound = bytes;
  g_passed = false;
}

bool EndImageDataWatch() {
  g_bound = 0;
  return g_passed;
}

bool ImageDataWatchReady() { return ZlibInflate() != nullptr; }

}  // namespace nuvexia::perception::decode_worker

namespace dw = nuvexia::perception::decode_worker;

extern "C" int inflate(z_streamp stream, int flush) {
  const dw::InflateFunction real = dw::ZlibInflate();
  if (real == nullptr) return Z_STREAM_ERROR;
  const int status = real(stream, flush);
  // total_out counts from the stream's last reset: libpng resets it for each
  // chunk it inflates, and for the image data once.
  if (dw::g_bound != 0 && stream != nullptr && stream->total_out > dw::g_bound) {
    dw::g_passed = true;
    stream->msg = const_cast<char*>(dw::kPassedMessage);
    return Z_DATA_ERROR;
  }
  return status;
}
