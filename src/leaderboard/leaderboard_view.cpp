/*
 * Shows the ranked list as a scrolling popup and turns presses on its period and location buttons
 * into new list requests. A press marks the new choice, empties the rows and sends the request;
 * the answer comes back through Leaderboard_showList, which builds row entities and hands them to
 * the open popup or to a new one. The buttons are separate entities that follow the popup through
 * a reference and go when it goes. Rows wait in the popup's own list until its scroll exists, and
 * live in the scroll's list after that.
 */
#include "leaderboard/leaderboard_view.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "codec/codec.h"
#include "leaderboard/geo_location.h"
#include "leaderboard/online_points.h"
#include "leaderboard/points_popup.h"
#include "profile/player_card.h"
#include "profile/player_card_remote.h"
#include "ui/sound_adapter.h"

namespace {

constexpr int kPhotoAlarm = 0;
// The wait, in frames, before a popup held back by a points popup looks again.
constexpr int kParkFrames = 10;
const engine::Colour kBrown = engine::Colour::rgb(74, 46, 14);
const engine::Colour kRise = engine::Colour::rgb(0, 128, 0);
const engine::Colour kFall = engine::Colour::rgb(255, 0, 0);
const engine::Colour kDimmed = engine::Colour::rgb(128, 128, 128);
const char* const kPeriodLabels[] = {"Неделя", "Месяц", "Всего"};

engine::TextStyle style(engine::Font f, engine::Colour c, engine::HAlign h, double scale,
                        engine::VAlign v = engine::VAlign::Middle) {
  engine::TextStyle st;
  st.font = f;
  st.colour = c;
  st.halign = h;
  st.valign = v;
  st.scale = scale;
  return st;
}

// TEXT cut with "…" so that it fits WIDTH at the style's scale.
std::string fitted(engine::Game& g, const std::string& text, const engine::TextStyle& st,
                   double width) {
  // Measures at the drawn scale, so the widths given by callers are in the same units as the
  // positions they draw at.
  auto w = [&](const std::string& s) { return g.text().width(s, st.font) * st.scale; };
  if (w(text) <= width) return text;
  std::string s = text;
  while (!s.empty() && w(s + "…") > width) {
    s.pop_back();
    while (!s.empty() && codec::utf8Continuation(static_cast<unsigned char>(s.back())))
      s.pop_back();
  }
  return s + "…";
}

}  // namespace

// ---------------------------------------------------------------- rows

void Leaderboard_holder::setUp(const Leaderboard_rowPlan& plan) {
  const Leaderboard_entry& e = plan.entry;
  userId = e.userId;
  googleId = e.googleId;
  userName = e.userName;
  userCity = e.userCity;
  userRating = e.userRating;
  userPlace = e.userPlace;
  mine = plan.mine;
  rating_update_dif = plan.rating_update_dif;
  place_scale = Leaderboard_placeScale(userPlace);
  const Leaderboard_ratingSplit s = Leaderboard_splitRating(userRating);
  userRating_high = s.high;
  userRating_low = s.low;
  frame = mine ? 1 : 0;
  // The photo card is made by the alarm and not here, so filling a row creates no further entity
  // at once.
  alarm[kPhotoAlarm] = 1;
}

void Leaderboard_holder::onAlarm(int i) {
  // A row that already has its card keeps it; a second alarm would otherwise leave the first card
  // without an owner.
  if (i != kPhotoAlarm || photo) return;
  auto& card = game().create<RealTime_PlayerProfile>();
  card.uid = googleId;
  card.ageRule = true;
  card.gui = true;
  // The card is never drawn itself. The row reads its picture through shownPicture and draws that
  // at its own position.
  card.visible = false;
  card.w = card.h = 66;
  photo = &card;
}

void Leaderboard_holder::onDestroy() {
  // The card is an entity of its own and would outlive the row if it were not destroyed here. The
  // reference is still empty when the row goes before its alarm has run.
  if (RealTime_PlayerProfile* p = photo.get()) p->destroy();
  Scroll_holder_GUI::onDestroy();
}

std::string Leaderboard_holder::shownPicture() const {
  const RealTime_PlayerProfile* p = photo.get();
  // Asked at each draw, so the default avatar gives way to the picture as soon as the card reports
  // one, with no signal between them.
  if (p && p->sprite_ok && !p->picture.empty()) return p->picture;
  return kDefaultAvatar;
}

