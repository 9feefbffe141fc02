// Base of a worker thread. Run() takes items from the configuration's input
// queue, calls RunOnce, times it, stamps the result and pushes it to the
// output queue and to every extra queue. Other threads may pause it, stop it
// or ask it to reload its configuration from a YAML file between two items.
//
// Reload protocol: ReloadConfigFromYaml(path) marks a request (reload_status
// 1) and returns the id that the first output item made under the new
// configuration carries in `seq`. The worker applies the request in its next
// cycle, after the input item arrived and before RunOnce: reload_status
// becomes 0 (applied) or -1 (failed). ReloadInitConfigYaml() asks for the
// initial file again; it runs before a pending path request.
//
// Stopping: Stop() sets `stop` and wakes a wait on the input queue, so a
// worker blocked on an empty queue ends promptly. Setting `stop` directly
// also works, within one re-check interval of that wait.
//
// Errors thrown by RunOnce, the configuration loaders or the hooks are
// logged; the cycle produces no output (or the reload counts as failed) and
// the worker goes on.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <yaml-cpp/yaml.h>

#include "thread_centre/blocking_queue.h"
#include "thread_centre/data_base.h"
#include "thread_centre/queue_data.h"
#include "thread_centre/thread_centre_config.h"

namespace nuvexia {
namespace utils {

using RecordMap = std::map<std::string, std::shared_ptr<DataBase>>;
using QueuePtr = std::shared_ptr<BlockingQueue<QueueData>>;

class __attribute__((visibility("default"))) ThreadCentre {
 public:
  ThreadCentre() = default;
  ThreadCentre(const ThreadCentre&) = delete;
  ThreadCentre& operator=(const ThreadCentre&) = delete;
  // The owner joins `thread` before destroying the worker.
  virtual ~ThreadCentre();

  // Called after a configuration was reloaded. Default: true.
  virtual bool DoMyReload();
  // One unit of work: reads `in`, fills `out`. Negative: no output.
  virtual int RunOnce(RecordMap& in, RecordMap& out) = 0;
  // Set-up hook of the derived class, called by Init. Default: true.
  virtual bool DoMyInit();
  // The worker's name: thread name, registry key, log and time-point label.
  virtual std::string name();

  // Stores the configuration, then returns DoMyInit() (false if it throws).
  bool Init(const std::shared_ptr<ThreadCentreConfig>& config);
  // Thread body; returns when the worker ends.
  void Run();
  // Requests a reload from `path`; returns the `seq` id of the first output
  // item made under the new configuration.
  int ReloadConfigFromYaml(const std::string& path);
  // Requests a reload of the initial configuration file. Always true.
  bool ReloadInitConfigYaml();
  // Adds / removes an extra output queue (no effect when already there / absent).
  void InsertOutQueue(std::shared_ptr<BlockingQueue<QueueData>> queue);
  void ReleaseInsertQueue(std::shared_ptr<BlockingQueue<QueueData>> queue);
  // Applies a pending reload request; called by Run only.
  bool DoReload();
  // Sets `stop` and wakes the worker if it waits for input.
  void Stop();

  std::shared_ptr<ThreadCentreConfig> config;
  std::mutex reload_mutex;
  std::mutex out_queues_mutex;
  std::string reload_path;
  std::thread thread;
  YAML::Node reload_node;
  std::atomic<bool> stop{false};
  std::atomic<bool> pause{false};
  std::atomic<std::int32_t> reload_status{2};  // 2 none yet, 1 requested, 0 applied, -1 failed
  bool reload_init = false;
  std::atomic<std::int32_t> config_version{0};
  std::set<QueuePtr> out_queues;

 private:
  bool DoReloadLocked();
  bool InitialReload();
  // One cycle of Run. False: leave the loop.
  bool RunCycle(const std::string& thread_name, bool single_shot);
  void PublishOutput(const std::string& thread_name, QueueData& out);
};

}  // namespace utils
}  // namespace nuvexia
