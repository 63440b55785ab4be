#include "platform/linux/gtk/web_engine_loader.hpp"

#include "core/os_error.hpp"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

namespace sayloom::platform::gtk {
namespace {

Error load_error(std::string_view what) { return Error::format("load web engine: {}", what); }

std::string last_dl_error() {
  const char* text = dlerror();
  return text != nullptr ? text : "unknown loader error";
}

// Closes the descriptor when the load is over: the loader's mapping keeps the
// module's pages.
struct Descriptor {
  int fd;
  ~Descriptor() { ::close(fd); }
};

}  // namespace

Result<WebEngine*> load_web_engine_image(std::span<const unsigned char> image) {
  if (image.empty()) return load_error("the program holds no web engine");
  Descriptor file{::memfd_create("sayloom-web-engine", MFD_CLOEXEC)};
  if (file.fd < 0) return os_error(errno).context("memfd_create").context("load web engine");
  for (std::size_t done = 0; done < image.size();) {
    const ssize_t n = ::write(file.fd, image.data() + done, image.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return os_error(n < 0 ? errno : EIO).context("write the module").context("load web engine");
    done += static_cast<std::size_t>(n);
  }
  const std::string path = fmt::format("/proc/self/fd/{}", file.fd);
  // Never closed: the engine's libraries keep threads and GObject types.
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) return load_error(last_dl_error());
  void* symbol = dlsym(module, kWebEngineFactorySymbol);
  if (symbol == nullptr) return load_error(last_dl_error());
  // POSIX guarantees that a data pointer from dlsym converts to a function pointer.
  auto factory = reinterpret_cast<WebEngineFactory>(reinterpret_cast<std::uintptr_t>(symbol));
  WebEngine* engine = factory();
  if (engine == nullptr) return load_error("the module made no engine");
  return engine;
}

Result<WebEngine*> built_in_web_engine(std::span<const unsigned char> image) {
  static std::optional<Result<WebEngine*>> loaded;
  if (!loaded) loaded.emplace(load_web_engine_image(image));
  return *loaded;
}

}  // namespace sayloom::platform::gtk
