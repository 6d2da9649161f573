#pragma once
// The invariants every rules operation relies on, checked by asserts in the
// test build (they cost nothing in a release build). A table read from a
// document is checked when it is read; these catch the core's own faults.
#include <string>

#include "rules/match_lines.h"
#include "rules/table.h"

namespace rules {

// "" when the map is sound, else what is wrong: the centre tile laid, every
// tile laid once, U and D present exactly with a spinner, lines that start at
// the centre and hold pips only, a laid count that matches the lines.
std::string MatchLines_fault(const MatchLines& m);
// "" when the table is sound, else what is wrong: the map's faults, the seat
// of the turn among the seats, no tile both in a hand and on the table or in
// two hands, no hand beyond the whole set.
std::string Table_fault(const Table& t);

}  // namespace rules

// An assert that says which invariant broke.
#ifdef NDEBUG
#define DOMINOES_ASSERT_SOUND(what) ((void)0)
#else
#include <cstdlib>

#include "log/log.h"
#define DOMINOES_ASSERT_SOUND(what)                                 \
  do {                                                              \
    const std::string dominoes_fault_ = (what);                     \
    if (!dominoes_fault_.empty()) {                                 \
      logging::error(logging::format("%s:%d", __FILE__, __LINE__),  \
                     "rules invariant broken: " + dominoes_fault_); \
      std::abort();                                                 \
    }                                                               \
  } while (0)
#endif
