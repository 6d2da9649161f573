// Sounds from PCM: handles, priority when channels run out, looping, stopping, muting.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/game.h"
#include "engine/headless.h"

using namespace engine;

namespace {

// Mono samples at 22050 a second, so callers pass 22050 as the rate. The count is cut to a whole
// number: tone(0.05) holds 1102 samples, not 1102.5. The peak of 8000 stays well inside 16 bits.
std::vector<std::int16_t> tone(double seconds, double hz = 440) {
  std::vector<std::int16_t> s(size_t(seconds * 22050));
  for (size_t i = 0; i < s.size(); ++i)
    s[i] = std::int16_t(8000 * std::sin(2 * 3.14159265 * hz * double(i) / 22050));
  return s;
}

// Each test gets its own Game, so channels, mute state and sample ids start fresh. game is
// declared before sound because the reference binds to it.
struct SoundTest : ::testing::Test {
  Game game{headlessOptions(64, 64)};
  Sound& sound = game.sound();
  void SetUp() override { ASSERT_TRUE(game.ok()) << game.error(); }
};

TEST_F(SoundTest, PcmIsCheckedBeforeUse) {
  struct Case {
    const char* what;
    std::vector<std::int16_t> samples;
    int rate, channels;
    bool ok;
  };
  // Samples must fill whole frames: 200 splits into stereo pairs, 201 does not. The 300 samples do
  // divide by three, so that row fails on the channel count alone.
  const Case cases[] = {{"mono", tone(0.05), 22050, 1, true},
                        {"stereo", std::vector<std::int16_t>(200, 0), 44100, 2, true},
                        {"empty", {}, 22050, 1, false},
                        {"odd stereo", std::vector<std::int16_t>(201, 0), 44100, 2, false},
                        {"no rate", tone(0.05), 0, 1, false},
                        {"three channels", std::vector<std::int16_t>(300, 0), 22050, 3, false}};
  for (const auto& c : cases)
    EXPECT_EQ(sound.addPcm(c.samples, c.rate, c.channels) >= 0, c.ok) << c.what;
  EXPECT_EQ(sound.play(-1), -4);
  EXPECT_EQ(sound.play(99), -4);
}

TEST_F(SoundTest, LoopPlaysUntilStoppedAndStaleHandlesDoNothing) {
  ASSERT_TRUE(sound.isOpen()) << "the dummy audio driver opens a device";
  const int clock = sound.addPcm(tone(0.2), 22050);
  // Looped, so the sound cannot run out by itself before playing() is checked.
  const int h = sound.play(clock, 0, true);
  ASSERT_GE(h, 0);
  EXPECT_TRUE(sound.playing(h));
  sound.stop(h);
  EXPECT_FALSE(sound.playing(h));
  const int h2 = sound.play(clock, 0, true);
  ASSERT_GE(h2, 0);
  EXPECT_NE(h2, h) << "handles are never reused";
  sound.stop(h);  // the old handle, maybe on the same channel
  EXPECT_TRUE(sound.playing(h2));
  sound.stopAll();
  EXPECT_FALSE(sound.playing(h2));
}

TEST_F(SoundTest, MutingStopsEverythingAndRefusesNewSounds) {
  const int s = sound.addPcm(tone(0.2), 22050);
  const int loop = sound.play(s, 100, true);
  ASSERT_GE(loop, 0);
  sound.setMuted(true);
  EXPECT_FALSE(sound.playing(loop));
  // Priority 100 does not get past muting; the answer is -4, as for an unknown sample.
  EXPECT_EQ(sound.play(s, 100), -4);
  sound.setMuted(false);
  EXPECT_GE(sound.play(s, 0), 0);
}

TEST_F(SoundTest, HigherPriorityCutsInWhenChannelsRunOut) {
  const int s = sound.addPcm(tone(0.5), 22050);
  std::vector<int> loud;
  // Loops keep every channel busy, so the next two calls must compete for one instead of finding
  // it free.
  for (int i = 0; i < Sound::kChannels; ++i) loud.push_back(sound.play(s, 100, true));
  for (int h : loud) ASSERT_GE(h, 0);
  EXPECT_EQ(sound.play(s, 0), -4) << "a quiet sound gives way";
  const int urgent = sound.play(s, 100);
  ASSERT_GE(urgent, 0) << "an equal priority takes the oldest channel";
  EXPECT_FALSE(sound.playing(loud[0]));
  for (size_t i = 1; i < loud.size(); ++i) EXPECT_TRUE(sound.playing(loud[i]));
}

}  // namespace
