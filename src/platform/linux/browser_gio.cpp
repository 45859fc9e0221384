#include <gio/gio.h>

#include "platform/browser.h"

namespace ombrax::platform {

Status open_uri(const std::string& uri) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return ok_status();
  std::string reason = error != nullptr ? error->message : "알 수 없는 오류";
  if (error != nullptr) g_error_free(error);
  return Err{reason};
}

}  // namespace ombrax::platform
