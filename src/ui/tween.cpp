/*
 * Turns phases that move by a step per call into curve values. The functions hold no state: the
 * curves move the caller's phase through Tweetline_main, and the periodic ones then store a
 * wrapped value. Two curves using one suffix on the same object would advance one shared phase.
 */
#include "ui/tween.h"

#include <cmath>

namespace ui {

double TweenPhases::get(std::string_view suffix) const {
  for (const auto& [name, value] : phases_)
    if (name == suffix) return value;
  return 0;
}

bool TweenPhases::has(std::string_view suffix) const {
  for (const auto& p : phases_)
    if (p.first == suffix) return true;
  return false;
}

void TweenPhases::set(std::string_view suffix, double value) {
  for (auto& p : phases_)
    if (p.first == suffix) {
      p.second = value;
      return;
    }
  phases_.emplace_back(std::string(suffix), value);
}

}  // namespace ui

namespace {
constexpr double kTurn = 6.2831;
constexpr double kTwoTurns = 12.5663;
}  // namespace

double Tweetline_get(const ui::TweenPhases& self, std::string_view suffix) {
  return self.get(suffix);
}

void Tweetline_set(ui::TweenPhases& self, double value, std::string_view suffix) {
  self.set(suffix, value);
}

double Tweetline_main(ui::TweenPhases& self, double step, std::string_view suffix) {
  double t = self.get(suffix) + step;
  self.set(suffix, t);
  return t;
}

double Tweetline_sin(ui::TweenPhases& self, double step, std::string_view suffix, double min,
                     double max) {
  double t = Tweetline_main(self, step, suffix);
  if (t > kTurn) self.set(suffix, t - kTurn);
  return min + (max - min) * std::sin(t);
}

double Tweetline_lineal(ui::TweenPhases& self, double step, std::string_view suffix, double min,
                        double max) {
  double t = Tweetline_main(self, step, suffix);
  // The overshoot is still returned once: from 0.8 with step 0.4 and range 0..1 this call gives
  // 1.2 and stores 0, and the next gives 0.4.
  if (t > max)
    self.set(suffix, min);
  else if (t < min)
    self.set(suffix, max);
  return t;
}

double Tweetline_dif(ui::TweenPhases& self, double target, double share, std::string_view suffix) {
  // From 0 towards 100 with share 0.5 the results are 50, 75, 87.5; the step shrinks with the
  // distance.
  return Tweetline_main(self, (target - self.get(suffix)) * share, suffix);
}

double Tweetline_nullnulljumpjump(ui::TweenPhases& self, double step, std::string_view suffix,
                                  double min, double max) {
  double t = Tweetline_main(self, step, suffix);
  if (t < kTurn) return min;
  if (t > kTwoTurns) {
    self.set(suffix, t - kTwoTurns);
    return min;
  }
  // |sin| peaks twice in this turn, near t = 7.85 and t = 11.
  return min + (max - min) * std::fabs(std::sin(t));
}
