#pragma once
// The player's country, fixed once per device: a cloud function names it from
// the request, and "GeoFile.dat" ("country") keeps it. The score sign-in and
// the leaderboard's country toggle read it; neither waits for it.
#include <string>

#include "engine/game.h"

inline constexpr const char* kGeoFile = "GeoFile.dat";
inline constexpr int kGeoTries = 3;

// "country" of "GeoFile.dat" when it is a two-letter code, else "".
std::string GeoLocation_country();

class GeoLocation : public engine::Entity {
 public:
  void onCreate() override;
  void onAlarm(int i) override;
  void onAsync(const engine::AsyncEvent& e) override;

  std::string myUid;
  int request = engine::kNone;
  std::string country_code;
  int tries = 0;  // calls made

 private:
  void start();
  void failed(const std::string& why);
};
