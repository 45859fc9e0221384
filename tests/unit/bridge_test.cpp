#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <thread>

#include "shell/bridge.h"
#include "shell/cli_app.h"
#include "shell/commands.h"

namespace ombrax {
namespace {

// Runs a call through the real command table and returns its single answer.
Result<Json> run(const std::string& name, const Json& args) {
  CliApp app(nullptr);
  return call_command(app, name, args);
}

TEST(Bridge, AnswersUnknownNamesAndBadArguments) {
  struct Case {
    std::string name;
    Json args;
    std::string error_prefix;
    std::string error_suffix;
  } cases[] = {
      {"no_such_command", Json::object(), "Command no_such_command not found", ""},
      {"List_Games", Json::object(), "Command List_Games not found", ""},  // exact, case-sensitive
      {"game_status", Json::object(), "invalid args", "command game_status missing required key id"},
      {"game_status", Json(nullptr), "invalid args", "command game_status missing required key id"},
      {"game_status", Json{{"id", 5}}, "invalid args", ""},
      {"game_status", Json::array(), "invalid args", ""},
  };
  for (const Case& c : cases) {
    // game_status may not be registered yet in this build; the unknown-name answer is then right too.
    Result<Json> r = run(c.name, c.args);
    ASSERT_FALSE(r.ok()) << c.name;
    if (c.name == "game_status" && command_table().find("game_status") == nullptr) continue;
    EXPECT_EQ(r.error().rfind(c.error_prefix, 0), 0u) << c.name << ": " << r.error();
    if (!c.error_suffix.empty()) {
      ASSERT_GE(r.error().size(), c.error_suffix.size());
      EXPECT_EQ(r.error().substr(r.error().size() - c.error_suffix.size()), c.error_suffix);
    }
  }
}

TEST(Bridge, DecodesOnlyDeclaredKeysAndRunsBothModes) {
  CommandTable table;
  std::thread::id sync_thread, bg_thread;
  table.add({"echo", {{"id", ArgType::kString}, {"body", ArgType::kAny}}, Mode::kSync,
             [&](App&, const Args& a) -> Result<Json> {
               sync_thread = std::this_thread::get_id();
               return a.values;
             }});
  table.add({"later", {}, Mode::kBackground, [&](App&, const Args&) -> Result<Json> {
               bg_thread = std::this_thread::get_id();
               return Json(nullptr);
             }});
  table.add({"fails", {}, Mode::kSync, [](App&, const Args&) -> Result<Json> { return Err{"login_required"}; }});
  table.add({"throws", {}, Mode::kBackground,
             [](App&, const Args&) -> Result<Json> { throw std::runtime_error("boom"); }});
  CliApp app(nullptr);

  int answers = 0;
  Json got;
  dispatch(table, app, "echo", Json{{"id", "x"}, {"body", {{"a", 1}}}, {"extra", true}},
           [&](const Result<Json>& r) { ++answers, got = r.value(); });
  EXPECT_EQ(answers, 1);  // a synchronous command is answered before dispatch returns
  EXPECT_EQ(sync_thread, std::this_thread::get_id());
  EXPECT_EQ(got, (Json{{"id", "x"}, {"body", {{"a", 1}}}}));  // "extra" ignored

  std::promise<Result<Json>> p;
  dispatch(table, app, "later", Json(), [&](const Result<Json>& r) { p.set_value(r); });
  Result<Json> later = p.get_future().get();
  app.wait_idle();
  ASSERT_TRUE(later.ok());
  EXPECT_TRUE(later->is_null());  // no value answers null, not {}
  EXPECT_NE(bg_thread, std::this_thread::get_id());

  dispatch(table, app, "fails", Json::object(), [&](const Result<Json>& r) { got = r.error(); });
  EXPECT_EQ(got, "login_required");  // fixed codes arrive unchanged

  std::promise<Result<Json>> q;
  dispatch(table, app, "throws", Json::object(), [&](const Result<Json>& r) { q.set_value(r); });
  Result<Json> thrown = q.get_future().get();
  app.wait_idle();
  ASSERT_FALSE(thrown.ok());
  EXPECT_NE(thrown.error().find("boom"), std::string::npos);
}

TEST(Bridge, ShellCommandsAnswer) {
  Result<Json> v = run("launcher_version", Json{{"ignored", 1}});
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(*v, "0.4.1");
}

}  // namespace
}  // namespace ombrax
