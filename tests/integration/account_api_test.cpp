// The account query, friends and launch-ticket operations against the development account server,
// status by status.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "account/account.h"
#include "account/client.h"
#include "account/friends.h"
#include "account/session_store.h"
#include "account/ticket.h"
#include "account_fixture.h"
#include "shell/cli_app.h"

namespace ombrax {
namespace {

// Expected both when the port is closed and when the server stalls past the client's time limit.
constexpr const char* kUnreachable = "계정 서버에 연결할 수 없어요";
// Stands for "the JSON reader's own description": any text other than the fixed ones.
constexpr const char* kDecodingText = "<decoding>";
// Compared letter for letter, unlike the decoding marker above, which accepts varying text.
constexpr const char* kOddReply = "계정 서버 응답이 이상해요";

// What a call should have done to the token held before it. kReplaced asks only for a different
// token, and does not check which one.
enum class Token { kKept, kDeleted, kReplaced };

// Adds the two checks the table tests share: one for what a call returned, one for what it left of
// the session. An ASSERT that fails inside them ends only the helper, so the calling loop goes on
// with its next step.
class AccountApi : public AccountTest {
 protected:
  // Checks a result against either a JSON value or an error text (kDecodingText: a reader's text).
  void expect_result(const Result<Json>& r, const std::optional<Json>& value, const std::string& error,
                     const std::string& token, const std::string& label) {
    // A present value means success is expected, and `error` is then ignored. Json() is a present
    // null, as for a signed-out account, while std::nullopt stands for failure; mixing them up in
    // a table turns the row's meaning around.
    if (value) {
      ASSERT_TRUE(r.ok()) << label << ": " << r.error();
      EXPECT_EQ(*r, *value) << label;
      return;
    }
    ASSERT_FALSE(r.ok()) << label << ": " << (r ? r->dump() : "");
    // The reader's wording is not pinned down. It only has to be non-empty and differ from the
    // fixed texts: those about the server all contain the words searched for here, and
    // "login_required" is ruled out separately.
    if (error == kDecodingText) {
      EXPECT_FALSE(r.error().empty()) << label;
      EXPECT_EQ(r.error().find("계정 서버"), std::string::npos) << label << ": " << r.error();
      EXPECT_NE(r.error(), "login_required") << label;
    } else {
      EXPECT_EQ(r.error(), error) << label;
    }
    // Error texts must not quote the session token. An empty token is skipped because find("")
    // returns 0, not npos, and the check would fail on every text.
    if (!token.empty()) {
      EXPECT_EQ(r.error().find(token), std::string::npos) << label;
    }
  }

