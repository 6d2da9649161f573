#pragma once
// The game's cloud backend: anonymous sign-in, the realtime database, picture
// storage, cloud functions and analytics screen names.
//
// Results arrive as async events of kind Backend, seen by every entity; their
// data is the result record {"type": "Firebase", "event", "Id", "ref",
// "value", "exists"} and their id is "Id". A record for a request that failed
// has no "exists" and carries "error" (a short text) instead; the event's
// status is then Failed. Cloud-function answers arrive as Http events.
#include <string>
#include <string_view>
#include <vector>

#include "engine/entity.h"

// --- database references ---

// The reference to SEGMENTS, as JSON text {"0": seg0, "1": seg1, ...}.
std::string Firebase_ref(const std::vector<std::string>& segments);
template <class... S>
std::string Firebase_ref(const std::string& first, const S&... rest) {
  return Firebase_ref(std::vector<std::string>{first, std::string(rest)...});
}
// True when both references name the same path; false when either is not a reference.
bool Firebase_ref_isEquals(const std::string& a, const std::string& b);

// --- authentication ---

// Signs in anonymously, keeping the account of earlier runs when there is one.
// User info fills in once the account is confirmed; failures are retried.
void Firebase_Auth_signInAnonymously();
// "{}" until signed in, then {"uid": ..., "isAnonymous": true}.
std::string Firebase_Auth_getUserInfo();
// Asks for a fresh id token: "Auth_getIdToken" with value = the token (and
// stores it for Firebase_Auth_getIdTokenLocal). Returns the request handle.
int Firebase_Auth_getIdToken();
// The id token stored by the last "Auth_getIdToken" answer; "" before one.
std::string Firebase_Auth_getIdTokenLocal();
void Firebase_Auth_setIdTokenLocal(const std::string& token);

// --- realtime database ---
// Each returns the request handle its result record carries. `flags` is kept
// for callers that pass 0; it changes nothing.

// Replaces the node at REF with JSON (text): "RealTime_Node_set".
int Firebase_RealTime_Node_set(const std::string& ref, const std::string& json, int flags = 0);
// Sets the node at REF to the text TEXT: "RealTime_String_set".
int Firebase_RealTime_String_set(const std::string& ref, const std::string& text, int flags = 0);
// Sets the node at REF to the server's time in milliseconds: "RealTime_Timestamp_set".
int Firebase_RealTime_Timestamp_set(const std::string& ref, int flags = 0);
// Listens to REF: "RealTime_Node_read" now and after every change, value = the
// node's JSON text ("null" when absent). Reconnects on its own when the
// stream drops and then delivers the current value again. Returns the
// listener's handle, which every record of it carries.
int Firebase_RealTime_Node_read(const std::string& ref);
// Stops a listener; no record of it arrives afterwards.
void Firebase_RealTime_Listener_remove(int handle);
// Reads REF once: "RealTime_Node_read_once", value = JSON text.
int Firebase_RealTime_Node_read_once(const std::string& ref);
// Reads the text at REF once: "RealTime_String_read_once", value = the text
// ("" when absent; other values as JSON text).
int Firebase_RealTime_String_read_once(const std::string& ref);
// "RealTime_Reference_exists" with exists = 1 when REF holds anything.
int Firebase_RealTime_Reference_exists(const std::string& ref);
// Removes the node at REF (no result record).
void Firebase_RealTime_Reference_delete(const std::string& ref);

// --- picture storage ---

// Uploads the data-folder file FILE to REMOTE_PATH: "Storage_Upload_OnSuccess"
// (value = the object's metadata) or "Storage_Upload_OnFailure".
int Firebase_Storage_Upload(const std::string& file, const std::string& remotePath);
// The download address of REMOTE_PATH: "Storage_URL_OnSuccess" with value =
// {"URL": address} as JSON text, or "Storage_URL_OnFailure".
int Firebase_Storage_getURL(const std::string& remotePath);

// --- cloud functions and analytics ---

// POSTs the JSON text BODY to ADDRESS (a full address, or a function name under
// the functions' base address); the answer comes as an Http event with the
// returned handle (status Complete, HTTP status, result text).
int Firebase_Functions_Call(const std::string& address, const std::string& body);
// Names the current screen for analytics (a log line here).
void Firebase_Analytics_setCurrentScreen(const std::string& screen);

// The entity that keeps the backend going for the whole run: it hooks the
// backend and the HTTP client into the frame loop, checks sign-in every second
// and, once signed in, keeps the stored id token fresh (every 10 minutes, and
// again soon after an answer that lacks "exists").
class Firebase : public engine::Entity {
 public:
  void onCreate() override;
  void onAlarm(int i) override;
  void onAsync(const engine::AsyncEvent& e) override;

  int tokenRequest = engine::kNone;  // the pending "Auth_getIdToken" request

 private:
  void askToken();
};
