#include "ui/cues.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ui {
namespace {

constexpr double kPi = 3.14159265358979323846;

// A small deterministic noise source, so every run sounds the same.
struct Noise {
  uint32_t s = 0x9E3779B9u;
  double next() {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return (s / 4294967295.0) * 2 - 1;
  }
};

struct Buf {
  std::vector<double> v;
  explicit Buf(double seconds) : v(static_cast<size_t>(seconds * kCueRate), 0.0) {}

  // A struck tone: partials (ratio, gain) with an exponential decay and a
  // few-millisecond attack so nothing clicks at its start.
  void tone(double at, double freq, double len, double gain, double decay,
            std::initializer_list<std::pair<double, double>> partials = {{1, 1}},
            double attack = 0.004) {
    size_t a = static_cast<size_t>(at * kCueRate);
    size_t n = static_cast<size_t>(len * kCueRate);
    for (size_t i = 0; i < n && a + i < v.size(); ++i) {
      double t = static_cast<double>(i) / kCueRate;
      double env = std::exp(-t * decay) * std::min(1.0, t / attack);
      double tail = len - t < 0.01 ? (len - t) / 0.01 : 1.0;  // fade the cut
      double s = 0;
      for (auto [r, g] : partials) s += g * std::sin(2 * kPi * freq * r * t);
      v[a + i] += gain * env * tail * s;
    }
  }
  // A gliding tone from f0 to f1.
  void glide(double at, double f0, double f1, double len, double gain, double decay) {
    size_t a = static_cast<size_t>(at * kCueRate);
    size_t n = static_cast<size_t>(len * kCueRate);
    double ph = 0;
    for (size_t i = 0; i < n && a + i < v.size(); ++i) {
      double t = static_cast<double>(i) / kCueRate;
      double f = f0 + (f1 - f0) * (t / len);
      ph += 2 * kPi * f / kCueRate;
      double env = std::exp(-t * decay) * std::min(1.0, t / 0.004);
      double tail = len - t < 0.01 ? (len - t) / 0.01 : 1.0;
      v[a + i] += gain * env * tail * std::sin(ph);
    }
  }
  // Band-passed noise: the clack of tiles, the rustle of a shuffle.
  void noise(double at, double len, double gain, double decay, double centre, double q,
             uint32_t seed, double attack = 0.001) {
    Noise rnd;
    rnd.s ^= seed * 2654435761u;
    size_t a = static_cast<size_t>(at * kCueRate);
    size_t n = static_cast<size_t>(len * kCueRate);
    // Two-pole resonator (biquad band-pass, constant peak gain).
    double w = 2 * kPi * centre / kCueRate, alpha = std::sin(w) / (2 * q);
    double b0 = alpha, b2 = -alpha, a0 = 1 + alpha, a1 = -2 * std::cos(w), a2 = 1 - alpha;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (size_t i = 0; i < n && a + i < v.size(); ++i) {
      double t = static_cast<double>(i) / kCueRate;
      double x = rnd.next();
      double y = (b0 * x + b2 * x2 - a1 * y1 - a2 * y2) / a0;
      x2 = x1;
      x1 = x;
      y2 = y1;
      y1 = y;
      double env = std::exp(-t * decay) * std::min(1.0, t / attack);
      double tail = len - t < 0.01 ? (len - t) / 0.01 : 1.0;
      v[a + i] += gain * env * tail * y;
    }
  }
  std::vector<int16_t> pcm(double peak = 0.7) const {
    double m = 0;
    for (double s : v) m = std::max(m, std::fabs(s));
    double k = m > 0 ? peak / m : 0;
    std::vector<int16_t> out(v.size());
    for (size_t i = 0; i < v.size(); ++i)
      out[i] = static_cast<int16_t>(std::lround(std::clamp(v[i] * k, -1.0, 1.0) * 32767));
    return out;
  }
};

// Equal-tempered note frequency from a MIDI number (69 = A4).
double note(int midi) {
  return 440.0 * std::pow(2.0, (midi - 69) / 12.0);
}

// Soft bell partials (a little inharmonic, as small bells are).
const std::initializer_list<std::pair<double, double>> kBell = {
    {1, 1}, {2.01, 0.35}, {3.0, 0.12}, {4.2, 0.06}};
const std::initializer_list<std::pair<double, double>> kMellow = {{1, 1}, {2, 0.25}, {3, 0.08}};

}  // namespace

