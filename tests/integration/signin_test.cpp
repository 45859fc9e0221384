// Browser sign-in: the sign-in link, the development site's sign-in page, and the redemption of the
// link it sends back, with every refusal.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "account/session_store.h"
#include "account/signin.h"
#include "account_fixture.h"
#include "shell/cli_app.h"

namespace ombrax {
namespace {

constexpr const char* kNotFromLauncher = "런처에서 시작한 로그인이 아니에요. 다시 로그인해 주세요";
constexpr const char* kBadCode = "잘못된 로그인 코드";
constexpr const char* kDecodingText = "<decoding>";

std::mutex opened_mu;
std::vector<std::string> opened;

Status record_uri(const std::string& uri) {
  std::lock_guard<std::mutex> lock(opened_mu);
  opened.push_back(uri);
  return ok_status();
}

Status no_browser(const std::string&) { return Err{"기본 브라우저가 없어요"}; }

struct Event {
  std::string name;
  Json payload;
};

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
  return s;
}

size_t collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// One request as a browser would make it, without following redirects.
struct Page {
  long status = 0;
  std::string body;
  std::string location;
};
Page browse(const std::string& url, const std::string& ca, const std::string* form = nullptr) {
  Page page;
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &page.body);
  std::string headers;
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &headers);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
  if (form != nullptr) curl_easy_setopt(curl, CURLOPT_POSTFIELDS, form->c_str());
  EXPECT_EQ(curl_easy_perform(curl), CURLE_OK) << url;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &page.status);
  curl_easy_cleanup(curl);
  // The Location header exactly as sent (libcurl's own redirect URL is normalised).
  std::smatch m;
  const std::regex location("\\r\\nLocation: ([^\\r]*)\\r\\n", std::regex::icase);
  if (std::regex_search(headers, m, location)) page.location = m[1];
  return page;
}

class SignIn : public AccountTest {
 protected:
  void SetUp() override {
    AccountTest::SetUp();
    set_uri_opener_for_testing(record_uri);
    std::lock_guard<std::mutex> lock(opened_mu);
    opened.clear();
    events.clear();
  }
  void TearDown() override {
    set_uri_opener_for_testing(nullptr);
    AccountTest::TearDown();
  }

  // Starts a sign-in and returns the state the sign-in link carried.
  std::string start() {
    Result<Json> r = account_login();
    EXPECT_TRUE(r.ok() && r->is_null()) << (r ? r->dump() : r.error());
    std::lock_guard<std::mutex> lock(opened_mu);
    if (opened.empty()) return {};
    const std::string prefix = config().signin_url + "?launcher=1&state=";
    EXPECT_EQ(opened.back().rfind(prefix, 0), 0u) << opened.back();
    return opened.back().substr(prefix.size());
  }

  std::string fresh_code(const std::string& user = "플레이어#1234") {
    return server_->control(true, "/_control/issue_code", {{"user", user}})["code"];
  }

  // Redeems a link and returns the one event it produced.
  Event redeem(const std::string& link) {
    events.clear();
    EXPECT_TRUE(redeem_login_link(app, link).ok()) << link;
    EXPECT_EQ(events.size(), 1u) << link;
    return events.empty() ? Event{} : events.back();
  }

  // The codes the server was asked to redeem, in order.
  std::vector<std::string> redeemed_codes() {
    std::vector<std::string> codes;
    for (const Json& r : requests()) {
      if (r["path"] != "/auth/code/redeem") continue;
      EXPECT_EQ(r["auth"], false);
      EXPECT_EQ(r["content_type"], "application/json");
      Result<Json> body = parse_json(r["body"].get<std::string>());
      EXPECT_TRUE(body.ok() && body->is_object() && body->size() == 1u) << r["body"];
      codes.push_back(body ? (*body)["code"].get<std::string>() : "");
    }
    return codes;
  }

  std::vector<Event> events;
  CliApp app{[this](const std::string& name, const Json& payload) { events.push_back({name, payload}); }};
};

Json demo_account() {
  return {{"id", "u-1001"}, {"displayId", "플레이어#1234"}, {"name", "플레이어"}, {"email", "player@example.test"}};
}

