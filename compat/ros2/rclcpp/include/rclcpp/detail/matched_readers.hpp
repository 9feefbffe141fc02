// Which client reply readers a reply writer has matched, so that a reply
// waits for the reader it is addressed to rather than being lost to a
// client that has only just appeared, and which ones have left again, so
// that a reply to a client that is gone does not wait at all.
//
// Part of the library's inside (it names Fast DDS types).
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <set>
#include <string>

#include <fastdds/dds/publisher/DataWriterListener.hpp>

namespace rclcpp::detail {

class MatchedReaders : public eprosima::fastdds::dds::DataWriterListener {
 public:
  // As long as ROS 2 Humble's writers block for a reader by default.
  static constexpr std::chrono::milliseconds kMaxWait{100};

  void on_publication_matched(
      eprosima::fastdds::dds::DataWriter*,
      const eprosima::fastdds::dds::PublicationMatchedStatus& status) override {
    const auto& h = status.last_subscription_handle;
    std::string key(16, '\0');
    for (size_t i = 0; i < 16; ++i) key[i] = static_cast<char>(h.value[i]);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (status.current_count_change > 0) {
        readers_.insert(key);
      } else if (status.current_count_change < 0) {
        readers_.erase(key);
        remember_gone(key);
      }
    }
    changed_.notify_all();
  }

  // Waits up to kMaxWait for the reader `guid` (nullptr: any reader) to be
  // matched; false at once for a reader that was matched and has left.
  bool wait_matched(const int8_t* guid) {
    const std::string key = guid ? std::string(reinterpret_cast<const char*>(guid), 16) : "";
    std::unique_lock<std::mutex> lock(mutex_);
    if (guid && gone_.count(key)) return false;
    return changed_.wait_for(lock, kMaxWait, [&] {
      return guid ? readers_.count(key) > 0 || gone_.count(key) > 0 : !readers_.empty();
    }) && (!guid || readers_.count(key) > 0);
  }

 private:
  // Readers that left, the newest kGoneKept of them.
  static constexpr size_t kGoneKept = 1024;
  void remember_gone(const std::string& key) {
    if (!gone_.insert(key).second) return;
    gone_order_.push_back(key);
    if (gone_order_.size() > kGoneKept) {
      gone_.erase(gone_order_.front());
      gone_order_.pop_front();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<std::string> readers_;
  std::set<std::string> gone_;
  std::deque<std::string> gone_order_;
};

// True when the GUID names a data reader (entity kinds 0x04 and 0x07).
inline bool is_reader_guid(const int8_t guid[16]) {
  const auto kind = static_cast<uint8_t>(guid[15]) & 0x0f;
  return kind == 0x04 || kind == 0x07;
}

}  // namespace rclcpp::detail
