// Install, update and repair jobs against the real HTTPS development patch server, with releases made
// by the real publishing tool or signed by hand with openssl.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>

#include "games/busy_set.h"
#include "games/catalogue.h"
#include "games/download.h"
#include "games/hash_cache.h"
#include "games/jobs.h"
#include "games/status.h"
#include "shell/config.h"
#include "support/devserver.h"
#include "support/files.h"
#include "support/publish.h"
#include "support/recording_app.h"
#include "support/running_copy.h"
#include "support/temp_dir.h"
#include "util/crypto.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace ombrax {
namespace {

// The payloads of the events an app received, each of which must be a game's progress report.
std::vector<Json> progress(RecordingApp& app) {
  std::vector<Json> out;
  for (const auto& [name, payload] : app.events_snapshot()) {
    // A wrong event name is reported but the payload is still collected, so the caller's own
    // checks run on the complete sequence.
    EXPECT_EQ(name, "game-progress");
    out.push_back(payload);
  }
  return out;
}
// One entry per event in order of arrival, repeats included, so back() is the phase the job ended
// with.
std::vector<std::string> phases(RecordingApp& app) {
  std::vector<std::string> out;
  for (const Json& p : progress(app)) out.push_back(p["phase"]);
  return out;
}
// Takes a new snapshot on each call, which lets a test poll it while the job is still running on
// another thread.
bool saw(RecordingApp& app, const std::string& phase) {
  for (const Json& p : progress(app)) {
    if (p["phase"] == phase) return true;
  }
  return false;
}

// Builds the expected payload for a comparison by dump(), where the order of the members counts as
// well as their values. The message is left empty except for "error" events.
Json progress_json(const char* phase, uint64_t done, uint64_t total, uint64_t files_done, uint64_t files_total,
                   const std::string& message = "") {
  return progress_to_json("duskmarch", Progress{phase, done, total, files_done, files_total, message});
}

// Records like RecordingApp and asks the job to stop at the first event `when` picks.
class CancellingApp : public RecordingApp {
 public:
  explicit CancellingApp(std::function<bool(const Json&)> when) : when_(std::move(when)) {}
  void emit_event(const std::string& name, const Json& payload) override {
    // Recorded before the predicate is asked, so the event that triggers the stop is itself among
    // the recorded ones.
    RecordingApp::emit_event(name, payload);
    // Keeps the answer of cancel_game_job: a request that was not accepted is made again at the
    // next event the predicate picks, and after an accepted one the predicate is not called any
    // more.
    if (!asked_ && when_(payload)) asked_ = cancel_game_job("duskmarch");
  }

 private:
  std::function<bool(const Json&)> when_;
  bool asked_ = false;
};

// Gives each test an install root of its own through LOCALAPPDATA and an empty publish folder for
// the game, so a test sees only the releases it publishes itself. The helpers below cover both
// sides: install() and dl() for what the job leaves on disk, publish_manifest(), fault() and
// content_answers() for what the server offers and was asked.
class GameJob : public DevServerTest {
 protected:
  void SetUp() override {
    // Has to come first, because the lines after it already use server_.
    DevServerTest::SetUp();
    ASSERT_TRUE(fs::exists(kPublisher)) << "build the ombrax-publish target first";
    // The publish folder belongs to the server and not to local_, so a release or latest.json from
    // an earlier test would otherwise still be announced.
    fs::remove_all(server_->publish_root() / "duskmarch");
    // Must be set before install() is used: the install folder is looked up below this directory.
    setenv("LOCALAPPDATA", local_.path().c_str(), 1);
    set_stall_timeout_for_testing(30);
  }
  void TearDown() override {
    unsetenv("LOCALAPPDATA");
    // Several tests lower the timeout to one second; putting 30 back here covers the ones that
    // return early from a failed ASSERT too.
    set_stall_timeout_for_testing(30);
  }

  // Dereferences the lookup without a check, so the whole fixture relies on "duskmarch" being in
  // the catalogue.
  fs::path install() const { return install_folder(*find_game("duskmarch")); }
  // The staging folder. A download waits here as "<sha256>.part", with the server's validator in
  // "<sha256>.part.validator", until the job puts it in place.
  fs::path dl() const { return install() / "_launcher" / "dl"; }
  fs::path publish_dir() const { return server_->publish_root() / "duskmarch"; }
  std::string version_url(const std::string& v) const { return server_->patch_base_url() + "/duskmarch/" + v; }

  // Publishes a hand-written manifest, signed with openssl, and announces its version.
  void publish_manifest(const std::string& version, const std::string& manifest) {
    // Used where the publishing tool would not produce the manifest a test needs, such as wrong
    // sizes, refused paths or upper-case digests. The signature is real, so a refusal comes from
    // the manifest's content and not from its signature.
    const fs::path dir = publish_dir() / version;
    write_file(dir / "manifest.json", manifest);
    const std::string cmd = "openssl dgst -sha256 -sign '" + kGamePrivateKey.string() + "' -out '" +
                            (dir / "manifest.bin").string() + "' '" + (dir / "manifest.json").string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    // openssl writes the raw signature to manifest.bin; manifest.sig holds it as one line of
    // base64.
    write_file(dir / "manifest.sig", base64_encode(read_file(dir / "manifest.bin")) + "\n");
    // Written last, and a failed signing returns before it, so a version is announced only once
    // its manifest and signature are in place.
    write_file(publish_dir() / "latest.json", Json{{"version", version}}.dump());
  }

  // Takes the body by value because the path is added to it. The members "kind", "times" and the
  // rest pass to the server unchanged.
  void fault(const std::string& path, Json fault_body) {
    fault_body["path"] = path;
    server_->control(false, "/_control/fault", fault_body);
  }

  // One object per content request since the last reset: target, range, if_range, status, sent.
  std::vector<Json> content_answers() const {
    // Unlike content_requests(), this keeps the whole record of each request, for tests that look
    // at ranges and statuses. Requests for latest.json, the manifest and its signature are left
    // out, since their paths contain neither "/files/" nor "/blobs/".
    std::vector<Json> out;
    for (const Json& r : server_->control(false, "/_control/requests", Json::object())) {
      const std::string target = r["target"];
      if (target.find("/files/") != std::string::npos || target.find("/blobs/") != std::string::npos) out.push_back(r);
    }
    return out;
  }

  // A finished job leaves each listed file with its exact bytes, a version.txt holding the version
  // with no line break, and no staging folder. Files that are on disk but not in the list are not
  // looked for.
  void expect_installed(const Files& files, const std::string& version) {
    for (const auto& [p, content] : files) EXPECT_EQ(read_file(install() / p), content) << p;
    EXPECT_EQ(read_file(install() / "version.txt"), version);
    EXPECT_FALSE(fs::exists(dl()));
  }

