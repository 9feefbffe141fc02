// Registry of the node's worker threads, held by the node base.
//
// Use from the node base:
//   - During start-up (main thread, before any worker runs and before the
//     executor spins) the application registers workers with InsertThread.
//     A worker's key is its name(); a second worker with a name already
//     registered is refused (ERROR "duplicate thread name %s.", false).
//   - At the end of start-up, StartThreads() starts one thread running
//     ThreadCentre::Run per entry of the configuration map, in ascending
//     address order of the configuration objects, and writes one
//     "------thread starting------<address>" line to standard output per
//     thread. Workers registered after this call are never started.
//   - Afterwards the registry is only read (GetConfig, GetThread, GetNames),
//     from any thread. It has no lock: registering concurrently with readers
//     is not supported.
//   - StopThreads() (also run by the destructor) stops and joins the
//     workers one after the other, in the same order. Stopping wakes a
//     worker blocked on its empty input queue, so it cannot hang.
//
// Two workers registered with one configuration object are both found by
// name, but only the later one is in the configuration map, so only that one
// is started and stopped here.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>

#include "thread_centre/thread_centre.h"
#include "thread_centre/thread_centre_config.h"

namespace nuvexia {
namespace utils {

class __attribute__((visibility("default"))) ThreadRegistry {
 public:
  ThreadRegistry() = default;
  ThreadRegistry(const ThreadRegistry&) = delete;
  ThreadRegistry& operator=(const ThreadRegistry&) = delete;
  // Stops and joins every started worker, then releases them.
  ~ThreadRegistry();

  // Registers `thread` with `config` under thread->name(). False (and no
  // change) for a duplicate name or an empty pointer.
  bool InsertThread(std::shared_ptr<ThreadCentreConfig> config,
                    std::shared_ptr<ThreadCentre> thread);
  // Look-ups by exact name; empty pointer when the name is not registered.
  std::shared_ptr<ThreadCentreConfig> GetConfig(const std::string& name) const;
  std::shared_ptr<ThreadCentre> GetThread(const std::string& name) const;
  // A copy of the registered names.
  std::set<std::string> GetNames() const;

  // Starts the workers of the configuration map (see above).
  void StartThreads();
  // Sets each worker's stop flag, wakes it and joins its thread, one by one.
  void StopThreads();

 private:
  // Ordered by the address of the configuration object.
  std::map<std::shared_ptr<ThreadCentreConfig>, std::shared_ptr<ThreadCentre>> threads_by_config_;
  std::map<std::string, std::shared_ptr<ThreadCentre>> threads_by_name_;
  std::map<std::string, std::shared_ptr<ThreadCentreConfig>> configs_by_name_;
  std::set<std::string> names_;
};

}  // namespace utils
}  // namespace nuvexia
