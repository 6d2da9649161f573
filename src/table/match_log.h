#pragma once
// The match log: one JSON object a line, appended and flushed as it happens,
// for tools and tests that follow a match from outside the game.
#include <string>

#include "engine/game.h"
#include "rules/game_doc.h"

// Opens (appends to) the log file; false with a line on stderr when it cannot.
bool MatchLog_open(const std::string& path);
bool MatchLog_isOpen();
// {"frame": n, "doc": D}
void MatchLog_doc(const engine::Game& g, const rules::GameDoc& doc);
// {"frame": n, "end": {"winner": uid}}
void MatchLog_end(const engine::Game& g, const std::string& winner);
void MatchLog_close();
