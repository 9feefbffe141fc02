// Plain Fast DDS peers for the comparison: a byte blob type, loopback-only
// participants set up as the client library sets up its own, and echo
// endpoints that answer from the middleware's listener thread.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/publisher/DataWriter.hpp>
#include <fastdds/dds/subscriber/DataReader.hpp>
#include <fastdds/dds/subscriber/DataReaderListener.hpp>

namespace raw {

struct Blob {
  uint32_t seq = 0;
  std::vector<uint8_t> data;
};

class Participant {
 public:
  explicit Participant(uint32_t domain);
  ~Participant();
  // Reliable, keep last 10; with `keep_acknowledged` TRANSIENT_LOCAL (which
  // keeps acknowledged samples, as the client library's writers do while
  // offering VOLATILE), else VOLATILE.
  eprosima::fastdds::dds::DataWriter* writer(const std::string& topic,
                                             bool keep_acknowledged = false);
  eprosima::fastdds::dds::DataReader* reader(const std::string& topic,
                                             eprosima::fastdds::dds::DataReaderListener* listener);

 private:
  eprosima::fastdds::dds::Topic* topic(const std::string& name);
  eprosima::fastdds::dds::DomainParticipant* participant_ = nullptr;
  eprosima::fastdds::dds::Publisher* publisher_ = nullptr;
  eprosima::fastdds::dds::Subscriber* subscriber_ = nullptr;
};

// Writes every blob it reads back out on another writer.
class Echo : public eprosima::fastdds::dds::DataReaderListener {
 public:
  explicit Echo(eprosima::fastdds::dds::DataWriter* out) : out_(out) {}
  void on_data_available(eprosima::fastdds::dds::DataReader* reader) override;

 private:
  eprosima::fastdds::dds::DataWriter* out_;
  Blob blob_;
};

// Hands the sequence number of each blob read to a waiting caller.
class Waiter : public eprosima::fastdds::dds::DataReaderListener {
 public:
  void on_data_available(eprosima::fastdds::dds::DataReader* reader) override;
  // Waits for a blob with this sequence number (false after 5 s).
  bool wait_for(uint32_t seq);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  uint32_t last_ = 0;
  Blob blob_;
};

bool write(eprosima::fastdds::dds::DataWriter* writer, Blob& blob);
size_t matched(eprosima::fastdds::dds::DataWriter* writer);

}  // namespace raw
