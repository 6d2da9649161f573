#pragma once
// The sound adapter every screen plays its cues through. Sound is on exactly
// while "sound.txt" is absent from the data folder.
#include "engine/game.h"
#include "ui/cues.h"

// Holds the engine's ids of the 14 synthesised cues; lives for the whole run.
class Sound_Adapter : public engine::Entity {
 public:
  void onCreate() override;
  int ids[ui::Cue_count];
};

// Synthesises the cues into the game's sound table once (later calls do nothing).
Sound_Adapter& Sound_Adapter_init(engine::Game& g);

// True when sound is on ("sound.txt" absent).
bool Sound_Adapter_get();
// On: deletes "sound.txt"; off: writes it with the number 1 and stops every
// playing sound at once (loops included).
void Sound_Adapter_set(engine::Game& g, bool on);
// Starts cue 0..13 when sound is on and returns its handle, else -4. The clock
// (3) is the cue that loops; priority ranks cues when every channel is busy.
int Sound_Adapter_play(engine::Game& g, int sound, int priority = 0, bool loop = false);
