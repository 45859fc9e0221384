#include <gtest/gtest.h>

#include "shell/links.h"
#include "support/recording_app.h"

namespace ombrax {
namespace {

TEST(Links, HandleLinkRoutesEachForm) {
  struct Case {
    std::string link;
    bool play;        // emits "play-request" with duskmarch
    bool redemption;  // starts a sign-in redemption task
  } cases[] = {
      {"ombrax://play/duskmarch", true, false},
      {"ombrax://play/duskmarch/", true, false},
      {"ombrax://play/duskmarch?from=web", true, false},
      {"ombrax://play/duskmarch/extra", true, false},
      {"ombrax://ombrax://play/duskmarch", true, false},
      {"ombrax://play", false, false},
      {"ombrax://play/", false, false},
      {"ombrax://PLAY/duskmarch", false, false},
      {"ombrax://playx/duskmarch", false, false},
      {"ombrax://play/nosuchgame", false, false},
      {"ombrax://play/DuskMarch", false, false},
      {"ombrax://login?code=a&state=b", false, true},
      {"ombrax://loginfoo", false, true},
      {"ombrax://logi", false, false},
      {"ombrax://", false, false},
  };
  for (const Case& c : cases) {
    RecordingApp app;
    handle_link(app, c.link);
    EXPECT_EQ(app.shows, 1) << c.link;  // every link shows the window
    EXPECT_EQ(app.spawned, c.redemption ? 1 : 0) << c.link;
    if (c.play) {
      ASSERT_EQ(app.events.size(), 1u) << c.link;
      EXPECT_EQ(app.events[0].first, "play-request");
      EXPECT_EQ(app.events[0].second, "duskmarch");
    } else {
      EXPECT_TRUE(app.events.empty()) << c.link;
    }
  }
}

TEST(Links, SecondStartActsOnALinkOnce) {
  struct Case {
    std::vector<std::string> args;
    int play_requests;
  } cases[] = {
      {{"/usr/bin/ombrax-launcher"}, 0},
      {{"/usr/bin/ombrax-launcher", "ombrax://play/duskmarch"}, 1},  // one link, one action
      {{"/usr/bin/ombrax-launcher", "--flag", "ombrax://play/duskmarch"}, 1},
      {{"/usr/bin/ombrax-launcher", "ombrax://play/duskmarch", "ombrax://play/duskmarch"}, 1},
      {{"/usr/bin/ombrax-launcher", "OMBRAX://play/duskmarch"}, 1},  // the scheme's own rule lower-cases
      {{"/usr/bin/ombrax-launcher", "x", "OMBRAX://play/duskmarch"}, 0},  // the scan is byte-exact
  };
  for (const Case& c : cases) {
    RecordingApp app;
    on_second_instance(app, c.args, "/home/player");
    int plays = 0;
    for (const auto& [name, payload] : app.events) plays += name == "play-request";
    EXPECT_EQ(plays, c.play_requests) << c.args.back();
    EXPECT_GE(app.shows, 1);
  }
}

TEST(Links, HandedOverLinkIsTheOneASecondStartActsOn) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> link;
    bool login;
  } cases[] = {
      {{"ombrax-launcher"}, std::nullopt, false},
      {{"ombrax", "login"}, std::nullopt, false},
      {{"ombrax-launcher", "ombrax://login?code=c&state=s"}, "ombrax://login?code=c&state=s", true},
      {{"ombrax-launcher", "OMBRAX://login?code=c"}, "ombrax://login?code=c", true},  // the scheme rule lower-cases
      {{"ombrax-launcher", "x", "OMBRAX://login?code=c"}, std::nullopt, false},       // the scan is byte-exact
      {{"ombrax-launcher", "--flag", "ombrax://loginfoo", "ombrax://play/duskmarch"}, "ombrax://loginfoo", true},
      {{"ombrax-launcher", "ombrax://play/duskmarch"}, "ombrax://play/duskmarch", false},
      {{"ombrax-launcher", "ombrax://logi"}, "ombrax://logi", false},
  };
  for (const Case& c : cases) {
    std::optional<std::string> link = handed_over_link(c.args);
    EXPECT_EQ(link, c.link) << c.args.back();
    EXPECT_EQ(link && is_login_link(*link), c.login) << c.args.back();
  }
}

TEST(Links, StartLinkNeedsExactlyOneSchemeArgument) {
  EXPECT_EQ(start_links({"launcher", "ombrax://play/duskmarch"}),
            std::vector<std::string>{"ombrax://play/duskmarch"});
  EXPECT_EQ(start_links({"launcher", "Ombrax://login?code=1"}), std::vector<std::string>{"ombrax://login?code=1"});
  EXPECT_TRUE(start_links({"launcher"}).empty());
  EXPECT_TRUE(start_links({"launcher", "ombrax://play/duskmarch", "x"}).empty());
  EXPECT_TRUE(start_links({"launcher", "https://example.test/"}).empty());
  EXPECT_TRUE(start_links({"launcher", "not a url"}).empty());
}

}  // namespace
}  // namespace ombrax
