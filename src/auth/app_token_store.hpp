// The application's token store: the credential store that the composition
// root registered in the application's managed state (the Secret Service in
// the product, a fake in tests). Without a registration every operation
// fails with "no credential store is available", so nothing ever falls back
// to a store the program was not given.
//
// Threads: any thread; registration takes the managed-state mutex (the first
// registration stays).
#pragma once

#include <functional>
#include <memory>

#include "auth/serial_jobs.hpp"
#include "auth/token_store.hpp"
#include "platform/credentials.hpp"

namespace sayloom::platform {
class App;
}

namespace sayloom::auth {

// Keeps the credential store behind the TokenStore alive with the app.
struct AppTokenStore {
  std::shared_ptr<platform::Credentials> credentials;
  TokenStore tokens;
  // The sign-in's saves, off the main thread and one after another.
  SerialJobs saves;

  explicit AppTokenStore(std::shared_ptr<platform::Credentials> c)
      : credentials(std::move(c)), tokens(*credentials) {}
};

const TokenStore& app_token_store(platform::App& app);

// Runs `job` (a token save and what follows it) off the calling thread on
// the app's runtime, after the jobs posted before it; inline when no store
// is registered (every operation then fails at once).
void post_token_save(platform::App& app, std::function<void()> job);

// Returns false when a store was registered before (that one stays).
bool register_token_store(platform::App& app, std::shared_ptr<platform::Credentials> credentials);
// The same for a store that outlives the application (owned by the
// composition root for the life of the process).
bool register_token_store(platform::App& app, platform::Credentials& credentials);

}  // namespace sayloom::auth
