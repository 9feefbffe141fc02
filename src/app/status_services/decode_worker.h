// Request images decoded outside the node, in a worker process
// (perception_image_worker, decode_worker/) that the node starts once and
// again whenever it dies. The worker is the bound on what decoding a file
// can cost: each picture has `memory_bytes` of address space above the
// worker's steady size, and the node kills the worker once the picture has
// used `cpu_seconds` of its CPU time or `wall_seconds` have passed (a
// starting worker gets as long to begin and be ready). The worker sets its
// own limits as hard limits for its life before it takes a picture, and
// cannot change them afterwards; the node starts a fresh worker before one
// whose CPU time for life could run out during the next picture.
// Files and pictures travel through shared memory, and a decoded picture
// stays where the worker wrote it: the returned cv::Mat holds that memory
// until its last copy goes. The worker's standard error (libpng's and
// libjpeg's warnings) comes back to the node, cut to a few lines per
// picture. A worker that dies between pictures is reaped at once and
// started again; only a death during a picture's decoding answers that
// picture with the cause.
//
// One worker serves all callers, one picture at a time: the node's image
// services share one mutually exclusive callback group, so their decodes
// never overlap there, and a second process would only hold memory.
#pragma once

#include <sys/types.h>

#include <time.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

#include "decode_worker/decode_worker_protocol.h"
#include "decoder_warnings.h"
#include "image_header.h"
#include "shared_buffer.h"
#include "worker_process.h"

namespace nuvexia::perception {

inline constexpr char kDecodeWorkerProgram[] = "perception_image_worker";

// The largest file a decode worker takes.
inline constexpr std::size_t kMaxWorkerFileBytes = decode_worker::kMaxInputCapacity;

// The worker program beside the running one (the node's own folder, as
// installed and in the build tree); empty when the running program is not
// known.
std::string DecodeWorkerBesideThisProgram();

struct DecodeLimits {
  double cpu_seconds = 1.0;                     // CPU time per picture
  uint64_t memory_bytes = uint64_t{200} << 20;  // address space above the worker's steady size
  double wall_seconds = 10.0;                   // then the node kills the worker
};

// Why these limits cannot be used (not finite, not above 0, beyond a day or
// a terabyte), or nullopt.
std::optional<std::string> DecodeLimitsRefusal(const DecodeLimits& limits);

enum class WorkerDecodeEnd {
  kDecoded,
  kNoPicture,       // the decoder gave none (a damaged file): `reason` says why
  kDecoderRefused,  // the decoder raised an error (OpenCV's own size caps)
  kLimit,           // decoding passed one of the worker's limits
  kCause,           // the file showed a cause of cost while decoding (`reason`)
  kFault,           // the worker crashed, ended or could not be started
};

// What the node read of a PNG for the worker's watch on its image data
// (decode_worker_protocol.h); all 0 for other formats.
struct PngStreams {
  uint64_t image_data_bytes = 0;    // the filtered rows of its picture
  uint64_t other_stream_bytes = 0;  // what a text or ICC chunk may inflate to, 0: none
};

struct WorkerDecode {
  WorkerDecodeEnd end = WorkerDecodeEnd::kFault;
  cv::Mat image;                      // 8-bit BGR when decoded
  std::string reason;                 // why not decoded: the limit passed, the decoder's message
  std::vector<std::string> warnings;  // the decoder's first lines on standard error
  std::size_t warning_bytes_dropped = 0;
  double cpu_seconds = -1;      // the picture's CPU time in the worker; -1: unknown
  int64_t peak_growth_kb = -1;  // the worker's resident peak above the picture's start
};

class DecodeWorker {
 public:
  DecodeWorker(std::string program, DecodeLimits limits);
  ~DecodeWorker();
  DecodeWorker(const DecodeWorker&) = delete;
  DecodeWorker& operator=(const DecodeWorker&) = delete;

  // Starts the worker unless it runs, and waits until it is ready (at most
  // the wall-clock limit, its start included); the reason when it cannot.
  std::optional<std::string> Start();

  // Decodes `size` bytes (at most kMaxWorkerFileBytes) of a file whose
  // header declared `picture` (at most kMaxRequestImagePixels) as
  // cv::imdecode does in colour. A worker found dead before it took the
  // picture is started again and given it once more (its start bounded by
  // the wall-clock limit, counted from this call); one that ends during the
  // picture answers it with the cause, and the next is started in the
  // background.
  WorkerDecode Decode(const unsigned char* bytes, std::size_t size, const ImageHeaderSize& picture,
                      const PngStreams& png = {});

  const DecodeLimits& limits() const { return limits_; }
  // The running worker's process id, -1 when none runs.
  pid_t pid();

 private:
  using Clock = std::chrono::steady_clock;
  enum class Wait { kSignal, kEnded, kTimedOut, kCpuLimit };
  // A picture's CPU time, read on the worker's CPU clock.
  struct CpuWatch {
    clockid_t clock;
    double start;
    double seconds;
  };
  struct Job {
    const unsigned char* bytes;
    std::size_t size;
    ImageHeaderSize picture;
    PngStreams png;
  };
  std::optional<std::string> StartLocked(Clock::time_point deadline);
  bool OutlivedItsCpuTime();
  void ReplaceProcess(std::optional<HelperProcess> process);
  void ReapWhenEnded();
  void Wake();
  bool MapRecord(std::string& error);
  void UnmapRecord();
  Wait WaitForSignal(Clock::time_point deadline, decode_worker::Signal expected,
                     DecoderWarnings& sink, const CpuWatch* cpu = nullptr);
  void DrainWarnings(DecoderWarnings& sink);
  bool RunJob(const Job& job, WorkerDecode& decode);
  void TakeRecord(const Job& job, const DecoderWarnings& output, WorkerDecode& decode);
  bool EndWorker(Wait wait, DecoderWarnings& output, WorkerDecode& decode);

  std::string program_;
  std::string name_;  // the program's file name, for answers
  DecodeLimits limits_;
  std::mutex mutex_;
  std::optional<HelperProcess> process_;
  uint64_t generation_ = 0;  // counts the workers started and ended
  uint32_t sequence_ = 0;    // of the jobs sent
  bool stopping_ = false;
  bool restart_ = false;  // a worker that served has ended: the reaper starts the next
  UniqueFd record_fd_;
  decode_worker::JobRecord* record_ = nullptr;
  SharedBuffer input_{"request-image-file"};
  // Shared with the pictures taken from it: used again only when none holds it.
  std::shared_ptr<SharedBuffer> output_ = std::make_shared<SharedBuffer>("request-image-picture");
  UniqueFd wake_;
  std::thread reaper_;  // reaps a worker that ends between pictures
};

}  // namespace nuvexia::perception
