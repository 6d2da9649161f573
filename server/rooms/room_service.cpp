#include "server/rooms/room_service.h"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <chrono>
#include <cstdio>
#include <vector>

#include "log/log.h"
#include "server/clock.h"
#include "server/db/database.h"
#include "server/db/room_moves.h"
#include "server/db/tree.h"
#include "server/http/event_stream.h"
#include "server/rooms/room_code.h"
#include "server/rooms/room_fields.h"
#include "server/services.h"

namespace server::rooms {

namespace {

constexpr int kMaxAttempts = 8;
constexpr std::size_t kMaxListed = 50;

db::Path roomPath(const std::string& id) {
  db::Path p;
  p.keys = {"Matchmaking", "GameRooms", id};
  return p;
}

void answer(const http::ExchangePtr& ex, const Outcome& out) {
  if (out.refusal)
    return ex->respond(
        functions::error(out.refusal->status, out.refusal->name, out.refusal->message));
  ex->respond(
      http::jsonResponse(200, out.answer.dump(-1, ' ', false, json::error_handler_t::replace)));
}

void refuse(const http::ExchangePtr& ex, unsigned status, const std::string& message) {
  answer(ex, Outcome::refuse(status, message));
}

std::string lowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

const json& field(const json& body, const char* key) {
  static const json kNull;
  auto it = body.find(key);
  return it == body.end() ? kNull : *it;
}

}  // namespace

RoomService::RoomService(Services& services, functions::Registry& registry, RoomPeriods periods)
    : services_(services), periods_(periods), timer_(pool_.get_executor()) {
  // The database's rules allow a player's own pass on time-out from then on.
  db::setRoomMoveTimeOut(periods.moveTime);
  addFunctions(registry);
}

RoomService::~RoomService() {
  stop();
}

void RoomService::start() {
  if (started_) return;
  started_ = true;
  // Every change below the rooms, handled on the service's own threads.
  feed_ = std::make_shared<http::LocalStream>(
      pool_, [this](const std::string& n, const std::string& d) { onEvent(n, d); });
  db::Path rooms;
  rooms.keys = {"Matchmaking", "GameRooms"};
  // The first event holds every room there is: the index starts from it.
  services_.database.listen(rooms, db::Caller::server(), feed_);
  scheduleTick();
}

void RoomService::stop() {
  if (stopping_.exchange(true)) return;
  timer_.cancel();
  if (feed_) feed_->end();
  pool_.join();
}

Context RoomService::context(const std::string& caller) const {
  Context c;
  c.caller = caller;
  c.now = nowMs();
  c.periods = periods_;
  return c;
}

void RoomService::change(const std::string& id, Rule rule, Reply reply,
                         std::function<Outcome()> missing, int attempt) {
  db::Path path = roomPath(id);
  json before = services_.database.read(path, db::Caller::server()).value;
  if (!before.is_object()) {
    index(id, nullptr);
    return reply(missing ? missing() : Outcome::refuse(404, "No such room"));
  }
  json after = before;
  Outcome out = rule(after);
  if (out.refusal || after == before) return reply(out);
  db::Write w;
  w.path = path;
  w.caller = db::Caller::server();
  w.ifMatch = db::etagOf(before);
  if (after.is_null()) {
    w.kind = db::WriteKind::remove;
  } else {
    w.kind = db::WriteKind::update;
    w.value = roomPatch(before, after);
  }
  services_.database.write(
      std::move(w), [this, id, rule, reply, missing, attempt, after, out](db::WriteResult r) {
        if (r.status == 200) {
          index(id, after);
          return reply(out);
        }
        // Someone wrote to the room since it was read: read it again.
        if (r.status == 412 && attempt + 1 < kMaxAttempts && !stopping_) {
          boost::asio::post(pool_, [=, this] { change(id, rule, reply, missing, attempt + 1); });
          return;
        }
        reply(r.status == 412   ? Outcome::refuse(409, "The room is changing; try again")
              : r.status == 503 ? Outcome::refuse(503, "The store is unavailable; try again")
                                : Outcome::refuse(500, "The room could not be written"));
      });
}

void RoomService::create(json room, std::function<void(std::string, unsigned)> done, int attempt) {
  std::string id = newRoomCode();
  db::Write w;
  w.path = roomPath(id);
  w.caller = db::Caller::server();
  w.ifMatch = "null_etag";  // only where no room is yet
  w.value = room;
  services_.database.write(std::move(w), [this, id, room, done, attempt](db::WriteResult r) {
    if (r.status == 200) {
      index(id, room);
      return done(id, 200);
    }
    if (r.status == 412 && attempt + 1 < kMaxAttempts && !stopping_) {
      boost::asio::post(pool_, [=, this] { create(room, done, attempt + 1); });
      return;
    }
    done("", r.status);
  });
}

void RoomService::index(const std::string& id, const json& room) {
  if (!room.is_object()) {
    std::lock_guard marks(pendingMutex_);
    marked_.erase(id);
  }
  std::lock_guard lock(indexMutex_);
  if (!room.is_object()) {
    rooms_.erase(id);
    return;
  }
  rooms_[id] = listingOf(room);
}

RoomService::Listing RoomService::listingOf(const json& room) {
  Listing l;
  l.summary = roomSummary(room);
  auto created = room.find("created");
  l.created = created != room.end() && created->is_number() ? created->get<std::int64_t>() : 0;
  l.listed = roomListed(room);
  l.isPrivate = room.contains("private_");
  return l;
}

std::string RoomService::search(const std::string& text) {
  const auto code = text.empty() ? std::nullopt : roomCodeOf(text);
  const std::string name = lowerAscii(text);
  auto matches = [&](const std::string& id, const Listing& l) {
    if (text.empty()) return l.listed;
    auto n = l.summary.find("name");
    bool byName = l.listed && n != l.summary.end() && n->is_string() &&
                  lowerAscii(n->get<std::string>()) == name;
    return byName || (code && *code == id);
  };
  auto newestFirst = [](const auto& a, const auto& b) {
    return a.second->created > b.second->created;
  };
  // On a shared store the index may lag what other processes wrote. First
  // every batch committed so far is dispatched and the service waits for
  // its events of rooms to be handled: then the index is as the store is.
  // When that cannot be done in time, each room listed is read afresh.
  const bool current =
      services_.database.catchUpThrough(feed_.get(), std::chrono::milliseconds(250));
  std::vector<std::pair<std::string, const Listing*>> found;
  std::unique_lock lock(indexMutex_);
  for (const auto& [id, l] : rooms_)
    if (matches(id, l)) found.emplace_back(id, &l);
  std::stable_sort(found.begin(), found.end(), newestFirst);
  std::vector<std::pair<std::string, Listing>> fresh;
  if (!current) {
    // Another process may have changed a room a moment ago, before the
    // change reached this process's index: each room listed is read afresh
    // (the index learns it too), so a room that filled up or closed there
    // is not offered here.
    std::vector<std::string> ids;
    for (const auto& f : found) ids.push_back(f.first);
    // A room asked for by its code is looked up even when this index has
    // not heard of it yet (made through another process a moment ago).
    if (code && !rooms_.count(*code)) ids.insert(ids.begin(), *code);
    found.clear();
    lock.unlock();
    for (const auto& id : ids) {
      if (fresh.size() == kMaxListed) break;
      json now;
      try {
        now = services_.database.read(roomPath(id), db::Caller::server()).value;
      } catch (const std::exception& e) {
        logging::error("rooms",
                       logging::format("reading room %s for a search: %s", id.c_str(), e.what()));
        continue;
      }
      index(id, now);
      if (!now.is_object()) continue;
      Listing l = listingOf(now);
      if (matches(id, l)) fresh.emplace_back(id, std::move(l));
    }
    for (const auto& [id, l] : fresh) found.emplace_back(id, &l);
    std::stable_sort(found.begin(), found.end(), newestFirst);
  }
  if (found.size() > kMaxListed) found.resize(kMaxListed);
  // Newest first: the order of the keys is the order of the list.
  nlohmann::ordered_json list = nlohmann::ordered_json::object();
  for (const auto& [id, l] : found) list[id] = nlohmann::ordered_json::parse(l->summary.dump());
  nlohmann::ordered_json out = {{"list", list}};
  return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void RoomService::addFunctions(functions::Registry& registry) {
  using functions::Call;
  // Wraps a function: the body's size, the caller and the room id checked first.
  // Every function but the search changes a room.
  auto add = [&](const char* name, bool needsRoom, auto handler) {
    bool writes = std::string_view(name) != "onlineRoom_search";
    registry.add(
        name,
        [needsRoom, handler](Call& call) {
          const auto& ex = call.exchange;
          if (ex->request().body().size() > kMaxBodyBytes)
            return refuse(ex, 400, "The body is larger than 16 KiB");
          std::string id;
          if (needsRoom) {
            const json& v = field(call.body, "roomID");
            auto code = v.is_string() ? roomCodeOf(v.get<std::string>()) : std::nullopt;
            if (!code) return refuse(ex, 400, "\"roomID\" is not a room code");
            id = *code;
          }
          handler(call, call.caller->uid, id);
        },
        true, writes);
  };
  auto reply = [](const http::ExchangePtr& ex) {
    return [ex](const Outcome& out) { answer(ex, out); };
  };

  add("onlineRoom_search", false, [this](Call& call, const std::string&, const std::string&) {
    const json& v = field(call.body, "CodeOrName");
    json text = v.is_null() ? json("") : v;
    if (auto p = textProblem(text, "CodeOrName", kMaxSearchChars, true); !p.empty())
      return refuse(call.exchange, 400, p);
    std::string s = text.get<std::string>();
    // Spaces around a typed code or name are not part of it.
    while (!s.empty() && s.front() == ' ') s.erase(0, 1);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    call.exchange->respond(http::jsonResponse(200, search(s)));
  });

  add("onlineRoom_create", false, [this](Call& call, const std::string& uid, const std::string&) {
    const auto& ex = call.exchange;
    if (auto p = textProblem(field(call.body, "name"), "name", kMaxNameChars); !p.empty())
      return refuse(ex, 400, p);
    auto isPrivate = truthValue(field(call.body, "private_"));
    if (!isPrivate) return refuse(ex, 400, "\"private_\" must be 1 or 0");
    std::string problem;
    auto init = matchInitOf(field(call.body, "matchInitData"), &problem);
    if (!init) return refuse(ex, 400, problem);
    json room =
        newRoom(field(call.body, "name").get<std::string>(), *isPrivate, *init, uid, nowMs());
    create(room, [ex](const std::string& id, unsigned status) {
      if (status == 503) return refuse(ex, 503, "The store is unavailable; try again");
      if (id.empty()) return refuse(ex, 500, "No room could be made; try again");
      ex->respond(http::jsonResponse(200, json{{"roomID", id}}.dump()));
    });
  });

  add("onlineRoom_viewer", true,
      [this, reply](Call& call, const std::string& uid, const std::string& id) {
        change(
            id, [this, uid, id](json& room) { return roomViewer(room, id, context(uid)); },
            reply(call.exchange),
            [id] {
              return Outcome::ok(
                  {{"event", "OnlineRoom_viewer"}, {"roomID", id}, {"error", "not_exists"}});
            });
      });

  add("onlineRoom_startRequest", true,
      [this, reply](Call& call, const std::string& uid, const std::string& id) {
        json list = field(call.body, "playerList");
        change(
            id,
            [this, uid, list](json& room) { return roomStartRequest(room, context(uid), list); },
            reply(call.exchange));
      });

  add("onlineRoom_confirmation", true,
      [this, reply](Call& call, const std::string& uid, const std::string& id) {
        json v = field(call.body, "confirmation");
        change(
            id, [this, uid, v](json& room) { return roomConfirmation(room, context(uid), v); },
            reply(call.exchange));
      });

  add("onlineRoom_start", true,
      [this, reply](Call& call, const std::string& uid, const std::string& id) {
        json init = field(call.body, "initData");
        change(
            id,
            [this, uid, init](json& room) {
              rules::Rng rng = rules::Rng::fromOs();
              Context c = context(uid);
              c.rng = &rng;
              return roomStart(room, c, init);
            },
            reply(call.exchange));
      });

  add("onlineRoom_setPrivate", true,
      [this, reply](Call& call, const std::string& uid, const std::string& id) {
        json v = field(call.body, "private_");
        change(
            id, [this, uid, v](json& room) { return roomSetPrivate(room, context(uid), v); },
            reply(call.exchange));
      });

  add("onlineRoom_exit", true,
      [this, reply](Call& call, const std::string& uid, const std::string& id) {
        change(
            id, [this, uid](json& room) { return roomExit(room, context(uid)); },
            reply(call.exchange));
      });

  add("onlineRoom_game_jumpTurn", true,
      [this, reply](Call& call, const std::string& uid, const std::string& id) {
        json v = field(call.body, "newPlayerTurn");
        change(
            id, [this, uid, v](json& room) { return gameJumpTurn(room, context(uid), v); },
            reply(call.exchange));
      });

  add("onlineRoom_game_dropPlayer", true,
      [this, reply](Call& call, const std::string& uid, const std::string& id) {
        json v = field(call.body, "player");
        change(
            id, [this, uid, v](json& room) { return gameDropPlayer(room, context(uid), v); },
            reply(call.exchange));
      });

  add("onlineRoom_game_exit", true,
      [this, reply](Call& call, const std::string& uid, const std::string& id) {
        change(
            id, [this, uid](json& room) { return gameExit(room, context(uid)); },
            reply(call.exchange));
      });
}

void RoomService::evaluate(const std::string& id) {
  // Of several processes on one store, one applies the timed rules; the
  // others follow the rooms all the same, ready to take over.
  if (!services_.database.leadsTimedWork()) return;
  {
    std::lock_guard lock(pendingMutex_);
    if (!pending_.insert(id).second) return;
  }
  boost::asio::post(pool_, [this, id] {
    {
      std::lock_guard lock(pendingMutex_);
      pending_.erase(id);
    }
    if (stopping_) return;
    auto work = std::make_shared<TickWork>();
    change(
        id,
        [this, id, work](json& room) {
          rules::Rng rng = rules::Rng::fromOs();
          Context c = context("");
          c.rng = &rng;
          if (std::string followed = followedRoomOf(room); !followed.empty())
            c.followedAwaited = awaitsFollowUp(
                services_.database.read(roomPath(followed), db::Caller::server()).value, id);
          *work = roomTick(room, c);
          return Outcome::ok();
        },
        [this, id, work](const Outcome&) {
          if (work->openFollowUp) openFollowUp(id, work->creator);
          if (!work->followUpRoom.empty()) markFollowUpOf(id, work->followUpRoom);
        },
        [] { return Outcome::ok(); });
  });
}

void RoomService::openFollowUp(const std::string& id, const std::string& creator) {
  {
    std::lock_guard lock(pendingMutex_);
    if (!followUps_.insert(id).second) return;
  }
  auto finish = [this, id] {
    std::lock_guard lock(pendingMutex_);
    followUps_.erase(id);
  };
  json old = services_.database.read(roomPath(id), db::Caller::server()).value;
  if (!old.is_object()) return finish();
  // Named for the player who was meant to open it, as that player's own would be.
  db::Path nick;
  nick.keys = {"Users", creator, "nickname"};
  json name = creator.empty() ? json() : services_.database.read(nick, db::Caller::server()).value;
  if (!textProblem(name, "name", kMaxNameChars).empty()) name = old.value("name", "");
  if (!textProblem(name, "name", kMaxNameChars).empty()) name = "Dominoes";
  MatchInit init;
  init.maxPlayers = 4;
  auto r = old.find("matchInitData");
  if (r != old.end() && r->is_object() && r->contains("rules") && (*r)["rules"].is_number_integer())
    init.rules = *rules::variantFromInt(std::clamp(int((*r)["rules"].get<std::int64_t>()), 0, 2));
  json room = newRoom(name.get<std::string>(), false, init, "", nowMs());
  // Its players are still on the finished room's end: it waits for them.
  markFollowUp(room, id);
  create(room, [this, id, finish](const std::string& newId, unsigned) {
    if (newId.empty()) return finish();
    change(
        id,
        [newId](json& room) {
          writeFollowUp(room, newId, nowMs());
          return Outcome::ok();
        },
        [finish](const Outcome&) { finish(); }, [] { return Outcome::ok(); });
  });
}

void RoomService::markFollowUpOf(const std::string& finishedId, const std::string& followUpId) {
  {
    std::lock_guard lock(pendingMutex_);
    if (!marked_.insert(finishedId).second) return;
  }
  auto roomId = roomCodeOf(followUpId);
  if (!roomId) return;
  change(
      *roomId,
      [finishedId](json& room) {
        markFollowUp(room, finishedId);
        return Outcome::ok();
      },
      [](const Outcome&) {}, [] { return Outcome::ok(); });
}

void RoomService::scheduleTick() {
  if (stopping_) return;
  timer_.expires_after(std::chrono::milliseconds(periods_.tick));
  timer_.async_wait([this](const boost::system::error_code& ec) {
    if (ec || stopping_) return;
    tick();
    scheduleTick();
  });
}

void RoomService::tick() {
  // Asked every tick, so that a process takes the timed work over as soon
  // as its holder is gone, rooms or none.
  if (!services_.database.leadsTimedWork()) return;
  std::vector<std::string> ids;
  {
    std::lock_guard lock(indexMutex_);
    for (const auto& [id, l] : rooms_) ids.push_back(id);
  }
  for (const auto& id : ids) evaluate(id);
}

void RoomService::onEvent(const std::string& name, const std::string& data) {
  if (stopping_ || (name != "put" && name != "patch")) return;
  json ev = json::parse(data, nullptr, false);
  if (!ev.is_object() || !ev["path"].is_string()) return;
  std::string path = ev["path"].get<std::string>();
  const json& value = ev["data"];
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < path.size();) {
    auto next = path.find('/', i);
    if (next == std::string::npos) next = path.size();
    if (next > i) keys.push_back(path.substr(i, next - i));
    i = next + 1;
  }
  // The rooms this event touches: those whose listing may have changed are
  // read as they are now (not as this event saw them: a change answered
  // since has already put its newer state in the index, and an older event
  // arriving after it must not take that back); those whose game document
  // changed are looked at by the timed rules. Heartbeats under "players"
  // and the boneyard change neither.
  std::set<std::string> reindex, changedData;
  std::map<std::string, json> whole;  // a whole room as the event holds it
  auto touched = [&](const std::string& id, const std::vector<std::string>& rest, const json& v) {
    if (rest.empty()) whole[id] = v;
    static const std::set<std::string, std::less<>> listingFields = {
        "name", "viewers", "matchInitData", "status", "private_", "created"};
    if (rest.empty() || listingFields.count(rest[0]))
      reindex.insert(id);
    else if (rest[0] == "data")
      changedData.insert(id);
  };
  auto split = [](const std::string& key) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i <= key.size();) {
      auto next = key.find('/', i);
      if (next == std::string::npos) next = key.size();
      if (next > i) out.push_back(key.substr(i, next - i));
      i = next + 1;
    }
    return out;
  };
  if (name == "put" && keys.empty()) {
    std::set<std::string> seen;
    if (value.is_object())
      for (const auto& [id, room] : value.items()) {
        seen.insert(id);
        touched(id, {}, room);
      }
    std::lock_guard lock(indexMutex_);
    std::erase_if(rooms_, [&](const auto& kv) { return !seen.count(kv.first); });
  } else if (name == "put") {
    touched(keys[0], {keys.begin() + 1, keys.end()}, value);
  } else if (value.is_object()) {
    for (const auto& [key, v] : value.items()) {
      std::vector<std::string> full = keys;
      for (auto& k : split(key)) full.push_back(k);
      if (full.empty()) continue;
      touched(full[0], {full.begin() + 1, full.end()}, v);
    }
  }
  for (const auto& id : reindex) {
    json now;
    try {
      now = services_.database.read(roomPath(id), db::Caller::server()).value;
    } catch (const std::exception& e) {
      logging::error("rooms",
                     logging::format("reading room %s for the index: %s", id.c_str(), e.what()));
      auto given = whole.find(id);
      if (given == whole.end()) continue;
      now = given->second;
    }
    index(id, now);
    if (now.is_object() && whole.count(id)) evaluate(id);
  }
  // The timed rules look at a room written whole or whose document changed,
  // as before; a viewer's poll alone leaves them to the next tick.
  for (const auto& id : changedData)
    if (!whole.count(id)) evaluate(id);
}

}  // namespace server::rooms
