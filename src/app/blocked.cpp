/*
 * Sends one HTTP request on creation; its final answer either destroys the entity or sets
 * `blocking`. While that is set, each step end asks for the "blocked" screen again until it is the
 * one shown, and then the entity goes. A separate entity draws the notice there.
 */
#include "app/blocked.h"

#include "config/settings.h"
#include "engine/io/http.h"
#include "log/log.h"
#include "nlohmann/json.hpp"
#include "vscpu/backdrop.h"

void BlockGame_remote::onCreate() {
  // The answer may arrive after the screen has changed, so the entity has to outlive the one it
  // was created on.
  persistent = true;
  visible = false;
  const std::string url = config::setting("BLOCKED_URL");
  if (url.empty()) {
    logging::info("BlockGame_remote", "no flag address set, nothing asked");
    destroy();
    return;
  }
  engine::HttpRequest r;
  r.url = url;
  r.timeoutMs = 15000;
  r.connectTimeoutMs = 10000;
  r.maxBytes = 4096;  // a flag is a word; anything larger is not one
  request = engine::http().request(std::move(r));
}

bool BlockGame_isTrue(const std::string& body) {
  // With exceptions off, malformed text parses to a discarded value, which is not a boolean. So
  // `true` passes, while `1`, `"true"` and an empty body all give false.
  const auto v = nlohmann::json::parse(body, nullptr, false);
  return v.is_boolean() && v.get<bool>();
}

void BlockGame_remote::onAsync(const engine::AsyncEvent& e) {
  if (e.kind != engine::AsyncEvent::Kind::Http || e.id != request || blocking) return;
  if (e.status == engine::AsyncStatus::Progress) return;  // a progress report
  // Progress events left above with the id kept. This answer is final, so the id is forgotten and
  // a later event carrying it no longer matches.
  request = engine::kNone;
  if (e.status == engine::AsyncStatus::Complete && e.httpStatus == 200 &&
      BlockGame_isTrue(e.body)) {
    logging::notice("BlockGame_remote", "the game is blocked");
    blocking = true;
    game().goTo("blocked");
    return;
  }
  destroy();
}

void BlockGame_remote::onStepEnd() {
  if (!blocking) return;
  engine::Game& g = game();
  // Another part may have asked for a screen later in the same frame; ask again
  // until the blocked screen is the one shown.
  if (g.screen() == "blocked")
    destroy();
  else
    g.goTo("blocked");
}

BlockGame_remote& BlockGame_remote_ensure(engine::Game& g) {
  // Reusing the live entity keeps a second call from sending another request while one is pending.
  if (BlockGame_remote* b = g.first<BlockGame_remote>()) return *b;
  return g.create<BlockGame_remote>();
}

void Blocked_message::onCreate() {
  depth = -10;
}

void Blocked_message::onDrawGui(engine::Canvas& c) {
  engine::Game& g = game();
  const engine::Point o = Menu_origin(g);
  // The centre is 540, 900 from the menu origin, so the panel spans 100 to 980 across and 640 to
  // 1160 down.
  const double cx = o.x + 540, cy = o.y + 900;
  c.roundRect(cx - 440, cy - 260, cx + 440, cy + 260, 60, engine::Colour::rgb(0, 0, 0, 110));
  c.roundRect(cx - 440, cy - 260, cx + 440, cy + 260, 60, engine::Colour::hex(0xfff1c8), true, 6);
  c.sprite("blocked_sign", 0, cx, cy - 120);
  engine::TextStyle st;
  st.font = engine::Font::Large;
  st.colour = kMenuCream;
  st.halign = engine::HAlign::Center;
  st.valign = engine::VAlign::Middle;
  c.text(kBlockedTitle, cx, cy + 40, st);
  st.font = engine::Font::Normal;
  st.colour = engine::colours::white;
  st.lineHeight = 52;
  c.text(kBlockedText, cx, cy + 160, st);
}
