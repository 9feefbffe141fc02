#include "raw_fastdds.hpp"

#include <chrono>
#include <stdexcept>

#include <fastcdr/Cdr.h>
#include <fastcdr/FastBuffer.h>
#include <fastdds/dds/domain/DomainParticipantFactory.hpp>
#include <fastdds/dds/publisher/Publisher.hpp>
#include <fastdds/dds/publisher/qos/DataWriterQos.hpp>
#include <fastdds/dds/subscriber/SampleInfo.hpp>
#include <fastdds/dds/subscriber/Subscriber.hpp>
#include <fastdds/dds/subscriber/qos/DataReaderQos.hpp>
#include <fastdds/dds/topic/TopicDataType.hpp>
#include <fastdds/dds/topic/TypeSupport.hpp>
#include <fastdds/rtps/transport/UDPv4TransportDescriptor.h>
#include <fastrtps/utils/IPLocator.h>

namespace raw {
namespace dds = eprosima::fastdds::dds;
using eprosima::fastcdr::Cdr;
using eprosima::fastcdr::FastBuffer;

namespace {

// Hand-written type support, as an IDL generator would produce it.
class BlobType : public dds::TopicDataType {
 public:
  BlobType() {
    setName("bench::Blob");
    m_typeSize = 512;
    m_isGetKeyDefined = false;
  }
  bool serialize(void* data, eprosima::fastrtps::rtps::SerializedPayload_t* payload) override {
    auto* b = static_cast<Blob*>(data);
    FastBuffer fb(reinterpret_cast<char*>(payload->data), payload->max_size);
    Cdr cdr(fb, Cdr::DEFAULT_ENDIAN, Cdr::DDS_CDR);
    payload->encapsulation = CDR_LE;
    try {
      cdr.serialize_encapsulation();
      cdr << b->seq << b->data;
    } catch (...) {
      return false;
    }
    payload->length = static_cast<uint32_t>(cdr.getSerializedDataLength());
    return true;
  }
  bool deserialize(eprosima::fastrtps::rtps::SerializedPayload_t* payload, void* data) override {
    auto* b = static_cast<Blob*>(data);
    FastBuffer fb(reinterpret_cast<char*>(payload->data), payload->length);
    Cdr cdr(fb, Cdr::DEFAULT_ENDIAN, Cdr::DDS_CDR);
    try {
      cdr.read_encapsulation();
      cdr >> b->seq >> b->data;
    } catch (...) {
      return false;
    }
    return true;
  }
  std::function<uint32_t()> getSerializedSizeProvider(void* data) override {
    const size_t n = static_cast<Blob*>(data)->data.size();
    return [n] { return static_cast<uint32_t>(4 + 4 + 4 + n + 8); };
  }
  void* createData() override { return new Blob(); }
  void deleteData(void* data) override { delete static_cast<Blob*>(data); }
  bool getKey(void*, eprosima::fastrtps::rtps::InstanceHandle_t*, bool) override { return false; }
};

template <class Q>
void qos(Q& q) {
  q.reliability().kind = dds::RELIABLE_RELIABILITY_QOS;
  q.durability().kind = dds::VOLATILE_DURABILITY_QOS;
  q.history().kind = dds::KEEP_LAST_HISTORY_QOS;
  q.history().depth = 10;
  q.endpoint().history_memory_policy =
      eprosima::fastrtps::rtps::PREALLOCATED_WITH_REALLOC_MEMORY_MODE;
  q.data_sharing().off();
}

}  // namespace

Participant::Participant(uint32_t domain) {
  dds::DomainParticipantQos pqos = dds::PARTICIPANT_QOS_DEFAULT;
  pqos.transport().use_builtin_transports = false;
  auto udp = std::make_shared<eprosima::fastdds::rtps::UDPv4TransportDescriptor>();
  udp->interfaceWhiteList.emplace_back("127.0.0.1");
  udp->maxInitialPeersRange = 32;
  udp->sendBufferSize = 4 * 1024 * 1024;
  udp->receiveBufferSize = 4 * 1024 * 1024;
  pqos.transport().user_transports.push_back(udp);
  eprosima::fastrtps::rtps::Locator_t peer;
  eprosima::fastrtps::rtps::IPLocator::setIPv4(peer, 127, 0, 0, 1);
  peer.kind = LOCATOR_KIND_UDPv4;
  pqos.wire_protocol().builtin.initialPeersList.push_back(peer);
  pqos.wire_protocol().builtin.avoid_builtin_multicast = true;
  participant_ = dds::DomainParticipantFactory::get_instance()->create_participant(domain, pqos);
  if (!participant_) throw std::runtime_error("raw participant");
  dds::TypeSupport(new BlobType()).register_type(participant_);
  publisher_ = participant_->create_publisher(dds::PUBLISHER_QOS_DEFAULT);
  subscriber_ = participant_->create_subscriber(dds::SUBSCRIBER_QOS_DEFAULT);
}

Participant::~Participant() {
  participant_->delete_contained_entities();
  dds::DomainParticipantFactory::get_instance()->delete_participant(participant_);
}

dds::Topic* Participant::topic(const std::string& name) {
  if (auto* d = participant_->lookup_topicdescription(name)) {
    return static_cast<dds::Topic*>(d);
  }
  return participant_->create_topic(name, "bench::Blob", dds::TOPIC_QOS_DEFAULT);
}

dds::DataWriter* Participant::writer(const std::string& name, bool keep_acknowledged) {
  dds::DataWriterQos q = dds::DATAWRITER_QOS_DEFAULT;
  qos(q);
  if (keep_acknowledged) q.durability().kind = dds::TRANSIENT_LOCAL_DURABILITY_QOS;
  q.publish_mode().kind = dds::SYNCHRONOUS_PUBLISH_MODE;
  return publisher_->create_datawriter(topic(name), q);
}

dds::DataReader* Participant::reader(const std::string& name, dds::DataReaderListener* listener) {
  dds::DataReaderQos q = dds::DATAREADER_QOS_DEFAULT;
  qos(q);
  return subscriber_->create_datareader(topic(name), q, listener);
}

void Echo::on_data_available(dds::DataReader* reader) {
  dds::SampleInfo info;
  while (reader->take_next_sample(&blob_, &info) == ReturnCode_t::RETCODE_OK) {
    if (info.valid_data) out_->write(&blob_);
  }
}

void Waiter::on_data_available(dds::DataReader* reader) {
  dds::SampleInfo info;
  while (reader->take_next_sample(&blob_, &info) == ReturnCode_t::RETCODE_OK) {
    if (!info.valid_data) continue;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      last_ = blob_.seq;
    }
    cv_.notify_all();
  }
}

bool Waiter::wait_for(uint32_t seq) {
  std::unique_lock<std::mutex> lock(mutex_);
  return cv_.wait_for(lock, std::chrono::seconds(5), [&] { return last_ == seq; });
}

bool write(dds::DataWriter* writer, Blob& blob) { return writer->write(&blob); }

size_t matched(dds::DataWriter* writer) {
  dds::PublicationMatchedStatus s;
  writer->get_publication_matched_status(s);
  return static_cast<size_t>(s.current_count);
}

}  // namespace raw
