#pragma once
// Other players' pictures, fetched from picture storage. A database node can
// hold any text in "photo", so the address is treated as hostile: only our
// own storage is asked, with a size cap, a time-out and no redirects, and
// only a small PNG or JPEG (checked by content) becomes a picture. It is
// decoded on a worker thread, within bounds and a time budget, never on the
// frame loop: a picture made to be slow is late, and late shows the default.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "codec/picture.h"
#include "engine/game.h"

inline constexpr std::size_t kRemotePictureMaxBytes = 1u << 20;
inline constexpr int kRemotePictureMaxSide = 1024;
inline constexpr long kRemotePictureTimeoutMs = 10000;
// From its arrival, a picture not decoded within this is given up.
inline constexpr std::chrono::milliseconds kRemotePictureDecodeBudget{2000};

// The clock the budget is counted on (steady time unless a test sets one)
// and the decoder the workers run (codec::decodePicture unless a test sets
// one); empty functions put the defaults back. Set before pictures load.
using RemotePictureClock = std::function<std::chrono::steady_clock::time_point()>;
using RemotePictureDecoder =
    std::function<codec::Decoded(std::string_view, const codec::PictureBounds&)>;
void RemotePicture_setClock(RemotePictureClock clock);
void RemotePicture_setDecoder(RemotePictureDecoder decoder);

// True when URL lies under STORAGE_BASE + "/v0/b/": the same scheme, host and
// port written the same way (so no user-info or other authority can hide in
// it), followed by plain address characters whose path has no ".." or "\".
bool RemotePicture_allowed(const std::string& url, const std::string& storageBase);
// The storage base address the run's backend uses.
std::string RemotePicture_storageBase();

// Starts fetching the picture at URL; returns the handle its result carries.
// The result is an async event of kind Picture with that id: status Complete
// and data {"sprite": name, "w", "h"} for a picture added to the sprite table, or
// status Failed and data {"error": reason} (refused addresses included,
// which are never fetched). The receiver takes the picture with
// RemotePicture_claim; one nobody claims within two frames is freed.
int RemotePicture_load(engine::Game& g, const std::string& url);
// Takes ownership of the picture that the result for HANDLE carries: its name,
// or "" when there is none (failed, freed, or claimed already).
std::string RemotePicture_claim(engine::Game& g, int handle);
// Stops a fetch and frees its picture if it arrived unclaimed.
void RemotePicture_cancel(engine::Game& g, int handle);

// The persistent loader behind these functions (created on first use).
class RemotePicture : public engine::Entity {
 public:
  void onCreate() override;
  void onAsync(const engine::AsyncEvent& e) override;
  void onStep() override;
  void onStepEnd() override;
  void onDestroy() override;

  int fetch(const std::string& url);
  void refuse(int handle, const std::string& why);
  std::string claim(int handle);
  void cancel(int handle);
  // Fetches on their way and pictures waiting for their receiver.
  std::size_t pending() const { return fetching_.size() + decoding_.size(); }
  std::size_t unclaimed() const { return unclaimed_.size(); }
  // Pictures handed to a worker and not back yet.
  std::size_t decoding() const { return decoding_.size(); }

 private:
  // One picture on a worker: the bytes go there, the pixels come back.
  struct Decode {
    std::string bytes;
    std::atomic<bool> cancelled{false};
    codec::Decoded result;
    std::chrono::steady_clock::time_point arrived;
  };
  void decode(int handle, std::string bytes);
  void decoded(int handle);
  void stopDecode(int handle);

  struct Arrived {
    std::string sprite;
    long long frame = 0;
  };
  std::map<int, std::string> fetching_;  // handle -> address, for the log
  std::map<int, Arrived> unclaimed_;
  std::map<int, std::shared_ptr<Decode>> decoding_;
};
RemotePicture& RemotePicture_ensure(engine::Game& g);
