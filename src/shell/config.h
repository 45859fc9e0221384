// The launcher's fixed configuration: identity, window, page policy, link scheme, update settings and
// the deployment settings of the build. Read-only after start.
#pragma once

#include <string>

namespace ombrax {

inline constexpr const char* kProductName = "OMBRAX Launcher";
#define OMBRAX_VERSION "0.4.1"
inline constexpr const char* kVersion = OMBRAX_VERSION;
inline constexpr const char* kUserAgent = "OMBRAX-Launcher/" OMBRAX_VERSION;
inline constexpr const char* kLinkScheme = "ombrax";
inline constexpr const char* kWindowLabel = "main";
inline constexpr const char* kWindowTitle = "OMBRAX";
inline constexpr int kWindowWidth = 1280;
inline constexpr int kWindowHeight = 760;
inline constexpr int kWindowMinWidth = 1080;
inline constexpr int kWindowMinHeight = 660;
inline constexpr const char* kWindowBackground = "#0B0C10";
// The page's own origin: assets are served from this scheme, never from the link scheme.
inline constexpr const char* kAssetScheme = "ombrax-ui";
inline constexpr const char* kAssetOrigin = "ombrax-ui://app";
inline constexpr const char* kStartPage = "ombrax-ui://app/index.html";
// The embedded browser on Windows: no text-selection or PDF mini menus, no SmartScreen, and media
// may play without a user gesture.
inline constexpr const char* kBrowserArguments =
    "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection --autoplay-policy=no-user-gesture-required";
// Where Windows players get the embedded browser's runtime.
inline constexpr const char* kBrowserRuntimeDownloadUrl = "https://developer.microsoft.com/microsoft-edge/webview2/";

struct Config {
  std::string app_id;
  std::string patch_base_url;
  std::string account_api_url;
  std::string signin_url;
  std::string web_origin;
  std::string game_public_key;
  std::string update_public_key;
  std::string ca_file;  // extra trusted CA for development; empty in release builds
  std::string wine;     // runs Windows games on Linux: a name looked up on PATH, or a path
  bool dev_overrides = false;
};

// The configuration, materialised once on first use (thread-safe). In development builds environment
// variables named like the CMake settings (OMBRAX_PATCH_BASE_URL, ...) override the built-in values.
const Config& config();

// Replaces the configuration for the rest of the process. Only tests use this, to point one process at
// servers on ports chosen at run time; earlier references stay valid.
void replace_config_for_testing(Config replacement);

// The patch server's origin (scheme, host and port) taken from the base URL.
std::string patch_origin();

// The update feed endpoint: patch server base URL + "/launcher/latest.json".
std::string update_endpoint();

// The page's content security policy: four directives, joined by "; ".
std::string content_security_policy();

}  // namespace ombrax
