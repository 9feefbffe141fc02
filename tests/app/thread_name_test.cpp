#include "thread_name.h"

#include "perception_app_constants.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <string>
#include <thread>

namespace nuvexia::perception {
namespace {

std::string NameAfter(const char* start, const std::vector<const char*>& calls) {
  std::string result;
  std::thread t([&] {
    pthread_setname_np(pthread_self(), start);
    for (const char* c : calls) SetCallbackThreadName(c);
    char buf[16] = {0};
    pthread_getname_np(pthread_self(), buf, sizeof(buf));
    result = buf;
  });
  t.join();
  return result;
}

TEST(SetCallbackThreadName, RenamesOnlyInheritedNames) {
  struct Case {
    const char* start;
    std::vector<const char*> calls;
    const char* want;
  };
  const std::vector<Case> cases = {
      {"arm_pcep", {"toilet_seg_svc"}, "toilet_seg_svc"},
      {"quorvane_arm_pe", {"loc_svc_lo"}, "loc_svc_lo"},
      {"", {"loc_svc_lo"}, "loc_svc_lo"},
      {"worker", {"loc_svc_lo"}, "worker"},
      {"arm_pcep", {"toilet_seg_svc", "toilet_close"}, "toilet_seg_svc"},  // first handler wins
      {"arm_pcep", {"a_name_longer_than_15"}, "arm_pcep"},
      {"arm_pcep", {nullptr}, "arm_pcep"},
      {"arm_pcep_x", {"svc"}, "arm_pcep_x"},
      {"arm_pcep", {kToiletSegCloseThreadName}, "toilet_seg_clos"},
  };
  for (const auto& c : cases) EXPECT_EQ(NameAfter(c.start, c.calls), c.want) << c.start;
}

}  // namespace
}  // namespace nuvexia::perception
