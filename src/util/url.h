// URLs as web browsers read them: the parser and serialiser of the WHATWG URL standard (without a
// base URL), and the application/x-www-form-urlencoded reader used for link queries.
//
// Scope: every scheme, special ("http", "https", "ws", "wss", "ftp", "file") or not, with opaque
// hosts, IPv4 and IPv6 addresses and ASCII domains. Domains that would need IDNA processing (any
// non-ASCII code point after percent-decoding, or a label starting with "xn--") are refused rather
// than approximated.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.h"

namespace ombrax {

struct Url {
  std::string scheme;  // lower case
  std::string username;
  std::string password;
  std::optional<std::string> host;  // serialised: domain, opaque host, dotted IPv4 or "[v6]"
  std::optional<uint16_t> port;     // absent also when it equals the scheme's default port
  bool opaque_path = false;         // then `path` holds exactly one element
  std::vector<std::string> path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  // The standard serialisation (href); `exclude_fragment` drops "#...".
  std::string serialize(bool exclude_fragment = false) const;
  // The path as the pathname getter shows it.
  std::string pathname() const;
};

// Parses an absolute URL. Input that is not valid UTF-8 is read with U+FFFD replacement first,
// as a browser would. Fails with a short English reason when the standard returns failure
// (relative input included, since there is no base) or when the host needs IDNA processing.
Result<Url> parse_url(std::string_view input);

// True for the six special schemes.
bool is_special_scheme(std::string_view scheme);

// Percent-decodes bytes: "%" followed by two hex digits becomes that byte, anything else stays.
std::string percent_decode(std::string_view input);

// Percent-encodes a relative path for the path of a URL: "/" separates segments and stays, as do the
// characters a path may hold as they are (letters, digits, "-._~!$&'()*+,;=:@" and "\\"); every
// other byte (space, "%", "#", "?", controls, UTF-8 beyond ASCII ...) becomes "%XX", so that it is
// read as part of the name.
std::string percent_encode_path(std::string_view path);

// The application/x-www-form-urlencoded parser: pieces split at "&" (empty ones skipped), name
// and value split at the first "=", "+" read as space, percent escapes decoded, then UTF-8 decoded
// with U+FFFD for invalid sequences. Pairs keep their order; repeated names are all kept.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view input);

}  // namespace ombrax
