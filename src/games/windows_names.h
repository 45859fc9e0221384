// The names Windows gives files, checked on every system: a release whose names Windows refuses or
// takes for one file could never install there, so it is refused everywhere.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace ombrax {

// Why Windows cannot keep a file under this one path component, or nothing when it can: a device
// name (CON, PRN, AUX, NUL, COM0 to COM9, LPT0 to LPT9, also with any extension, as "nul.dat"), a
// name ending in a dot or a space, or a character Windows never allows in a name.
std::optional<std::string_view> windows_name_fault(std::string_view component);

// The name under which Windows finds the file at a "/"-separated relative path: each component
// simply case folded and stripped of trailing dots and spaces, as Windows compares names.
std::string windows_name_key(std::string_view rel);

// Relative paths ("/"-separated) taken one by one, each checked against those before it.
class WindowsNameSet {
 public:
  // Nothing when `rel` is a file of its own on Windows as well; otherwise the earlier path it would
  // meet there: the same file (a.txt and A.TXT, Été and été), or a file where the other has a folder
  // (data and Data/x.pak).
  std::optional<std::string> add(std::string_view rel);

 private:
  std::unordered_map<std::string, std::string> files_;    // key -> path as given
  std::unordered_map<std::string, std::string> folders_;  // key -> the first path below it
};

}  // namespace ombrax
