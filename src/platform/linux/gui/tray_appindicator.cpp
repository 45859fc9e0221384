// The tray on Linux: a StatusNotifierItem through Ayatana AppIndicator (which falls back to the
// older system-tray protocol by itself). The indicator names its image by the full path of the icon
// file the launcher keeps in its own cache folder.
#include <glib/gstdio.h>
#include <libayatana-appindicator/app-indicator.h>

#include <string>

#include "platform/tray.h"

namespace ombrax::platform {
namespace {

struct TrayState {
  TraySettings settings;
  AppIndicator* indicator = nullptr;
};

// Kept up to date by a watch on the session bus (main thread).
bool status_notifier_watcher = false;
bool tray_created = false;

// The StatusNotifierItem host's registry; AppIndicator registers with it when it is there.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

}  // namespace

// tray_host_x11.cpp (Xlib's macros stay out of this file).
bool xembed_tray_present();

namespace {

struct ItemTarget {
  TrayState* tray;
  std::string id;
};

void on_activate(GtkMenuItem*, gpointer data) {
  const auto* target = static_cast<const ItemTarget*>(data);
  if (target->tray->settings.on_item) target->tray->settings.on_item(target->id);
}

// Launchers before this one installed the icon into the user's hicolor theme under the program's
// name, where it outlived them; it is removed. The indicator is given the icon file's full path
// instead, which both the indicator host and the fallback status icon read as a file.
void remove_theme_icon(const std::string& name) {
  gchar* file = g_build_filename(g_get_user_data_dir(), "icons", "hicolor", "128x128", "apps", (name + ".png").c_str(),
                                 nullptr);
  g_remove(file);
  g_free(file);
}

}  // namespace

bool tray_host_present() { return tray_created && (status_notifier_watcher || xembed_tray_present()); }

Status create_tray(const TraySettings& settings) {
  auto* tray = new TrayState{settings};  // lives until the process ends
  g_bus_watch_name(
      G_BUS_TYPE_SESSION, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, gpointer) { status_notifier_watcher = true; },
      [](GDBusConnection*, const gchar*, gpointer) { status_notifier_watcher = false; }, nullptr, nullptr);
  const std::string program = g_get_prgname() != nullptr ? g_get_prgname() : "ombrax-launcher";

  GtkWidget* menu = gtk_menu_new();
  if (menu == nullptr) return Err{"트레이 메뉴를 만들 수 없어요"};
  GtkWidget* activate_target = nullptr;
  for (const TrayItem& item : tray->settings.items) {
    GtkWidget* entry = gtk_menu_item_new_with_label(item.text.c_str());
    if (entry == nullptr) return Err{"트레이 메뉴 항목을 만들 수 없어요: " + item.id};
    auto* target = new ItemTarget{tray, item.id};
    g_signal_connect_data(entry, "activate", G_CALLBACK(on_activate), target,
                          [](gpointer p, GClosure*) { delete static_cast<ItemTarget*>(p); },
                          GConnectFlags(0));
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
    gtk_widget_show(entry);
    if (item.id == tray->settings.activate_item) activate_target = entry;
  }

  remove_theme_icon(program);
  const std::string icon_name = tray->settings.icon_file;
  const std::string id = program + "-" + tray->settings.id;
  tray->indicator =
      app_indicator_new(id.c_str(), icon_name.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (tray->indicator == nullptr) return Err{"트레이 아이콘을 만들 수 없어요"};
  app_indicator_set_title(tray->indicator, tray->settings.tooltip.c_str());
  app_indicator_set_menu(tray->indicator, GTK_MENU(menu));
  // The indicator protocol reports no plain left click; hosts that support it send the secondary
  // activation (middle click, or left click on some panels) to this item instead.
  if (activate_target != nullptr) app_indicator_set_secondary_activate_target(tray->indicator, activate_target);
  app_indicator_set_status(tray->indicator, APP_INDICATOR_STATUS_ACTIVE);
  tray_created = true;
  return ok_status();
}

}  // namespace ombrax::platform
