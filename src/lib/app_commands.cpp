#include "lib/app_commands.hpp"

#include "lib/identity.hpp"

namespace sayloom::lib {

Result<Reply> cmd_quit(CommandContext& ctx) {
  // Nothing is saved here: settings and history are written when they change.
  ctx.app->exit(0);
  return Reply(nullptr);
}

Result<Reply> cmd_app_version(CommandContext&) { return Reply(std::string(kVersion)); }

}  // namespace sayloom::lib
