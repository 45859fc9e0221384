// Which processes count as running from a folder, against real processes of this machine.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "platform/processes.h"
#include "support/running_copy.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace ombrax {
namespace {

bool listed(const std::vector<int>& pids, pid_t pid) { return std::find(pids.begin(), pids.end(), pid) != pids.end(); }

// Restores the test's working folder however the case ends.
struct WorkingFolder {
  explicit WorkingFolder(const fs::path& to) : was(fs::current_path()) { fs::current_path(to); }
  ~WorkingFolder() { fs::current_path(was); }
  fs::path was;
};

TEST(ProcessesUsing, FindsWhatRunsFromTheFolderAndNothingElse) {
  TempDir tmp;
  const fs::path folder = tmp.path() / "Game";
  const fs::path elsewhere = tmp.path() / "elsewhere";
  fs::create_directories(folder / "bin");
  fs::create_directories(elsewhere);
  // A real shared library placed in the folder and loaded into a program from elsewhere.
  fs::copy_file("/lib/x86_64-linux-gnu/libm.so.6", folder / "bin" / "libgame.so");
  fs::copy_file("/bin/sleep", folder / "bin" / "game");
  fs::copy_file("/bin/sleep", elsewhere / "game");

  struct Case {
    std::string name;
    std::function<ProcessPlan()> plan;
    bool counted;
  } cases[] = {
      {"program file inside", [&] { return ProcessPlan{{(folder / "bin" / "game").string(), "60"}, elsewhere}; }, true},
      {"script run by a shell from elsewhere", [&] { return script_game(folder); }, true},
      {"working folder inside", [&] { return ProcessPlan{{"/bin/sleep", "60"}, folder / "bin"}; }, true},
      {"library mapped from inside",
       [&] {
         return ProcessPlan{{"/bin/sleep", "60"}, elsewhere, {"LD_PRELOAD=" + (folder / "bin" / "libgame.so").string()}};
       },
       true},
      {"same-named program elsewhere", [&] { return ProcessPlan{{(elsewhere / "game").string(), "60"}, elsewhere}; }, false},
      {"a folder whose name only begins like it",
       [&] {
         fs::create_directories(tmp.path() / "Game2");
         return ProcessPlan{{"/bin/sleep", "60"}, tmp.path() / "Game2"};
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunningProcess p(c.plan());
    EXPECT_EQ(listed(platform::processes_using(folder), p.pid()), c.counted);
  }
  EXPECT_FALSE(listed(platform::processes_using("/"), getpid())) << "the launcher itself never counts";
}

TEST(ProcessesUsing, StartedFromInsideTheFolderOnlyItsOwnSessionsHelpersAreLeftOut) {
  TempDir tmp;
  WorkingFolder here(tmp.path());
  // Like the launcher's helpers (and the shell it was started from): same session, same folder.
  RunningProcess helper(ProcessPlan{{"/bin/sleep", "60"}, tmp.path()});
  // Like a game the launcher started: a session of its own.
  RunningProcess game(ProcessPlan{{"/bin/sleep", "60"}, tmp.path(), {}, -1, true});
  const std::vector<int> found = platform::processes_using(tmp.path());
  EXPECT_FALSE(listed(found, helper.pid()));
  EXPECT_TRUE(listed(found, game.pid()));
  EXPECT_FALSE(listed(found, getpid()));
}

TEST(ProcessesUsing, AnotherUsersProcessIsNeverCounted) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can start a process as another user";
  TempDir tmp;
  RunningProcess theirs(ProcessPlan{{"/bin/sleep", "60"}, tmp.path(), {}, 65534, true});
  RunningProcess mine(ProcessPlan{{"/bin/sleep", "60"}, tmp.path(), {}, -1, true});
  const std::vector<int> found = platform::processes_using(tmp.path());
  EXPECT_FALSE(listed(found, theirs.pid()));
  EXPECT_TRUE(listed(found, mine.pid()));
  platform::end_processes(found);
  EXPECT_TRUE(mine.ended());
  EXPECT_FALSE(theirs.ended()) << "stopping this user's games leaves another user's process alone";
}

}  // namespace
}  // namespace ombrax
