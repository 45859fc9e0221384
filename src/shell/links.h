// Links of the launcher's own scheme ("ombrax://") and what a second start hands over.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.h"

namespace ombrax {

// Dispatches one link: always shows the window; a sign-in link ("ombrax://login...") starts the code
// redemption as a background task; "ombrax://play/<id>..." emits "play-request" for a catalogued id;
// anything else does nothing more. Reports nothing. Any thread.
void handle_link(App& app, const std::string& link);

// Whether the link finishes a browser sign-in: it begins with "ombrax://login" (only the prefix).
bool is_login_link(std::string_view link);

// The link a second start acts on: a lone argument that parses as a link of the scheme (in its
// standard serialisation), else the first argument, program path included, that begins with
// "ombrax://"; nothing when there is neither.
std::optional<std::string> handed_over_link(const std::vector<std::string>& args);

// The game id of a play link, or nothing when the link is not one (before the catalogue look-up).
std::optional<std::string> play_link_id(std::string_view link);

// The link's standard serialisation when `text` parses as a URL of the launcher's scheme.
std::optional<std::string> scheme_link(std::string_view text);

// The start link: present when the process got exactly one argument (after its program path) that
// parses as a link of the launcher's scheme.
std::vector<std::string> start_links(const std::vector<std::string>& args);

// Delivers the start links to handle_link on a background task after 1,200 ms.
void deliver_start_links(App& app, std::vector<std::string> links);

// A later start handed over its arguments (program path first): the scheme's own hand-over rule,
// then the window, then the first "ombrax://" argument. A lone link argument is acted on once: the
// argument scan skips the link the hand-over rule already dispatched.
void on_second_instance(App& app, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace ombrax
