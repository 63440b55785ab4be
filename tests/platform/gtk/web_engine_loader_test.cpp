// A web engine image that the dynamic loader refuses gives an error value
// with the loader's reason (and the program goes on without windows).
#include "platform/linux/gtk/web_engine_loader.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace sayloom::platform::gtk {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

struct BadImage {
  std::string_view name;
  std::vector<unsigned char> bytes;
  std::string_view reason;
};

TEST(WebEngineLoader, AnImageTheLoaderRefusesGivesAnErrorWithItsReason) {
  const std::vector<BadImage> cases = {
      {"empty", {}, "the program holds no web engine"},
      {"not ELF", {'n', 'o', 't', ' ', 'a', 'n', ' ', 'E', 'L', 'F'}, "/proc/self/fd/"},
      {"cut ELF header", {0x7f, 'E', 'L', 'F', 2, 1, 1, 0}, "/proc/self/fd/"},
  };
  for (const auto& c : cases) {
    auto engine = load_web_engine_image(c.bytes);
    ASSERT_FALSE(engine.ok()) << c.name;
    EXPECT_THAT(engine.error().message(), StartsWith("load web engine: ")) << c.name;
    EXPECT_THAT(engine.error().message(), HasSubstr(c.reason)) << c.name;
  }
}

}  // namespace
}  // namespace sayloom::platform::gtk