std::vector<int16_t> cue_synth(int cue) {
  switch (cue) {
    case Cue_click: {  // soft button click
      Buf b(0.06);
      b.noise(0, 0.05, 0.6, 90, 2400, 2.0, 1);
      b.tone(0, 1500, 0.05, 0.5, 110);
      return b.pcm(0.5);
    }
    case Cue_popup: {  // a gentle upward blip
      Buf b(0.14);
      b.glide(0, note(72), note(79), 0.13, 0.8, 22);
      return b.pcm(0.45);
    }
    case Cue_error: {  // a low wooden knock
      Buf b(0.2);
      b.tone(0, note(50), 0.2, 1, 28, kMellow);
      b.noise(0, 0.03, 0.3, 120, 600, 1.5, 2);
      return b.pcm(0.5);
    }
    case Cue_clock: {  // tick, tock: two soft rings a half second apart, 1 s loop
      Buf b(1.0);
      b.tone(0.0, note(88), 0.25, 0.6, 30, kBell, 0.002);
      b.noise(0.0, 0.02, 0.3, 200, 3500, 3, 3);
      b.tone(0.5, note(83), 0.25, 0.6, 30, kBell, 0.002);
      b.noise(0.5, 0.02, 0.3, 200, 2800, 3, 4);
      return b.pcm(0.35);
    }
    case Cue_confirm: {  // ding-dong, asking for attention
      Buf b(0.75);
      b.tone(0.0, note(76), 0.4, 1, 7, kBell);
      b.tone(0.2, note(81), 0.55, 1, 6, kBell);
      return b.pcm(0.6);
    }
    case Cue_joined: {  // a quick rising arpeggio
      Buf b(0.5);
      b.tone(0.0, note(72), 0.25, 1, 12, kMellow);
      b.tone(0.08, note(76), 0.25, 1, 12, kMellow);
      b.tone(0.16, note(79), 0.34, 1, 9, kMellow);
      return b.pcm(0.55);
    }
    case Cue_tileClick: {  // a light tile tap
      Buf b(0.05);
      b.noise(0, 0.045, 1, 140, 3200, 4, 5);
      b.tone(0, 2100, 0.04, 0.4, 150);
      return b.pcm(0.5);
    }
    case Cue_yourTurn: {  // a clear two-note chime
      Buf b(1.3);
      b.tone(0.0, note(84), 1.0, 1, 4.5, kBell);
      b.tone(0.14, note(91), 1.15, 0.8, 4, kBell);
      return b.pcm(0.6);
    }
    case Cue_tileLaid: {  // a tile set down on the table: lower, woodier clack
      Buf b(0.12);
      b.noise(0, 0.1, 1, 60, 1300, 3, 6);
      b.tone(0, 720, 0.1, 0.5, 55, kMellow);
      return b.pcm(0.6);
    }
    case Cue_tileDrawn: {  // shuffle: a rustle of several small clacks
      Buf b(0.42);
      b.noise(0, 0.4, 0.25, 6, 2000, 0.8, 7, 0.05);
      const double at[] = {0.02, 0.09, 0.15, 0.23, 0.3};
      for (int i = 0; i < 5; ++i) b.noise(at[i], 0.04, 0.8, 120, 2500 + 300 * i, 4, 8 + i);
      return b.pcm(0.5);
    }
    case Cue_tilePlayed: {  // a swish ending in a tap
      Buf b(0.25);
      b.noise(0, 0.16, 0.5, 8, 1800, 1.2, 13, 0.06);
      b.noise(0.15, 0.08, 1, 80, 1500, 3, 14);
      b.tone(0.15, 900, 0.08, 0.4, 60);
      return b.pcm(0.55);
    }
    case Cue_pass: {  // two soft falling notes
      Buf b(0.6);
      b.tone(0.0, note(67), 0.3, 1, 9, kMellow);
      b.tone(0.17, note(62), 0.42, 1, 7, kMellow);
      return b.pcm(0.5);
    }
    case Cue_fives: {  // bright coin-like pair
      Buf b(0.6);
      b.tone(0.0, note(83), 0.2, 1, 12, kBell);
      b.tone(0.08, note(88), 0.5, 1, 7, kBell);
      return b.pcm(0.55);
    }
    case Cue_matchStart: {  // a small fanfare: C E G, then the octave with a chord under it
      Buf b(1.3);
      b.tone(0.0, note(72), 0.25, 1, 6, kMellow);
      b.tone(0.13, note(76), 0.25, 1, 6, kMellow);
      b.tone(0.26, note(79), 0.25, 1, 6, kMellow);
      b.tone(0.4, note(84), 0.9, 1, 3.5, kBell);
      b.tone(0.4, note(76), 0.9, 0.5, 3.5, kMellow);
      b.tone(0.4, note(67), 0.9, 0.4, 3.5, kMellow);
      return b.pcm(0.6);
    }
    default:
      return {};
  }
}

const std::vector<int16_t>& cue_pcm(int cue) {
  static const std::vector<std::vector<int16_t>> all = [] {
    std::vector<std::vector<int16_t>> v;
    for (int c = 0; c < Cue_count; ++c) v.push_back(cue_synth(c));
    return v;
  }();
  static const std::vector<int16_t> none;
  return cue >= 0 && cue < Cue_count ? all[static_cast<size_t>(cue)] : none;
}

std::string cue_wav(const std::vector<int16_t>& pcm, int rate) {
  auto u32 = [](std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  auto u16 = [](std::string& s, uint16_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>(v >> 8);
  };
  uint32_t data = static_cast<uint32_t>(pcm.size() * 2);
  std::string s = "RIFF";
  u32(s, 36 + data);
  s += "WAVEfmt ";
  u32(s, 16);
  u16(s, 1);  // PCM
  u16(s, 1);  // mono
  u32(s, static_cast<uint32_t>(rate));
  u32(s, static_cast<uint32_t>(rate * 2));
  u16(s, 2);
  u16(s, 16);
  s += "data";
  u32(s, data);
  for (int16_t v : pcm) u16(s, static_cast<uint16_t>(v));
  return s;
}

}  // namespace ui
