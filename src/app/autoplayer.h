#pragma once
// The auto-player: plays the local seat with the touches a person makes, from
// the first run (a name typed, the age set, the profile confirmed) and the main
// menu through whole matches, for tests and tools.
#include <chrono>
#include <cstdint>
#include <string>

#include "engine/game.h"
#include "rules/rng.h"
#include "rules/table.h"

struct AutoPlayOptions {
  rules::Variant rules = rules::Variant::Draw;
  int stage = -1;  // -1: the current stage of the ladder
  int matches = 1;
  bool strong = false;  // turn the opponent switch to the strong computer first
  // Online: "create:S" opens a room for S players (2-4), "join:CODE" joins the
  // room with that code; "" plays against the computer.
  std::string online;
  int idleTurns = 0;     // online: the first N own turns are left alone to time out
  int refuse = 0;        // online, joining: start requests refused before one is accepted
  bool exclude = false;  // online, creating: a room for 4, the last of S players left out
  int fps = 30;          // online: headless frames are paced at this many a second
  int linger = 0;        // the winner popup is left on show this many frames before it is closed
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
  // Ends the run with CODE (not 0) and a line on stderr.
  void fail(const std::string& why, int code = 1);
  bool busy();
  void onFirstRunLoading();
  void onFirstRun();
  void typeText(const std::string& text);
  void key(SDL_Scancode sc);
  void onMenu();
  void onRules();
  void onStages();
  void onTable();
  // One step of play at a match table (the winner popup, bones, a drag).
  void playTable();
  // Closes or answers the popup in front as a person does (YES: yes to every
  // question); true when it did, or waits for that popup to slide in.
  bool closePopups(bool yes = false);
  bool scoreAnswerAwaited();
  // Online play through the lobby, the room and the online table.
  void onOnlineMenu();
  void onLobby();
  void onRoom();
  void onOnlineTable();
  void pace();
  // What the last screen's message says about how the player left it.
  void leftScreen(const std::string& from);
  void out(const std::string& line);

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
  std::string closedSaid_;  // "title: text; " of the messages closed so far
  // Online.
  bool created_ = false;   // the create popup has been confirmed
  int createStep_ = 0;     // options chosen in the create popup so far
  bool searched_ = false;  // the code has been typed into the search
  int searchAge_ = 0;      // frames since the search, before asking again
  std::string room_;       // the room of the match
  std::string lastStatus_;
  bool excluded_ = false;
  int refused_ = 0;
  int lingered_ = 0;
  bool atTable_ = false;     // the online table was shown
  std::string idleTurnDoc_;  // the document of the own turn being left to time out
  int idleLeft_ = 0;
  int openingWait_ = 0;  // frames waited for every player before opening a deal
  int answerWait_ = 0;   // frames the accept and refuse buttons have been on show
  std::chrono::steady_clock::time_point nextFrame_{};
  std::chrono::steady_clock::time_point menuWaitFrom_{};  // the first wait at the menu
};
