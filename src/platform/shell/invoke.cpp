/*
 * Delivers a command's single answer to the page and routes invocations to the handler, answering
 * unknown commands with a not-found rejection. Copies of an InvokeReply share one Channel, and its
 * settled flag lets only the first resolve or reject through.
 */
#include "platform/invoke.hpp"

#include <fmt/format.h>

namespace sayloom::platform {

InvokeReply::InvokeReply(Sender sender) : channel_(std::make_shared<Channel>()) {
  channel_->sender = std::move(sender);
}

void InvokeReply::Channel::send(bool ok, Value value) {
  // exchange lets the first caller win even across threads; later answers are dropped.
  if (settled.exchange(true)) return;
  if (sender) sender(ok, std::move(value));
}

InvokeReply::Channel::~Channel() {
  // A handled call whose reply was lost (a body that never ran) must not
  // leave the page's promise pending for ever.
  if (!settled.load()) send(false, "command reply dropped");
}

void InvokeReply::resolve(Value value) const {
  if (channel_) channel_->send(true, std::move(value));
}

void InvokeReply::reject(Value value) const {
  if (channel_) channel_->send(false, std::move(value));
}

bool InvokeReply::settled() const { return channel_ && channel_->settled.load(); }

std::string command_not_found_text(std::string_view command) {
  return fmt::format("command {} not found", command);
}

void dispatch_invocation(const InvokeHandler& handler, App& app, Invocation invocation) {
  if (!invocation.args.is_object()) invocation.args = nlohmann::json::object();
  InvokeReply reply = invocation.reply;
  std::string command = invocation.command;
  bool handled = handler && handler(app, invocation);
  // A handler that declines leaves the call to be rejected here; if it already answered, this
  // rejection does nothing.
  if (!handled) reply.reject(command_not_found_text(command));
}

}  // namespace sayloom::platform
