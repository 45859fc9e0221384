// Whether an XEmbed system tray runs on the display: the owner of the _NET_SYSTEM_TRAY_S<screen>
// selection, where AppIndicator's fallback icon docks. Kept apart because Xlib's macros (Status,
// None, ...) clash with the launcher's own names.
#include <gdk/gdkx.h>

#include <string>

namespace ombrax::platform {

bool xembed_tray_present() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return false;
  GdkScreen* screen = gdk_display_get_default_screen(display);
  const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(gdk_x11_screen_get_screen_number(screen));
  const Atom atom = gdk_x11_get_xatom_by_name_for_display(display, selection.c_str());
  return XGetSelectionOwner(GDK_DISPLAY_XDISPLAY(display), atom) != None;
}

}  // namespace ombrax::platform
