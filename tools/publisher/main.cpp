// ombrax-publish: the maker's tool that prepares a publish tree for the patch server.
//
//   ombrax-publish VERB ARGS...
//
// Each verb is one row below; a new verb adds its file and one line here.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "verbs.h"

namespace ombrax::publish {
namespace {

// Sends the command line to a verb and holds the argument and file helpers that verbs share. main
// looks for its first word in this table, which also feeds the usage text, and passes the
// remaining words to that row's run, whose result becomes the exit status. Both file writers fill
// a temporary file beside the target and then rename it, so a failure leaves an earlier target as
// it was.
std::vector<Verb> verbs() {
  return {
      keygen_verb(),
      release_verb(),
      launcher_verb(),
  };
}

void print_usage(std::FILE* out) {
  std::fprintf(out, "usage: ombrax-publish VERB ARGS...\n\n");
  for (const Verb& v : verbs()) {
    std::fprintf(out, "  %s %s\n      %s\n", v.name.c_str(), v.usage.c_str(), v.summary.c_str());
  }
}

}  // namespace

// The first match wins when an option is repeated. The pointer leads into this object's list, so
// it must not outlive the ParsedArgs; null means the option was not given.
const std::string* ParsedArgs::option(const std::string& name) const {
  for (const auto& [k, v] : options) {
    if (k == name) return &v;
  }
  return nullptr;
}

// With flags {"blobs"}, the words G --game x --blobs give the positional G and the options game =
// "x" and blobs = "". Unknown names are kept rather than refused, and a missing value is reported
// only through error, which the caller has to check.
ParsedArgs parse_args(const std::vector<std::string>& args, const std::vector<std::string>& flags) {
  ParsedArgs out;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.rfind("--", 0) != 0 || a == "--") {
      out.positional.push_back(a);
      continue;
    }
    const std::string name = a.substr(2);
    bool is_flag = false;
    for (const std::string& f : flags) is_flag = is_flag || f == name;
    if (is_flag) {
      out.options.emplace_back(name, "");
    } else if (i + 1 < args.size()) {
      // Takes the next word as the value even if it starts with "--", and steps past it so that it
      // is not read again.
      out.options.emplace_back(name, args[++i]);
    } else {
      out.error = "option " + a + " needs a value";
    }
  }
  return out;
}

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Err{path.string() + ": " + std::strerror(errno)};
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return Err{path.string() + ": read error"};
  return bytes;
}

namespace {

// A temporary name beside `path` of its own fixed, short length, so a file whose name is as long as
// the file system allows (255 bytes) can still be written through one.
std::filesystem::path temp_beside(const std::filesystem::path& path) {
  std::random_device rd;
  char name[40];
  // 9 + 16 + 4 = 29 characters, which fits the buffer with its NUL.
  std::snprintf(name, sizeof name, ".publish-%08x%08x.tmp", rd(), rd());
  return path.parent_path() / name;
}

}  // namespace

Status copy_atomic(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code ec;
  std::filesystem::create_directories(to.parent_path(), ec);
  if (ec) return Err{to.parent_path().string() + ": " + ec.message()};
  const std::filesystem::path tmp = temp_beside(to);
  std::filesystem::copy_file(from, tmp, std::filesystem::copy_options::overwrite_existing, ec);
  // Both names are in one folder, so the rename stays within a file system and replaces the target
  // in one step. It runs only after a complete copy.
  if (!ec) std::filesystem::rename(tmp, to, ec);
  if (ec) {
    std::error_code ignored;
    std::filesystem::remove(tmp, ignored);
    return Err{to.string() + ": " + ec.message()};
  }
  return ok_status();
}

Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return Err{path.parent_path().string() + ": " + ec.message()};
  const std::filesystem::path tmp = temp_beside(path);
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return Err{tmp.string() + ": " + std::strerror(errno)};
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Flushed while the result can still be checked, since the destructor would drop a write
    // error. The enclosing block then closes the file before the rename.
    out.flush();
    if (!out) {
      std::filesystem::remove(tmp, ec);
      return Err{tmp.string() + ": write error"};
    }
  }
  std::filesystem::rename(tmp, path, ec);
  if (ec) {
    std::error_code ignored;
    std::filesystem::remove(tmp, ignored);
    return Err{path.string() + ": " + ec.message()};
  }
  return ok_status();
}

}  // namespace ombrax::publish

int main(int argc, char** argv) {
  using ombrax::publish::Verb;
  // The count is tested first, so argv[1] is read only when present. Requested help goes to stdout
  // with status 0, a missing verb to stderr with status 2.
  if (argc < 2 || std::string(argv[1]) == "--help" || std::string(argv[1]) == "help") {
    ombrax::publish::print_usage(argc < 2 ? stderr : stdout);
    return argc < 2 ? 2 : 0;
  }
  const std::vector<std::string> rest(argv + 2, argv + argc);
  for (const Verb& v : ombrax::publish::verbs()) {
    if (v.name == argv[1]) return v.run(rest);
  }
  std::fprintf(stderr, "ombrax-publish: unknown verb \"%s\"\n\n", argv[1]);
  ombrax::publish::print_usage(stderr);
  return 2;
}