  TempDir local_;
};

// Five files in nested folders, with an empty one among them: 3006 + 200000 + 70000 + 5 + 0 =
// 273011 bytes. The digests are all different, so a full install makes five content requests.
const Files kV1 = {{"GlaiveRun.exe", "MZ v1 " + pattern(3000, 1)},
                   {"data/a.pak", pattern(200000, 2)},
                   {"data/maps/b.pak", pattern(70000, 3)},
                   {"readme.txt", "hello"},
                   {"empty.dat", ""}};

// Follows one install and one update from the first request to the last event. The first release
// is fetched by path, the second by digest, and only the two files that differ may be asked for.
TEST_F(GameJob, InstallThenUpdateFetchesOnlyWhatChanged) {
  publish_release(*server_, "1.0.0", kV1);
  RecordingApp app;
  Status st = run_game_job(app, "duskmarch", false);
  ASSERT_TRUE(st.ok()) << st.error();
  expect_installed(kV1, "1.0.0");
  // The empty file is requested like the others; a size of zero does not exempt it.
  EXPECT_EQ(server_->content_requests().size(), kV1.size());
  EXPECT_FALSE(is_busy("duskmarch"));
  // The version, the manifest and its signature come over one connection, in that order.
  Json connections = server_->control(false, "/_control/connections", Json::object());
  // Each entry is a pair: element 0 tells the connections apart and element 1 is the request
  // target. latest.json carries a query string, so only the start of its target is compared.
  ASSERT_GE(connections.size(), 3u);
  EXPECT_EQ(connections[0][1].get<std::string>().rfind("/duskmarch/latest.json?", 0), 0u);
  EXPECT_EQ(connections[1][1], "/duskmarch/1.0.0/manifest.json");
  EXPECT_EQ(connections[2][1], "/duskmarch/1.0.0/manifest.sig");
  EXPECT_EQ(connections[1][0], connections[0][0]);
  EXPECT_EQ(connections[2][0], connections[0][0]);

  // Comes to 273011 for kV1. Both the check and the download report this number as their total.
  uint64_t total = 0;
  for (const auto& [p, c] : kV1) total += c.size();
  std::vector<Json> events = progress(app);
  ASSERT_GE(events.size(), 5u);
  EXPECT_EQ(events[0].dump(), progress_json("check", 0, 0, 0, 0).dump());  // member order too
  // The check counts the listed bytes and entries (of an empty folder: nothing to hash).
  EXPECT_EQ(events[1].dump(), progress_json("check", 0, total, 0, 5).dump());
  // How many further "check" events come is not fixed, so they are skipped; the first event after
  // them has to open the download with nothing done yet.
  size_t i = 2;
  while (i < events.size() && events[i]["phase"] == "check") ++i;
  ASSERT_LT(i, events.size());
  EXPECT_EQ(events[i].dump(), progress_json("download", 0, total, 0, 5).dump());
  EXPECT_EQ(events[events.size() - 2].dump(), progress_json("apply", total, total, 5, 5).dump());
  EXPECT_EQ(events.back().dump(), progress_json("done", 0, 0, 0, 0).dump());
  // Everything between the first "download" event and the last two must be "download" as well,
  // which also means that "apply" is reported exactly once here.
  for (++i; i + 2 < events.size(); ++i) {
    EXPECT_EQ(events[i]["phase"], "download");
    EXPECT_LE(events[i]["done"].get<uint64_t>(), total);
  }
  HashCache cache = load_hash_cache(install() / "_launcher" / "hashcache.json");
  // The size is compared before the lookup below, because operator[] would add a missing entry and
  // change it.
  EXPECT_EQ(cache.size(), kV1.size());
  EXPECT_EQ(cache["data/a.pak"].digest, sha256_hex(kV1.at("data/a.pak")));

  // One file gets new bytes at its old size, so size alone cannot reveal the change, and one file
  // is new. The other four stay as they are and must not be requested.
  Files v2 = kV1;
  v2["data/a.pak"] = pattern(200000, 20);
  v2["data/new/c.pak"] = "new file";
  // With the last argument true the files are requested as blobs/<digest> instead of
  // <version>/files/<path>, as the expected list below shows.
  publish_release(*server_, "1.1.0", v2, true);
  reset_server();
  RecordingApp app2;
  st = run_game_job(app2, "duskmarch", false);
  ASSERT_TRUE(st.ok()) << st.error();
  expect_installed(v2, "1.1.0");
  std::vector<std::string> requests = server_->content_requests();
  // Both lists are sorted because the order in which the files are requested is not part of what
  // is tested.
  std::sort(requests.begin(), requests.end());
  std::vector<std::string> expected = {"/duskmarch/blobs/" + sha256_hex(v2["data/a.pak"]),
                                       "/duskmarch/blobs/" + sha256_hex(v2["data/new/c.pak"])};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(requests, expected);
}

// Paths are requested percent-encoded: a space, "%", "#", "?" or Hangul in a name is part of the
// name, not of the URL's syntax.
// An install made by a launcher that kept no list of the installed files is ready as it stands, and
// the next job, finding every file in place, writes the list without fetching anything.
TEST_F(GameJob, AnInstallWithoutTheListIsReadyAndTheNextJobListsIt) {
  publish_release(*server_, "1.0.0", kV1);
  RecordingApp app;
  ASSERT_TRUE(run_game_job(app, "duskmarch", false).ok());
  const fs::path list = install() / "_launcher" / "installed.json";
  // Kept so that the list written by the second job can be compared byte for byte with the one the
  // install wrote.
  const std::string written = read_file(list);
  fs::remove(list);
  Result<Json> status = game_status("duskmarch");
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ((*status)["state"], "ready");

  // Clears the recorded requests; without it the fetches of the first install would still be in
  // the list that must be empty.
  reset_server();
  RecordingApp again;
  ASSERT_TRUE(run_game_job(again, "duskmarch", false).ok());
  EXPECT_TRUE(server_->content_requests().empty());
  EXPECT_EQ(read_file(list), written);
}

TEST_F(GameJob, NamesThatAreNotUrlSyntaxInstallByPath) {
  // Each name breaks in its own way when sent as it stands. "a%20b.pak" has to go out as
  // "a%2520b.pak", or decoding it gives "a b.pak", another file; "100%.pak" holds a percent sign
  // with no two hex digits after it; and "#" would end the path.
  const Files odd = {{"My Game.exe", "MZ " + pattern(100, 7)},
                     {"data/100%.pak", "percent"},
                     {"data/a%20b.pak", "escaped-looking"},
                     // ("?" would start a query, but no Windows name holds one.)
                     {"data/#1&x=y;z.txt", "hash and query-like"},
                     {"데이터/한글 파일.pak", "korean"}};
  publish_release(*server_, "1.0.0", odd);
  RecordingApp app;
  Status st = run_game_job(app, "duskmarch", false);
  ASSERT_TRUE(st.ok()) << st.error();
  expect_installed(odd, "1.0.0");
}

// The two modes differ in what they believe: an install takes the cached digest of a file whose
// size and time are unchanged, while a repair reads the bytes again. The same damaged file goes
// through both.
TEST_F(GameJob, RepairFindsCorruptionThatTheCacheHides) {
  publish_release(*server_, "1.0.0", kV1);
  RecordingApp app;
  ASSERT_TRUE(run_game_job(app, "duskmarch", false).ok());

  // Same size, same last-write second, other bytes.
  const fs::path victim = install() / "data" / "a.pak";
  struct stat before {};
  // The times are taken before the damage, because writing the file moves them.
  ASSERT_EQ(stat(victim.c_str(), &before), 0);
  std::string damaged = kV1.at("data/a.pak");
  // Flips bits in a single byte, so the length stays 200000 and only the content differs.
  damaged[1000] ^= 0x55;
  write_file(victim, damaged);
  // Access and modification time both get the old modification time, down to the nanosecond, which
  // makes the file match its cache entry again.
  timespec times[2] = {before.st_mtim, before.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, victim.c_str(), times, 0), 0);