// A sign-in still waiting is opened again with its own state (a double click, or a second press
// while its page is open, must not make that page's link one the launcher refuses); a new state is
// drawn only once the waiting one has expired or was used.
TEST_F(SignIn, LinkCarriesARandomStateKeptWhileItsSignInWaits) {
  const std::string first = start();
  const std::string again = start();
  EXPECT_EQ(again, first);
  age_pending_signin_for_testing(std::chrono::seconds(600));
  const std::string second = start();
  for (const std::string& s : {first, second}) {
    EXPECT_TRUE(std::regex_match(s, std::regex("[0-9a-f]{48}"))) << s;
  }
  EXPECT_NE(first, second);
  EXPECT_EQ(pending_signin_state_for_testing().value_or(""), second);
  {
    std::lock_guard<std::mutex> lock(opened_mu);
    EXPECT_EQ(opened.size(), 3u) << "every press opens the sign-in page";
  }
  // A press after a double click's first: the link of the page opened first still signs in.
  EXPECT_EQ(start(), second);
  EXPECT_EQ(redeem("ombrax://login?code=" + fresh_code() + "&state=" + second).name, "account");
  const std::string third = start();
  EXPECT_NE(third, second) << "a used sign-in is not reused";
  // No request goes to the account API to start a sign-in.
  for (const Json& r : requests()) EXPECT_NE(r["path"], "/auth/code") << r;
}

TEST_F(SignIn, ThroughTheSiteSignInPage) {
  const std::string state = start();
  std::string link;
  {
    std::lock_guard<std::mutex> lock(opened_mu);
    link = opened.back();
  }
  Page page = browse(link, server_->ca_file());
  ASSERT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("로그인"), std::string::npos);
  const std::string form = "state=" + state;
  Page back = browse(server_->account_base_url() + "/signin/confirm", server_->ca_file(), &form);
  ASSERT_EQ(back.status, 302);
  ASSERT_EQ(back.location.rfind("ombrax://login?code=", 0), 0u) << back.location;

  Event e = redeem(back.location);
  EXPECT_EQ(e.name, "account");
  EXPECT_EQ(e.payload, demo_account());
  const std::optional<std::string> token = load_session_token();
  ASSERT_TRUE(token.has_value());
  EXPECT_EQ(e.payload.dump().find(*token), std::string::npos);
  EXPECT_FALSE(pending_signin_state_for_testing().has_value());
  // The stored token is the server's: the friends list answers.
  Result<Json> friends = call_command(app, "friends_get", Json::object());
  EXPECT_TRUE(friends.ok()) << friends.error();
}