void Leaderboard_holder::drawRow(engine::Canvas& c, double px, double py) {
  engine::Game& g = game();
  c.sprite("Leaderboard_holder", mine ? 1 : 0, px, py);
  const double mid = py + Leaderboard_view::kRowH / 2;
  // The place, raised over the rank change when there is one.
  const std::string place = std::to_string(userPlace);
  const double placeY = rating_update_dif != 0 ? mid - 16 : mid;
  // Places of up to three digits keep their size, longer ones shrink by 3 / digits: "12345" is
  // drawn at 0.55 * place_scale * 0.6.
  c.text(place, px + 40, placeY,
         style(engine::Font::Large, kLeaderboardInk, engine::HAlign::Center,
               0.55 * place_scale * std::min(1.0, 3.0 / std::max<double>(3, place.size()))));
  if (rating_update_dif != 0) {
    // to_string writes the minus of a fall itself, so only a rise needs its sign added.
    const std::string dif = rating_update_dif > 0 ? "+" + std::to_string(rating_update_dif)
                                                  : std::to_string(rating_update_dif);
    c.roundRect(px + 8, mid + 14, px + 72, mid + 44, 15, engine::Colour::rgb(248, 242, 227));
    c.text(dif, px + 40, mid + 29,
           style(engine::Font::Normal, rating_update_dif > 0 ? kRise : kFall,
                 engine::HAlign::Center, 0.6));
  }
  c.spriteStretched(shownPicture(), 0, px + 110 - 33, mid - 33, 66, 66);
  // Drawn after the picture, on the same centre, so that the ring lies over the picture's edge.
  c.sprite(kCardRing, 0, px + 110, mid, 0.3, 0.3);
  const engine::TextStyle name =
      style(engine::Font::Normal, kLeaderboardInk, engine::HAlign::Left, 0.8);
  // Cut at 200, the name ends by px + 365, which leaves 95 for the rating, right-aligned at px +
  // 460.
  c.text(fitted(g, userName, name, 200), px + 165, mid - 18, name);
  const engine::TextStyle city =
      style(engine::Font::Normal, kLeaderboardInk, engine::HAlign::Left, 0.55);
  c.text(fitted(g, userCity, city, 200), px + 165, mid + 22, city);
  // An empty low part means the rating was not split and goes on one line; otherwise the high part
  // stands above the low part.
  if (userRating_low.empty()) {
    c.text(std::to_string(userRating), px + 460, mid,
           style(engine::Font::Large, kLeaderboardInk, engine::HAlign::Right, 0.6));
  } else {
    c.text(std::to_string(userRating_high), px + 460, mid - 14,
           style(engine::Font::Large, kLeaderboardInk, engine::HAlign::Right, 0.55));
    c.text(userRating_low, px + 460, mid + 28,
           style(engine::Font::Normal, kLeaderboardInk, engine::HAlign::Right, 0.6));
  }
}

void Leaderboard_holder_separation::drawRow(engine::Canvas& c, double px, double py) {
  c.sprite("Leaderboard_holder_separation", 0, px, py);
}

// ---------------------------------------------------------------- period buttons

engine::Rect Leaderboard_period::box() const {
  return {x - 72, y - 32, 144, 64};
}

void Leaderboard_period::onStepEnd() {
  // The button copies the popup's position at each step so that they move together, and removes
  // itself once the popup is gone.
  Leaderboard_view* v = view.get();
  if (!v) return destroy();
  x = v->x + dx;
  y = v->y + dy;
  depth = v->depth - 2;
  engine::Game& g = game();
  // A press on the period already selected is ignored, so it neither empties the list nor asks for
  // it again.
  if (!v->interactive() || !g.input().pressedGui(box()) || selected) return;
  Sound_Adapter_play(g, 0, 100, false);
  v->selectPeriod(key);
  // The old period's rows go at once; otherwise they would stand under the newly selected button
  // until the answer came.
  v->clearRows();
  Leaderboard_location* loc = v->ins_location.get();
  Leaderboard_getTopScore(g, key, loc ? loc->key : "");
}

void Leaderboard_period::onDrawGui(engine::Canvas& c) {
  if (!view) return;
  c.sprite("Leaderboard_period", image, x, y, 1, 1, 0, selected ? kDimmed : engine::colours::white);
  // The remainder keeps the index within the three labels.
  c.text(kPeriodLabels[image % 3], x, y - 2,
         style(engine::Font::Normal, selected ? engine::Colour::rgb(40, 28, 10) : kBrown,
               engine::HAlign::Center, 0.62));
}

// ---------------------------------------------------------------- location toggle

void Leaderboard_location::onCreate() {
  // The country is read once, when the toggle is made. From here on key holds the list being
  // shown, while text names the one a press would switch to.
  local_key = GeoLocation_country();
  worldwide = true;
  key = worldwide_key;
  text = local_key;
}

engine::Rect Leaderboard_location::box() const {
  return {x - 100, y - 45, 200, 90};
}

