// Configuration of one worker thread: its queues, name, mode and the YAML
// file it was loaded from. Derived configurations override the two loaders.
#pragma once

#include <memory>
#include <string>

#include <yaml-cpp/yaml.h>

#include "thread_centre/blocking_queue.h"
#include "thread_centre/queue_data.h"

namespace nuvexia {
namespace utils {

class __attribute__((visibility("default"))) ThreadCentreConfig {
 public:
  ThreadCentreConfig() = default;
  virtual ~ThreadCentreConfig();

  // Reads a whole configuration file. Default: false.
  virtual bool LoadFromYamlData(const std::string& path);
  // Applies a loaded document on top of the current configuration. Default: false.
  virtual bool ReloadFromYamlData(YAML::Node& node);

  // Loads the initial configuration; remembers `path` on success and the
  // outcome in `loaded`.
  bool LoadFromYaml(const std::string& path);

  std::shared_ptr<BlockingQueue<QueueData>> input_queue;
  std::shared_ptr<BlockingQueue<QueueData>> output_queue;
  std::string name = "unknown";
  bool single_shot = false;  // one cycle without input, then the worker ends
  bool loaded = false;
  std::string yaml_path;
};

}  // namespace utils
}  // namespace nuvexia
