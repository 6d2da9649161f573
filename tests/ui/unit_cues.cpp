/*
 * Checks the synthesised sound cues as raw 16-bit samples, without an audio device, and then the
 * WAV bytes wrapped around such samples. Level checks go through rms(), which reduces a range of
 * samples to one loudness figure.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>

#include "ui/cues.h"

namespace {

// Root mean square as a fraction of full scale: a constant 16384 gives 0.5. Samples past the end
// count as silence, because the divisor stays to - from. The to > from test also keeps that
// unsigned difference from wrapping.
double rms(const std::vector<int16_t>& v, size_t from, size_t to) {
  double s = 0;
  for (size_t i = from; i < to && i < v.size(); ++i) s += double(v[i]) * v[i];
  return to > from ? std::sqrt(s / double(to - from)) / 32768 : 0;
}

TEST(Cues, EveryCueIsAudibleUnclippedAndEndsSilent) {
  for (int c = 0; c < ui::Cue_count; ++c) {
    auto pcm = ui::cue_synth(c);
    // This has to be an ASSERT, since front() and back() below need a non-empty vector.
    ASSERT_GT(pcm.size(), size_t(ui::kCueRate / 50)) << "cue " << c;
    EXPECT_LT(pcm.size(), size_t(ui::kCueRate * 1.5)) << "cue " << c;
    int peak = 0;
    for (int16_t s : pcm) peak = std::max(peak, std::abs(int(s)));
    EXPECT_GT(peak, 32767 * 0.3) << "cue " << c;
    EXPECT_LT(peak, 32767 * 0.75) << "cue " << c << " leaves headroom";
    // The first and last samples are near zero so nothing pops.
    EXPECT_LT(std::abs(int(pcm.front())), 2000) << "cue " << c;
    EXPECT_LT(std::abs(int(pcm.back())), 300) << "cue " << c;
  }
  EXPECT_TRUE(ui::cue_synth(-1).empty());
  EXPECT_TRUE(ui::cue_synth(14).empty());
}

TEST(Cues, ClockLoopsOnAOneSecondBeat) {
  auto pcm = ui::cue_synth(ui::Cue_clock);
  EXPECT_EQ(pcm.size(), size_t(ui::kCueRate));
  // Two rings: loud just after 0 s and 0.5 s, quiet before each.
  size_t q = ui::kCueRate / 4, h = ui::kCueRate / 2;
  // The quiet window starts 4000 samples after the quarter-second mark, so it holds samples only
  // when the rate is above 16000.
  EXPECT_GT(rms(pcm, 0, 2000), 5 * rms(pcm, q + 4000, h));
  EXPECT_GT(rms(pcm, h, h + 2000), 5 * rms(pcm, h + q + 4000, pcm.size()));
}

TEST(Cues, CuesDifferFromEachOther) {
  // Distinct lengths or energy profiles: no two cues are the same sound.
  for (int a = 0; a < ui::Cue_count; ++a)
    for (int b = a + 1; b < ui::Cue_count; ++b) {
      auto x = ui::cue_synth(a), y = ui::cue_synth(b);
      // A new cue as long as an existing one must differ from it in overall level by at least
      // 0.001; another waveform alone is not enough.
      bool same =
          x.size() == y.size() && std::abs(rms(x, 0, x.size()) - rms(y, 0, y.size())) < 1e-3;
      EXPECT_FALSE(same) << a << " vs " << b;
    }
}

TEST(Cues, WavHeaderDescribesMono16Bit) {
  std::vector<int16_t> pcm = {0, 1000, -1000, 0};
  std::string w = ui::cue_wav(pcm, 22050);
  // A 44-byte header plus four samples of two bytes each.
  ASSERT_EQ(w.size(), 44u + 8);
  EXPECT_EQ(w.substr(0, 4), "RIFF");
  EXPECT_EQ(w.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(w.substr(36, 4), "data");
  EXPECT_EQ(static_cast<unsigned char>(w[22]), 1);     // mono
  EXPECT_EQ(static_cast<unsigned char>(w[24]), 0x22);  // 22050 = 0x5622
  EXPECT_EQ(static_cast<unsigned char>(w[25]), 0x56);
  EXPECT_EQ(static_cast<unsigned char>(w[34]), 16);
  // Samples start at byte 44, so the second one is at 46: 1000 is 0x03E8, low byte first. The cast
  // matters because a signed char would read 0xE8 as negative.
  EXPECT_EQ(static_cast<unsigned char>(w[46]), 0xE8);  // 1000 little-endian
  EXPECT_EQ(static_cast<unsigned char>(w[47]), 0x03);
}

}  // namespace
