// The popup, selection HUD and toast pages in WebKitGTK with a scripted core.
#include "ui/page_harness.hpp"

#include <cmath>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace sayloom::test_support {
namespace {

Json config_with(Json favourites, std::string target = "en") {
  Json c = default_config();
  c["translate_languages"] = std::move(favourites);
  c["translate_target_language"] = std::move(target);
  return c;
}

class Overlay : public ::testing::Test {
 protected:
  void SetUp() override { pages().reset_core(); }
  void load(const std::string& page, const std::string& ready) {
    pages().open(page);
    ASSERT_TRUE(pages().wait_for(page, ready + " !== undefined"));
    pages().eval(page, "await " + ready + "; return true;");
  }
  // Every view of the overlays, and a script that switches to it (`show`;
  // "event": the popup's processing view, reached by its event).
  struct View {
    std::string page, ready, name, show;
  };
  inline static const std::vector<View> kViews = {
      {"popup", "window.__popupLoaded", "recording", ""},
      {"popup", "window.__popupLoaded", "processing", "event"},
      {"selection-hud", "window.__hudLoaded", "choosing", ""},
      {"selection-hud", "window.__hudLoaded", "processing", "showProcessing();"},
      {"toast", "true", "message", ""},
  };
  // Loads the view's page and switches it to the view.
  void show(const View& v) {
    load(v.page, v.ready);
    if (v.show == "event") {
      pages().emit("recording-stopped", nullptr);
      ASSERT_TRUE(pages().wait_for(v.page, "document.getElementById('pill').classList.contains('processing')"));
    } else if (!v.show.empty()) {
      pages().eval(v.page, v.show + " return true;");
    }
  }
  // Pill text, armed look, drop-down options (value:text).
  Json xlate(const std::string& page) {
    return pages().eval(page, R"(const pill = document.getElementById('xlate-pill');
      const sel = document.getElementById('xlate-select');
      return [pill.querySelector('.label').textContent, pill.classList.contains('armed'),
              sel ? [...sel.options].map((o) => o.value + ':' + o.text) : null];)");
  }
};

TEST_F(Overlay, PopupTranslatePill) {
  pages().set_live_config(config_with(Json::array({"DE"})));
  pages().script("cmd_arm_translate", {Answer::reply("de"), Answer::reply(nullptr)});
  load("popup", "window.__popupLoaded");
  EXPECT_EQ(xlate("popup"), Json::parse(R"(["Translate · DE", false, null])"));
  pages().eval("popup", "document.getElementById('xlate-pill').click(); return true;");
  ASSERT_TRUE(pages().wait_for("popup", "document.getElementById('xlate-pill').classList.contains('armed')"));
  EXPECT_EQ(xlate("popup"), Json::parse(R"(["Translating · DE", true, null])"));
  pages().eval("popup", "document.getElementById('xlate-pill').click(); return true;");
  ASSERT_TRUE(pages().wait_calls("cmd_arm_translate", 2));
  ASSERT_TRUE(pages().wait_for("popup", "!document.getElementById('xlate-pill').classList.contains('armed')"));
  EXPECT_EQ(pages().calls("cmd_arm_translate")[0].args, Json({{"target", "de"}}));
  EXPECT_EQ(pages().calls("cmd_arm_translate")[1].args, Json({{"target", nullptr}}));

  // Three favourites, one of them without a name; armed from the list.
  pages().reset_core();
  pages().set_live_config(config_with(Json::array({"en", "fr", "xx", "ja"})));
  pages().script("cmd_arm_translate", {Answer::reply("fr"), Answer::reply(nullptr)});
  load("popup", "window.__popupLoaded");
  EXPECT_EQ(xlate("popup"),
            Json::parse(R"(["Translate · EN", false, [":", "en:English", "fr:French", "xx:XX", "__off:Off"]])"));
  const std::string choose = "const s = document.getElementById('xlate-select'); s.value = '%'; "
                             "s.dispatchEvent(new Event('change')); return s.value;";
  EXPECT_EQ(pages().eval("popup", std::string(choose).replace(choose.find('%'), 1, "fr")), "");
  ASSERT_TRUE(pages().wait_for("popup", "document.getElementById('xlate-pill').textContent.includes('Translating · FR')"));
  pages().eval("popup", std::string(choose).replace(choose.find('%'), 1, "__off"));
  ASSERT_TRUE(pages().wait_for("popup", "document.getElementById('xlate-pill').textContent.includes('Translate · EN')"));

  // A failing arm still shows what was asked; a new recording disarms.
  pages().script("cmd_arm_translate", {Answer::reject("no state")});
  pages().eval("popup", "document.getElementById('xlate-pill').click(); return true;");
  ASSERT_TRUE(pages().wait_for("popup", "document.getElementById('xlate-pill').textContent.includes('Translating · EN')"));
  pages().emit("recording-stopped", nullptr);
  ASSERT_TRUE(pages().wait_for("popup", "document.getElementById('pill').classList.contains('processing')"));
  EXPECT_EQ(pages().eval("popup", "return getComputedStyle(document.querySelector('.pdot')).animationName;"),
            "pdot-pulse");
  EXPECT_EQ(pages().eval("popup", "return getComputedStyle(document.getElementById('pill')).backgroundColor;"),
            "rgba(0, 0, 0, 0)");
  pages().emit("recording-started", nullptr);
  ASSERT_TRUE(pages().wait_for("popup", "!document.getElementById('pill').classList.contains('processing')"));
  EXPECT_EQ(xlate("popup")[0], "Translate · EN");
  EXPECT_EQ(pages().eval("popup", "return getComputedStyle(document.querySelector('.pdot')).animationName;"), "none");

  // Settings that cannot be read: English.
  pages().reset_core();
  pages().script("cmd_get_config", {Answer::reject("locked")});
  load("popup", "window.__popupLoaded");
  EXPECT_EQ(xlate("popup"), Json::parse(R"(["Translate · EN", false, null])"));
  // An empty favourites list falls back to the target language.
  pages().reset_core();
  pages().set_live_config(config_with(Json::array(), "it"));
  load("popup", "window.__popupLoaded");
  EXPECT_EQ(xlate("popup")[0], "Translate · IT");
}

TEST_F(Overlay, PopupWaveform) {
  load("popup", "window.__popupLoaded");
  EXPECT_EQ(pages().eval("popup", "return document.querySelectorAll('#wave .bar').length;"), 28);
  for (const Json& level : {Json(1.7), Json(-0.2), Json("loud"), Json(0.5)}) pages().emit("mic-level", level);
  const std::string heights = "[...document.querySelectorAll('#wave .bar')].map((b) => b.style.height)";
  ASSERT_TRUE(pages().wait_for("popup", heights + "[27] === '12px' && " + heights + "[24] === '22px'"));
  Json h = pages().eval("popup", "return " + heights + ";");
  EXPECT_EQ(Json(std::vector<Json>(h.end() - 4, h.end())), Json::parse(R"(["22px", "2px", "2px", "12px"])"));
  EXPECT_EQ(h[0], "2px");
  EXPECT_EQ(pages().eval("popup", "return getComputedStyle(document.querySelector('.dot')).animationName;"), "breathe");
}

TEST_F(Overlay, SelectionHudActions) {
  pages().set_live_config(config_with(Json::array({"de", "fr"})));
  pages().script("cmd_polish_selection", {Answer::hold()});
  load("selection-hud", "window.__hudLoaded");
  EXPECT_EQ(xlate("selection-hud"), Json::parse(R"(["Translate · DE", false, [":", "de:German", "fr:French"]])"));
  const std::string processing = "document.getElementById('pill').classList.contains('processing')";
  // Polish; a second press while it runs does nothing.
  pages().eval("selection-hud", "document.getElementById('polish').click(); document.getElementById('polish').click(); return true;");
  ASSERT_TRUE(pages().wait_calls("cmd_polish_selection", 1));
  EXPECT_EQ(pages().eval("selection-hud", "return " + processing + ";"), true);
  ASSERT_TRUE(pages().settle_held("cmd_polish_selection", false, "cleanup HTTP 500"));
  ASSERT_TRUE(pages().wait_for("selection-hud", "busy === false"));
  EXPECT_EQ(pages().eval("selection-hud", "return " + processing + ";"), true);  // until the next capture
  EXPECT_EQ(pages().calls("cmd_polish_selection").size(), 1u);
  EXPECT_EQ(pages().calls("cmd_polish_selection")[0].args, Json({{"translateTo", nullptr}}));

  pages().emit("selection-reset", nullptr);
  ASSERT_TRUE(pages().wait_for("selection-hud", "!" + processing));
  pages().eval("selection-hud", "document.getElementById('xlate-pill').click(); return true;");
  ASSERT_TRUE(pages().wait_calls("cmd_polish_selection", 2));
  EXPECT_EQ(pages().calls("cmd_polish_selection")[1].args, Json({{"translateTo", "de"}}));
  // A new capture while the call still runs resets the page at once.
  pages().emit("selection-reset", nullptr);
  ASSERT_TRUE(pages().wait_for("selection-hud", "!" + processing + " && busy === false"));
  pages().eval("selection-hud", "const s = document.getElementById('xlate-select'); s.value = 'fr'; "
                                "s.dispatchEvent(new Event('change')); return true;");
  ASSERT_TRUE(pages().wait_calls("cmd_polish_selection", 3));
  EXPECT_EQ(pages().calls("cmd_polish_selection")[2].args, Json({{"translateTo", "fr"}}));
  EXPECT_EQ(pages().eval("selection-hud", "return document.getElementById('xlate-select').value;"), "");
}

TEST_F(Overlay, Toast) {
  pages().open("toast");
  ASSERT_TRUE(pages().wait_for("toast", "getComputedStyle(document.getElementById('pill')).opacity === '1'"));
  auto msg = [] { return pages().eval("toast", "return document.getElementById('msg').textContent;"); };
  EXPECT_EQ(msg(), "Copied to clipboard — press Ctrl+V to paste");
  pages().emit("toast-message", 5);
  pages().emit("toast-message", "");
  pages().emit("toast-message", "<b>Saved</b> & done");
  ASSERT_TRUE(pages().wait_for("toast", "document.getElementById('msg').textContent === '<b>Saved</b> & done'"));
  EXPECT_EQ(pages().eval("toast", "return document.querySelectorAll('#msg b').length;"), 0);
}

// The three overlays share one style sheet, yet each keeps its own look.
TEST_F(Overlay, EachOverlayKeepsItsLook) {
  struct Case {
    std::string page, ready, selector;
    Json expected;  // property -> computed value
  };
  const std::vector<Case> cases = {
      {"popup", "window.__popupLoaded", "#pill",
       {{"backgroundColor", "rgba(20, 20, 22, 0.78)"}, {"columnGap", "12px"}, {"justifyContent", "normal"},
        {"paddingLeft", "16px"}, {"paddingRight", "10px"}, {"borderTopLeftRadius", "12px"},
        {"boxSizing", "border-box"}}},
      {"popup", "window.__popupLoaded", "body", {{"color", "rgba(255, 255, 255, 0.94)"}}},
      {"popup", "window.__popupLoaded", "#processing", {{"display", "none"}, {"height", "34px"}}},
      {"popup", "window.__popupLoaded", "#xlate-pill",
       {{"color", "rgb(196, 181, 253)"}, {"height", "28px"}, {"fontSize", "12px"}}},
      {"selection-hud", "window.__hudLoaded", "#pill",
       {{"backgroundColor", "rgba(20, 20, 22, 0.78)"}, {"columnGap", "8px"}, {"justifyContent", "center"},
        {"paddingLeft", "10px"}, {"paddingRight", "10px"}}},
      {"selection-hud", "window.__hudLoaded", "#processing", {{"display", "none"}, {"columnGap", "6px"}}},
      {"selection-hud", "window.__hudLoaded", "#xlate-pill", {{"color", "rgb(196, 181, 253)"}, {"height", "28px"}}},
      {"toast", "true", "#pill",
       {{"backgroundColor", "rgba(20, 20, 22, 0.82)"}, {"columnGap", "9px"}, {"justifyContent", "center"},
        {"paddingLeft", "16px"}, {"paddingRight", "16px"}, {"borderTopLeftRadius", "12px"}}},
      {"toast", "true", "body", {{"color", "rgba(255, 255, 255, 0.93)"}, {"overflow", "hidden"}}},
  };
  pages().set_live_config(config_with(Json::array({"de", "fr"})));
  for (const Case& c : cases) {
    load(c.page, c.ready);
    Json names = Json::array();
    for (const auto& [name, value] : c.expected.items()) names.push_back(name);
    const Json got = pages().eval(c.page, "const style = getComputedStyle(document.querySelector('" + c.selector +
                                              "')); const out = {}; for (const n of " + names.dump() +
                                              ") out[n] = style[n]; return out;");
    EXPECT_EQ(got, c.expected) << c.page << " " << c.selector;
  }
}

// Each blurred box of the overlays, in each of their views: neither side a
// power of two pixels, at scale 1 or 2. The software GL rasteriser draws a
// texture with such a side through code of its own that it compiles the
// first time, so a view with one waits for the compile the first time it is
// shown (the popup's first processing view of a run, up to a second late).
TEST_F(Overlay, BlurredBoxesHaveNoPowerOfTwoSide) {
  const std::string boxes = R"(return [...document.querySelectorAll('*')].filter((e) => {
      const s = getComputedStyle(e);
      return (s.backdropFilter || s.webkitBackdropFilter || 'none') !== 'none';
    }).map((e) => { const r = e.getBoundingClientRect(); return [e.id || e.className, r.width, r.height]; })
      .filter((b) => b[1] > 0 && b[2] > 0);)";
  const auto power_of_two = [](double pixels) {
    const auto n = static_cast<long>(std::lround(pixels));
    return n > 0 && (n & (n - 1)) == 0;
  };
  for (const View& v : kViews) {
    SCOPED_TRACE(v.page + ", " + v.name + " view");
    ASSERT_NO_FATAL_FAILURE(show(v));
    const Json found = pages().eval(v.page, boxes);
    ASSERT_TRUE(found.is_array());
    EXPECT_FALSE(found.empty()) << "no blurred box";
    for (const Json& box : found) {
      for (int scale : {1, 2}) {
        EXPECT_FALSE(power_of_two(box[1].get<double>() * scale) || power_of_two(box[2].get<double>() * scale))
            << box.dump() << " at scale " << scale;
      }
    }
  }
}

