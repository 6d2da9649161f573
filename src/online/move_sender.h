#pragma once
// What becomes of a write of this player's own document (a move, or a pass on
// time-out) that did not get through. A passing failure says nothing about the
// move: the write is sent again after a pause and the table keeps showing it.
// Only a refusal of the move itself (the room's data check said no) drops it,
// and the table then shows the room's document again.
#include <ctime>
#include <map>
#include <optional>
#include <string>

#include "online/room_backoff.h"

// The pause a Retry-After value asks for, in frames (30 a second): whole
// seconds, or an HTTP date read against NOW (seconds since the epoch). Nullopt
// when it reads as neither.
std::optional<int> OnlineMove_retryAfterFrames(const std::string& value, std::time_t now);

class OnlineMove_sender {
 public:
  // A Retry-After longer than this is taken as this (the turn is long over by then).
  static constexpr int kMaxWaitFrames = 600 * 30;

  struct Next {
    bool resend = false;  // false: the move was refused; drop it
    int delayFrames = 0;  // before sending again
  };

  // A write failed with HTTPSTATUS (0: no answer) and the answer's HEADERS
  // (lower-case names). A passing failure waits as long as Retry-After asks,
  // else a pause that grows with every failure in a row.
  Next failed(int httpStatus, const std::map<std::string, std::string>& headers,
              std::time_t now = std::time(nullptr));
  // A write got through: the next failure waits the shortest pause again.
  void written() { backoff_.succeed(); }

 private:
  OnlineRoom_backoff backoff_;
};
