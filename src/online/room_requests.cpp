/*
 * Builds the bodies of the room service's requests and sends them through one persistent transport
 * entity. The small functions fill in the fields for their context, and onlineRoom_send finds the
 * transport or creates it. The transport keeps two maps: requests in flight under their inner HTTP
 * handle, and refused requests waiting for a token. onAsync moves an entry between the two until a
 * final answer comes, which it posts again under the handle the caller got from send.
 */
#include "online/room_requests.h"

#include "backend/firebase.h"
#include "backend/service.h"
#include "log/log.h"
#include "online/room_controller.h"
#include "table/online_seam.h"

using nlohmann::ordered_json;

std::string onlineRoom_body(const std::string& token, const ordered_json& fields) {
  ordered_json body = ordered_json::object();
  body["token"] = token;
  // The token goes in first because ordered_json keeps the order of insertion. A field also named
  // "token" would overwrite its value here.
  for (auto it = fields.begin(); it != fields.end(); ++it) body[it.key()] = it.value();
  return body.dump();
}

// ---------------------------------------------------------------- transport

void RealTime_OnlineRoom_transport::onCreate() {
  // Answers may arrive after any change of screen; the requests outlive their senders.
  persistent = true;
}

int RealTime_OnlineRoom_transport::send(const std::string& function, ordered_json fields) {
  // The caller's handle is made here, apart from the HTTP call's own, so that it can stay the same
  // when the request is sent a second time.
  Pending p{engine::newRequestHandle(), function, std::move(fields)};
  const int handle = p.handle;
  post(p);
  return handle;
}

void RealTime_OnlineRoom_transport::post(const Pending& p) {
  // The token is read at the moment of posting, so a repeat picks up whatever token is stored
  // after the refresh.
  const int inner = Firebase_Functions_Call(
      p.function, onlineRoom_body(Firebase_Auth_getIdTokenLocal(), p.fields));
  byInner_[inner] = p;
}

void RealTime_OnlineRoom_transport::onAsync(const engine::AsyncEvent& e) {
  if (e.kind == engine::AsyncEvent::Kind::Backend) {
    auto it = awaitToken_.find(e.id);
    if (it == awaitToken_.end()) return;
    // Sent again whatever came of the refresh: a refused token then ends in
    // the caller's failure path instead of a request that never answers.
    Pending p = std::move(it->second);
    awaitToken_.erase(it);
    post(p);
    return;
  }
  if (e.kind != engine::AsyncEvent::Kind::Http) return;
  auto it = byInner_.find(e.id);
  if (it == byInner_.end() || e.status == engine::AsyncStatus::Progress)
    return;  // not ours, or a piece of a longer answer
  Pending p = std::move(it->second);
  byInner_.erase(it);
  // A first 401 parks the request. post() copies the retried flag along with the rest, so a second
  // 401 fails this test and is passed on to the caller.
  if (e.status == engine::AsyncStatus::Complete && e.httpStatus == 401 && !p.retried) {
    logging::warning("OnlineRoom", p.function + " refused the token; renewing it");
    p.retried = true;
    backend::Service::instance().expireIdToken();
    awaitToken_[Firebase_Auth_getIdToken()] = std::move(p);
    return;
  }
  // The caller's event is a copy of the HTTP one with just the id changed, so status, HTTP status
  // and body reach it as they came.
  engine::AsyncEvent out = e;
  out.id = p.handle;
  game().async().post(std::move(out));
}

int onlineRoom_send(engine::Game& g, const std::string& function, ordered_json fields) {
  auto* t = g.first<RealTime_OnlineRoom_transport>();
  if (!t) t = &g.create<RealTime_OnlineRoom_transport>();
  return t->send(function, std::move(fields));
}

// ---------------------------------------------------------------- contexts

namespace {

// One request per live room controller, each under its own room id; the last handle.
template <class Fill>
int forEachRoom(engine::Game& g, const char* function, Fill fill) {
  // With no live controller the loop sends nothing and this value goes back. With two controllers
  // there are two requests and the second handle is returned; the first is found in its own
  // controller's list.
  int last = engine::kNone;
  for (RealTime_OnlineRoom_controller* c : g.all<RealTime_OnlineRoom_controller>()) {
    ordered_json f = ordered_json::object();
    f["roomID"] = c->roomID;
    fill(f);
    last = onlineRoom_send(g, function, std::move(f));
    c->requests.push_back(last);
  }
  return last;
}

template <class Fill>
int forTable(engine::Game& g, const char* function, Fill fill) {
  Dominoes_Online_Game_controller* c = Dominoes_online(g);
  if (!c) return engine::kNone;
  ordered_json f = ordered_json::object();
  f["roomID"] = c->roomID;
  fill(f);
  return onlineRoom_send(g, function, std::move(f));
}

}  // namespace

int onlineRoom_search(engine::Game& g, const std::string& codeOrName) {
  return onlineRoom_send(g, "onlineRoom_search", ordered_json{{"CodeOrName", codeOrName}});
}

int onlineRoom_create(engine::Game& g, const std::string& name, bool private_,
                      const nlohmann::json& matchInitData) {
  ordered_json f = ordered_json::object();
  f["name"] = name;
  f["private_"] = private_ ? 1 : 0;
  // Plain json and ordered_json are different types; going through text converts one to the other
  // with nested values intact.
  f["matchInitData"] = ordered_json::parse(matchInitData.dump());
  return onlineRoom_send(g, "onlineRoom_create", std::move(f));
}

int onlineRoom_viewer(engine::Game& g) {
  return forEachRoom(g, "onlineRoom_viewer", [](ordered_json&) {});
}

int onlineRoom_startRequest(engine::Game& g, const nlohmann::json& playerList) {
  // Converted once, before the loop, since the lambda runs again for each controller.
  const ordered_json list = ordered_json::parse(playerList.dump());
  return forEachRoom(g, "onlineRoom_startRequest",
                     [&](ordered_json& f) { f["playerList"] = list; });
}

int onlineRoom_confirmation(engine::Game& g, bool accept) {
  return forEachRoom(g, "onlineRoom_confirmation",
                     [&](ordered_json& f) { f["confirmation"] = accept ? 1 : 0; });
}

int onlineRoom_start(engine::Game& g, const nlohmann::json& initData) {
  const ordered_json doc = ordered_json::parse(initData.dump());
  return forEachRoom(g, "onlineRoom_start", [&](ordered_json& f) { f["initData"] = doc; });
}

int onlineRoom_setPrivate(engine::Game& g, bool private_) {
  return forEachRoom(g, "onlineRoom_setPrivate",
                     [&](ordered_json& f) { f["private_"] = private_ ? 1 : 0; });
}

int onlineRoom_exit(engine::Game& g) {
  return forEachRoom(g, "onlineRoom_exit", [](ordered_json&) {});
}

int onlineRoom_game_jumpTurn(engine::Game& g, const std::string& newPlayerTurn) {
  return forTable(g, "onlineRoom_game_jumpTurn",
                  [&](ordered_json& f) { f["newPlayerTurn"] = newPlayerTurn; });
}

int onlineRoom_game_dropPlayer(engine::Game& g, const std::string& player) {
  return forTable(g, "onlineRoom_game_dropPlayer", [&](ordered_json& f) { f["player"] = player; });
}

int onlineRoom_game_exit(engine::Game& g) {
  return forTable(g, "onlineRoom_game_exit", [](ordered_json&) {});
}
