#pragma once
// Sound through SDL2_mixer: sounds made from PCM samples, played on channels by priority.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/types.h"

namespace engine {

// Plays sounds handed over as PCM. With no audio device everything is a quiet no-op
// that still hands out handles, so game logic behaves the same.
class Sound {
 public:
  static constexpr int kChannels = 16;

  Sound() = default;
  ~Sound();
  Sound(const Sound&) = delete;
  Sound& operator=(const Sound&) = delete;

  // Opens the mixer (SDL's audio must be initialised); false when no device opened.
  bool open();
  bool isOpen() const { return open_; }
  void close();

  // Registers a sound from signed 16-bit samples (interleaved when channels is 2) at the rate;
  // returns its id (>= 0), or -1 for empty or malformed input. Works with the mixer closed.
  int addPcm(const std::vector<std::int16_t>& samples, int rate, int channels = 1);
  // Number of registered sounds.
  int count() const { return static_cast<int>(sounds_.size()); }

  // Starts a sound (looping until stopped when loop is set) and returns its handle (>= 0),
  // or kNone when muted, unknown, or every channel holds a sound of a higher priority.
  // A sound of lower or equal priority is cut off to make room.
  int play(int sound, int priority = 0, bool loop = false);
  // Stops one playing sound by its handle; a stale handle does nothing.
  void stop(int handle);
  void stopAll();
  // Whether the handle's sound still plays.
  bool playing(int handle) const;
  // Muting stops every sound and makes play() return kNone until unmuted.
  void setMuted(bool muted);
  bool muted() const { return muted_; }

 private:
  struct Chunk;
  struct Voice {
    int handle = kNone;
    int priority = 0;
    bool loop = false;
  };
  int pickChannel(int priority);
  bool open_ = false;
  bool muted_ = false;
  std::vector<Chunk*> sounds_;
  Voice voices_[kChannels];
  int nextGen_ = 1;
};

}  // namespace engine
