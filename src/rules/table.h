#pragma once
// The plain table value every rules operation reads: what the match
// controller, its seats and the laid tiles hold between two moves.
#include <cassert>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rules/hand.h"
#include "rules/match_lines.h"

namespace rules {

// Rules variants. Documents, logs, settings and command lines carry them as
// the numbers 0, 1 and 2.
enum class Variant : std::uint8_t { Draw = 0, Block = 1, Fives = 2 };
inline constexpr Variant kAllVariants[] = {Variant::Draw, Variant::Block, Variant::Fives};

// The variant a carried number names, or nothing for a number outside 0..2.
constexpr std::optional<Variant> variantFromInt(std::int64_t n) {
  if (n < 0 || n > 2) return std::nullopt;
  return static_cast<Variant>(n);
}
// The number a variant is carried as.
constexpr int toInt(Variant v) {
  return static_cast<int>(v);
}

// Points that win a Fives match.
inline constexpr int kFivesTarget = 150;

// One seat: its uid, its hand and its running Fives score.
struct Seat {
  std::string uid;
  Hand hand;
  int points = 0;
  bool operator==(const Seat&) const = default;
};

// True for a computer seat's uid (any uid holding "CPU_").
bool isCpuUid(std::string_view uid);

struct Table {
  MatchLines match;  // re-rooted whenever read through Dominoes_read
  Variant rules = Variant::Draw;
  bool boneyard = true;     // a seat without a move draws (rules 0 and 2)
  bool spinner4 = false;    // U and D are played once a spinner exists (rules 2)
  std::vector<Seat> seats;  // in turn order
  int playerTurn = 0;       // index into seats of the seat to move

  // True while no tile of the round is laid (the start marker is shown).
  bool empty() const { return match.empty(); }
  // Sets rules and the flags that follow from it.
  void setRules(Variant r);
  // Index of the seat with this uid, or -1.
  int seatOf(std::string_view uid) const;
  // The seat to move.
  const Seat& turnSeat() const {
    assert(playerTurn >= 0 && std::size_t(playerTurn) < seats.size() && "no seat is to move");
    return seats[std::size_t(playerTurn)];
  }
  Seat& turnSeat() {
    assert(playerTurn >= 0 && std::size_t(playerTurn) < seats.size() && "no seat is to move");
    return seats[std::size_t(playerTurn)];
  }
  // Union of every hand.
  TileMask handsMask() const;
  bool operator==(const Table&) const = default;
};

// The boneyard flag of a variant.
constexpr bool boneyardOf(Variant rules) {
  return rules != Variant::Block;
}
// The spinner4 flag of a variant.
constexpr bool spinner4Of(Variant rules) {
  return rules == Variant::Fives;
}

}  // namespace rules
