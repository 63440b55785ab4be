/*
 * Parses JSON while recording each object key that repeats within one object, as the path of names
 * and array positions that leads to it. A stack of frames mirrors the open containers during
 * nlohmann's parse callback; paths_inside then narrows such paths to one top-level member.
 */
#include "platform/json_repeats.hpp"

#include <set>

namespace sayloom::platform {
namespace {

// One open object or array of the parse.
struct Frame {
  bool object = false;
  std::set<std::string> keys;  // object: the keys seen so far
  std::string key;             // object: the member being read
  std::size_t index = 0;       // array: the position of the element being read
};

}  // namespace

std::optional<JsonWithRepeats> parse_noting_repeats(std::string_view text) {
  JsonWithRepeats out;
  std::vector<Frame> stack;
  auto element_done = [&stack] {
    if (!stack.empty() && !stack.back().object) ++stack.back().index;
  };
  using Event = nlohmann::json::parse_event_t;
  auto note = [&](int /*depth*/, Event event, nlohmann::json& parsed) {
    switch (event) {
      case Event::object_start:
      case Event::array_start:
        stack.push_back(Frame{event == Event::object_start, {}, {}, 0});
        break;
      case Event::object_end:
      case Event::array_end:
        if (!stack.empty()) stack.pop_back();
        // Closing a container finishes one element of an enclosing array, which moves that array's
        // index on.
        element_done();
        break;
      case Event::key: {
        if (stack.empty() || !stack.back().object || !parsed.is_string()) break;
        Frame& frame = stack.back();
        frame.key = parsed.get<std::string>();
        if (!frame.keys.insert(frame.key).second) {
          KeyPath path;
          // Example: {"a":[{"b":1,"b":2}]} yields the path a, 0, b: the outer object gives its
          // current key, the array its index, then the repeated key is added.
          for (std::size_t i = 0; i + 1 < stack.size(); ++i) {
            path.push_back(stack[i].object ? stack[i].key : std::to_string(stack[i].index));
          }
          path.push_back(frame.key);
          out.repeated.push_back(std::move(path));
        }
        break;
      }
      case Event::value:
        element_done();
        break;
    }
    return true;
  };
  out.value = nlohmann::json::parse(text.begin(), text.end(), note, /*allow_exceptions=*/false);
  // Invalid JSON gives nullopt, with no paths.
  if (out.value.is_discarded()) return std::nullopt;
  return out;
}

std::vector<KeyPath> paths_inside(const std::vector<KeyPath>& paths, std::string_view key) {
  std::vector<KeyPath> out;
  for (const KeyPath& path : paths) {
    // A path of one name is the member itself, not something inside it, so it is left out.
    if (path.size() > 1 && path.front() == key) out.emplace_back(path.begin() + 1, path.end());
  }
  return out;
}

}  // namespace sayloom::platform
