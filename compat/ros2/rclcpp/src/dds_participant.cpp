#include <stdexcept>
#include <string>
#include <vector>

#include <fastdds/dds/core/status/StatusMask.hpp>
#include <fastdds/dds/domain/DomainParticipantFactory.hpp>
#include <fastdds/dds/domain/DomainParticipantListener.hpp>
#include <fastdds/dds/domain/qos/DomainParticipantQos.hpp>
#include <fastdds/dds/publisher/qos/DataWriterQos.hpp>
#include <fastdds/dds/subscriber/DataReaderListener.hpp>
#include <fastdds/dds/subscriber/qos/DataReaderQos.hpp>
#include <fastdds/rtps/transport/UDPv4TransportDescriptor.h>

#include "rclcpp/detail/dds_participant.hpp"

#include "acknowledged_sample_sweeper.hpp"
#include "rclcpp/detail/wake.hpp"
#include "rclcpp/exceptions.hpp"

namespace rclcpp::detail {
namespace dds = eprosima::fastdds::dds;

namespace {

// Stateless, so one instance can serve every reader for the life of the
// process: it only wakes the executors.
class WakeListener : public dds::DataReaderListener {
 public:
  void on_data_available(dds::DataReader*) override { wake_all(); }
  void on_subscription_matched(dds::DataReader*, const dds::SubscriptionMatchedStatus&) override {
    wake_all();
  }
};

WakeListener& wake_listener() {
  static WakeListener* listener = new WakeListener();
  return *listener;
}

template <class QosT>
void apply_common_qos(QosT& q, const rmw_qos_profile_t& p) {
  switch (p.reliability) {
    case RMW_QOS_POLICY_RELIABILITY_RELIABLE:
      q.reliability().kind = dds::RELIABLE_RELIABILITY_QOS;
      break;
    case RMW_QOS_POLICY_RELIABILITY_BEST_EFFORT:
      q.reliability().kind = dds::BEST_EFFORT_RELIABILITY_QOS;
      break;
    default:
      break;
  }
  switch (p.durability) {
    case RMW_QOS_POLICY_DURABILITY_VOLATILE:
      q.durability().kind = dds::VOLATILE_DURABILITY_QOS;
      break;
    case RMW_QOS_POLICY_DURABILITY_TRANSIENT_LOCAL:
      q.durability().kind = dds::TRANSIENT_LOCAL_DURABILITY_QOS;
      break;
    default:
      break;
  }
  switch (p.history) {
    case RMW_QOS_POLICY_HISTORY_KEEP_ALL:
      q.history().kind = dds::KEEP_ALL_HISTORY_QOS;
      break;
    case RMW_QOS_POLICY_HISTORY_KEEP_LAST:
      q.history().kind = dds::KEEP_LAST_HISTORY_QOS;
      q.history().depth = p.depth > 0 ? static_cast<int32_t>(p.depth) : 1;
      break;
    default:
      break;
  }
  // Messages are of unbounded size: payloads grow as needed.
  q.endpoint().history_memory_policy =
      eprosima::fastrtps::rtps::PREALLOCATED_WITH_REALLOC_MEMORY_MODE;
  q.data_sharing().off();
}

// A reliable VOLATILE writer keeps its samples once every reader has
// acknowledged them instead of dropping them there. Fast DDS 2.9 deadlocks
// such a writer whose reader leaves while a repair to it waits in the flow
// controller: the thread that removes the reader holds the writer's sender
// locks and, as the reader's leaving completes the acknowledgement, drops
// that sample, which needs the flow controller's mutex; the flow
// controller's thread holds that mutex and waits for the same sender lock
// to send what it gathered. Small samples are repaired too (a stalled
// reader loses them from its socket), so every reliable writer is exposed,
// not only writers of fragmented ones. A writer that keeps its samples never
// drops one there; the participant's sweeper drops them instead, from a
// thread that holds none of the writer's locks
// (acknowledged_sample_sweeper.hpp).
//
// The writer still offers, and is, VOLATILE: its RTPS writer (which sends
// nothing written before a reader matched) and what discovery announces are
// made from the QoS it was created with. Only the check that drops a
// sample once it is acknowledged by all reads the writer's QoS afterwards,
// and it drops nothing for TRANSIENT_LOCAL; so the durability is marked
// there, in the writer's own QoS, before anything is written. Nothing of
// the layer calls set_qos on a writer or its publisher, which would
// announce the mark.
void ask_for_acknowledgements_often(dds::DataWriterQos& q) {
  // Readers acknowledge when the writer's heartbeat asks them to: every
  // 3 s by default, or with large data. Asking every 100 ms lets the
  // sweeper find a small sample acknowledged that soon after it went out.
  q.reliable_writer_qos().times.heartbeatPeriod = eprosima::fastrtps::Duration_t(0, 100'000'000);
}

void keep_acknowledged_samples(dds::DataWriter& writer) {
  auto& qos = const_cast<dds::DataWriterQos&>(writer.get_qos());
  qos.durability().kind = dds::TRANSIENT_LOCAL_DURABILITY_QOS;
}

// The node whose entities this thread is creating (see NodeScope).
thread_local const void* creating_node = nullptr;

// The participant's start: the default profile of the Fast DDS XML files
// (FASTRTPS_DEFAULT_PROFILES_FILE or DEFAULT_FASTRTPS_PROFILES.xml), as
// rmw_fastrtps starts from it, then what ROS 2 sets on top.
dds::DomainParticipantQos default_participant_qos() {
  auto* factory = dds::DomainParticipantFactory::get_instance();
  factory->load_profiles();
  dds::DomainParticipantQos pqos = factory->get_default_participant_qos();
  pqos.name("/");
  // Graph tools read the security enclave of a ROS participant from here.
  const std::string enclave = "enclave=/;";
  pqos.user_data().data_vec(
      std::vector<eprosima::fastrtps::rtps::octet>(enclave.begin(), enclave.end()));
  return pqos;
}

}  // namespace

// Keeps the per-topic endpoint sets up to date from discovery; local
// endpoints are added by create_writer/create_reader as well (sets, so an
// endpoint reported both ways counts once).
class DdsParticipant::DiscoveryListener : public dds::DomainParticipantListener {
 public:
  explicit DiscoveryListener(DdsParticipant& owner) : owner_(owner) {}
  void on_publisher_discovery(dds::DomainParticipant*,
                              eprosima::fastrtps::rtps::WriterDiscoveryInfo&& info) override {
    using Info = eprosima::fastrtps::rtps::WriterDiscoveryInfo;
    const bool present =
        info.status == Info::DISCOVERED_WRITER || info.status == Info::CHANGED_QOS_WRITER;
    owner_.track_endpoint(info.info.topicName().to_string(), info.info.guid(), false, present);
  }
  void on_subscriber_discovery(dds::DomainParticipant*,
                               eprosima::fastrtps::rtps::ReaderDiscoveryInfo&& info) override {
    using Info = eprosima::fastrtps::rtps::ReaderDiscoveryInfo;
    const bool present =
        info.status == Info::DISCOVERED_READER || info.status == Info::CHANGED_QOS_READER;
    owner_.track_endpoint(info.info.topicName().to_string(), info.info.guid(), true, present);
  }

