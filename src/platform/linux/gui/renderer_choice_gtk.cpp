// How the page is painted on this machine, and what that means for the window process.
#include <EGL/egl.h>
#include <glib.h>

#include <optional>
#include <string>

#include "platform/linux/gui/webkit_window.h"

namespace ombrax::platform::webkit {
namespace {

// Without a GPU render node, or with software GL forced, WebKit's compositing would run on Mesa's
// CPU emulation of GL, which costs more start-up time, memory and CPU than painting without it.
bool software_rendering_now() {
  const char* forced = g_getenv("LIBGL_ALWAYS_SOFTWARE");
  if (forced != nullptr && *forced != '\0' && std::string(forced) != "0" && std::string(forced) != "false") {
    return true;
  }
  GDir* dri = g_dir_open("/dev/dri", 0, nullptr);
  if (dri == nullptr) return true;
  bool render_node = false;
  while (const char* name = g_dir_read_name(dri)) render_node = render_node || g_str_has_prefix(name, "renderD");
  g_dir_close(dri);
  return !render_node;
}

}  // namespace

bool software_rendering() {
  static const bool software = software_rendering_now();
  return software;
}

// When the page is painted by the CPU, the window process only copies finished frames from shared
// memory to the screen with cairo: it needs no GL. Yet GDK probes GLX when it opens an X display,
// and WebKit opens an EGL display when it starts the page's process; either loads Mesa's software
// driver, LLVM included, about 25 MiB of private pages for nothing. GDK is told by GDK_GL while it
// opens the display. The EGL loader (libglvnd) reads its list of drivers once, at the first EGL
// call, from __EGL_VENDOR_LIBRARY_FILENAMES when that is set: the first call is made here with an
// empty list, and the variable is put back at once, so the page's process, which does need an EGL
// display, starts with the environment the launcher was given.
GlOutOfWindow keep_gl_out_of_window_process() {
  GlOutOfWindow done;
  if (g_getenv("GDK_GL") == nullptr) {
    g_setenv("GDK_GL", "disable", TRUE);
    done.gdk_gl_set = true;
  }
  constexpr const char* kVendors = "__EGL_VENDOR_LIBRARY_FILENAMES";
  std::optional<std::string> vendors;
  if (const char* v = g_getenv(kVendors)) vendors = v;
  g_setenv(kVendors, "", TRUE);
  (void)eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (vendors) {
    g_setenv(kVendors, vendors->c_str(), TRUE);
  } else {
    g_unsetenv(kVendors);
  }
  return done;
}

void after_display_open(const GlOutOfWindow& done) {
  // Games, the browser and the page's processes started later inherit the launcher's environment.
  if (done.gdk_gl_set) g_unsetenv("GDK_GL");
}

}  // namespace ombrax::platform::webkit
