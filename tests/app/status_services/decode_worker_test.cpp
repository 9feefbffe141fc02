// The decode worker against the decoders it runs: camera pictures come back
// as the node decoded them in its own process, each limit refuses the file
// that passes it and the next picture decodes, the decoder's warnings come
// back cut, and callers on several threads leave no process or descriptor.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include <opencv2/imgcodecs.hpp>

#include "costly_images.h"
#include "decode_worker.h"
#include "dirt_world.h"
#include "fixture_wait/wait.h"
#include "image_header.h"
#include "fixture_wait/sanitizer_stage.h"

namespace status_test {
namespace decode_worker {
namespace {

namespace fs = std::filesystem;

np::ImageHeaderSize HeaderSize(const ImageBytes& bytes) {
  const auto read = np::ReadImageHeader(bytes.data(), bytes.size());
  return read.header ? read.header->size : np::ImageHeaderSize{};
}

np::WorkerDecode Decode(np::DecodeWorker& worker, const ImageBytes& bytes) {
  return worker.Decode(bytes.data(), bytes.size(), HeaderSize(bytes));
}

// Lossless WebP at libwebp's fastest method: OpenCV's lossless writer takes
// tens of seconds over a noisy camera picture.
ImageBytes QuickLosslessWebp(const cv::Mat& bgr) {
  WebPConfig config;
  WebPPicture picture;
  if (!WebPConfigInit(&config) || !WebPPictureInit(&picture)) return {};
  config.lossless = 1;
  config.method = 0;
  config.quality = 0;
  picture.use_argb = 1;
  picture.width = bgr.cols;
  picture.height = bgr.rows;
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  picture.writer = WebPMemoryWrite;
  picture.custom_ptr = &writer;
  ImageBytes bytes;
  if (WebPPictureImportBGR(&picture, bgr.data, static_cast<int>(bgr.step)) &&
      WebPEncode(&config, &picture)) {
    bytes.assign(writer.mem, writer.mem + writer.size);
  }
  WebPPictureFree(&picture);
  WebPMemoryWriterClear(&writer);
  return bytes;
}

cv::Mat LibwebpDecode(const ImageBytes& webp) {
  int width = 0;
  int height = 0;
  uint8_t* pixels = WebPDecodeBGR(webp.data(), webp.size(), &width, &height);
  if (pixels == nullptr) return {};
  cv::Mat picture = cv::Mat(height, width, CV_8UC3, pixels).clone();
  WebPFree(pixels);
  return picture;
}

// A progressive grey JPEG whose last scan is repeated to 100 scans: about a
// second of CPU time at 4000 x 4000 (its cost grows with side * side).
ImageBytes CostlyJpeg(int side) {
  return JpegScansRepeated(LibjpegFlatPicture(side, side, 1, false, true), 100);
}

int OpenDescriptors() {
  int n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// True when no child of this process is left unreaped.
bool NoZombie() {
  int status = 0;
  const pid_t done = ::waitpid(-1, &status, WNOHANG);
  return done == 0 || (done < 0 && errno == ECHILD);
}

// Camera pictures of every format read, at both camera sizes, against the
// decode the node made in its own process before (cv::imdecode; libwebp
// straight to BGR for WebP). The limits are not what is checked here: a
// loaded machine may spend more than the default second on a 12-megapixel
// lossless picture.
TEST(DecodeWorker, CameraPicturesDecodeToTheSamePixelsAsBefore) {
  np::DecodeLimits roomy;
  roomy.cpu_seconds = 60;
  roomy.wall_seconds = 120;
  np::DecodeWorker worker(kImageWorker, roomy);
  // Every format at 1920 x 1080; at 4000 x 3000 JPEG, whose encoding costs
  // this test least (the bench decodes every format at both sizes); then a
  // small picture again, after which the large buffers are let go.
  for (const int pass : {0, 1, 2}) {
    const bool large = pass == 1;
    const bool all_formats = pass == 0;
    if (large && fixture_wait::InSanitizerStage()) continue;
    const cv::Mat picture = large ? CameraLikePicture(4000, 3000) : CameraLikePicture(1920, 1080);
    cv::Mat deep;
    picture.convertTo(deep, CV_16UC3, 257.0);
    const struct {
      const char* name;
      ImageBytes bytes;
      bool webp;
    } all[] = {
        {"JPEG baseline", Encoded(".jpg", picture, {cv::IMWRITE_JPEG_QUALITY, 90}), false},
        {"JPEG progressive",
         pass == 2 ? ImageBytes() : Encoded(".jpg", picture, {cv::IMWRITE_JPEG_PROGRESSIVE, 1}),
         false},
        {"WebP lossless", all_formats ? QuickLosslessWebp(picture) : ImageBytes(), true},
        {"PNG 8-bit", all_formats ? Encoded(".png", picture) : ImageBytes(), false},
        {"PNG 16-bit", all_formats ? Encoded(".png", deep) : ImageBytes(), false},
        {"WebP lossy",
         all_formats ? Encoded(".webp", picture, {cv::IMWRITE_WEBP_QUALITY, 90}) : ImageBytes(),
         true},
    };
    for (const auto& f : all) {
      if (f.bytes.empty()) continue;
      SCOPED_TRACE(std::string(f.name) + " " + std::to_string(picture.cols));
      const cv::Mat before =
          f.webp ? LibwebpDecode(f.bytes) : cv::imdecode(f.bytes, cv::IMREAD_COLOR);
      ASSERT_EQ(before.size(), picture.size());
      const np::WorkerDecode after = Decode(worker, f.bytes);
      ASSERT_EQ(after.end, np::WorkerDecodeEnd::kDecoded) << after.reason;
      ASSERT_EQ(after.image.size(), before.size());
      ASSERT_EQ(after.image.type(), CV_8UC3);
      EXPECT_EQ(cv::norm(after.image, before, cv::NORM_INF), 0.0);
      EXPECT_GE(after.cpu_seconds, 0.0);
      EXPECT_LT(after.peak_growth_kb, int64_t{200} << 10);
    }
  }
}

// Each limit refuses the file that passes it, names itself, and the next
// ordinary picture decodes: in the same worker after a refused allocation,
// in a new one after the CPU and wall-clock limits killed the old. The
// wall-clock limit is passed by a worker stopped during its picture, so
// that no CPU limit comes first, and is set from starts measured here: a
// starting worker has as long as a picture.
TEST(DecodeWorker, EachLimitRefusesAndTheNextPictureDecodes) {
  const ImageBytes ordinary = Encoded(".png", cv::Mat(48, 64, CV_8UC3, cv::Scalar(1, 2, 3)));
  const ImageBytes costly = CostlyJpeg(4000);
  np::DecodeLimits tight_cpu;
  tight_cpu.cpu_seconds = 0.1;
  const double start_seconds = LongestWorkerStartSeconds();
  ASSERT_GT(start_seconds, 0);
  np::DecodeLimits tight_wall;
  tight_wall.wall_seconds = std::max(1.0, 10 * start_seconds);
  char wall_text[96];
  std::snprintf(wall_text, sizeof(wall_text), "decoding passed its wall-clock limit of %g s",
                tight_wall.wall_seconds);
  const struct {
    const char* name;
    np::DecodeLimits limits;
    ImageBytes bytes;
    const char* reason;
    bool worker_survives;
    bool stopped = false;  // the worker stopped before the picture
  } cases[] = {
      {"memory: 65536 prefix-code groups",
       {},
       WebpLosslessManyGroups(1024, 1024),
       "decoding passed its memory limit of 200 MiB",
       true},
      {"CPU", tight_cpu, costly, "decoding passed its CPU limit of 0.1 s", false},
      {"wall clock", tight_wall, ordinary, wall_text, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    np::DecodeWorker worker(kImageWorker, c.limits);
    ASSERT_FALSE(worker.Start());
    const pid_t first = worker.pid();
    if (c.stopped) {
      ASSERT_EQ(::kill(first, SIGSTOP), 0);
    }
    const np::WorkerDecode refused = Decode(worker, c.bytes);
    EXPECT_EQ(refused.end, np::WorkerDecodeEnd::kLimit);
    EXPECT_EQ(refused.reason, c.reason);
    EXPECT_TRUE(refused.image.empty());
    // The next worker starts in the background.
    EXPECT_TRUE(
        fixture_wait::WaitUntil([&] { return worker.pid() > 0; }, std::chrono::seconds(30)));
    EXPECT_EQ(worker.pid() == first, c.worker_survives);
    if (std::string(c.name) == "CPU") {
      // The reaped worker's CPU time comes from its rusage, which the kernel
      // apportions at its tick: it may read a few milliseconds short of the
      // exact clock the limit ran on.
      EXPECT_GE(refused.cpu_seconds, c.limits.cpu_seconds - 0.02);
      EXPECT_LT(refused.cpu_seconds, c.limits.cpu_seconds + 0.5 * fixture_wait::TimeScale());
    }
    const np::WorkerDecode next = Decode(worker, ordinary);
    ASSERT_EQ(next.end, np::WorkerDecodeEnd::kDecoded) << next.reason;
    EXPECT_EQ(next.image.at<cv::Vec3b>(5, 5), cv::Vec3b(1, 2, 3));
    EXPECT_TRUE(NoZombie());
  }
}

// A decoded picture stays in the memory the worker wrote it to: one still
// held keeps its pixels while the next pictures are decoded (they go to
// other memory).
TEST(DecodeWorker, APictureHeldKeepsItsPixelsWhileTheNextDecode) {
  np::DecodeWorker worker(kImageWorker, {});
  const auto picture = [](int value) {
    return Encoded(".png", cv::Mat(48, 64, CV_8UC3, cv::Scalar(value, value, value)));
  };
  np::WorkerDecode held = Decode(worker, picture(10));
  ASSERT_EQ(held.end, np::WorkerDecodeEnd::kDecoded) << held.reason;
  const cv::Mat copy = held.image;  // a second reference to the same memory
  const unsigned char* memory = held.image.data;
  for (const int value : {20, 30}) {
    const np::WorkerDecode next = Decode(worker, picture(value));
    ASSERT_EQ(next.end, np::WorkerDecodeEnd::kDecoded) << next.reason;
    EXPECT_EQ(next.image.at<cv::Vec3b>(7, 7), cv::Vec3b(value, value, value));
    EXPECT_NE(next.image.data, memory);
  }
  held = np::WorkerDecode();
  EXPECT_EQ(cv::norm(copy, cv::Mat(copy.size(), CV_8UC3, cv::Scalar(10, 10, 10)), cv::NORM_INF),
            0.0);
}

// libpng warns once per bad chunk: the worker's warnings reach the caller as
// a few lines and a count, and none reaches this process's standard error.
TEST(DecodeWorker, DecoderWarningsComeBackCut) {
  PngParts parts;
  parts.width = parts.height = 8;
  parts.bad_crc_texts = 900;
  const ImageBytes png = CraftedPng(parts);
  np::DecodeWorker worker(kImageWorker, {});
  ASSERT_FALSE(worker.Start());

  const fs::path caught =
      fs::temp_directory_path() / ("worker_stderr_" + std::to_string(::getpid()));
  const int saved = ::dup(2);
  const int file = ::open(caught.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ::dup2(file, 2);
  ::close(file);
  const np::WorkerDecode decode = Decode(worker, png);
  ::dup2(saved, 2);
  ::close(saved);
  const auto written = fs::file_size(caught);
  fs::remove(caught);

  ASSERT_EQ(decode.end, np::WorkerDecodeEnd::kDecoded) << decode.reason;
  ASSERT_FALSE(decode.warnings.empty());
  EXPECT_LE(decode.warnings.size(), np::kMaxDecoderWarningLines);
  EXPECT_NE(decode.warnings.front().find("CRC"), std::string::npos) << decode.warnings.front();
  EXPECT_GT(decode.warning_bytes_dropped, 800u * 10);
  EXPECT_EQ(written, 0u);
}

// Three callers share one worker while two threads make the process grow
// and shrink by hundreds of MB: every ordinary picture decodes, every costly
// file is refused by its own limit each time (the limits are the worker's,
// whatever the calling process's size), and afterwards no child is left
// unreaped and no descriptor open.
TEST(DecodeWorker, CallersOnThreadsWhileOthersAllocate) {
  const ImageBytes ordinary = Encoded(".jpg", CameraLikePicture(640, 480));
  const cv::Mat expected = cv::imdecode(ordinary, cv::IMREAD_COLOR);
  const ImageBytes groups = WebpLosslessManyGroups(1024, 1024);
  const ImageBytes costly = CostlyJpeg(4000);
  np::DecodeLimits limits;
  limits.cpu_seconds = 0.1;
  np::DecodeWorker worker(kImageWorker, limits);
  ASSERT_EQ(Decode(worker, ordinary).end, np::WorkerDecodeEnd::kDecoded);
  const int descriptors = OpenDescriptors();  // the worker's and its buffers'

  std::atomic<bool> stop{false};
  std::vector<std::thread> growers;
  for (int i = 0; i < 2; ++i) {
    growers.emplace_back([&stop] {
      // AddressSanitizer's quarantine holds freed blocks.
      const std::size_t kChunk = std::size_t{fixture_wait::InSanitizerStage() ? 16u : 64u} << 20;
      while (!stop) {
        std::vector<std::unique_ptr<char[]>> held;
        for (int k = 0; k < 4 && !stop; ++k) {
          held.emplace_back(new char[kChunk]);
          std::memset(held.back().get(), k, kChunk);
        }
      }
    });
  }
  std::atomic<int> wrong{0};
  const auto caller = [&](const ImageBytes& bytes, int times, np::WorkerDecodeEnd end,
                          const std::string& reason) {
    for (int i = 0; i < times; ++i) {
      const np::WorkerDecode decode = Decode(worker, bytes);
      bool right = decode.end == end && decode.reason == reason;
      if (end == np::WorkerDecodeEnd::kDecoded) {
        right = right && cv::norm(decode.image, expected, cv::NORM_INF) == 0.0;
      }
      if (!right) ++wrong;
    }
  };
  std::vector<std::thread> callers;
  callers.emplace_back(caller, ordinary, 12, np::WorkerDecodeEnd::kDecoded, "");
  callers.emplace_back(caller, groups, 6, np::WorkerDecodeEnd::kLimit,
                       "decoding passed its memory limit of 200 MiB");
  callers.emplace_back(caller, costly, 3, np::WorkerDecodeEnd::kLimit,
                       "decoding passed its CPU limit of 0.1 s");
  for (std::thread& t : callers) t.join();
  stop = true;
  for (std::thread& t : growers) t.join();

  EXPECT_EQ(wrong, 0);
  EXPECT_TRUE(NoZombie());
  EXPECT_EQ(OpenDescriptors(), descriptors);
}

TEST(DecodeWorker, WorkersThatCannotServeAreNamed) {
  const ImageBytes ordinary = Encoded(".png", cv::Mat(4, 4, CV_8UC3));
  np::DecodeWorker missing("/nonexistent/perception_image_worker", {});
  const auto failure = missing.Start();
  ASSERT_TRUE(failure);
  // Answers name the program, not where it is installed.
  EXPECT_NE(failure->find("cannot start perception_image_worker"), std::string::npos) << *failure;
  EXPECT_EQ(failure->find("/nonexistent"), std::string::npos) << *failure;
  const np::WorkerDecode decode = Decode(missing, ordinary);
  EXPECT_EQ(decode.end, np::WorkerDecodeEnd::kFault);
  EXPECT_EQ(decode.reason, *failure);

  np::DecodeWorker ends("/bin/true", {});
  const auto ended = ends.Start();
  ASSERT_TRUE(ended);
  EXPECT_NE(ended->find("ended with status 0"), std::string::npos) << *ended;
  EXPECT_EQ(ends.pid(), -1);
  EXPECT_TRUE(NoZombie());

  // A program that never says it is ready is given the wall-clock limit.
  const fs::path silent =
      fs::temp_directory_path() / ("silent_worker_" + std::to_string(::getpid()));
  std::ofstream(silent) << "#!/bin/sh\nexec /bin/sleep 600\n";
  fs::permissions(silent, fs::perms::owner_all);
  np::DecodeLimits short_wall;
  short_wall.wall_seconds = 0.2;
  np::DecodeWorker never_ready(silent.string(), short_wall);
  const auto not_ready = never_ready.Start();
  fs::remove(silent);
  ASSERT_TRUE(not_ready);
  // The start counts in the limit too: on a loaded machine the program may
  // not even have begun by then.
  const std::string named = "decode worker " + silent.filename().string();
  EXPECT_TRUE(*not_ready == named + " not ready within 0.2 s" ||
              *not_ready == named + " not started within 0.2 s")
      << *not_ready;
  EXPECT_EQ(never_ready.pid(), -1);
  EXPECT_TRUE(NoZombie());
}

// Whether a process of this id is gone, reaped (a zombie still has its
// folder).
bool Reaped(pid_t pid) { return !fs::exists("/proc/" + std::to_string(pid)); }

// A worker killed while it waits for a picture (by a signal from outside,
// or a crash of its own) is reaped at once, no request needed, and the next
// picture decodes: whether it comes after the reaping or right after the
// death, before anything noticed it.
TEST(DecodeWorker, AWorkerKilledBetweenPicturesNeverFailsTheNext) {
  const ImageBytes ordinary = Encoded(".png", cv::Mat(48, 64, CV_8UC3, cv::Scalar(1, 2, 3)));
  np::DecodeWorker worker(kImageWorker, {});
  for (const bool asked_at_once : {false, true}) {
    for (const int signal : {SIGKILL, SIGSEGV, SIGTERM}) {
      SCOPED_TRACE(std::string(::strsignal(signal)) + (asked_at_once ? ", asked at once" : ""));
      ASSERT_EQ(Decode(worker, ordinary).end, np::WorkerDecodeEnd::kDecoded);
      const pid_t killed = worker.pid();
      ASSERT_GT(killed, 0);
      ASSERT_EQ(::kill(killed, signal), 0);
      if (!asked_at_once) {
        EXPECT_TRUE(
            fixture_wait::WaitUntil([&] { return Reaped(killed); }, std::chrono::seconds(10)));
        EXPECT_TRUE(fixture_wait::WaitUntil(
            [&] { return worker.pid() > 0 && worker.pid() != killed; }, std::chrono::seconds(10)));
      }
      const np::WorkerDecode next = Decode(worker, ordinary);
      ASSERT_EQ(next.end, np::WorkerDecodeEnd::kDecoded) << next.reason;
      EXPECT_EQ(next.image.at<cv::Vec3b>(5, 5), cv::Vec3b(1, 2, 3));
      EXPECT_NE(worker.pid(), killed);
      EXPECT_TRUE(Reaped(killed));
    }
  }
}

// A worker that dies during a picture answers that picture with the cause,
// and the next decodes: the crash is the picture's, the death before it is
// not (the test above).
TEST(DecodeWorker, ADeathDuringThePictureAnswersIt) {
  np::DecodeLimits roomy;
  roomy.cpu_seconds = 30;
  roomy.wall_seconds = 60;
  np::DecodeWorker worker(kImageWorker, roomy);
  ASSERT_FALSE(worker.Start());
  const pid_t pid = worker.pid();
  // Killed once the picture is on its way: the worker's CPU time grows.
  std::thread killer([pid] {
    const auto cpu = [pid] {
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
      std::istringstream rest(text.substr(text.rfind(')') + 2));
      std::string field;
      long ticks = 0;
      for (int i = 0; i < 13 && rest >> field; ++i) {
        if (i == 11) ticks = std::stol(field);
      }
      return ticks;
    };
    const long start = cpu();
    fixture_wait::WaitUntil([&] { return cpu() > start + 5; }, std::chrono::seconds(30));
    ::kill(pid, SIGSEGV);
  });
  const np::WorkerDecode crashed = Decode(worker, CostlyJpeg(4000));
  killer.join();
  EXPECT_EQ(crashed.end, np::WorkerDecodeEnd::kFault);
  EXPECT_EQ(crashed.reason.rfind("the decoder crashed (signal 11", 0), 0u) << crashed.reason;
  const ImageBytes ordinary = Encoded(".png", cv::Mat(4, 4, CV_8UC3));
  EXPECT_EQ(Decode(worker, ordinary).end, np::WorkerDecodeEnd::kDecoded);
}

// What the worker keeps of the node: its environment is the pixel cap
// alone, it holds no capability, may gain no privilege and runs under a
// system-call filter.
TEST(DecodeWorker, KeepsNothingButThePixelCap) {
  np::DecodeWorker worker(kImageWorker, {});
  ASSERT_FALSE(worker.Start());
  const std::string proc = "/proc/" + std::to_string(worker.pid());
  std::ifstream environ_file(proc + "/environ");
  const std::string environment((std::istreambuf_iterator<char>(environ_file)),
                                std::istreambuf_iterator<char>());
  EXPECT_EQ(environment, std::string("OPENCV_IO_MAX_IMAGE_PIXELS=16000000") + '\0');
  std::map<std::string, std::string> status;
  std::ifstream status_file(proc + "/status");
  for (std::string line; std::getline(status_file, line);) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(" \t"));
    status[line.substr(0, colon)] = value;
  }
  EXPECT_EQ(status["NoNewPrivs"], "1");
  EXPECT_EQ(status["Seccomp"], "2");  // a filter
  for (const char* set : {"CapInh", "CapPrm", "CapEff", "CapAmb"}) {
    EXPECT_EQ(status[set], "0000000000000000") << set;
  }
}

// The worker under a probe that, at each picture, tries what a decoder
// taken over by a file would: opening a file, making a socket, starting a
// program, starting a process. The filter refuses each, and the picture
// still decodes.
TEST(DecodeWorker, TheFilterRefusesFilesSocketsAndPrograms) {
  np::DecodeWorker worker(PERCEPTION_IMAGE_WORKER_PROBE, {});
  const ImageBytes ordinary = Encoded(".png", cv::Mat(48, 64, CV_8UC3, cv::Scalar(1, 2, 3)));
  const np::WorkerDecode decode = Decode(worker, ordinary);
  ASSERT_EQ(decode.end, np::WorkerDecodeEnd::kDecoded) << decode.reason;
  EXPECT_EQ(decode.image.at<cv::Vec3b>(5, 5), cv::Vec3b(1, 2, 3));
  ASSERT_FALSE(decode.warnings.empty());
  EXPECT_EQ(decode.warnings.front(),
            "probe: open Operation not permitted, socket Operation not permitted, execve "
            "Operation not permitted, fork Operation not permitted");
  ASSERT_GE(decode.warnings.size(), 2u);
  EXPECT_EQ(decode.warnings[1],
            "probe: setrlimit AS Operation not permitted, setrlimit CPU Operation not permitted, "
            "prlimit AS Operation not permitted, setitimer Operation not permitted");
}

// One limit of /proc/<pid>/limits: its soft and hard values ("unlimited" or
// a number).
std::pair<std::string, std::string> ProcessLimit(pid_t pid, const std::string& name) {
  std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
  for (std::string line; std::getline(limits, line);) {
    if (line.rfind(name, 0) != 0) continue;
    std::istringstream values(line.substr(name.size()));
    std::string soft, hard;
    values >> soft >> hard;
    return {soft, hard};
  }
  return {};
}

// The worker's CPU time and address space are hard limits, no higher than
// their soft ones, set before it takes a picture; the probe's attempts to
// raise them fail (above), and the worker still decodes.
TEST(DecodeWorker, ItsLimitsAreHardLimitsAtTheirSoftValues) {
  np::DecodeWorker worker(kImageWorker, {});
  ASSERT_FALSE(worker.Start());
  for (const char* name : {"Max cpu time", "Max address space"}) {
    SCOPED_TRACE(name);
    const auto [soft, hard] = ProcessLimit(worker.pid(), name);
    ASSERT_FALSE(soft.empty());
    EXPECT_NE(hard, "unlimited");
    EXPECT_EQ(soft, hard);
  }
  const ImageBytes ordinary = Encoded(".png", cv::Mat(48, 64, CV_8UC3, cv::Scalar(1, 2, 3)));
  EXPECT_EQ(Decode(worker, ordinary).end, np::WorkerDecodeEnd::kDecoded);
}

TEST(DecodeLimitsRefusal, RefusesLimitsThatCannotHold) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const auto limits = [](double cpu, uint64_t memory, double wall) {
    np::DecodeLimits l;
    l.cpu_seconds = cpu;
    l.memory_bytes = memory;
    l.wall_seconds = wall;
    return l;
  };
  const uint64_t mib = 1 << 20;
  const struct {
    np::DecodeLimits limits;
    const char* refusal;  // start, nullptr: taken
  } cases[] = {
      {np::DecodeLimits{}, nullptr},
      {limits(0.25, 64 * mib, 2), nullptr},
      {limits(0, 200 * mib, 10), "CPU limit"},
      {limits(-1, 200 * mib, 10), "CPU limit"},
      {limits(nan, 200 * mib, 10), "CPU limit"},
      {limits(inf, 200 * mib, 10), "CPU limit"},
      {limits(1, 0, 10), "memory limit"},
      {limits(1, uint64_t{2} << 40, 10), "memory limit"},
      {limits(1, 200 * mib, 0), "wall-clock limit"},
      {limits(1, 200 * mib, nan), "wall-clock limit"},
  };
  for (const auto& c : cases) {
    const auto refusal = np::DecodeLimitsRefusal(c.limits);
    if (c.refusal == nullptr) {
      EXPECT_FALSE(refusal) << *refusal;
    } else {
      ASSERT_TRUE(refusal) << c.refusal;
      EXPECT_EQ(refusal->rfind(c.refusal, 0), 0u) << *refusal;
    }
  }
}

}  // namespace
}  // namespace decode_worker
}  // namespace status_test