  // The install trusts the cache and, finding every member as it was, leaves the cache file, the
  // installed list and the version file alone (each is replaced by a rename whenever it is written:
  // the inode tells).
  const std::vector<fs::path> records = {install() / "_launcher" / "hashcache.json",
                                         install() / "_launcher" / "installed.json", install() / "version.txt"};
  std::vector<ino_t> inodes_before;
  for (const fs::path& record : records) {
    struct stat st {};
    ASSERT_EQ(stat(record.c_str(), &st), 0) << record;
    inodes_before.push_back(st.st_ino);
  }
  reset_server();
  RecordingApp install_app;
  ASSERT_TRUE(run_game_job(install_app, "duskmarch", false).ok());
  EXPECT_TRUE(server_->content_requests().empty());
  // The damage is still there: the install neither noticed nor replaced the file. This shows that
  // the next job really starts from hidden corruption.
  EXPECT_EQ(read_file(victim), damaged);
  EXPECT_EQ(read_file(install() / "version.txt"), "1.0.0");
  for (size_t i = 0; i < records.size(); ++i) {
    struct stat st {};
    ASSERT_EQ(stat(records[i].c_str(), &st), 0) << records[i];
    EXPECT_EQ(st.st_ino, inodes_before[i]) << records[i] << " was written again";
  }

  RecordingApp repair_app;
  ASSERT_TRUE(run_game_job(repair_app, "duskmarch", true).ok());
  // Of the five files only the damaged one is fetched, so a repair keeps each file whose bytes
  // prove right.
  EXPECT_EQ(server_->content_requests(), std::vector<std::string>{"/duskmarch/1.0.0/files/data/a.pak"});
  expect_installed(kV1, "1.0.0");
  EXPECT_EQ(load_hash_cache(install() / "_launcher" / "hashcache.json").size(), kV1.size());
  EXPECT_EQ(phases(repair_app).back(), "done");
}

// The manifest is written by hand to mix spellings: the digest in lower and upper case, and one
// path with backslashes. All three entries must still be recognised as one content, and the
// backslashes must become folders.
TEST_F(GameJob, SharedDigestIsFetchedOnceAndPlacedEverywhere) {
  const std::string shared = pattern(50000, 7);
  std::string upper = sha256_hex(shared);
  // The cast to unsigned char is the usual guard for toupper, whose behaviour is undefined for
  // negative values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  Json m = {{"version", "2.0"}, {"blobs", true}, {"files", Json::array()}};
  m["files"].push_back({{"p", "one/shared.bin"}, {"s", shared.size()}, {"h", sha256_hex(shared)}});
  m["files"].push_back({{"p", "two\\deeper\\shared.bin"}, {"s", shared.size()}, {"h", upper}});
  m["files"].push_back({{"p", "three/shared.bin"}, {"s", shared.size()}, {"h", upper}});
  // Stored under the lower-case digest only, so a request made with the upper-case spelling would
  // not match this name.
  write_file(publish_dir() / "blobs" / sha256_hex(shared), shared);
  publish_manifest("2.0", m.dump());

  RecordingApp app;
  Status st = run_game_job(app, "duskmarch", false);
  ASSERT_TRUE(st.ok()) << st.error();
  EXPECT_EQ(server_->content_requests(), std::vector<std::string>{"/duskmarch/blobs/" + sha256_hex(shared)});
  expect_installed({{"one/shared.bin", shared}, {"two/deeper/shared.bin", shared}, {"three/shared.bin", shared}},
                   "2.0");
  std::vector<Json> events = progress(app);
  // Progress counts what is placed, not what is transferred: 3 files of 50000 bytes make 150000,
  // although only 50000 came over the network.
  EXPECT_EQ(events[events.size() - 2].dump(), progress_json("apply", 150000, 150000, 3, 3).dump());
}

TEST_F(GameJob, LargeBodiesArriveWhole) {
  // Bodies are handed to their writing thread in batches, and a queue of a few batches holds the
  // transfer back: sizes that fill several batches, end inside one, or end exactly on a boundary.
  const Files files = {{"big.pak", pattern((3u << 20) + 12345, 11)},
                       {"even.pak", pattern(1u << 20, 12)},
                       {"small.pak", pattern(1000, 13)}};
  publish_release(*server_, "3.0", files);
  RecordingApp app;
  Status st = run_game_job(app, "duskmarch", false);
  ASSERT_TRUE(st.ok()) << st.error();
  expect_installed(files, "3.0");
}

