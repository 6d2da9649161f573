#pragma once
// The remote block flag and the screen it leads to.
#include <string>

#include "engine/game.h"

// Asks once for the flag at the setting BLOCKED_URL. A complete answer with
// HTTP 200 and the body `true` sends the game to "blocked" from whatever screen
// is shown; any other answer, or a failure, changes nothing and is not retried.
// It lives across screens until its answer has been dealt with, then removes itself.
class BlockGame_remote : public engine::Entity {
 public:
  void onCreate() override;
  void onAsync(const engine::AsyncEvent& e) override;
  void onStepEnd() override;

  int request = engine::kNone;
  bool blocking = false;  // a true flag arrived; waiting for the screen to be "blocked"
};
BlockGame_remote& BlockGame_remote_ensure(engine::Game& g);

// True when the text of a flag answer means "blocked" (the JSON value true).
bool BlockGame_isTrue(const std::string& body);

// The "blocked" screen's message: the game is not available; nothing leads on.
class Blocked_message : public engine::Entity {
 public:
  void onCreate() override;
  void onDraw(engine::Canvas&) override {}
  void onDrawGui(engine::Canvas& c) override;
};

inline constexpr const char* kBlockedTitle = "Игра недоступна";
inline constexpr const char* kBlockedText =
    "Эта версия игры сейчас не работает.\nПриносим извинения.";