void Leaderboard_location::toggle() {
  // With local_key "RU", the first press gives key "RU" and text "Worldwide"; the second restores
  // the world key and text "RU".
  worldwide = !worldwide;
  key = worldwide ? worldwide_key : local_key;
  text = worldwide ? local_key : worldwide_text;
}

void Leaderboard_location::onStepEnd() {
  Leaderboard_view* v = view.get();
  if (!v) return destroy();
  x = v->x + dx;
  y = v->y + dy;
  depth = v->depth - 2;
  engine::Game& g = game();
  if (!v->interactive() || !g.input().pressedGui(box())) return;
  Sound_Adapter_play(g, 0, 100, false);
  // Must come before the request, which sends the key that toggle has just set. The period stays
  // as selected.
  toggle();
  v->clearRows();
  Leaderboard_getTopScore(g, v->selectedPeriod(), key);
}

void Leaderboard_location::onDrawGui(engine::Canvas& c) {
  if (!view) return;
  c.sprite("Leaderboard_location", 0, x, y);
  // On offer: the world while local, else the country (its flag when the game has one).
  if (!worldwide) {
    c.text(text, x, y - 2, style(engine::Font::Normal, kBrown, engine::HAlign::Center, 0.6));
    return;
  }
  // For "RU" this looks for the sprite "Leaderboard_flag_RU"; a country without a flag sprite is
  // shown by its code.
  const std::string flag = "Leaderboard_flag_" + text;
  if (!text.empty() && game().sprites().has(flag)) {
    c.sprite(flag, 0, x, y, 0.3, 0.3);
  } else {
    c.text(text, x, y - 2, style(engine::Font::Large, kBrown, engine::HAlign::Center, 0.6));
  }
}

// ---------------------------------------------------------------- the popup

void Leaderboard_view::onCreate() {
  popup_scroll::onCreate();
  panel = "popup_panel";
  scroll_w = kListW;
  scroll_h = kListH;
  scroll_yoffet = -10;
  zone = "Leaderboard_zone";
  engine::Game& g = game();
  // Makes one button and ties it to this popup. The position is set here as well as in the
  // button's own step, so it is right before that step first runs.
  auto period = [&](const char* key, int image, double dx) {
    auto& b = g.create<Leaderboard_period>();
    b.key = key;
    b.image = image;
    b.dx = dx;
    // Counted from the centre: in a panel 900 high this is -450 + 190 = -260, which is 190 below
    // the top edge.
    b.dy = -panelHeight() / 2 + 190;
    b.view = this;
    b.x = x + dx;
    b.y = y + b.dy;
    return engine::Ref<Leaderboard_period>(&b);
  };
  ins_week = period("WEEK", 0, -160);
  ins_month = period("MONTH", 1, 0);
  ins_year = period("TOTAL", 2, 160);
  // The starting choice; Leaderboard_showList may select another period straight after creation.
  selectPeriod("WEEK");
  // Set before the toggle is placed, because the toggle, the OK button and button_y share this
  // line.
  line_y = panelHeight() / 2 - 70;
  auto& loc = g.create<Leaderboard_location>();
  loc.dx = location_dx;
  loc.dy = line_y;
  loc.view = this;
  ins_location = &loc;
}

void Leaderboard_view::setUpLines() {
  popup_scroll::setUpLines();
  // Replaces the base's value, so that button_y agrees with the line where OK is drawn and
  // pressed.
  button_y = line_y;
}

void Leaderboard_view::onAlarm(int i) {
  // Waits behind any points popup, not only the ones opened before it.
  if (i == 0 && paused && game().first<Leaderboard_popup_points>()) {
    // The alarm is set again instead of being passed to the base, so the popup stays paused and
    // checks again in ten frames, a third of a second.
    alarm[0] = kParkFrames;
    return;
  }
  popup_scroll::onAlarm(i);
}

void Leaderboard_view::onStep() {
  popup_scroll::onStep();
}

bool Leaderboard_view::interactive() const {
  // The period and location buttons ask this too, so one test decides for every press on the
  // popup.
  return !paused && !exit_ && !goingToCenter && alive();
}

void Leaderboard_view::onStepEnd() {
  popup_scroll::onStepEnd();
  if (!interactive()) return;
  engine::Game& g = game();
  // The press area is a square of 132 around OK: with ok_dx at 125 it runs from x + 59 to x + 191.
  if (g.input().pressedGui({x + ok_dx - 66, y + line_y - 66, 132, 132})) {
    Sound_Adapter_play(g, 0, 100, false);
    onUser(0);
  }
}