// With nothing to do, the job still goes through its phases and reports each of them. "check"
// comes twice, as in any install: once before the manifest is known and once with its totals,
// which are zero here.
TEST_F(GameJob, EmptyManifestReportsZerosAndWritesTheVersion) {
  publish_manifest("0.0.1", R"({"version":"0.0.1","files":[]})");
  RecordingApp app;
  ASSERT_TRUE(run_game_job(app, "duskmarch", false).ok());
  std::vector<std::string> dumped;
  for (const Json& e : progress(app)) dumped.push_back(e.dump());
  EXPECT_EQ(dumped, (std::vector<std::string>{progress_json("check", 0, 0, 0, 0).dump(),
                                              progress_json("check", 0, 0, 0, 0).dump(),
                                              progress_json("download", 0, 0, 0, 0).dump(),
                                              progress_json("apply", 0, 0, 0, 0).dump(),
                                              progress_json("done", 0, 0, 0, 0).dump()}));
  EXPECT_TRUE(server_->content_requests().empty());
  EXPECT_EQ(read_file(install() / "version.txt"), "0.0.1");
}

TEST_F(GameJob, CheckCountsListedBytesAndNeverGoesBack) {
  Files many;
  uint64_t bytes = 0;
  for (int i = 0; i < 60; ++i) {
    // Starting at 100 gives each name three digits, so the order by name is also the order by
    // number. The contents add up to 10 * 6 + 50 * 7 = 410 bytes.
    many["f/" + std::to_string(100 + i)] = "file " + std::to_string(i);
    bytes += many["f/" + std::to_string(100 + i)].size();
  }
  publish_release(*server_, "6", many);
  RecordingApp app;
  ASSERT_TRUE(run_game_job(app, "duskmarch", false).ok());
  std::vector<Json> checks;
  uint64_t last_files = 0;
  for (const Json& e : progress(app)) {
    if (e["phase"] == "check") checks.push_back(e);
    if (e["phase"] == "download") {
      EXPECT_GE(e["files_done"].get<uint64_t>(), last_files);  // counters only grow
      last_files = e["files_done"];
    }
  }
  // checks[0] is sent before the manifest is known and has a total of zero. The totals are fixed
  // from checks[1] on, so the loop below compares from index 2, each event with the one before it.
  ASSERT_GE(checks.size(), 2u);
  EXPECT_EQ(checks[1].dump(), progress_json("check", 0, bytes, 0, 60).dump());
  for (size_t i = 2; i < checks.size(); ++i) {
    EXPECT_GE(checks[i]["done"].get<uint64_t>(), checks[i - 1]["done"].get<uint64_t>());
    EXPECT_EQ(checks[i]["total"], bytes);
  }
  expect_installed(many, "6");
}

// A file gets three attempts in all. "times" says how many requests the server spoils: with two
// the third attempt succeeds, with three the job fails and names the file.
TEST_F(GameJob, DownloadFaultsAreRetriedThreeTimes) {
  const Files files = {{"data/target.bin", pattern(300000, 9)}, {"other/a", pattern(1000, 10)},
                       {"other/b", pattern(1000, 11)}};
  publish_release(*server_, "3.0", files);
  const std::string path = "/duskmarch/3.0/files/data/target.bin";
  const std::string prefix = "data/target.bin 받기 실패: ";
  // Lets the client give up on a silent body after one second, well before the eight seconds of
  // the "stalled body" case.
  set_stall_timeout_for_testing(1);
  struct Case {
    const char* name;
    Json fault;
    std::string error;  // empty: the job succeeds
    size_t requests;    // of the faulty file
  };
  // The request count tells which answers cost an attempt. Two 503 answers and a success make 3,
  // and a single cut, dropped or stalled transfer makes 2. A chunked body is a valid answer and
  // makes 1.
  const Case cases[] = {
      {"404 three times", {{"kind", "status"}, {"status", 404}, {"times", 3}},
       prefix + describe_http_status(404, server_->patch_base_url() + path), 3},
      {"wrong digest three times", {{"kind", "corrupt"}, {"times", 3}}, prefix + "파일이 손상됐어요 (해시 불일치)", 3},
      {"server error twice", {{"kind", "status"}, {"status", 503}, {"times", 2}}, "", 3},
      {"body cut short (the rest asked for next)", {{"kind", "truncate"}, {"bytes", 1000}, {"times", 1}}, "", 2},
      {"connection dropped", {{"kind", "close"}, {"times", 1}}, "", 2},
      {"stalled body", {{"kind", "stall"}, {"seconds", 8}, {"times", 1}}, "", 2},
      {"chunked body", {{"kind", "chunked"}, {"chunk", 777}, {"times", 1}}, "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with no installed or staged files, or the files of a case that succeeded
    // would leave nothing to download.
    fs::remove_all(install());
    reset_server();
    fault(path, c.fault);
    RecordingApp app;
    const auto start = std::chrono::steady_clock::now();
    Status st = run_game_job(app, "duskmarch", false);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    std::vector<std::string> requests = server_->content_requests();
    // Counts the faulty file only; the two others are requested as well. The cast matches the
    // signed type that std::count returns.
    EXPECT_EQ(std::count(requests.begin(), requests.end(), path), static_cast<long>(c.requests));
    if (c.error.empty()) {
      ASSERT_TRUE(st.ok()) << st.error();
      expect_installed(files, "3.0");
      continue;
    }
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), c.error);
    EXPECT_EQ(progress(app).back().dump(), progress_json("error", 0, 0, 0, 0, c.error).dump());
    // Three waits of 1.5 s make 4.5 s; the bound leaves 0.1 s of slack.
    EXPECT_GE(elapsed, 4400ms);  // three waits of 1.5 s, the last one before the failure is reported
    EXPECT_FALSE(fs::exists(install() / "version.txt"));
    EXPECT_FALSE(fs::exists(install() / "other" / "a"));  // nothing placed before every file is staged
    if (c.fault["kind"] == "corrupt") {
      // Bytes that failed the digest check must not stay staged, since a later attempt would
      // otherwise continue from them.
      EXPECT_FALSE(fs::exists(dl() / (sha256_hex(files.at("data/target.bin")) + ".part")));
    }
  }
}

