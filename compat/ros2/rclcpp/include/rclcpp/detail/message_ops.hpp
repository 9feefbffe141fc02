// One message type as the client library's compiled part sees it: a small
// record of functions over untyped pointers, filled in from the type's
// generated support. Publishers, subscriptions, services and clients hand
// it to the non-template endpoints, so the middleware stays out of the
// headers that node code includes.
#pragma once
#include <cstddef>
#include <type_traits>
#include <utility>

#include "rosidl_runtime_cpp/type_support.hpp"

namespace rclcpp::detail {

// True when the generated support of MsgT offers serialized_size().
template <class MsgT, class = void>
struct has_serialized_size : std::false_type {};
template <class MsgT>
struct has_serialized_size<
    MsgT, std::void_t<decltype(rosidl_runtime_cpp::MessageTypeSupport<MsgT>::serialized_size(
              std::declval<const MsgT&>(), size_t{0}, static_cast<char*>(nullptr)))>>
    : std::true_type {};

struct MessageOps {
  const char* (*dds_type_name)();
  void* (*create)();
  void (*destroy)(void*);
  void (*serialize)(eprosima::fastcdr::Cdr&, const void*);
  void (*deserialize)(eprosima::fastcdr::Cdr&, void*);
  // Where the serialised form ends (see rosidl_runtime_cpp/cdr_size.hpp);
  // nullptr when the generated support does not offer it.
  size_t (*serialized_size)(const void*, size_t offset, char* clear_padding);
};

template <class MsgT>
struct MessageOpsOf {
  using Support = rosidl_runtime_cpp::MessageTypeSupport<MsgT>;

  static const char* dds_type_name() { return Support::dds_type_name(); }
  static void* create() { return new MsgT(); }
  static void destroy(void* m) { delete static_cast<MsgT*>(m); }
  static void serialize(eprosima::fastcdr::Cdr& cdr, const void* m) {
    Support::serialize(cdr, *static_cast<const MsgT*>(m));
  }
  static void deserialize(eprosima::fastcdr::Cdr& cdr, void* m) {
    Support::deserialize(cdr, *static_cast<MsgT*>(m));
  }
  static size_t serialized_size(const void* m, size_t offset, char* clear_padding) {
    if constexpr (has_serialized_size<MsgT>::value) {
      return Support::serialized_size(*static_cast<const MsgT*>(m), offset, clear_padding);
    } else {
      return 0;
    }
  }

  static constexpr MessageOps ops{
      &dds_type_name, &create,      &destroy,
      &serialize,     &deserialize, has_serialized_size<MsgT>::value ? &serialized_size : nullptr};
};

template <class MsgT>
const MessageOps& message_ops() {
  return MessageOpsOf<MsgT>::ops;
}

}  // namespace rclcpp::detail
