#include "decode_worker.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "shared_picture.h"

namespace nuvexia::perception {
namespace {

namespace dw = decode_worker;
using Clock = std::chrono::steady_clock;

// A worker's CPU time for life, in its pictures' CPU limits: it is replaced
// after about this many pictures that each used their whole limit.
constexpr double kPicturesPerWorkerLife = 100;
// Beyond them: its start, and what the node's watch may overshoot by.
constexpr double kWorkerLifeExtraCpuSeconds = 10;

Clock::time_point After(double seconds) {
  return Clock::now() +
         std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

double CpuSeconds(clockid_t clock) {
  timespec used{};
  if (::clock_gettime(clock, &used) != 0) return -1;
  return static_cast<double>(used.tv_sec) + used.tv_nsec / 1e9;
}

// OpenCV reads its cap on decoded pixels from the environment when it loads:
// the worker starts with the request images' bound, and nothing else of the
// node's environment.
std::vector<std::string> WorkerEnvironment() {
  return {std::string("OPENCV_IO_MAX_IMAGE_PIXELS=") + std::to_string(kMaxRequestImagePixels)};
}

std::string FileName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof(text), "%g", value);
  return text;
}

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

std::string CpuLimitText(const DecodeLimits& limits) {
  return "decoding passed its CPU limit of " + Number(limits.cpu_seconds) + " s";
}

std::string MemoryLimitText(const DecodeLimits& limits) {
  return "decoding passed its memory limit of " +
         Number(static_cast<double>(limits.memory_bytes) / (1 << 20)) + " MiB";
}

std::string WallLimitText(const DecodeLimits& limits) {
  return "decoding passed its wall-clock limit of " + Number(limits.wall_seconds) + " s";
}

std::string SignalText(int signal) {
  const char* name = ::strsignal(signal);
  return "signal " + std::to_string(signal) + (name != nullptr ? std::string(", ") + name : "");
}

bool SendLimits(int socket, const DecodeLimits& limits) {
  dw::Limits sent;
  sent.life_cpu_seconds = kPicturesPerWorkerLife * limits.cpu_seconds + kWorkerLifeExtraCpuSeconds;
  sent.memory_bytes = limits.memory_bytes;
  ssize_t n;
  while ((n = ::send(socket, &sent, sizeof(sent), MSG_NOSIGNAL)) < 0 && errno == EINTR) {
  }
  return n == static_cast<ssize_t>(sizeof(sent));
}

bool SendJob(int socket, const dw::Job& job, int input_fd, int output_fd) {
  alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))] = {};
  iovec part{const_cast<dw::Job*>(&job), sizeof(job)};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof(control);
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(2 * sizeof(int));
  const int fds[2] = {input_fd, output_fd};
  std::memcpy(CMSG_DATA(header), fds, sizeof(fds));
  ssize_t sent;
  while ((sent = ::sendmsg(socket, &message, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
  }
  return sent == static_cast<ssize_t>(sizeof(job));
}

}  // namespace

std::string DecodeWorkerBesideThisProgram() {
  char path[4096];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (n <= 0) return {};
  std::string program(path, static_cast<std::size_t>(n));
  const std::size_t slash = program.rfind('/');
  if (slash == std::string::npos) return {};
  return program.substr(0, slash + 1) + kDecodeWorkerProgram;
}

std::optional<std::string> DecodeLimitsRefusal(const DecodeLimits& limits) {
  constexpr double kDay = 86'400;
  constexpr uint64_t kTerabyte = uint64_t{1} << 40;
  if (!std::isfinite(limits.cpu_seconds) || limits.cpu_seconds <= 0 || limits.cpu_seconds > kDay) {
    return "CPU limit of " + Number(limits.cpu_seconds) + " s is not a time above 0 within a day";
  }
  if (limits.memory_bytes == 0 || limits.memory_bytes > kTerabyte) {
    return "memory limit of " + Number(static_cast<double>(limits.memory_bytes) / (1 << 20)) +
           " MiB is not above 0 within a terabyte";
  }
  if (!std::isfinite(limits.wall_seconds) || limits.wall_seconds <= 0 ||
      limits.wall_seconds > kDay) {
    return "wall-clock limit of " + Number(limits.wall_seconds) +
           " s is not a time above 0 within a day";
  }
  return std::nullopt;
}

