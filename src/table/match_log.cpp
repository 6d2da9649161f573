/*
 * Keeps one append handle for the whole process; while it is null, writes do nothing, so callers
 * need not ask whether logging is on.
 */
#include "table/match_log.h"

#include <cstdio>

#include "log/log.h"
#include "nlohmann/json.hpp"

namespace {

std::FILE* logFile = nullptr;

void writeLine(const nlohmann::json& j) {
  if (!logFile) return;
  const std::string line = j.dump() + "\n";
  std::fwrite(line.data(), 1, line.size(), logFile);
  std::fflush(logFile);
}

}  // namespace

bool MatchLog_open(const std::string& path) {
  // Closing first keeps an earlier handle from leaking; if the new path fails, no log is open.
  MatchLog_close();
  logFile = std::fopen(path.c_str(), "a");
  if (!logFile) {
    logging::error("MatchLog", std::string("cannot open ") + path);
    return false;
  }
  return true;
}

bool MatchLog_isOpen() {
  return logFile != nullptr;
}

void MatchLog_doc(const engine::Game& g, const rules::GameDoc& doc) {
  // Tested before toJson, so no document is serialised while logging is off.
  if (!logFile) return;
  writeLine({{"frame", g.frameCount()}, {"doc", rules::toJson(doc)}});
}

void MatchLog_end(const engine::Game& g, const std::string& winner) {
  if (!logFile) return;
  writeLine({{"frame", g.frameCount()}, {"end", {{"winner", winner}}}});
}

void MatchLog_close() {
  if (logFile) std::fclose(logFile);
  logFile = nullptr;
}