  // Compares the session after a call with the token held before it. It drops the in-memory slot
  // on the way, so whatever the test calls next starts from the stored secret.
  void expect_token(Token expected, const std::string& before, const std::string& label) {
    // A fresh slot reads the secret store, so this checks memory and the stored secret alike
    // (where a secret service runs).
    std::optional<std::string> now = load_session_token();
    // The first read has to come before this. Otherwise both reads would come from the store, and
    // a stale copy in memory would go unnoticed.
    forget_session_slot_for_testing();
    std::optional<std::string> stored = load_session_token();
    EXPECT_EQ(now, stored) << label;
    switch (expected) {
      case Token::kKept:
        // The placeholder makes a lost token show up as an ordinary mismatch, without reading an
        // empty optional.
        EXPECT_EQ(now.value_or("<none>"), before) << label;
        break;
      case Token::kDeleted:
        EXPECT_FALSE(now.has_value()) << label;
        break;
      case Token::kReplaced:
        // Must be an ASSERT, since the next line dereferences the optional.
        ASSERT_TRUE(now.has_value()) << label;
        EXPECT_NE(*now, before) << label;
        break;
    }
  }
};

// The account the development server gives for the signed-in user. Whole JSON values are compared,
// so a field added or dropped on either side fails the refresh test.
Json demo_account() {
  return {{"id", "u-1001"}, {"displayId", "플레이어#1234"}, {"name", "플레이어"}, {"email", "player@example.test"}};
}

// With a token, the account query is a POST that refreshes the session. Only 200 is read as an
// answer: 201 and 204 are errors even with a well-formed body. 401 and 403 end the session but
// count as success with null, and the other statuses are errors that keep the token. A token that
// is not a string is ignored, while an empty string makes the whole reply odd.
TEST_F(AccountApi, RefreshAnswersByStatus) {
  struct Case {
    int status;  // 0: the real server's answer
    std::string body;
    std::optional<Json> value;
    std::string error;
    Token token;
  } cases[] = {
      {0, "", demo_account(), "", Token::kReplaced},
      {200, R"({"account":{"x":1}})", Json{{"x", 1}}, "", Token::kKept},
      {200, R"({"token":"rotated-by-test"})", Json(), "", Token::kReplaced},
      {200, R"({"token":5,"account":[1]})", Json::array({1}), "", Token::kKept},
      {200, R"([1,2])", Json(), "", Token::kKept},
      // The reply carries a token, so a damaged one gets a fixed text that cannot quote it, and a
      // token that could not travel in a header is refused.
      {200, "not json", std::nullopt, kOddReply, Token::kKept},
      {200, "", std::nullopt, kOddReply, Token::kKept},
      {200, R"({"token":"NEWTOKEN-7f3a)", std::nullopt, kOddReply, Token::kKept},
      {200, R"({"token":"NEWTOKEN-7f3a\r\nX-Injected: 1","account":{}})", std::nullopt, kOddReply, Token::kKept},
      {200, R"({"token":"NEWTOKEN 7f3a","account":{}})", std::nullopt, kOddReply, Token::kKept},
      {200, R"({"token":"NEWTOKEN-한글","account":{}})", std::nullopt, kOddReply, Token::kKept},
      {200, R"({"token":"","account":{}})", std::nullopt, kOddReply, Token::kKept},
      {201, R"({"token":"t","account":{}})", std::nullopt, "계정 서버 오류 (201)", Token::kKept},
      {204, "", std::nullopt, "계정 서버 오류 (204)", Token::kKept},
      {401, "", Json(), "", Token::kDeleted},
      {403, R"({"error":"x"})", Json(), "", Token::kDeleted},
      {404, "", std::nullopt, "계정 서버 오류 (404)", Token::kKept},
      {500, "oops", std::nullopt, "계정 서버 오류 (500)", Token::kKept},
      {502, "", std::nullopt, "계정 서버 오류 (502)", Token::kKept},
  };
  for (const Case& c : cases) {
    const std::string label = std::to_string(c.status) + " " + c.body;
    // gtest runs SetUp once per test, so each row calls it again rather than start from the state
    // the previous row left, such as a deleted token.
    SetUp();
    const std::string token = sign_in();
    if (c.status != 0) fault("/auth/refresh", c.status, c.body);
    Result<Json> r = account_get();
    expect_result(r, c.value, c.error, token, label);
    // expect_result looks for the old token in the error; this looks for the new one, which the
    // damaged replies in the table carry under this marker.
    if (!r) {
      EXPECT_EQ(r.error().find("NEWTOKEN"), std::string::npos) << label;
    }
    expect_token(c.token, token, label);
    Json log = requests();
    // Exactly one entry shows that a failed refresh is not retried. As the token was read back
    // just before, it also shows that reading it sends nothing.
    ASSERT_EQ(log.size(), 1u) << label;
    EXPECT_EQ(log[0]["method"], "POST");
    EXPECT_EQ(log[0]["path"], "/auth/refresh");
    EXPECT_EQ(log[0]["auth"], true);
    EXPECT_EQ(log[0]["content_type"], "application/json");
    EXPECT_EQ(log[0]["body"], "{}");
    // Matched in full, version included, so a launcher that reports another version fails here.
    EXPECT_EQ(log[0]["user_agent"], "OMBRAX-Launcher/0.4.1");
  }
}

// Follows one session through a rotation: refresh, use the new token, then put the old one back
// and see it refused.
TEST_F(AccountApi, RefreshRotatesTheTokenAndRetiresTheOldOne) {
  const std::string first = sign_in();
  ASSERT_TRUE(account_get().ok());
  const std::string second = load_session_token().value_or("");
  // Were the two tokens equal, the steps below would prove nothing about the old one.
  ASSERT_NE(second, first);
  // The rotated token works; the old one is refused by the server, which signs the user out.
  ASSERT_TRUE(friends_get().ok());
  // Puts the retired token back as the current one, so the next refresh sends it.
  ASSERT_TRUE(store_session_token(first).ok());
  Result<Json> again = account_get();
  // The refusal is reported as a successful null, the same answer a signed-out user gets, and the
  // token is gone afterwards.
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(again->is_null());
  EXPECT_FALSE(load_session_token().has_value());
}

// Two requests of one session that cross: a sign-out while a refresh is on its way stays signed
// out; a refusal of a token that another launcher process (the command line beside the window) has
// renewed meanwhile leaves the renewed session alone.
TEST_F(AccountApi, CrossingRequestsNeitherReviveNorEndTheSession) {
  {
    sign_in();
    // The reply is held for 2 seconds and then brings a new token. The sign-out comes about half a
    // second in, so that token arrives when the session is already over and must not be stored.
    server_->control(true, "/_control/fault", {{"path", "/auth/refresh"}, {"stall", 2}, {"status", 200},
                                               {"body", R"({"token":"late-token","account":{}})"}});
    std::thread refreshing([] { (void)account_get(); });
    // Gives the refresh time to leave with its token. If the sign-out won the race, the query
    // would go out without one and the late reply would never come into play.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(account_logout().ok());
    // Joined before the check, so the late reply has been handled by the time the token is read.
    refreshing.join();
    expect_token(Token::kDeleted, "", "signed out during a refresh");
  }
  {
    sign_in();
    const std::string renewed = server_->control(true, "/_control/token", Json::object())["token"];
    // Writes to the secret store directly, not through store_session_token, so this process is not
    // told of the renewal and its own slot can still hold the earlier token.
    ASSERT_TRUE(platform::write_secret(test_app_id(), "session", "OMBRAX", renewed));  // the other process
    fault("/friends", 401);
    Result<Json> r = friends_get();
    ASSERT_FALSE(r.ok());
    // The caller still learns that this request was refused, although the session itself is kept.
    EXPECT_EQ(r.error(), "login_required");
    expect_token(Token::kKept, renewed, "refused token renewed elsewhere");
    // The fault answered one request only. This call reaches the server's own handler, and
    // succeeds because the renewed token is in use.
    EXPECT_TRUE(friends_get().ok());
  }
}

// Without a token the account query only asks whether the server is there. Any status, even 503,
// proves that it is, so the answer is a successful null; only a failed connection is an error, as
// the closed-port test shows.
TEST_F(AccountApi, WithoutATokenAnyPingReplyMeansSignedOut) {
  for (int status : {0, 200, 204, 404, 500, 503}) {
    SetUp();
    if (status != 0) fault("/ping", status, "whatever");
    Result<Json> r = account_get();
    ASSERT_TRUE(r.ok()) << status << ": " << r.error();
    EXPECT_TRUE(r->is_null());
    Json log = requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["method"], "GET");
    EXPECT_EQ(log[0]["path"], "/ping");
    EXPECT_EQ(log[0]["auth"], false);
    // Probing must not create a session.
    EXPECT_FALSE(load_session_token().has_value());
  }
}

// The rules differ from those of the refresh: 201 is a success, and 403 is a plain error that
// keeps the token. 204 is let through to the JSON reader too, which fails on the empty body, hence
// the decoding text. Only 401 signs the user out.
TEST_F(AccountApi, FriendsListAnswersByStatus) {
  struct Case {
    int status;
    std::string body;
    std::optional<Json> value;
    std::string error;
    Token token;
  } cases[] = {
      {201, R"({"friends":[]})", Json{{"friends", Json::array()}}, "", Token::kKept},
      {200, "[1, 2]", Json::array({1, 2}), "", Token::kKept},
      {204, "", std::nullopt, kDecodingText, Token::kKept},
      {200, "<html>", std::nullopt, kDecodingText, Token::kKept},
      {401, "", std::nullopt, "login_required", Token::kDeleted},
      {403, "", std::nullopt, "계정 서버 오류 (403)", Token::kKept},
      {404, "", std::nullopt, "계정 서버 오류 (404)", Token::kKept},
      {500, "{}", std::nullopt, "계정 서버 오류 (500)", Token::kKept},
  };
  for (const Case& c : cases) {
    const std::string label = std::to_string(c.status) + " " + c.body;
    SetUp();
    const std::string token = sign_in();
    fault("/friends", c.status, c.body);
    expect_result(friends_get(), c.value, c.error, token, label);
    expect_token(c.token, token, label);
    if (c.status == 401) {
      // Signed out for every later command: the account query now only probes.
      Result<Json> after = account_get();
      ASSERT_TRUE(after.ok()) << after.error();
      EXPECT_TRUE(after->is_null());
      // The log also holds the friends request, so the newest entry is taken. Seeing /ping there,
      // and not /auth/refresh, shows that no token was left to send.
      EXPECT_EQ(requests().back()["path"], "/ping");
    }
  }
}

// Runs against the server's own friends data. Whole entries are compared in places, so a field
// renamed, added or dropped on the way would show.
TEST_F(AccountApi, FriendsListIsRelayedUnchanged) {
  sign_in();
  Result<Json> doc = friends_get();
  ASSERT_TRUE(doc.ok()) << doc.error();
  ASSERT_EQ((*doc)["friends"].size(), 4u);
  EXPECT_EQ((*doc)["friends"][0], (Json{{"id", "u-2001"}, {"displayId", "별빛#2001"}, {"state", "online"}}));
  EXPECT_EQ((*doc)["incoming"][0]["displayId"], "새벽#6001");
  EXPECT_EQ((*doc)["outgoing"][0], (Json{{"id", "u-7002"}, {"displayId", "바람#7002"}}));
  Json log = requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["method"], "GET");
  EXPECT_EQ(log[0]["token_valid"], true);
  EXPECT_EQ(log[0]["body"], "");
}

