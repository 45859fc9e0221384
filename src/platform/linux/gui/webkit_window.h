// Pieces of the GTK/WebKit window shared by its source files (not a public interface).
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "platform/web_window.h"

namespace ombrax::platform::webkit {

// Whether the page is painted by the CPU (no GPU render node, or software GL forced).
bool software_rendering();

// What keep_gl_out_of_window_process changed that must be undone once the display is open.
struct GlOutOfWindow {
  bool gdk_gl_set = false;
};

// Called before the toolkit opens the display when software_rendering(): neither GDK nor WebKit's
// window side will load a GL driver into this process. Undo with after_display_open.
GlOutOfWindow keep_gl_out_of_window_process();
void after_display_open(const GlOutOfWindow& done);

// Serves the page assets under settings.asset_scheme with the content policy and byte ranges.
void install_asset_scheme(WebKitWebContext* context, const WebWindowSettings& settings);

// Adds the host bridge script and its message channel to the view's content manager.
void install_host_bridge(WebKitUserContentManager* manager, WebKitWebView* view,
                         const WebWindowSettings& settings);

// Runs one of the page's window operations ("minimize", "toggleMaximize", "hide", "startDragging")
// on the launcher window. Main thread.
Status window_operation(const std::string& op);

// Delivers an event to the listeners registered by the host bridge script. Main thread.
void deliver_event(WebKitWebView* view, const std::string& name, const Json& payload);

// The first screen kept by an earlier start under `key` for a window of width x height logical
// pixels at `scale`, as a surface at that scale; nullptr when there is none, or it was kept under
// another key, for another size or scale, or is damaged.
cairo_surface_t* load_first_screen(const std::string& path, const std::string& key, int width, int height,
                                   int scale);

// Keeps a snapshot of the first screen (an ARGB32 image surface) for the next start, replacing the
// one kept before as a whole; failures leave nothing half-written.
void save_first_screen(const std::string& path, const std::string& key, cairo_surface_t* picture, int scale);

}  // namespace ombrax::platform::webkit
