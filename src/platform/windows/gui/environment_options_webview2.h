// The options the browser environment is created with: browser switches, the SDK's target version,
// and the page's own scheme registered as a secure scheme with an authority ("ombrax-ui://app").
#pragma once

#include <string>

#include "platform/windows/gui/webview2_window.h"

namespace ombrax::platform::webview2 {

ComPtr<ICoreWebView2EnvironmentOptions> make_environment_options(const std::wstring& browser_arguments,
                                                                 const std::wstring& asset_scheme);

}  // namespace ombrax::platform::webview2
