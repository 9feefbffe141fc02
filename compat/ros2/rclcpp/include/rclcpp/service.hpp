#pragma once
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <type_traits>

#include <fastdds/dds/subscriber/SampleInfo.hpp>
#include <fastdds/rtps/common/WriteParams.h>

#include "rclcpp/detail/dds_participant.hpp"
#include "rclcpp/detail/executable.hpp"
#include "rclcpp/detail/names.hpp"
#include "rclcpp/detail/sample_identity.hpp"
#include "rclcpp/exceptions.hpp"
#include "rclcpp/qos.hpp"
#include "rmw/types.h"

namespace rclcpp {

namespace detail {
// Which client reply readers the reply writer has matched, so that a reply
// waits for the reader it is addressed to rather than being lost to a
// client that has only just appeared, and which ones have left again, so
// that a reply to a client that is gone does not wait at all.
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
}  // namespace detail

class ServiceBase : public detail::Executable {
 public:
  using SharedPtr = std::shared_ptr<ServiceBase>;
  explicit ServiceBase(std::shared_ptr<detail::DdsParticipant> participant,
                       const std::string& service_name)
      : participant_(std::move(participant)), service_name_(service_name) {}
  ~ServiceBase() override {
    participant_->delete_reader(request_reader_);
    participant_->delete_writer(reply_writer_);
  }
  ServiceBase(const ServiceBase&) = delete;
  ServiceBase& operator=(const ServiceBase&) = delete;

  const char* get_service_name() const { return service_name_.c_str(); }
  bool is_ready() override { return request_reader_->get_unread_count() > 0; }

 protected:
  std::shared_ptr<detail::DdsParticipant> participant_;
  std::string service_name_;
  eprosima::fastdds::dds::DataReader* request_reader_ = nullptr;
  eprosima::fastdds::dds::DataWriter* reply_writer_ = nullptr;
  // Outlives the writer: members go after the destructor body.
  detail::MatchedReaders matched_readers_;
};

template <class ServiceT>
class Service : public ServiceBase {
 public:
  using SharedPtr = std::shared_ptr<Service>;
  using Request = typename ServiceT::Request;
  using Response = typename ServiceT::Response;
  using CallbackType =
      std::function<void(const std::shared_ptr<rmw_request_id_t>, const std::shared_ptr<Request>,
                         std::shared_ptr<Response>)>;

  Service(std::shared_ptr<detail::DdsParticipant> participant, const std::string& service_name,
          CallbackType callback, const rmw_qos_profile_t& qos)
      : ServiceBase(std::move(participant), service_name), callback_(std::move(callback)) {
    auto* rq =
        participant_->template topic_for<Request>(detail::service_request_to_dds(service_name));
    auto* rr =
        participant_->template topic_for<Response>(detail::service_reply_to_dds(service_name));
    request_reader_ = participant_->create_reader(rq, qos);
    reply_writer_ = participant_->create_writer(rr, qos, &matched_readers_);
  }

  bool execute() override {
    auto request = std::make_shared<Request>();
    eprosima::fastdds::dds::SampleInfo info;
    bool got = false;
    for (int attempts = 0; attempts < 64 && !got; ++attempts) {
      const auto rc = request_reader_->take_next_sample(request.get(), &info);
      if (rc == ReturnCode_t::RETCODE_NO_DATA) return false;
      got = rc == ReturnCode_t::RETCODE_OK && info.valid_data;
    }
    if (!got) return false;
    auto header = std::make_shared<rmw_request_id_t>();
    // Replies go to the client's reply reader when the client named it,
    // else to the writer that sent the request.
    const auto& related = info.related_sample_identity.writer_guid();
    const auto& addressee = related == eprosima::fastrtps::rtps::GUID_t::unknown()
                                ? info.sample_identity.writer_guid()
                                : related;
    detail::guid_to_bytes(addressee, header->writer_guid);
    header->sequence_number = detail::to_int64(info.sample_identity.sequence_number());
    auto response = std::make_shared<Response>();
    callback_(header, request, response);
    send_response(*header, *response);
    return true;
  }

  void send_response(rmw_request_id_t& req_id, Response& response) {
    eprosima::fastrtps::rtps::WriteParams params;
    params.related_sample_identity().writer_guid(detail::guid_from_bytes(req_id.writer_guid));
    params.related_sample_identity().sequence_number(
        detail::to_sequence_number(req_id.sequence_number));
    // A client that has just appeared may not be matched on the reply topic
    // yet; give discovery a moment rather than dropping the reply.
    const bool named_reader = detail::is_reader_guid(req_id.writer_guid);
    matched_readers_.wait_matched(named_reader ? req_id.writer_guid : nullptr);
    if (!detail::write_message(reply_writer_, response, &params)) {
      throw exceptions::RCLError("failed to send the response of '" + service_name_ + "'");
    }
  }

  // (request, response) or (header, request, response).
  template <class CallbackT>
  static CallbackType adapt(CallbackT&& cb) {
    using F = std::decay_t<CallbackT>;
    return [f = F(std::forward<CallbackT>(cb))](const std::shared_ptr<rmw_request_id_t> header,
                                                const std::shared_ptr<Request> request,
                                                std::shared_ptr<Response> response) mutable {
      if constexpr (std::is_invocable_v<F&, const std::shared_ptr<rmw_request_id_t>,
                                        const std::shared_ptr<Request>,
                                        std::shared_ptr<Response>>) {
        f(header, request, response);
      } else {
        f(request, response);
      }
    };
  }

 private:
  CallbackType callback_;
};

}  // namespace rclcpp