DecodeWorker::DecodeWorker(std::string program, DecodeLimits limits)
    : program_(std::move(program)),
      name_(FileName(program_)),
      limits_(limits),
      wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      reaper_([this] { ReapWhenEnded(); }) {}

DecodeWorker::~DecodeWorker() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    Wake();
  }
  reaper_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  ReplaceProcess(std::nullopt);
  UnmapRecord();
}

// Every change of worker goes through here, so that the reaper watches the
// one that runs.
void DecodeWorker::ReplaceProcess(std::optional<HelperProcess> process) {
  if (process_) process_->KillAndReap();
  process_ = std::move(process);
  ++generation_;
  Wake();
}

void DecodeWorker::Wake() {
  const uint64_t one = 1;
  if (wake_.get() >= 0) (void)!::write(wake_.get(), &one, sizeof(one));
}

// Waits, without the lock, for the running worker to end or for a change of
// worker. A worker that ended while no picture was on its way (the lock is
// free and it is still the one watched) is reaped at once and a new one
// started; one that ends during a picture is the picture's to reap, and the
// picture asks for the next (restart_). One start each time: a worker that
// cannot start is tried again by the next picture.
void DecodeWorker::ReapWhenEnded() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    const uint64_t watched_generation = generation_;
    // Closed only under the lock, by a change of worker, which also wakes
    // this wait: a descriptor closed (or its number taken again) before the
    // poll below costs one needless round.
    const int watched = process_ ? process_->end_watch() : -1;
    lock.unlock();
    pollfd events[2] = {{wake_.get(), POLLIN, 0}, {watched, POLLIN, 0}};
    const int timeout_ms = wake_.get() >= 0 ? -1 : 100;  // without a wake-up, look again
    while (::poll(events, 2, timeout_ms) < 0 && errno == EINTR) {
    }
    if (events[0].revents != 0) {
      uint64_t count = 0;
      (void)!::read(wake_.get(), &count, sizeof(count));
    }
    lock.lock();
    if (stopping_) continue;
    const bool ended = watched_generation == generation_ && process_ && process_->Ended();
    if (!ended && !(restart_ && !process_)) continue;
    restart_ = false;
    ReplaceProcess(std::nullopt);
    (void)StartLocked(After(limits_.wall_seconds));  // a failure is answered to the next picture
  }
}

pid_t DecodeWorker::pid() {
  std::lock_guard<std::mutex> lock(mutex_);
  return process_ ? process_->pid() : -1;
}

std::optional<std::string> DecodeWorker::Start() {
  std::lock_guard<std::mutex> lock(mutex_);
  return StartLocked(After(limits_.wall_seconds));
}

bool DecodeWorker::MapRecord(std::string& error) {
  UnmapRecord();
  record_fd_ = UniqueFd(::memfd_create("request-image-record", MFD_CLOEXEC));
  if (record_fd_.get() < 0 || ::ftruncate(record_fd_.get(), sizeof(dw::JobRecord)) != 0) {
    error = std::string("no job record: ") + std::strerror(errno);
    return false;
  }
  void* page = ::mmap(nullptr, sizeof(dw::JobRecord), PROT_READ | PROT_WRITE, MAP_SHARED,
                      record_fd_.get(), 0);
  if (page == MAP_FAILED) {
    error = std::string("no job record: ") + std::strerror(errno);
    return false;
  }
  record_ = new (page) dw::JobRecord();
  return true;
}

void DecodeWorker::UnmapRecord() {
  if (record_ != nullptr) ::munmap(record_, sizeof(dw::JobRecord));
  record_ = nullptr;
  record_fd_.Reset();
}

