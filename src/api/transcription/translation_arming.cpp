/*
 * Reads the optional target, stores it in translate_target under its lock, and replies with the
 * stored copy or null.
 */
#include "api/transcription/translation_arming.hpp"

#include <optional>
#include <string>
#include <utility>

#include "state/app_state.hpp"

namespace sayloom::api {

rt::Task<Result<lib::Reply>> cmd_arm_translate(lib::CommandContext ctx) {
  Result<std::optional<std::string>> target = ctx.optional_text("target");
  if (!target) co_return std::move(target).error();
  std::optional<std::string> value = std::move(*target);
  // An empty string becomes nullopt here, so "" clears the slot just as null does.
  if (value && value->empty()) value.reset();

  std::optional<std::string> armed;
  {
    auto slot = co_await ctx.state().translate_target->lock();
    *slot = std::move(value);
    armed = *slot;
  }
  co_return armed ? lib::Reply(*armed) : lib::Reply(nullptr);
}

}  // namespace sayloom::api
