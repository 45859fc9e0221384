// The per-user desktop entry the launcher writes for its link scheme, checked the way the desktop
// uses it: the validator accepts it, and `gio open` of a link starts the executable with the link,
// wherever the executable lies (spaces, quotes, backslash, "%", "$", backtick, line breaks in its
// folder).
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/files.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace ombrax {
namespace {

// Runs a program with exactly `env`; returns its exit code (-1 when it did not run or exit).
int run(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  std::vector<std::string> a = argv, e = env;
  std::vector<char*> ap, ep;
  for (std::string& s : a) ap.push_back(s.data());
  for (std::string& s : e) ep.push_back(s.data());
  ap.push_back(nullptr);
  ep.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, ap[0], nullptr, nullptr, ap.data(), ep.data()) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(LinkScheme, EntryStartsTheLauncherFromAnyFolder) {
  const char* folders[] = {"plain",          "with space",  "quote\"double", "it's",
                           "back\\slash",    "per%cent",    "per%%two",      "dol$lar $HOME",
                           "back`tick`",     "mix \\\" %u $(x) `y` ;&|<>*?#~",
                           "line\nbreak",    "tab\tand\rreturn",
                           // A line break must not end the Exec line: what follows would be a key of its own.
                           "x\nExec=sh -c 'echo taken over'\nX="};
  for (const char* folder : folders) {
    TempDir root;
    const fs::path dir = root.path() / folder;
    fs::create_directories(dir);
    const fs::path exe = dir / "ombrax-launcher";
    const fs::path out = root.path() / "got.txt";
    write_file(exe, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$OMBRAX_PROBE_OUT.tmp\"\nmv \"$OMBRAX_PROBE_OUT.tmp\" \"$OMBRAX_PROBE_OUT\"\n");
    fs::permissions(exe, fs::perms(0755));
    for (const char* sub : {"home", "data", "config", "run"}) fs::create_directories(root.path() / sub);
    fs::permissions(root.path() / "run", fs::perms(0700));
    const std::vector<std::string> env = {
        "PATH=/usr/local/bin:/usr/bin:/bin",
        "HOME=" + (root.path() / "home").string(),
        "XDG_DATA_HOME=" + (root.path() / "data").string(),
        "XDG_CONFIG_HOME=" + (root.path() / "config").string(),
        "XDG_RUNTIME_DIR=" + (root.path() / "run").string(),
        "XDG_DATA_DIRS=" + (root.path() / "none").string(),
        "OMBRAX_PROBE_OUT=" + out.string(),
    };

    ASSERT_EQ(run({OMBRAX_LINK_SCHEME_PROBE, "com.ombrax.probe", "ombraxprobe", exe.string()}, env), 0) << folder;
    const fs::path entry = root.path() / "data" / "applications" / "com.ombrax.probe.desktop";
    EXPECT_EQ(run({"desktop-file-validate", entry.string()}, env), 0) << folder << "\n" << read_file(entry);

    ASSERT_EQ(run({"gio", "open", "ombraxprobe://play/duskmarch?from=web"}, env), 0) << folder << "\n"
                                                                                      << read_file(entry);
    // gio returns once the program is started; it writes its arguments when it runs.
    for (int i = 0; i < 600 && !fs::exists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(fs::exists(out)) << folder << "\n" << read_file(entry);
    EXPECT_EQ(read_file(out), "ombraxprobe://play/duskmarch?from=web\n") << folder << "\n" << read_file(entry);
  }
}

// A start on a full disk cannot write the entry anew; the one an earlier start wrote keeps working.
TEST(LinkScheme, AnEntryThatCannotBeWrittenLeavesTheEarlierOne) {
  TempDir root;
  const fs::path exe = root.path() / "ombrax-launcher";
  write_file(exe, "#!/bin/sh\n");
  fs::permissions(exe, fs::perms(0755));
  const std::vector<std::string> env = {
      "PATH=/usr/local/bin:/usr/bin:/bin",
      "HOME=" + root.path().string(),
      "XDG_DATA_HOME=" + (root.path() / "data").string(),
      "XDG_CONFIG_HOME=" + (root.path() / "config").string(),
      "XDG_DATA_DIRS=" + (root.path() / "none").string(),
  };
  const std::vector<std::string> probe = {OMBRAX_LINK_SCHEME_PROBE, "com.ombrax.probe", "ombraxprobe", exe.string()};
  ASSERT_EQ(run(probe, env), 0);
  const fs::path entry = root.path() / "data" / "applications" / "com.ombrax.probe.desktop";
  const std::string written = read_file(entry);
  ASSERT_NE(written.find("Exec="), std::string::npos);

  // No file may grow at all (as when the disk is full); the write then fails with an error.
  std::vector<std::string> full_disk = {"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 0; exec \"$0\" \"$@\""};
  full_disk.insert(full_disk.end(), probe.begin(), probe.end());
  EXPECT_EQ(run(full_disk, env), 1);
  EXPECT_EQ(read_file(entry), written);
  EXPECT_FALSE(fs::exists(entry.string() + ".tmp"));
}

}  // namespace
}  // namespace ombrax
