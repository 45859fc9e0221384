// The page assets built into the launcher (a compressed resource bundle) and the small rules for
// serving them under the page's own origin: which URLs belong to the page, their MIME types and byte
// ranges for media requests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace ombrax {

// Resource folders of the bundle: the page files below kPageResourceRoot keep their paths
// ("index.html", "img/x.png"); the window icons below kIconResourceRoot keep their file names.
inline constexpr const char* kPageResourceRoot = "/com/ombrax/launcher/ui/";
inline constexpr const char* kIconResourceRoot = "/com/ombrax/launcher/icons/";

// True when `uri` is a document or resource of the launcher's own page (below kAssetOrigin + "/").
bool is_own_page_uri(std::string_view uri);

// The asset path of a page URL ("ombrax-ui://app/img/a.png?x#y" -> "img/a.png"), without query or
// fragment and percent-decoded. Empty for URLs outside the page's origin and for paths with "." or
// ".." segments, empty segments or a NUL.
std::string page_asset_path(std::string_view uri);

// MIME type by file extension (case-insensitive), without parameters; "application/octet-stream"
// when unknown. The server adds the UTF-8 charset to text types.
std::string mime_type_for(std::string_view path);

// An inclusive byte range of a body.
struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
};

// Reads a "Range" request header against a body of `size` bytes. No value (std::nullopt) means "send
// the whole body": an absent or malformed header, a unit other than bytes, or several ranges. An
// unsatisfiable range (starting at or past the end) is an error, answered with status 416.
Result<std::optional<ByteRange>> parse_byte_range(std::string_view header, std::uint64_t size);

// The bytes of a built-in resource (decompressed once and kept for the life of the process), or
// nothing when the bundle holds no such file. Thread-safe.
std::optional<std::string_view> builtin_resource(const std::string& resource_path);

}  // namespace ombrax
