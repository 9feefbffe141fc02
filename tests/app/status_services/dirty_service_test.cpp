// The dirt status handler: its refusals, the image sources and the answer
// document.
#include <gtest/gtest.h>

#include <zlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <thread>

#include "base64_codec.h"
#include "dirt_world.h"
#include "dirty_status_service.h"
#include "toilet_status_answer.h"

namespace status_test {
namespace dirty_service {
namespace {

std::string PngBase64(const cv::Mat& image) {
  std::vector<unsigned char> png;
  cv::imencode(".png", image, png);
  return np::EncodeBase64(png.data(), png.size());
}

cv::Mat DecodePngBase64(const std::string& text) {
  const auto bytes = np::DecodeBase64(text);
  if (!bytes) return cv::Mat();
  return cv::imdecode(*bytes, cv::IMREAD_UNCHANGED);
}

void PutChunk(std::vector<unsigned char>& png, const char* type,
              const std::vector<unsigned char>& data) {
  const auto put32 = [&png](uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) png.push_back(static_cast<unsigned char>(v >> s));
  };
  put32(static_cast<uint32_t>(data.size()));
  const size_t start = png.size();
  png.insert(png.end(), type, type + 4);
  png.insert(png.end(), data.begin(), data.end());
  put32(
      static_cast<uint32_t>(crc32(0L, png.data() + start, static_cast<uInt>(png.size() - start))));
}

// A genuine all-black RGB PNG of width x height (height a multiple of 64).
// Its deflate stream repeats one fully flushed block of 64 zero rows, so it
// is made in a moment even for gigabytes of pixels.
std::vector<unsigned char> BlackPng(uint32_t width, uint32_t height) {
  const size_t rows_bytes = (1 + size_t{width} * 3) * 64;
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  std::vector<unsigned char> zeros(rows_bytes, 0);
  std::vector<unsigned char> block(deflateBound(&z, rows_bytes) + 64);
  const auto run = [&](size_t in, int flush) {
    z.next_in = zeros.data();
    z.avail_in = static_cast<uInt>(in);
    z.next_out = block.data();
    z.avail_out = static_cast<uInt>(block.size());
    deflate(&z, flush);
    return std::vector<unsigned char>(block.data(), z.next_out);
  };
  const auto rows = run(rows_bytes, Z_FULL_FLUSH);
  const auto end = run(0, Z_FINISH);
  deflateEnd(&z);
  std::vector<unsigned char> idat = {0x78, 0xDA};
  for (uint32_t i = 0; i < height / 64; ++i) idat.insert(idat.end(), rows.begin(), rows.end());
  idat.insert(idat.end(), end.begin(), end.end());
  const uint64_t total = rows_bytes * (height / 64);
  const uint32_t adler = static_cast<uint32_t>((total % 65521) << 16) | 1u;  // zeros only
  for (int s = 24; s >= 0; s -= 8) idat.push_back(static_cast<unsigned char>(adler >> s));

  std::vector<unsigned char> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::vector<unsigned char> ihdr;
  for (uint32_t v : {width, height}) {
    for (int s = 24; s >= 0; s -= 8) ihdr.push_back(static_cast<unsigned char>(v >> s));
  }
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});  // 8-bit RGB
  PutChunk(png, "IHDR", ihdr);
  PutChunk(png, "IDAT", idat);
  PutChunk(png, "IEND", {});
  return png;
}

