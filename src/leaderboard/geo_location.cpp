/*
 * Asks a cloud function for the player's country and stores a valid answer in a protected file.
 * The entity ends at once when that file already holds a country; otherwise an alarm runs start(),
 * which waits for a sign-in and then sends the request. onAsync either saves the answer and ends
 * the entity or goes through failed(), which sets the same alarm again until the tries run out.
 */
#include "leaderboard/geo_location.h"

#include <nlohmann/json.hpp>

#include "backend/firebase.h"
#include "engine/io/protected_file.h"
#include "leaderboard/leaderboard_rows.h"
#include "leaderboard/online_points.h"
#include "log/log.h"
#include "profile/player_card_remote.h"

namespace {
constexpr int kStartAlarm = 0;
constexpr int kWaitFrames = 30;  // 1 s
}  // namespace

std::string GeoLocation_country() {
  auto m = engine::readProtectedMap(kGeoFile);
  if (!m || !m->contains("country") || !(*m)["country"].is_string()) return "";
  const std::string c = (*m)["country"].get<std::string>();
  return Leaderboard_validCountry(c) ? c : "";
}

void GeoLocation::onCreate() {
  persistent = true;
  visible = false;
  if (!GeoLocation_country().empty()) {
    destroy();
    return;
  }
  alarm[kStartAlarm] = 1;
}

void GeoLocation::onAlarm(int i) {
  if (i == kStartAlarm) start();
}

void GeoLocation::start() {
  // The call waits for the id token: the function may place the caller by its account.
  myUid = PlayerProfile_signedInUid();
  const std::string token = Firebase_Auth_getIdTokenLocal();
  // Waiting for the sign-in does not count as a try, so it can go on without limit.
  if (myUid.empty() || token.empty()) {
    alarm[kStartAlarm] = kWaitFrames;
    return;
  }
  ++tries;
  request = Firebase_Functions_Call("geoLocation_set", nlohmann::json{{"token", token}}.dump());
}

void GeoLocation::failed(const std::string& why) {
  request = engine::kNone;
  if (tries >= kGeoTries) {
    logging::warning("GeoLocation", "no country (" + why + "), trying again at the next start");
    destroy();
    return;
  }
  logging::info("GeoLocation", "no country yet (" + why + ")");
  // 2 s, then 4 s.
  alarm[kStartAlarm] = kWaitFrames * (1 << tries);
}

void GeoLocation::onAsync(const engine::AsyncEvent& e) {
  // The kNone test keeps an event whose id is itself kNone from matching while no request is open.
  if (e.kind != engine::AsyncEvent::Kind::Http || e.id != request || request == engine::kNone)
    return;
  if (e.status == engine::AsyncStatus::Progress) return;
  if (e.status == engine::AsyncStatus::Failed) return failed("the request failed");
  if (e.httpStatus != 200) return failed("HTTP " + std::to_string(e.httpStatus));
  if (!Leaderboard_validCountry(e.body)) return failed("the answer is not a country code");
  request = engine::kNone;
  country_code = e.body;
  engine::deleteProtectedMap(kGeoFile);
  if (!engine::writeProtectedMap(kGeoFile, {{"country", country_code}}))
    logging::error("GeoLocation", std::string(kGeoFile) + " could not be written");
  // Reached even when the write failed, so the controller still gets the country for this run.
  if (OnlinePoints_controller* c = OnlinePoints(game())) c->countryArrived(country_code);
  destroy();
}
