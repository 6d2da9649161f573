/*
 * Turns cue numbers into playable sounds, with the marker file as the one lasting on/off switch:
 * the getter looks for it on each call, and the engine's mute flag is brought into line with it.
 */
#include "ui/sound_adapter.h"

#include "engine/io/files.h"

namespace {
constexpr const char* kMarker = "sound.txt";
}

void Sound_Adapter::onCreate() {
  persistent = true;
  visible = false;
  for (int c = 0; c < ui::Cue_count; ++c)
    ids[c] = game().sound().addPcm(ui::cue_pcm(c), ui::kCueRate);
  game().sound().setMuted(!Sound_Adapter_get());
}

Sound_Adapter& Sound_Adapter_init(engine::Game& g) {
  if (Sound_Adapter* a = g.first<Sound_Adapter>()) return *a;
  return g.create<Sound_Adapter>();
}

bool Sound_Adapter_get() {
  return !engine::fileExists(kMarker);
}

void Sound_Adapter_set(engine::Game& g, bool on) {
  if (on) {
    engine::deleteFile(kMarker);
  } else if (!engine::fileExists(kMarker)) {
    engine::writeFile(kMarker, "1");
  }
  g.sound().setMuted(!on);
}

int Sound_Adapter_play(engine::Game& g, int sound, int priority, bool loop) {
  // Checked before the adapter is fetched, so a refused cue creates nothing and the index into ids
  // stays within range.
  if (!Sound_Adapter_get() || sound < 0 || sound >= ui::Cue_count) return engine::kNone;
  Sound_Adapter& a = Sound_Adapter_init(g);
  if (g.sound().muted()) g.sound().setMuted(false);  // switched on outside the adapter
  return g.sound().play(a.ids[sound], priority, loop);
}
