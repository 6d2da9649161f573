/*
 * Starts from the default periods and overwrites those named in a comma-separated list, giving up
 * with nullopt at the first bad item so that no half-applied set is returned.
 */
#include "server/rooms/room_periods.h"

#include <charconv>
#include <utility>

namespace server::rooms {

std::optional<RoomPeriods> parseRoomPeriods(std::string_view text, std::string* problem) {
  RoomPeriods p;
  // The pointers aim into the local p, so a write through one lands in the result; a field without
  // a row here is refused as unknown.
  std::pair<std::string_view, std::int64_t*> fields[] = {
      {"viewerGone", &p.viewerGone},
      {"confirmations", &p.confirmations},
      {"adminConfirmation", &p.adminConfirmation},
      {"jumpTurn", &p.jumpTurn},
      {"dropPlayer", &p.dropPlayer},
      {"moveTime", &p.moveTime},
      {"idleTurn", &p.idleTurn},
      {"followUp", &p.followUp},
      {"finishedRoom", &p.finishedRoom},
      {"abandonedRoom", &p.abandonedRoom},
      {"emptyRoom", &p.emptyRoom},
      {"tick", &p.tick},
  };
  auto fail = [&](std::string why) -> std::optional<RoomPeriods> {
    if (problem) *problem = std::move(why);
    return std::nullopt;
  };
  // Empty text keeps every default, but "tick=100," fails: the comma leaves more true and the next
  // item is empty.
  bool more = !text.empty();
  while (more) {
    auto comma = text.find(',');
    std::string_view item = text.substr(0, comma);
    more = comma != std::string_view::npos;
    text = more ? text.substr(comma + 1) : std::string_view();
    auto eq = item.find('=');
    if (eq == std::string_view::npos)
      return fail("expected name=ms, got \"" + std::string(item) + "\"");
    std::string_view name = item.substr(0, eq), value = item.substr(eq + 1);
    std::int64_t* target = nullptr;
    for (auto& [n, f] : fields)
      if (n == name) target = f;
    if (!target) return fail("unknown period \"" + std::string(name) + "\"");
    std::int64_t ms = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), ms);
    // from_chars stops at the first non-digit, so "10s" reads as 10 and only the end check refuses
    // it.
    if (ec != std::errc() || end != value.data() + value.size() || ms < 1 || ms > 86400000)
      return fail("period \"" + std::string(name) + "\" needs 1 to 86400000 ms");
    *target = ms;
  }
  return p;
}

}  // namespace server::rooms
