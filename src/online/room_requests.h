#pragma once
// The room service's requests: one function per cloud function, each POSTing
// one JSON object whose first field is the stored id token.
//
// Contexts: the room functions act for every live room controller (normally
// the room screen's, plus the background watcher while it lives); each sends
// its own request with its own room id and keeps the handle in its `requests`.
// The table functions act for the online match controller of the screen and
// keep no list. Search and create stand alone. A function that sends nothing
// returns engine::kNone.
//
// Every request goes through the room transport: an answer of 401 makes it
// refresh the id token at once and send the request once more with the new
// one; the caller sees only the final answer, as an Http event under the
// handle the function returned (status Complete, HTTP status, body).
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "engine/game.h"

// --- stand-alone ---
// "CodeOrName": "" lists the public rooms; any other text finds rooms by code or name.
int onlineRoom_search(engine::Game& g, const std::string& codeOrName);
// A new room named NAME; matchInitData = {"rules", "maxPlayers"}.
int onlineRoom_create(engine::Game& g, const std::string& name, bool private_,
                      const nlohmann::json& matchInitData);

// --- room controllers ---
int onlineRoom_viewer(engine::Game& g);
int onlineRoom_startRequest(engine::Game& g, const nlohmann::json& playerList);
int onlineRoom_confirmation(engine::Game& g, bool accept);
// INITDATA is the opening game document (its "timestamp" the server-time placeholder).
int onlineRoom_start(engine::Game& g, const nlohmann::json& initData);
int onlineRoom_setPrivate(engine::Game& g, bool private_);
int onlineRoom_exit(engine::Game& g);

// --- the online match controller ---
int onlineRoom_game_jumpTurn(engine::Game& g, const std::string& newPlayerTurn);
int onlineRoom_game_dropPlayer(engine::Game& g, const std::string& player);
int onlineRoom_game_exit(engine::Game& g);

// The JSON text of a request body: "token" first, then FIELDS in their order
// (nested objects and arrays stay objects and arrays).
std::string onlineRoom_body(const std::string& token, const nlohmann::ordered_json& fields);

// Sends FUNCTION with FIELDS through the room transport (created on first use,
// it lives for the whole run) and returns the caller's handle.
int onlineRoom_send(engine::Game& g, const std::string& function, nlohmann::ordered_json fields);

// The room transport: keeps every request until its final answer arrives, so a
// refused token can be renewed and the request sent again under the same handle.
class RealTime_OnlineRoom_transport : public engine::Entity {
 public:
  void onCreate() override;
  void onAsync(const engine::AsyncEvent& e) override;

  int send(const std::string& function, nlohmann::ordered_json fields);
  // Requests still waiting for their final answer.
  std::size_t pending() const { return byInner_.size(); }

 private:
  struct Pending {
    int handle;  // the caller's
    std::string function;
    nlohmann::ordered_json fields;
    bool retried = false;
  };
  void post(const Pending& p);
  std::map<int, Pending> byInner_;     // inner HTTP handle -> request
  std::map<int, Pending> awaitToken_;  // token request -> request refused with 401
};
