// The one launcher window: a borderless toplevel whose whole face is an embedded browser showing the
// built-in page, with the host bridge through which that page calls native commands and receives
// events, and the page's own window operations (minimise, maximise, hide, move).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace ombrax::platform {

// A built-in page file: its bytes (alive for the whole process) and MIME type.
struct PageAsset {
  std::string_view bytes;
  std::string mime;
};

// Looks a page file up by its path below the page origin ("index.html", "img/a.png").
using AssetSource = std::function<std::optional<PageAsset>(const std::string& path)>;

// One command call from the page. `reply` must be called exactly once, from any thread.
using PageCallHandler =
    std::function<void(const std::string& name, const Json& args,
                       std::function<void(const Result<Json>&)> reply)>;

struct WebWindowSettings {
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  std::string background;               // "#RRGGBB", shown until the page paints
  std::string asset_scheme;             // URL scheme the page assets are served under
  std::string asset_origin;             // scheme://host of the page; only it may call commands
  std::string start_page;               // absolute URL below asset_origin
  std::string content_security_policy;  // sent with every page asset
  std::vector<std::string> icon_pngs;   // window icons (PNG contents), any sizes; may be empty
  bool developer_tools = false;         // inspector and the full context menu
  // Added to the page as a user style sheet when the window paints without a GPU, where a
  // transition repaints the whole page on the CPU for every frame. Empty: nothing added.
  std::string software_rendering_style;
  // Added to the page as a user style sheet on every renderer. Empty: nothing added.
  std::string page_style;
  // Where the page's first screen is kept as a picture for the next start, which shows it at once
  // and swaps in the page once that has drawn; a picture kept under another key (another look of
  // the page) is not shown. Empty: nothing kept, the window appears once the page has drawn.
  std::string first_screen_file;
  std::string first_screen_key;  // at most 64 bytes
  // Shown in the window instead of the page when the page's process keeps ending (a crash, the
  // system's memory killer) and is no longer started again by itself; the button starts it once more.
  struct PageFailedTexts {
    std::string title;
    std::string detail;
    std::string retry;
  } page_failed;
  // Windows: the embedded browser's command-line switches and the folder of its profile (created
  // when missing). Where the browser runtime is not installed, the window is not made: the player
  // is told so with these texts and offered the runtime's download page, and the process ends with
  // exit code 0.
  std::string browser_arguments;
  std::string browser_data_folder;
  struct BrowserMissingTexts {
    std::string title;
    std::string text;
    std::string download_url;
  } browser_missing;
  AssetSource assets;
  PageCallHandler on_call;              // main thread
  std::function<void()> on_close_request;  // main thread; the window stays open
};

// Creates the window, shows and focuses it and starts loading the start page. Main thread, once,
// after init_event_loop. Fails when the window or its browser cannot be created.
Status create_web_window(WebWindowSettings settings);

// Shows the window, leaves the minimised state and gives it the focus. Main thread; no-op without
// a window.
void show_web_window();

// Makes the next show_web_window present the window with this activation token (a later start's
// XDG_ACTIVATION_TOKEN or DESKTOP_STARTUP_ID), without which Wayland and X11 desktops may refuse to
// raise it. Main thread.
void set_web_window_activation_token(const std::string& token);

// Hides the window; the page keeps running. Main thread; no-op without a window.
void hide_web_window();

// Delivers an event to the page's listeners of that name; dropped when the page has none or is not
// the launcher's own page. Main thread.
void emit_page_event(const std::string& name, const Json& payload);

// Development builds only: once the page has loaded, writes a small JSON description of its state
// to `path` every half second (for tests that cannot drive the browser). No-op in release builds.
void start_page_state_dump(const std::string& path);

}  // namespace ombrax::platform
