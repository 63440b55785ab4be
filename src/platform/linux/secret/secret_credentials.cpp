/*
 * Implements `Credentials` over libsecret. Each of `read`, `write` and `remove` wraps its blocking
 * libsecret calls in a lambda and passes it to `run_bounded`. `run_bounded` runs the lambda on a
 * detached thread, hands it a `GCancellable` and cancels that if the time bound passes first.
 * Lookups go through `find_items`, which searches by the "service" and "user" attributes of one
 * schema and returns an owning `ItemList`. Every GError passes through `from_gerror`, which both
 * formats the error and frees it.
 */
#include "platform/linux/secret/secret_credentials.hpp"

#include <fmt/format.h>
#include <libsecret/secret.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "core/utf8.hpp"

namespace sayloom::platform::linux_secret {
namespace {

// The trailing zero and nulls fill the schema's reserved fields. The null-named attribute ends the
// attribute list.
const SecretSchema* schema() {
  // Items are matched by their attributes alone, whoever created them.
  static const SecretSchema kSchema = {"org.sayloom.Credential",
                                       SECRET_SCHEMA_DONT_MATCH_NAME,
                                       {
                                           {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                           {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                           {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       },
                                       0,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr};
  return &kSchema;
}

// This takes ownership of `error` and frees it, so callers must not use it afterwards. A null
// error gives a generic message.
Error from_gerror(GError* error) {
  Error e(fmt::format("Secret Service: {}", error != nullptr ? error->message : "unknown failure"));
  if (error != nullptr) g_error_free(error);
  return e;
}

constexpr const char* kLockedMessage = "Secret Service: the keyring is locked";

// The items of one entry, unlocked where the keyring allows it (this may show
// the desktop's unlock prompt; the caller's time bound applies).
class ItemList {
 public:
  ItemList() = default;
  // `ItemList` owns both the list and one reference per item, and frees them all on destruction.
  // It is move-only, and `front` requires a non-empty list.
  explicit ItemList(GList* items) : items_(items) {}
  ItemList(ItemList&& other) noexcept : items_(std::exchange(other.items_, nullptr)) {}
  ItemList& operator=(ItemList&&) = delete;
  ~ItemList() { g_list_free_full(items_, g_object_unref); }

  bool empty() const { return items_ == nullptr; }
  SecretItem* front() const { return SECRET_ITEM(items_->data); }
  std::vector<SecretItem*> all() const {
    std::vector<SecretItem*> out;
    for (GList* l = items_; l != nullptr; l = l->next) out.push_back(SECRET_ITEM(l->data));
    return out;
  }

 private:
  GList* items_ = nullptr;
};

Result<ItemList> find_items(const std::string& service, const std::string& user,
                            SecretSearchFlags extra, GCancellable* cancellable) {
  GError* error = nullptr;
  // `SECRET_SEARCH_ALL` returns every matching item rather than only the first, and
  // `SECRET_SEARCH_UNLOCK` asks to unlock them, which may show a prompt. `read` adds
  // `SECRET_SEARCH_LOAD_SECRETS` through `extra`.
  SecretService* secret_service = secret_service_get_sync(SECRET_SERVICE_NONE, cancellable, &error);
  if (secret_service == nullptr) return from_gerror(error);
  GHashTable* attributes =
      secret_attributes_build(schema(), "service", service.c_str(), "user", user.c_str(), nullptr);
  GList* found = secret_service_search_sync(
      secret_service, schema(), attributes,
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | extra), cancellable,
      &error);
  // The attributes and the service are released on both the success path and the error path. A
  // partial list is freed before the error is returned.
  g_hash_table_unref(attributes);
  g_object_unref(secret_service);
  if (error != nullptr) {
    g_list_free_full(found, g_object_unref);
    return from_gerror(error);
  }
  return ItemList(found);
}

// Runs `call` on a helper thread and waits at most `bound` for it. On time-out
// the call is cancelled through its GCancellable and left to end by itself;
// its result is then dropped.
template <class T>
Result<T> run_bounded(std::chrono::milliseconds bound,
                      std::function<Result<T>(GCancellable*)> call) {
  // `Shared` is owned jointly by the caller and the helper thread. After a time-out the caller
  // returns, and the thread keeps the mutex, the result slot and the cancellable alive until it
  // finishes.
  struct Shared {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<Result<T>> result;
    GCancellable* cancellable = g_cancellable_new();
    ~Shared() { g_object_unref(cancellable); }
  };
  auto shared = std::make_shared<Shared>();
  try {
    std::thread([shared, call = std::move(call)] {
      Result<T> r = call(shared->cancellable);
      std::lock_guard lock(shared->mutex);
      shared->result.emplace(std::move(r));
      shared->done.notify_all();
    }).detach();
  } catch (const std::system_error& e) {
    return Error(fmt::format("Secret Service: cannot start a helper thread: {}", e.what()));
  }
  std::unique_lock lock(shared->mutex);
  // The predicate also covers a result that arrived before the wait began, and spurious wake-ups.
  // On time-out the result is never read; a bound of 10000 ms shows as "10 s".
  if (!shared->done.wait_for(lock, bound, [&] { return shared->result.has_value(); })) {
    g_cancellable_cancel(shared->cancellable);
    return Error(fmt::format(
        "Secret Service: no answer within {} s (the keyring may be locked or the service missing)",
        bound.count() / 1000.0));
  }
  return std::move(*shared->result);
}

}  // namespace

SecretServiceCredentials::SecretServiceCredentials(std::chrono::milliseconds time_bound,
                                                   std::chrono::milliseconds write_time_bound)
    : time_bound_(time_bound), write_time_bound_(write_time_bound) {}

// Only the names are checked here; the Secret Service is not contacted.
Result<void> SecretServiceCredentials::open(std::string_view service, std::string_view user) {
  if (service.empty() || user.empty()) return Error("credential entry: empty service or user name");
  return {};
}

Result<std::optional<std::string>> SecretServiceCredentials::read(std::string_view service,
                                                                  std::string_view user) {
  using Out = std::optional<std::string>;
  return run_bounded<Out>(
      time_bound_,
      [s = std::string(service), u = std::string(user)](GCancellable* cancellable) -> Result<Out> {
        Result<ItemList> items = find_items(s, u, SECRET_SEARCH_LOAD_SECRETS, cancellable);
        if (!items) return std::move(items).error();
        // No matching item means "no credential" rather than an error. When several items match,
        // only the first is read.
        if (items->empty()) return Out();
        SecretItem* item = items->front();
        // A locked item, or a secret that could not be loaded, is an error rather than an empty
        // result, so a locked keyring is not mistaken for a missing credential.
        if (secret_item_get_locked(item)) return Error(kLockedMessage);
        SecretValue* value = secret_item_get_secret(item);
        if (value == nullptr)
          return Error(
              "Secret Service: the secret could not be loaded (the keyring may be locked)");
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        std::string secret(bytes != nullptr ? bytes : "", bytes != nullptr ? length : 0);
        secret_value_unref(value);
        if (!is_valid_utf8(secret))
          return Error("Secret Service: the stored secret is not valid UTF-8 text");
        return Out(std::move(secret));
      });
}

Result<void> SecretServiceCredentials::write(std::string_view service, std::string_view user,
                                             std::string_view secret) {
  // The UTF-8 check runs before any helper thread starts, so invalid text never reaches the
  // keyring.
  if (!is_valid_utf8(secret)) return Error("Secret Service: the secret is not valid UTF-8 text");
  Result<std::monostate> outcome = run_bounded<std::monostate>(
      write_time_bound_,
      [s = std::string(service), u = std::string(user),
       text = std::string(secret)](GCancellable* cancellable) -> Result<std::monostate> {
        SecretValue* value =
            secret_value_new(text.data(), static_cast<gssize>(text.size()), "text/plain");
        // The strings are copies captured by value, so the lambda stays valid if the caller has
        // returned after a time-out.
        std::string label = u + "." + s;
        GError* error = nullptr;
        gboolean stored = secret_password_store_binary_sync(
            schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value, cancellable, &error,
            "service", s.c_str(), "user", u.c_str(), nullptr);
        secret_value_unref(value);
        // A GError takes precedence; a false result without one still counts as a failure.
        if (error != nullptr) return from_gerror(error);
        if (!stored) return Error("Secret Service: the secret was not stored");
        return std::monostate{};
      });
  if (!outcome) return std::move(outcome).error();
  return {};
}

Result<bool> SecretServiceCredentials::remove(std::string_view service, std::string_view user) {
  // `SECRET_SEARCH_NONE` adds nothing, because only the items are needed here, not their secrets.
  return run_bounded<bool>(
      time_bound_,
      [s = std::string(service), u = std::string(user)](GCancellable* cancellable) -> Result<bool> {
        Result<ItemList> items = find_items(s, u, SECRET_SEARCH_NONE, cancellable);
        if (!items) return std::move(items).error();
        // A locked item is still there: saying "nothing to remove" would report
        // a sign-out that did not happen.
        for (SecretItem* item : items->all()) {
          if (secret_item_get_locked(item)) return Error(kLockedMessage);
        }
        // Deletion starts only after every item has passed the lock check, so a locked item stops
        // the removal before anything is deleted. A deletion failure, however, returns after the
        // earlier items are already gone.
        for (SecretItem* item : items->all()) {
          GError* error = nullptr;
          if (!secret_item_delete_sync(item, cancellable, &error)) return from_gerror(error);
        }
        // The result is true when at least one item existed and was deleted, and false when there
        // was nothing to remove.
        return !items->empty();
      });
}

}  // namespace sayloom::platform::linux_secret
