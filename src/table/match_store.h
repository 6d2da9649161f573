#pragma once
// Offline match files: the resume file written after every offline move, the
// level record of each rules variant, the development save and load.
#include <optional>
#include <string>

#include "engine/game.h"
#include "nlohmann/json.hpp"
#include "rules/table.h"

// The ladder's state between screens: the stage being played (1-24) and the
// rules variant of the ladder (0-2), and the opponent: the strong computer
// (true) or the usual one. The strong one has a ladder of its own.
extern int level;
extern rules::Variant vsCPU_rules;
extern bool vsCPU_strong;

inline constexpr const char* kResumeFile = "dominoes_stage_save_file.dat";
inline constexpr const char* kDevMatchFile = "match.dat";
// "Rules" + variant + "_cpu_file.dat"; for the strong opponent
// "Rules" + variant + "_strong_cpu_file.dat".
std::string Dominoes_levelFile(rules::Variant rules, bool strong = false);

// Writes the resume file {"game": doc, "level": level, "rules": rules,
// "strong": vsCPU_strong as 1 or 0}.
void Dominoes_stage_save(const std::string& doc, rules::Variant rules);
bool Dominoes_stage_exists();
// The resume file read and checked (level 1-24, rules 0-2, a valid game
// document, "strong" 0 or 1 when present: older files without it were
// played against the usual opponent); a bad file is deleted with a log line
// and reads as none.
struct Dominoes_stage {
  std::string game;
  int level = 1;
  rules::Variant rules = rules::Variant::Draw;
  bool strong = false;
};
std::optional<Dominoes_stage> Dominoes_stage_read();
// Resumes the saved match on vsCPU_game against the opponent it was played
// against (level, vsCPU_rules and vsCPU_strong from the file), the seat that is not a computer
// rewritten to the signed-in uid; the file stays until the next move
// overwrites it or the match ends. False when there is none.
bool Dominoes_stage_load(engine::Game& g);
void Dominoes_stage_delete();
// The highest stage won under the rules against the opponent (0 when none; a
// bad record reads 0).
int vsCPU_successOf(rules::Variant rules, bool strong = false);
// Records the current stage as won under vsCPU_rules against vsCPU_strong (the
// higher of the two).
void vsCPU_success();
// Development save and load of the current match.
void Dominoes_save(engine::Game& g, const std::string& file);
void Dominoes_load(engine::Game& g, const std::string& file);
// The uid of the local player: the signed-in uid, else a stand-in until sign-in.
std::string Dominoes_localUid();