// The body is hashed and written on a thread apart from the transfers; a write that finds the disk
// full must still fail there, and end the job at once: another attempt would only fill it again.
TEST_F(GameJob, FullDiskDuringAWriteStopsAtOnce) {
  // Each write to this Linux device fails with "no space left", which stands in for a full disk
  // without filling one.
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const Files files = {{"big.bin", pattern(3000000, 21)}, {"small.bin", pattern(10, 22)}};
  publish_release(*server_, "5.0", files);
  // Tried with a body of 3000000 bytes and with one of 10, so the error has to come through both
  // for a long stream of writes and for a body that is over almost at once.
  for (const auto& [p, content] : files) {
    fs::create_directories(dl());
    // The link takes the name of the staged file, so the job's own writes end up on the device.
    fs::create_symlink("/dev/full", dl() / (sha256_hex(content) + ".part"));
    RecordingApp app;
    const auto start = std::chrono::steady_clock::now();
    Status st = run_game_job(app, "duskmarch", false);
    ASSERT_FALSE(st.ok()) << p;
    EXPECT_EQ(st.error().rfind("저장 공간이 부족해요: ", 0), 0u) << st.error();
    EXPECT_NE(st.error().find(" 필요, "), std::string::npos) << st.error();
    // Less than a single retry wait of 1.5 s, so even one wait would fail the test.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1400ms) << "no retry wait";
    std::vector<std::string> requests = server_->content_requests();
    EXPECT_EQ(std::count(requests.begin(), requests.end(), "/duskmarch/5.0/files/" + p), 1) << p;
    EXPECT_FALSE(fs::exists(install() / "version.txt"));
    // Removes the link and not the device behind it, so the next file starts with a clean staging
    // folder.
    fs::remove_all(install());
    reset_server();
  }
}

// The need is what is still to be written: 300000 + 200000 - 100000 already staged = 400000 bytes.
// The first run has 300000 free and must fail; the second has exactly 400000, which is enough.
TEST_F(GameJob, TooLittleFreeSpaceFailsBeforeAnyDownload) {
  const Files files = {{"a.bin", pattern(300000, 23)}, {"b.bin", pattern(200000, 24)}};
  publish_release(*server_, "7", files);
  // Half of one file already staged counts as written.
  fs::create_directories(dl());
  write_file(dl() / (sha256_hex(files.at("a.bin")) + ".part"), files.at("a.bin").substr(0, 100000));
  // The validator is not one the server gave out for this file, yet the staged bytes still count
  // in the space estimate.
  write_file(dl() / (sha256_hex(files.at("a.bin")) + ".part.validator"), "\"an older version\"");
  set_free_space_for_testing(300000);
  RecordingApp app;
  Status st = run_game_job(app, "duskmarch", false);
  // Put back before the first ASSERT, which could return from the test and leave the made-up free
  // space in force for later ones.
  set_free_space_for_testing(-1);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "저장 공간이 부족해요: " + size_text(400000) + " 필요, " + size_text(300000) + " 남음");
  EXPECT_EQ(progress(app).back()["message"], st.error());
  EXPECT_TRUE(server_->content_requests().empty());

  set_free_space_for_testing(400000);
  RecordingApp enough;
  st = run_game_job(enough, "duskmarch", false);
  set_free_space_for_testing(-1);
  ASSERT_TRUE(st.ok()) << st.error();
  expect_installed(files, "7");
}

TEST_F(GameJob, BodyLongerThanListedStopsTheAttempt) {
  const std::string content = pattern(5000, 12);
  Json m = {{"version", "4"}, {"files", Json::array()}};
  // The list says 4999 bytes while the server sends 5000, and the digest is that of all 5000. The
  // digest would match, so it is the size alone that makes the job refuse the body.
  m["files"].push_back({{"p", "x.bin"}, {"s", content.size() - 1}, {"h", sha256_hex(content)}});
  write_file(publish_dir() / "4" / "files" / "x.bin", content);
  publish_manifest("4", m.dump());
  RecordingApp app;
  Status st = run_game_job(app, "duskmarch", false);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().rfind("x.bin 받기 실패: ", 0), 0u) << st.error();
  // A body that is too long is treated like other failed transfers: the file gets its three
  // attempts.
  EXPECT_EQ(server_->content_requests().size(), 3u);
}

TEST_F(GameJob, HostileManifestsWriteNothingOutsideTheInstallFolder) {
  const std::string content = "payload";
  const std::string h = sha256_hex(content);
  struct Case {
    std::string p;
    std::string h;
    std::string error;  // empty: any refusal will do
  };
  // The last two cases put path parts into the digest, which names the staged file and the blob.
  // Both stay 64 characters long, 16 + 48 and 60 + 4, so a check of the length alone would let
  // them through.
  const Case cases[] = {
      {"../x", h, "잘못된 경로가 있어요: ../x"},
      {"/abs", h, "잘못된 경로가 있어요: /abs"},
      {"C:x", h, "잘못된 경로가 있어요: C:x"},
      {"_launcher/a", h, "잘못된 경로가 있어요: _launcher/a"},
      {"a/../../../y", h, "잘못된 경로가 있어요: a/../../../y"},
      // Names Windows reserves or strips, and the staging folder as Windows finds it: refused on
      // every system before anything is downloaded.
      {"aux.txt", h, "잘못된 경로가 있어요: aux.txt"},
      {"data/LPT1.log", h, "잘못된 경로가 있어요: data/LPT1.log"},
      {"a.txt.", h, "잘못된 경로가 있어요: a.txt."},
      {"_LAUNCHER/hashcache.json", h, "잘못된 경로가 있어요: _LAUNCHER/hashcache.json"},
      {"OK.BIN ", h, "잘못된 경로가 있어요: OK.BIN "},
      // The second name of one file there.
      {"OK.bin", h, "파일 목록에 같은 파일이 두 번 있어요: OK.bin"},
      {"fine.bin", "../../../../evil" + h.substr(16), ""},
      {"fine.bin", h.substr(0, 60) + "/../", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.p + " " + c.h);
    // Removes the whole folder and not only install(), so that something written beside the
    // install folder in one case is not found in the next.
    fs::remove_all(local_.path() / "Programs");
    reset_server();
    Json m = {{"version", "5"}, {"blobs", true}, {"files", Json::array()}};
    // A valid entry comes first. It is the file that "OK.bin" collides with, and since no content
    // request may be made, it shows that one bad entry stops the good ones too.
    m["files"].push_back({{"p", "ok.bin"}, {"s", content.size()}, {"h", h}});
    m["files"].push_back({{"p", c.p}, {"s", content.size()}, {"h", c.h}});
    // The content is really on the server, so the refusal cannot be the result of a missing file.
    write_file(publish_dir() / "blobs" / h, content);
    publish_manifest("5", m.dump());
    RecordingApp app;
    Status st = run_game_job(app, "duskmarch", false);
    ASSERT_FALSE(st.ok());
    if (!c.error.empty()) {
      EXPECT_EQ(st.error(), c.error);
    }
    EXPECT_EQ(phases(app).back(), "error");
    EXPECT_TRUE(server_->content_requests().empty());
    EXPECT_FALSE(fs::exists(install() / "version.txt"));
    for (const auto& entry : fs::recursive_directory_iterator(local_.path())) {
      const fs::path rel = fs::relative(entry.path(), install());
      // A path outside the install folder becomes relative with a leading "..". The install folder
      // itself gives "." and counts as inside.
      const bool inside = !rel.empty() && *rel.begin() != "..";
      // Accepts the parent folders that lead to the install folder: their path is the beginning of
      // its path.
      const bool on_the_way = install().string().rfind(entry.path().string(), 0) == 0;
      // The game's lock lives beside the install folder, by design.
      const fs::path lock = game_lock_file(*find_game("duskmarch"));
      const bool the_lock = entry.path() == lock || entry.path() == lock.parent_path();
      EXPECT_TRUE(inside || on_the_way || the_lock) << entry.path();
      EXPECT_EQ(entry.path().filename().string().find("evil"), std::string::npos) << entry.path();
    }
    // Where the entry "_launcher/a" would have landed. It lies inside the install folder, so the
    // walk above would not object to it.
    EXPECT_FALSE(fs::exists(install() / "_launcher" / "a"));
    EXPECT_FALSE(fs::exists("/abs"));
  }
}

