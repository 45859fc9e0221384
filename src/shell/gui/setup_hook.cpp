#include "shell/gui/setup_hook.h"

#include "platform/link_scheme.h"
#include "platform/tray.h"
#include "shell/config.h"
#include "shell/links.h"
#include "shell/page_assets.h"
#include "shell/self_update.h"

namespace ombrax {
namespace {

Status create_launcher_tray(App& app) {
  platform::TraySettings tray;
  tray.id = kWindowLabel;
  tray.tooltip = kWindowTitle;
  if (auto png = builtin_resource(std::string(kIconResourceRoot) + "128x128.png")) tray.icon_png = *png;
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
  (void)platform::register_link_scheme(config().app_id, kLinkScheme, platform::current_executable());
  deliver_start_links(app, std::move(start_links));

  // Step 2, tray.
  if (Status tray = create_launcher_tray(app); !tray) return tray;

  // Step 3, self-update: a background task; only reached when the tray exists. A launcher that an
  // update has just restarted does not check again, so a mislabelled package cannot make it loop.
  start_launcher_update(app, restarted_by_update);

  return ok_status();
}

}  // namespace ombrax
