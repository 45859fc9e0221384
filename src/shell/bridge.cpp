#include "shell/bridge.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

namespace ombrax {

void CommandTable::add(Command command) {
  std::string name = command.name;
  if (!rows_.emplace(name, std::move(command)).second) {
    std::fprintf(stderr, "command registered twice: %s\n", name.c_str());
    std::abort();
  }
}

const Command* CommandTable::find(const std::string& name) const {
  auto it = rows_.find(name);
  return it == rows_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  for (const auto& [name, row] : rows_) out.push_back(name);
  return out;
}

Result<Args> decode_args(const Command& command, const Json& args) {
  const std::string prefix = "invalid args `";
  if (!args.is_null() && !args.is_object()) {
    return Err{"invalid args for command " + command.name + ": expected a JSON object, got " +
               std::string(args.type_name())};
  }
  Args out;
  for (const ArgSpec& arg : command.args) {
    if (args.is_null() || !args.contains(arg.name)) {
      return Err{prefix + arg.name + "` for command `" + command.name + "`: command " +
                 command.name + " missing required key " + arg.name};
    }
    const Json& v = args.at(arg.name);
    if (arg.type == ArgType::kString && !v.is_string()) {
      return Err{prefix + arg.name + "` for command `" + command.name +
                 "`: invalid type: " + std::string(v.type_name()) + ", expected a string"};
    }
    out.values[arg.name] = v;
  }
  return out;
}

namespace {

Result<Json> run_guarded(const Command& command, App& app, const Args& args) {
  try {
    return command.handler(app, args);
  } catch (const std::exception& e) {
    return Err{std::string("내부 오류: ") + e.what()};
  } catch (...) {
    return Err{"내부 오류"};
  }
}

}  // namespace

void dispatch(const CommandTable& table, App& app, const std::string& name, const Json& args,
              Reply reply) {
  const Command* command = table.find(name);
  if (command == nullptr) {
    reply(Err{"Command " + name + " not found"});
    return;
  }
  Result<Args> decoded = decode_args(*command, args);
  if (!decoded) {
    reply(Err{decoded.error()});
    return;
  }
  if (command->mode == Mode::kSync) {
    reply(run_guarded(*command, app, *decoded));
    return;
  }
  // The table outlives every task: it is built once at start and never changes.
  auto shared_args = std::make_shared<Args>(std::move(decoded).value());
  app.spawn([command, &app, shared_args, reply = std::move(reply)]() {
    reply(run_guarded(*command, app, *shared_args));
  });
}

}  // namespace ombrax
