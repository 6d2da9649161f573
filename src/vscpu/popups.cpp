#include "vscpu/popups.h"

#include <algorithm>
#include <iostream>

#include "table/hooks.h"
#include "table/match_store.h"

namespace {

// The small panel's header band, from its top edge (panel units).
constexpr double kBandTop = 6, kBandHeight = 154;

}  // namespace

void Popup_askSmall::onCreate() {
  panel = "popup_panel_small";  // before the base places the panel by its size
  Popup_ask::onCreate();
}

void Popup_askSmall::onDrawGui(engine::Canvas& c) {
  title_draw = false;
  Popup_ask::onDrawGui(c);
  if (title.empty()) return;
  engine::Game& g = game();
  engine::TextStyle st;
  st.font = engine::Font::Large;
  st.colour = engine::colours::white;
  st.halign = engine::HAlign::Center;
  st.valign = engine::VAlign::Middle;
  // Leading line breaks only push the words down; the band centres what is written.
  const std::size_t first = title.find_first_not_of('\n');
  const std::string words = first == std::string::npos ? "" : title.substr(first);
  const int lines = 1 + static_cast<int>(std::count(words.begin(), words.end(), '\n'));
  const double room = panelWidth() - 80;
  double scale = lines > 1 ? 0.78 : 1.0;
  for (const std::string& line : g.text().lines(words, st.font, 1, -1))
    scale = std::min(scale, room / std::max(1.0, g.text().width(line, st.font)));
  st.scale = scale;
  st.lineHeight = g.text().lineSkip(st.font, scale) * 0.95;
  const double bandMiddle = y - panelHeight() / 2 + kBandTop + kBandHeight / 2;
  c.text(words, x, bandMiddle, st);
}

void Popup_lastMatch::onCreate() {
  Popup_askSmall::onCreate();
  title = "\nВосстановить\nпоследний матч?";
  text = "\n\nигру незавершенной\n\nхотите ее возобновить??";
}

void Popup_lastMatch::onUser(int n) {
  if (n != 0) return;
  // The file was checked when the question opened; should it have gone bad since,
  // start afresh rather than leave the player on the menu with nothing done.
  if (!Dominoes_stage_load(game())) game().goTo("vsCPU_chooseRules");
}

void Dominoes_Online_Matchmaking_waiting_popup::onCreate() {
  Popup_askSmall::onCreate();
  title = "Онлайн";
  // The first letter is a Latin X, as the game has always shown it.
  text = "Xотите быть видимым для\nонлайн-игроков?\nВаша игра может быть прервана.";
}

void Dominoes_Online_Matchmaking_waiting_popup::onUser(int n) {
  if (n == 0 && Dominoes_onlineOfferHook) Dominoes_onlineOfferHook(game());
}
