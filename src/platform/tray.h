// The notification-area icon with its menu.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "util/result.h"

namespace ombrax::platform {

struct TrayItem {
  std::string id;
  std::string text;
};

struct TraySettings {
  std::string id;                   // stable per application; the platform may prefix it
  std::string tooltip;              // also the accessible title where the platform has no tooltip
  std::string icon_png;             // PNG file contents; empty for no image
  std::string icon_file;            // the same PNG as a file, for platforms that name an image file
  std::vector<TrayItem> items;      // in menu order; all enabled, no accelerators
  std::string activate_item;        // item whose action a plain click on the icon runs; "" for none
  std::function<void(const std::string& item_id)> on_item;  // main thread
};

// Creates the tray icon and its menu, which then live until the process ends. Main thread, once.
// Fails when the icon, the menu or an item cannot be created.
Status create_tray(const TraySettings& settings);

// Whether the desktop has a tray host that shows the icon now (Linux: a StatusNotifierItem watcher
// on the session bus, or an XEmbed system tray on the display). Hosts may come and go; ask each time.
// Main thread; false before create_tray.
bool tray_host_present();

}  // namespace ombrax::platform
