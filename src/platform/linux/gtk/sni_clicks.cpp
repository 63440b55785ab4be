/*
 * Maps a host's method name to a press and release of one button, plus whether the item shows its
 * own menu.
 */
#include "platform/linux/gtk/sni_clicks.hpp"

namespace sayloom::platform::gtk {
namespace {

std::vector<TrayIconEvent> click(MouseButton button) {
  return {TrayClick{button, MouseButtonState::Down}, TrayClick{button, MouseButtonState::Up}};
}

}  // namespace

SniCall sni_call(std::string_view method) {
  if (method == "Activate") return {click(MouseButton::Left), false};
  if (method == "SecondaryActivate") return {click(MouseButton::Middle), false};
  if (method == "ContextMenu") return {click(MouseButton::Right), true};
  // Scroll, the activation token and any other name give no events and no menu.
  return {};
}

}  // namespace sayloom::platform::gtk