// Lets the server itself judge each action. Most actions go to /friends/ plus their name, but
// "dismiss" has the longer path /friends/invite/dismiss. Its array body shows that the client
// passes on JSON of any shape without checking it.
TEST_F(AccountApi, FriendActionsAgainstTheServer) {
  struct Case {
    std::string action;
    Json body;
    std::optional<Json> value;
    std::string error;
    std::string path;
  } cases[] = {
      {"request", {{"displayId", "모험가#8080"}}, Json{{"ok", true}}, "", "/friends/request"},
      {"request", {{"displayId", "없는사람#0000"}}, std::nullopt, "not_found", "/friends/request"},
      {"request", {{"displayId", "no tag"}}, std::nullopt, "format", "/friends/request"},
      {"accept", {{"id", "u-6001"}}, Json{{"ok", true}}, "", "/friends/accept"},
      {"accept", {{"id", "u-2001"}}, std::nullopt, "not_found", "/friends/accept"},
      {"remove", {{"id", "u-7002"}}, Json{{"ok", true}}, "", "/friends/remove"},
      {"dismiss", Json::array({"anything", 1}), Json{{"ok", true}}, "", "/friends/invite/dismiss"},
  };
  for (const Case& c : cases) {
    const std::string label = c.action + " " + c.body.dump();
    SetUp();
    const std::string token = sign_in();
    expect_result(friend_action(c.action, c.body), c.value, c.error, token, label);
    Json log = requests();
    ASSERT_EQ(log.size(), 1u) << label;
    EXPECT_EQ(log[0]["path"], c.path) << label;
    EXPECT_EQ(log[0]["method"], "POST");
    EXPECT_EQ(log[0]["content_type"], "application/json");
    // Compared as text, so spacing and key order count as well as content.
    EXPECT_EQ(log[0]["body"], to_compact(c.body)) << label;
    // Holds for the refused actions too: "not_found" and "format" say nothing about the session.
    expect_token(Token::kKept, token, label);
  }
  // The accepted request shows up in the list.
  SetUp();
  sign_in();
  ASSERT_TRUE(friend_action("accept", {{"id", "u-6001"}}).ok());
  Result<Json> doc = friends_get();
  ASSERT_TRUE(doc.ok());
  EXPECT_TRUE((*doc)["incoming"].empty());
  // The list starts with four friends, as the relay test shows, and the accepted one makes five.
  // It was the only incoming request, so that list is now empty.
  EXPECT_EQ((*doc)["friends"].size(), 5u);
}