// The stall holds the first job in its download for about three seconds. That is far below the
// stall timeout of 30, so the job then carries on and finishes, and the refusals must fall within
// that time.
TEST_F(GameJob, SecondJobIsRefusedAtOnceWithoutEvents) {
  publish_release(*server_, "1.0.0", kV1);
  fault("/duskmarch/1.0.0/files/data/a.pak", {{"kind", "stall"}, {"seconds", 3}, {"times", 1}});
  RecordingApp first;
  // Starts as an error, so the check at the end passes only if the thread really stored a success.
  Status first_result = Err{"not run"};
  std::thread job([&] { first_result = run_game_job(first, "duskmarch", false); });
  // Waits at most 500 * 10 ms = 5 s for the download to begin; only then is the first job known to
  // hold the game.
  for (int i = 0; i < 500 && !saw(first, "download"); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(saw(first, "download"));
  EXPECT_TRUE(is_busy("duskmarch"));
  const size_t events_before = progress(first).size();
  // Install and repair are refused alike, since both would write to the same folder.
  for (bool repair : {false, true}) {
    RecordingApp second;
    const auto start = std::chrono::steady_clock::now();
    Status st = run_game_job(second, "duskmarch", repair);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), "이미 설치·업데이트 중이에요");
    EXPECT_TRUE(progress(second).empty());
  }
  RecordingApp unknown;
  // An unknown id is refused before the first event and leaves no busy mark behind.
  Status st = run_game_job(unknown, "nosuchgame", false);
  EXPECT_EQ(st.error(), "모르는 게임: nosuchgame");
  EXPECT_TRUE(progress(unknown).empty());
  EXPECT_FALSE(is_busy("nosuchgame"));
  // first_result is written by the other thread and may be read only after this join.
  job.join();
  ASSERT_TRUE(first_result.ok()) << first_result.error();
  EXPECT_GE(progress(first).size(), events_before);
  EXPECT_EQ(phases(first).back(), "done");
  EXPECT_FALSE(is_busy("duskmarch"));
  expect_installed(kV1, "1.0.0");
}

TEST_F(GameJob, UnreachableServerEndsTheJobWithOneMessage) {
  Config c = config();
  c.patch_base_url = "https://127.0.0.1:9";  // nothing listens on the discard port
  replace_config_for_testing(c);
  RecordingApp app;
  Status st = run_game_job(app, "duskmarch", false);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "패치 서버에 연결할 수 없어요");
  std::vector<Json> events = progress(app);
  // Just the opening "check" and the error: with no server there is no list, so no totals are ever
  // reported.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["phase"], "check");
  EXPECT_EQ(events[1].dump(), progress_json("error", 0, 0, 0, 0, "패치 서버에 연결할 수 없어요").dump());
  // The busy mark has to be released on the failing path too, or the player could not try again.
  EXPECT_FALSE(is_busy("duskmarch"));
}

// An update whose download fails leaves the installed version whole, and it still plays offline.
TEST_F(GameJob, FailedUpdateDownloadLeavesTheInstalledVersionPlayable) {
  publish_release(*server_, "1.0.0", kV1);
  RecordingApp app;
  ASSERT_TRUE(run_game_job(app, "duskmarch", false).ok());
  Files v2 = kV1;
  v2["data/a.pak"] = pattern(200000, 20);
  publish_release(*server_, "1.1.0", v2, true);
  reset_server();
  set_stall_timeout_for_testing(1);
  // Three 404 answers use up every attempt for the one file that changed, so the update fails
  // before anything is put in place.
  fault("/duskmarch/blobs/" + sha256_hex(v2["data/a.pak"]), {{"kind", "status"}, {"status", 404}, {"times", 3}});
  RecordingApp app2;
  ASSERT_FALSE(run_game_job(app2, "duskmarch", false).ok());
  EXPECT_EQ(read_file(install() / "data" / "a.pak"), kV1.at("data/a.pak"));
  EXPECT_EQ(read_file(install() / "version.txt"), "1.0.0");

  Result<Json> online = game_status("duskmarch");
  ASSERT_TRUE(online.ok()) << online.error();
  // The server announces 1.1.0 while version.txt still says 1.0.0, so the failed update is simply
  // offered again.
  EXPECT_EQ((*online)["state"], "update");
  Config c = config();
  c.patch_base_url = "https://127.0.0.1:9";  // nothing listens on the discard port
  // From here on the latest version cannot be asked for, and the status has to come from what is
  // on disk.
  replace_config_for_testing(c);
  Result<Json> offline = game_status("duskmarch");
  ASSERT_TRUE(offline.ok()) << offline.error();
  EXPECT_EQ((*offline)["offline"], true);
  EXPECT_EQ((*offline)["state"], "ready");
  EXPECT_EQ((*offline)["local_version"], "1.0.0");
}

TEST_F(GameJob, RunningGameStopsTheUpdateAndStagedFilesWait) {
  const Files v1 = {{"bin/game", "old build"}, {"data/a.pak", pattern(40000, 30)}};
  publish_release(*server_, "1", v1);
  RecordingApp app;
  ASSERT_TRUE(run_game_job(app, "duskmarch", false).ok());

  Files v2 = v1;
  // Only data/a.pak differs between the versions, so any change to it during the blocked job would
  // be the update reaching into a running game.
  v2["data/a.pak"] = pattern(40000, 31);
  publish_release(*server_, "2", v2);
  {
    RunningCopy game(install() / "bin" / "game");
    reset_server();
    RecordingApp blocked;
    Status st = run_game_job(blocked, "duskmarch", false);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), "game_running");
    EXPECT_EQ(progress(blocked).back().dump(), progress_json("error", 0, 0, 0, 0, "game_running").dump());
    EXPECT_FALSE(is_busy("duskmarch"));
    // The copy standing in for the game replaced "bin/game", so that file is fetched back as well.
    EXPECT_EQ(server_->content_requests().size(), 2u);
    EXPECT_EQ(read_file(install() / "data" / "a.pak"), v1.at("data/a.pak"));
    EXPECT_EQ(read_file(install() / "version.txt"), "1");
  }
  reset_server();
  RecordingApp again;
  ASSERT_TRUE(run_game_job(again, "duskmarch", false).ok());
  EXPECT_TRUE(server_->content_requests().empty());  // both staged files are reused
  expect_installed(v2, "2");
}

