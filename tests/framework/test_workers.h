// A worker and a configuration for exercising the worker base: the
// configuration reads "value" from YAML; the worker publishes that value.
#pragma once

#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include "thread_centre/thread_centre.h"

namespace framework_test {

class ValueRecord : public nuvexia::utils::DataBase {
 public:
  explicit ValueRecord(int v) : DataBase("value_record", 0.0), value(v) {}
  int value;
};

class ValueConfig : public nuvexia::utils::ThreadCentreConfig {
 public:
  bool LoadFromYamlData(const std::string& path) override {
    try {
      value = YAML::LoadFile(path)["value"].as<int>();
      return true;
    } catch (const YAML::Exception&) {
      return false;
    }
  }
  bool ReloadFromYamlData(YAML::Node& node) override {
    if (throw_on_reload) throw std::runtime_error("reload exploded");
    if (!node["value"]) return false;
    value = node["value"].as<int>();
    return true;
  }
  std::atomic<int> value{0};
  bool throw_on_reload = false;
};

class ValueWorker : public nuvexia::utils::ThreadCentre {
 public:
  explicit ValueWorker(std::string name = "value_worker") : name_(std::move(name)) {}
  std::string name() override { return name_; }
  int RunOnce(nuvexia::utils::RecordMap& in, nuvexia::utils::RecordMap& out) override {
    ++runs;
    if (in.count("throw")) throw std::runtime_error("run exploded");
    if (result < 0) return result;
    out["value"] = std::make_shared<ValueRecord>(static_cast<ValueConfig&>(*config).value);
    return result;
  }
  bool DoMyReload() override {
    ++my_reloads;
    return my_reload_ok;
  }
  bool DoMyInit() override {
    if (throw_on_init) throw std::runtime_error("init exploded");
    return true;
  }

  std::atomic<int> runs{0};
  std::atomic<int> my_reloads{0};
  std::atomic<int> result{0};
  bool my_reload_ok = true;
  bool throw_on_init = false;

 private:
  std::string name_;
};

// Files written by WriteFile, removed when the test program ends so runs
// leave nothing behind in the temp folder.
class WrittenFiles {
 public:
  ~WrittenFiles() {
    for (const auto& path : paths_) std::remove(path.c_str());
  }
  void Add(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    paths_.insert(path);
  }

 private:
  std::mutex mutex_;
  std::set<std::string> paths_;
};

inline std::string WriteFile(const std::string& name, const std::string& text) {
  static WrittenFiles written;
  const std::string path =
      ::testing::TempDir() + "framework_" + std::to_string(::getpid()) + "_" + name;
  std::ofstream(path) << text;
  written.Add(path);
  return path;
}

}  // namespace framework_test
