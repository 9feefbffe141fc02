#include "image_feeds.h"

#include <exception>

#include "checked_image_wait.h"

namespace nuvexia::perception {

struct ImageFeeds::Feed {
  std::timed_mutex turn;
  rclcpp::Subscription<sensor_msgs::msg::Image>::SharedPtr subscription;
};

ImageFeeds::ImageFeeds(std::shared_ptr<rclcpp::Node> node)
    : node_(std::move(node)),
      group_(node_->create_callback_group(rclcpp::CallbackGroupType::MutuallyExclusive, false)) {}

ImageFeeds::~ImageFeeds() = default;

ImageFeeds::Feed& ImageFeeds::FeedOf(const std::string& topic) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto known = feeds_.find(topic);
  if (known != feeds_.end()) return *known->second;
  auto feed = std::make_unique<Feed>();
  rclcpp::SubscriptionOptions options;
  options.callback_group = group_;
  // Reliable and volatile, as the cameras' default; only the newest image.
  feed->subscription = node_->create_subscription<sensor_msgs::msg::Image>(
      topic, rclcpp::QoS(rclcpp::KeepLast(1)), [](const sensor_msgs::msg::Image::ConstSharedPtr) {},
      options);
  return *feeds_.emplace(topic, std::move(feed)).first->second;
}

bool ImageFeeds::Subscribe(const std::string& topic) {
  try {
    FeedOf(topic);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool ImageFeeds::WaitNext(sensor_msgs::msg::Image& out, const std::string& topic,
                          std::chrono::nanoseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + timeout;
  Feed& feed = FeedOf(topic);
  std::unique_lock<std::timed_mutex> turn(feed.turn, std::defer_lock);
  if (!turn.try_lock_until(deadline)) return false;
  // An image that arrived before the call is not the next one. The history
  // holds at most one.
  sensor_msgs::msg::Image earlier;
  rclcpp::MessageInfo info;
  feed.subscription->take(earlier, info);
  const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now());
  if (left <= std::chrono::nanoseconds::zero()) return false;
  return WaitForCheckedImage(out, feed.subscription,
                             node_->get_node_base_interface()->get_context(), topic, left);
}

}  // namespace nuvexia::perception