// Neither process here runs an executable from the install folder: one is a shell with a script
// from there, the other is /bin/sleep, tied to the game only by its working directory.
TEST_F(GameJob, GamesRunByAnotherProgramStopTheUpdateToo) {
  const Files v1 = {{"GlaiveRun.exe", "MZ game"}, {"data/a.pak", pattern(40000, 40)}};
  publish_release(*server_, "1", v1);
  RecordingApp app;
  ASSERT_TRUE(run_game_job(app, "duskmarch", false).ok());
  Files v2 = v1;
  v2["data/a.pak"] = pattern(40000, 41);
  publish_release(*server_, "2", v2);

  struct Case {
    std::string name;
    ProcessPlan game;
  } cases[] = {
      {"a shell running the game's script", script_game(install() / "scripts")},
      {"a program from elsewhere working in the install folder (as Wine runs a game)",
       ProcessPlan{{"/bin/sleep", "60"}, install() / "data"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Lives for one turn of the loop, so each case is blocked by its own process alone.
    RunningProcess game(c.game);
    reset_server();
    RecordingApp blocked;
    Status st = run_game_job(blocked, "duskmarch", false);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), "game_running");
    EXPECT_EQ(read_file(install() / "data" / "a.pak"), v1.at("data/a.pak")) << "nothing replaced underneath it";
    EXPECT_EQ(read_file(install() / "version.txt"), "1");
  }
  reset_server();
  RecordingApp again;
  ASSERT_TRUE(run_game_job(again, "duskmarch", false).ok());
  expect_installed(v2, "2");
}