 private:
  DdsParticipant& owner_;
};

NodeScope::NodeScope(const void* node_key) : previous_(creating_node) { creating_node = node_key; }

NodeScope::~NodeScope() { creating_node = previous_; }

DdsParticipant::DdsParticipant(uint32_t domain_id, bool localhost_only)
    : domain_id_(domain_id),
      discovery_listener_(std::make_unique<DiscoveryListener>(*this)),
      sweeper_(std::make_unique<AcknowledgedSampleSweeper>()) {
  dds::DomainParticipantQos pqos = default_participant_qos();
  if (localhost_only) {
    // Only the loopback interface: unicast discovery through 127.0.0.1 and
    // no multicast, so nothing is sent on any other interface.
    pqos.transport().use_builtin_transports = false;
    auto udp = std::make_shared<eprosima::fastdds::rtps::UDPv4TransportDescriptor>();
    udp->interfaceWhiteList.emplace_back("127.0.0.1");
    // Probe the ports of more participants per host than the default four,
    // so that several processes on one domain find each other.
    udp->maxInitialPeersRange = 32;
    // Camera images are megabytes: with the kernel's default socket buffers
    // their fragments overflow and must be repaired, at a fraction of the
    // speed. Larger buffers (capped by net.core.[rw]mem_max) avoid that.
    udp->sendBufferSize = 4 * 1024 * 1024;
    udp->receiveBufferSize = 4 * 1024 * 1024;
    pqos.transport().user_transports.push_back(udp);
    eprosima::fastrtps::rtps::Locator_t peer;
    eprosima::fastrtps::rtps::IPLocator::setIPv4(peer, 127, 0, 0, 1);
    peer.kind = LOCATOR_KIND_UDPv4;
    pqos.wire_protocol().builtin.initialPeersList.push_back(peer);
    pqos.wire_protocol().builtin.avoid_builtin_multicast = true;
    pqos.wire_protocol().builtin.metatrafficMulticastLocatorList.clear();
  }
  participant_ = dds::DomainParticipantFactory::get_instance()->create_participant(
      domain_id, pqos, discovery_listener_.get(), dds::StatusMask::none());
  if (!participant_) {
    throw exceptions::RCLError("failed to create the DDS participant on domain " +
                               std::to_string(domain_id));
  }
  publisher_ = participant_->create_publisher(dds::PUBLISHER_QOS_DEFAULT);
  subscriber_ = participant_->create_subscriber(dds::SUBSCRIBER_QOS_DEFAULT);
  if (!publisher_ || !subscriber_) {
    participant_->delete_contained_entities();
    dds::DomainParticipantFactory::get_instance()->delete_participant(participant_);
    throw exceptions::RCLError("failed to create the DDS publisher or subscriber");
  }
  create_graph_writer();
}

void DdsParticipant::create_graph_writer() {
  // Not a ROS topic: no "rt/" prefix, and no node owns the writer.
  rmw_qos_profile_t qos = rmw_qos_profile_default;
  qos.history = RMW_QOS_POLICY_HISTORY_KEEP_LAST;
  qos.depth = 1;
  qos.reliability = RMW_QOS_POLICY_RELIABILITY_RELIABLE;
  qos.durability = RMW_QOS_POLICY_DURABILITY_TRANSIENT_LOCAL;
  auto* topic = topic_for<rmw_dds_common::msg::ParticipantEntitiesInfo>("ros_discovery_info");
  NodeScope no_node(nullptr);
  graph_.set_writer(create_writer(topic, qos), participant_->guid());
}

size_t DdsParticipant::count_writers(const std::string& dds_topic) const {
  std::lock_guard<std::mutex> lock(endpoints_mutex_);
  auto it = topic_writers_.find(dds_topic);
  return it == topic_writers_.end() ? 0 : it->second.size();
}

size_t DdsParticipant::count_readers(const std::string& dds_topic) const {
  std::lock_guard<std::mutex> lock(endpoints_mutex_);
  auto it = topic_readers_.find(dds_topic);
  return it == topic_readers_.end() ? 0 : it->second.size();
}

void DdsParticipant::track_endpoint(const std::string& dds_topic,
                                    const eprosima::fastrtps::rtps::GUID_t& guid, bool is_reader,
                                    bool present) {
  std::lock_guard<std::mutex> lock(endpoints_mutex_);
  auto& by_topic = is_reader ? topic_readers_ : topic_writers_;
  if (present) {
    by_topic[dds_topic].insert(guid);
  } else if (auto it = by_topic.find(dds_topic); it != by_topic.end()) {
    it->second.erase(guid);
  }
}

DdsParticipant::~DdsParticipant() {
  sweeper_.reset();
  graph_.set_writer(nullptr, participant_->guid());
  participant_->set_listener(nullptr);
  participant_->delete_contained_entities();
  dds::DomainParticipantFactory::get_instance()->delete_participant(participant_);
}

dds::Topic* DdsParticipant::topic(const std::string& topic_name, const std::string& type_name,
                                  const std::function<dds::TopicDataType*()>& make_type) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = topics_.find(topic_name);
  if (it != topics_.end()) {
    if (it->second->get_type_name() != type_name) {
      throw exceptions::RCLError("topic '" + topic_name + "' is already in use with type '" +
                                 it->second->get_type_name() + "', not '" + type_name + "'");
    }
    return it->second;
  }
  if (!participant_->find_type(type_name).get()) {
    dds::TypeSupport ts(make_type());
    if (ts.register_type(participant_) != ReturnCode_t::RETCODE_OK) {
      throw exceptions::RCLError("failed to register type '" + type_name + "'");
    }
  }
  dds::Topic* t = participant_->create_topic(topic_name, type_name, dds::TOPIC_QOS_DEFAULT);
  if (!t) {
    throw exceptions::RCLError("failed to create topic '" + topic_name + "'");
  }
  topics_.emplace(topic_name, t);
  return t;
}

