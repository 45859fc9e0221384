#include "platform/handover_message.h"

#include <filesystem>
#include <utility>

#include "util/utf8.h"

namespace ombrax::platform {
namespace {
// Starts a hand-over that carries an activation token: the token, then the usual pieces. A working
// folder never begins with this byte.
constexpr char kTokenMark = '\x01';
}  // namespace

std::string encode_handover(const HandoverMessage& message) {
  std::string msg;
  if (!message.token.empty()) {
    msg.push_back(kTokenMark);
    msg += message.token;
    msg.push_back('\0');
  }
  msg += message.cwd;
  for (const std::string& a : message.args) {
    msg.push_back('\0');
    msg += a;
  }
  return msg;
}

HandoverMessage decode_handover(const std::string& data) {
  const std::string text = utf8_lossy(data);
  std::vector<std::string> pieces;
  for (std::string_view piece : split_on(text, '\0')) pieces.emplace_back(piece);
  HandoverMessage m;
  if (pieces.size() > 1 && !pieces.front().empty() && pieces.front()[0] == kTokenMark) {
    m.token = pieces.front().substr(1);
    pieces.erase(pieces.begin());
  }
  m.cwd = pieces.front();
  pieces.erase(pieces.begin());
  m.args = std::move(pieces);
  return m;
}

std::string current_folder_utf8() {
  std::error_code ec;
  const std::filesystem::path p = std::filesystem::current_path(ec);
  return ec ? std::string() : path_to_utf8(p);
}

}  // namespace ombrax::platform