// A transfer that breaks off keeps what arrived; the next attempt asks for the rest on the condition
// that the server still has the version those bytes came from. What the server answers decides.
TEST_F(GameJob, BrokenTransferContinuesWhereItStopped) {
  const std::string content = pattern(300000, 50);
  const Files files = {{"big.pak", content}, {"small.pak", "small"}};
  publish_release(*server_, "8", files);
  const std::string path = "/duskmarch/8/files/big.pak";
  const Json cut = {{"kind", "truncate"}, {"bytes", 100000}, {"times", 1}};
  struct Case {
    const char* name;
    Json then;  // the answer to the requests after the first
    std::vector<std::pair<int, int64_t>> answers;  // status and body bytes sent (-1: any), per request
    std::vector<bool> ranged;                       // whether each request asked for the rest
  };
  // With 100000 bytes kept, 200000 are left to send. A server that ignores ranges sends all 300000
  // again with status 200. After a short answer of 50000 the file stands at 150000, and the last
  // request brings the other 150000. The first pair of each list is a placeholder that is not
  // compared.
  const Case cases[] = {
      {"a server that honours ranges", nullptr, {{200, 0}, {206, 200000}}, {false, true}},
      {"a server that ignores them", {{"kind", "ignore_ranges"}}, {{200, 0}, {200, 300000}}, {false, true}},
      {"a wrong Content-Range: the staged bytes are dropped", {{"kind", "bad_range"}, {"times", 1}},
       {{200, 0}, {206, -1}, {200, 300000}}, {false, true, false}},
      {"a short body: what arrived is kept again", {{"kind", "short_range"}, {"bytes", 50000}, {"times", 1}},
       {{200, 0}, {206, 50000}, {206, 150000}}, {false, true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(install());
    reset_server();
    Json first = cut;
    // The follow-up is nested in the first fault, so it takes effect only once the cut has
    // happened.
    if (!c.then.is_null()) first["then"] = c.then;
    fault(path, first);
    RecordingApp app;
    Status st = run_game_job(app, "duskmarch", false);
    ASSERT_TRUE(st.ok()) << st.error();
    expect_installed(files, "8");
    std::vector<Json> answers;
    for (const Json& a : content_answers()) {
      // Leaves out small.pak, whose request may come anywhere among those for big.pak.
      if (a["target"] == path) answers.push_back(a);
    }
    ASSERT_EQ(answers.size(), c.answers.size());
    for (size_t i = 0; i < answers.size(); ++i) {
      SCOPED_TRACE(i);
      if (i > 0) {
        EXPECT_EQ(answers[i]["status"], c.answers[i].first);
        if (c.answers[i].second >= 0) {
          EXPECT_EQ(answers[i]["sent"], c.answers[i].second);
        }
      }
      EXPECT_EQ(!answers[i]["range"].is_null(), c.ranged[i]);
      if (c.ranged[i]) {
        // A range without If-Range could join bytes of two different builds; with it, a server
        // whose file has changed sends the whole file instead.
        EXPECT_FALSE(answers[i]["if_range"].is_null());
      }
    }
    if (c.ranged[1]) {
      // Offsets start at zero, so with 100000 bytes kept the first missing one is at 100000.
      EXPECT_EQ(answers[1]["range"], "bytes=100000-");
    }
    // Progress counts every byte once and never goes back.
    uint64_t last = 0;
    for (const Json& e : progress(app)) {
      if (e["phase"] != "download") continue;
      EXPECT_GE(e["done"].get<uint64_t>(), last);
      // The total is 300000 plus the 5 bytes of "small". Bytes sent a second time, as by a server
      // that ignores ranges, must not push the count above it.
      EXPECT_LE(e["done"].get<uint64_t>(), content.size() + 5);
      last = e["done"];
    }
  }
}

// A job stopped in each of its phases leaves what it did; the next job completes the install, and a
// file stopped halfway is continued rather than fetched again.
TEST_F(GameJob, CancelInEveryPhaseLeavesAnInstallTheNextJobCompletes) {
  const std::string content = pattern(400000, 60);
  const Files files = {{"big.pak", content}, {"GlaiveRun.exe", "MZ " + pattern(5000, 61)}};
  const std::string path = "/duskmarch/9/files/big.pak";
  struct Case {
    const char* phase;
    std::function<bool(const Json&)> when;
    bool continued;  // the next job asks for the rest of big.pak
  };
  // Only the stop during the download leaves half a file. In "check" nothing has been fetched yet,
  // and by "apply" the files are staged whole, so neither leads to a range request. The bound of
  // 100000 is far above the 5003 bytes of GlaiveRun.exe, so part of big.pak must have arrived by
  // then.
  const Case cases[] = {
      {"check", [](const Json& e) { return e["phase"] == "check"; }, false},
      {"download",
       [](const Json& e) { return e["phase"] == "download" && e["done"].get<uint64_t>() >= 100000; }, true},
      {"apply", [](const Json& e) { return e["phase"] == "apply"; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.phase);
    fs::remove_all(install());
    fs::remove_all(publish_dir());
    publish_release(*server_, "9", files);
    reset_server();
    // The first bytes arrive, then nothing for a while: the job is stopped meanwhile.
    if (c.continued) fault(path, {{"kind", "truncate"}, {"bytes", 150000}, {"hold", 5}, {"times", 1}});
    CancellingApp app(c.when);
    const auto start = std::chrono::steady_clock::now();
    Status st = run_game_job(app, "duskmarch", false);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), "cancelled");
    // The server holds the connection for 5 s, so finishing within 4 s shows that the stop
    // interrupts a transfer that is waiting for data.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s) << "stopped without waiting for the server";
    EXPECT_EQ(progress(app).back().dump(), progress_json("error", 0, 0, 0, 0, "cancelled").dump());
    EXPECT_FALSE(is_busy("duskmarch"));
    EXPECT_FALSE(fs::exists(install() / "version.txt"));

    reset_server();
    RecordingApp next;
    st = run_game_job(next, "duskmarch", false);
    ASSERT_TRUE(st.ok()) << st.error();
    expect_installed(files, "9");
    bool asked_rest = false;
    for (const Json& a : content_answers()) {
      // The stop was asked for at 100000 bytes or more, but the next job continues at 150000:
      // everything that had arrived is kept. Status 206 shows that the server accepted the
      // condition and sent only the rest.
      if (a["target"] == path && a["range"] == "bytes=150000-") asked_rest = a["status"] == 206;
    }
    EXPECT_EQ(asked_rest, c.continued);
  }
}

// Staged bytes whose server version changed, or that do not add up to the listed file, are never
// trusted: the first are replaced by the whole new file the server sends, the second are dropped
// and the file fetched whole once more.
TEST_F(GameJob, StagedBytesThatDoNotBelongAreFetchedAgain) {
  const std::string content = pattern(300000, 70);
  const std::string h = sha256_hex(content);
  const Files files = {{"big.pak", content}};
  const std::string path = "/duskmarch/10/files/big.pak";
  struct Case {
    const char* name;
    bool server_changed;  // else the staged bytes are damaged
    std::vector<int> statuses;
  };
  // When the server's file has changed, the condition fails and one 200 brings the whole file.
  // When the staged bytes are damaged, the server still honours the range with a 206 for the
  // missing 180000 bytes; the digest of the joined file is then wrong, and a 200 fetches it whole.
  const Case cases[] = {
      {"the file changed on the server between two jobs", true, {200}},
      {"the staged bytes were damaged", false, {206, 200}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(install());
    fs::remove_all(publish_dir());
    // The first job gets part of a file: the server's copy is still an older build of the same size
    // when the server changed, else the right one.
    publish_release(*server_, "10", files);
    // Overwrites the file but not the manifest, which keeps listing the digest of `content`. The
    // size is the same, so the first job has no reason to stop before the body is complete.
    if (c.server_changed) write_file(publish_dir() / "10" / "files" / "big.pak", pattern(300000, 71));
    reset_server();
    fault(path, {{"kind", "truncate"}, {"bytes", 120000}, {"hold", 5}, {"times", 1}});
    // The server sends 120000 bytes and then holds, so this bound is reached while the transfer is
    // still open.
    CancellingApp app([](const Json& e) { return e["phase"] == "download" && e["done"].get<uint64_t>() >= 100000; });
    ASSERT_EQ(run_game_job(app, "duskmarch", false).error(), "cancelled");
    const fs::path staged = dl() / (h + ".part");
    // Makes sure there is something to continue from; with an empty staging folder the next job
    // would fetch the file whole and the cases would prove nothing.
    ASSERT_EQ(fs::file_size(staged), 120000u);
    if (c.server_changed) {
      // Now the server has the file the manifest lists, and the validator saved with the staged
      // bytes belongs to a version that is gone.
      write_file(publish_dir() / "10" / "files" / "big.pak", content);
    } else {
      std::string bytes = read_file(staged);
      // Offset 5000 lies within the 120000 staged bytes. The length does not change, so the range
      // request looks normal and the damage shows only in the final digest.
      bytes[5000] ^= 0x20;
      write_file(staged, bytes);
    }
    reset_server();
    RecordingApp next;
    Status st = run_game_job(next, "duskmarch", false);
    ASSERT_TRUE(st.ok()) << st.error();
    expect_installed(files, "10");
    std::vector<int> statuses;
    // The release has a single file, so the answers need no filter and their order is the order of
    // the attempts.
    for (const Json& a : content_answers()) statuses.push_back(a["status"]);
    EXPECT_EQ(statuses, c.statuses);
  }
}

// "download" events come while a large file arrives, not only when it is done.
TEST_F(GameJob, DownloadProgressMovesWhileAFileArrives) {
  const std::string content = pattern(256 * 1024, 80);
  publish_release(*server_, "11", {{"slow.pak", content}});
  // Eight pieces with gaps of 0.3 s spread 262144 bytes over roughly two seconds, long enough for
  // events to be sent between them.
  fault("/duskmarch/11/files/slow.pak", {{"kind", "trickle"}, {"pieces", 8}, {"gap", 0.3}});
  RecordingApp app;
  ASSERT_TRUE(run_game_job(app, "duskmarch", false).ok());
  std::vector<uint64_t> partial;
  for (const Json& e : progress(app)) {
    if (e["phase"] != "download") continue;
    const uint64_t done = e["done"];
    EXPECT_TRUE(partial.empty() || done >= partial.back());
    // Keeps only counts strictly between nothing and the whole file; the events at 0 and at 262144
    // would come even if progress were reported per finished file.
    if (done > 0 && done < content.size()) partial.push_back(done);
  }
  // Well below the number of pieces, so the test does not depend on each piece having an event of
  // its own.
  EXPECT_GE(partial.size(), 3u);
}

}  // namespace
}  // namespace ombrax