dds::Topic* DdsParticipant::topic_for(const std::string& topic_name, const MessageOps& ops) {
  return topic(topic_name, ops.dds_type_name(), [&ops] { return new ErasedMessageType(ops); });
}

dds::DataWriter* DdsParticipant::create_writer(dds::Topic* topic, const rmw_qos_profile_t& qos,
                                               dds::DataWriterListener* listener,
                                               std::shared_ptr<std::mutex>* kept_write_mutex) {
  dds::DataWriterQos wqos = dds::DATAWRITER_QOS_DEFAULT;
  apply_common_qos(wqos, qos);
  const bool keep = kept_write_mutex && wqos.reliability().kind == dds::RELIABLE_RELIABILITY_QOS &&
                    wqos.durability().kind == dds::VOLATILE_DURABILITY_QOS;
  if (keep) ask_for_acknowledgements_often(wqos);
  wqos.publish_mode().kind = dds::SYNCHRONOUS_PUBLISH_MODE;
  dds::DataWriter* w = listener ? publisher_->create_datawriter(
                                      topic, wqos, listener, dds::StatusMask::publication_matched())
                                : publisher_->create_datawriter(topic, wqos);
  if (!w) {
    throw exceptions::RCLError("failed to create a DDS writer on '" + topic->get_name() + "'");
  }
  if (keep) {
    keep_acknowledged_samples(*w);
    *kept_write_mutex = sweeper_->add(w);
  }
  track_endpoint(topic->get_name(), w->guid(), false, true);
  if (creating_node) graph_.add_endpoint(creating_node, w->guid(), false);
  return w;
}