// Only 200 is a success here, so 201 fails although the friends list takes it. A 200 with an empty
// or unreadable body still succeeds, with null, since the status alone says the action was done.
// 400 and 404 become the short codes "format" and "not_found" whatever the body says.
TEST_F(AccountApi, FriendActionAnswersByStatus) {
  struct Case {
    int status;
    std::string body;
    std::optional<Json> value;
    std::string error;
    Token token;
  } cases[] = {
      {200, "", Json(), "", Token::kKept},
      {200, "not json", Json(), "", Token::kKept},
      {200, R"({"done":1})", Json{{"done", 1}}, "", Token::kKept},
      {201, R"({"done":1})", std::nullopt, "계정 서버 오류 (201)", Token::kKept},
      {204, "", std::nullopt, "계정 서버 오류 (204)", Token::kKept},
      {400, R"({"error":"whatever"})", std::nullopt, "format", Token::kKept},
      {401, "", std::nullopt, "login_required", Token::kDeleted},
      {403, "", std::nullopt, "계정 서버 오류 (403)", Token::kKept},
      {404, "", std::nullopt, "not_found", Token::kKept},
      {500, "", std::nullopt, "계정 서버 오류 (500)", Token::kKept},
  };
  for (const Case& c : cases) {
    const std::string label = std::to_string(c.status) + " " + c.body;
    SetUp();
    const std::string token = sign_in();
    fault("/friends/request", c.status, c.body);
    expect_result(friend_action("request", {{"displayId", "모험가#8080"}}), c.value, c.error, token, label);
    expect_token(c.token, token, label);
  }
}

