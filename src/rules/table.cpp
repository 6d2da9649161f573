/*
 * Recognises computer uids and supplies the table's variant flags, seat lookup and combined hand
 * mask; the boneyard and stuck checks build on that mask.
 */
#include "rules/table.h"

namespace rules {

bool isCpuUid(std::string_view uid) {
  return uid.find("CPU_") != std::string_view::npos;
}

void Table::setRules(Variant r) {
  rules = r;
  boneyard = boneyardOf(r);
  spinner4 = spinner4Of(r);
}

int Table::seatOf(std::string_view uid) const {
  for (std::size_t i = 0; i < seats.size(); ++i)
    if (seats[i].uid == uid) return int(i);
  return -1;
}

TileMask Table::handsMask() const {
  TileMask m = 0;
  for (const auto& s : seats) m |= s.hand.mask();
  return m;
}

}  // namespace rules
