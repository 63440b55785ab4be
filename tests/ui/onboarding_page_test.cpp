// The onboarding page in WebKitGTK with a scripted core.
#include "ui/page_harness.hpp"

#include <gtest/gtest.h>

namespace sayloom::test_support {
namespace {
}  // namespace
}  // namespace sayloom::test_support
