#include "games/windows_names.h"

#include <array>

#include "util/case_fold.h"
#include "util/utf8.h"

namespace ombrax {
namespace {

// Windows takes these for devices whatever follows the first dot (and blanks before it).
constexpr std::array<std::string_view, 6> kDevices = {"con", "prn", "aux", "nul", "conin$", "conout$"};

bool is_device_name(std::string_view component) {
  std::string_view stem = component.substr(0, component.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  const std::string lower = to_lower_ascii(stem);
  for (std::string_view d : kDevices) {
    if (lower == d) return true;
  }
  // COM and LPT with a digit, the superscripts one to three included ("COM¹").
  if (lower.size() < 4 || (lower.substr(0, 3) != "com" && lower.substr(0, 3) != "lpt")) return false;
  const std::string_view digit = std::string_view(lower).substr(3);
  return (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') || digit == "\xC2\xB9" || digit == "\xC2\xB2" ||
         digit == "\xC2\xB3";
}

}  // namespace

std::optional<std::string_view> windows_name_fault(std::string_view component) {
  for (char c : component) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || c == '<' || c == '>' || c == '"' || c == '|' || c == '?' || c == '*' || c == ':') {
      return "a character Windows does not allow in a name";
    }
  }
  if (!component.empty() && (component.back() == '.' || component.back() == ' ')) {
    return "a name ending in a dot or a space, which Windows drops";
  }
  if (is_device_name(component)) return "a name Windows keeps for a device";
  return std::nullopt;
}

std::string windows_name_key(std::string_view rel) {
  std::string key;
  for (std::string_view part : split_on(rel, '/')) {
    while (!part.empty() && (part.back() == '.' || part.back() == ' ')) part.remove_suffix(1);
    if (!key.empty()) key += '/';
    key += fold_case(part);
  }
  return key;
}

std::optional<std::string> WindowsNameSet::add(std::string_view rel) {
  const std::string key = windows_name_key(rel);
  if (auto f = files_.find(key); f != files_.end()) return f->second;
  if (auto d = folders_.find(key); d != folders_.end()) return d->second;
  // Every folder above it must not be a file already.
  for (size_t slash = key.find('/'); slash != std::string::npos; slash = key.find('/', slash + 1)) {
    const std::string folder = key.substr(0, slash);
    if (auto f = files_.find(folder); f != files_.end()) return f->second;
  }
  for (size_t slash = key.find('/'); slash != std::string::npos; slash = key.find('/', slash + 1)) {
    folders_.emplace(key.substr(0, slash), std::string(rel));
  }
  files_.emplace(key, std::string(rel));
  return std::nullopt;
}

}  // namespace ombrax
