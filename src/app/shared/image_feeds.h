// The camera images of the detector services: one long-lived subscription
// per topic, from which each wait takes the next image.
//
// A subscription made afresh for each wait and deleted after one image
// leaves a camera's writer, many times a minute, with a reader that goes
// away while its large images are still being repaired, the moment at which
// a Fast DDS 2.9 writer can deadlock for good; and the fresh one misses
// images that arrive while it is still being matched. These subscriptions
// stay matched for the life of the application and keep only the newest
// image (depth 1), so their memory is one image per topic. They sit in a
// callback group that no executor serves: only a wait takes from them.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <rclcpp/rclcpp.hpp>
#include <sensor_msgs/msg/image.hpp>

namespace nuvexia::perception {

class ImageFeeds {
 public:
  // The subscriptions are made on `node`, which the feeds keep.
  explicit ImageFeeds(std::shared_ptr<rclcpp::Node> node);
  ~ImageFeeds();
  ImageFeeds(const ImageFeeds&) = delete;
  ImageFeeds& operator=(const ImageFeeds&) = delete;

  // Subscribes to `topic` now, so that its first wait finds the camera
  // matched. False when the middleware refuses the name (a wait on it then
  // raises that error).
  bool Subscribe(const std::string& topic);

  // The next image on `topic` that arrives after the call and passes the
  // intake check (a refused one is logged and skipped), into `out`, waiting
  // at most `timeout` in all. Waits on one topic take turns; the turn counts
  // into the time. False on time-out or when the context shuts down; `out`
  // is written only on success. The middleware's error for a topic name it
  // refuses passes through.
  bool WaitNext(sensor_msgs::msg::Image& out, const std::string& topic,
                std::chrono::nanoseconds timeout);

 private:
  struct Feed;
  Feed& FeedOf(const std::string& topic);

  std::shared_ptr<rclcpp::Node> node_;
  rclcpp::CallbackGroup::SharedPtr group_;
  std::mutex mutex_;
  std::map<std::string, std::unique_ptr<Feed>> feeds_;
};

}  // namespace nuvexia::perception
