#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "platform/link_scheme.h"
#include "platform/paths.h"
#include "shell/config.h"

namespace fs = std::filesystem;

namespace ombrax::platform {

std::string desktop_exec_line(const fs::path& exe) {
  // Inside a quoted argument ", `, $ and \ take a backslash; then the whole value is a desktop-entry
  // string, where a backslash is itself escaped, and a literal % is doubled.
  std::string quoted = "\"";
  for (char c : exe.string()) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += "\\\\";
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += "\" %u";
  return quoted;
}

fs::path current_executable() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : p;
}

Status register_link_scheme(const std::string& app_id, const std::string& scheme, const fs::path& exe) {
  const fs::path dir = default_data_dir() / "applications";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Err{ec.message()};
  const std::string name = app_id + ".desktop";
  const fs::path file = dir / name;
  const fs::path tmp = dir / (name + ".tmp");
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << "[Desktop Entry]\n"
        << "Type=Application\n"
        << "Name=" << kProductName << "\n"
        << "Comment=OMBRAX 게임 런처\n"
        << "Exec=" << desktop_exec_line(exe) << "\n"
        << "Icon=" << app_id << "\n"
        << "Terminal=false\n"
        << "Categories=Game;\n"
        << "StartupWMClass=" << kWindowTitle << "\n"
        << "MimeType=x-scheme-handler/" << scheme << ";\n";
    if (!out) return Err{"데스크톱 항목을 쓸 수 없어요"};
  }
  fs::rename(tmp, file, ec);
  if (ec) return Err{ec.message()};

  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(file.c_str());
  if (info == nullptr) return Err{"데스크톱 항목을 읽을 수 없어요"};
  GError* error = nullptr;
  const std::string type = "x-scheme-handler/" + scheme;
  gboolean ok = g_app_info_set_as_default_for_type(G_APP_INFO(info), type.c_str(), &error);
  g_object_unref(info);
  if (!ok) {
    std::string text = error ? error->message : "unknown";
    g_clear_error(&error);
    return Err{text};
  }
  return ok_status();
}

}  // namespace ombrax::platform