// A worker begun by `deadline` and ready by then, or the reason.
std::optional<std::string> DecodeWorker::StartLocked(Clock::time_point deadline) {
  if (process_) return std::nullopt;
  std::string error;
  if (!MapRecord(error)) return "no decode worker: " + error;
  const double seconds = std::chrono::duration<double>(deadline - Clock::now()).count();
  auto started = HelperProcess::Start(program_, name_, {record_fd_.get()}, WorkerEnvironment(),
                                      seconds, error);
  record_fd_.Reset();  // the worker holds its own
  if (!started && Clock::now() >= deadline) {
    return "decode worker " + name_ + " not started within " + Number(limits_.wall_seconds) + " s";
  }
  if (!started) return "no decode worker: " + error;
  ReplaceProcess(std::move(started));
  restart_ = false;
  DecoderWarnings output;
  const Wait ready = SendLimits(process_->socket(), limits_)
                         ? WaitForSignal(deadline, dw::Signal::kReady, output)
                         : Wait::kEnded;
  if (ready == Wait::kSignal) return std::nullopt;
  const HelperEnd end = process_->KillAndReap();
  DrainWarnings(output);
  ReplaceProcess(std::nullopt);
  std::string why =
      ready == Wait::kTimedOut  ? "not ready within " + Number(limits_.wall_seconds) + " s"
      : WIFSIGNALED(end.status) ? "ended by " + SignalText(WTERMSIG(end.status))
                                : "ended with status " + std::to_string(WEXITSTATUS(end.status));
  const auto lines = output.Lines();
  if (!lines.empty()) why += " (" + lines.front() + ")";
  return "decode worker " + name_ + " " + why;
}

