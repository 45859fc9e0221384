// Command-line verbs for the account: who is signed in, signing out, and the friends list.
#include <algorithm>
#include <cstdio>
#include <string>

#include "account/session_store.h"
#include "platform/console.h"
#include "shell/cli_app.h"
#include "shell/cli_verbs.h"

namespace ombrax {
namespace {

std::string text_member(const Json& object, const char* key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Presence labels and order, as the launcher screen shows them.
struct Presence {
  const char* label;
  int rank;
};
Presence presence(const Json& entry) {
  const std::string state = text_member(entry, "state");
  if (state == "online") return {"온라인", 0};
  if (state == "searching") return {"매칭 중", 1};
  if (state == "in_match") return {"경기 중", 2};
  if (state == "offline") return {"오프라인", 3};
  return {"", 4};
}

const Json& list_member(const Json& doc, const char* key) {
  static const Json kEmpty = Json::array();
  if (!doc.is_object()) return kEmpty;
  auto it = doc.find(key);
  return it != doc.end() && it->is_array() ? *it : kEmpty;
}

int show_account(const std::vector<std::string>&) {
  CliApp app(nullptr);
  Result<Json> r = call_command(app, "account_get", Json::object());
  if (!r && r.error() == kKeyringLocked) {
    platform::print_out("%s\n", kKeyringLockedText);
    return 1;
  }
  if (!r) {
    platform::print_out("오프라인: %s\n", r.error().c_str());
    return 1;
  }
  if (r->is_null()) {
    platform::print_out("로그아웃 상태\n");
    return 0;
  }
  platform::print_out("%s\n", account_summary(*r).c_str());
  return 0;
}

int logout(const std::vector<std::string>&) {
  CliApp app(nullptr);
  Result<Json> r = call_command(app, "account_logout", Json::object());
  platform::print_out("%s\n", r ? "로그아웃했어요" : r.error().c_str());
  return r ? 0 : 1;
}

int show_friends(const std::vector<std::string>&) {
  CliApp app(nullptr);
  Result<Json> r = call_command(app, "friends_get", Json::object());
  if (!r) {
    const std::string& e = r.error();
    platform::print_err("%s\n",
                 e == "login_required" ? "로그인이 필요해요" : e == kKeyringLocked ? kKeyringLockedText : e.c_str());
    return 1;
  }
  std::vector<Json> friends(list_member(*r, "friends").begin(), list_member(*r, "friends").end());
  std::stable_sort(friends.begin(), friends.end(),
                   [](const Json& a, const Json& b) { return presence(a).rank < presence(b).rank; });
  const auto online = std::count_if(friends.begin(), friends.end(),
                                    [](const Json& f) { return text_member(f, "state") != "offline"; });
  platform::print_out("친구 %ld/%zu\n", static_cast<long>(online), friends.size());
  for (const Json& f : friends) {
    platform::print_out("  %s\t%s\n", text_member(f, "displayId").c_str(), presence(f).label);
  }
  if (!list_member(*r, "incoming").empty()) {
    platform::print_out("받은 요청\n");
    for (const Json& f : list_member(*r, "incoming")) platform::print_out("  %s\n", text_member(f, "displayId").c_str());
  }
  if (!list_member(*r, "outgoing").empty()) {
    platform::print_out("보낸 요청\n");
    for (const Json& f : list_member(*r, "outgoing")) platform::print_out("  %s\n", text_member(f, "displayId").c_str());
  }
  return 0;
}

}  // namespace

std::string account_summary(const Json& account) {
  std::string name = text_member(account, "displayId");
  if (name.empty()) name = text_member(account, "name");
  const std::string email = text_member(account, "email");
  return email.empty() ? name : name + "\t" + email;
}

std::vector<CliVerb> account_verbs() {
  return {{"account", "account", show_account},
          {"logout", "logout", logout},
          {"friends", "friends", show_friends}};
}

}  // namespace ombrax