TEST(DirtyStatusFailures, EveryRefusalAnswersAndReportsItsStep) {
  const std::vector<std::string> task_ok = {"reset:dirty_seg", "achieve_task:1"};
  const std::vector<std::string> image_failed = {"reset:dirty_seg", "achieve_task:1",
                                                 "achieve_image:0"};
  const std::vector<std::string> detect_failed = {"reset:dirty_seg", "achieve_task:1",
                                                  "achieve_image:1", "process_perception:0"};
  struct Row {
    const char* name;
    std::function<std::string(DirtWorld&)> request;
    std::function<void(DirtWorld&)> setup;
    std::string message;  // a trailing '*' compares the prefix only
    std::vector<std::string> flow;
  };
  const std::string big(33u << 20, 'A');
  const std::vector<Row> rows = {
      {"not YAML", [](DirtWorld&) { return "task_type: [x"; }, nullptr, "Invalid request: *", {}},
      {"a list",
       [](DirtWorld&) { return "[task_type]"; },
       nullptr,
       "Invalid request: the request is not a map",
       {}},
      {"no task_type, good path: refused before reading",
       [](DirtWorld& w) { return "image_path: " + w.image_path.string(); },
       nullptr,
       "task_type undeifined",
       {"reset:dirty_seg", "achieve_task:0"}},
      {"nothing on the topic", [](DirtWorld&) { return "task_type: x"; }, nullptr,
       "wait for " + kColorTopic + " failed.", image_failed},
      {"mono8 on the topic: answered with what it is, before the detector",
       [](DirtWorld&) { return "task_type: x"; },
       [](DirtWorld& w) { w.topic_image = ImageMessage(cv::Mat(6, 8, CV_8UC1), "mono8", kFrame); },
       "image on " + kColorTopic + " refused: image encoding 'mono8' is not the bgr8 it takes",
       image_failed},
      {"image_path outside the roots",
       [](DirtWorld& w) { return "task_type: x\nimage_path: " + w.tree.outside().string(); },
       [](DirtWorld& w) { w.tree.WriteFile("outside/a.png", "x"); }, "image_path not allowed",
       image_failed},
      {"image_path climbing out",
       [](DirtWorld& w) {
         return "task_type: x\nimage_path: " + (w.tree.root() / "t1/../../outside/a.png").string();
       },
       nullptr, "image_path not allowed", image_failed},
      {"image_path missing, image given: the image is not looked at",
       [](DirtWorld& w) {
         return "task_type: x\nimage_path: " + (w.tree.root() / "t1/none.png").string() +
                "\nimage: " + PngBase64(cv::Mat(4, 4, CV_8UC3));
       },
       nullptr, "Failed to read image from path", image_failed},
      {"image_path a map", [](DirtWorld&) { return "task_type: x\nimage_path: {a: 1}"; }, nullptr,
       "Invalid request: *", image_failed},
      {"33 MiB of text", [&big](DirtWorld&) { return "task_type: x\nimage: " + big; }, nullptr,
       "image too large (over 32 MiB)", image_failed},
      {"bad base64", [](DirtWorld&) { return "task_type: x\nimage: 'ab!d'"; }, nullptr,
       "Invalid base64 image", image_failed},
      {"base64 of no image", [](DirtWorld&) { return "task_type: x\nimage: aGVsbG8gd29ybGQh"; },
       nullptr, "Failed to decode base64 image", image_failed},
      {"base64 of a PNG declaring 8192 x 8192",
       [](DirtWorld&) {
         const auto png = BlackPng(8192, 8192);
         return "task_type: x\nimage: " + np::EncodeBase64(png.data(), png.size());
       },
       nullptr, "image too large", image_failed},
      {"image_path of a PNG declaring 4096 x 4096",
       [](DirtWorld& w) { return "task_type: x\nimage_path: " + w.image_path.string(); },
       [](DirtWorld& w) {
         const auto png = BlackPng(4096, 4096);
         std::ofstream(w.image_path, std::ios::binary)
             .write(reinterpret_cast<const char*>(png.data()), png.size());
       },
       "image too large", image_failed},
      {"image_path over 32 MiB",
       [](DirtWorld& w) { return "task_type: x\nimage_path: " + w.image_path.string(); },
       [](DirtWorld& w) { std::filesystem::resize_file(w.image_path, (32u << 20) + 1); },
       "image too large", image_failed},
      {"image_path a folder",
       [](DirtWorld& w) { return "task_type: x\nimage_path: " + (w.tree.root() / "t1").string(); },
       nullptr, "Failed to read image from path", image_failed},
      {"detector false",
       [](DirtWorld& w) { return "task_type: x\nimage_path: " + w.image_path.string(); },
       [](DirtWorld& w) { w.mode = DirtDetector::kFalse; }, "检测失败 推理过程出现bug",
       detect_failed},
      {"detector raises",
       [](DirtWorld& w) { return "task_type: x\nimage_path: " + w.image_path.string(); },
       [](DirtWorld& w) { w.mode = DirtDetector::kThrows; }, "proto tensor too small",
       detect_failed},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    DirtWorld world;
    if (row.setup) row.setup(world);
    const std::string answer = world.Ask(row.request(world));
    const std::string message = YAML::Load(answer)["message"].as<std::string>();
    if (!row.message.empty() && row.message.back() == '*') {
      EXPECT_EQ(message.rfind(row.message.substr(0, row.message.size() - 1), 0), 0u) << message;
    } else {
      EXPECT_EQ(message, row.message);
    }
    EXPECT_EQ(answer, np::DirtyErrorText(message));
    EXPECT_EQ(world.flow.events, row.flow);
  }
  EXPECT_EQ(np::DirtyErrorText("x"),
            "success: false\nmessage: x\nbbox_xyxy_list: ~\nconf_list: ~\narea_list: ~\n"
            "cls_list: ~\nmasks_base64: {}");
}