TEST_F(SignIn, RedemptionOutcomes) {
  const std::string fffd = "\xef\xbf\xbd";
  const std::string code100(100, 'c');
  const std::string code101(101, 'c');
  struct Case {
    std::string link;  // {code}: a fresh valid code; {state}/{STATE}: the pending state
    int age_s = 0;
    int status = 0;  // a fault on the redemption endpoint; 0: the real server
    std::string body;
    std::string event;
    Json payload;                                  // for "account", or the error text
    std::optional<std::string> sent;               // the code sent; nullopt: nothing sent
    bool used_up = true;                           // a correct link afterwards is refused
  } cases[] = {
      {"ombrax://login?code={code}&state={state}", 0, 0, "", "account", demo_account(), "{code}"},
      {"ombrax://loginfoo?state={state}&code={code}", 0, 0, "", "account", demo_account(), "{code}"},
      {"OMBRAX://login/?code={code}&state={state}#x", 0, 0, "", "account", demo_account(), "{code}"},
      {"ombrax://login?code={code}&state=x&state={state}", 0, 0, "", "account", demo_account(), "{code}"},
      {"ombrax://login?code={code}&state={state}", 599, 0, "", "account", demo_account(), "{code}"},
      // Refused before the code is looked at: the pending sign-in stays.
      {"ombrax://login?code={code}&state={state}&state=x", 0, 0, "", "account-error", kNotFromLauncher,
       std::nullopt, false},
      {"ombrax://login?code={code}&state=0000", 0, 0, "", "account-error", kNotFromLauncher, std::nullopt, false},
      {"ombrax://login?code={code}&state={STATE}", 0, 0, "", "account-error", kNotFromLauncher, std::nullopt,
       false},
      {"ombrax://login", 0, 0, "", "account-error", kNotFromLauncher, std::nullopt, false},
      {"ombrax://lo gin?code={code}&state={state}", 0, 0, "", "account-error", "잘못된 주소", std::nullopt, false},
      {"ombrax://login:99999?code={code}&state={state}", 0, 0, "", "account-error", "잘못된 주소", std::nullopt,
       false},
      // Expired: refused, and the record is not removed but stays unusable.
      {"ombrax://login?code={code}&state={state}", 600, 0, "", "account-error", kNotFromLauncher, std::nullopt},
      // The code's own checks use the pending sign-in up.
      {"ombrax://login?code=" + code101 + "&state={state}", 0, 0, "", "account-error", kBadCode, std::nullopt},
      {"ombrax://login?code=&state={state}", 0, 0, "", "account-error", kBadCode, std::nullopt},
      {"ombrax://login?state={state}", 0, 0, "", "account-error", kBadCode, std::nullopt},
      {"ombrax://login?code=" + code100 + "&state={state}", 0, 200, R"({"token":"t100"})", "account", Json(),
       code100},
      {"ombrax://login?code=a+b&state={state}", 0, 200, R"({"token":"t"})", "account", Json(), "a b"},
      {"ombrax://login?code=%41&state={state}", 0, 200, R"({"token":"t"})", "account", Json(), "A"},
      {"ombrax://login?code=%FF&state={state}", 0, 200, R"({"token":"t"})", "account", Json(), fffd},
      // The server's answers.
      {"ombrax://login?code=not-issued&state={state}", 0, 0, "", "account-error", "로그인하지 못했어요. 다시 해 주세요",
       "not-issued"},
      {"ombrax://login?code={bancode}&state={state}", 0, 0, "", "account-error", "이용이 제한된 계정이에요",
       "{bancode}"},
      {"ombrax://login?code=c&state={state}", 0, 403, "", "account-error", "이용이 제한된 계정이에요", "c"},
      {"ombrax://login?code=c&state={state}", 0, 500, R"({"token":"t"})", "account-error",
       "로그인하지 못했어요. 다시 해 주세요", "c"},
      {"ombrax://login?code=c&state={state}", 0, 302, "", "account-error", "로그인하지 못했어요. 다시 해 주세요", "c"},
      {"ombrax://login?code=c&state={state}", 0, 201, R"({"token":"t","account":{"a":1}})", "account",
       Json{{"a", 1}}, "c"},
      {"ombrax://login?code=c&state={state}", 0, 200, R"({"token":5,"account":{}})", "account-error",
       "로그인 응답이 이상해요", "c"},
      {"ombrax://login?code=c&state={state}", 0, 200, R"({"account":{}})", "account-error", "로그인 응답이 이상해요",
       "c"},
      {"ombrax://login?code=c&state={state}", 0, 200, "[]", "account-error", "로그인 응답이 이상해요", "c"},
      // The reply carries the token: damage gets a fixed text that cannot quote it, and a token that
      // could not travel in a header is never stored.
      {"ombrax://login?code=c&state={state}", 0, 200, "not json", "account-error", "로그인 응답이 이상해요", "c"},
      {"ombrax://login?code=c&state={state}", 0, 204, "", "account-error", "로그인 응답이 이상해요", "c"},
      {"ombrax://login?code=c&state={state}", 0, 200, R"({"token":"NEWTOKEN-5e)", "account-error",
       "로그인 응답이 이상해요", "c"},
      {"ombrax://login?code=c&state={state}", 0, 200, R"({"token":"NEWTOKEN\r\nX-Injected: 1","account":{}})",
       "account-error", "로그인 응답이 이상해요", "c"},
      {"ombrax://login?code=c&state={state}", 0, 200, R"({"token":"NEWTOKEN\u0000","account":{}})",
       "account-error", "로그인 응답이 이상해요", "c"},
  };
  for (const Case& c : cases) {
    SetUp();
    const std::string state = start();
    std::string upper = state;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    const std::string code = fresh_code();
    const std::string bancode = fresh_code("차단됨#0403");
    auto fill = [&](std::string s) {
      s = replace_all(s, "{code}", code);
      s = replace_all(s, "{bancode}", bancode);
      s = replace_all(s, "{state}", state);
      return replace_all(s, "{STATE}", upper);
    };
    const std::string link = fill(c.link);
    const std::string label = c.link + " age " + std::to_string(c.age_s) + " status " + std::to_string(c.status);
    if (c.age_s > 0) age_pending_signin_for_testing(std::chrono::seconds(c.age_s));
    if (c.status != 0) fault("/auth/code/redeem", c.status, c.body);

    Event e = redeem(link);
    EXPECT_EQ(e.name, c.event) << label;
    if (c.event == "account-error" && c.payload == kDecodingText) {
      ASSERT_TRUE(e.payload.is_string()) << label;
      EXPECT_FALSE(e.payload.get<std::string>().empty());
      EXPECT_EQ(e.payload.get<std::string>().find("로그인"), std::string::npos) << label << ": " << e.payload;
    } else {
      EXPECT_EQ(e.payload, c.payload) << label;
    }
    const std::vector<std::string> sent = redeemed_codes();
    if (c.sent) {
      EXPECT_EQ(sent, std::vector<std::string>{fill(*c.sent)}) << label;
    } else {
      EXPECT_TRUE(sent.empty()) << label;
    }
    // A token is stored exactly when "account" was emitted.
    EXPECT_EQ(load_session_token().has_value(), c.event == "account") << label;
    if (c.event != "account") {
      EXPECT_EQ(pending_signin_state_for_testing().has_value(), !c.used_up || c.age_s > 0) << label;
    }

    // A correct link afterwards shows whether the pending sign-in was used up.
    if (c.event == "account") continue;
    Event next = redeem("ombrax://login?code=" + fresh_code() + "&state=" + state);
    if (c.used_up) {
      EXPECT_EQ(next.payload, kNotFromLauncher) << label;
    } else {
      EXPECT_EQ(next.name, "account") << label;
    }
  }
}

