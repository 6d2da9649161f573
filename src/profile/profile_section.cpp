/*
 * Builds the profile section from separate screen-space entities and handles their presses.
 * ProfileSection_create() makes the picture first and gives the badge and the name a reference to
 * it, from which both work out their own place on each step. Presses are looked at in onStepEnd()
 * and dropped while a popup is open. A finished name edit goes into the record and marks
 * Profile_sync for a write. The keyboard and the gallery answer later, through user events and an
 * async event.
 */
#include "profile/profile_section.h"

#include "config/settings.h"
#include "log/log.h"
#include "profile/player_card.h"
#include "profile/profile_picture.h"
#include "profile/profile_record.h"
#include "profile/profile_sync.h"
#include "profile/settings_popup.h"
#include "ui/popup.h"
#include "ui/sound_adapter.h"
#include "ui/toast.h"
#include "ui/utilities.h"

namespace {

constexpr int kDepth = 50;  // above backdrops, below popups
const engine::Colour kEditing = engine::colours::yellow;

engine::TextStyle nameStyle(engine::Colour c) {
  engine::TextStyle st;
  st.font = engine::Font::Large;
  st.colour = c;
  st.halign = engine::HAlign::Center;
  st.valign = engine::VAlign::Middle;
  return st;
}

// Opens a setting's web address; a bad or missing address is said, not hidden.
void openSetting(engine::Game& g, const char* element, const char* setting) {
  const std::string url = config::setting(setting);
  if (g.openUrl(url)) return;
  logging::error(element, std::string("cannot open the address \"") + url + "\"");
  Toast_show(g, "Не удалось открыть ссылку");
}

}  // namespace

// ---------------------------------------------------------------- controller

void ProfileSection_controller::onCreate() {
  visible = false;
  Profile_ensure();
}

// ---------------------------------------------------------------- picture

void ProfileSection_myPic::onCreate() {
  sprite = "ProfileSection_frame";
  depth = kDepth;
  showCurrent();
  // Marks the nickname for writing even when it has not changed, so each time the section is
  // created it is sent once more.
  Profile_sync_nickname(game());
}

engine::Rect ProfileSection_myPic::box() const {
  const double bw = w * scaleX, bh = h * scaleY;
  return {x - bw / 2, y - bh / 2, bw, bh};
}

void ProfileSection_myPic::showCurrent() {
  // The count is taken before the picture, so a change that happens during the lookup still
  // differs on the next step and is picked up then.
  generation_ = ProfilePicture_generation();
  picture = PlayerProfile_localPicture(game());
}

void ProfileSection_myPic::onStep() {
  // The picture pipeline counts its changes; follow them.
  if (generation_ != ProfilePicture_generation()) showCurrent();
}

void ProfileSection_myPic::onStepEnd() {
  engine::Game& g = game();
  if (Popup_isOn(g) || !g.input().pressedGui(box())) return;
  Sound_Adapter_play(g, 0, 100, false);
  Gallery_open(g);
}

void ProfileSection_myPic::onAsync(const engine::AsyncEvent& e) {
  if (e.kind != engine::AsyncEvent::Kind::Custom || !e.data.is_object()) return;
  auto type = e.data.find("type");
  auto path = e.data.find("path");
  if (type == e.data.end() || *type != "Gallery" || path == e.data.end() || !path->is_string())
    return;
  if (!ProfilePicture_take(game(), path->get<std::string>()))
    Toast_show(game(), "Эту картинку не удалось открыть");
  showCurrent();
}

void ProfileSection_myPic::onDrawGui(engine::Canvas& c) {
  const engine::Rect b = box();
  // The picture goes under the frame, inset on all sides: at scale 1 it is 190 x 190 in a 200 x
  // 200 frame, at scale 0.5 it is 95 in 100.
  const double m = kInset * scaleX;
  if (!picture.empty())
    c.spriteStretched(picture, 0, b.x + m, b.y + m, b.w - 2 * m, b.h - 2 * m, colour, alpha);
  c.spriteStretched(sprite, 0, b.x, b.y, b.w, b.h, colour, alpha);
}

// ---------------------------------------------------------------- edit badge