// Waits for the worker's signal until `deadline`, and while `cpu` is given
// until the worker has used its CPU time: the worker runs one thread, so its
// CPU clock moves no faster than the wall clock, and each wait lasts at most
// the CPU time it has left.
DecodeWorker::Wait DecodeWorker::WaitForSignal(Clock::time_point deadline, dw::Signal expected,
                                               DecoderWarnings& output, const CpuWatch* cpu) {
  pollfd watched[2] = {{process_->socket(), POLLIN, 0}, {process_->error_output(), POLLIN, 0}};
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now());
    if (left.count() <= 0) return Wait::kTimedOut;
    if (cpu != nullptr) {
      const double used = CpuSeconds(cpu->clock) - cpu->start;
      if (used >= cpu->seconds) return Wait::kCpuLimit;
      // A clock that cannot be read (the worker ended): its socket tells.
      if (used >= 0) {
        left = std::min(left, std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  std::chrono::duration<double>(cpu->seconds - used)));
      }
    }
    const timespec wait{static_cast<time_t>(left.count() / 1'000'000'000),
                        static_cast<long>(left.count() % 1'000'000'000)};
    const int ready = ::ppoll(watched, 2, &wait, nullptr);
    if (ready < 0 && errno != EINTR) return Wait::kEnded;
    if (ready <= 0) continue;
    if (watched[1].revents != 0) {
      char text[4096];
      const ssize_t n = ::read(watched[1].fd, text, sizeof(text));
      if (n > 0) output.Add(text, static_cast<std::size_t>(n));
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) watched[1].fd = -1;
    }
    if (watched[0].revents & POLLIN) {
      unsigned char byte = 0;
      const ssize_t n = ::recv(watched[0].fd, &byte, 1, 0);
      if (n == 1)
        return byte == static_cast<unsigned char>(expected) ? Wait::kSignal : Wait::kEnded;
      if (n == 0 || (errno != EAGAIN && errno != EINTR)) return Wait::kEnded;
    } else if (watched[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
      return Wait::kEnded;
    }
  }
}

void DecodeWorker::DrainWarnings(DecoderWarnings& output) {
  char text[4096];
  ssize_t n;
  while ((n = ::read(process_->error_output(), text, sizeof(text))) > 0 ||
         (n < 0 && errno == EINTR)) {
    if (n > 0) output.Add(text, static_cast<std::size_t>(n));
  }
}

// Whether the running worker's CPU time for life could run out during the
// next picture (it then ends by the kernel's limit, not the node's).
bool DecodeWorker::OutlivedItsCpuTime() {
  clockid_t clock;
  if (::clock_getcpuclockid(process_->pid(), &clock) != 0) return false;
  const double used = CpuSeconds(clock);
  const double life = kPicturesPerWorkerLife * limits_.cpu_seconds + kWorkerLifeExtraCpuSeconds;
  return used >= 0 && used + limits_.cpu_seconds + 1 >= life;
}

WorkerDecode DecodeWorker::Decode(const unsigned char* bytes, std::size_t size,
                                  const ImageHeaderSize& picture, const PngStreams& png) {
  const Clock::time_point start_deadline = After(limits_.wall_seconds);
  std::lock_guard<std::mutex> lock(mutex_);
  WorkerDecode decode;
  if (picture.width == 0 || picture.height == 0 ||
      picture.height > kMaxRequestImagePixels / picture.width) {
    decode.reason = "picture of " + std::to_string(picture.width) + "x" +
                    std::to_string(picture.height) + " pixels not handed to the decode worker";
    return decode;
  }
  if (size > kMaxWorkerFileBytes) {
    decode.reason = "file of " + std::to_string(size) + " bytes not handed to the decode worker";
    return decode;
  }
  const Job job{bytes, size, picture, png};
  if (process_ && OutlivedItsCpuTime()) ReplaceProcess(std::nullopt);
  // A worker that ended before it took the picture (killed between
  // pictures, before the reaper came) is no answer: the picture goes to a
  // new one, once.
  for (int attempt = 0; attempt < 2; ++attempt) {
    decode = WorkerDecode();
    if (auto failure = StartLocked(start_deadline)) {
      decode.reason = std::move(*failure);
      break;
    }
    if (RunJob(job, decode)) break;
  }
  if (!dw::KeepBuffer(input_.capacity(), size)) input_.Release();
  if (!dw::KeepBuffer(output_->capacity(), picture.width * picture.height * 3)) {
    output_ = std::make_shared<SharedBuffer>("request-image-picture");
  }
  return decode;
}

// True when the worker took the job (whatever came of it); false when it
// ended before taking it, or the job could not be sent to it.
bool DecodeWorker::RunJob(const Job& job, WorkerDecode& decode) {
  const std::size_t picture_bytes = job.picture.width * job.picture.height * 3;
  // The last picture taken from the output buffer may still be in use.
  if (output_.use_count() > 1) output_ = std::make_shared<SharedBuffer>("request-image-picture");
  std::string error;
  if (!input_.Reserve(job.size, error) || !output_->Reserve(picture_bytes, error)) {
    decode.reason = "no memory for the picture: " + error;
    return true;
  }
  if (job.size > 0) std::memcpy(input_.data(), job.bytes, job.size);
  dw::Job sent;
  sent.width = static_cast<uint32_t>(job.picture.width);
  sent.height = static_cast<uint32_t>(job.picture.height);
  sent.sequence = ++sequence_;
  sent.input_bytes = job.size;
  sent.input_capacity = input_.capacity();
  sent.output_capacity = output_->capacity();
  sent.png_image_data_bytes = job.png.image_data_bytes;
  sent.png_other_stream_bytes = job.png.other_stream_bytes;
  new (record_) dw::JobRecord();
  DecoderWarnings between;  // nothing is due between pictures
  DrainWarnings(between);
  DecoderWarnings output;
  Wait wait = Wait::kEnded;
  CpuWatch cpu{CLOCK_MONOTONIC, 0, limits_.cpu_seconds};
  const bool cpu_watched = ::clock_getcpuclockid(process_->pid(), &cpu.clock) == 0 &&
                           (cpu.start = CpuSeconds(cpu.clock)) >= 0;
  if (SendJob(process_->socket(), sent, input_.fd(), output_->fd())) {
    wait = WaitForSignal(After(limits_.wall_seconds), dw::Signal::kDone, output,
                         cpu_watched ? &cpu : nullptr);
  }
  bool taken = true;
  if (wait == Wait::kSignal) {
    DrainWarnings(output);
    TakeRecord(job, output, decode);
  } else {
    taken = EndWorker(wait, output, decode);
  }
  decode.warnings = output.Lines();
  decode.warning_bytes_dropped = output.dropped_bytes();
  return taken;
}

void DecodeWorker::TakeRecord(const Job& job, const DecoderWarnings& output, WorkerDecode& decode) {
  const dw::JobRecord& record = *record_;
  char detail[dw::kDetailBytes + 1] = {};
  std::memcpy(detail, record.detail, dw::kDetailBytes);
  decode.reason = detail;
  decode.cpu_seconds = record.cpu_seconds;
  decode.peak_growth_kb = record.peak_growth_kb;
  switch (record.end) {
    case dw::JobEnd::kDecoded: {
      const uint64_t rows = record.rows;
      const uint64_t cols = record.cols;
      if (record.sequence != sequence_ || rows * cols != job.picture.width * job.picture.height) {
        break;
      }
      decode.image = PictureInSharedBuffer(output_, static_cast<int>(rows), static_cast<int>(cols));
      decode.end = WorkerDecodeEnd::kDecoded;
      return;
    }
    case dw::JobEnd::kDataLost:
      // The decoder's own words are the detail.
      decode.end = WorkerDecodeEnd::kNoPicture;
      return;
    case dw::JobEnd::kNoPicture: {
      // The decoder's own message (libpng's error, OpenCV's) comes last.
      const std::string said = output.LastLine();
      if (!said.empty()) decode.reason += (decode.reason.empty() ? "" : ": ") + said;
      decode.end = WorkerDecodeEnd::kNoPicture;
      return;
    }
    case dw::JobEnd::kImageDataBeyondPicture:
      decode.end = WorkerDecodeEnd::kCause;
      decode.reason = "PNG image data inflating beyond its picture's " +
                      std::to_string(job.png.image_data_bytes) + " bytes";
      return;
    case dw::JobEnd::kMemoryLimit:
      decode.end = WorkerDecodeEnd::kLimit;
      decode.reason = MemoryLimitText(limits_);
      return;
    case dw::JobEnd::kDecoderRefused:
      decode.end = WorkerDecodeEnd::kDecoderRefused;
      return;
    case dw::JobEnd::kBadJob:
    case dw::JobEnd::kRunning:
      break;
  }
  decode.end = WorkerDecodeEnd::kFault;
  decode.reason = "decode worker did not take the job: " + std::string(detail);
}

// The worker ended during the job, or outlived the wall-clock limit: it is
// killed (if still running) and reaped, what it wrote is read, and the cause
// named from how it ended and what its job record holds. False when it
// ended on its own before it took the job: then it is no answer.
bool DecodeWorker::EndWorker(Wait wait, DecoderWarnings& output, WorkerDecode& decode) {
  const bool killed_by_node = wait == Wait::kTimedOut || wait == Wait::kCpuLimit;
  const HelperEnd end = process_->KillAndReap();
  DrainWarnings(output);
  ReplaceProcess(std::nullopt);
  restart_ = true;
  const dw::JobRecord& record = *record_;
  const int signal = WIFSIGNALED(end.status) ? WTERMSIG(end.status) : 0;
  const std::string how =
      signal != 0 ? SignalText(signal) : "status " + std::to_string(WEXITSTATUS(end.status));
  decode.end = WorkerDecodeEnd::kFault;
  if (!killed_by_node && record.sequence != sequence_) {
    decode.reason = "the decode worker ended before it took the picture (" + how + ")";
    return false;
  }
  const double used = Seconds(end.usage.ru_utime) + Seconds(end.usage.ru_stime);
  if (record.protocol == dw::kProtocol && record.cpu_at_start > 0) {
    decode.cpu_seconds = used - record.cpu_at_start;
  }
  decode.end = WorkerDecodeEnd::kLimit;
  if (wait == Wait::kTimedOut) {
    decode.reason = WallLimitText(limits_);
  } else if (wait == Wait::kCpuLimit || signal == SIGXCPU ||
             (signal == SIGKILL && decode.cpu_seconds >= limits_.cpu_seconds)) {
    decode.reason = CpuLimitText(limits_);
  } else if (record.allocation_refused != 0) {
    decode.reason = MemoryLimitText(limits_);
  } else {
    decode.end = WorkerDecodeEnd::kFault;
    decode.reason =
        signal != 0 ? "the decoder crashed (" + how + ")" : "the decode worker ended with " + how;
  }
  return true;
}

}  // namespace nuvexia::perception
