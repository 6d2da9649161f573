#pragma once
// The online lobby: the list of rooms that wait for players, its refresh, the
// search by code, and the creation of a room.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "online/room_button.h"
#include "rules/table.h"
#include "ui/popup.h"
#include "ui/scroll.h"
#include "ui/tween.h"

// A room of the list; a tap enters it.
class Dominoes_Online_match_holder : public Scroll_holder_GUI {
 public:
  void onCreate() override;
  void onStepEnd() override;
  void drawRow(engine::Canvas& c, double x, double y) override;

  std::string roomID;
  std::string json;
  std::string name;
  int viewers = 0;
  rules::Variant rules = rules::Variant::Draw;
  int maxPlayers = 4;
  double width = 940, height = 170;
};

// The list: its search, the rows it shows and its scroll list.
class RealTime_OnlineRoom_search_controller : public RealTime_OnlineRoom_button_request {
 public:
  void onCreate() override;
  void onAlarm(int i) override;
  void onDraw(engine::Canvas&) override {}
  void onDrawGui(engine::Canvas& c) override;

  std::string CodeOrName;
  engine::Ref<Scroll_GUI> scroll;
  bool searched = false;  // a search has been answered

  // Searches again with CodeOrName, unless a search is pending.
  void searchAgain();
  bool pending() const { return request != engine::kNone; }
  std::vector<Dominoes_Online_match_holder*> rows() const;
  // Replaces the rows with the rooms of LIST (an object from room id to record).
  void show(const nlohmann::ordered_json& list);

 protected:
  void succeeded(const nlohmann::ordered_json& answer) override;
  double listTop() const { return y + 30; }
};
class Dominoes_Online_search_controller : public RealTime_OnlineRoom_search_controller {};

// Searches again every 30 s, and on a touch.
class RealTime_OnlineRoom_search_refresh : public engine::Entity {
 public:
  static constexpr int kFrames = 900;
  void onCreate() override;
  void onStep() override;
  void onStepEnd() override;
  void onDraw(engine::Canvas&) override {}
  void onDrawGui(engine::Canvas& c) override;
  int counter = kFrames;
};
class Dominoes_Online_refresh : public RealTime_OnlineRoom_search_refresh {};

// Opens the code entry; the entered text becomes the list's search.
class RealTime_OnlineRoom_search_filter : public engine::Entity {
 public:
  void onCreate() override;
  void onStepEnd() override;
  void onUser(int n) override;
  void onDraw(engine::Canvas&) override {}
  void onDrawGui(engine::Canvas& c) override;
};
class Dominoes_Online_search : public RealTime_OnlineRoom_search_filter {};

// The create button: asks for the rules, size and privacy, then creates the room.
class Dominoes_Online_create : public RealTime_OnlineRoom_button_request {
 public:
  void onCreate() override;
  void onStepEnd() override;
  void onDraw(engine::Canvas&) override {}
  void onDrawGui(engine::Canvas& c) override;
  // The create step of the popup's confirmation.
  void create(rules::Variant rules, int maxPlayers, bool private_);
  engine::Rect box() const;

  std::string nickname;
  engine::Ref<Popup_wait> clock_wait;

 protected:
  void succeeded(const nlohmann::ordered_json& answer) override;
  void failed(const engine::AsyncEvent& e) override;

 private:
  ui::TweenPhases tween_;
};

// The choice of rules, player count and privacy.
class Dominoes_Online_create_popup_players : public Popup_ask {
 public:
  struct Option {
    double dx, dy;
    int row;    // 0 rules, 1 maxPlayers, 2 private
    int value;  // on row 0, the number of a rules variant; for privacy: 1 private, 0 open
  };
  static constexpr double kRadius = 75;
  static const Option kOptions[8];

  void onCreate() override;
  void onStepEnd() override;
  void onUser(int n) override;
  void onDrawGui(engine::Canvas& c) override;

  rules::Variant rules = rules::Variant::Draw;
  int maxPlayers = 4;
  bool private_ = false;
  engine::Ref<Dominoes_Online_create> creator;

 protected:
  void setUpLines() override;
};

inline constexpr const char* kAnonymousName = "Анонимный";