// Calls that need a session fail locally when there is none. Action names are matched exactly, so
// "Accept" with a capital is as unknown as the empty name, and that error wins over the missing
// token.
TEST_F(AccountApi, WithoutATokenNothingIsSent) {
  struct Case {
    std::string what;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    Result<Json> (*run)();
    std::string error;
  } cases[] = {
      {"friends_get", [] { return friends_get(); }, "login_required"},
      {"request", [] { return friend_action("request", Json::object()); }, "login_required"},
      {"Accept", [] { return friend_action("Accept", Json::object()); }, "bad action"},
      {"empty action", [] { return friend_action("", Json::object()); }, "bad action"},
      {"ticket", [] {
         // The ticket is a string, so it is wrapped as JSON to give every row the same result
         // type.
         Result<std::string> t = fetch_launch_ticket();
         return t ? Result<Json>(Json(*t)) : Result<Json>(Err{t.error()});
       },
       "login_required"},
  };
  for (const Case& c : cases) {
    Result<Json> r = c.run();
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
  }
  // Checked once after the loop, so it covers all the rows together.
  EXPECT_TRUE(requests().empty());
  // An unknown action is refused before the token is looked at, signed in or not.
  sign_in();
  Result<Json> r = friend_action("Accept", {{"id", "u-6001"}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "bad action");
  EXPECT_TRUE(requests().empty());
}

// Both 200 and 201 can bring a ticket, but the body must be an object whose "code" is a string. A
// number, a missing key, a bare string or cut-off JSON all give the same fixed text. As with the
// friends list, 401 ends the session and 403 does not.
TEST_F(AccountApi, LaunchTicketAnswersByStatus) {
  struct Case {
    int status;
    std::string body;
    std::string error;  // empty: a ticket
    Token token;
  } cases[] = {
      {0, "", "", Token::kKept},
      {201, R"({"code":"ticket-201"})", "", Token::kKept},
      {200, R"({"code":5})", "계정 서버 응답이 이상해요", Token::kKept},
      {200, R"({})", "계정 서버 응답이 이상해요", Token::kKept},
      {200, R"("code")", "계정 서버 응답이 이상해요", Token::kKept},
      {200, "nope", "계정 서버 응답이 이상해요", Token::kKept},
      {200, R"({"code":"TICKET-9c1)", "계정 서버 응답이 이상해요", Token::kKept},
      {401, "", "login_required", Token::kDeleted},
      {403, "", "계정 서버 오류 (403)", Token::kKept},
      {500, "", "계정 서버 오류 (500)", Token::kKept},
  };
  for (const Case& c : cases) {
    const std::string label = std::to_string(c.status) + " " + c.body;
    SetUp();
    const std::string token = sign_in();
    if (c.status != 0) fault("/auth/code", c.status, c.body);
    Result<std::string> r = fetch_launch_ticket();
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << label << ": " << r.error();
      if (c.status == 0) {
        // Asks the server what it handed out: exactly one ticket, equal to the one returned, so
        // none was requested twice or altered.
        Json issued = server_->control(true, "/_control/tickets", Json::object())["tickets"];
        ASSERT_EQ(issued.size(), 1u);
        EXPECT_EQ(*r, issued[0]);
      } else {
        EXPECT_EQ(*r, "ticket-201");
      }
    } else {
      // Rewrapped as a JSON result to reuse the shared check, which also makes sure the session
      // token is not quoted.
      expect_result(r ? Result<Json>(Json(*r)) : Result<Json>(Err{r.error()}), std::nullopt, c.error, token, label);
      // The cut-off reply in the table contains part of a ticket, which must not leak into the
      // error text either.
      EXPECT_EQ(r.error().find("TICKET"), std::string::npos) << label;
    }
    expect_token(c.token, token, label);
    Json log = requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["path"], "/auth/code");
    EXPECT_EQ(log[0]["body"], "{}");
    EXPECT_EQ(log[0]["content_type"], "application/json");
  }
}

