#include <cmath>

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include "segmentation/object_detector/type_parser.h"

namespace {

using nuvexia::perception::object_detector::TypeParser;
using semantic::SemanticType;

struct Parsed {
  TypeParser parser;
  std::string errors;
  bool ok;
};

Parsed Parse(const std::string& text) {
  std::string errors;
  TypeParser parser(YAML::Load(text), nullptr);
  const bool ok = parser.init(YAML::Load(text), &errors);
  return {parser, errors, ok};
}

TEST(TypeParser, MapsNamesInAnyCaseAndDefaultsThresholds) {
  const Parsed p = Parse(R"(
class_mapping: {0: floor, 1: Person, 2: chair}
default_confidence_threshold: 0.4
confidence_threshold: {1: 0.7}
)");
  EXPECT_TRUE(p.ok) << p.errors;
  EXPECT_EQ(p.errors, "");
  EXPECT_EQ(p.parser.types,
            (std::vector<SemanticType>{semantic::FLOOR, semantic::PERSON, semantic::CHAIR}));
  EXPECT_EQ(p.parser(1), semantic::PERSON);
  EXPECT_EQ(p.parser.getType(3), semantic::INVALID);
  EXPECT_DOUBLE_EQ(p.parser.getConfThreshFromLabel(0), 0.4);
  EXPECT_DOUBLE_EQ(p.parser.getConfThreshFromLabel(1), 0.7);
  EXPECT_DOUBLE_EQ(p.parser.getConfThreshFromLabel(3), 0.0);
  EXPECT_DOUBLE_EQ(p.parser.getConfThreshFromType(semantic::PERSON), 0.7);
  EXPECT_DOUBLE_EQ(p.parser.getConfThreshFromType(semantic::BLOOD), 0.0);
}

TEST(TypeParser, MissingThresholdKeysAreReportedInOneText) {
  const Parsed p = Parse("class_mapping: {0: floor, 1: Person, 2: chair}\n");
  EXPECT_FALSE(p.ok);
  EXPECT_EQ(p.parser.thresholds, (std::vector<double>{0.5, 0.5, 0.5}));
  EXPECT_EQ(p.errors.rfind("ParseFile Err: Failed to parse default_confidence_threshold, ", 0), 0u)
      << p.errors;
  EXPECT_NE(p.errors.find(", ", 60), std::string::npos) << p.errors;
  EXPECT_EQ(p.errors.back(), '.');
}

// Each problem becomes one error item; the tables keep what could be read.
TEST(TypeParser, ProblemsInTheMappingBecomeErrorItems) {
  struct Case {
    const char* yaml;
    std::vector<SemanticType> types;
    const char* error;
  };
  const char* kTail = "default_confidence_threshold: 0.5\nconfidence_threshold: {}\n";
  const Case cases[] = {
      {"class_mapping: {0: FLOOR, 3: BLOOD}",
       {semantic::FLOOR, semantic::NO_TYPE, semantic::NO_TYPE, semantic::BLOOD},
       "ParseFile Err: key 3 is larger than map size, means the keys are not a continuous "
       "sequence."},
      {"class_mapping: {0: sofa, 1: milk}",
       {semantic::NO_TYPE, semantic::MILK},
       "ParseFile Err: value sofa cannot parse into SemanticType."},
      {"class_mapping: {-1: milk, 0: milk}",
       {semantic::MILK, semantic::NO_TYPE},
       "ParseFile Err: key -1 is smaller than 0, ignore."},
      {"class_mapping: {0: [floor], 1: milk}",
       {semantic::NO_TYPE, semantic::MILK},
       "ParseFile Err: Non-scalar key or value found in class_mapping."},
      {"class_mapping: {2000000000: milk}",
       {semantic::NO_TYPE},
       "ParseFile Err: key 2000000000 is larger than 65535, ignore."},
  };
  for (const Case& c : cases) {
    const Parsed p = Parse(std::string(c.yaml) + "\n" + kTail);
    EXPECT_FALSE(p.ok) << c.yaml;
    EXPECT_EQ(p.parser.types, c.types) << c.yaml;
    EXPECT_EQ(p.errors, c.error) << c.yaml;
  }
}

TEST(TypeParser, RepeatedKeyKeepsTheLaterType) {
  // yaml-cpp keeps duplicate keys of a flow map in document order.
  const Parsed p = Parse(
      "class_mapping: {0: FLOOR, 0: BLOOD}\ndefault_confidence_threshold: 0.5\n"
      "confidence_threshold: {}\n");
  EXPECT_EQ(p.errors, "ParseFile Err: key 0 repeat, ignore old value.");
  ASSERT_EQ(p.parser.types.size(), 2u);
  EXPECT_EQ(p.parser.types[0], semantic::BLOOD);
}

TEST(TypeParser, ThresholdProblems) {
  const Parsed p = Parse(
      "class_mapping: {0: floor, 1: milk, 2: chair}\ndefault_confidence_threshold: 0.3\n"
      "confidence_threshold: {5: 0.7, 1: .nan}\n");
  EXPECT_EQ(p.errors, "ParseFile Err: key 5 is larger than map size.");
  EXPECT_DOUBLE_EQ(p.parser.thresholds[0], 0.3);
  EXPECT_TRUE(std::isnan(p.parser.thresholds[1]));

  const Parsed not_map = Parse(
      "class_mapping: {0: floor}\ndefault_confidence_threshold: 0.3\nconfidence_threshold: 0.7\n");
  EXPECT_EQ(not_map.errors, "ParseFile Err: yaml node confidence_threshold is not a map.");
}

TEST(TypeParser, MappingThatIsNotAMapLeavesTheTablesAndStops) {
  TypeParser parser(YAML::Load("class_mapping: {0: floor}\ndefault_confidence_threshold: 0.2\n"),
                    nullptr);
  std::string errors;
  EXPECT_FALSE(parser.init(YAML::Load("class_mapping: [floor]\n"), &errors));
  EXPECT_EQ(errors, "ParseFile Err: yaml node class_mapping is not a map.");
  EXPECT_EQ(parser.types, std::vector<SemanticType>{semantic::FLOOR});
  EXPECT_EQ(parser.thresholds, std::vector<double>{0.2});

  // Without an error string the result still reports the problem.
  EXPECT_FALSE(parser.init(YAML::Load("class_mapping: {0: sofa}\n"), nullptr));
}

TEST(SemanticTypeEnum, ValidNumbersAndRegisteredDescriptor) {
  EXPECT_TRUE(semantic::SemanticType_IsValid(409));
  EXPECT_TRUE(semantic::SemanticType_IsValid(500));
  EXPECT_FALSE(semantic::SemanticType_IsValid(110));
  EXPECT_FALSE(semantic::SemanticType_IsValid(-1));
  EXPECT_EQ(semantic::SemanticType_descriptor()->value_count(), 31);
  EXPECT_EQ(semantic::SemanticType_descriptor()->file()->name(), "semantic/semantic_type.proto");
}

}  // namespace
