#pragma once
// The online match controller: the online table's link to the room record.
// It reads the room once, then listens to it; builds the table from the
// record's game document and applies every new document another client (or
// the room service) writes; keeps this player's heartbeat; times the turn and
// passes it on time-out; asks the service to jump the turn of a silent player
// and to drop one gone for good; and, after the match, follows the record to
// the follow-up room.
//
// The table sees it as its Dominoes_Online_Game_controller (whose turn it is
// by the room, the room's boneyard order, the write of a move).
#include <deque>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "engine/game.h"
#include "online/move_sender.h"
#include "online/room_backoff.h"
#include "rules/table.h"
#include "table/online_seam.h"
#include "ui/buttons.h"

class RealTime_OnlineRoom_game : public Dominoes_Online_Game_controller {
 public:
  static constexpr double kFrameMs = 1000.0 / 30.0;
  // At most one request of the same kind for the same case this often.
  static constexpr int kRequestGapFrames = 60;
  static constexpr int kHeartbeatFrames = 30;
  static constexpr int kPassFrames = 60;
  // The estimate of the server's time runs at most this far past the newest one seen.
  static constexpr double kEstimateLeadMs = 2000;

  // How the table was left (Over: the match had ended and its room was gone
  // when the end had been shown; nothing is lost).
  enum class End { None, FollowUp, Alone, NotInvited, Dropped, RoomGone, Exit, BadRoom, Over };

  void onCreate() override;
  void onAlarm(int i) override;
  void onStep() override;
  void onAsync(const engine::AsyncEvent& e) override;
  void onDraw(engine::Canvas&) override {}
  void onDrawGui(engine::Canvas& c) override;
  void onDestroy() override;
  bool publish(const std::string& json) override;
  void followUp() override;

  std::string myUid;
  std::string myTimestamp_ref;  // Matchmaking/GameRooms/<roomID>/players/<myUid>
  int request_match_once = engine::kNone;
  int request_match = engine::kNone;
  nlohmann::json matchData = nlohmann::json::object();  // the room record, last received
  std::string playerTurn;
  std::optional<long long> timestamp;   // "data"."timestamp" last seen
  std::optional<double> timestamp_ref;  // the server's time now, estimated
  bool firstRead = true;
  std::map<std::string, long long> players;  // uid -> latest heartbeat
  std::vector<std::string> players_order;
  // The periods, from the settings ONLINE_JUMP_TURN_MS, ONLINE_DROP_PLAYER_MS,
  // ONLINE_MOVE_TIME_MS and ONLINE_HEARTBEAT_MS when the controller is made.
  long long limit_ms_jumpTurn = 10000;
  long long limit_ms_dropPlayer = 20000;
  long long limit_ms_moveTime = 25000;
  int heartbeatFrames = kHeartbeatFrames;
  std::string var_change;

  End ended = End::None;
  // The room the match was followed to (End::FollowUp).
  std::string followedTo;
  // The follow-up room has been asked for by this client.
  bool followUpAsked = false;
  // The room service has been told that this player leaves (or needs no telling).
  bool exitSent = false;

  // The uid after playerTurn in players_order, going round, skipping uids
  // absent from players; "" when none is present.
  std::string onlineRoom_nextTurn() const;
  // The share of the turn's time left (0 ... 1); nullopt while a time is unknown.
  std::optional<double> turnLeft() const;
  // The match on this table has ended (a winner popup opened).
  bool matchOver() const { return matchOver_; }
  // Tells the room service that this player leaves, unless it knows already.
  void exitOnce();
  // Documents received but held back while a round's end is still on show.
  std::size_t held() const { return pending_.size(); }

 protected:
  // The outside world, one call each (tests put a stand-in in their place).
  virtual std::string localUid() const;
  virtual int readRoom();    // the record once
  virtual int listenRoom();  // the record now and on every change
  virtual void stopListening(int handle);
  virtual int beat();                              // players/<myUid> := server time
  virtual int writeData(const std::string& json);  // "data" := json
  virtual void deleteRoom();
  virtual void sendJump(const std::string& newPlayerTurn);
  virtual void sendDrop(const std::string& player);
  virtual void sendExit();

