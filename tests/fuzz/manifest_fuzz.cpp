// Feeds arbitrary bytes to the manifest reader and, as a signature text, to the signature check.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "games/manifest.h"

namespace {
// A real 3072-bit modulus, so arbitrary signature texts reach the RSA step when they decode.
constexpr std::string_view kKey =
    "kh5xhIn0qbAAgSnZd7BctK+SYk3b5KKnPuU92WKoEpGpEpE+z/MWekRz5G/4/3i8MCbYOQdbC0u9t1Gaxms/3g3c6gM1V32XnRpFDBGQwN7X"
    "mHxU7Ex5QLzagGb+ZQHXExQ8TdaYwUC0QMRf8dAeKl+zQ7VVUJh/ng/P3f5I8QOwN51YNreQ/L/AR4HP6xtYc9qbFJq8uTiIfPkzpCz2deqI"
    "BPnFpEJDgr7lj6iU3ov8ieCV+R3Gh1ivSb6hHoJlrnI9kB/r2WbWrgStd88bnJO+o3WZ4BBIws1q7NWpcyn2g8JLHUpzLaEyp8xgMpsq3TuV"
    "s4VIYSUCbtm/QsNUXYlzPx4BW7fuydh0yrbRYM0zxYNspsFh9gT6tkWx1ibL9dVRmErzxGX5qS7apRsSS3vxYXASv3NkjrkpLCV5L3KAH+xn"
    "1OfVudSQRe/BXGChKirzMLewI6huXhbPkkyWG6wpCMXL9QNmDaLFfc8rVlOWx3MHdlhqh5+26eYOzZfZ";
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  ombrax::Result<ombrax::Manifest> m = ombrax::decode_manifest(bytes);
  // The one-pass reader never accepts what the general reader refuses, nor reads it differently.
  if (std::optional<ombrax::Manifest> plain = ombrax::read_plain_manifest(bytes)) {
    ombrax::Result<ombrax::Manifest> general = ombrax::decode_manifest_document(bytes);
    if (!general || general->version != plain->version || general->blobs != plain->blobs ||
        general->files.size() != plain->files.size()) {
      __builtin_trap();
    }
    for (size_t i = 0; i < plain->files.size(); ++i) {
      const ombrax::FileEntry& a = plain->files[i];
      const ombrax::FileEntry& b = general->files[i];
      if (a.p != b.p || a.s != b.s || a.h != b.h) __builtin_trap();
    }
  }
  // Read in pieces, it reads as in one.
  const std::optional<ombrax::Manifest> whole = ombrax::read_plain_manifest(bytes, 1);
  for (size_t pieces : {2, 3}) {
    const std::optional<ombrax::Manifest> cut = ombrax::read_plain_manifest(bytes, pieces);
    if (cut.has_value() != whole.has_value()) __builtin_trap();
    if (!cut) continue;
    if (cut->version != whole->version || cut->blobs != whole->blobs || cut->files.size() != whole->files.size()) {
      __builtin_trap();
    }
    for (size_t i = 0; i < cut->files.size(); ++i) {
      const ombrax::FileEntry& a = cut->files[i];
      const ombrax::FileEntry& b = whole->files[i];
      if (a.p != b.p || a.s != b.s || a.h != b.h) __builtin_trap();
    }
  }
  if (m) {
    for (const ombrax::FileEntry& e : m->files) {
      (void)ombrax::safe_relative_path(e.p);
      (void)ombrax::is_sha256_hex(e.h);
    }
  }
  // Forged signatures must never verify (the chance of a random hit is nil).
  if (ombrax::verify_manifest_signature("{}", bytes, kKey)) __builtin_trap();
  // And hostile key texts must never crash the check.
  (void)ombrax::verify_manifest_signature(bytes, "AAAA", bytes);
  return 0;
}
