// Helpers shared by the decoder tests: run the decoder on synthetic tensors
// and find or edit planted cells.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>
#include <yaml-cpp/yaml.h>

#include "fixture_tensor/tensor_builder.h"
#include "segmentation/model/yolov8_postprocess.h"

namespace decode_test {

using nuvexia::alg::common::AIBuff;
using nuvexia::model::Object;
using Outputs = std::map<std::string, AIBuff>;
using Objects = std::vector<std::vector<Object>>;

inline YAML::Node Thresholds(float conf, float nms, int topk = 100) {
  YAML::Node doc;
  doc["conf_thres"] = conf;
  doc["nms_thres"] = nms;
  doc["topk"] = topk;
  return doc;
}

inline nuvexia::model::Yolov8Postprocess MakeDecoder(const fixture_tensor::ModelSpec& spec,
                                                     float conf = 0.25f, float nms = 0.45f,
                                                     int topk = 100) {
  return nuvexia::model::Yolov8Postprocess(Thresholds(conf, nms, topk),
                                           fixture_tensor::MakeEngineConfig(spec, 0), spec.sources);
}

inline Objects Decode(nuvexia::model::Yolov8Postprocess& decoder, Outputs outputs) {
  Objects objects;
  decoder.PostProcess(outputs, objects);
  return objects;
}

inline cv::Mat EllipseRegion(cv::Size source, cv::Rect box) {
  cv::Mat region = cv::Mat::zeros(source, CV_8UC1);
  cv::ellipse(region, cv::Point(box.x + box.width / 2, box.y + box.height / 2),
              cv::Size(box.width / 2 - 1, box.height / 2 - 1), 0, 0, 360, cv::Scalar(255),
              cv::FILLED);
  return region;
}

// A grid cell of one head, where a planted object's values live.
struct Cell {
  int head = -1;
  int row = 0;
  int column = 0;
  int grid = 0;  // cells per side of the head
  size_t Index() const { return static_cast<size_t>(row) * grid + column; }
  size_t Cells() const { return static_cast<size_t>(grid) * grid; }
  std::string Tensor(const char* suffix) const { return "output" + std::to_string(head) + suffix; }
};

template <typename T>
T* Data(Outputs& outputs, const std::string& name) {
  return reinterpret_cast<T*>(outputs.at(name).data->data());
}

// The cell (batch image 0) whose class logit for label is above -10.
inline Cell FindPlanted(Outputs& outputs, const fixture_tensor::ModelSpec& spec, int label) {
  for (int head = 0; head < 3; ++head) {
    Cell cell;
    cell.head = head;
    cell.grid = spec.size / (8 << head);
    const float* cls = Data<float>(outputs, cell.Tensor("_class"));
    for (size_t c = 0; c < cell.Cells(); ++c) {
      if (cls[label * cell.Cells() + c] > -10.0f) {
        cell.row = static_cast<int>(c / cell.grid);
        cell.column = static_cast<int>(c % cell.grid);
        return cell;
      }
    }
  }
  return Cell{};
}

}  // namespace decode_test
