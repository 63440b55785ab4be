// Without its web engine module the program gets an error value that names
// the file and the loader's reason (and goes on without windows).
#include "platform/linux/gtk/web_engine_loader.hpp"

#include "platform/linux/posix/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace sayloom::platform::gtk {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(WebEngineLoader, AFolderWithoutTheModuleGivesAnErrorWithTheLoadersText) {
  test::ScopedTempDir dir;
  auto engine = load_web_engine(dir.path());
  ASSERT_FALSE(engine.ok());
  const std::string message = engine.error().message();
  EXPECT_THAT(message, StartsWith("load web engine: "));
  EXPECT_THAT(message, HasSubstr((dir.path() / kWebEngineModuleFile).string()));
  EXPECT_THAT(message, HasSubstr("No such file"));
}

}  // namespace
}  // namespace sayloom::platform::gtk
