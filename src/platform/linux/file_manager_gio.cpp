#include <gio/gio.h>

#include "platform/file_manager.h"

namespace ombrax::platform {

Status open_folder(const std::filesystem::path& folder) {
  // Look the handler up by type rather than by the path, so a folder that does not exist yet still
  // opens the file manager instead of failing the content-type probe.
  GAppInfo* app = g_app_info_get_default_for_type("inode/directory", FALSE);
  if (app == nullptr) return Err{"폴더를 열 프로그램이 없어요"};
  GFile* file = g_file_new_for_path(folder.c_str());
  GList files{file, nullptr, nullptr};
  GError* error = nullptr;
  gboolean ok = g_app_info_launch(app, &files, nullptr, &error);
  g_object_unref(file);
  g_object_unref(app);
  if (!ok) {
    std::string text = error != nullptr ? error->message : "launch failed";
    g_clear_error(&error);
    return Err{text};
  }
  return ok_status();
}

}  // namespace ombrax::platform
