#pragma once
// The scroll list's arithmetic: layout lengths, clamping of the target and
// the easing of the shown position.
namespace ui {

struct ScrollFit {
  bool vertical = true;
  double width = 0, heigth = 0;  // visible rectangle
  double Holder_step = 0, sep = 0;
  double Step = 0, length = 0, move_lenght = 0;
  double pixels = 0, pixels_transfer = 0;

  void layout(int count) {
    Step = Holder_step + sep;
    length = Step * count - sep;
    move_lenght = length - (vertical ? heigth : width);
  }
  // The position clamped to 0 ... move_lenght (0 when the rows fit).
  double clamp(double pos) const {
    if (move_lenght <= 0 || !(pos == pos)) return 0;  // rows fit, or no number at all
    return pos < 0 ? 0 : pos > move_lenght ? move_lenght : pos;
  }
  void moveTo(double pos) { pixels = clamp(pos); }
  // One frame of easing; true when the shown position changed.
  bool ease() {
    double d = pixels - pixels_transfer;
    if (d > 0.2 || d < -0.2) {
      pixels_transfer += d / 7.5;
      return true;
    }
    return false;
  }
};

// A row easing towards its target along the axis; false once within 0.2 px.
inline bool scrollRow_ease(double& pos, double go) {
  double d = go - pos;
  if (d > 0.2 || d < -0.2) {
    pos += d / 7.5;
    return true;
  }
  return false;
}

}  // namespace ui
