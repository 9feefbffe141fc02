#include "segmentation/object_detector/type_parser.h"

#include <cctype>
#include <exception>

namespace nuvexia::perception::object_detector {
namespace {

// Class indices above this are refused: growing the tables to an index taken
// from a file must not exhaust memory.
constexpr int kMaxClassIndex = 65535;

// Collects problem texts as "ParseFile Err: a, b, c." into an optional string.
class ErrorList {
 public:
  explicit ErrorList(std::string* out) : out_(out) {}

  void Record(const std::string& text) {
    if (out_ == nullptr) {
      recorded_ = true;
      return;
    }
    if (text.empty()) return;
    *out_ += recorded_ ? ", " : "ParseFile Err: ";
    *out_ += text;
    recorded_ = true;
  }

  // Closes the list; true when nothing was recorded.
  bool Finish() {
    if (out_ != nullptr && recorded_) *out_ += ".";
    return !recorded_;
  }

 private:
  std::string* out_;
  bool recorded_ = false;
};

std::string UpperCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

TypeParser::TypeParser(const YAML::Node& document, std::string* errors) { init(document, errors); }

bool TypeParser::init(const YAML::Node& document, std::string* errors) {
  ErrorList problems(errors);

  try {
    const YAML::Node mapping = document["class_mapping"];
    if (!mapping.IsMap()) {
      problems.Record("yaml node class_mapping is not a map");
      return problems.Finish();
    }
    types.assign(mapping.size(), semantic::NO_TYPE);
    const google::protobuf::EnumDescriptor* descriptor = semantic::SemanticType_descriptor();
    for (const auto& entry : mapping) {
      if (!entry.first.IsScalar() || !entry.second.IsScalar()) {
        problems.Record("Non-scalar key or value found in class_mapping");
        continue;
      }
      const std::string written = entry.second.Scalar();
      const google::protobuf::EnumValueDescriptor* value =
          descriptor->FindValueByName(UpperCase(written));
      if (value == nullptr) {
        problems.Record("value " + written + " cannot parse into SemanticType");
        continue;
      }
      const int key = entry.first.as<int>();
      if (key < 0) {
        problems.Record("key " + std::to_string(key) + " is smaller than 0, ignore");
        continue;
      }
      if (key > kMaxClassIndex) {
        problems.Record("key " + std::to_string(key) + " is larger than " +
                        std::to_string(kMaxClassIndex) + ", ignore");
        continue;
      }
      const size_t index = static_cast<size_t>(key);
      if (index >= types.size()) {
        problems.Record("key " + std::to_string(key) +
                        " is larger than map size, means the keys are not a continuous sequence");
        types.resize(index + 1, semantic::NO_TYPE);
      }
      if (types[index] != semantic::NO_TYPE) {
        problems.Record("key " + std::to_string(key) + " repeat, ignore old value");
      }
      types[index] = static_cast<semantic::SemanticType>(value->number());
    }
  } catch (const std::exception& e) {
    problems.Record(std::string("Failed to parse class_mapping, ") + e.what());
  }

  double default_threshold = 0.5;
  try {
    default_threshold = document["default_confidence_threshold"].as<double>();
  } catch (const std::exception& e) {
    problems.Record(std::string("Failed to parse default_confidence_threshold, ") + e.what());
    default_threshold = 0.5;
  }
  thresholds.resize(types.size(), default_threshold);

  try {
    const YAML::Node per_class = document["confidence_threshold"];
    if (!per_class.IsMap()) {
      problems.Record("yaml node confidence_threshold is not a map");
      return problems.Finish();
    }
    for (const auto& entry : per_class) {
      if (!entry.first.IsScalar() || !entry.second.IsScalar()) {
        problems.Record("Non-scalar key or value found in confidence_threshold");
        continue;
      }
      const int key = entry.first.as<int>();
      if (key < 0) {
        problems.Record("key " + std::to_string(key) + " is smaller than 0, ignore");
        continue;
      }
      if (static_cast<size_t>(key) >= thresholds.size()) {
        problems.Record("key " + std::to_string(key) + " is larger than map size");
        continue;
      }
      thresholds[static_cast<size_t>(key)] = entry.second.as<double>();
    }
  } catch (const std::exception& e) {
    problems.Record(e.what());
  }
  return problems.Finish();
}

semantic::SemanticType TypeParser::getType(unsigned int label) const {
  return label < types.size() ? types[label] : semantic::INVALID;
}

double TypeParser::getConfThreshFromLabel(unsigned int label) const {
  return label < thresholds.size() ? thresholds[label] : 0.0;
}

double TypeParser::getConfThreshFromType(semantic::SemanticType type) const {
  for (size_t i = 0; i < types.size(); ++i) {
    if (types[i] == type) return i < thresholds.size() ? thresholds[i] : 0.0;
  }
  return 0.0;
}

}  // namespace nuvexia::perception::object_detector
