// What the engine adds to a plain OpenCV DNN forward pass: buffer checks,
// conversion of the input bytes into a blob and the copy of the output.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <opencv2/dnn.hpp>

#include "ai_engine/ai_engine.h"

namespace {

using nuvexia::alg::common::AIBuff;
using nuvexia::alg::common::AIEngine;
using nuvexia::alg::common::AIEngineConfig;

const std::string& ModelPath() {
  static const std::string path = [] {
    const std::string p = (std::filesystem::temp_directory_path() /
                           ("engine_bench_" + std::to_string(::getpid()) + ".onnx"))
                              .string();
    const std::string cmd = "/usr/bin/python3 " BENCH_MODEL_SCRIPT " " + p;
    if (std::system(cmd.c_str()) != 0) std::abort();
    std::atexit([] { std::filesystem::remove(ModelPath()); });
    return p;
  }();
  return path;
}

constexpr int kInputFloats = 3 * 160 * 160;

void BM_EngineDoInference(benchmark::State& state) {
  AIEngineConfig c;
  c.model_path = ModelPath();
  c.input_shape = {{"images", {1, 3, 160, 160}}};
  c.output_shape = {{"feat", {1, 16, 160, 160}}};
  AIEngine engine;
  if (engine.Init(c) != 0) {
    state.SkipWithError("engine init failed");
    return;
  }
  std::map<std::string, AIBuff> in, out;
  in["images"].data->assign(kInputFloats * sizeof(float), 0);
  for (auto _ : state) {
    if (engine.DoInference(in, out) != 0) state.SkipWithError("inference failed");
    benchmark::DoNotOptimize(out["feat"].data->data());
  }
}
BENCHMARK(BM_EngineDoInference)->Unit(benchmark::kMicrosecond);

// The peer: the same model straight through cv::dnn, blob made once.
void BM_RawOpenCvForward(benchmark::State& state) {
  cv::dnn::Net net = cv::dnn::readNetFromONNX(ModelPath());
  int dims[] = {1, 3, 160, 160};
  cv::Mat blob(4, dims, CV_32F, cv::Scalar(0));
  for (auto _ : state) {
    net.setInput(blob, "images");
    cv::Mat out = net.forward("feat");
    benchmark::DoNotOptimize(out.data);
  }
}
BENCHMARK(BM_RawOpenCvForward)->Unit(benchmark::kMicrosecond);

}  // namespace
