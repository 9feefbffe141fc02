#include "thread_centre/thread_centre.h"

#include <pthread.h>

#include <chrono>
#include <exception>

#include "logger/logger.h"
#include "utils/current_error_text.h"

namespace nuvexia {
namespace utils {

namespace {

constexpr std::int32_t kVersionWrap = 1024;
constexpr auto kPausePoll = std::chrono::milliseconds(10);

}  // namespace

ThreadCentre::~ThreadCentre() = default;

bool ThreadCentre::DoMyReload() { return true; }

bool ThreadCentre::DoMyInit() { return true; }

std::string ThreadCentre::name() { return "base"; }

bool ThreadCentre::Init(const std::shared_ptr<ThreadCentreConfig>& config_in) {
  config = config_in;
  try {
    return DoMyInit();
  } catch (...) {
    LOG_ERROR("init of thread %s raised: %s", name().c_str(), CurrentErrorText().c_str());
    return false;
  }
}

void ThreadCentre::Stop() {
  stop.store(true);
  std::shared_ptr<ThreadCentreConfig> current = config;
  if (current && current->input_queue) current->input_queue->WakeAll();
}

void ThreadCentre::Run() {
  std::string thread_name = "unknown";
  try {
    thread_name = name();
    // Names longer than 15 characters are refused; the thread keeps its name.
    pthread_setname_np(pthread_self(), thread_name.c_str());
    if (!config) {
      LOG_ERROR("unknown thread config is empty");
      return;
    }
    const bool single_shot = config->single_shot;
    if (!single_shot && !config->input_queue) {
      LOG_ERROR("thread %s has no input queue", thread_name.c_str());
      return;
    }
    LOG_INFO("start thread %s", thread_name.c_str());
    while (RunCycle(thread_name, single_shot)) {
    }
    LOG_INFO("finish %s", config->name.c_str());
  } catch (...) {
    // Nothing may leave the thread body: that would end the process.
    LOG_ERROR("thread %s ended by error: %s", thread_name.c_str(), CurrentErrorText().c_str());
  }
}

bool ThreadCentre::RunCycle(const std::string& thread_name, bool single_shot) {
  if (stop.load()) return false;
  if (pause.load()) {
    std::this_thread::sleep_for(kPausePoll);
    return true;
  }

  QueueData in;
  if (!single_shot) {
    if (!config->input_queue->PopUnlessCancelled(in, stop)) return false;
    in.InsertTimePoint(thread_name + "_input");
  }

  if (!DoReload()) LOG_ERROR("do reload of thread %s failed", thread_name.c_str());

  QueueData out;
  out.time_points = in.time_points;

  int result = -1;
  const auto start = std::chrono::system_clock::now();
  try {
    result = RunOnce(in.data, out.data);
  } catch (...) {
    LOG_ERROR("run of thread %s raised: %s", thread_name.c_str(), CurrentErrorText().c_str());
    result = -1;
  }
  const auto end = std::chrono::system_clock::now();
  const double elapsed_ms = std::chrono::duration<double, std::milli>(end - start).count();
  LOG_INFO("%s thread cost time is %f ms.", thread_name.c_str(), elapsed_ms);

  if (result < 0) return !single_shot;

  if (config->output_queue) PublishOutput(thread_name, out);
  config_version.store(config_version.load() % kVersionWrap);
  return !single_shot;
}

void ThreadCentre::PublishOutput(const std::string& thread_name, QueueData& out) {
  out.InsertTimePoint(thread_name + "_output");
  out.seq = config_version.load();
  config->output_queue->Push(out);
  std::lock_guard<std::mutex> lock(out_queues_mutex);
  for (const QueuePtr& queue : out_queues) queue->Push(out);
}

int ThreadCentre::ReloadConfigFromYaml(const std::string& path) {
  int id = 0;
  {
    // The id is read under the lock the worker applies reloads under: read
    // later, a reload applied in between would make it one too high and no
    // output would ever carry it.
    std::lock_guard<std::mutex> lock(reload_mutex);
    reload_path = path;
    reload_status.store(1);
    id = config_version.load() + 1;
  }
  LOG_WARN("load path %s", path.c_str());
  return id;
}

bool ThreadCentre::ReloadInitConfigYaml() {
  std::lock_guard<std::mutex> lock(reload_mutex);
  reload_init = true;
  return true;
}

void ThreadCentre::InsertOutQueue(std::shared_ptr<BlockingQueue<QueueData>> queue) {
  if (!queue) return;
  std::lock_guard<std::mutex> lock(out_queues_mutex);
  out_queues.insert(std::move(queue));
}

void ThreadCentre::ReleaseInsertQueue(std::shared_ptr<BlockingQueue<QueueData>> queue) {
  std::lock_guard<std::mutex> lock(out_queues_mutex);
  out_queues.erase(queue);
}

bool ThreadCentre::DoReload() {
  std::lock_guard<std::mutex> lock(reload_mutex);
  try {
    return DoReloadLocked();
  } catch (...) {
    // A loader or hook that throws fails the request and closes it, so it is
    // not retried every cycle.
    LOG_ERROR("reload of thread %s raised: %s", name().c_str(), CurrentErrorText().c_str());
    reload_status.store(-1);
    reload_node.reset();
    reload_path.clear();
    reload_init = false;
    return false;
  }
}

bool ThreadCentre::InitialReload() {
  reload_init = false;
  bool ok = config->LoadFromYamlData(config->yaml_path);
  if (ok) ok = DoMyReload();
  return ok;
}

bool ThreadCentre::DoReloadLocked() {
  if (reload_path.empty()) {
    if (!reload_init) return true;
    return InitialReload();
  }
  LOG_WARN("in reload ");
  if (reload_init) return InitialReload();  // the path request waits a cycle

  reload_node.reset();
  try {
    reload_node = YAML::LoadFile(reload_path);
  } catch (const YAML::Exception& e) {
    LOG_ERROR("read %s config failed, srv is %s", reload_path.c_str(), e.what());
    reload_node.reset();
    reload_path.clear();
    reload_status.store(-1);
    return false;
  }
  LOG_WARN("load  %s", reload_path.c_str());
  // A null document (an empty file) leaves the request pending.
  if (reload_node.IsNull()) return true;

  if (!config->loaded || !config->ReloadFromYamlData(reload_node)) {
    LOG_WARN("reload  %s failed", reload_path.c_str());
    reload_status.store(-1);
    if (!config->LoadFromYamlData(config->yaml_path)) {
      LOG_ERROR("reload  init yaml failed");
      return false;
    }
  } else if (!DoMyReload()) {
    LOG_ERROR("update config of %s failed", name().c_str());
    reload_status.store(-1);
    return false;
  } else {
    config_version.fetch_add(1);
    reload_status.store(0);
  }
  reload_node.reset();
  reload_path.clear();
  return true;
}

}  // namespace utils
}  // namespace nuvexia
