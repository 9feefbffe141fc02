// Maps a detection model's class indices to semantic types and per-class
// confidence thresholds read from a YAML document.
#pragma once

#include <string>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "semantic/semantic_type.pb.h"

namespace nuvexia::perception::object_detector {

class TypeParser {
 public:
  // Runs init; problems are collected in *errors (may be null), never thrown.
  TypeParser(const YAML::Node& document, std::string* errors);

  // (Re)reads both tables; true when no problem was found. Problems are
  // appended to *errors as "ParseFile Err: a, b, c.".
  bool init(const YAML::Node& document, std::string* errors);

  semantic::SemanticType operator()(unsigned int label) const { return getType(label); }
  // INVALID for a label outside the table.
  semantic::SemanticType getType(unsigned int label) const;
  // 0.0 for a label outside the table.
  double getConfThreshFromLabel(unsigned int label) const;
  // Threshold of the first class index of type; 0.0 when there is none.
  double getConfThreshFromType(semantic::SemanticType type) const;

  std::vector<semantic::SemanticType> types;
  std::vector<double> thresholds;
};

}  // namespace nuvexia::perception::object_detector
