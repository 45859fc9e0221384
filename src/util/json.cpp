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

// Deeper than any document the launcher reads. Copying, comparing or writing a value recurses once
// per level, so a far deeper one (tens of thousands of brackets from a server or a command line)
// would end the process on a stack overflow long after it was read.
constexpr size_t kMaxDepth = 128;

// Builds the document as the library's own reader does, refuses one nested deeper than kMaxDepth and,
// when asked, notes the first key that an object holds twice. (The library's parse callback would do
// that too, but it rescans the enclosing array at every object's end: quadratic in the length of a
// list of objects such as a manifest's files.)
class DomReader : public nlohmann::detail::json_sax_dom_parser<Json> {
 public:
  using Base = nlohmann::detail::json_sax_dom_parser<Json>;
  DomReader(Json& into, bool find_duplicates)
      : Base(into, /*allow_exceptions=*/true), find_duplicates_(find_duplicates) {}

  bool start_object(std::size_t size) {
    if (!enter()) return false;
    if (find_duplicates_) {
      keys_.emplace_back();
      is_object_.push_back(true);
    }
    return Base::start_object(size);
  }
  bool start_array(std::size_t size) {
    if (!enter()) return false;
    if (find_duplicates_) {
      keys_.emplace_back();
      is_object_.push_back(false);
    }
    return Base::start_array(size);
  }
  bool end_object() {
    leave();
    return Base::end_object();
  }
  bool end_array() {
    leave();
    return Base::end_array();
  }
  bool key(std::string& k) {
    if (find_duplicates_ && !keys_.empty() && is_object_.back() && !keys_.back().insert(k).second &&
        duplicate_.empty()) {
      duplicate_ = k;
    }
    return Base::key(k);
  }

  const std::string& duplicate() const { return duplicate_; }

 private:
  bool enter() { return ++depth_ <= kMaxDepth; }
  void leave() {
    --depth_;
    if (keys_.empty()) return;
    keys_.pop_back();
    is_object_.pop_back();
  }

  bool find_duplicates_;
  size_t depth_ = 0;
  // Keys seen so far, one set per open object; arrays push an empty set so depths line up.
  std::vector<std::set<std::string>> keys_;
  std::vector<bool> is_object_;
  std::string duplicate_;
};

Result<Json> read_document(std::string_view text, bool refuse_duplicates) {
  try {
    Json value;
    DomReader reader(value, refuse_duplicates);
    // The reader stops only where a container opens one level too deep.
    if (!Json::sax_parse(text.begin(), text.end(), &reader, nlohmann::json::input_format_t::json,
                         /*strict=*/true, /*ignore_comments=*/false)) {
      return Err{"JSON nested more than " + std::to_string(kMaxDepth) + " levels deep"};
    }
    if (!reader.duplicate().empty()) return Err{"JSON duplicate key \"" + reader.duplicate() + "\""};
    return value;
  } catch (const nlohmann::json::exception& e) {
    return Err{describe(e)};
  }
}

}  // namespace

Result<Json> parse_json_strict(std::string_view text) { return read_document(text, true); }

Result<Json> parse_json(std::string_view text) { return read_document(text, false); }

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
