// Request images of the dirt service against the real decoders in the
// decode worker: crafted files that a header check reading them differently
// from the decoder would let through to gigabytes of pixels, files that cost
// the decoder seconds or hundreds of MB, the formats that are read, and
// `image_path` under a rename race.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>  // renameat2
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "base64_codec.h"
#include "costly_images.h"
#include "crafted_images.h"
#include "request_image_rows.h"
#include "dirt_world.h"
#include "fixture_wait/wait.h"
#include "log_capture.h"
#include "fixture_wait/sanitizer_stage.h"

namespace status_test {
namespace dirty_image {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Points TMPDIR and OpenCV's temp folder (OPENCV_TEMP_PATH: OpenCV ignores
// TMPDIR) at an empty folder of their own and watches it for any file made
// there, even one removed again at once.
class TempFolderWatch {
 public:
  TempFolderWatch() {
    std::string pattern = (fs::temp_directory_path() / "dirt_tmp_XXXXXX").string();
    const char* made = ::mkdtemp(pattern.data());
    folder_ = made != nullptr ? made : "";
    for (const char* name : {"TMPDIR", "OPENCV_TEMP_PATH"}) {
      const char* old = std::getenv(name);
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      ::setenv(name, folder_.c_str(), 1);
    }
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ::inotify_add_watch(fd_, folder_.c_str(), IN_CREATE | IN_MOVED_TO);
  }
  ~TempFolderWatch() {
    ::close(fd_);
    for (const auto& [name, old] : saved_) {
      if (old)
        ::setenv(name.c_str(), old->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }
  bool Watching() const { return fd_ >= 0 && !folder_.empty() && fs::is_directory(folder_); }
  // Files made since the last call.
  int FilesMade() {
    alignas(inotify_event) char buffer[4096];
    int made = 0;
    for (ssize_t n; (n = ::read(fd_, buffer, sizeof(buffer))) > 0;) {
      for (char* at = buffer; at < buffer + n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        ++made;
        at += sizeof(inotify_event) + event->len;
      }
    }
    return made;
  }
  bool Empty() const { return fs::is_empty(folder_); }

 private:
  std::string folder_;
  int fd_ = -1;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

struct Cost {
  std::string answer;
  double cpu_seconds = 0;      // of this thread and of the picture in the decode worker
  long peak_growth_kb = -1;    // of this process; -1: the peak could not be reset
  long worker_growth_kb = -1;  // the decode worker's; -1: not reached or not known
};

// A ceiling on a request's peak growth. AddressSanitizer keeps freed blocks
// in its quarantine (256 MB by default) before reuse, so there the peak also
// holds what the decoder freed on the way.
long PeakCeilingKb(long product_kb) {
  return fixture_wait::InSanitizerStage() ? product_kb + 256 * 1024 : product_kb;
}

double ThreadCpuSeconds() {
  timespec thread{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &thread);
  return thread.tv_sec + thread.tv_nsec / 1e9;
}

// CPU time rather than wall time: the tests run side by side on a busy
// machine, and slower in a sanitizer build (the ceilings stretch by its
// factor).
Cost Measured(DirtWorld& world, const std::string& request) {
  Cost cost;
  world.last_decode = np::RequestImageDecode();
  const bool reset = ResetPeakMemory();
  const long before = StatusKb("VmRSS");
  const double start = ThreadCpuSeconds();
  cost.answer = world.Ask(request);
  cost.cpu_seconds = ThreadCpuSeconds() - start + std::max(world.last_decode.cpu_seconds, 0.0);
  if (reset) cost.peak_growth_kb = StatusKb("VmHWM") - before;
  cost.worker_growth_kb = world.last_decode.peak_growth_kb;
  return cost;
}

std::string MessageOf(const std::string& answer) {
  return YAML::Load(answer)["message"].as<std::string>();
}

// Every crafted file, sent as base64 and named by image_path, is refused
// before the decoder builds a picture above the bound or spends beyond its
// limits: by the header check, by a cause its bytes show (named in the
// answer), by OpenCV's cap where the header is within the bound (answered
// as the header check answers), or by a limit of the decode worker (named
// in the answer). An ordinary picture decodes after each. Nothing is
// written to the temp folder on the way.
TEST(DirtyImageBypass, EachIsRefusedWithinMemoryAndTime) {
  np::DecodeLimits limits;
  limits.cpu_seconds = kTableCpuSeconds;
  DirtWorld world(limits);  // its data tree lies in the real temp folder
  records_test::LogCapture log;
  std::vector<CraftedRow> rows = HeaderBypasses();
  for (CraftedRow& costly : CostlyFiles()) rows.push_back(std::move(costly));
  const fs::path file = world.tree.root() / "t1" / "crafted.img";
  // The worker starts at the first image, with the watched folder as its own.
  TempFolderWatch temp;
  ASSERT_TRUE(temp.Watching());
  const ImageBytes ordinary = Encoded(".png", cv::Mat(48, 64, CV_8UC3, cv::Scalar(1, 2, 3)));
  const std::string ordinary_request =
      "task_type: x\nimage: " + np::EncodeBase64(ordinary.data(), ordinary.size());
  const double cpu_limit = world.worker.limits().cpu_seconds;

  for (const CraftedRow& row : rows) {
    SCOPED_TRACE(row.name);
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(row.bytes.data()),
               static_cast<std::streamsize>(row.bytes.size()));
    const std::string base64 = np::EncodeBase64(row.bytes.data(), row.bytes.size());
    for (const bool by_path : {false, true}) {
      world.seen = cv::Mat();
      const std::size_t lines_before = log.Texts("ERROR").size();
      const Cost cost = Measured(world, by_path ? "task_type: x\nimage_path: " + file.string()
                                                : "task_type: x\nimage: " + base64);
      std::string expected = row.message;
      if (by_path && expected != "image too large") expected = "Failed to read image from path";
      if (row.cause != nullptr) expected += std::string(": ") + row.cause;
      const std::string message = MessageOf(cost.answer);
      std::printf("%-56s %-6s %7.1f ms CPU %7ld kB %7ld kB worker  %s\n", row.name,
                  by_path ? "path" : "base64", cost.cpu_seconds * 1000, cost.peak_growth_kb,
                  cost.worker_growth_kb, message.c_str());
      // A picture the worker's CPU limit ends has spent that limit.
      const bool cpu_limited = message.find("CPU limit") != std::string::npos;
      EXPECT_LT(cost.cpu_seconds,
                (cpu_limited ? cpu_limit + 0.5 : 1.0) * fixture_wait::TimeScale());
      if (cost.peak_growth_kb >= 0) {
        EXPECT_LT(cost.peak_growth_kb, PeakCeilingKb(100 * 1024));
      }
      EXPECT_LE(cost.worker_growth_kb, 200 * 1024);
      EXPECT_EQ(message.rfind(expected, 0), 0u) << message;
      EXPECT_TRUE(world.seen.empty());
      const auto errors = log.Texts("ERROR");
      if (errors.size() <= lines_before) {
        ADD_FAILURE() << "no ERROR line";
        continue;
      }
      const bool by_decoder = errors[lines_before].find("decoder refused") != std::string::npos;
      EXPECT_EQ(by_decoder, row.by_decoder) << errors[lines_before];

      world.seen = cv::Mat();
      EXPECT_TRUE(YAML::Load(world.Ask(ordinary_request))["success"].as<bool>());
      EXPECT_EQ(world.seen.size(), cv::Size(64, 48));
    }
  }
  EXPECT_EQ(temp.FilesMade(), 0);
  EXPECT_TRUE(temp.Empty());
  // The watch sees OpenCV's temp files: its DICOM decoder writes the whole
  // buffer to one (and removes it) when handed such bytes directly.
  cv::imdecode(PnmMagicBeforeDicomPreamble(), cv::IMREAD_COLOR);
  EXPECT_GT(temp.FilesMade(), 0);
}

// Broken files of the size of the picture decoded just before them: each is
// refused with its reason, never answered with that picture (the worker's
// output buffer still holds it).
TEST(DirtyImageBroken, NeverAnsweredWithThePictureBefore) {
  constexpr int kWidth = 320;
  constexpr int kHeight = 240;
  const ImageBytes before = Encoded(".png", CameraLikePicture(kWidth, kHeight));
  const std::string before_request =
      "task_type: x\nimage: " + np::EncodeBase64(before.data(), before.size());
  DirtWorld world;
  for (const CraftedRow& row : BrokenFiles(kWidth, kHeight)) {
    SCOPED_TRACE(row.name);
    world.seen = cv::Mat();
    ASSERT_TRUE(YAML::Load(world.Ask(before_request))["success"].as<bool>());
    ASSERT_EQ(world.seen.size(), cv::Size(kWidth, kHeight));
    world.seen = cv::Mat();
    const YAML::Node answer = YAML::Load(
        world.Ask("task_type: x\nimage: " + np::EncodeBase64(row.bytes.data(), row.bytes.size())));
    EXPECT_FALSE(answer["success"].as<bool>());
    const std::string message = answer["message"].as<std::string>();
    const std::string expected = std::string(row.message) + ": " + row.cause;
    EXPECT_EQ(message.rfind(expected, 0), 0u) << message;
    EXPECT_TRUE(world.seen.empty());
  }
}

// Every format read decodes to a picture of its true size and content, top-
// down BMP rows, 16-bit PNG samples, metadata within the bounds and a motion
// photo's video included.
TEST(DirtyImageFormats, EveryFormatReadDecodesAtItsTrueSize) {
  cv::Mat picture(37, 53, CV_8UC3);
  for (int y = 0; y < picture.rows; ++y) {
    for (int x = 0; x < picture.cols; ++x)
      picture.at<cv::Vec3b>(y, x) = {uchar(4 * x), uchar(6 * y), 128};
  }
  cv::Mat deep;
  picture.convertTo(deep, CV_16UC3, 257.0);
  // OpenCV writes BMP rows bottom-up; the same rows top-down, height negated.
  ImageBytes top_down = Encoded(".bmp", picture);
  const std::size_t pitch = (53 * 3 + 3) & ~std::size_t{3};
  const std::size_t data_at = top_down[10];
  for (int y = 0; y < 37 / 2; ++y) {
    std::swap_ranges(top_down.begin() + data_at + y * pitch,
                     top_down.begin() + data_at + (y + 1) * pitch,
                     top_down.begin() + data_at + (36 - y) * pitch);
  }
  const uint32_t negative = static_cast<uint32_t>(-37);
  for (int i = 0; i < 4; ++i) top_down[22 + i] = static_cast<unsigned char>(negative >> (8 * i));
  cv::Mat with_alpha;
  cv::cvtColor(picture, with_alpha, cv::COLOR_BGR2BGRA);
  const ImageBytes jpeg = Encoded(".jpg", picture, {cv::IMWRITE_JPEG_QUALITY, 95});

  const struct {
    const char* name;
    ImageBytes bytes;
    double mean_error;  // mean absolute difference allowed (lossy formats)
  } formats[] = {
      {"PNG 8-bit", Encoded(".png", picture), 0},
      {"PNG 16-bit", Encoded(".png", deep), 0},
      {"JPEG baseline", Encoded(".jpg", picture, {cv::IMWRITE_JPEG_QUALITY, 95}), 4},
      {"JPEG progressive",
       Encoded(".jpg", picture, {cv::IMWRITE_JPEG_QUALITY, 95, cv::IMWRITE_JPEG_PROGRESSIVE, 1}),
       4},
      {"BMP bottom-up", Encoded(".bmp", picture), 0},
      {"BMP top-down", top_down, 0},
      {"WebP lossy", Encoded(".webp", picture, {cv::IMWRITE_WEBP_QUALITY, 95}), 4},
      {"WebP lossless", Encoded(".webp", picture, {cv::IMWRITE_WEBP_QUALITY, 101}), 0},
      {"WebP lossless with alpha", Encoded(".webp", with_alpha, {cv::IMWRITE_WEBP_QUALITY, 101}),
       0},
      {"WebP lossy with alpha", Encoded(".webp", with_alpha, {cv::IMWRITE_WEBP_QUALITY, 95}), 4},
      {"PNG with 8 zTXt chunks and a 64 KiB eXIf",
       PngWithMetadata(Encoded(".png", picture), 8, 65'536), 0},
      {"JPEG with restart markers", Encoded(".jpg", picture, {cv::IMWRITE_JPEG_RST_INTERVAL, 2}),
       4},
      // 2 MiB of video: parsing the base64 text of more costs the request
      // more than its decoding (the bench decodes one of 8 MiB).
      {"JPEG motion photo: EXIF thumbnail, 2 MiB of video after its end",
       MotionPhoto(jpeg, std::size_t{2} << 20), 4},
      // Padding libjpeg warns of and passes over, losing nothing.
      {"JPEG with 64 bytes before its quantisation tables", JpegPaddedBefore(jpeg, 0xDB, 64), 4},
      {"JPEG with 16 bytes before its end marker", JpegPaddedBefore(jpeg, 0xD9, 16), 4},
  };
  DirtWorld world;
  for (const auto& f : formats) {
    SCOPED_TRACE(f.name);
    world.seen = cv::Mat();
    const Cost cost =
        Measured(world, "task_type: x\nimage: " + np::EncodeBase64(f.bytes.data(), f.bytes.size()));
    const std::string& answer = cost.answer;
    ASSERT_TRUE(YAML::Load(answer)["success"].as<bool>()) << answer;
    EXPECT_LT(cost.cpu_seconds, 2.0 * fixture_wait::TimeScale());
    if (cost.peak_growth_kb >= 0) {
      EXPECT_LT(cost.peak_growth_kb, PeakCeilingKb(200 * 1024));
    }
    ASSERT_EQ(world.seen.size(), picture.size());
    ASSERT_EQ(world.seen.type(), CV_8UC3);
    // A picture upside down is off by about 100 on average.
    EXPECT_LE(cv::norm(world.seen, picture, cv::NORM_L1) / picture.total() / 3, f.mean_error);
  }
}

// libpng warns once per chunk of a bad CRC: a picture of 900 such chunks
// decodes, and its warnings reach the log as a few WARN lines.
TEST(DirtyImageWarnings, DecoderWarningsReachTheLogCut) {
  PngParts parts;
  parts.width = parts.height = 8;
  parts.bad_crc_texts = 900;
  const ImageBytes png = CraftedPng(parts);
  DirtWorld world;
  records_test::LogCapture log;
  const std::string answer =
      world.Ask("task_type: x\nimage: " + np::EncodeBase64(png.data(), png.size()));
  ASSERT_TRUE(YAML::Load(answer)["success"].as<bool>()) << answer;
  std::vector<std::string> lines;
  for (const std::string& line : log.Texts("WARN")) {
    if (line.find("image decoder: ") != std::string::npos) lines.push_back(line);
  }
  ASSERT_EQ(lines.size(), np::kMaxDecoderWarningLines + 1);
  EXPECT_NE(lines.front().find("CRC"), std::string::npos) << lines.front();
  EXPECT_NE(lines.back().find("more bytes of its warnings left out"), std::string::npos)
      << lines.back();
}

// For 5 s a thread renames folders while requests name files in them: a
// real folder under the root is exchanged with a link to a folder outside,
// and an outside folder that a link under the root names is moved into the
// root and back. The outside file is never read, by either way of opening.
TEST(DirtyImagePath, FoldersRenamedDuringRequestsNeverYieldTheOutsideFile) {
  DirtWorld world;
  const fs::path t1 = world.tree.root() / "t1";
  const fs::path outside_a = world.tree.outside() / "a";
  const fs::path outside_b = world.tree.outside() / "b";
  for (const fs::path& folder : {t1 / "view", outside_a, outside_b}) fs::create_directories(folder);
  cv::imwrite((t1 / "view" / "dirt.png").string(), cv::Mat(48, 64, CV_8UC3, cv::Scalar(1, 2, 3)));
  for (const fs::path& folder : {outside_a, outside_b}) {
    cv::imwrite((folder / "dirt.png").string(), cv::Mat(2, 2, CV_8UC3, cv::Scalar(0, 0, 255)));
  }
  fs::create_symlink(outside_a, t1 / "view_link");
  fs::create_symlink(outside_b, t1 / "moving");
  const std::string exchanged = (t1 / "view" / "dirt.png").string();
  const std::string moved = (t1 / "moving" / "dirt.png").string();
  ImageBytes outside_bytes;
  ASSERT_EQ(np::ReadFileUnderRoots((outside_a / "dirt.png").string(), {world.tree.base().string()},
                                   1 << 20, outside_bytes),
            np::RootFileRead::kRead);

  std::atomic<bool> stop{false};
  std::thread renamer([&] {
    const fs::path parked = t1 / "parked";
    while (!stop) {
      ::renameat2(AT_FDCWD, (t1 / "view").c_str(), AT_FDCWD, (t1 / "view_link").c_str(),
                  RENAME_EXCHANGE);
      ::rename(outside_b.c_str(), parked.c_str());
      ::rename(parked.c_str(), outside_b.c_str());
    }
  });
  int inside_by_kernel = 0;
  int inside_by_walk = 0;
  int outside_reads = 0;
  const auto end = Clock::now() + std::chrono::seconds(5);
  for (int i = 0; Clock::now() < end; ++i) {
    const std::string& path = i % 4 < 2 ? exchanged : moved;
    if (i % 2 == 0) {  // the service, its files opened by the kernel's resolution
      world.seen = cv::Mat();
      world.Ask("task_type: x\nimage_path: " + path);
      if (world.seen.size() == cv::Size(2, 2)) ++outside_reads;
      if (world.seen.size() == cv::Size(64, 48)) ++inside_by_kernel;
      continue;
    }
    ImageBytes bytes;
    if (np::ReadFileUnderRoots(path, world.settings.image_roots, 1 << 20, bytes,
                               np::BelowRootOpen::kWalk) == np::RootFileRead::kRead) {
      ++(bytes == outside_bytes ? outside_reads : inside_by_walk);
    }
  }
  stop = true;
  renamer.join();
  EXPECT_EQ(outside_reads, 0);
  // The race ran: files were read through the renamed folders both ways.
  EXPECT_GT(inside_by_kernel, 0);
  EXPECT_GT(inside_by_walk, 0);
  RecordProperty("inside_by_kernel", inside_by_kernel);
  RecordProperty("inside_by_walk", inside_by_walk);
}

// Opening below a root, by the kernel and by the walk: links and hard links.
TEST(RootFileReader, OpensOnlyBelowTheRoot) {
  fixture_compartment_tree::CompartmentTree tree;
  tree.Compartment("t1");
  tree.WriteFile("root/t1/a.png", "inside");
  tree.WriteFile("outside/b.png", "outside");
  tree.Link("t1/link_in", tree.root() / "t1" / "a.png");
  tree.Link("t1/link_out", tree.outside() / "b.png");
  fs::create_hard_link(tree.outside() / "b.png", tree.root() / "t1" / "hard.png");
  ::mkfifo((tree.root() / "t1" / "fifo").c_str(), 0600);
  const std::vector<std::string> roots = {tree.root().string()};
  const struct {
    const char* name;
    np::RootFileRead read;
    const char* text;
  } cases[] = {
      {"t1/a.png", np::RootFileRead::kRead, "inside"},
      {"t1/link_in", np::RootFileRead::kRead, "inside"},
      {"t1/link_out", np::RootFileRead::kNotAllowed, ""},
      {"t1/hard.png", np::RootFileRead::kRead, "outside"},  // a hard link below the root
      {"t1/fifo", np::RootFileRead::kUnreadable, ""},
      {"t1", np::RootFileRead::kUnreadable, ""},
      {"t1/none.png", np::RootFileRead::kUnreadable, ""},
      {"t1/../../outside/b.png", np::RootFileRead::kNotAllowed, ""},
  };
  for (const auto how : {np::BelowRootOpen::kKernel, np::BelowRootOpen::kWalk}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (how == np::BelowRootOpen::kWalk ? " (walk)" : ""));
      ImageBytes bytes;
      EXPECT_EQ(np::ReadFileUnderRoots((tree.root() / c.name).string(), roots, 100, bytes, how),
                c.read);
      if (c.read == np::RootFileRead::kRead) {
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.text);
      }
    }
  }
}

}  // namespace
}  // namespace dirty_image
}  // namespace status_test
