// Writes the 14 synthesised sound cues as WAV files and prints their length,
// peak and loudness, for listening to them and checking their levels.
// Usage: cue_wavs [FOLDER]   (default: the current folder)
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

#include "ui/cues.h"

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : ".";
  const char* names[] = {"click",       "popup",      "error",     "clock",      "confirm",
                         "joined",      "tile-click", "your-turn", "tile-laid",  "tile-drawn",
                         "tile-played", "pass",       "fives",     "match-start"};
  std::printf("%-4s %-12s %8s %8s %8s\n", "cue", "name", "length", "peak", "rms");
  for (int c = 0; c < ui::Cue_count; ++c) {
    const auto& pcm = ui::cue_pcm(c);
    const std::string path = dir + "/cue-" + std::to_string(c) + "-" + names[c] + ".wav";
    std::ofstream(path, std::ios::binary) << ui::cue_wav(pcm);
    double peak = 0, sum = 0;
    for (int16_t s : pcm) {
      peak = std::max(peak, std::fabs(s / 32768.0));
      sum += (s / 32768.0) * (s / 32768.0);
    }
    const double rms = std::sqrt(sum / static_cast<double>(pcm.size()));
    std::printf("%-4d %-12s %6.3f s %5.1f dB %5.1f dB\n", c, names[c],
                static_cast<double>(pcm.size()) / ui::kCueRate, 20 * std::log10(peak),
                20 * std::log10(rms));
  }
}
