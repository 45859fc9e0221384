// The account service's rows of the command table.
#include "account/account.h"
#include "account/friends.h"
#include "account/signin.h"
#include "shell/commands.h"
#include "shell/first_screen.h"

namespace ombrax {

void register_account_commands(CommandTable& table) {
  table.add({"account_get", {}, Mode::kBackground, [](App&, const Args&) { return account_get(); }});
  table.add({"account_login", {}, Mode::kSync, [](App&, const Args&) { return account_login(); }});
  // In the background: signing out may wait on the keyring's unlock prompt, which must not freeze
  // the window. The window's kept first screen may show the player's name: it goes with the session.
  table.add({"account_logout", {}, Mode::kBackground, [](App&, const Args&) {
               Result<Json> out = account_logout();
               if (out) forget_first_screen();
               return out;
             }});
  table.add({"friends_get", {}, Mode::kBackground, [](App&, const Args&) { return friends_get(); }});
  table.add({"friend_action",
             {{"action", ArgType::kString}, {"body", ArgType::kAny}},
             Mode::kBackground,
             [](App&, const Args& args) { return friend_action(args.str("action"), args.any("body")); }});
}

}  // namespace ombrax
