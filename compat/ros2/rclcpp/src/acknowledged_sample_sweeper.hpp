// Drops the samples that reliable writers keep once they are acknowledged
// (see DdsParticipant::create_writer): every period, a writer whose matched
// readers have acknowledged everything it wrote has its history cleared.
// Such a writer then holds only what it wrote since the last pass that
// found it all acknowledged (bounded by its depth); being VOLATILE, it sends
// none of it to a reader that matches later.
//
// Part of the library's inside (it names Fast DDS types).
#pragma once
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <fastdds/dds/publisher/DataWriter.hpp>

namespace rclcpp::detail {

class AcknowledgedSampleSweeper {
 public:
  static constexpr std::chrono::milliseconds kPeriod{25};

  AcknowledgedSampleSweeper() = default;
  ~AcknowledgedSampleSweeper();
  AcknowledgedSampleSweeper(const AcknowledgedSampleSweeper&) = delete;
  AcknowledgedSampleSweeper& operator=(const AcknowledgedSampleSweeper&) = delete;

  // Starts sweeping `writer`. Its writes must hold the returned mutex, so
  // that a sample written between the check and the clearing is never lost.
  std::shared_ptr<std::mutex> add(eprosima::fastdds::dds::DataWriter* writer);
  // Stops sweeping `writer` (before it is deleted); a sweep under way ends first.
  void remove(eprosima::fastdds::dds::DataWriter* writer);
  // One pass over the writers; the thread calls it every period.
  void sweep();

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::map<eprosima::fastdds::dds::DataWriter*, std::shared_ptr<std::mutex>> writers_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace rclcpp::detail
