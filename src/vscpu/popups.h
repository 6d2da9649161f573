#pragma once
// The questions of the versus-computer path: resuming the last match, and being
// visible to online players while playing.
#include "ui/popup.h"

// A yes/no question on the small panel whose title, of one or two lines, sits
// inside the panel's header band.
class Popup_askSmall : public Popup_ask {
 public:
  void onCreate() override;
  void onDrawGui(engine::Canvas& c) override;
};

// "Resume the last match?" Yes resumes it; no leaves the resume file for next time.
class Popup_lastMatch : public Popup_askSmall {
 public:
  void onCreate() override;
  void onUser(int n) override;
};

// The offer to be found by online players while playing the computer; yes hands
// it to the online part of the game.
class Dominoes_Online_Matchmaking_waiting_popup : public Popup_askSmall {
 public:
  void onCreate() override;
  void onUser(int n) override;
};
