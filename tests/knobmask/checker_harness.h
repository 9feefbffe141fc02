// Detection folders, engine files and an output folder for one checker run,
// in a temporary folder removed afterwards.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fixture_handle/handle_scene.h"
#include "fixture_tensor/onnx_model.h"
#include "fixture_tensor/tensor_builder.h"

namespace checker_test {

namespace fs = std::filesystem;

inline std::string ReadText(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline bool IsEmptyFolder(const fs::path& path) {
  return fs::is_directory(path) && fs::directory_iterator(path) == fs::directory_iterator();
}

// <root>/data (the detection folder), engine.yaml, post.yaml and out/.
class CheckerFolder {
 public:
  explicit CheckerFolder(const std::string& name)
      : root_(fs::temp_directory_path() /
              ("handle_check_" + std::to_string(::getpid()) + "_" + name)) {
    fs::remove_all(root_);
    fs::create_directories(root_);
    fixture_handle::WritePostProcessYaml(post());
  }
  ~CheckerFolder() { fs::remove_all(root_); }
  CheckerFolder(const CheckerFolder&) = delete;
  CheckerFolder& operator=(const CheckerFolder&) = delete;

  void Write(const fixture_handle::HandleScene& scene,
             const nuvexia::alg::common::AIEngineConfig& engine) {
    fixture_handle::WriteDetectionFolder(scene, data());
    fixture_tensor::WriteEngineYaml(engine, this->engine());
  }

  fs::path root() const { return root_; }
  fs::path data() const { return root_ / "data"; }
  fs::path engine() const { return root_ / "engine.yaml"; }
  fs::path post() const { return root_ / "post.yaml"; }
  fs::path out() const { return root_ / "out"; }
  std::vector<std::string> Args() const {
    return {"handle_traj_check", data().string(), engine().string(), post().string(),
            out().string()};
  }

 private:
  fs::path root_;
};

}  // namespace checker_test
