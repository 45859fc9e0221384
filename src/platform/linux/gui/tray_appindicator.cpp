// The tray on Linux: a StatusNotifierItem through Ayatana AppIndicator (which falls back to the
// older system-tray protocol by itself). The indicator reads its image from a file in an icon
// theme folder, so the built-in PNG is written to the user's runtime folder first.
#include <libayatana-appindicator/app-indicator.h>

#include <string>

#include "platform/tray.h"

namespace ombrax::platform {
namespace {

struct TrayState {
  TraySettings settings;
  AppIndicator* indicator = nullptr;
};

struct ItemTarget {
  TrayState* tray;
  std::string id;
};

void on_activate(GtkMenuItem*, gpointer data) {
  const auto* target = static_cast<const ItemTarget*>(data);
  if (target->tray->settings.on_item) target->tray->settings.on_item(target->id);
}

// Writes the icon as <runtime dir>/<program>-tray/<program>.png; returns the folder, or "" when
// the image cannot be written (the tray then shows no image).
std::string write_icon(const std::string& png, const std::string& name) {
  if (png.empty()) return {};
  gchar* dir = g_build_filename(g_get_user_runtime_dir(), (name + "-tray").c_str(), nullptr);
  std::string folder = dir;
  g_free(dir);
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) return {};
  gchar* file = g_build_filename(folder.c_str(), (name + ".png").c_str(), nullptr);
  const gboolean written = g_file_set_contents(file, png.data(), static_cast<gssize>(png.size()), nullptr);
  g_free(file);
  return written ? folder : std::string();
}

}  // namespace

Status create_tray(const TraySettings& settings) {
  auto* tray = new TrayState{settings};  // lives until the process ends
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

  const std::string icon_folder = write_icon(tray->settings.icon_png, program);
  const std::string icon_name = icon_folder.empty() ? std::string() : program;
  const std::string id = program + "-" + tray->settings.id;
  tray->indicator = icon_folder.empty()
                        ? app_indicator_new(id.c_str(), icon_name.c_str(),
                                            APP_INDICATOR_CATEGORY_APPLICATION_STATUS)
                        : app_indicator_new_with_path(id.c_str(), icon_name.c_str(),
                                                      APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                                      icon_folder.c_str());
  if (tray->indicator == nullptr) return Err{"트레이 아이콘을 만들 수 없어요"};
  app_indicator_set_title(tray->indicator, tray->settings.tooltip.c_str());
  app_indicator_set_menu(tray->indicator, GTK_MENU(menu));
  // The indicator protocol reports no plain left click; hosts that support it send the secondary
  // activation (middle click, or left click on some panels) to this item instead.
  if (activate_target != nullptr) app_indicator_set_secondary_activate_target(tray->indicator, activate_target);
  app_indicator_set_status(tray->indicator, APP_INDICATOR_STATUS_ACTIVE);
  return ok_status();
}

}  // namespace ombrax::platform
