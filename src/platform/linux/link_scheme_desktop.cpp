#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "platform/files.h"
#include "platform/link_scheme.h"
#include "platform/paths.h"
#include "shell/config.h"

namespace fs = std::filesystem;

namespace ombrax::platform {

std::string desktop_exec_line(const fs::path& exe) {
  // Inside a quoted argument " ` $ \ take a backslash; then the whole value is a desktop-entry
  // string, where each backslash is escaped once more, line breaks and tabs are written as escapes
  // (a raw line break would end the Exec line, and the rest of the path would be read as keys of its
  // own), and a literal % is written %%.
  std::string quoted = "\"";
  bool percent = false;
  for (char c : exe.string()) {
    if (c == '\\') {
      quoted += "\\\\\\\\";
      continue;
    }
    if (c == '\n' || c == '\r' || c == '\t') {
      quoted += c == '\n' ? "\\n" : c == '\r' ? "\\r" : "\\t";
      continue;
    }
    if (c == '"' || c == '`' || c == '$') quoted += "\\\\";
    if (c == '%') {
      quoted += '%';
      percent = true;
    }
    quoted += c;
  }
  quoted += "\" %u";
  // GLib refuses an entry whose program, read before %% is undone, is not found; with a "%" in the
  // path the program is therefore env, which starts the launcher by its real path.
  return percent ? "env " + quoted : quoted;
}

fs::path current_executable() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : p;
}

namespace {

// A desktop-entry string value: backslashes, line breaks and tabs written as escapes.
std::string entry_string(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else out += c;
  }
  return out;
}

// Whether the system's data folders hold a desktop entry of this name: an installed package's.
bool system_entry_exists(const std::string& name) {
  for (const gchar* const* dir = g_get_system_data_dirs(); *dir != nullptr; ++dir) {
    const fs::path file = fs::path(*dir) / "applications" / name;
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(file.c_str());
    if (info == nullptr) continue;
    g_object_unref(info);
    return true;
  }
  return false;
}

Status set_default_handler(GDesktopAppInfo* info, const std::string& type) {
  GError* error = nullptr;
  gboolean ok = g_app_info_set_as_default_for_type(G_APP_INFO(info), type.c_str(), &error);
  if (!ok) {
    std::string text = error ? error->message : "unknown";
    g_clear_error(&error);
    return Err{text};
  }
  return ok_status();
}

}  // namespace

Status register_link_scheme(const std::string& app_id, const std::string& scheme, const fs::path& exe,
                            const fs::path& icon) {
  const fs::path dir = default_data_dir() / "applications";
  const std::string name = app_id + ".desktop";
  const fs::path file = dir / name;
  const std::string type = "x-scheme-handler/" + scheme;
  std::error_code ec;

  // An installed package brings its own entry; a per-user one of the same name would hide it and
  // outlive the package. So no launcher writes one then, and any launcher removes one an earlier copy
  // left, whatever it starts: the package's launcher, or a copy the player ran before installing the
  // package (a development build, one in ~/Downloads), whose start hands the links back to the package.
  if (system_entry_exists(name)) {
    fs::remove(file, ec);
    GAppInfo* current = g_app_info_get_default_for_type(type.c_str(), FALSE);
    const bool ours = current != nullptr && g_strcmp0(g_app_info_get_id(current), name.c_str()) == 0;
    if (current != nullptr) g_object_unref(current);
    if (ours) return ok_status();
    GDesktopAppInfo* info = g_desktop_app_info_new(name.c_str());
    if (info == nullptr) return Err{"데스크톱 항목을 읽을 수 없어요"};
    Status st = set_default_handler(info, type);
    g_object_unref(info);
    return st;
  }

  fs::create_directories(dir, ec);
  if (ec) return Err{ec.message()};
  std::ostringstream text;
  text << "[Desktop Entry]\n"
       << "Type=Application\n"
       << "Name=" << kProductName << "\n"
       << "Comment=OMBRAX 게임 런처\n"
       << "Exec=" << desktop_exec_line(exe) << "\n"
       // The package's icon is not there for a copy: it names a file of its own when it has one.
       << "Icon=" << entry_string(icon.empty() ? app_id : icon.string()) << "\n"
       << "Terminal=false\n"
       << "Categories=Game;\n"
       << "StartupWMClass=" << kWindowTitle << "\n"
       << "MimeType=x-scheme-handler/" << scheme << ";\n";
  // Written whole and checked before it replaces the entry: a stream reports a full disk only when
  // it is closed, too late to keep the working entry an earlier start wrote.
  if (!write_file_durably(file, dir / (name + ".tmp"), text.str())) {
    return Err{"데스크톱 항목을 쓸 수 없어요"};
  }

  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(file.c_str());
  if (info == nullptr) return Err{"데스크톱 항목을 읽을 수 없어요"};
  Status st = set_default_handler(info, type);
  g_object_unref(info);
  return st;
}

}  // namespace ombrax::platform
