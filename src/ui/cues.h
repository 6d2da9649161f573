#pragma once
// The game's 14 sound cues, synthesised as PCM at start-up (no sound files).
#include <cstdint>
#include <string>
#include <vector>

namespace ui {

enum Cue : int {
  Cue_click = 0,
  Cue_popup = 1,  // a panel arrives
  Cue_error = 2,  // a soft low knock
  Cue_clock = 3,  // looped while waiting
  Cue_confirm = 4,
  Cue_joined = 5,
  Cue_tileClick = 6,
  Cue_yourTurn = 7,
  Cue_tileLaid = 8,
  Cue_tileDrawn = 9,
  Cue_tilePlayed = 10,
  Cue_pass = 11,
  Cue_fives = 12,
  Cue_matchStart = 13,
  Cue_count = 14
};

constexpr int kCueRate = 44100;

// Mono signed 16-bit samples of one cue at kCueRate. The clock is exactly one
// second long so that it loops without a seam. Unknown cues give nothing.
std::vector<int16_t> cue_synth(int cue);

// The same, synthesised once per run and kept.
const std::vector<int16_t>& cue_pcm(int cue);

// A RIFF/WAVE file image of mono 16-bit samples (for the mixer and for checks).
std::string cue_wav(const std::vector<int16_t>& pcm, int rate = kCueRate);

}  // namespace ui
