/*
 * Turns moments in milliseconds since 1970 UTC into day numbers and period keys, and 14-digit
 * signing times into moments and back. Both ways go through a day count: daysFromCivil and
 * civilFromDays are inverses, and signingTimeMs uses the pair to reject dates that do not exist.
 * The functions keep no state between calls.
 */
#include "server/score/periods.h"

#include <cstdio>

namespace server::score {

namespace {

constexpr std::int64_t kDayMs = 86'400'000;

struct Civil {
  std::int64_t y;
  unsigned m, d;
};

// Howard Hinnant's days_from_civil / civil_from_days.
Civil civilFromDays(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {y + (m <= 2), m, d};
}

// C++ division rounds toward zero, which would put moments before 1970 in the wrong day: -1 /
// 86,400,000 is 0, but the remainder is not 0 and the signs differ, so the result is -1.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // comes last. 1970-01-01 becomes year 1969, era 4, day 135,080 of that era, and 4 * 146097 +
  // 135080 - 719468 = 0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

std::string_view periodName(Period p) {
  switch (p) {
    case Period::week:
      return "WEEK";
    case Period::month:
      return "MONTH";
    case Period::total:
      return "TOTAL";
  }
  return "";
}

std::optional<Period> periodOf(std::string_view name) {
  if (name == "WEEK") return Period::week;
  if (name == "MONTH") return Period::month;
  if (name == "TOTAL") return Period::total;
  return std::nullopt;
}

std::int64_t dayOf(std::int64_t ms) {
  return floorDiv(ms, kDayMs);
}

std::int64_t periodKey(Period p, std::int64_t ms) {
  const std::int64_t day = dayOf(ms);
  switch (p) {
    case Period::week:
      // 1970-01-01 was a Thursday, three days after a Monday.
      return floorDiv(day + 3, 7) * 7 - 3;
    case Period::month: {
      Civil c = civilFromDays(day);
      return c.y * 12 + (c.m - 1);
    }
    case Period::total:
      return 0;
  }
  return 0;
}

std::optional<std::int64_t> signingTimeMs(std::string_view t) {
  if (t.size() != 14) return std::nullopt;
  for (char c : t)
    if (c < '0' || c > '9') return std::nullopt;
  auto num = [&](std::size_t at, std::size_t n) {
    unsigned v = 0;
    for (std::size_t i = at; i < at + n; ++i) v = v * 10 + unsigned(t[i] - '0');
    return v;
  };
  const unsigned y = num(0, 4), mo = num(4, 2), d = num(6, 2), h = num(8, 2), mi = num(10, 2),
                 s = num(12, 2);
  if (mo < 1 || mo > 12 || d < 1 || h > 23 || mi > 59 || s > 59) return std::nullopt;
  // daysFromCivil does not check the day: 30 February 2023 counts on to 2 March, and the way back
  // gives d = 2, not 30.
  const std::int64_t days = daysFromCivil(y, mo, d);
  if (civilFromDays(days).d != d) return std::nullopt;  // past the month's end
  return ((days * 24 + h) * 60 + mi) * 60'000 + std::int64_t(s) * 1000 - kSigningZoneMs;
}

std::string signingTimeText(std::int64_t ms) {
  const std::int64_t local = ms + kSigningZoneMs;
  const std::int64_t day = dayOf(local);
  const std::int64_t secs = floorDiv(local, 1000) - day * 86400;
  Civil c = civilFromDays(day);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04lld%02u%02u%02lld%02lld%02lld", static_cast<long long>(c.y),
                c.m, c.d, static_cast<long long>(secs / 3600),
                static_cast<long long>(secs / 60 % 60), static_cast<long long>(secs % 60));
  return buf;
}

}  // namespace server::score
