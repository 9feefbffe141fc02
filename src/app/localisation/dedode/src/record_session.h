// The record tasks of one DoDetect call: their shared mutex and their futures,
// finished on every way out of the call.
#pragma once

#include <yaml-cpp/yaml.h>

#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dedode/dedode_inference.h"

namespace nuvexia::perception::dedode {

class DedodeLoc::RecordSession {
 public:
  // Recording is on only with a record folder: without one nothing is
  // written anywhere, the working directory included.
  RecordSession(bool record_input, std::string folder, std::shared_ptr<YAML::Node> document)
      : on_(record_input && !folder.empty() && document),
        folder_(std::move(folder)),
        document_(std::move(document)) {}
  RecordSession(const RecordSession&) = delete;
  RecordSession& operator=(const RecordSession&) = delete;
  // Joins whatever is still running; exceptions of unfinished tasks are dropped.
  ~RecordSession() {
    for (auto& f : futures_) {
      if (f.valid()) f.wait();
    }
  }

  bool on() const { return on_; }
  std::mutex& mutex() { return mutex_; }
  const std::shared_ptr<YAML::Node>& document() const { return document_; }
  std::string Path(const std::string& name) const { return folder_ + "/" + name; }

  template <class Task>
  void Start(Task&& task) {
    futures_.push_back(std::async(std::launch::async, std::forward<Task>(task)));
  }

  // Waits for every task in start order; rethrows the first exception once
  // all have finished.
  void Finish() {
    std::exception_ptr first;
    for (auto& f : futures_) {
      try {
        f.get();
      } catch (...) {
        if (!first) first = std::current_exception();
      }
    }
    futures_.clear();
    if (first) std::rethrow_exception(first);
  }

 private:
  bool on_;
  std::string folder_;
  std::shared_ptr<YAML::Node> document_;
  std::mutex mutex_;
  std::vector<std::future<void>> futures_;
};

}  // namespace nuvexia::perception::dedode
