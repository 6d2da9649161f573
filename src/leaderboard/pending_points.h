#pragma once
// Points the score service has not accepted yet, kept in the protected file
// "Leaderboard_pendingPoints.dat" ("points") until an award carrying them is
// accepted. The file never holds more than kPendingPointsCap; anything past
// it is dropped with a log line, so a broken service cannot grow it forever.
#include <string>

inline constexpr const char* kPendingPointsFile = "Leaderboard_pendingPoints.dat";
inline constexpr int kPendingPointsCap = 10000;

// The points on file (0 when there is no file or it does not read).
int PendingPoints_get();
// Adds POINTS (> 0) to the file, capped; returns the amount now on file.
int PendingPoints_add(int points);
// Takes POINTS off the file after an award carrying them was accepted; the
// file goes when nothing is left. Returns the amount now on file.
int PendingPoints_settle(int points);
