// The engine on tiny ONNX models written by make_tiny_models.py at test time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "ai_engine/ai_engine.h"

namespace fs = std::filesystem;
using nuvexia::alg::common::AIBuff;
using nuvexia::alg::common::AIEngine;
using nuvexia::alg::common::AIEngineBackend;
using nuvexia::alg::common::AIEngineConfig;

namespace {

fs::path g_models;

class EngineModels : public ::testing::Environment {
 public:
  void SetUp() override {
    g_models = fs::temp_directory_path() / ("engine_models_" + std::to_string(::getpid()));
    const std::string cmd = "/usr/bin/python3 " TINY_MODEL_SCRIPT " " + g_models.string();
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  void TearDown() override { fs::remove_all(g_models); }
};

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new EngineModels);

AIBuff Floats(const std::vector<float>& values, std::vector<int64_t> shape = {}) {
  AIBuff b;
  b.data->resize(values.size() * sizeof(float));
  std::memcpy(b.data->data(), values.data(), b.data->size());
  b.shape = std::move(shape);
  return b;
}

template <class T>
std::vector<T> Read(const AIBuff& b) {
  std::vector<T> v(b.data->size() / sizeof(T));
  std::memcpy(v.data(), b.data->data(), v.size() * sizeof(T));
  return v;
}

// add_mul.onnx: a, b (1x3) -> sum, prod. The configuration lists the outputs
// in name order (prod before sum), the model in its own order (sum first).
AIEngineConfig AddMulConfig() {
  AIEngineConfig c;
  c.model_path = (g_models / "add_mul.onnx").string();
  c.input_len = {{"a", 12}, {"b", 12}};
  c.output_len = {{"sum", 12}, {"prod", 12}};
  c.input_shape = {{"a", {1, 3}}, {"b", {1, 3}}};
  c.output_shape = {{"sum", {1, 3}}, {"prod", {1, 3}}};
  c.input_type = {{"a", 2}, {"b", 2}};
  c.output_type = {{"sum", 2}, {"prod", 2}};
  return c;
}

std::map<std::string, AIBuff> AddMulInputs() {
  return {{"a", Floats({1, 2, 3})}, {"b", Floats({10, 20, 30})}};
}

TEST(AiEngine, ValuesGoThroughByTensorName) {
  AIEngine engine;
  ASSERT_EQ(engine.Init(AddMulConfig()), 0);
  auto inputs = AddMulInputs();
  std::map<std::string, AIBuff> outputs;
  ASSERT_EQ(engine.DoInference(inputs, outputs), 0);
  EXPECT_EQ(Read<float>(outputs.at("sum")), (std::vector<float>{11, 22, 33}));
  EXPECT_EQ(Read<float>(outputs.at("prod")), (std::vector<float>{10, 40, 90}));
  EXPECT_EQ(outputs.at("sum").shape, (std::vector<int64_t>{1, 3}));

  // A second run writes into the caller's buffers in place.
  auto held = outputs.at("sum").data;
  inputs = {{"a", Floats({0, 0, 1})}, {"b", Floats({1, 1, 1})}};
  ASSERT_EQ(engine.DoInference(inputs, outputs), 0);
  EXPECT_EQ(held, outputs.at("sum").data);
  EXPECT_EQ(Read<float>(outputs.at("sum")), (std::vector<float>{1, 1, 2}));
}

TEST(AiEngine, OutputsTakeTheConfiguredElementType) {
  AIEngineConfig c;
  c.model_path = (g_models / "scale.onnx").string();
  c.input_shape = {{"x", {1, 2, 2, 2}}};
  c.output_shape = {{"y", {1, 2, 2, 2}}};
  c.output_type = {{"y", 3}};  // int32
  AIEngine engine;
  ASSERT_EQ(engine.Init(c), 0);
  std::map<std::string, AIBuff> in{{"x", Floats({0, 1, 2, 3, 4, 5, 6, -7})}};
  std::map<std::string, AIBuff> out;
  ASSERT_EQ(engine.DoInference(in, out), 0);
  EXPECT_EQ(out.at("y").type, 3);
  EXPECT_EQ(Read<int32_t>(out.at("y")), (std::vector<int32_t>{0, 2, 4, 6, 8, 10, 12, -14}));

  // A uint8 input buffer is read as uint8 when the configuration says so.
  c.input_type = {{"x", 0}};
  AIEngine bytes;
  ASSERT_EQ(bytes.Init(c), 0);
  AIBuff raw;
  raw.type = 0;
  *raw.data = {1, 2, 3, 4, 5, 6, 7, 200};
  in = {{"x", raw}};
  ASSERT_EQ(bytes.DoInference(in, out), 0);
  EXPECT_EQ(Read<int32_t>(out.at("y")).back(), 400);
}

TEST(AiEngine, InitRefusesWhatCannotServeTheModel) {
  struct Case {
    const char* what;
    std::function<void(AIEngineConfig&)> change;
  };
  const fs::path garbage = g_models / "garbage.onnx";
  std::ofstream(garbage) << "not a model";
  const std::vector<Case> cases = {
      {"missing model file",
       [](AIEngineConfig& c) { c.model_path = (g_models / "none.onnx").string(); }},
      {"directory as model", [](AIEngineConfig& c) { c.model_path = g_models.string(); }},
      {"not an ONNX file", [&](AIEngineConfig& c) { c.model_path = garbage.string(); }},
      {"no input shapes", [](AIEngineConfig& c) { c.input_shape.clear(); }},
      {"no output shapes", [](AIEngineConfig& c) { c.output_shape.clear(); }},
      {"output shape wrong",
       [](AIEngineConfig& c) {
         c.output_shape["sum"] = {1, 4};
       }},
      {"input shape wrong",
       [](AIEngineConfig& c) {
         c.input_shape["a"] = {1, 4};
         c.input_shape["b"] = {1, 4};
       }},
      {"negative dimension",
       [](AIEngineConfig& c) {
         c.input_shape["a"] = {1, -3};
       }},
      {"unknown input name",
       [](AIEngineConfig& c) {
         c.input_shape.erase("b");
         c.input_shape["c"] = {1, 3};
       }},
      {"unknown output name",
       [](AIEngineConfig& c) {
         c.output_shape["logits"] = {1, 3};
       }},
      {"unsupported type code", [](AIEngineConfig& c) { c.output_type["sum"] = 4; }},
      // Sizes whose products do not fit: refused before anything is allocated.
      {"input larger than a buffer can be",
       [](AIEngineConfig& c) {
         c.input_shape["a"] = {1, 2, 2, 2000000000};
       }},
      {"output element count overflowing",
       [](AIEngineConfig& c) {
         c.output_shape["sum"] = {2147483647, 2147483647, 2147483647, 2147483647, 4};
       }},
      {"byte count overflowing",
       [](AIEngineConfig& c) {
         c.output_type["sum"] = 5;
         c.output_shape["sum"] = {2147483647, 2147483647, 2147483647, 2};
       }},
  };
  for (const auto& k : cases) {
    AIEngineConfig c = AddMulConfig();
    k.change(c);
    AIEngine engine;
    EXPECT_LT(engine.Init(c), 0) << k.what;
    auto in = AddMulInputs();
    std::map<std::string, AIBuff> out;
    EXPECT_NE(engine.DoInference(in, out), 0) << k.what;
  }
}

TEST(AiEngine, ElementCountIsZeroWhenItCannotBeCounted) {
  using nuvexia::alg::common::ElementCount;
  EXPECT_EQ(ElementCount({}), 1u);
  EXPECT_EQ(ElementCount({1, 2, 2, 2000000000}), 8000000000u);
  EXPECT_EQ(ElementCount({1, -3}), 0u);
  EXPECT_EQ(ElementCount({INT64_MAX, INT64_MAX}), 0u);
  EXPECT_EQ(ElementCount({4294967296, 4294967296}), 0u);  // 2^64 wraps to 0 unchecked
}

TEST(AiEngine, DoInferenceRefusesBuffersThatDoNotFit) {
  AIEngine engine;
  ASSERT_EQ(engine.Init(AddMulConfig()), 0);
  struct Case {
    const char* what;
    std::function<void(std::map<std::string, AIBuff>&, std::map<std::string, AIBuff>&)> change;
  };
  const std::vector<Case> cases = {
      {"input missing", [](auto& in, auto&) { in.erase("b"); }},
      {"input too short",
       [](auto& in, auto&) {
         in["a"] = Floats({1, 2});
       }},
      {"input too long",
       [](auto& in, auto&) {
         in["a"] = Floats({1, 2, 3, 4});
       }},
      {"input shape differs",
       [](auto& in, auto&) {
         in["a"].shape = {3, 1};
       }},
      {"input without storage", [](auto& in, auto&) { in["a"].data.reset(); }},
      {"output sized wrongly", [](auto&, auto& out) { out["sum"].data->resize(8); }},
  };
  for (const auto& k : cases) {
    auto in = AddMulInputs();
    std::map<std::string, AIBuff> out;
    k.change(in, out);
    EXPECT_NE(engine.DoInference(in, out), 0) << k.what;
  }
  // The engine is unharmed by refused calls.
  auto in = AddMulInputs();
  std::map<std::string, AIBuff> out;
  EXPECT_EQ(engine.DoInference(in, out), 0);
}

TEST(AiEngine, RegisteredBackendServesItsFrameworkCode) {
  struct Echo : AIEngineBackend {
    int Init(const AIEngineConfig&) override { return 0; }
    int DoInference(std::map<std::string, AIBuff>& in,
                    std::map<std::string, AIBuff>& out) override {
      out["echo"] = in.at("x");
      return 0;
    }
  };
  AIEngine::RegisterBackend(77, [] { return std::make_unique<Echo>(); });
  AIEngineConfig c;
  c.framework = 77;  // no model file: the registered backend needs none
  AIEngine engine;
  ASSERT_EQ(engine.Init(c), 0);
  std::map<std::string, AIBuff> in{{"x", Floats({5})}}, out;
  ASSERT_EQ(engine.DoInference(in, out), 0);
  EXPECT_EQ(Read<float>(out.at("echo")), std::vector<float>{5});
  AIEngine::UnregisterBackend(77);
  AIEngine fallback;
  EXPECT_LT(fallback.Init(c), 0);
}

}  // namespace
