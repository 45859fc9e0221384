#include "shell/gui/main_window.h"

#include <algorithm>

#include "platform/fonts.h"
#include "platform/paths.h"
#include "platform/tray.h"
#include "platform/web_window.h"
#include "shell/bridge.h"
#include "shell/commands.h"
#include "shell/config.h"
#include "shell/config_build.h"
#include "shell/first_screen.h"
#include "shell/page_assets.h"
#include "shell/page_fonts.h"
#include "util/crypto.h"

namespace ombrax {
namespace {

std::optional<platform::PageAsset> find_page_asset(const std::string& uri) {
  const std::string path = page_asset_path(uri);
  if (path.empty()) return std::nullopt;
  std::optional<std::string_view> bytes = builtin_resource(kPageResourceRoot + path);
  if (!bytes) return std::nullopt;
  return platform::PageAsset{*bytes, mime_type_for(path)};
}

std::vector<std::string> window_icons() {
  std::vector<std::string> pngs;
  for (const char* name : {"32x32.png", "128x128.png", "128x128@2x.png"}) {
    if (auto bytes = builtin_resource(std::string(kIconResourceRoot) + name)) pngs.emplace_back(*bytes);
  }
  return pngs;
}

// The look of this build's page with the style the window adds to it (the faces this desktop has of
// the page's list): a first screen kept by a build with another page, or while the desktop had other
// faces of that list, is not shown.
std::string page_look_key(const std::string& added_style) {
  std::string files;
  for (const char* name : {"index.html", "style.css", "app.js"}) {
    if (auto bytes = builtin_resource(std::string(kPageResourceRoot) + name)) files.append(*bytes);
  }
  files.append(added_style);
  return std::string(kVersion) + "-" + sha256_hex(files).substr(0, 32);
}

// The page names the text faces of several desktops in its "--font" property, for the first one
// there to be used. The web process looks up every named face for each weight and size it draws,
// and where the first ones are missing (other desktops' system faces) the misses cost it some 0.1 s
// of font matching before the first screen. The page gets the same list without the faces this
// desktop lacks: the same face is chosen, without the misses.
std::string installed_fonts_style() {
  constexpr const char* kProperty = "--font";
  std::optional<std::string_view> css = builtin_resource(std::string(kPageResourceRoot) + "style.css");
  if (!css) return {};
  const std::vector<FontFamily> named = css_font_families(*css, kProperty);
  std::vector<std::string> names;
  for (const FontFamily& family : named) {
    if (!family.generic) names.push_back(family.name);
  }
  const std::vector<std::string> installed = platform::installed_font_families(names);
  if (installed.size() == names.size()) return {};
  std::vector<FontFamily> kept;
  for (const FontFamily& family : named) {
    if (family.generic || std::find(installed.begin(), installed.end(), family.name) != installed.end()) {
      kept.push_back(family);
    }
  }
  // Nothing left to name: the page's own list falls back as it would.
  if (kept.empty()) return {};
  return css_font_family_rule(kProperty, kept);
}

}  // namespace

Status open_main_window(App& app) {
  platform::WebWindowSettings s;
  s.title = kWindowTitle;
  s.width = kWindowWidth;
  s.height = kWindowHeight;
  s.min_width = kWindowMinWidth;
  s.min_height = kWindowMinHeight;
  s.background = kWindowBackground;
  s.asset_scheme = kAssetScheme;
  s.asset_origin = kAssetOrigin;
  s.start_page = kStartPage;
  s.content_security_policy = content_security_policy();
  s.icon_pngs = window_icons();
  s.developer_tools = OMBRAX_DEV_OVERRIDES;
  // The art's slow zoom while the pointer is over it (12 s) in 48 steps instead of a repaint of the
  // whole art every frame, which costs a whole core for those 12 s where the CPU paints.
  s.software_rendering_style = ".art { transition-timing-function: steps(48, end) !important; }";
  s.page_style = installed_fonts_style();
  s.first_screen_file = first_screen_file().string();
  s.first_screen_key = page_look_key(s.page_style);
  s.page_failed = {"화면을 표시하지 못했어요",
                   "런처 화면을 그리는 프로세스가 거듭 종료되었어요.\n다시 시도해도 안 되면 런처를 다시 시작해 주세요.",
                   "다시 시도"};
  s.browser_arguments = kBrowserArguments;
  s.browser_data_folder = (platform::default_data_dir() / kProductName / "WebView2").string();
  s.browser_missing = {"OMBRAX 런처",
                       "WebView2 런타임이 설치되어 있지 않아 런처 화면을 표시할 수 없어요.\n"
                       "지금 WebView2 런타임 다운로드 페이지를 열까요? 설치한 뒤 런처를 다시 시작해 주세요.",
                       kBrowserRuntimeDownloadUrl};
  s.assets = find_page_asset;
  s.on_call = [&app](const std::string& name, const Json& args,
                     std::function<void(const Result<Json>&)> reply) {
    dispatch(command_table(), app, name, args, std::move(reply));
  };
  // A close request (Alt+F4, the window list, the page's own button) hides the window to the tray,
  // which ends the process. With no tray host on the desktop a hidden launcher could be neither seen
  // nor ended, so closing the window then ends it, as closing an application's window does there.
  s.on_close_request = [&app] {
    if (platform::tray_host_present()) {
      platform::hide_web_window();
    } else {
      app.quit(0);
    }
  };
  return platform::create_web_window(std::move(s));
}

}  // namespace ombrax
