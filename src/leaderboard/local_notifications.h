#pragma once
// Local reminders to come back: five, 1, 2, 3, 5 and 10 days ahead, replaced
// each time the entity is made. Phones only; elsewhere the entity removes itself.
#include <cstdint>
#include <string>

#include "engine/game.h"

struct LocalNotification_text {
  const char* id;
  int days;
  const char* title;
  const char* text;
};
inline constexpr LocalNotification_text kLocalNotifications[] = {
    {"notification_1day", 1, "Мирдоль", "Готовы к ежедневной игре?"},
    {"notification_2day", 2, "Мирдоль", "Попробуйте обыграть онлайн-игроков"},
    {"notification_3day", 3, "Мирдоль", "Привет! Зайти в игру"},
    {"notification_5day", 5, "Мирдоль", "Многие игроки ждут, чтобы победить тебя"},
    {"notification_10day", 10, "Мирдоль", "Вы разучились играть?"},
};

// The data a reminder is scheduled with: DATA (an empty object when it is not
// a JSON object) with "localPushID_Key" = ID.
std::string LocalNotification_data(const std::string& id, const std::string& data);
// Schedules one reminder at FIRE_TIME (seconds since 1970), replacing any
// earlier one with the same id; false where the platform has no local reminders.
bool LocalNotification_create(const std::string& id, std::int64_t fireTime,
                              const std::string& title, const std::string& text,
                              const std::string& data);
// True on the platforms with local reminders (Android, iOS).
bool LocalNotification_supported();

class LocalNotifications : public engine::Entity {
 public:
  void onCreate() override;
};
