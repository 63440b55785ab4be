// The bodies of cmd_quit and cmd_app_version.
//
// Threads: main thread (inline commands).
#pragma once

#include "lib/commands.hpp"

namespace sayloom::lib {

// Asks the shell to end the program with exit code 0; replies null.
Result<Reply> cmd_quit(CommandContext& ctx);
// Replies "0.2.29".
Result<Reply> cmd_app_version(CommandContext& ctx);

}  // namespace sayloom::lib
