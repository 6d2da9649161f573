/*
 * Turns PCM samples into mixer chunks and plays them on a fixed set of channels, where a new sound
 * may displace one of equal or lower priority. The samples stay for the life of the object, while
 * the chunks exist only as long as the mixer is open: open() builds them and close() frees them. A
 * handle carries its channel as its remainder, and the voice table says which handle owns each
 * channel, so an old handle is recognised without a search.
 */
#include "engine/sound.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_mixer.h>

#include <cstdio>
#include <cstring>

#include "log/log.h"

namespace engine {

struct Sound::Chunk {
  std::vector<std::int16_t> samples;
  int rate = 0, channels = 1;
  Mix_Chunk* mix = nullptr;
};

namespace {

// A WAV image of the samples, so that the mixer converts them to the device's format.
std::vector<Uint8> wavImage(const std::vector<std::int16_t>& s, int rate, int channels) {
  const Uint32 dataBytes = Uint32(s.size() * 2);
  std::vector<Uint8> w(44 + dataBytes);
  auto put32 = [&](size_t at, Uint32 v) {
    for (int i = 0; i < 4; ++i) w[at + size_t(i)] = Uint8(v >> (8 * i));
  };
  auto put16 = [&](size_t at, Uint16 v) {
    w[at] = Uint8(v);
    w[at + 1] = Uint8(v >> 8);
  };
  std::memcpy(&w[0], "RIFF", 4);
  // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36 plus the data.
  put32(4, 36 + dataBytes);
  std::memcpy(&w[8], "WAVEfmt ", 8);
  put32(16, 16);
  put16(20, 1);
  put16(22, Uint16(channels));
  put32(24, Uint32(rate));
  // Bytes per second: 44100 Hz in stereo gives 44100 * 2 * 2 = 176400.
  put32(28, Uint32(rate * channels * 2));
  put16(32, Uint16(channels * 2));
  put16(34, 16);
  std::memcpy(&w[36], "data", 4);
  put32(40, dataBytes);
  for (size_t i = 0; i < s.size(); ++i) put16(44 + i * 2, Uint16(s[i]));
  return w;
}

// The final 1 makes the loader close the stream. The WAV image may go afterwards, as the chunk
// holds its own converted samples.
Mix_Chunk* makeChunk(const std::vector<std::int16_t>& s, int rate, int channels) {
  auto wav = wavImage(s, rate, channels);
  return Mix_LoadWAV_RW(SDL_RWFromConstMem(wav.data(), int(wav.size())), 1);
}
}  // namespace

Sound::~Sound() {
  close();
  for (Chunk* c : sounds_) delete c;
}

bool Sound::open() {
  if (open_) return true;
  if (Mix_OpenAudio(44100, AUDIO_S16SYS, 2, 1024) != 0) {
    logging::warning("Sound", logging::format("no audio device: %s", Mix_GetError()));
    return false;
  }
  Mix_AllocateChannels(kChannels);
  open_ = true;
  // Sounds registered while the mixer was closed get their chunks here.
  for (Chunk* c : sounds_) c->mix = makeChunk(c->samples, c->rate, c->channels);
  return true;
}

void Sound::close() {
  if (!open_) return;
  Mix_HaltChannel(-1);
  for (Chunk* c : sounds_)
    if (c->mix) {
      Mix_FreeChunk(c->mix);
      c->mix = nullptr;
    }
  Mix_CloseAudio();
  open_ = false;
}

int Sound::addPcm(const std::vector<std::int16_t>& samples, int rate, int channels) {
  if (samples.empty() || rate < 1000 || rate > 192000 || (channels != 1 && channels != 2) ||
      samples.size() % size_t(channels) != 0)
    return -1;
  auto* c = new Chunk{samples, rate, channels, nullptr};
  if (open_) {
    c->mix = makeChunk(samples, rate, channels);
    if (!c->mix)
      logging::error("Sound", logging::format("cannot make a sound: %s", Mix_GetError()));
  }
  sounds_.push_back(c);
  return int(sounds_.size()) - 1;
}

bool Sound::playing(int handle) const {
  if (handle < 0) return false;
  const int ch = handle % kChannels;
  if (voices_[ch].handle != handle) return false;
  // Without a mixer there is no playback to ask about: a one-shot counts as over at once, a loop
  // lasts until it is stopped or displaced.
  return open_ ? Mix_Playing(ch) != 0 : voices_[ch].loop;
}

int Sound::pickChannel(int priority) {
  int best = -1;
  for (int ch = 0; ch < kChannels; ++ch) {
    // An unused voice holds kNone, which is negative, so playing() reports its channel as free.
    if (!playing(voices_[ch].handle)) return ch;
    // Else the lowest priority at or below ours, the oldest among equals.
    const Voice& v = voices_[ch];
    if (v.priority <= priority &&
        (best < 0 || v.priority < voices_[best].priority ||
         (v.priority == voices_[best].priority && v.handle < voices_[best].handle)))
      best = ch;
  }
  return best;
}

int Sound::play(int sound, int priority, bool loop) {
  if (muted_ || sound < 0 || sound >= int(sounds_.size())) return kNone;
  const int ch = pickChannel(priority);
  if (ch < 0) return kNone;
  if (open_) {
    Chunk* c = sounds_[size_t(sound)];
    if (!c->mix) return kNone;
    Mix_HaltChannel(ch);
    if (Mix_PlayChannel(ch, c->mix, loop ? -1 : 0) < 0) return kNone;
  }
  // Generation 2 on channel 3 gives 2 * 16 + 3 = 35, and 35 % 16 leads back to channel 3.
  const int handle = nextGen_++ * kChannels + ch;
  // Restarting here keeps handles within an int: the largest is 100000000 * 16 + 15 = 1600000015.
  if (nextGen_ > 100000000) nextGen_ = 1;
  voices_[ch] = Voice{handle, priority, loop};
  return handle;
}

void Sound::stop(int handle) {
  if (handle < 0) return;
  const int ch = handle % kChannels;
  if (voices_[ch].handle != handle) return;
  if (open_) Mix_HaltChannel(ch);
  voices_[ch] = Voice{};
}

void Sound::stopAll() {
  if (open_) Mix_HaltChannel(-1);
  for (auto& v : voices_) v = Voice{};
}

void Sound::setMuted(bool muted) {
  muted_ = muted;
  if (muted) stopAll();
}

}  // namespace engine
