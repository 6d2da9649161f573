#pragma once
// Delays for retrying a request: 1 s after the first failure, doubling up to
// 60 s, and back to the start after a success. Counted in frames (30 per second).
struct OnlineRoom_backoff {
  static constexpr int kFirstFrames = 30;
  static constexpr int kMaxFrames = 1800;
  int next = kFirstFrames;

  // The delay before the next attempt after a failure.
  int fail() {
    const int d = next;
    next = next >= kMaxFrames / 2 ? kMaxFrames : next * 2;
    return d;
  }
  void succeed() { next = kFirstFrames; }
};
