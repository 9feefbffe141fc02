#include "rclcpp/detail/endpoints.hpp"

#include <cstring>
#include <mutex>

#include <fastdds/dds/subscriber/SampleInfo.hpp>
#include <fastdds/rtps/common/WriteParams.h>

#include "rclcpp/detail/dds_participant.hpp"
#include "rclcpp/detail/matched_readers.hpp"
#include "rclcpp/detail/sample_identity.hpp"

namespace rclcpp::detail {
namespace dds = eprosima::fastdds::dds;

namespace {

rmw_request_id_t request_id_of(const eprosima::fastrtps::rtps::SampleIdentity& identity) {
  rmw_request_id_t id{};
  guid_to_bytes(identity.writer_guid(), id.writer_guid);
  id.sequence_number = to_int64(identity.sequence_number());
  return id;
}

bool is_unknown_guid(const int8_t guid[16]) {
  for (int i = 0; i < 16; ++i) {
    if (guid[i] != 0) return false;
  }
  return true;
}

}  // namespace

struct Writer::Impl {
  Impl(std::shared_ptr<DdsParticipant> p, const MessageOps& o)
      : participant(std::move(p)), ops(o) {}
  ~Impl() { participant->delete_writer(writer); }

  // Writes hold the mutex the participant's sweeper takes, when it sweeps
  // this writer (see DdsParticipant::create_writer).
  template <class... Params>
  bool write(const void* message, Params*... params) {
    std::unique_lock<std::mutex> lock;
    if (kept_write_mutex) lock = std::unique_lock<std::mutex>(*kept_write_mutex);
    return write_message(writer, ops, message, params...);
  }

  std::shared_ptr<DdsParticipant> participant;
  const MessageOps& ops;
  // Outlives the writer: members go after the destructor body.
  std::unique_ptr<MatchedReaders> matched;
  dds::DataWriter* writer = nullptr;
  std::shared_ptr<std::mutex> kept_write_mutex;
};

Writer::Writer(std::shared_ptr<DdsParticipant> participant, const std::string& dds_topic,
               const MessageOps& ops, const rmw_qos_profile_t& qos, bool track_readers)
    : impl_(std::make_unique<Impl>(std::move(participant), ops)) {
  auto* topic = impl_->participant->topic_for(dds_topic, ops);
  if (track_readers) impl_->matched = std::make_unique<MatchedReaders>();
  impl_->writer =
      impl_->participant->create_writer(topic, qos, impl_->matched.get(), &impl_->kept_write_mutex);
}

Writer::~Writer() = default;

bool Writer::write(const void* message) { return impl_->write(message); }

bool Writer::write_request(const void* message, const int8_t reply_reader[16],
                           int64_t* sequence_number) {
  eprosima::fastrtps::rtps::WriteParams params;
  // Name our reply reader as the addressee, as ROS 2 clients do.
  params.related_sample_identity().writer_guid(guid_from_bytes(reply_reader));
  if (!impl_->write(message, &params)) return false;
  *sequence_number = to_int64(params.sample_identity().sequence_number());
  return true;
}

bool Writer::write_reply(const void* message, const rmw_request_id_t& request) {
  eprosima::fastrtps::rtps::WriteParams params;
  params.related_sample_identity().writer_guid(guid_from_bytes(request.writer_guid));
  params.related_sample_identity().sequence_number(to_sequence_number(request.sequence_number));
  // A client that has just appeared may not be matched on the reply topic
  // yet; give discovery a moment rather than dropping the reply.
  if (impl_->matched) {
    const bool named_reader = is_reader_guid(request.writer_guid);
    impl_->matched->wait_matched(named_reader ? request.writer_guid : nullptr);
  }
  return impl_->write(message, &params);
}

size_t Writer::matched_readers() const {
  dds::PublicationMatchedStatus status;
  impl_->writer->get_publication_matched_status(status);
  return static_cast<size_t>(status.current_count);
}

bool Writer::wait_for_acknowledgments(std::chrono::nanoseconds timeout) const {
  const eprosima::fastrtps::Duration_t wait =
      timeout.count() < 0
          ? eprosima::fastrtps::c_TimeInfinite
          : eprosima::fastrtps::Duration_t(static_cast<int32_t>(timeout.count() / 1'000'000'000),
                                           static_cast<uint32_t>(timeout.count() % 1'000'000'000));
  return impl_->writer->wait_for_acknowledgments(wait) == ReturnCode_t::RETCODE_OK;
}

void Writer::guid(int8_t out[16]) const { guid_to_bytes(impl_->writer->guid(), out); }

struct Reader::Impl {
  explicit Impl(std::shared_ptr<DdsParticipant> p) : participant(std::move(p)) {}
  ~Impl() { participant->delete_reader(reader); }

  std::shared_ptr<DdsParticipant> participant;
  dds::DataReader* reader = nullptr;
};

Reader::Reader(std::shared_ptr<DdsParticipant> participant, const std::string& dds_topic,
               const MessageOps& ops, const rmw_qos_profile_t& qos)
    : impl_(std::make_unique<Impl>(std::move(participant))) {
  auto* topic = impl_->participant->topic_for(dds_topic, ops);
  impl_->reader = impl_->participant->create_reader(topic, qos);
}

Reader::~Reader() = default;

bool Reader::take(void* out, SampleMeta* meta) {
  dds::SampleInfo info;
  // Skip samples that carry no data (lifecycle notices) or do not decode.
  for (int attempts = 0; attempts < 64; ++attempts) {
    const auto rc = impl_->reader->take_next_sample(out, &info);
    if (rc == ReturnCode_t::RETCODE_NO_DATA) return false;
    if (rc == ReturnCode_t::RETCODE_OK && info.valid_data) {
      if (meta) {
        meta->sample_identity = request_id_of(info.sample_identity);
        meta->related_sample_identity = request_id_of(info.related_sample_identity);
        meta->source_timestamp = info.source_timestamp.to_ns();
        meta->received_timestamp = info.reception_timestamp.to_ns();
      }
      return true;
    }
  }
  return false;
}

bool Reader::has_unread() const { return impl_->reader->get_unread_count() > 0; }

size_t Reader::matched_writers() const {
  dds::SubscriptionMatchedStatus status;
  impl_->reader->get_subscription_matched_status(status);
  return static_cast<size_t>(status.current_count);
}

void Reader::guid(int8_t out[16]) const { guid_to_bytes(impl_->reader->guid(), out); }

rmw_request_id_t reply_address(const SampleMeta& request) {
  rmw_request_id_t header{};
  const auto& related = request.related_sample_identity.writer_guid;
  const auto& addressee = is_unknown_guid(related) ? request.sample_identity.writer_guid : related;
  std::memcpy(header.writer_guid, addressee, sizeof(header.writer_guid));
  header.sequence_number = request.sample_identity.sequence_number;
  return header;
}

bool is_reply_to(const SampleMeta& reply, const Writer& request_writer,
                 const Reader& reply_reader) {
  int8_t writer_guid[16];
  int8_t reader_guid[16];
  request_writer.guid(writer_guid);
  reply_reader.guid(reader_guid);
  const auto* to = reply.related_sample_identity.writer_guid;
  return std::memcmp(to, writer_guid, 16) == 0 || std::memcmp(to, reader_guid, 16) == 0;
}

}  // namespace rclcpp::detail
