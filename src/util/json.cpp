#include "util/json.h"

#include <set>
#include <vector>

namespace ombrax {
namespace {

// Wraps a parse error so its text carries line and column but not the library's tag.
std::string describe(const nlohmann::json::exception& e) {
  std::string what = e.what();
  // "[json.exception.parse_error.101] parse error at line 1, column 2: ..."
  if (auto pos = what.find("] "); pos != std::string::npos && what.rfind("[json.", 0) == 0) {
    what = what.substr(pos + 2);
  }
  return "JSON " + what;
}

}  // namespace

namespace {

// Builds the document as the library's own reader does and notes the first key that an object holds
// twice. (The library's parse callback would do it too, but it rescans the enclosing array at every
// object's end: quadratic in the length of a list of objects such as a manifest's files.)
class StrictDomReader : public nlohmann::detail::json_sax_dom_parser<Json> {
 public:
  using Base = nlohmann::detail::json_sax_dom_parser<Json>;
  explicit StrictDomReader(Json& into) : Base(into, /*allow_exceptions=*/true) {}

  bool start_object(std::size_t size) {
    keys_.emplace_back();
    is_object_.push_back(true);
    return Base::start_object(size);
  }
  bool start_array(std::size_t size) {
    keys_.emplace_back();
    is_object_.push_back(false);
    return Base::start_array(size);
  }
  bool end_object() {
    pop();
    return Base::end_object();
  }
  bool end_array() {
    pop();
    return Base::end_array();
  }
  bool key(std::string& k) {
    if (!keys_.empty() && is_object_.back() && !keys_.back().insert(k).second && duplicate_.empty()) {
      duplicate_ = k;
    }
    return Base::key(k);
  }

  const std::string& duplicate() const { return duplicate_; }

 private:
  void pop() {
    if (keys_.empty()) return;
    keys_.pop_back();
    is_object_.pop_back();
  }

  // Keys seen so far, one set per open object; arrays push an empty set so depths line up.
  std::vector<std::set<std::string>> keys_;
  std::vector<bool> is_object_;
  std::string duplicate_;
};

}  // namespace

Result<Json> parse_json_strict(std::string_view text) {
  try {
    Json value;
    StrictDomReader reader(value);
    Json::sax_parse(text.begin(), text.end(), &reader, nlohmann::json::input_format_t::json, /*strict=*/true,
                    /*ignore_comments=*/false);
    if (!reader.duplicate().empty()) return Err{"JSON duplicate key \"" + reader.duplicate() + "\""};
    return value;
  } catch (const nlohmann::json::exception& e) {
    return Err{describe(e)};
  }
}

Result<Json> parse_json(std::string_view text) {
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    return Err{describe(e)};
  }
}

std::string to_compact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string json_string(std::string_view text) {
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x7f || c == '"' || c == '\\') return to_compact(Json(std::string(text)));
  }
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  out += text;
  out += '"';
  return out;
}

bool is_unsigned_integer(const Json& value) { return value.is_number_unsigned(); }

}  // namespace ombrax
