#include "acknowledged_sample_sweeper.hpp"

#include <fastdds/rtps/common/Time_t.h>

namespace rclcpp::detail {

AcknowledgedSampleSweeper::~AcknowledgedSampleSweeper() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

std::shared_ptr<std::mutex> AcknowledgedSampleSweeper::add(
    eprosima::fastdds::dds::DataWriter* writer) {
  auto write_mutex = std::make_shared<std::mutex>();
  std::lock_guard<std::mutex> lock(mutex_);
  writers_[writer] = write_mutex;
  // Started with the first kept writer: a process that only reads runs no
  // sweeper thread.
  if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  return write_mutex;
}

void AcknowledgedSampleSweeper::remove(eprosima::fastdds::dds::DataWriter* writer) {
  std::lock_guard<std::mutex> lock(mutex_);
  writers_.erase(writer);
}

void AcknowledgedSampleSweeper::sweep() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& [writer, write_mutex] : writers_) {
    // A writer busy writing is swept in the next pass.
    std::unique_lock<std::mutex> writing(*write_mutex, std::try_to_lock);
    if (!writing.owns_lock()) continue;
    // This thread holds none of the writer's sender locks, so dropping a
    // sample here cannot close the cycle the kept history avoids.
    if (writer->wait_for_acknowledgments(eprosima::fastrtps::Duration_t(0, 0)) ==
        ReturnCode_t::RETCODE_OK) {
      size_t removed = 0;
      writer->clear_history(&removed);
    }
  }
}

void AcknowledgedSampleSweeper::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!wake_.wait_for(lock, kPeriod, [this] { return stop_; })) {
    lock.unlock();
    sweep();
    lock.lock();
  }
}

}  // namespace rclcpp::detail
