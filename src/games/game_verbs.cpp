// Command-line verbs for games.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <optional>

#include "account/session_store.h"
#include "games/jobs.h"
#include "platform/console.h"
#include "platform/console_wait.h"
#include "shell/cli_app.h"
#include "shell/cli_verbs.h"
#include "shell/commands.h"

namespace ombrax {
namespace {

const char* state_label(const std::string& state) {
  if (state == "not_installed") return "설치되지 않음";
  if (state == "ready") return "플레이 가능";
  if (state == "update") return "업데이트 필요";
  if (state == "busy") return "설치 또는 복구 중";
  return state.c_str();
}

std::string text_or(const Json& v, const char* fallback) { return v.is_string() ? v.get<std::string>() : fallback; }

// `ombrax status ID`: the game_status answer as readable lines.
int run_status(const std::vector<std::string>& args) {
  if (args.size() != 1) {
    platform::print_err("usage: ombrax status ID\n");
    return 2;
  }
  CliApp app(nullptr);
  Result<Json> r = call_command(app, "game_status", Json{{"id", args[0]}});
  if (!r) {
    platform::print_err("%s\n", r.error().c_str());
    return 1;
  }
  const Json& s = *r;
  const std::string state = s["state"].get<std::string>();
  platform::print_out("상태: %s (%s)\n", state_label(state), state.c_str());
  platform::print_out("설치된 버전: %s\n", text_or(s["local_version"], "없음").c_str());
  platform::print_out("최신 버전: %s\n", text_or(s["latest_version"], "알 수 없음").c_str());
  if (s["offline"].get<bool>()) {
    platform::print_out("오프라인: 패치 서버에 연결할 수 없어요 (%s)\n", text_or(s["offline_reason"], "").c_str());
  }
  platform::print_out("설치 폴더: %s\n", s["install_dir"].get<std::string>().c_str());
  return 0;
}

// Draws "game-progress" events: one line redrawn in place on a terminal, one plain line per event
// otherwise (logs, pipes, tests).
class ProgressView {
 public:
  explicit ProgressView(bool terminal) : terminal_(terminal) {}

  void show(const Json& p) {
    const std::string phase = p.value("phase", "");
    const uint64_t done = p.value("done", uint64_t{0}), total = p.value("total", uint64_t{0});
    const uint64_t files_done = p.value("files_done", uint64_t{0}), files_total = p.value("files_total", uint64_t{0});
    char line[256];
    if (phase == "check") {
      // Entries examined; the bytes (hashed inside large files as they are read) as a percentage.
      if (files_total == 0) {
        std::snprintf(line, sizeof line, "검사 0/0");
      } else {
        std::snprintf(line, sizeof line, "검사 %llu/%llu, %d%%", ull(files_done), ull(files_total),
                      percent(done, total));
      }
    } else if (phase == "download") {
      const auto now = std::chrono::steady_clock::now();
      if (!download_start_) download_start_ = now;
      const double secs = std::chrono::duration<double>(now - *download_start_).count();
      const double speed = secs > 0.05 ? static_cast<double>(done) / secs / kMb : 0.0;
      std::snprintf(line, sizeof line, "받기 %llu/%llu 파일, %.1f/%.1f MB, %.1f MB/s, %d%%", ull(files_done),
                    ull(files_total), static_cast<double>(done) / kMb, static_cast<double>(total) / kMb, speed,
                    percent(done, total));
    } else if (phase == "apply") {
      std::snprintf(line, sizeof line, "적용 %llu/%llu 파일, %.1f MB", ull(files_done), ull(files_total),
                    static_cast<double>(total) / kMb);
    } else if (phase == "done") {
      std::snprintf(line, sizeof line, "완료");
    } else {
      return;  // the error text is printed once, from the command's answer
    }
    if (terminal_) {
      platform::print_out("\r\x1b[K%s", line);
      if (phase == "done") platform::print_out("\n");
    } else {
      platform::print_out("%s\n", line);
    }
    std::fflush(stdout);
  }

  // Ends a half-drawn terminal line before an error is printed.
  void finish() {
    if (terminal_) platform::print_out("\r\x1b[K");
    std::fflush(stdout);
  }

 private:
  static constexpr double kMb = 1024.0 * 1024.0;
  static unsigned long long ull(uint64_t v) { return static_cast<unsigned long long>(v); }
  static int percent(uint64_t done, uint64_t total) {
    if (total == 0) return 100;
    return static_cast<int>(std::min<uint64_t>(done, total) * 100 / total);
  }

