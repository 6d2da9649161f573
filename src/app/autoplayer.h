#pragma once
// The auto-player: plays the local seat with the touches a person makes, from
// the first run (a name typed, the age set, the profile confirmed) and the main
// menu through whole matches, for tests and tools.
#include <cstdint>
#include <string>

#include "engine/game.h"
#include "rules/rng.h"

struct AutoPlayOptions {
  int rules = 0;
  int stage = -1;  // -1: the current stage of the ladder
  int matches = 1;
  bool strong = false;  // turn the opponent switch to the strong computer first
};

class AutoPlayer : public engine::Entity {
 public:
  explicit AutoPlayer(AutoPlayOptions o);
  void onCreate() override;
  void onStepEnd() override;

  AutoPlayOptions options;
  int finished = 0;   // matches finished (winner popup confirmed)
  int exitCode = -1;  // set when the run is over: 0 done, else a fault
  std::string fault;

 private:
  // Queues a touch for the next frames at a point of the screen layer.
  void down(double x, double y);
  void move(double x, double y);
  void up(double x, double y);
  void tap(double x, double y);
  void fail(const std::string& why);
  bool busy();
  void onFirstRunLoading();
  void onFirstRun();
  void typeText(const std::string& text);
  void key(SDL_Scancode sc);
  void onMenu();
  void onRules();
  void onStages();
  void onTable();
  bool answerPopups();

  rules::Rng rng_;
  // A gesture in progress: frames left and what comes next.
  struct Step {
    int kind = 0;  // 1 down, 2 move, 3 up
    double x = 0, y = 0;
    int target = -1;  // >= 0: the laid tile whose place is aimed at, read when the step runs
  };
  Step plan_[8];
  int planLen_ = 0, planAt_ = 0;
  int wait_ = 0;
  long long lastProgress_ = 0;
  std::string lastScreen_;
  int lastDocs_ = 0;
  int tapsOnScreen_ = 0;
  bool sawWinner_ = false;
  // The first run: the name typed (0 not yet, 1 typed, 2 confirmed with Enter).
  int nameStep_ = 0;
  std::string nickname_;
  int exitWait_ = 0;
};