void Leaderboard_view::onDrawGui(engine::Canvas& c) {
  popup_scroll::onDrawGui(c);
  const double ty = y - panelHeight() / 2 + 75;
  c.sprite("Leaderboard_lettering", 0, x, ty);
  c.text("Рейтинг", x, ty - 4, style(engine::Font::Large, kBrown, engine::HAlign::Center, 0.75));
  const double s = 0.55 * Tweetline_nullnulljumpjump(okTween, 0.3, "", 0.9, 1);
  c.sprite("popup_button_ok", 0, x + ok_dx, y + line_y, s, s);
}

void Leaderboard_view::onDestroy() {
  // The four buttons are not part of the popup and are removed with it here. One that has already
  // gone gives null and is skipped.
  for (engine::Entity* e : std::initializer_list<engine::Entity*>{
           ins_week.get(), ins_month.get(), ins_year.get(), ins_location.get()})
    if (e) e->destroy();
  popup_scroll::onDestroy();
}

void Leaderboard_view::selectPeriod(const std::string& key) {
  // Setting each flag from the comparison also clears the former choice, so at most one button is
  // selected. A key that matches none leaves no selection, and selectedPeriod then answers "WEEK".
  for (auto* b : {ins_week.get(), ins_month.get(), ins_year.get()})
    if (b) b->selected = b->key == key;
}

std::string Leaderboard_view::selectedPeriod() const {
  for (auto* b : {ins_week.get(), ins_month.get(), ins_year.get()})
    if (b && b->selected) return b->key;
  return "WEEK";
}

void Leaderboard_view::clearRows() {
  // The scroll's list is cleared when there is a scroll, and the popup's own list in either case,
  // so rows still waiting there go as well.
  if (Scroll_GUI* s = scroll.get()) {
    Scroll_freeRows(s->list);
    Scroll_refresh(*s);
  }
  Scroll_freeRows(list);
}

void Leaderboard_view::setRows(std::vector<engine::Ref<Scroll_parent_GUI>> rows) {
  if (Scroll_GUI* s = scroll.get()) {
    // The list holds only references, so the old row entities are freed before their references
    // are overwritten.
    Scroll_freeRows(s->list);
    s->list = std::move(rows);
    Scroll_refresh(*s);
    // Runs after the refresh, since it reads the rows' Ystart and the scroll's height.
    scrollToMe();
  } else {
    Scroll_freeRows(list);
    list = std::move(rows);
  }
}

void Leaderboard_view::scrollToMe() {
  Scroll_GUI* s = scroll.get();
  if (!s) return;
  double target = 0;
  // Separators fail the cast and are passed over. Without a row of the player's the target stays
  // 0, the top.
  for (const auto& r : s->list)
    if (auto* row = dynamic_cast<Leaderboard_holder*>(r.get()); row && row->mine) {
      // Puts the middle of the row at the middle of the list: Ystart 1100 in a height of 545 gives
      // 1100 - 272.5 + 55 = 882.5. For the first rows the result is negative and is passed on as
      // it is.
      target = row->Ystart - s->heigth / 2 + kRowH / 2;
      break;
    }
  Scroll_moveToPixels(*s, target);
}

void Leaderboard_view::arrived() {
  // Rows given before the scroll existed could not be centred by setRows, so it is done on
  // arrival.
  scrollToMe();
}

// ---------------------------------------------------------------- opening

void Leaderboard_showList(engine::Game& g, std::vector<Leaderboard_rowPlan> plans,
                          const std::string& period) {
  std::vector<engine::Ref<Scroll_parent_GUI>> rows;
  for (const Leaderboard_rowPlan& p : plans) {
    if (p.separator) {
      rows.emplace_back(&g.create<Leaderboard_holder_separation>());
    } else {
      auto& row = g.create<Leaderboard_holder>();
      row.setUp(p);
      rows.emplace_back(&row);
    }
  }
  // A popup on its way out does not count: rows given to it would vanish with it, so a new one is
  // opened instead.
  Leaderboard_view* view = nullptr;
  for (Leaderboard_view* v : g.all<Leaderboard_view>())
    if (!v->exit_) view = v;
  if (!view) view = &g.create<Leaderboard_view>();
  // Comes after the creation, because onCreate selects "WEEK" and would undo an earlier choice.
  if (!period.empty()) view->selectPeriod(period);
  view->setRows(std::move(rows));
}

void Leaderboard_closeAll(engine::Game& g) {
  for (Leaderboard_view* v : g.all<Leaderboard_view>()) v->onUser(0);
}

std::string Leaderboard_toggleKey(engine::Game& g) {
  // Takes the first popup that has a toggle, so a list asked for after an award keeps the location
  // the player chose.
  for (Leaderboard_view* v : g.all<Leaderboard_view>())
    if (Leaderboard_location* l = v->ins_location.get()) return l->key;
  return "";
}
