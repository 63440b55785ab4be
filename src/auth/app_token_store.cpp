/*
 * Keeps the registered token store in the app's managed state and supplies the fallbacks for when
 * there is none. app_token_store then returns one shared TokenStore over NoCredentials, and
 * post_token_save runs its job inline. With a store registered, saves are posted through its
 * SerialJobs onto the app's runtime.
 */
#include "auth/app_token_store.hpp"

#include "platform/shell.hpp"
#include "runtime/runtime.hpp"

namespace sayloom::auth {
namespace {

class NoCredentials final : public platform::Credentials {
 public:
  Result<void> open(std::string_view, std::string_view) override { return missing(); }
  Result<std::optional<std::string>> read(std::string_view, std::string_view) override {
    return missing();
  }
  Result<void> write(std::string_view, std::string_view, std::string_view) override {
    return missing();
  }
  Result<bool> remove(std::string_view, std::string_view) override { return missing(); }

 private:
  static Error missing() { return Error("no credential store is available"); }
};

}  // namespace

bool register_token_store(platform::App& app, std::shared_ptr<platform::Credentials> credentials) {
  return app.manage(std::make_shared<AppTokenStore>(std::move(credentials)));
}

// The shared_ptr gets a deleter that does nothing, so this overload never destroys the caller's
// store.
bool register_token_store(platform::App& app, platform::Credentials& credentials) {
  // Not owned: the composition root keeps it for the life of the process.
  return register_token_store(
      app, std::shared_ptr<platform::Credentials>(&credentials, [](platform::Credentials*) {}));
}

void post_token_save(platform::App& app, std::function<void()> job) {
  auto registered = app.try_state<AppTokenStore>();
  if (!registered) {
    job();
    return;
  }
  registered->saves.post(app.runtime(), std::move(job));
}

const TokenStore& app_token_store(platform::App& app) {
  if (auto registered = app.try_state<AppTokenStore>())
    return registered->tokens;  // kept by the app's table
  // Function-local statics are built once, on the first call that finds no registration, and live
  // until the process exits, so the returned reference stays valid.
  static NoCredentials none;
  static const TokenStore missing(none);
  return missing;
}

}  // namespace sayloom::auth
