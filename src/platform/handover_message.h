// The message a second start sends to the first on every system: an activation token (optional), the
// working folder and the arguments, as UTF-8 pieces joined by NUL bytes.
#pragma once

#include <string>
#include <vector>

namespace ombrax::platform {

struct HandoverMessage {
  std::vector<std::string> args;
  std::string cwd;
  std::string token;  // the desktop's activation token; empty when there is none
};

// [mark + token + NUL], cwd, then NUL + each argument; no terminating NUL.
std::string encode_handover(const HandoverMessage& message);

// The reverse; invalid UTF-8 is replaced, as the hand-over text is read leniently.
HandoverMessage decode_handover(const std::string& data);

// This process's working folder as UTF-8; empty when it cannot be read.
std::string current_folder_utf8();

}  // namespace ombrax::platform
