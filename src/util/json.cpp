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

Result<Json> parse_json_strict(std::string_view text) {
  // Keys seen so far, one set per open object; arrays push a placeholder so depths line up.
  std::vector<std::set<std::string>> keys;
  std::vector<bool> is_object;
  std::string duplicate;
  auto callback = [&](int /*depth*/, Json::parse_event_t event, Json& parsed) -> bool {
    switch (event) {
      case Json::parse_event_t::object_start:
        keys.emplace_back();
        is_object.push_back(true);
        break;
      case Json::parse_event_t::array_start:
        keys.emplace_back();
        is_object.push_back(false);
        break;
      case Json::parse_event_t::object_end:
      case Json::parse_event_t::array_end:
        if (!keys.empty()) {
          keys.pop_back();
          is_object.pop_back();
        }
        break;
      case Json::parse_event_t::key:
        if (!keys.empty() && is_object.back()) {
          const auto& k = parsed.get_ref<const std::string&>();
          if (!keys.back().insert(k).second && duplicate.empty()) duplicate = k;
        }
        break;
      case Json::parse_event_t::value:
        break;
    }
    return true;
  };
  try {
    Json value = Json::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/true,
                             /*ignore_comments=*/false);
    if (!duplicate.empty()) return Err{"JSON duplicate key \"" + duplicate + "\""};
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

bool is_unsigned_integer(const Json& value) { return value.is_number_unsigned(); }

}  // namespace ombrax
