/*
 * Runs the three server queries the audio host needs: all sources, one source by name, and the
 * default source name. Each function gets a ready context, starts an operation with a stack query
 * object as userdata, and waits for it. The libpulse callbacks fill that object on the loop thread
 * and signal the connection when the reply is complete.
 */
#include "platform/linux/pulse/pulse_sources.hpp"

namespace sayloom::platform::pulse {

namespace {

struct SourceQuery {
  explicit SourceQuery(Connection* c) : connection(c) {}
  Connection* connection;
  std::vector<SourceInfo> sources;
  bool done = false;
  bool failed = false;
};

void on_source_info(pa_context* /*context*/, const pa_source_info* info, int eol, void* userdata) {
  auto* query = static_cast<SourceQuery*>(userdata);
  // eol is negative on a server error and positive after the last entry. Both end the query and
  // wake the waiter, but only a negative eol marks failure.
  if (eol < 0) query->failed = true;
  if (eol != 0) {
    query->done = true;
    query->connection->signal();
    return;
  }
  if (info == nullptr) return;
  SourceInfo source;
  source.name = info->name != nullptr ? info->name : "";
  // A missing or empty description falls back to the source's name, which then serves as the
  // device label.
  source.description = info->description != nullptr && info->description[0] != '\0'
                           ? info->description
                           : source.name;
  source.sample_spec = info->sample_spec;
  // A source that monitors a sink carries that sink's index; other sources carry PA_INVALID_INDEX.
  source.monitor = info->monitor_of_sink != PA_INVALID_INDEX;
  query->sources.push_back(std::move(source));
}

struct ServerQuery {
  explicit ServerQuery(Connection* c) : connection(c) {}
  Connection* connection;
  std::optional<std::string> default_source;
  bool done = false;
};

void on_server_info(pa_context* /*context*/, const pa_server_info* info, void* userdata) {
  auto* query = static_cast<ServerQuery*>(userdata);
  // An empty default name is treated the same as none.
  if (info != nullptr && info->default_source_name != nullptr &&
      info->default_source_name[0] != '\0') {
    query->default_source = info->default_source_name;
  }
  query->done = true;
  query->connection->signal();
}

Error timed_out() { return Error("the PulseAudio server did not answer in time"); }

}  // namespace

Result<std::vector<SourceInfo>> list_sources(Connection& connection, Connection::Lock& lock) {
  auto context = connection.ready_context(lock);
  if (!context) return std::move(context).error();
  SourceQuery query{&connection};
  pa_operation* op = pa_context_get_source_info_list(*context, on_source_info, &query);
  if (op == nullptr) return Error(connection.last_error());
  // The result counts only if the operation finished and the callback saw the end of the list. The
  // stack query object must outlive the operation, which wait_operation has already unreferenced
  // at this point.
  if (!connection.wait_operation(lock, op) || !query.done) return timed_out();
  if (query.failed) return Error(connection.last_error());
  return std::move(query.sources);
}

Result<SourceInfo> source_by_name(Connection& connection, Connection::Lock& lock,
                                  const std::string& name) {
  auto context = connection.ready_context(lock);
  if (!context) return std::move(context).error();
  SourceQuery query{&connection};
  pa_operation* op =
      pa_context_get_source_info_by_name(*context, name.c_str(), on_source_info, &query);
  if (op == nullptr) return Error(connection.last_error());
  if (!connection.wait_operation(lock, op) || !query.done) return timed_out();
  // A failed lookup, or a reply with no entry, gives the context's error text.
  if (query.failed || query.sources.empty()) return Error(connection.last_error());
  return std::move(query.sources.front());
}

Result<std::optional<std::string>> default_source_name(Connection& connection,
                                                       Connection::Lock& lock) {
  auto context = connection.ready_context(lock);
  if (!context) return std::move(context).error();
  ServerQuery query{&connection};
  pa_operation* op = pa_context_get_server_info(*context, on_server_info, &query);
  if (op == nullptr) return Error(connection.last_error());
  if (!connection.wait_operation(lock, op) || !query.done) return timed_out();
  // nullopt here means the server answered but named no default source.
  return std::move(query.default_source);
}

}  // namespace sayloom::platform::pulse