// Every image source reaches the detector as an 8-bit colour image, and the
// detector's own flag and message are answered unchanged.
TEST(DirtyStatusService, ImageSourcesAndAnswer) {
  DirtWorld world;
  cv::Mat png(480, 640, CV_8UC3, cv::Scalar(0, 0, 0));
  cv::circle(png, {320, 240}, 100, cv::Scalar(0, 255, 0), cv::FILLED);
  std::string answer = world.Ask("task_type: x\nimage: " + PngBase64(png));
  ASSERT_EQ(world.seen.size(), cv::Size(640, 480));
  EXPECT_EQ(cv::norm(world.seen, png, cv::NORM_INF), 0.0);
  YAML::Node doc = YAML::Load(answer);
  EXPECT_TRUE(doc["success"].as<bool>());
  EXPECT_EQ(doc["bbox_xyxy_list"][0].as<std::vector<float>>(), std::vector<float>({1, 2, 3, 4}));
  EXPECT_EQ(doc["cls_list"][0].as<int>(), 2);
  EXPECT_EQ(world.flow.events, std::vector<std::string>({"reset:dirty_seg", "achieve_task:1",
                                                         "achieve_image:1", "process_perception:1",
                                                         "post_process:1", "check:dirty_seg"}));

  world.Ask("task_type: x\nimage_path: " + world.image_path.string());
  EXPECT_EQ(world.seen.size(), cv::Size(64, 48));

  world.topic_image = ImageMessage(cv::Mat(6, 8, CV_8UC3, cv::Scalar(9, 9, 9)), "bgr8", kFrame);
  world.Ask("task_type: x");
  EXPECT_EQ(world.seen.size(), cv::Size(8, 6));
  EXPECT_EQ(world.seen.type(), CV_8UC3);
}

// About 4 MB of base64 text that would decode to 3 GiB of pixels: refused
// from its header, the process's peak memory growing by far less than 50 MB.
TEST(DirtyStatusService, FourMegabytesThatWouldDecodeToThreeGibibytesAreRefused) {
  DirtWorld world;
  std::string request;
  {
    const auto png = BlackPng(32768, 32768);
    request = "task_type: x\nimage: " + np::EncodeBase64(png.data(), png.size());
  }
  ASSERT_GT(request.size(), 4'000'000u);
  if (!ResetPeakMemory()) GTEST_SKIP() << "peak cannot be reset";
  const long before = StatusKb("VmRSS");
  const std::string answer = world.Ask(request);
  const long peak = StatusKb("VmHWM");
  EXPECT_EQ(YAML::Load(answer)["message"].as<std::string>(), "image too large");
  EXPECT_TRUE(world.seen.empty());
  EXPECT_LT(peak - before, 50 * 1024) << before << " kB before, peak " << peak << " kB";
  // The service answers the next request.
  world.Ask("task_type: x\nimage_path: " + world.image_path.string());
  EXPECT_EQ(world.seen.size(), cv::Size(64, 48));
}

