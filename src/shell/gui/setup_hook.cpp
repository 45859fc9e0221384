#include "shell/gui/setup_hook.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "games/catalogue.h"
#include "platform/files.h"
#include "platform/link_scheme.h"
#include "platform/tray.h"
#include "shell/config.h"
#include "shell/links.h"
#include "shell/page_assets.h"
#include "shell/self_update.h"

namespace fs = std::filesystem;

namespace ombrax {
namespace {

// The launcher's icon as a file in its own cache folder, for the tray and a desktop entry to name
// (nothing goes into the user's icon theme, where it would outlive the launcher). Written again only
// when it differs; empty when there is no icon or it cannot be written.
fs::path launcher_icon_file() {
  const fs::path root = install_root();
  std::optional<std::string_view> png = builtin_resource(std::string(kIconResourceRoot) + "128x128.png");
  if (!root.is_absolute() || !png || png->empty()) return {};
  const fs::path file = root / ".cache" / (config().app_id + ".png");
  if (Result<std::string> now = platform::read_whole_file(file); now && *now == *png) return file;
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (!platform::write_file_durably(file, file.string() + ".tmp", *png)) return {};
  return file;
}

Status create_launcher_tray(App& app, const fs::path& icon_file) {
  platform::TraySettings tray;
  tray.id = kWindowLabel;
  tray.tooltip = kWindowTitle;
  if (auto png = builtin_resource(std::string(kIconResourceRoot) + "128x128.png")) tray.icon_png = *png;
  tray.icon_file = icon_file.string();
  tray.items = {{"open", "OMBRAX 열기"}, {"quit", "종료"}};
  tray.activate_item = "open";
  tray.on_item = [&app](const std::string& id) {
    if (id == "open") {
      app.show_main_window();
    } else if (id == "quit") {
      app.quit(0);
    }
  };
  return platform::create_tray(tray);
}

}  // namespace

Status run_setup_hook(App& app, std::vector<std::string> start_links, bool restarted_by_update) {
  // Step 1, links: the scheme is registered anew at every start (a failure does not stop the
  // launcher), then the start link is delivered about 1,200 ms later on a background task.
  const fs::path icon = launcher_icon_file();
  (void)platform::register_link_scheme(config().app_id, kLinkScheme, platform::current_executable(), icon);
  deliver_start_links(app, std::move(start_links));

  // Step 2, tray.
  if (Status tray = create_launcher_tray(app, icon); !tray) return tray;

  // Step 3, self-update: a background task; only reached when the tray exists. A launcher that an
  // update has just restarted does not check again, so a mislabelled package cannot make it loop.
  start_launcher_update(app, restarted_by_update);

  return ok_status();
}

}  // namespace ombrax
