// Decoding time of one 640 x 640 model output (8400 grid cells over the three
// heads) with five planted objects, and pre-processing of one colour image.
// Run with --benchmark_repetitions for the median.
#include <benchmark/benchmark.h>
#include <yaml-cpp/yaml.h>

#include "segmentation/image_preprocess.h"
#include "fixture_tensor/tensor_builder.h"
#include "segmentation/model/yolov8_postprocess.h"

namespace {

using fixture_tensor::ModelSpec;
using fixture_tensor::PlantedObject;

void BM_DecodeFiveObjects640(benchmark::State& state) {
  ModelSpec spec;  // 640 model, 640 x 480 source, 4 classes, 32 prototypes
  const std::vector<PlantedObject> planted = {
      {0, {40, 30, 200, 150}, 0.92f, {}},   {1, {300, 40, 220, 180}, 0.85f, {}},
      {2, {60, 260, 180, 160}, 0.78f, {}},  {3, {330, 250, 240, 200}, 0.66f, {}},
      {1, {250, 180, 120, 100}, 0.55f, {}},
  };
  auto outputs = fixture_tensor::BuildOutputs(spec, {planted});
  YAML::Node thresholds = YAML::Load("{conf_thres: 0.25, nms_thres: 0.45, topk: 100}");
  nuvexia::model::Yolov8Postprocess decoder(thresholds, fixture_tensor::MakeEngineConfig(spec, 0),
                                            spec.sources);
  size_t found = 0;
  for (auto _ : state) {
    std::vector<std::vector<nuvexia::model::Object>> objects;
    decoder.PostProcess(outputs, objects);
    found = objects[0].size();
    benchmark::DoNotOptimize(objects);
  }
  state.counters["objects"] = static_cast<double>(found);
  state.counters["cells"] = 80 * 80 + 40 * 40 + 20 * 20;
}
BENCHMARK(BM_DecodeFiveObjects640)->Unit(benchmark::kMicrosecond);

void BM_PreProcess(benchmark::State& state) {
  const cv::Size source(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  cv::Mat image(source, CV_8UC3);
  cv::randu(image, 0, 255);
  const std::map<std::string, std::shared_ptr<cv::Mat>> images = {
      {"color", std::make_shared<cv::Mat>(image)}};
  nuvexia::alg::common::AIBuff input;
  input.data->resize(3 * 640 * 640 * sizeof(float));
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        nuvexia::perception::segmentation::PreProcessImages(images, input, cv::Size(640, 640)));
  }
}
BENCHMARK(BM_PreProcess)->Args({640, 480})->Args({1280, 720})->Unit(benchmark::kMicrosecond);

}  // namespace
