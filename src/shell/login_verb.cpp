// `ombrax login`: the browser sign-in without the window. For the wait it takes the launcher's
// single-instance place, so the launcher start that the returning "ombrax://login" link causes hands
// the link over to this process instead of opening a window.
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "account/signin.h"
#include "games/catalogue.h"
#include "platform/console_wait.h"
#include "platform/files.h"
#include "platform/single_instance.h"
#include "platform/console.h"
#include "shell/cli_app.h"
#include "shell/cli_verbs.h"
#include "shell/config.h"
#include "shell/links.h"

namespace ombrax {
namespace {

void say(const char* text) {
  platform::print_err("%s\n", text);
  std::fflush(stderr);
}

// Runs on the waiting thread for each hand-over. Only a sign-in link ends the wait; anything else
// would need the window, so the user is told and the wait goes on.
void take_handover(const std::vector<std::string>& args, std::optional<std::string>& link) {
  std::optional<std::string> handed = handed_over_link(args);
  if (handed && is_login_link(*handed)) {
    if (!link) link = *handed;
    platform::stop_console_wait();
  } else if (handed && play_link_id(*handed)) {
    say("로그인을 기다리는 중이라 게임 링크는 열지 않았어요. 로그인한 뒤에 다시 열어 주세요");
  } else {
    say("로그인을 기다리는 중이라 런처를 열지 않았어요. 로그인한 뒤에 다시 열어 주세요");
  }
}

// Redeems the link in this process, which holds the matching pending sign-in; prints the account as
// `ombrax account` does, or the failure.
int redeem(const std::string& link) {
  std::optional<Json> account;
  std::optional<std::string> error;
  Status kept = ok_status();
  {
    CliApp app([&](const std::string& name, const Json& payload) {
      if (name == "account") account = payload;
      if (name == "account-error") error = payload.is_string() ? payload.get<std::string>() : to_compact(payload);
    });
    kept = redeem_login_link(app, link);
  }
  // The sign-in would end with this process: it did not happen as far as the player can tell.
  if (!kept) {
    say(("로그인 정보를 저장하지 못해 로그인이 유지되지 않아요: " + kept.error()).c_str());
    return 1;
  }
  if (error || !account) {
    say(error.value_or("로그인하지 못했어요. 다시 해 주세요").c_str());
    return 1;
  }
  const std::string line = account_summary(*account);
  platform::print_out("%s\n", line.empty() ? "로그인했어요" : line.c_str());
  return 0;
}

int login(const std::vector<std::string>&) {
  // One waiting sign-in at a time. Taken before the single-instance place, so a second `ombrax login`
  // is told what holds the place instead of being sent to a launcher window that is not there.
  platform::FileLock waiting;
  const std::filesystem::path login_lock = install_root() / ".locks" / "login.lock";
  if (install_root().is_absolute()) {
    std::error_code ec;
    std::filesystem::create_directories(login_lock.parent_path(), ec);
    if (waiting.try_take(login_lock) == platform::FileLock::Outcome::kHeldElsewhere) {
      say("다른 곳에서 이미 로그인을 기다리고 있어요. 그 로그인을 마치거나 그만둔 뒤에 다시 해 주세요");
      return 1;
    }
  }
  // What a running launcher gets handed is a plain start: it shows its window, where the user signs in.
  platform::InstanceClaim claim = platform::claim_single_instance(config().app_id, {"ombrax", "login"});
  if (!claim.first) {
    say("런처가 이미 실행 중이에요. 런처 창에서 로그인해 주세요");
    return 1;
  }
  if (!claim.guard) {
    say("로그인 링크를 받을 수 없어요: 단일 실행 자리를 만들지 못했어요");
    return 1;
  }
  std::optional<std::string> link;
  claim.guard->listen(
      [&link](const std::vector<std::string>& args, const std::string&) { take_handover(args, link); });

  {
    CliApp app(nullptr);
    Result<Json> opened = call_command(app, "account_login", Json::object());
    if (!opened) {
      say(opened.error().c_str());
      return 1;
    }
  }
  say("브라우저에서 로그인하면 자동으로 돌아와요");
  // The pending sign-in is refused after the same time, so waiting longer could not succeed.
  const platform::WaitEnd end = platform::run_console_wait(kSignInWindow);
  claim.guard.reset();  // the place is free again before any network wait
  if (link) return redeem(*link);
  say(end == platform::WaitEnd::kInterrupted ? "로그인을 그만뒀어요"
                                             : "로그인을 기다리는 시간이 지났어요. 다시 해 주세요");
  return 1;
}

}  // namespace

CliVerb login_verb() { return {"login", "login", login}; }

}  // namespace ombrax
