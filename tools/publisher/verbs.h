// The verbs of ombrax-publish. Each verb lives in its own file and is listed once in main.cpp.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace ombrax::publish {

struct Verb {
  std::string name;
  std::string usage;    // arguments after the verb, for the help text
  std::string summary;  // one line
  int (*run)(const std::vector<std::string>& args);
};

Verb keygen_verb();
Verb release_verb();
Verb launcher_verb();

// Helpers shared by the verbs.

// Writes bytes to path through a temporary file in the same folder and a rename, so readers see the
// old content or the new, never a part. Creates missing parent folders.
// Copies `from` to `to` through a temporary file and a rename, creating missing folders above it.
Status copy_atomic(const std::filesystem::path& from, const std::filesystem::path& to);

Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

// The whole content of a file, or the operating system's error text.
Result<std::string> read_whole_file(const std::filesystem::path& path);

// Splits "--name value" options from positional arguments. Flags named in `flags` take no value.
struct ParsedArgs {
  std::vector<std::string> positional;
  std::vector<std::pair<std::string, std::string>> options;
  std::string error;
  const std::string* option(const std::string& name) const;
  bool flag(const std::string& name) const { return option(name) != nullptr; }
};
ParsedArgs parse_args(const std::vector<std::string>& args, const std::vector<std::string>& flags);

}  // namespace ombrax::publish
