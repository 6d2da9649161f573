/*
 * Draws a player's card from its fields and picks the local player's picture. Name, picture and
 * ring are all placed from one scaled box centred on the card's position, so moving or scaling the
 * card carries them along. The picture is a name in the sprite table, which must be filled before
 * the card is drawn.
 */
#include "profile/player_card.h"

#include "engine/io/files.h"
#include "engine/io/protected_file.h"
#include "log/log.h"

void PlayerProfile::onCreate() {
  sprite = kCardRing;
}

std::string PlayerProfile::shownName() const {
  if (myUid == uid && draw_nickname_me) return "Вы";
  return nickname;
}

engine::Rect PlayerProfile::box() const {
  // A 100 x 100 card at scale 0.7 gives a 70 x 70 box.
  const double bw = w * scaleX, bh = h * scaleY;
  return {x - bw / 2, y - bh / 2, bw, bh};
}

void PlayerProfile::onDraw(engine::Canvas& c) {
  drawCard(c);
}

void PlayerProfile::drawCard(engine::Canvas& c) {
  const engine::Rect b = box();
  if (draw_nickname) {
    engine::TextStyle st;
    st.font = font;
    st.colour = nameColour;
    st.alpha = alpha;
    const std::string name = shownName();
    switch (draw_dir) {
      case 0:
        st.halign = engine::HAlign::Right;
        c.text(name, b.x - 10, b.y + 10, st);
        break;
      case 1:
        st.halign = engine::HAlign::Center;
        st.valign = engine::VAlign::Bottom;
        c.text(name, x, b.y - 20, st);
        break;
      case 2:
        c.text(name, b.x + b.w + 10, b.y + 10, st);
        break;
      default:
        st.halign = engine::HAlign::Center;
        c.text(name, x, b.y + b.h + 20, st);
        break;
    }
  }
  if (sprite_ok && draw_photo && !picture.empty()) {
    // The margin scales with the card: at scale 1 a 100-wide card shows a 90-wide picture.
    const double m = 5 * scaleX;
    c.spriteStretched(picture, 0, b.x + m, b.y + m, b.w - 2 * m, b.h - 2 * m, colour, alpha);
  }
  // The ring is drawn to the card's size whatever the ring picture's own size is.
  if (const engine::SpriteInfo* ring = game().sprites().info(sprite); ring && ring->width > 0) {
    const double k = 1.15;  // the ring stands a little outside the picture
    c.sprite(sprite, 0, x, y, b.w * k / ring->width, b.h * k / ring->height, 0, colour, alpha);
  }
}

std::string PlayerProfile_localPicture(engine::Game& g) {
  engine::Sprites& sp = g.sprites();
  if (engine::fileExists("my_pic.png")) {
    // Tested before the file is read, so later calls skip the decoding.
    if (sp.has("my_pic")) return "my_pic";
    if (auto bytes = engine::readFile("my_pic.png");
        bytes && sp.addImageBytes("my_pic", *bytes, 100, 100))
      return "my_pic";
    logging::warning("PlayerProfile", "my_pic.png does not decode, using the default picture");
  }
  if (auto prof = engine::readProtectedMap("myProfile.data")) {
    auto it = prof->find("photo");
    if (it != prof->end() && it->is_string()) {
      const std::string photo = it->get<std::string>();
      // The profile's text is accepted only with the built-in prefix and a loaded sprite; other
      // values fall through to the default.
      if (photo.rfind("Spr_profile_", 0) == 0 && sp.has(photo)) return photo;
    }
  }
  return kDefaultAvatar;
}
