// Pieces of the GTK/WebKit window shared by its source files (not a public interface).
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "platform/web_window.h"

namespace ombrax::platform::webkit {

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

}  // namespace ombrax::platform::webkit
