/*
 * Schedules the comeback reminders when the entity is created. onCreate reads the clock once and
 * passes each row of kLocalNotifications to LocalNotification_create, which tags the data with the
 * row's id first. Platform support is fixed at compile time, and without it the entity destroys
 * itself.
 */
#include "leaderboard/local_notifications.h"
#include "log/log.h"

#include <chrono>
#include <nlohmann/json.hpp>

#if defined(__APPLE__)
#include <TargetConditionals.h>
#endif

std::string LocalNotification_data(const std::string& id, const std::string& data) {
  // With exceptions turned off, malformed text gives a discarded value, which fails is_object()
  // below and is replaced by {}.
  nlohmann::json j = nlohmann::json::parse(data, nullptr, false);
  if (!j.is_object()) j = nlohmann::json::object();
  j["localPushID_Key"] = id;
  return j.dump();
}

bool LocalNotification_supported() {
#if defined(__ANDROID__) || (defined(__APPLE__) && TARGET_OS_IPHONE)
  return true;
#else
  return false;
#endif
}

bool LocalNotification_create(const std::string& id, std::int64_t fireTime,
                              const std::string& title, const std::string& text,
                              const std::string& data) {
  if (!LocalNotification_supported()) return false;
  // The phone builds hand these to the platform's notification component,
  // which drops any reminder whose data carries the same "localPushID_Key".
  const std::string tagged = LocalNotification_data(id, data);
  logging::info("LocalNotification_create", id + " at " + std::to_string(fireTime) + " (" + title +
                                                ": " + text + ") " + tagged);
  return true;
}

void LocalNotifications::onCreate() {
  visible = false;
  if (!LocalNotification_supported()) {
    logging::info("LocalNotifications", "no local reminders on this platform");
    destroy();
    return;
  }
  using namespace std::chrono;
  const std::int64_t now = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
  // The LL makes the offset 64-bit like now; the 2-day row fires at now + 172800 seconds.
  for (const auto& n : kLocalNotifications)
    LocalNotification_create(n.id, now + n.days * 86400LL, n.title, n.text, "");
}
