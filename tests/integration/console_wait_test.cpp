// The command line's wait: it dispatches the single-instance guard's hand-overs until told to stop,
// and ends by itself when its time is up.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/console_wait.h"
#include "platform/single_instance.h"

namespace ombrax {
namespace {

using Args = std::vector<std::string>;

TEST(ConsoleWait, DispatchesHandOversUntilStopped) {
  const std::string app_id = "com.ombrax.launcher.wait" + std::to_string(getpid());
  platform::InstanceClaim place = platform::claim_single_instance(app_id, {"ombrax", "login"});
  ASSERT_TRUE(place.first);
  ASSERT_TRUE(place.guard);
  std::vector<Args> got;
  place.guard->listen([&got](const Args& args, const std::string&) {
    got.push_back(args);
    if (got.size() == 2) platform::stop_console_wait();
  });
  const std::vector<Args> starts = {{"ombrax-launcher"}, {"ombrax-launcher", "ombrax://login?code=c&state=s"}};
  std::thread later([&] {
    for (const Args& args : starts) {
      platform::InstanceClaim second = platform::claim_single_instance(app_id, args);
      EXPECT_FALSE(second.first);
      EXPECT_TRUE(second.handed_over);
    }
  });
  EXPECT_EQ(platform::run_console_wait(std::chrono::minutes(2)), platform::WaitEnd::kStopped);
  later.join();
  EXPECT_EQ(got, starts);
}

TEST(ConsoleWait, EndsWhenTheTimeIsUpOrAStopCameFirst) {
  EXPECT_EQ(platform::run_console_wait(std::chrono::milliseconds(20)), platform::WaitEnd::kTimedOut);
  platform::stop_console_wait();
  EXPECT_EQ(platform::run_console_wait(std::chrono::minutes(2)), platform::WaitEnd::kStopped);
}

}  // namespace
}  // namespace ombrax