dds::DataReader* DdsParticipant::create_reader(dds::Topic* topic, const rmw_qos_profile_t& qos) {
  dds::DataReaderQos rqos = dds::DATAREADER_QOS_DEFAULT;
  apply_common_qos(rqos, qos);
  dds::StatusMask mask = dds::StatusMask::data_available()
                         << dds::StatusMask::subscription_matched();
  dds::DataReader* r = subscriber_->create_datareader(topic, rqos, &wake_listener(), mask);
  if (!r) {
    throw exceptions::RCLError("failed to create a DDS reader on '" + topic->get_name() + "'");
  }
  track_endpoint(topic->get_name(), r->guid(), true, true);
  if (creating_node) graph_.add_endpoint(creating_node, r->guid(), true);
  return r;
}

void DdsParticipant::delete_writer(dds::DataWriter* writer) {
  if (writer) {
    sweeper_->remove(writer);
    track_endpoint(writer->get_topic()->get_name(), writer->guid(), false, false);
    graph_.remove_endpoint(writer->guid());
    writer->set_listener(nullptr);
    publisher_->delete_datawriter(writer);
  }
}

void DdsParticipant::delete_reader(dds::DataReader* reader) {
  if (reader) {
    track_endpoint(reader->get_topicdescription()->get_name(), reader->guid(), true, false);
    graph_.remove_endpoint(reader->guid());
    reader->set_listener(nullptr);
    subscriber_->delete_datareader(reader);
  }
}

bool write_message(dds::DataWriter* writer, const MessageOps& ops, const void* msg,
                   eprosima::fastrtps::rtps::WriteParams* params) {
  OutgoingSample sample;
  if (ops.serialized_size) {
    sample.message = msg;
    sample.length = serialized_length(ops, msg);
    if (sample.length == 0) return false;
  } else {
    sample.bytes = serialize_to_thread_buffer(ops, msg);
    sample.length = sample.bytes.length;
  }
  const bool ok = params ? writer->write(&sample, *params) : writer->write(&sample);
  if (!ok && sample.error) std::rethrow_exception(sample.error);
  return ok;
}

}  // namespace rclcpp::detail
