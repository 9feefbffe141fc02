#pragma once
#include <functional>
#include <memory>
#include <string>
#include <type_traits>

#include "rclcpp/detail/endpoints.hpp"
#include "rclcpp/detail/executable.hpp"
#include "rclcpp/detail/names.hpp"
#include "rclcpp/exceptions.hpp"
#include "rclcpp/qos.hpp"
#include "rmw/types.h"

namespace rclcpp {

class ServiceBase : public detail::Executable {
 public:
  using SharedPtr = std::shared_ptr<ServiceBase>;
  // The request reader first, then the reply writer, which follows the
  // reply readers it matches.
  ServiceBase(std::shared_ptr<detail::DdsParticipant> participant, const std::string& service_name,
              const detail::MessageOps& request_ops, const detail::MessageOps& response_ops,
              const rmw_qos_profile_t& qos)
      : service_name_(service_name) {
    request_reader_ = std::make_unique<detail::Reader>(
        participant, detail::service_request_to_dds(service_name), request_ops, qos);
    reply_writer_ = std::make_unique<detail::Writer>(std::move(participant),
                                                     detail::service_reply_to_dds(service_name),
                                                     response_ops, qos, true);
  }
  ~ServiceBase() override {
    request_reader_.reset();
    reply_writer_.reset();
  }
  ServiceBase(const ServiceBase&) = delete;
  ServiceBase& operator=(const ServiceBase&) = delete;

  const char* get_service_name() const { return service_name_.c_str(); }
  bool is_ready() override { return request_reader_->has_unread(); }

 protected:
  std::string service_name_;
  std::unique_ptr<detail::Reader> request_reader_;
  std::unique_ptr<detail::Writer> reply_writer_;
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
      : ServiceBase(std::move(participant), service_name, detail::message_ops<Request>(),
                    detail::message_ops<Response>(), qos),
        callback_(std::move(callback)) {}

  bool execute() override {
    auto request = std::make_shared<Request>();
    detail::SampleMeta meta;
    if (!request_reader_->take(request.get(), &meta)) return false;
    // Replies go to the client's reply reader when the client named it,
    // else to the writer that sent the request.
    auto header = std::make_shared<rmw_request_id_t>(detail::reply_address(meta));
    auto response = std::make_shared<Response>();
    callback_(header, request, response);
    send_response(*header, *response);
    return true;
  }

  void send_response(rmw_request_id_t& req_id, Response& response) {
    if (!reply_writer_->write_reply(&response, req_id)) {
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