 private:
  std::string roomRef(const std::string& child = "") const;
  void readOnce();
  void firstRecord(const nlohmann::json& record);
  void recordStep(const nlohmann::json& record);
  void updateStep(const nlohmann::json& data);
  void leaveStep(const std::string& uid);
  void timesStep();
  void requestsStep();
  void passTurn();
  // Writes a document of this client (a move, or a time-out PASS) to "data".
  bool sendDocument(const std::string& json, bool pass);
  void heartbeat();
  // Applies a document to the table now, or holds it while a round's end plays.
  void receive(const nlohmann::json& data);
  void apply(const nlohmann::json& data);
  bool holding() const;
  // The end of a round or of the match is still on show (the follow-up room waits for it).
  bool endOnShow() const;
  // Sends a jump or drop unless the same one went out in the last 2 s.
  void requestOnce(const std::string& key, bool drop, const std::string& uid);
  // Leaves the table for SCREEN with a message (empty title: none).
  void leave(End why, const std::string& title, const std::string& text, const std::string& screen,
             const std::string& room = "");
  void follow(const std::string& roomID);
  // The document this client last applied, for telling its own echo.
  bool isOwnEcho(const nlohmann::json& data) const;

  std::deque<nlohmann::json> pending_;
  std::map<std::string, long long> sentAt_;  // request key -> frame sent
  int heartbeatRequest_ = engine::kNone;
  long long heartbeatSentAt_ = 0;
  // Writes of this client's documents: handle -> (document, "data"."timestamp" when sent).
  struct Write {
    std::string json;
    std::optional<long long> since;
    bool pass = false;  // a time-out pass: the table already shows the room's document
  };
  std::map<int, Write> writes_;
  Write retry_;
  bool retryResync_ = false;
  OnlineRoom_backoff readBackoff_;
  OnlineMove_sender moveSender_;  // this player's writes that did not get through
  bool matchOver_ = false;
  bool hasFollowUp_ = false;
  long long newestBeat_ = 0;  // the newest server time seen (heartbeats, documents)
  std::string followUpTo_;
  bool tableBuilt_ = false;
  // The room can no longer be read after the match ended: the end plays out,
  // then the table goes to the follow-up room if one is known, else to the lobby.
  bool roomLost_ = false;
  void lostAfterEnd(const char* why);
};

// The table's exit button: plays the click, tells the room service and goes to
// the lobby. The back key leaves too (the controller's removal tells the room).
class Dominoes_Online_Game_exit : public RoomBack_gui {
 public:
  void onCreate() override;
  void onStepEnd() override;
};

// Opens the follow-up room of a finished match and announces it in the room's
// "data"; a failed creation is tried again, backing off from 1 s to 60 s.
class Dominoes_Online_winner_creating : public engine::Entity {
 public:
  void onCreate() override;
  void onAlarm(int i) override;
  void onAsync(const engine::AsyncEvent& e) override;

  std::string roomID;  // the finished match's room
  rules::Variant rules = rules::Variant::Draw;
  int request = engine::kNone;
  std::string newRoomID;

 private:
  void create();
  OnlineRoom_backoff backoff_;
};

// The texts of the online table.
inline constexpr const char* kOnlineTurnTimeText = "время поворота";
inline constexpr const char* kOnlineWonTitle = "You Won";
inline constexpr const char* kOnlineAllLeftText = "All Players Left";
inline constexpr const char* kOnlineDroppedTitle = "Соединение потеряно";
inline constexpr const char* kOnlineDroppedText = "Вы были отключены от матча";
inline constexpr const char* kOnlineRoomGoneText = "Комната не существует";
inline constexpr const char* kOnlineNotInvitedText = "Not Invited To This Match";