void ProfileSection_edit_pic::onCreate() {
  sprite = "ProfileSection_edit_pic";
  scaleX = scaleY = 0.5;
  depth = kDepth - 1;
}

void ProfileSection_edit_pic::onStep() {
  if (ProfileSection_myPic* p = pic.get()) {
    x = p->x + kDX * p->scaleX;
    y = p->y + kDY * p->scaleY;
  }
}

// ---------------------------------------------------------------- name

void ProfileSection_name::onCreate() {
  sprite = "ProfileSection_name";
  depth = kDepth;
  nickname = Profile_nickname();
}

double ProfileSection_name::nameWidth() const {
  // Must use the same font as nameStyle(), or the pencil and the press box drift away from the
  // drawn name.
  return game().text().width(nickname, engine::Font::Large);
}

void ProfileSection_name::onStep() {
  if (ProfileSection_myPic* p = pic.get()) {
    const engine::SpriteInfo* i = game().sprites().info(sprite);
    const double own = i ? i->width : 64;
    // Half the name, half the pencil and a gap of 12: a name 200 wide and a pencil 64 wide put x
    // at 100 + 32 + 12 = 144 right of the picture's centre.
    x = p->x + nameWidth() / 2 + own / 2 + 12;
    y = p->y + kBelowPicture * p->scaleY;
  }
  if (editing) blink_ = (blink_ + 1) % 6;
}

engine::Rect ProfileSection_name::box() const {
  const ProfileSection_myPic* p = pic.get();
  const double cx = p ? p->x : x;
  const double half = nameWidth() / 2 + 90;  // the name and the pencil right of it
  return {cx - half, y - 40, 2 * half, 80};
}

void ProfileSection_name::onStepEnd() {
  engine::Game& g = game();
  if (Popup_isOn(g) || !g.input().pressedGui(box())) return;
  Sound_Adapter_play(g, 0, 100, false);
  toggle();
}

void ProfileSection_name::toggle() {
  if (editing) {
    // Closing the keyboard delivers the finish (user event 2).
    if (keyboard* k = input.get())
      k->close();
    else
      finish();
    return;
  }
  editing = true;
  blink_ = 0;
  // Only the shown name is emptied; the record keeps the old one until finish() or onDestroy()
  // stores a new one.
  nickname.clear();
  keyboard& k = game().create<keyboard>();
  k.change_to = this;
  k.change_event = 1;
  k.finish_to = this;
  k.finish_event = 2;
  // onUser() and finish() read the typed text through this reference; a change event that comes
  // before it is set is ignored.
  input = &k;
}

void ProfileSection_name::onUser(int n) {
  if (n == 1) {
    keyboard* k = input.get();
    if (!k || !editing) return;
    nickname = Profile_cleanNickname(k->text);
    // Eleven characters are cut back to ten, in the keyboard too.
    if (nickname != k->text) k->setText(nickname);
  } else if (n == 2) {
    finish();
  }
}

void ProfileSection_name::finish() {
  if (!editing) return;
  // Cleared before the keyboard is destroyed, so a second finish, whether from the keyboard or
  // from toggle(), does nothing.
  editing = false;
  if (keyboard* k = input.get()) {
    nickname = Profile_cleanNickname(k->text);
    k->destroy();
  }
  input = nullptr;
  nickname = Profile_setNickname(nickname);  // "" becomes "Анонимный"
  Profile_sync_nickname(game());
}

void ProfileSection_name::onDestroy() {
  // Leaving the screen mid-edit keeps what was typed.
  if (!editing) return;
  editing = false;
  if (keyboard* k = input.get()) k->destroy();
  nickname = Profile_setNickname(nickname);
  // Only an existing Profile_sync is marked, so nothing is created during teardown; one created
  // later starts out dirty and sends the name anyway.
  if (Profile_sync* s = game().first<Profile_sync>()) s->dirty = true;
}

engine::Colour ProfileSection_name::ink() const {
  // The counter runs from 0 to 5, so the ink is white for three steps and yellow for three.
  return editing && blink_ >= 3 ? kEditing : engine::colours::white;
}

