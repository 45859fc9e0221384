#include "shell/gui/setup_hook.h"

#include "platform/tray.h"
#include "shell/config.h"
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

Status run_setup_hook(App& app) {
  // Step 1, links: registering the link scheme for this user and delivering a start link
  // (about 1,200 ms later, on a background task) belong here, before the tray.

  // Step 2, tray.
  if (Status tray = create_launcher_tray(app); !tray) return tray;

  // Step 3, self-update: a background task; only reached when the tray exists.
  start_launcher_update(app);

  return ok_status();
}

}  // namespace ombrax
