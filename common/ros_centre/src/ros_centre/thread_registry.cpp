#include "ros_centre/thread_registry.h"

#include <iostream>
#include <system_error>

#include "logger/logger.h"

namespace nuvexia {
namespace utils {

ThreadRegistry::~ThreadRegistry() { StopThreads(); }

bool ThreadRegistry::InsertThread(std::shared_ptr<ThreadCentreConfig> config,
                                  std::shared_ptr<ThreadCentre> thread) {
  if (!config || !thread) {
    LOG_ERROR("insert thread refused: empty %s", !thread ? "thread" : "config");
    return false;
  }
  const std::string name = thread->name();
  if (threads_by_name_.count(name) != 0) {
    LOG_ERROR("duplicate thread name %s.", name.c_str());
    return false;
  }
  threads_by_name_[name] = thread;
  threads_by_config_[config] = thread;
  configs_by_name_[name] = config;
  names_.insert(name);
  return true;
}

std::shared_ptr<ThreadCentreConfig> ThreadRegistry::GetConfig(const std::string& name) const {
  auto it = configs_by_name_.find(name);
  return it == configs_by_name_.end() ? nullptr : it->second;
}

std::shared_ptr<ThreadCentre> ThreadRegistry::GetThread(const std::string& name) const {
  auto it = threads_by_name_.find(name);
  return it == threads_by_name_.end() ? nullptr : it->second;
}

std::set<std::string> ThreadRegistry::GetNames() const { return names_; }

void ThreadRegistry::StartThreads() {
  LOG_INFO_FMT("The size of threads map is {}", threads_by_config_.size());
  for (auto& [config, worker] : threads_by_config_) {
    if (worker->thread.joinable()) {
      // Assigning over a running thread would end the process.
      LOG_ERROR("thread %s is already running", worker->name().c_str());
      continue;
    }
    try {
      worker->thread = std::thread(&ThreadCentre::Run, worker.get());
    } catch (const std::system_error& e) {
      LOG_ERROR("start thread %s failed: %s", worker->name().c_str(), e.what());
      continue;
    }
    std::cout << "------thread starting------" << static_cast<const void*>(config.get())
              << std::endl;
  }
}

void ThreadRegistry::StopThreads() {
  for (auto& entry : threads_by_config_) {
    ThreadCentre& worker = *entry.second;
    worker.Stop();
    if (!worker.thread.joinable()) continue;
    if (worker.thread.get_id() == std::this_thread::get_id()) {
      worker.thread.detach();  // a worker cannot join itself
      continue;
    }
    worker.thread.join();
  }
}

}  // namespace utils
}  // namespace nuvexia
