// How long a reply waits for the client's reply reader: until it is
// matched, at most 100 ms, and not at all for a client that has left.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "rclcpp/detail/matched_readers.hpp"

using namespace std::chrono_literals;
using rclcpp::detail::MatchedReaders;

namespace {

eprosima::fastdds::dds::PublicationMatchedStatus Change(int8_t id, int change) {
  eprosima::fastdds::dds::PublicationMatchedStatus status;
  for (int i = 0; i < 16; ++i) status.last_subscription_handle.value[i] = 0;
  status.last_subscription_handle.value[15] = static_cast<uint8_t>(id);
  status.current_count_change = change;
  return status;
}

int8_t* Guid(int8_t id, int8_t (&bytes)[16]) {
  for (auto& b : bytes) b = 0;
  bytes[15] = id;
  return bytes;
}

TEST(ReplyWait, WaitsForTheAddressedReaderButNotForOneThatLeft) {
  MatchedReaders readers;
  int8_t a[16], b[16];
  EXPECT_FALSE(readers.wait_matched(nullptr)) << "no reader at all";

  readers.on_publication_matched(nullptr, Change(4, +1));
  EXPECT_TRUE(readers.wait_matched(Guid(4, a)));
  EXPECT_TRUE(readers.wait_matched(nullptr));

  // A reader matched while the reply waits.
  std::thread late([&] {
    std::this_thread::sleep_for(10ms);
    readers.on_publication_matched(nullptr, Change(7, +1));
  });
  EXPECT_TRUE(readers.wait_matched(Guid(7, b)));
  late.join();

  // Gone: no wait, whatever the limit.
  readers.on_publication_matched(nullptr, Change(4, -1));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(readers.wait_matched(Guid(4, a)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, MatchedReaders::kMaxWait);
}

}  // namespace
