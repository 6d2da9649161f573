// The writes of a player's own documents that did not get through: which are
// sent again, after what pause, and which drop the move.
#include <gtest/gtest.h>

#include "engine/io/http.h"
#include "online/move_sender.h"

namespace {

using Headers = std::map<std::string, std::string>;

// 2027-01-04 20:00:00 UTC.
constexpr std::time_t kNow = 1799092800;

// Status 0, 408, 429 and the 5xx range are worth another try; the remaining 4xx codes are
// refusals. 599 and 600 mark the upper edge of the range.
TEST(OnlineMoveSender, PassingFailuresAreSentAgainRefusalsDropTheMove) {
  const struct {
    int status;
    bool resend;
  } cases[] = {
      {0, true},    {408, true},  {429, true},  {500, true},  {502, true},
      {503, true},  {599, true},  {400, false}, {401, false}, {403, false},
      {404, false}, {409, false}, {412, false}, {413, false}, {600, false},
  };
  for (const auto& c : cases) {
    // A new sender for each case, because the pause grows with each failure in a row and only the
    // first one gives kFirstFrames.
    OnlineMove_sender sender;
    const OnlineMove_sender::Next next = sender.failed(c.status, {}, kNow);
    EXPECT_EQ(next.resend, c.resend) << "HTTP " << c.status;
    EXPECT_EQ(engine::passingFailure(c.status), c.resend) << "HTTP " << c.status;
    if (c.resend) EXPECT_EQ(next.delayFrames, OnlineRoom_backoff::kFirstFrames) << c.status;
  }
}

TEST(OnlineMoveSender, ThePauseGrowsUntilAWriteGetsThrough) {
  OnlineMove_sender sender;
  std::vector<int> delays;
  for (int i = 0; i < 8; ++i) delays.push_back(sender.failed(503, {}, kNow).delayFrames);
  // The pause doubles from 30 to 960 frames; the next step would be 1920 and is held at 1800,
  // where it stays.
  EXPECT_EQ(delays, (std::vector<int>{30, 60, 120, 240, 480, 960, 1800, 1800}));
  sender.written();
  // After written() the next failure counts as the first again, so the pause is back to 30.
  EXPECT_EQ(sender.failed(0, {}, kNow).delayFrames, 30);
}

TEST(OnlineMoveSender, RetryAfterIsHonouredWhenItReads) {
  const struct {
    const char* what;
    const char* value;
    // A second is 30 frames, so "5" gives 150. Dates are measured from kNow: 20:00:07 is 7 s ahead
    // and gives 210, while 19:59:00 has passed and gives the minimum of 1. A value that can't be
    // read falls back to the first pause, 30.
    int frames;  // the pause asked for
  } cases[] = {
      {"seconds", "5", 150},
      {"seconds with spaces", "  2 ", 60},
      {"no pause at all still waits a frame", "0", 1},
      {"a date 7 s ahead", "Mon, 04 Jan 2027 20:00:07 GMT", 210},
      {"a date gone by", "Mon, 04 Jan 2027 19:59:00 GMT", 1},
      {"far beyond the turn", "86400", OnlineMove_sender::kMaxWaitFrames},
      {"more digits than a number holds", "99999999999999999999999",
       OnlineMove_sender::kMaxWaitFrames},
      {"not a number: the usual pause", "soon", 30},
      {"negative: the usual pause", "-5", 30},
      {"a date in another zone: the usual pause", "Mon, 04 Jan 2027 20:00:07 CET", 30},
      {"empty: the usual pause", "", 30},
  };
  for (const auto& c : cases) {
    OnlineMove_sender sender;
    const OnlineMove_sender::Next next = sender.failed(429, {{"retry-after", c.value}}, kNow);
    EXPECT_TRUE(next.resend) << c.what;
    EXPECT_EQ(next.delayFrames, c.frames) << c.what;
  }
  // A refusal of the move is not sent again, whatever the answer asks.
  OnlineMove_sender sender;
  EXPECT_FALSE(sender.failed(403, {{"retry-after", "1"}}, kNow).resend);
}

}  // namespace
