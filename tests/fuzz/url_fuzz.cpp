// Feeds arbitrary bytes to the URL parser and the form reader. Beyond memory safety it checks the
// properties callers rely on: a serialisation parses back to itself, hosts never carry spaces, and
// form pairs are always valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "util/url.h"
#include "util/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  ombrax::Result<ombrax::Url> url = ombrax::parse_url(input);
  if (url) {
    const std::string href = url->serialize();
    if (!ombrax::is_valid_utf8(href)) std::abort();
    if (url->host && url->host->find(' ') != std::string::npos) std::abort();
    ombrax::Result<ombrax::Url> again = ombrax::parse_url(href);
    if (!again || again->serialize() != href) std::abort();
    if (url->query) (void)ombrax::parse_form_urlencoded(*url->query);
  }

  for (const auto& [name, value] : ombrax::parse_form_urlencoded(input)) {
    if (!ombrax::is_valid_utf8(name) || !ombrax::is_valid_utf8(value)) std::abort();
  }
  return 0;
}
