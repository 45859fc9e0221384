// The command bridge: the one table of named commands the page (and the command line) may call, and
// the single dispatch path that looks a call up, decodes its arguments, runs it and answers it once.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "shell/app.h"
#include "util/json.h"
#include "util/result.h"

namespace ombrax {

enum class Mode { kSync, kBackground };
enum class ArgType { kString, kAny };

struct ArgSpec {
  std::string name;
  ArgType type = ArgType::kString;
};

// Decoded arguments: only the keys the command declares, already type-checked.
struct Args {
  Json values = Json::object();
  const std::string& str(const std::string& key) const { return values.at(key).get_ref<const std::string&>(); }
  const Json& any(const std::string& key) const { return values.at(key); }
};

// A handler returns its JSON value (null for "no value") or one error string.
using Handler = std::function<Result<Json>(App& app, const Args& args)>;

struct Command {
  std::string name;
  std::vector<ArgSpec> args;
  Mode mode = Mode::kSync;
  Handler handler;
};

class CommandTable {
 public:
  // Adds a row; a second row with the same name is a programming error and aborts.
  void add(Command command);
  const Command* find(const std::string& name) const;
  std::vector<std::string> names() const;

 private:
  std::map<std::string, Command> rows_;
};

// Receives the one answer of a call.
using Reply = std::function<void(const Result<Json>&)>;

// Decodes the declared arguments of a call; the error text starts with "invalid args".
Result<Args> decode_args(const Command& command, const Json& args);

// Looks the name up (exact), decodes, then runs a synchronous command before returning or starts a
// background command with app.spawn. `reply` is called exactly once, possibly from another thread.
// An exception out of a handler is answered as an error instead of taking the process down.
void dispatch(const CommandTable& table, App& app, const std::string& name, const Json& args,
              Reply reply);

}  // namespace ombrax
