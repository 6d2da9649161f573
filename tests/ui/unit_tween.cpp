/*
 * Checks the tween functions, which keep no state of their own: each call advances a phase stored
 * in TweenPhases and returns a value derived from it. A suffix picks a separate phase in the same
 * object, so several animations can share one. Speed therefore depends on the number of calls, not
 * on time.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ui/tween.h"

namespace {

TEST(Tween, PhaseNeverWrittenReadsZeroAndSuffixesAreIndependent) {
  ui::TweenPhases p;
  EXPECT_EQ(Tweetline_get(p), 0);
  EXPECT_EQ(Tweetline_get(p, "b"), 0);
  EXPECT_DOUBLE_EQ(Tweetline_main(p, 0.5), 0.5);
  EXPECT_DOUBLE_EQ(Tweetline_main(p, 0.25, "b"), 0.25);
  EXPECT_DOUBLE_EQ(Tweetline_main(p, 0.5), 1.0);
  EXPECT_DOUBLE_EQ(Tweetline_get(p, "b"), 0.25);
  Tweetline_set(p, 3, "b");
  EXPECT_DOUBLE_EQ(Tweetline_get(p), 1.0);
  EXPECT_DOUBLE_EQ(Tweetline_get(p, "b"), 3);
}

TEST(Tween, PulseRestsTwentyCallsThenBouncesTwiceAndWraps) {
  ui::TweenPhases p;
  std::vector<double> v;
  // The phase grows by 0.3 a call and the value rests until it passes one turn, about 6.283. Call
  // 20 reaches 6.0 and call 21 reaches 6.3, where the bounce begins. Call 42 reaches 12.6, past
  // two turns, and wraps to the remainder 0.0337.
  for (int i = 0; i < 90; ++i) {
    v.push_back(Tweetline_nullnulljumpjump(p, 0.3, "", 0.5, 0.6));
    if (i == 41) {
      EXPECT_NEAR(Tweetline_get(p), 0.0337, 1e-4);
    }
  }
  for (int i = 0; i < 20; ++i) EXPECT_EQ(v[i], 0.5) << "call " << i + 1;
  // Calls 21..41 bounce; peaks near calls 26 and 36, back near min at 31.
  auto call = [&](int n) { return v[n - 1]; };
  EXPECT_GT(call(21), 0.5);
  EXPECT_NEAR(call(26), 0.6, 0.002);
  EXPECT_NEAR(call(36), 0.6, 0.003);
  EXPECT_NEAR(call(31), 0.5, 0.015);
  EXPECT_GT(call(26), call(25));
  EXPECT_GT(call(26), call(27));
  EXPECT_EQ(call(42), 0.5);  // the wrap itself
  // The second cycle repeats the first, shifted by the wrap remainder.
  for (int i = 42; i < 62; ++i) EXPECT_EQ(v[i], 0.5) << "call " << i + 1;
  EXPECT_GT(v[62], 0.5);
}

TEST(Tween, PulseRestartedWithSetPeaksTwentySixFramesLater) {
  ui::TweenPhases p;
  for (int i = 0; i < 30; ++i) Tweetline_nullnulljumpjump(p, 0.3);
  // Thirty calls leave the phase in mid-bounce, so the peak falls on call 26 only if set really
  // restarts it: 26 * 0.3 = 7.8 is the step nearest the crest at 7.854.
  Tweetline_set(p, 0);
  double best = -1;
  int bestAt = 0;
  for (int i = 1; i <= 40; ++i) {
    double y = Tweetline_nullnulljumpjump(p, 0.3);
    if (y > best) best = y, bestAt = i;
  }
  EXPECT_EQ(bestAt, 26);
  EXPECT_NEAR(best, 1.0, 0.002);
}

TEST(Tween, SawRampReturnsTAndWrapsStoredPhase) {
  struct Case {
    double step, min, max;
    std::vector<double> want;
  };
  // The value past the limit is returned once and only the stored phase wraps: 1.2 is shown, then
  // 0 + 0.3. Reaching the limit exactly does not wrap, so 2.0 is followed by 2.5.
  const Case cases[] = {
      {0.3, 0, 1, {0.3, 0.6, 0.9, 1.2, 0.3, 0.6, 0.9, 1.2, 0.3}},
      {-0.4, 0, 1, {-0.4, 0.6, 0.2, -0.2, 0.6}},  // below min: restarts at max
      {0.5, 1, 2, {0.5, 2.5, 1.5, 2.0, 2.5}},     // below min from the fresh phase 0
  };
  for (const auto& c : cases) {
    ui::TweenPhases p;
    for (size_t i = 0; i < c.want.size(); ++i)
      EXPECT_NEAR(Tweetline_lineal(p, c.step, "", c.min, c.max), c.want[i], 1e-9)
          << "step " << c.step << " call " << i + 1;
  }
}

TEST(Tween, SineRunsMinusOneToOneWithDefaultsAndWrapsAfterATurn) {
  ui::TweenPhases p;
  double lo = 1, hi = -1;
  // Two hundred steps of 0.1 cover just over three turns, enough to meet both extremes and several
  // wraps.
  for (int i = 0; i < 200; ++i) {
    double y = Tweetline_sin(p, 0.1);
    lo = std::min(lo, y), hi = std::max(hi, y);
    EXPECT_LE(Tweetline_get(p), 6.2831 + 1e-9);
  }
  EXPECT_NEAR(lo, -1, 0.01);
  EXPECT_NEAR(hi, 1, 0.01);
  // Rocking the wait sign by 10 degrees either way.
  ui::TweenPhases r;
  EXPECT_NEAR(Tweetline_sin(r, 0.1, "", 0, 10), 10 * std::sin(0.1), 1e-12);
}

TEST(Tween, ApproachClosesItsShareOfTheDistanceEachCall) {
  ui::TweenPhases p;
  // A tenth of the remaining distance: 0.09 first, then 0.09 + 0.081 = 0.171.
  EXPECT_NEAR(Tweetline_dif(p, 0.9, 0.1), 0.09, 1e-12);
  EXPECT_NEAR(Tweetline_dif(p, 0.9, 0.1), 0.171, 1e-12);
  for (int i = 0; i < 200; ++i) Tweetline_dif(p, 0.9, 0.1);
  EXPECT_NEAR(Tweetline_get(p), 0.9, 1e-6);
}

}  // namespace
