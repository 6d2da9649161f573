#pragma once
// What an award may be worth: the pure rules of the score service, apart
// from its store and its wire forms.
#include <algorithm>
#include <cstdint>

#include "rules/table.h"

namespace server::score {

// The game's number at the service; requests for any other are refused.
inline constexpr std::int64_t kAppId = 52008958;

// A request's uuid time may differ from the service's clock by this much.
inline constexpr std::int64_t kUuidWindowMs = 10 * 60 * 1000;
// Accepted uuids are remembered this long past their time, so a resend
// after a lost answer is recognised; older ones fail the time check anyway.
inline constexpr std::int64_t kUuidMemoryMs = 60 * 60 * 1000;

// The largest award of an offline match (a four-seat Fives win) and the
// shortest time between two offline awards of one player.
inline constexpr std::int64_t kOfflineAwardMax = 220;
inline constexpr std::int64_t kOfflineAwardGapMs = 30'000;

// An online match pays only when at least two of its seats were still at
// the table at the end, each having taken its own turns: at least this many
// own moves, or every turn it was given when it was given fewer (a block
// match can end after a tile or two). The fewest turns a seat takes in
// self-played matches are in docs/server.md.
inline constexpr int kOwnMovesMin = 3;
// Two online matches whose awards one player takes ended at least this far
// apart: no real match is played faster (the shortest measured honest match
// is in docs/server.md), so awards come no faster than matches can be played.
inline constexpr std::int64_t kOnlineAwardGapMs = 10'000;

// Whether a seat of a finished match counts as played by its own player:
// `own` moves of its own out of `held` turns it held.
inline bool ownPlay(int own, int held) {
  return own >= std::min(kOwnMovesMin, held);
}

// Points a device may have saved from awards that were not accepted; the
// game never keeps more.
inline constexpr std::int64_t kPendingMax = 10'000;
// Pending points are accepted out of a per-player allowance that grows at
// the pace of offline play (220 points every 30 s, from the player's first
// sign-in) up to kPendingMax, so saved points can always be handed in
// while a made-up "pending" total cannot outrun real play.
inline constexpr std::int64_t kAllowancePoints = 220;
inline constexpr std::int64_t kAllowancePeriodMs = 30'000;

// The daily reward of the streak's day `index` (0 = first day): 5 doubling
// each day, staying at 2,560 from the tenth day on.
inline constexpr std::int64_t kDailyMax = 2560;
inline std::int64_t dailyAmount(std::int64_t index) {
  return std::int64_t(5) << std::clamp<std::int64_t>(index, 0, 9);
}

// The points of one finished match: every seat scores, the winner more;
// online four times, rules 0 twice and Fives (rules 2) four times.
inline std::int64_t matchPoints(int seats, bool won, bool online, rules::Variant rules) {
  const int factor = rules == rules::Variant::Draw ? 2 : rules == rules::Variant::Block ? 1 : 4;
  return std::int64_t(5 * (seats - 1) + (won ? 1 : 0) * seats * 10) * (1 + 3 * (online ? 1 : 0)) *
         factor;
}

// The pending allowance at `now`, grown from `level` at `since`.
inline std::int64_t allowanceAt(std::int64_t level, std::int64_t since, std::int64_t now) {
  if (now <= since) return std::min(level, kPendingMax);
  const std::int64_t grown =
      (now - since) / kAllowancePeriodMs * kAllowancePoints +
      (now - since) % kAllowancePeriodMs * kAllowancePoints / kAllowancePeriodMs;
  return std::min(kPendingMax, level + std::min(grown, kPendingMax));
}

}  // namespace server::score