TEST_F(SignIn, ALinkWorksOnlyOnceAndOnlyForTheNewestSignIn) {
  const std::string old_state = start();
  age_pending_signin_for_testing(std::chrono::seconds(600));
  const std::string state = start();
  const std::string code = fresh_code();
  Event stale = redeem("ombrax://login?code=" + code + "&state=" + old_state);
  EXPECT_EQ(stale.payload, kNotFromLauncher);
  const std::string link = "ombrax://login?code=" + code + "&state=" + state;
  EXPECT_EQ(redeem(link).name, "account");
  Event again = redeem(link);
  EXPECT_EQ(again.name, "account-error");
  EXPECT_EQ(again.payload, kNotFromLauncher);
  EXPECT_EQ(redeemed_codes().size(), 1u);
}

TEST_F(SignIn, RedemptionIgnoresAStoredTokenAndFailuresKeepIt) {
  const std::string token = sign_in();
  std::string state = start();
  fault("/auth/code/redeem", 500);
  EXPECT_EQ(redeem("ombrax://login?code=c&state=" + state).name, "account-error");
  EXPECT_EQ(load_session_token().value_or(""), token);
  EXPECT_EQ(requests().back()["auth"], false);

  state = start();
  point_at_closed_port();
  Event e = redeem("ombrax://login?code=c&state=" + state);
  EXPECT_EQ(e.payload, "계정 서버에 연결할 수 없어요");
  EXPECT_EQ(load_session_token().value_or(""), token);
}

// The window's sign-in where the token cannot be kept (here: no session bus, so no keyring): the
// player is signed in for this run and told at once that it will not last, and why.
TEST_F(SignIn, ATokenThatCannotBeStoredLastsThisRunAndSaysSo) {
  const std::string state = start();
  const std::string bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string runtime_was = runtime != nullptr ? runtime : "";
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  setenv("XDG_RUNTIME_DIR", "/nonexistent", 1);
  events.clear();
  Status kept = redeem_login_link(app, "ombrax://login?code=" + fresh_code() + "&state=" + state);
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
  if (runtime != nullptr) setenv("XDG_RUNTIME_DIR", runtime_was.c_str(), 1);

  const std::string why = "로그인 정보를 보관할 키링(Secret Service)이 이 데스크톱에 없어요";
  ASSERT_FALSE(kept.ok());
  EXPECT_EQ(kept.error(), why);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "account");
  EXPECT_EQ(events[0].payload, demo_account());
  EXPECT_EQ(events[1].name, "account-error");
  EXPECT_EQ(events[1].payload, std::string(kSignInNotKept) + why);
  EXPECT_TRUE(load_session_token().has_value()) << "signed in for this run";
  forget_session_slot_for_testing();  // the next run
  EXPECT_FALSE(load_session_token().has_value());
}

TEST_F(SignIn, NoBrowserIsAnErrorButTheSignInStillWaits) {
  set_uri_opener_for_testing(no_browser);
  Result<Json> r = call_command(app, "account_login", Json::object());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "브라우저를 열 수 없어요: 기본 브라우저가 없어요");
  const std::optional<std::string> state = pending_signin_state_for_testing();
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(redeem("ombrax://login?code=" + fresh_code() + "&state=" + *state).name, "account");
}

}  // namespace
}  // namespace ombrax