void ProfileSection_name::onDrawGui(engine::Canvas& c) {
  const ProfileSection_myPic* p = pic.get();
  // Without the picture the centre is worked back from the pencil: 44 is the gap of 12 plus half
  // of a 64-wide pencil, as in onStep().
  const double cx = p ? p->x : x - nameWidth() / 2 - 44;
  c.text(nickname, cx, y, nameStyle(ink()));
  c.sprite(sprite, 0, x, y, scaleX, scaleY, 0, ink());
}

// ---------------------------------------------------------------- buttons

void ProfileSection_button::onStepEnd() {
  engine::Game& g = game();
  if (Popup_isOn(g) || !isPressed_gui(*this)) return;
  Sound_Adapter_play(g, 0, 100, false);
  pressed();
}

void ProfileSection_setting::onCreate() {
  sprite = "ProfileSection_setting";
  // The automatic opening waits one step, since the builder is still creating the other buttons at
  // this point.
  alarm[0] = 1;
}

// A missing record counts as not set up. While another popup is open the check repeats every 30
// steps, until the settings are done or have been opened.
void ProfileSection_setting::onAlarm(int i) {
  if (i != 0 || openedOnce) return;
  if (Profile_exists() && Profile_settingsDone()) return;
  if (Popup_isOn(game())) {
    alarm[0] = 30;
    return;
  }
  openedOnce = true;
  Settings_open(game());
}

void ProfileSection_setting::pressed() {
  openedOnce = true;
  Settings_open(game());
}

void ProfileSection_Help::onCreate() {
  sprite = "ProfileSection_Help";
}
void ProfileSection_Help::pressed() {
  openSetting(game(), "ProfileSection_Help", "HELP_VIDEO_URL");
}

void ProfileSection_Share::onCreate() {
  sprite = "ProfileSection_Share";
}
void ProfileSection_Share::pressed() {
  engine::Game& g = game();
  if (g.input().setClipboard(kShareText)) {
    Toast_show(g, "Текст скопирован в буфер обмена");
  } else {
    logging::error("ProfileSection_Share", "the clipboard refused the text");
    Toast_show(g, "Не удалось скопировать текст");
  }
}

void ProfileSection_Facebook::onCreate() {
  sprite = "ProfileSection_Facebook";
}
void ProfileSection_Facebook::pressed() {
  openSetting(game(), "ProfileSection_Facebook", "FACEBOOK_PAGE_URL");
}

void ProfileSection_email::onCreate() {
  sprite = "ProfileSection_email";
}
void ProfileSection_email::pressed() {
  Popup_ok& p = game().create<Popup_ok>();
  p.panel = "popup_panel_small";
  p.title = "Электронная почта";
  p.text = config::setting("CONTACT_EMAIL");
}

void ProfileSection_statistics::onCreate() {
  sprite = "ProfileSection_statistics";
}

// ---------------------------------------------------------------- builder

void ProfileSection_create(engine::Game& g, double x, double y, bool withButtons) {
  g.create<ProfileSection_controller>();
  // With buttons and y = 540 the picture's centre is at 390, the name at 390 + 150 = 540 and the
  // row at 710; without them the picture is at 490 and the name at 640.
  const double picY = withButtons ? y - 150 : y - 50;
  ProfileSection_myPic& pic = g.createAt<ProfileSection_myPic>(x, picY);
  ProfileSection_edit_pic& badge = g.create<ProfileSection_edit_pic>();
  badge.pic = &pic;
  badge.onStep();
  ProfileSection_name& name = g.create<ProfileSection_name>();
  name.pic = &pic;
  name.onStep();
  if (!withButtons) return;
  const double rowY = y + 170, gap = 150;
  // Six buttons 150 apart span 750 between the outer centres, so the first stands 375 left of x:
  // for x = 960 they run from 585 to 1335. Another button needs a new factor here.
  double bx = x - 2.5 * gap;
  auto place = [&](engine::Entity& b) {
    b.x = bx;
    b.y = rowY;
    b.scaleX = b.scaleY = ProfileSection_button::kScale;
    b.depth = kDepth;
    bx += gap;
  };
  place(g.create<ProfileSection_setting>());
  place(g.create<ProfileSection_Help>());
  place(g.create<ProfileSection_Share>());
  place(g.create<ProfileSection_Facebook>());
  place(g.create<ProfileSection_email>());
  place(g.create<ProfileSection_statistics>());
}
