#include "shell/links.h"

#include <chrono>
#include <thread>

#include "account/signin.h"
#include "games/catalogue.h"
#include "shell/config.h"
#include "util/url.h"

namespace ombrax {
namespace {

constexpr std::string_view kPrefix = "ombrax://";
constexpr std::string_view kLoginPrefix = "ombrax://login";
constexpr auto kStartLinkDelay = std::chrono::milliseconds(1200);

bool has_prefix(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

bool is_login_link(std::string_view link) { return has_prefix(link, kLoginPrefix); }

std::optional<std::string> handed_over_link(const std::vector<std::string>& args) {
  if (args.size() == 2) {
    if (std::optional<std::string> link = scheme_link(args[1])) return link;
  }
  for (const std::string& a : args) {
    if (has_prefix(a, kPrefix)) return a;
  }
  return std::nullopt;
}

std::optional<std::string> play_link_id(std::string_view link) {
  while (link.substr(0, kPrefix.size()) == kPrefix) link.remove_prefix(kPrefix.size());
  if (auto q = link.find('?'); q != std::string_view::npos) link = link.substr(0, q);
  while (!link.empty() && link.back() == '/') link.remove_suffix(1);
  constexpr std::string_view kPlay = "play/";
  if (link.substr(0, kPlay.size()) != kPlay) return std::nullopt;
  link.remove_prefix(kPlay.size());
  return std::string(link.substr(0, link.find('/')));
}

void handle_link(App& app, const std::string& link) {
  app.show_main_window();
  if (is_login_link(link)) {
    app.spawn([&app, link] { (void)redeem_login_link(app, link); });  // the events tell the page
    return;
  }
  std::optional<std::string> id = play_link_id(link);
  if (!id || !find_game(*id)) return;
  app.emit_event("play-request", Json(*id));
}

std::optional<std::string> scheme_link(std::string_view text) {
  Result<Url> url = parse_url(text);
  if (!url || url->scheme != kLinkScheme) return std::nullopt;
  return url->serialize();
}

std::vector<std::string> start_links(const std::vector<std::string>& args) {
  if (args.size() != 2) return {};
  std::optional<std::string> link = scheme_link(args[1]);
  if (!link) return {};
  return {*link};
}

void deliver_start_links(App& app, std::vector<std::string> links) {
  if (links.empty()) return;
  app.spawn([&app, links = std::move(links)] {
    std::this_thread::sleep_for(kStartLinkDelay);
    for (const std::string& link : links) handle_link(app, link);
  });
}

void on_second_instance(App& app, const std::vector<std::string>& args, const std::string& /*cwd*/) {
  std::optional<std::string> handed;
  if (args.size() == 2) handed = scheme_link(args[1]);
  if (handed) handle_link(app, *handed);
  app.show_main_window();
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.size() >= kPrefix.size() && a.compare(0, kPrefix.size(), kPrefix) == 0) {
      // The hand-over rule already acted on this very argument.
      if (!(handed && i == 1)) handle_link(app, a);
      break;
    }
  }
}

}  // namespace ombrax