// A failed connection says nothing about whether the token is valid, so no command may drop it.
// The sign-in comes first so that there is a token to lose.
TEST_F(AccountApi, UnreachableServerKeepsTheToken) {
  const std::string token = sign_in();
  point_at_closed_port();
  struct Case {
    std::string what;
    Result<Json> (*run)();
  } cases[] = {
      {"account_get", [] { return account_get(); }},
      {"friends_get", [] { return friends_get(); }},
      {"friend_action", [] { return friend_action("remove", {{"id", "x"}}); }},
      {"ticket", [] {
         Result<std::string> t = fetch_launch_ticket();
         return t ? Result<Json>(Json(*t)) : Result<Json>(Err{t.error()});
       }},
  };
  for (const Case& c : cases) {
    Result<Json> r = c.run();
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error(), kUnreachable) << c.what;
    expect_token(Token::kKept, token, c.what);
  }
  // With the token gone, the account query takes its probing path. No reply at all is an error
  // there, whereas any HTTP status would have meant signed out.
  clear_session_token();
  Result<Json> probe = account_get();
  ASSERT_FALSE(probe.ok());
  EXPECT_EQ(probe.error(), kUnreachable);
}

// One stalled server is enough to show the 15-second limit: the server would answer after 20 s,
// so only the client's own limit can end the call with the connection text.
TEST_F(AccountApi, StalledRefreshFailsAsUnreachable) {
  const std::string token = sign_in();
  server_->control(true, "/_control/fault", {{"path", "/auth/refresh"}, {"stall", 20}, {"status", 200},
                                             {"body", R"({"token":"late","account":{}})"}});
  // Blocks until the client gives up, so this test really takes that long to run.
  Result<Json> r = account_get();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), kUnreachable);
  // The server may hold a newer token by now, but the client never saw it and has to keep the one
  // it knows.
  expect_token(Token::kKept, token, "stall");
}