  bool terminal_;
  std::optional<std::chrono::steady_clock::time_point> download_start_;
};

// `ombrax install ID` and `ombrax repair ID`: the job with live progress; exit code 0 only on success.
// Ctrl-C (or SIGTERM) stops the job as the window's pause does: what arrived stays staged, the
// player is told how to go on, and the exit code is 130 as for any interrupted command.
int run_job_verb(const char* command, const char* verb, const std::vector<std::string>& args) {
  if (args.size() != 1) {
    platform::print_err("usage: ombrax %s ID\n", verb);
    return 2;
  }
  const std::string& id = args[0];
  ProgressView view(platform::stdout_is_terminal());
  CliApp app([&view](const std::string& name, const Json& payload) {
    if (name == "game-progress") view.show(payload);
  });
  auto answer = std::make_shared<std::promise<Result<Json>>>();
  std::future<Result<Json>> answered = answer->get_future();
  dispatch(command_table(), app, command, Json{{"id", id}}, [answer](const Result<Json>& r) {
    answer->set_value(r);
    platform::stop_console_wait();
  });
  // The wait's limit fits the platform's timer; a job that outlasts it is simply waited for again.
  bool interrupted = false;
  for (;;) {
    const platform::WaitEnd end = platform::run_console_wait(std::chrono::hours(24 * 20));
    if (end == platform::WaitEnd::kTimedOut) continue;
    interrupted = end == platform::WaitEnd::kInterrupted;
    break;
  }
  if (interrupted) (void)cancel_game_job(id);
  Result<Json> r = answered.get();
  app.wait_idle();
  if (!r) {
    view.finish();
    if (r.error() == kJobCancelled) {
      platform::print_err("받기를 멈췄어요. 받은 부분은 남겨 뒀어요. 이어서 받으려면: ombrax %s %s\n", verb,
                   id.c_str());
      return 130;
    }
    platform::print_err("%s\n", r.error().c_str());
    return 1;
  }
  return 0;
}

// `ombrax launch|uninstall|stop ID`: one command, a Korean line on success, the error text otherwise.
int run_simple_verb(const char* command, const char* verb, const char* done,
                    const std::vector<std::string>& args) {
  if (args.size() != 1) {
    platform::print_err("usage: ombrax %s ID\n", verb);
    return 2;
  }
  CliApp app(nullptr);
  Result<Json> r = call_command(app, command, Json{{"id", args[0]}});
  if (!r) {
    const char* text = r.error() == kKeyringLocked  ? kKeyringLockedText
                       : r.error() == "game_running" ? "게임이 이미 실행 중이에요 (끄려면 ombrax stop)"
                                                     : r.error().c_str();
    platform::print_err("%s\n", text);
    return 1;
  }
  platform::print_out("%s\n", done);
  return 0;
}

}  // namespace

std::vector<CliVerb> game_verbs() {
  return {{"games", "games", [](const std::vector<std::string>&) {
             CliApp app(nullptr);
             Result<Json> r = call_command(app, "list_games", Json::object());
             if (!r) {
               platform::print_err("%s\n", r.error().c_str());
               return 1;
             }
             for (const Json& g : *r) {
               platform::print_out("%s\t%s (%s)\n", g["id"].get<std::string>().c_str(),
                           g["name"].get<std::string>().c_str(), g["subtitle"].get<std::string>().c_str());
             }
             return 0;
           }},
          {"status", "status ID", run_status},
          {"install", "install ID",
           [](const std::vector<std::string>& a) { return run_job_verb("install_game", "install", a); }},
          {"repair", "repair ID",
           [](const std::vector<std::string>& a) { return run_job_verb("repair_game", "repair", a); }},
          {"launch", "launch ID",
           [](const std::vector<std::string>& a) {
             return run_simple_verb("launch_game", "launch", "게임을 켰어요", a);
           }},
          {"uninstall", "uninstall ID",
           [](const std::vector<std::string>& a) {
             return run_simple_verb("uninstall_game", "uninstall", "삭제했어요", a);
           }},
          {"stop", "stop ID",
           [](const std::vector<std::string>& a) { return run_simple_verb("kill_game", "stop", "게임을 껐어요", a); }}};
}

}  // namespace ombrax
