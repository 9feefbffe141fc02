// perception_image_worker: decodes the node's request images, one at a time,
// under limits it sets on itself for its life, from the node's figures,
// before it takes any job (picture_limits.h); the node ends a picture that
// passes its CPU time or its wall-clock time. The node starts it with the
// job socket and the job record page as descriptors
// (decode_worker_protocol.h) and its standard error on a pipe the node reads.
// It serves jobs until the node closes the socket. Single-threaded: OpenCV's
// own threads are switched off, so the limits see one thread's work. Before
// it takes the first job it gives up what decoding does not need
// (worker_sandbox.h): from then on it cannot open a file, make a socket or
// start a program, nor change its limits.
#include <malloc.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>

#include "allocation_watch.h"
#include "decode_worker_protocol.h"
#include "image_data_watch.h"
#include "job_buffers.h"
#include "jpeg_data_watch.h"
#include "picture_decode.h"
#include "picture_limits.h"
#include "worker_sandbox.h"

namespace nuvexia::perception::decode_worker {
namespace {

// Blocks up to this size come from the heap and are kept there for reuse;
// larger ones are mapped and unmapped each time (glibc's largest
// threshold).
constexpr int kHeapBlockBytes = 32 << 20;
constexpr int kHeapKeptBytes = 64 << 20;

struct Buffers {
  BufferMapping input;
  BufferMapping output;
};

bool Send(Signal signal) {
  const unsigned char byte = static_cast<unsigned char>(signal);
  while (true) {
    if (::send(kJobSocketFd, &byte, 1, MSG_NOSIGNAL) == 1) return true;
    if (errno != EINTR) return false;
  }
}

// The next job and its two buffer descriptors; false when the node is gone.
// A message of another size comes back as a job of no protocol, answered as
// a bad job.
bool ReceiveJob(Job& job, int fds[2]) {
  alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))];
  iovec part{&job, sizeof(job)};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof(control);
  ssize_t n;
  while ((n = ::recvmsg(kJobSocketFd, &message, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
  }
  fds[0] = fds[1] = -1;
  const cmsghdr* header = CMSG_FIRSTHDR(&message);
  if (header != nullptr && header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS) {
    const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    std::memcpy(fds, CMSG_DATA(header), std::min<std::size_t>(count, 2) * sizeof(int));
  }
  if (n <= 0) {
    for (int i = 0; i < 2; ++i) {
      if (fds[i] >= 0) ::close(fds[i]);
    }
    return false;
  }
  if (n != static_cast<ssize_t>(sizeof(job)) || (message.msg_flags & MSG_CTRUNC) != 0) {
    job.protocol = 0;
  }
  return true;
}

void Detail(JobRecord& record, const std::string& text) {
  const std::size_t n = std::min(text.size(), kDetailBytes - 1);
  std::memcpy(record.detail, text.data(), n);
  record.detail[n] = '\0';
}

// Maps the job's buffers; false, with the record ended, when it cannot.
bool MapBuffers(const Job& job, int fds[2], Buffers& buffers, JobRecord& record) {
  std::string error;
  const uint64_t picture_bytes = uint64_t{job.width} * job.height * 3;
  if (job.protocol != kProtocol || fds[0] < 0 || fds[1] < 0 || job.width == 0 || job.height == 0 ||
      job.input_bytes > job.input_capacity || picture_bytes > job.output_capacity ||
      job.input_capacity > kMaxInputCapacity || job.output_capacity > kMaxOutputCapacity) {
    for (int i = 0; i < 2; ++i) {
      if (fds[i] >= 0) ::close(fds[i]);
    }
    error = "job not understood";
  } else if (buffers.input.Map(fds[0], job.input_capacity, false, error) &&
             buffers.output.Map(fds[1], job.output_capacity, true, error)) {
    return true;
  }
  record.end = JobEnd::kBadJob;
  Detail(record, error);
  return false;
}

// The bound of a PNG's inflated streams (image_data_watch.h); 0 for other
// formats.
uint64_t PngImageDataBound(const Job& job) {
  if (job.png_image_data_bytes == 0) return 0;
  return std::max(job.png_image_data_bytes, job.png_other_stream_bytes);
}

// What the worker's address space is measured against: its size once
// ready, and each picture's budget beyond that and the picture's buffers.
struct Space {
  uint64_t steady = 0;
  uint64_t picture_budget = 0;
};

void RunJob(const Job& job, int fds[2], Buffers& buffers, JobRecord& record) {
  record.sequence = job.sequence;
  record.cpu_at_start = ProcessCpuSeconds();
  if (!MapBuffers(job, fds, buffers, record)) return;
  const bool peak_reset = ResetPeakMemory();
  const int64_t start_kb = StatusKb("VmRSS");
  PictureDecode decode;
  {
    const AddressSpaceHeldBack held_back(kMaxInputCapacity + kMaxOutputCapacity -
                                         buffers.input.capacity() - buffers.output.capacity());
    decode = DecodePicture(buffers.input.data(), job.input_bytes, job.width, job.height,
                           buffers.output.data(), PngImageDataBound(job));
  }
  if (decode.end != JobEnd::kDecoded && record.allocation_refused != 0) {
    decode.end = JobEnd::kMemoryLimit;
  }
  record.rows = decode.rows;
  record.cols = decode.cols;
  Detail(record, decode.detail);
  record.cpu_seconds = ProcessCpuSeconds() - record.cpu_at_start;
  if (peak_reset) record.peak_growth_kb = StatusKb("VmHWM") - start_kb;
  record.end = decode.end;
}

// After a job: buffers the node lets go are unmapped here too (the node's
// rule, KeepBuffer), and memory the decoder left to the allocator beyond
// half a picture's budget is handed back, so the next picture starts near
// the steady size.
void Tidy(const Job& job, const Space& space, Buffers& buffers) {
  if (!KeepBuffer(buffers.input.capacity(), job.input_bytes)) buffers.input.Unmap();
  if (!KeepBuffer(buffers.output.capacity(), uint64_t{job.width} * job.height * 3)) {
    buffers.output.Unmap();
  }
  const int64_t space_kb = StatusKb("VmSize");
  const uint64_t held = buffers.input.capacity() + buffers.output.capacity();
  if (space_kb > 0 && uint64_t(space_kb) * 1024 > space.steady + held + space.picture_budget / 2) {
    ::malloc_trim(0);
  }
}

// The node's limits, sent right after the start; false when they do not
// come or cannot be used.
bool ReceiveLimits(Limits& limits) {
  ssize_t n;
  while ((n = ::recv(kJobSocketFd, &limits, sizeof(limits), 0)) < 0 && errno == EINTR) {
  }
  return n == static_cast<ssize_t>(sizeof(limits)) && limits.protocol == kProtocol &&
         limits.life_cpu_seconds > 0 && limits.memory_bytes > 0;
}

// OpenCV builds its decoder list and each library its tables (and, on some
// machines, reads what the processor offers) on first use: one small
// picture of each format read is decoded before the steady size is taken
// and before the worker may open files.
bool WarmUp() {
  const cv::Mat picture(8, 8, CV_8UC3, cv::Scalar(1, 2, 3));
  const struct {
    const char* extension;
    std::vector<int> parameters;
  } formats[] = {{".png", {}},
                 {".jpg", {}},
                 {".jpg", {cv::IMWRITE_JPEG_PROGRESSIVE, 1}},
                 {".webp", {cv::IMWRITE_WEBP_QUALITY, 90}},
                 {".webp", {cv::IMWRITE_WEBP_QUALITY, 101}},
                 {".bmp", {}}};
  if (!ImageDataWatchReady() || !JpegDataWatchReady()) return false;
  bool decoded = true;
  for (const auto& format : formats) {
    std::vector<unsigned char> file;
    cv::imencode(format.extension, picture, file, format.parameters);
    decoded = !cv::imdecode(file, cv::IMREAD_COLOR).empty() && decoded;
  }
  return decoded;
}

int Serve() {
  void* page = ::mmap(nullptr, sizeof(JobRecord), PROT_READ | PROT_WRITE, MAP_SHARED, kRecordFd, 0);
  if (page == MAP_FAILED) {
    std::fprintf(stderr, "job record not mapped: %s\n", std::strerror(errno));
    return 2;
  }
  ::close(kRecordFd);
  JobRecord& record = *static_cast<JobRecord*>(page);
  // The allocator keeps what a picture freed for the next one (glibc would
  // hand the heap's top back after every picture, and the next would fault
  // it in again page by page); Tidy bounds what is kept.
  ::mallopt(M_MMAP_THRESHOLD, kHeapBlockBytes);
  ::mallopt(M_TRIM_THRESHOLD, kHeapKeptBytes);
  cv::setNumThreads(0);
  if (!WarmUp()) {
    std::fprintf(stderr, "decoders not ready\n");
    return 2;
  }
  const int64_t steady_kb = OpenProcessFiles() ? StatusKb("VmSize") : -1;
  if (steady_kb <= 0 || !ForbidCoreFiles()) {
    std::fprintf(stderr, "process status not readable\n");
    return 2;
  }
  Limits limits;
  if (!ReceiveLimits(limits)) {
    std::fprintf(stderr, "no limits from the node\n");
    return 2;
  }
  Space space;
  space.steady = uint64_t(steady_kb) * 1024;
  space.picture_budget = limits.memory_bytes;
  std::string refused;
  if (!SetLifeLimits(limits.life_cpu_seconds,
                     space.steady + kMaxInputCapacity + kMaxOutputCapacity + limits.memory_bytes,
                     refused) ||
      !EnterSandbox({kJobSocketFd}, refused)) {
    std::fprintf(stderr, "%s\n", refused.c_str());
    return 2;
  }
  WatchAllocations(&record.allocation_refused);
  Buffers buffers;
  if (!Send(Signal::kReady)) return 0;
  while (true) {
    Job job;
    int fds[2];
    if (!ReceiveJob(job, fds)) return 0;
    new (&record) JobRecord();
    RunJob(job, fds, buffers, record);
    Tidy(job, space, buffers);
    if (!Send(Signal::kDone)) return 0;
  }
}

}  // namespace
}  // namespace nuvexia::perception::decode_worker

int main() {
  // Nothing of the starting process's beyond the worker's own descriptors.
  ::close_range(nuvexia::perception::decode_worker::kRecordFd + 1, ~0U, 0);
  return nuvexia::perception::decode_worker::Serve();
}
