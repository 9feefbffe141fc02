// The CPU cost of putting a 1280x720x3 image into a DDS payload and taking it
// out again, without the network: the old way (serialise into a per-thread
// buffer, then copy into the payload) beside the direct way (size first, then
// serialise straight into the payload), and the take.
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "rclcpp/detail/message_type.hpp"
#include "sensor_msgs/msg/image.hpp"

namespace {

using Image = sensor_msgs::msg::Image;

Image camera_image() {
  Image img;
  img.header.frame_id = "camera_color_optical_frame";
  img.width = 1280;
  img.height = 720;
  img.encoding = "bgr8";
  img.step = img.width * 3;
  img.data.assign(static_cast<size_t>(img.step) * img.height, 0x5a);
  return img;
}

void BM_PayloadThroughThreadBuffer(benchmark::State& state) {
  const Image img = camera_image();
  std::vector<char> payload(img.data.size() + 4096);
  for (auto _ : state) {
    auto view = rclcpp::detail::serialize_to_thread_buffer(img);
    std::memcpy(payload.data(), view.data, view.length);
    benchmark::DoNotOptimize(payload.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * img.data.size());
}

void BM_PayloadSerialisedDirectly(benchmark::State& state) {
  const Image img = camera_image();
  std::vector<char> payload(img.data.size() + 4096);
  for (auto _ : state) {
    const uint32_t length = rclcpp::detail::serialized_length(img);
    benchmark::DoNotOptimize(rclcpp::detail::serialize_into(payload.data(), length, img));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * img.data.size());
}

// Into a fresh message each time, as a subscription does.
void BM_TakeIntoFreshMessage(benchmark::State& state) {
  const Image img = camera_image();
  auto view = rclcpp::detail::serialize_to_thread_buffer(img);
  const std::vector<char> payload(view.data, view.data + view.length);
  for (auto _ : state) {
    Image out;
    benchmark::DoNotOptimize(rclcpp::detail::deserialize_from_bytes(
        payload.data(), static_cast<uint32_t>(payload.size()), out));
    benchmark::DoNotOptimize(out.data.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * img.data.size());
}

BENCHMARK(BM_PayloadThroughThreadBuffer)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PayloadSerialisedDirectly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TakeIntoFreshMessage)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