// Where the token may travel: only as one well-formed header line, only over https, only to the
// account API's own origin.
TEST_F(AccountApi, TheTokenTravelsOnlyWhereItBelongs) {
  // The first four rows must fail before anything is sent: three for a token unfit for a header,
  // one for an address that is not https. In the redirect rows the request does go out, and the
  // 307 or 302 is then reported as an ordinary error status.
  struct Case {
    std::string what;
    std::string stored;       // the stored token ("" : a valid one from the server)
    std::string account_url;  // "" : the server's https address; "http" : the same port over http
    int redirect = 0;         // a redirect of /auth/refresh to the patch server
    std::string error;        // account_get's answer
    bool sent;                // whether the account server received a request
  } cases[] = {
      {"token with a line break", "st_x\r\nX-Injected: 1", "", 0, "login_required", false},
      {"token with a space", "st_x y", "", 0, "login_required", false},
      {"token outside ASCII", "st_토큰", "", 0, "login_required", false},
      {"plain http", "", "http", 0, "계정 서버 주소가 https가 아니에요", false},
      {"307 to another origin", "", "", 307, "계정 서버 오류 (307)", true},
      {"302 to another origin", "", "", 302, "계정 서버 오류 (302)", true},
  };
  for (const Case& c : cases) {
    SetUp();
    // The server that the redirects point to has its own log. Clearing it first means that the
    // check at the end of the row sees this row's requests only.
    server_->control(false, "/_control/reset", Json::object());
    std::string token = c.stored.empty() ? sign_in() : c.stored;
    if (!c.stored.empty()) {
      // Storing a malformed token succeeds; it is refused later, when a request would have to
      // carry it.
      ASSERT_TRUE(store_session_token(c.stored).ok());
    }
    if (c.account_url == "http") {
      Config cfg = config();
      cfg.account_api_url = "http://" + server_->account_base_url().substr(std::string("https://").size());
      replace_config_for_testing(cfg);
    }
    if (c.redirect != 0) {
      // The redirect keeps the same path on the other server, so a client that followed it would
      // leave an entry in that log.
      server_->control(true, "/_control/fault",
                       {{"path", "/auth/refresh"}, {"status", c.redirect},
                        {"headers", {{"Location", server_->patch_base_url() + "/auth/refresh"}}}});
    }
    // A token that may not be sent counts as no session, so the friends list shows it best (the
    // account query would only probe, signed out).
    Result<Json> r = c.stored.empty() ? account_get() : friends_get();
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
    EXPECT_EQ(r.error().find(token), std::string::npos) << c.what;
    // Tells a refusal before sending from one after it, which the error text alone would not
    // prove.
    EXPECT_EQ(!requests().empty(), c.sent) << c.what;
    // Nothing was followed to the other origin, and the token stays as it was.
    EXPECT_TRUE(server_->control(false, "/_control/log", Json::object()).empty()) << c.what;
    // Even a token that cannot be sent stays stored: refusing to use it does not delete it.
    expect_token(Token::kKept, token, c.what);
  }
}

// Runs the same operations by command name, as one session in fixed order: signed out, signed in,
// signed out again. Each step relies on the one before, so the calls cannot be reordered.
TEST_F(AccountApi, CommandsGoThroughTheTable) {
  CliApp app(nullptr);
  Result<Json> out = call_command(app, "account_get", Json::object());
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_TRUE(out->is_null());
  sign_in();
  Result<Json> in = call_command(app, "account_get", Json::object());
  ASSERT_TRUE(in.ok()) << in.error();
  EXPECT_EQ((*in)["displayId"], "플레이어#1234");
  Result<Json> friends = call_command(app, "friends_get", Json::object());
  ASSERT_TRUE(friends.ok()) << friends.error();
  EXPECT_EQ((*friends)["friends"].size(), 4u);
  // A null body is accepted for this action, again without a check on the client's side.
  Result<Json> act = call_command(app, "friend_action", {{"action", "dismiss"}, {"body", nullptr}});
  ASSERT_TRUE(act.ok()) << act.error();
  Result<Json> bad = call_command(app, "friend_action", {{"action", "Accept"}, {"body", Json::object()}});
  ASSERT_FALSE(bad.ok());
  // The error text comes through the command layer unchanged, equal to that of the direct call.
  EXPECT_EQ(bad.error(), "bad action");
  Result<Json> logout = call_command(app, "account_logout", Json::object());
  ASSERT_TRUE(logout.ok());
  EXPECT_TRUE(logout->is_null());
  EXPECT_FALSE(load_session_token().has_value());
  // Signing out twice is as quiet as once.
  EXPECT_TRUE(call_command(app, "account_logout", Json::object()).ok());
  // Confirms the sign-out from the caller's side: the command that listed four friends above now
  // asks for a login.
  Result<Json> after = call_command(app, "friends_get", Json::object());
  ASSERT_FALSE(after.ok());
  EXPECT_EQ(after.error(), "login_required");
}

}  // namespace
}  // namespace ombrax
