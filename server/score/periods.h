#pragma once
// Calendar arithmetic of the score service, all in UTC: days since 1970,
// the week (from Monday 00:00) and the month a moment falls in, and the
// time text that signs a request.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace server::score {

// The three ranked periods of the wire form "type".
enum class Period { week, month, total };
inline constexpr int kPeriods = 3;

// "WEEK", "MONTH", "TOTAL".
std::string_view periodName(Period p);
std::optional<Period> periodOf(std::string_view name);

// Whole days since 1970-01-01 UTC (floor, also before 1970).
std::int64_t dayOf(std::int64_t ms);
// The period's key at `ms`: the week by the day number of its Monday, the
// month as year * 12 + month - 1, and 0 for the total.
std::int64_t periodKey(Period p, std::int64_t ms);

// The signing clock runs 4 hours ahead of UTC.
inline constexpr std::int64_t kSigningZoneMs = 4 * 3600 * 1000;
// Milliseconds since 1970 UTC of a 14-digit time text (year, month, day,
// hour, minute, second in the signing zone); nullopt when it is no such
// time (a 30 February, an hour 24).
std::optional<std::int64_t> signingTimeMs(std::string_view text);
// The 14-digit time text of `ms` (tests and load drivers sign with it).
std::string signingTimeText(std::int64_t ms);

// Days since 1970 of a civil date (proleptic Gregorian calendar).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d);

}  // namespace server::score
