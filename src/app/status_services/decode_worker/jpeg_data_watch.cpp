// libjpeg's entry points that OpenCV's JPEG decoder calls, defined in the
// program so that OpenCV's calls come here (the program exports the names,
// see CMakeLists.txt); each goes on to libjpeg's own unchanged, and only
// what it reports is looked at. The error manager libjpeg hands out gets a
// warning hook in front of libjpeg's own, which still writes the warning.
#include "jpeg_data_watch.h"

#include <dlfcn.h>

#include <cstdio>

#include <jpeglib.h>

#include <jerror.h>

namespace nuvexia::perception::decode_worker {
namespace {

using StdError = jpeg_error_mgr* (*)(jpeg_error_mgr*);
using StartDecompress = boolean (*)(j_decompress_ptr);
using ReadScanlines = JDIMENSION (*)(j_decompress_ptr, JSAMPARRAY, JDIMENSION);
using EmitMessage = void (*)(j_common_ptr, int);

StdError g_std_error = nullptr;
StartDecompress g_start_decompress = nullptr;
ReadScanlines g_read_scanlines = nullptr;
EmitMessage g_emit_message = nullptr;  // libjpeg's own, taken from its error manager
void (*g_default_error_exit)(j_common_ptr) = nullptr;  // libjpeg's own: it ends the process

bool g_watching = false;
bool g_lost = false;
char g_loss[JMSG_LENGTH_MAX] = {};

template <typename Function>
Function Next(Function& kept, const char* name) {
  if (kept == nullptr) kept = reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
  return kept;
}

// Warnings after which some pixels are libjpeg's fill, not the file's.
bool LosesData(int code) {
  switch (code) {
    case JWRN_HIT_MARKER:         // entropy-coded data ends inside a scan
    case JWRN_JPEG_EOF:           // the file ends before its picture
    case JWRN_MUST_RESYNC:        // a restart marker missing or out of order
    case JWRN_BOGUS_PROGRESSION:  // a scan refines what no scan began
    case JWRN_HUFF_BAD_CODE:      // a code no table holds
    case JWRN_ARITH_BAD_CODE:     // the same for arithmetic coding
      return true;
    default:
      return false;
  }
}

void Lost(const char* text) {
  if (!g_watching || g_lost) return;
  g_lost = true;
  std::snprintf(g_loss, sizeof(g_loss), "%s", text);
}

// A loss ends the decoding there, through the caller's error exit (OpenCV's
// returns to its decoder, which gives no picture): the rest would be
// decoded for nothing.
void WatchedEmitMessage(j_common_ptr info, int level) {
  const bool lost = level < 0 && g_watching && !g_lost && LosesData(info->err->msg_code);
  if (lost) {
    char text[JMSG_LENGTH_MAX] = {};
    info->err->format_message(info, text);
    Lost(text);
  }
  if (g_emit_message != nullptr) g_emit_message(info, level);
  if (lost && info->err->error_exit != g_default_error_exit) info->err->error_exit(info);
}

}  // namespace

void WatchJpegData() {
  g_watching = true;
  g_lost = false;
  g_loss[0] = '\0';
}

std::optional<std::string> EndJpegDataWatch() {
  g_watching = false;
  if (!g_lost) return std::nullopt;
  return std::string(g_loss);
}

bool JpegDataWatchReady() {
  return Next(g_std_error, "jpeg_std_error") != nullptr &&
         Next(g_start_decompress, "jpeg_start_decompress") != nullptr &&
         Next(g_read_scanlines, "jpeg_read_scanlines") != nullptr;
}

}  // namespace nuvexia::perception::decode_worker

namespace dw = nuvexia::perception::decode_worker;

extern "C" {

jpeg_error_mgr* jpeg_std_error(jpeg_error_mgr* err) {
  const dw::StdError real = dw::Next(dw::g_std_error, "jpeg_std_error");
  jpeg_error_mgr* made = real(err);
  dw::g_emit_message = made->emit_message;
  dw::g_default_error_exit = made->error_exit;
  made->emit_message = dw::WatchedEmitMessage;
  return made;
}

// False: the data ended while the decoder took in a progressive file's scans.
boolean jpeg_start_decompress(j_decompress_ptr info) {
  const boolean started = dw::Next(dw::g_start_decompress, "jpeg_start_decompress")(info);
  if (!started) dw::Lost("JPEG data ends before its picture is read");
  return started;
}

// No row for a caller that asked for some: the data ended before the
// picture did (OpenCV's memory source suspends there, and OpenCV reads on).
JDIMENSION jpeg_read_scanlines(j_decompress_ptr info, JSAMPARRAY rows, JDIMENSION max_rows) {
  const JDIMENSION read =
      dw::Next(dw::g_read_scanlines, "jpeg_read_scanlines")(info, rows, max_rows);
  if (read == 0 && max_rows > 0) dw::Lost("JPEG data ends before its picture is read");
  return read;
}

}  // extern "C"
