#include "profile/profile_sync.h"

// Placeholders until the node's owner lands.
void Profile_sync::onCreate() { persistent = true; }
void Profile_sync::onStep() {}
void Profile_sync::onAlarm(int) {}
void Profile_sync::onAsync(const engine::AsyncEvent&) {}
Profile_sync& Profile_sync_ensure(engine::Game& g) {
  if (Profile_sync* s = g.first<Profile_sync>()) return *s;
  return g.create<Profile_sync>();
}
void Profile_sync_nickname(engine::Game& g) { Profile_sync_ensure(g).dirty = true; }
