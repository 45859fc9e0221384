// JSON in the launcher: one ordered type (members keep the order they were written or received in)
// and a strict reader.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "util/result.h"

namespace ombrax {

using Json = nlohmann::ordered_json;

// Parses a whole document; only white space may follow the value. Any object that holds the same
// key twice is refused, and so is a document nested more than 128 levels deep. The error text is the
// reader's own, with line and column for syntax errors.
Result<Json> parse_json_strict(std::string_view text);

// Lenient parse for relayed documents (duplicates allowed, last wins). Errors as above.
Result<Json> parse_json(std::string_view text);

// Compact serialisation; invalid UTF-8 in strings is replaced rather than thrown on.
std::string to_compact(const Json& value);

// `text` as a JSON string, exactly as to_compact(Json(text)) writes it, without building a value
// when nothing in it needs escaping (the usual case for paths and digests).
std::string json_string(std::string_view text);

// True when the number was written as a plain non-negative integer that fits 64 bits
// (no sign, fraction or exponent).
bool is_unsigned_integer(const Json& value);

}  // namespace ombrax
