/*
 * Gives the game plain functions over the one backend Service and keeps that service running.
 * Requests return a handle at once, and the answer comes later as an async event whose id is that
 * handle, so callers keep it and compare. The Firebase entity hooks the service into the frame
 * loop, waits for the sign-in and then keeps the stored id token fresh through its three alarms.
 */
#include "backend/firebase.h"

#include <SDL2/SDL.h>

#include <nlohmann/json.hpp>

#include "backend/service.h"
#include "engine/game.h"
#include "engine/io/http.h"
#include "log/log.h"

using backend::Service;
using nlohmann::json;

std::string Firebase_ref(const std::vector<std::string>& segments) {
  json ref = json::object();
  // Keys are the positions as text: Users and abc give {"0":"Users","1":"abc"}. The object sorts
  // its keys as text, so "10" comes before "2" and a reader must go by the number, not by the
  // order. Segments must be valid UTF-8, or dump() throws.
  for (std::size_t i = 0; i < segments.size(); ++i) ref[std::to_string(i)] = segments[i];
  return ref.dump();
}

bool Firebase_ref_isEquals(const std::string& a, const std::string& b) {
  auto sa = backend::refSegments(a);
  auto sb = backend::refSegments(b);
  // Two malformed references are not equal, even when their texts are the same.
  return sa && sb && *sa == *sb;
}

void Firebase_Auth_signInAnonymously() {
  Service::instance().signInAnonymously();
}
std::string Firebase_Auth_getUserInfo() {
  return Service::instance().userInfo();
}
int Firebase_Auth_getIdToken() {
  return Service::instance().getIdToken();
}
std::string Firebase_Auth_getIdTokenLocal() {
  return Service::instance().storedToken();
}
void Firebase_Auth_setIdTokenLocal(const std::string& token) {
  Service::instance().setStoredToken(token);
}

int Firebase_RealTime_Node_set(const std::string& ref, const std::string& json, int) {
  return Service::instance().nodeSet(ref, json, "RealTime_Node_set");
}
int Firebase_RealTime_String_set(const std::string& ref, const std::string& text, int) {
  return Service::instance().stringSet(ref, text);
}
int Firebase_RealTime_Timestamp_set(const std::string& ref, int) {
  return Service::instance().timestampSet(ref);
}
int Firebase_RealTime_Node_read(const std::string& ref) {
  // The handle is also what Firebase_RealTime_Listener_remove needs, so the caller must keep it to
  // stop listening.
  return Service::instance().listen(ref);
}
void Firebase_RealTime_Listener_remove(int handle) {
  Service::instance().removeListener(handle);
}
int Firebase_RealTime_Node_read_once(const std::string& ref) {
  return Service::instance().nodeReadOnce(ref, "RealTime_Node_read_once");
}
int Firebase_RealTime_String_read_once(const std::string& ref) {
  // Calls the same service method as the JSON read above; the event name passed along is the only
  // difference.
  return Service::instance().nodeReadOnce(ref, "RealTime_String_read_once");
}
int Firebase_RealTime_Reference_exists(const std::string& ref) {
  return Service::instance().referenceExists(ref);
}
void Firebase_RealTime_Reference_delete(const std::string& ref) {
  Service::instance().referenceDelete(ref);
}

int Firebase_Storage_Upload(const std::string& file, const std::string& remotePath) {
  return Service::instance().storageUpload(file, remotePath);
}
int Firebase_Storage_getURL(const std::string& remotePath) {
  return Service::instance().storageGetUrl(remotePath);
}

int Firebase_Functions_Call(const std::string& address, const std::string& body) {
  return Service::instance().functionsCall(address, body);
}

void Firebase_Analytics_setCurrentScreen(const std::string& screen) {
  logging::info("Firebase", std::string("Analytics screen ") + screen);
}

// ---------------------------------------------------------------- the entity

namespace {
// The check alarm runs until a sign-in is seen and is then left off. The refresh alarm sets itself
// again each time, and the retry alarm is set only by an answer without a token.
constexpr int kCheckAlarm = 0, kRefreshAlarm = 1, kRetryAlarm = 2;
constexpr int kCheckFrames = 30;       // 1 s
constexpr int kRefreshFrames = 18000;  // 10 minutes
}  // namespace

void Firebase::onCreate() {
  // Game_init creates the services when it finds no Firebase entity, so this one has to outlive
  // changes of screen.
  persistent = true;
  game().addPoller(&engine::http());
  game().addPoller(&Service::instance());
  SDL_DisableScreenSaver();
  // Starts the run with no token, so that code such as init_OK::ask, which tests for an empty one,
  // waits for a fresh answer.
  Service::instance().setStoredToken("");
  alarm[kCheckAlarm] = 1;
}

void Firebase::onAlarm(int i) {
  if (i == kCheckAlarm) {
    if (Firebase_Auth_getUserInfo() == "{}") {
      alarm[kCheckAlarm] = kCheckFrames;
      return;
    }
    // The first token is asked for as soon as the sign-in is seen; without this it would come only
    // with the first refresh, ten minutes later.
    askToken();
    alarm[kRefreshAlarm] = kRefreshFrames;
  } else if (i == kRefreshAlarm) {
    askToken();
    alarm[kRefreshAlarm] = kRefreshFrames;
  } else if (i == kRetryAlarm) {
    askToken();
  }
}

void Firebase::onAsync(const engine::AsyncEvent& e) {
  // Only the latest request counts: a new askToken() overwrites the id, and an answer to an older
  // one is then passed over.
  if (e.kind != engine::AsyncEvent::Kind::Backend || e.id != tokenRequest) return;
  tokenRequest = engine::kNone;
  // No "exists": the token did not come; ask again shortly rather than in a tight loop.
  if (!e.data.contains("exists")) alarm[kRetryAlarm] = kCheckFrames;
}

void Firebase::askToken() {
  tokenRequest = Firebase_Auth_getIdToken();
}
