#pragma once
// The owner of the player's node "Users"/<uid> for the whole run. It writes the
// nickname from the record once the player is signed in and an id token is
// there, retries failed writes every second with backoff (up to 30 s apart),
// and writes the node again whenever the signed-in uid changes (a forced new
// sign-up, or a guest who signs in later), so the profile always reaches the
// node of the account in use.
#include <string>

#include "engine/game.h"

class Profile_sync : public engine::Entity {
 public:
  void onCreate() override;  // persistent
  void onStep() override;
  void onAlarm(int i) override;
  void onAsync(const engine::AsyncEvent& e) override;

  // The uid whose node holds the current nickname ("" before the first write).
  std::string writtenUid;
  // True while the record's nickname still has to reach the node.
  bool dirty = true;
  int request = engine::kNone;  // the pending write
  int failures = 0;

 private:
  // Waits 1, 2, 4 ... up to 30 seconds before the next try.
  void retryLater();
  std::string seenUid_;     // the signed-in uid last seen
  std::string pendingUid_;  // the uid the pending write goes to
  int tokenRequest_ = engine::kNone;
  bool waitingRetry_ = false;
};

// The run's one Profile_sync (created on first use).
Profile_sync& Profile_sync_ensure(engine::Game& g);
// The record's nickname changed, or the node was found missing: write it again.
void Profile_sync_nickname(engine::Game& g);
