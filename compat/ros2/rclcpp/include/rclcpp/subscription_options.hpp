#pragma once
#include "rclcpp/callback_group.hpp"

namespace rclcpp {

template <class AllocatorT = std::allocator<void>>
struct SubscriptionOptionsWithAllocator {
  CallbackGroup::SharedPtr callback_group = nullptr;
};
using SubscriptionOptions = SubscriptionOptionsWithAllocator<>;

template <class AllocatorT = std::allocator<void>>
struct PublisherOptionsWithAllocator {
  CallbackGroup::SharedPtr callback_group = nullptr;
};
using PublisherOptions = PublisherOptionsWithAllocator<>;

}  // namespace rclcpp
