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

// A copy of the launcher the player ran before installing the package (a development build, one in
// ~/Downloads) wrote a per-user entry under the package's own name. Once the package is installed,
// any start (the copy's own too) removes it, so links start the package's launcher.
TEST(LinkScheme, AnInstalledPackageWinsOverACopyRunBefore) {
  TempDir root;
  const fs::path out = root.path() / "got.txt";
  auto program = [&](const fs::path& exe, const std::string& who) {
    fs::create_directories(exe.parent_path());
    write_file(exe, "#!/bin/sh\necho " + who + " \"$@\" > \"$OMBRAX_PROBE_OUT.tmp\"\nmv \"$OMBRAX_PROBE_OUT.tmp\" \"$OMBRAX_PROBE_OUT\"\n");
    fs::permissions(exe, fs::perms(0755));
  };
  const fs::path copy = root.path() / "Downloads" / "ombrax-launcher";
  const fs::path installed = root.path() / "usr" / "bin" / "ombrax-launcher";
  program(copy, "copy");
  program(installed, "installed");
  const fs::path icon = root.path() / "cache" / "com.ombrax.probe.png";
  write_file(icon, "png");
  const fs::path system = root.path() / "share";
  write_file(system / "applications" / "com.ombrax.probe.desktop",
             "[Desktop Entry]\nType=Application\nName=OMBRAX Launcher\nExec=" + installed.string() +
                 " %u\nIcon=com.ombrax.probe\nMimeType=x-scheme-handler/ombraxprobe;\n");
  for (const char* sub : {"home", "data", "config"}) fs::create_directories(root.path() / sub);
  auto env = [&](const fs::path& data_dirs) {
    return std::vector<std::string>{
        "PATH=/usr/local/bin:/usr/bin:/bin",
        "HOME=" + (root.path() / "home").string(),
        "XDG_DATA_HOME=" + (root.path() / "data").string(),
        "XDG_CONFIG_HOME=" + (root.path() / "config").string(),
        "XDG_DATA_DIRS=" + data_dirs.string(),
        "OMBRAX_PROBE_OUT=" + out.string(),
    };
  };
  const fs::path entry = root.path() / "data" / "applications" / "com.ombrax.probe.desktop";
  auto open_link = [&](const std::vector<std::string>& e) {
    fs::remove(out);
    EXPECT_EQ(run({"gio", "open", "ombraxprobe://play/duskmarch"}, e), 0);
    for (int i = 0; i < 600 && !fs::exists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return read_file(out);
  };

  // Before the package: the copy's entry, with an icon that exists (the package's is not there).
  const std::vector<std::string> before = env(root.path() / "none");
  ASSERT_EQ(run({OMBRAX_LINK_SCHEME_PROBE, "com.ombrax.probe", "ombraxprobe", copy.string(), icon.string()}, before), 0);
  EXPECT_NE(read_file(entry).find("\nIcon=" + icon.string() + "\n"), std::string::npos) << read_file(entry);
  EXPECT_EQ(open_link(before), "copy ombraxprobe://play/duskmarch\n");

  // The package is installed; the copy starts once more, and the package's launcher handles links.
  const std::vector<std::string> after = env(system);
  ASSERT_EQ(run({OMBRAX_LINK_SCHEME_PROBE, "com.ombrax.probe", "ombraxprobe", copy.string(), icon.string()}, after), 0);
  EXPECT_FALSE(fs::exists(entry)) << read_file(entry);
  EXPECT_EQ(open_link(after), "installed ombraxprobe://play/duskmarch\n");
  // And so after the package's launcher starts.
  ASSERT_EQ(run({OMBRAX_LINK_SCHEME_PROBE, "com.ombrax.probe", "ombraxprobe", installed.string()}, after), 0);
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(open_link(after), "installed ombraxprobe://play/duskmarch\n");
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