// The file opened is the file checked: a link turned between an image under
// the root and one outside it while requests name it never yields the
// outside image.
TEST(DirtyStatusService, LinkTurnedBetweenCheckAndOpenNeverEscapesTheRoots) {
  DirtWorld world;
  const std::filesystem::path outside = world.tree.outside() / "secret.png";
  std::filesystem::create_directories(outside.parent_path());
  cv::imwrite(outside.string(), cv::Mat(2, 2, CV_8UC3, cv::Scalar(0, 0, 255)));
  const std::filesystem::path link = world.tree.root() / "t1" / "turning.png";
  const std::filesystem::path spare = world.tree.root() / "t1" / ".turning";
  std::filesystem::create_symlink(world.image_path, link);
  std::atomic<bool> stop{false};
  std::thread turner([&] {
    for (bool out = true; !stop; out = !out) {
      std::error_code ec;
      std::filesystem::remove(spare, ec);
      std::filesystem::create_symlink(out ? outside : world.image_path, spare, ec);
      std::filesystem::rename(spare, link, ec);
    }
  });
  int inside = 0;
  for (int i = 0; i < 300; ++i) {
    world.seen = cv::Mat();
    world.Ask("task_type: x\nimage_path: " + link.string());
    EXPECT_NE(world.seen.size(), cv::Size(2, 2)) << "request " << i << " read the outside file";
    if (world.seen.size() == cv::Size(64, 48)) ++inside;
  }
  stop = true;
  turner.join();
  RecordProperty("inside_reads", inside);
}

TEST(DirtyResultToYaml, MasksInKeyOrderAsEightBitPng) {
  np::DirtyStatusResultData result;
  result.success = false;
  result.message = "partial";
  result.boxes = {{1.5f, 2, 3, 4}, {}};
  result.areas = {0.1f};
  cv::Mat float_mask = cv::Mat::zeros(4, 5, CV_32FC1);
  float_mask.at<float>(1, 2) = 1.0f;
  result.masks[7] = cv::Mat(3, 3, CV_8UC1, cv::Scalar(255));
  result.masks[2] = float_mask;
  result.masks[5] = cv::Mat();
  const YAML::Node doc = np::DirtyResultToYaml(result);
  const std::string text = np::AnswerText(doc);
  EXPECT_EQ(doc["success"].as<bool>(), false);
  EXPECT_EQ(doc["message"].as<std::string>(), "partial");
  EXPECT_TRUE(doc["bbox_xyxy_list"][1].IsNull());
  EXPECT_NE(text.find("area_list:\n  - 0.100000001"), std::string::npos) << text;
  EXPECT_TRUE(doc["conf_list"].IsNull());
  EXPECT_NE(text.find("cls_list: ~"), std::string::npos);
  ASSERT_EQ(doc["masks_base64"].size(), 2u);
  EXPECT_LT(text.find("\n  2:"), text.find("\n  7:")) << text;
  const cv::Mat decoded = DecodePngBase64(doc["masks_base64"]["2"].as<std::string>());
  ASSERT_EQ(decoded.type(), CV_8UC1);
  cv::Mat expected = cv::Mat::zeros(4, 5, CV_8UC1);
  expected.at<uint8_t>(1, 2) = 255;
  EXPECT_EQ(cv::norm(decoded, expected, cv::NORM_INF), 0.0);
}

TEST(Base64Codec, RoundTripAndRefusals) {
  for (const std::string bytes : {"", "a", "ab", "abc", "abcd"}) {
    const std::string text =
        np::EncodeBase64(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    const auto back = np::DecodeBase64(text);
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(std::string(back->begin(), back->end()), bytes) << text;
  }
  EXPECT_EQ(np::EncodeBase64(reinterpret_cast<const unsigned char*>("ab"), 2), "YWI=");
  EXPECT_FALSE(np::DecodeBase64("YWI"));   // not a multiple of 4
  EXPECT_FALSE(np::DecodeBase64("Y!I="));  // outside the alphabet
  EXPECT_FALSE(np::DecodeBase64("===="));  // nothing but padding
  EXPECT_FALSE(np::DecodeBase64(std::string((32u << 20) + 4, 'A')));
}

TEST(PathUnderRoots, CanonicalPathsOnly) {
  fixture_compartment_tree::CompartmentTree tree;
  tree.Compartment("t1");
  tree.WriteFile("outside/x.png", "x");
  tree.Link("escape", tree.outside());
  const std::vector<std::string> roots = {tree.root().string()};
  EXPECT_TRUE(np::PathUnderRoots((tree.root() / "t1/x.png").string(), roots));
  EXPECT_FALSE(np::PathUnderRoots((tree.root() / "escape/x.png").string(), roots));
  EXPECT_FALSE(np::PathUnderRoots(tree.root().string(), roots));
  EXPECT_FALSE(np::PathUnderRoots((tree.root() / "t1/x.png").string(), {""}));
  EXPECT_FALSE(np::PathUnderRoots("", roots));
}

}  // namespace
}  // namespace dirty_service
}  // namespace status_test