// Each box of the overlays that does not fill its window, in each of their
// views, casts its whole shadow inside the window: the window is transparent
// only within its bounds, so a shadow that reaches its edge ends there in a
// straight line, a grey band over a light window behind the overlay (the
// popup's processing pill did, 11 pixels above the window's bottom edge).
TEST_F(Overlay, ShadowsOfSmallerBoxesStayInsideTheWindow) {
  // [box, the shadow's reach beyond each side of the window (left, top,
  // right, bottom; positive: cut off)] for each outer shadow of each shown
  // box smaller than the window.
  const std::string overflows = R"(const W = window.innerWidth, H = window.innerHeight, out = [];
    for (const e of document.querySelectorAll('*')) {
      const r = e.getBoundingClientRect();
      if (r.width <= 0 || r.height <= 0 || (r.width >= W && r.height >= H)) continue;
      const shadow = getComputedStyle(e).boxShadow;
      if (!shadow || shadow === 'none') continue;
      for (const one of shadow.split(/,(?![^(]*\))/)) {
        if (/\binset\b/.test(one)) continue;
        const [x = 0, y = 0, blur = 0, spread = 0] =
          one.replace(/rgba?\([^)]*\)/, '').match(/-?[\d.]+px/g).map(parseFloat);
        const reach = blur + spread;
        out.push([e.id || e.className, Math.round(-(r.left + x - reach)), Math.round(-(r.top + y - reach)),
                  Math.round(r.right + x + reach - W), Math.round(r.bottom + y + reach - H)]);
      }
    }
    return out;)";
  for (const View& v : kViews) {
    SCOPED_TRACE(v.page + ", " + v.name + " view");
    ASSERT_NO_FATAL_FAILURE(show(v));
    const Json found = pages().eval(v.page, overflows);
    ASSERT_TRUE(found.is_array());
    for (const Json& box : found) {
      for (int side = 1; side <= 4; ++side) EXPECT_LE(box[side].get<int>(), 0) << box.dump();
    }
  }
}

}  // namespace
}  // namespace sayloom::test_support
