#include "platform/linux/gtk/web_engine_loader.hpp"

#include <dlfcn.h>

#include <optional>
#include <system_error>

namespace sayloom::platform::gtk {
namespace {

Error load_error(std::string_view what) { return Error::format("load web engine: {}", what); }

std::string last_dl_error() {
  const char* text = dlerror();
  return text != nullptr ? text : "unknown loader error";
}

}  // namespace

Result<WebEngine*> load_web_engine(const std::filesystem::path& folder) {
  const std::filesystem::path file = folder / kWebEngineModuleFile;
  // Never closed: the engine's libraries keep threads and GObject types.
  void* module = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) return load_error(last_dl_error());
  void* symbol = dlsym(module, kWebEngineFactorySymbol);
  if (symbol == nullptr) return load_error(last_dl_error());
  // POSIX guarantees that a data pointer from dlsym converts to a function pointer.
  auto factory = reinterpret_cast<WebEngineFactory>(reinterpret_cast<std::uintptr_t>(symbol));
  WebEngine* engine = factory();
  if (engine == nullptr) return load_error(fmt::format("{}: the module made no engine", file.string()));
  return engine;
}

Result<WebEngine*> web_engine_beside_executable() {
  static std::optional<Result<WebEngine*>> loaded;
  if (!loaded) {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
      loaded.emplace(load_error(fmt::format("cannot find the program's folder: {}", ec.message())));
    } else {
      loaded.emplace(load_web_engine(exe.parent_path()));
    }
  }
  return *loaded;
}

}  // namespace sayloom::platform::gtk
