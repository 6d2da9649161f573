#include "vscpu/popups.h"

#include <iostream>

#include "table/hooks.h"
#include "table/match_store.h"

void Popup_lastMatch::onCreate() {
  panel = "popup_panel_small";  // before the base places the panel by its size
  Popup_ask::onCreate();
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
  panel = "popup_panel_small";
  Popup_ask::onCreate();
  title = "Онлайн";
  text = "\nХотите, чтобы онлайн-игроки\nмогли пригласить вас,\nпока вы играете?";
}

void Dominoes_Online_Matchmaking_waiting_popup::onUser(int n) {
  if (n == 0 && Dominoes_onlineOfferHook) Dominoes_onlineOfferHook(game());
}
