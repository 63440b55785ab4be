// Page → native calls: one invocation per `invoke(command, args)` that a page
// makes, and the reply channel that settles the page's promise.
//
// Threads: an `InvokeReply` may be settled from any thread (the shell posts
// the answer to the page on the UI thread). The shell calls the registered
// `InvokeHandler` on the main thread, one invocation at a time.
#pragma once

#include "platform/json_repeats.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sayloom::platform {

class App;

// One-shot reply to a page call. Copies share one channel; the first
// resolve/reject wins and later ones are ignored. When the last copy goes
// away unsettled the page's call is rejected with "command reply dropped",
// so a page promise never hangs.
class InvokeReply {
 public:
  // Reply values keep the key order they were built with (records are
  // written in declaration order).
  using Value = nlohmann::ordered_json;
  // Delivers the settled value: ok=true resolves the page's promise with
  // `value`, ok=false rejects it with `value`.
  using Sender = std::function<void(bool ok, Value value)>;

  InvokeReply() = default;
  explicit InvokeReply(Sender sender);

  void resolve(Value value) const;
  void reject(Value value) const;
  // True once a value was sent through any copy.
  bool settled() const;

 private:
  struct Channel {
    Sender sender;
    std::atomic<bool> settled{false};
    ~Channel();
    void send(bool ok, Value value);
  };
  std::shared_ptr<Channel> channel_;
};

struct Invocation {
  std::string command;
  nlohmann::json args;       // always a JSON object (an absent argument object becomes {})
  std::string window_label;  // the calling page's window
  InvokeReply reply;
  // Keys that the page's message gave twice in their object, as paths below
  // `args` (`args` itself keeps the last value of each); see json_repeats.hpp.
  std::vector<KeyPath> repeated_keys = {};
};

// Returns true when it handled the command (it then has replied, or will
// reply later, through `invocation.reply`); false for a name it does not know.
using InvokeHandler = std::function<bool(App& app, Invocation& invocation)>;

// The shell's rejection for a command that no handler knows.
std::string command_not_found_text(std::string_view command);

// Runs `handler` for the invocation and, when it returns false, rejects the
// call with command_not_found_text. Used by both shells.
void dispatch_invocation(const InvokeHandler& handler, App& app, Invocation invocation);

}  // namespace sayloom::platform
