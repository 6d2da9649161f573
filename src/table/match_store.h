#pragma once
// Offline match files: the resume file written after every offline move, the
// level record of each rules variant, the development save and load.
#include <optional>
#include <string>

#include "engine/game.h"
#include "nlohmann/json.hpp"

// The ladder's state between screens: the stage being played (1-24) and the
// rules variant of the ladder (0-2).
extern int level;
extern int vsCPU_rules;

inline constexpr const char* kResumeFile = "dominoes_stage_save_file.dat";
inline constexpr const char* kDevMatchFile = "match.dat";
// "Rules" + variant + "_cpu_file.dat".
std::string Dominoes_levelFile(int rules);

// Writes the resume file {"game": doc, "level": level, "rules": rules}.
void Dominoes_stage_save(const std::string& doc, int rules);
bool Dominoes_stage_exists();
// The resume file read and checked (level 1-24, rules 0-2, a valid game
// document); a bad file is deleted with a log line and reads as none.
struct Dominoes_stage {
  std::string game;
  int level = 1;
  int rules = 0;
};
std::optional<Dominoes_stage> Dominoes_stage_read();
// Resumes the saved match on vsCPU_game, the seat that is not a computer
// rewritten to the signed-in uid; the file stays until the next move
// overwrites it or the match ends. False when there is none.
bool Dominoes_stage_load(engine::Game& g);
void Dominoes_stage_delete();
// The highest stage won under the rules (0 when none; a bad record reads 0).
int vsCPU_successOf(int rules);
// Records the current stage as won under vsCPU_rules (the higher of the two).
void vsCPU_success();
// Development save and load of the current match.
void Dominoes_save(engine::Game& g, const std::string& file);
void Dominoes_load(engine::Game& g, const std::string& file);
// The uid of the local player: the signed-in uid, else a stand-in until sign-in.
std::string Dominoes_localUid();
