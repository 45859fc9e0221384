#include "util/zstd.h"

#include <zstd.h>

#include <memory>

namespace ombrax {
namespace {

struct DctxFree {
  void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};

constexpr const char* kDamaged = "압축된 데이터가 손상됐어요";
constexpr const char* kTooLarge = "압축을 푼 데이터가 정해진 크기보다 커요";

// Decompresses one frame into at most `limit` bytes; `exact` also refuses a shorter result.
Result<std::string> decompress(std::string_view frame, uint64_t limit, bool exact) {
  // A header that announces more than the bound is refused before any work.
  const unsigned long long announced = ZSTD_getFrameContentSize(frame.data(), frame.size());
  if (announced == ZSTD_CONTENTSIZE_ERROR) return Err{kDamaged};
  if (announced != ZSTD_CONTENTSIZE_UNKNOWN && announced > limit) return Err{kTooLarge};
  if (limit > SIZE_MAX / 2) return Err{kTooLarge};

  std::unique_ptr<ZSTD_DCtx, DctxFree> dctx(ZSTD_createDCtx());
  if (!dctx) return Err{kDamaged};
  // Frames that need a window beyond the bound (or 8 MiB, whichever is larger) are refused, so a
  // small frame cannot make the decoder reserve much memory either.
  ZSTD_DCtx_setParameter(dctx.get(), ZSTD_d_windowLogMax, 23);

  std::string out(static_cast<size_t>(limit), '\0');
  ZSTD_inBuffer in{frame.data(), frame.size(), 0};
  ZSTD_outBuffer dst{out.data(), out.size(), 0};
  for (;;) {
    const size_t in_before = in.pos;
    const size_t out_before = dst.pos;
    const size_t left = ZSTD_decompressStream(dctx.get(), &dst, &in);
    if (ZSTD_isError(left)) return Err{kDamaged};
    if (left == 0) break;  // the frame is complete
    if (dst.pos == dst.size) {
      // The output is full while the frame goes on: one byte more would pass the bound.
      char probe = 0;
      ZSTD_outBuffer extra{&probe, 1, 0};
      const size_t more = ZSTD_decompressStream(dctx.get(), &extra, &in);
      if (ZSTD_isError(more)) return Err{kDamaged};
      if (extra.pos > 0) return Err{kTooLarge};
      if (more == 0) break;
    }
    // Cut short, or no step forward at all.
    if (in.pos == in.size && dst.pos < dst.size) return Err{kDamaged};
    if (in.pos == in_before && dst.pos == out_before) return Err{kDamaged};
  }
  if (in.pos != in.size) return Err{kDamaged};  // a second frame or trailing bytes
  if (exact && dst.pos != limit) return Err{kDamaged};
  out.resize(dst.pos);
  return out;
}

}  // namespace

Result<std::string> zstd_compress(std::string_view plain, int level) {
  std::string out(ZSTD_compressBound(plain.size()), '\0');
  const size_t n = ZSTD_compress(out.data(), out.size(), plain.data(), plain.size(), level);
  if (ZSTD_isError(n)) return Err{ZSTD_getErrorName(n)};
  out.resize(n);
  return out;
}

Result<std::string> zstd_decompress_exact(std::string_view frame, uint64_t size) {
  return decompress(frame, size, true);
}

Result<std::string> zstd_decompress_bounded(std::string_view frame, uint64_t max_size) {
  return decompress(frame, max_size, false);
}

}  // namespace ombrax
