// The contract between generated interface types and the client library.
//
// Every message struct (and every service's Request and Response struct) has a
// specialisation of MessageTypeSupport generated beside it:
//
//   template <> struct MessageTypeSupport<std_msgs::msg::String> {
//     static const char* dds_type_name();   // "std_msgs::msg::dds_::String_"
//     static void serialize(eprosima::fastcdr::Cdr& cdr, const std_msgs::msg::String& m);
//     static void deserialize(eprosima::fastcdr::Cdr& cdr, std_msgs::msg::String& m);
//     static const char* ros_type_name();   // "std_msgs/msg/String"
//     // Optional: where the serialised form ends when it starts at `offset`
//     // (counted from after the encapsulation header); zeroes the alignment
//     // padding at clear_padding + offset.. when given (rosidl_runtime_cpp/
//     // cdr_size.hpp). With it the client library serialises straight into
//     // the DDS payload; without it, through a buffer of its own.
//     static size_t serialized_size(const std_msgs::msg::String& m, size_t offset = 0,
//                                   char* clear_padding = nullptr);
//   };
//
// Fields are written in declaration order as plain CDR; the client library
// writes the encapsulation header itself. A service type S is a struct with
// `using Request = ...; using Response = ...;` and ServiceTypeSupport<S>
// giving nothing more than the two structs, whose own MessageTypeSupport names
// them "pkg::srv::dds_::S_Request_" and "pkg::srv::dds_::S_Response_".
#pragma once

#include <type_traits>

namespace eprosima::fastcdr {
class Cdr;
}

namespace rosidl_runtime_cpp {

template <class T>
struct MessageTypeSupport;

template <class T>
struct is_message : std::false_type {};

template <class S>
struct is_service : std::false_type {};

// Generated for each service S: `using Request`, `using Response` and
// `static const char* ros_type_name()` ("pkg/srv/S").
template <class S>
struct ServiceTypeSupport;

}  // namespace rosidl_runtime_cpp
