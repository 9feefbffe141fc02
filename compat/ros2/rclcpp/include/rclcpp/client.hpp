#pragma once
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "rclcpp/context.hpp"
#include "rclcpp/detail/endpoints.hpp"
#include "rclcpp/detail/executable.hpp"
#include "rclcpp/detail/names.hpp"
#include "rclcpp/detail/wake.hpp"
#include "rclcpp/exceptions.hpp"
#include "rclcpp/qos.hpp"

namespace rclcpp {

namespace detail {
// A future together with the id of the request it waits for.
template <class FutureT>
struct FutureAndRequestId {
  FutureT future;
  int64_t request_id;

  FutureAndRequestId(FutureT impl, int64_t req_id) : future(std::move(impl)), request_id(req_id) {}
  auto get() { return future.get(); }
  bool valid() const noexcept { return future.valid(); }
  void wait() const { future.wait(); }
  template <class Rep, class Period>
  std::future_status wait_for(const std::chrono::duration<Rep, Period>& timeout) const {
    return future.wait_for(timeout);
  }
  template <class Clock, class Duration>
  std::future_status wait_until(const std::chrono::time_point<Clock, Duration>& t) const {
    return future.wait_until(t);
  }
};
}  // namespace detail

class ClientBase : public detail::Executable {
 public:
  using SharedPtr = std::shared_ptr<ClientBase>;
  // The reply reader first, then the request writer.
  ClientBase(std::shared_ptr<detail::DdsParticipant> participant, Context::SharedPtr context,
             const std::string& service_name, const detail::MessageOps& request_ops,
             const detail::MessageOps& response_ops, const rmw_qos_profile_t& qos)
      : context_(std::move(context)), service_name_(service_name) {
    reply_reader_ = std::make_unique<detail::Reader>(
        participant, detail::service_reply_to_dds(service_name), response_ops, qos);
    request_writer_ = std::make_unique<detail::Writer>(
        std::move(participant), detail::service_request_to_dds(service_name), request_ops, qos);
  }
  ~ClientBase() override {
    request_writer_.reset();
    reply_reader_.reset();
  }
  ClientBase(const ClientBase&) = delete;
  ClientBase& operator=(const ClientBase&) = delete;

  const char* get_service_name() const { return service_name_.c_str(); }

  // True when a server is matched on both the request and the reply topic.
  bool service_is_ready() const {
    return request_writer_->matched_readers() > 0 && reply_reader_->matched_writers() > 0;
  }

  // Waits until a server is ready; a negative timeout waits for ever.
  // False on timeout or when the context shuts down.
  template <class RepT = int64_t, class RatioT = std::milli>
  bool wait_for_service(
      std::chrono::duration<RepT, RatioT> timeout = std::chrono::duration<RepT, RatioT>(-1)) {
    const auto start = std::chrono::steady_clock::now();
    const bool forever = timeout < std::chrono::duration<RepT, RatioT>::zero();
    for (;;) {
      if (service_is_ready()) return true;
      if (!context_->is_valid()) return false;
      if (!forever && std::chrono::steady_clock::now() - start >= timeout) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  bool is_ready() override { return reply_reader_->has_unread(); }

 protected:
  Context::SharedPtr context_;
  std::string service_name_;
  std::unique_ptr<detail::Reader> reply_reader_;
  std::unique_ptr<detail::Writer> request_writer_;
};

template <class ServiceT>
class Client : public ClientBase {
 public:
  using SharedPtr = std::shared_ptr<Client>;
  using Request = typename ServiceT::Request;
  using Response = typename ServiceT::Response;
  using SharedRequest = std::shared_ptr<Request>;
  using SharedResponse = std::shared_ptr<Response>;
  using Promise = std::promise<SharedResponse>;
  using SharedPromise = std::shared_ptr<Promise>;
  using Future = std::future<SharedResponse>;
  using SharedFuture = std::shared_future<SharedResponse>;
  using CallbackType = std::function<void(SharedFuture)>;

  struct FutureAndRequestId : detail::FutureAndRequestId<Future> {
    using detail::FutureAndRequestId<Future>::FutureAndRequestId;
    SharedFuture share() noexcept { return this->future.share(); }
  };
  struct SharedFutureAndRequestId : detail::FutureAndRequestId<SharedFuture> {
    using detail::FutureAndRequestId<SharedFuture>::FutureAndRequestId;
  };

  Client(std::shared_ptr<detail::DdsParticipant> participant, Context::SharedPtr context,
         const std::string& service_name, const rmw_qos_profile_t& qos)
      : ClientBase(std::move(participant), std::move(context), service_name,
                   detail::message_ops<Request>(), detail::message_ops<Response>(), qos) {}

  FutureAndRequestId async_send_request(SharedRequest request) {
    auto promise = std::make_shared<Promise>();
    Future f = promise->get_future();
    const int64_t id = send(*request, Pending{promise, nullptr, SharedFuture()});
    return FutureAndRequestId(std::move(f), id);
  }

  template <class CallbackT>
  SharedFutureAndRequestId async_send_request(SharedRequest request, CallbackT&& cb) {
    auto promise = std::make_shared<Promise>();
    SharedFuture f = promise->get_future().share();
    const int64_t id =
        send(*request, Pending{promise, CallbackType(std::forward<CallbackT>(cb)), f});
    return SharedFutureAndRequestId(std::move(f), id);
  }

  bool remove_pending_request(int64_t request_id) {
    std::lock_guard<std::mutex> lock(pending_mutex_);
    return pending_.erase(request_id) > 0;
  }
  size_t prune_pending_requests() {
    std::lock_guard<std::mutex> lock(pending_mutex_);
    const size_t n = pending_.size();
    pending_.clear();
    return n;
  }

  bool execute() override {
    auto response = std::make_shared<Response>();
    detail::SampleMeta meta;
    if (!reply_reader_->take(response.get(), &meta)) return false;
    // Replies to other clients of the same service are not ours.
    if (!detail::is_reply_to(meta, *request_writer_, *reply_reader_)) return true;
    const int64_t id = meta.related_sample_identity.sequence_number;
    Pending p;
    {
      std::lock_guard<std::mutex> lock(pending_mutex_);
      auto it = pending_.find(id);
      if (it == pending_.end()) return true;
      p = std::move(it->second);
      pending_.erase(it);
    }
    p.promise->set_value(response);
    if (p.callback) p.callback(p.shared_future);
    return true;
  }

 private:
  struct Pending {
    SharedPromise promise;
    CallbackType callback;
    SharedFuture shared_future;
  };

  int64_t send(const Request& request, Pending pending) {
    int8_t reply_reader[16];
    reply_reader_->guid(reply_reader);
    // Hold the lock across the write so that a fast reply finds its entry.
    std::lock_guard<std::mutex> lock(pending_mutex_);
    int64_t id = 0;
    if (!request_writer_->write_request(&request, reply_reader, &id)) {
      throw exceptions::RCLError("failed to send a request to '" + service_name_ + "'");
    }
    pending_.emplace(id, std::move(pending));
    return id;
  }

  std::mutex pending_mutex_;
  std::map<int64_t, Pending> pending_;
};

}  // namespace rclcpp
