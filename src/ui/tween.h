#pragma once
// Tween curves: each caller keeps its running phases on itself in a
// TweenPhases value, one phase per suffix, so one element can run several
// curves without any set-up. A phase never written reads as 0.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ui {

// The phases of one element. A handful of entries at most, so a flat vector
// beats a map; after the first call on a suffix no call allocates.
class TweenPhases {
 public:
  double get(std::string_view suffix) const;
  void set(std::string_view suffix, double value);
  bool has(std::string_view suffix) const;

 private:
  std::vector<std::pair<std::string, double>> phases_;  // keyed by suffix
};

}  // namespace ui

// Every curve first advances the phase by step (Tweetline_main).
double Tweetline_get(const ui::TweenPhases& self, std::string_view suffix = "");
void Tweetline_set(ui::TweenPhases& self, double value, std::string_view suffix = "");
double Tweetline_main(ui::TweenPhases& self, double step, std::string_view suffix = "");
// min + (max - min) * sin(t); the phase wraps after a full turn.
double Tweetline_sin(ui::TweenPhases& self, double step, std::string_view suffix = "",
                     double min = 0, double max = 1);
// Saw ramp: returns t itself and wraps the stored phase past either end.
double Tweetline_lineal(ui::TweenPhases& self, double step, std::string_view suffix = "",
                        double min = 0, double max = 1);
// Closes the given share of the distance to target.
double Tweetline_dif(ui::TweenPhases& self, double target, double share,
                     std::string_view suffix = "");
// Pulse: one turn at rest (min), then one turn of |sin| bounces up to max.
double Tweetline_nullnulljumpjump(ui::TweenPhases& self, double step, std::string_view suffix = "",
                                  double min = 0, double max = 1);
