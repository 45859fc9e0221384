// The page's first screen, kept as a picture from one start to the next. The file is a fixed header
// (magic, width, height, row stride, scale, key) followed by the rows as cairo's ARGB32: reading it
// back is one read, with no decoding on the way to the first frame.
#include <fcntl.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/linux/gui/webkit_window.h"

namespace ombrax::platform::webkit {
namespace {

constexpr char kMagic[8] = {'O', 'M', 'B', 'R', 'X', 'F', 'S', '1'};
constexpr size_t kKeyBytes = 64;

struct Header {
  char magic[8];
  std::uint32_t width;   // device pixels
  std::uint32_t height;  // device pixels
  std::uint32_t stride;
  std::uint32_t scale;
  char key[kKeyBytes];  // NUL-padded
};
static_assert(sizeof(Header) == 88);
constexpr size_t kDataOffset = 96;  // rows start 16-byte aligned

bool write_all(int fd, const void* bytes, size_t size) {
  const auto* p = static_cast<const char*>(bytes);
  while (size > 0) {
    const ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

cairo_surface_t* load_first_screen(const std::string& path, const std::string& key, int width, int height,
                                   int scale) {
  if (path.empty() || key.size() > kKeyBytes || width <= 0 || height <= 0 || scale <= 0) return nullptr;
  const int w = width * scale;
  const int hgt = height * scale;
  const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, w);
  if (stride <= 0) return nullptr;
  const gsize expected = kDataOffset + static_cast<gsize>(stride) * static_cast<gsize>(hgt);
  // Whatever else lies there (a file of another size) is not read at all.
  GStatBuf st;
  if (g_stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<gsize>(st.st_size) != expected) {
    return nullptr;
  }
  gchar* bytes = nullptr;
  gsize size = 0;
  if (!g_file_get_contents(path.c_str(), &bytes, &size, nullptr)) return nullptr;
  Header h{};
  if (size >= kDataOffset) std::memcpy(&h, bytes, sizeof h);
  char want_key[kKeyBytes] = {};
  std::memcpy(want_key, key.data(), key.size());
  const bool fits = size == expected && std::memcmp(h.magic, kMagic, sizeof kMagic) == 0 &&
                    h.width == static_cast<std::uint32_t>(w) && h.height == static_cast<std::uint32_t>(hgt) &&
                    h.stride == static_cast<std::uint32_t>(stride) && h.scale == static_cast<std::uint32_t>(scale) &&
                    std::memcmp(h.key, want_key, kKeyBytes) == 0;
  if (!fits) {
    g_free(bytes);
    return nullptr;
  }
  cairo_surface_t* surface = cairo_image_surface_create_for_data(
      reinterpret_cast<unsigned char*>(bytes) + kDataOffset, CAIRO_FORMAT_ARGB32, w, hgt, stride);
  static cairo_user_data_key_t owner;
  if (cairo_surface_set_user_data(surface, &owner, bytes, g_free) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    g_free(bytes);
    return nullptr;
  }
  cairo_surface_set_device_scale(surface, scale, scale);
  return surface;
}

void save_first_screen(const std::string& path, const std::string& key, cairo_surface_t* picture, int scale) {
  if (path.empty() || key.size() > kKeyBytes || picture == nullptr || scale <= 0) return;
  // The view's snapshots are ARGB32 image surfaces; anything else is not kept.
  if (cairo_surface_get_type(picture) != CAIRO_SURFACE_TYPE_IMAGE ||
      cairo_image_surface_get_format(picture) != CAIRO_FORMAT_ARGB32) {
    return;
  }
  cairo_surface_flush(picture);
  const int w = cairo_image_surface_get_width(picture);
  const int hgt = cairo_image_surface_get_height(picture);
  const int stride = cairo_image_surface_get_stride(picture);
  const unsigned char* rows = cairo_image_surface_get_data(picture);
  if (rows == nullptr || w <= 0 || hgt <= 0) return;
  Header h{};
  std::memcpy(h.magic, kMagic, sizeof kMagic);
  h.width = static_cast<std::uint32_t>(w);
  h.height = static_cast<std::uint32_t>(hgt);
  h.stride = static_cast<std::uint32_t>(stride);
  h.scale = static_cast<std::uint32_t>(scale);
  std::memcpy(h.key, key.data(), key.size());
  char head[kDataOffset] = {};
  std::memcpy(head, &h, sizeof h);

  // Written beside it and renamed over it: a start never reads half a picture. Only the user reads
  // it (it shows their account).
  gchar* folder = g_path_get_dirname(path.c_str());
  g_mkdir_with_parents(folder, 0700);
  g_free(folder);
  const std::string partial = path + ".partial";
  const int fd = g_open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  bool written = fd >= 0 && write_all(fd, head, sizeof head) &&
                 write_all(fd, rows, static_cast<size_t>(stride) * static_cast<size_t>(hgt));
  if (fd >= 0) written = close(fd) == 0 && written;
  if (!written || g_rename(partial.c_str(), path.c_str()) != 0) g_unlink(partial.c_str());
}

}  // namespace ombrax::platform::webkit
