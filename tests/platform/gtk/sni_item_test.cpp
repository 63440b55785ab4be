// The pure parts of the status-notifier tray item: the icon as a host gets
// it (ARGB32 in network byte order, smaller copies) and what a host's call
// on the item means. Needs no display and no bus.
#include "platform/linux/gtk/sni_clicks.hpp"
#include "platform/linux/gtk/sni_pixmaps.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace sayloom::platform::gtk {
namespace {

using ::testing::ElementsAre;

RgbaImage image(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> pixels) {
  return RgbaImage{width, height, std::move(pixels)};
}

TEST(SniPixmaps, ReorderEachPixelToAlphaRedGreenBlue) {
  auto pixmaps = sni_pixmaps(image(2, 1, {10, 20, 30, 40, 50, 60, 70, 80}), 2);
  ASSERT_TRUE(pixmaps.ok());
  ASSERT_EQ(pixmaps->size(), 1u);
  EXPECT_EQ((*pixmaps)[0].width, 2);
  EXPECT_EQ((*pixmaps)[0].height, 1);
  EXPECT_THAT((*pixmaps)[0].argb, ElementsAre(40, 10, 20, 30, 80, 50, 60, 70));
}

TEST(SniPixmaps, HalveDownToTheSmallestSizeLargestFirst) {
  RgbaImage big{256, 256, std::vector<std::uint8_t>(256 * 256 * 4, 200)};
  auto pixmaps = sni_pixmaps(big);
  ASSERT_TRUE(pixmaps.ok());
  std::vector<int> sizes;
  for (const auto& p : *pixmaps) {
    sizes.push_back(p.width);
    EXPECT_EQ(p.width, p.height);
    EXPECT_EQ(p.argb.size(), static_cast<std::size_t>(p.width) * p.height * 4);
  }
  EXPECT_THAT(sizes, ElementsAre(256, 128, 64, 32, 16));
}

TEST(SniPixmaps, RefuseAnImageWithoutItsPixels) {
  const RgbaImage broken[] = {
      image(0, 0, {}),
      image(2, 2, {1, 2, 3, 4}),  // fewer bytes than 2 × 2 pixels need
      image(1, 1, {1, 2, 3, 4, 5}),
  };
  for (const auto& b : broken) EXPECT_FALSE(sni_pixmaps(b).ok()) << b.width << "x" << b.height;
}

TEST(HalfSize, TransparentPixelsLendNoColour) {
  // Opaque red beside transparent black, twice: the mean is red at half
  // alpha, not a dark red.
  auto half = half_size(image(2, 2, {255, 0, 0, 255, 0, 0, 0, 0, 255, 0, 0, 255, 0, 0, 0, 0}));
  EXPECT_EQ(half.width, 1u);
  EXPECT_EQ(half.height, 1u);
  EXPECT_THAT(half.pixels, ElementsAre(255, 0, 0, 128));
}

TEST(HalfSize, OddSizesKeepTheirLastRowAndColumn) {
  // 3 × 1: the second output pixel covers only the third input pixel.
  auto half = half_size(image(3, 1, {0, 0, 0, 255, 100, 100, 100, 255, 7, 8, 9, 255}));
  EXPECT_EQ(half.width, 2u);
  EXPECT_EQ(half.height, 1u);
  EXPECT_THAT(half.pixels, ElementsAre(50, 50, 50, 255, 7, 8, 9, 255));
  auto fully_clear = half_size(image(2, 1, {9, 9, 9, 0, 9, 9, 9, 0}));
  EXPECT_THAT(fully_clear.pixels, ElementsAre(0, 0, 0, 0));
}

TEST(SniCall, EachClickIsThePressAndReleaseOfItsButton) {
  struct Case {
    const char* method;
    MouseButton button;
    bool show_menu;
  };
  const Case cases[] = {
      {"Activate", MouseButton::Left, false},
      {"SecondaryActivate", MouseButton::Middle, false},
      {"ContextMenu", MouseButton::Right, true},
  };
  for (const auto& c : cases) {
    SniCall call = sni_call(c.method);
    ASSERT_EQ(call.events.size(), 2u) << c.method;
    const auto* press = std::get_if<TrayClick>(&call.events[0]);
    const auto* release = std::get_if<TrayClick>(&call.events[1]);
    ASSERT_TRUE(press && release) << c.method;
    EXPECT_EQ(press->button, c.button) << c.method;
    EXPECT_EQ(press->state, MouseButtonState::Down) << c.method;
    EXPECT_EQ(release->button, c.button) << c.method;
    EXPECT_EQ(release->state, MouseButtonState::Up) << c.method;
    EXPECT_EQ(call.show_menu, c.show_menu) << c.method;
  }
  for (const char* other : {"Scroll", "ProvideXdgActivationToken", "activate", ""}) {
    SniCall call = sni_call(other);
    EXPECT_TRUE(call.events.empty()) << other;
    EXPECT_FALSE(call.show_menu) << other;
  }
}

}  // namespace
}  // namespace sayloom::platform::gtk
