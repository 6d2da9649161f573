/*
 * Stores the offline match and the ladder records in protected files and brings a saved match
 * back. The globals level, vsCPU_rules and vsCPU_strong describe the stage in play: saving puts
 * level and vsCPU_strong beside the game text, loading sets all three, and a win is recorded under
 * them. A resume file is checked before use and deleted if it fails. The development functions at
 * the end store a bare match document without these stage values.
 */
#include "table/match_store.h"

#include <cmath>

#include "backend/firebase.h"
#include "engine/io/protected_file.h"
#include "log/log.h"
#include "rules/game_doc.h"
#include "table/controller.h"

int level = 1;
rules::Variant vsCPU_rules = rules::Variant::Draw;
bool vsCPU_strong = false;

namespace {

constexpr int kStages = 24;
constexpr const char* kStandInUid = "local_player";

// The value as a whole number, when it is one (3 and 3.0 are; 3.5, "3" and true are not).
std::optional<long long> wholeNumber(const nlohmann::json& v) {
  if (v.is_number_integer()) return v.get<long long>();
  if (v.is_number_float()) {
    const double d = v.get<double>();
    // The finite test comes first because infinity equals its own floor. Below 1e15 a double holds
    // whole numbers exactly and the cast cannot overflow.
    if (std::isfinite(d) && std::floor(d) == d && std::fabs(d) < 1e15)
      return static_cast<long long>(d);
  }
  return std::nullopt;
}

// False for a variant made from a number outside 0..2: it has no ladder.
bool validRules(rules::Variant r) {
  return rules::variantFromInt(rules::toInt(r)).has_value();
}

// The index of the one seat that is not a computer, or -1 when there is none or several.
int humanSeat(const rules::GameDoc& doc) {
  int found = -1;
  for (std::size_t i = 0; i < doc.table.seats.size(); ++i) {
    if (rules::isCpuUid(doc.table.seats[i].uid)) continue;
    if (found >= 0) return -1;
    found = static_cast<int>(i);
  }
  return found;
}

// Why the resume map cannot be resumed ("" when it can); fills `out`.
std::string checkResume(const nlohmann::json& map, Dominoes_stage& out) {
  // Each key is tested with contains before it is read, since operator[] on a const json requires
  // the key to exist. The output is filled after the last check, so a refused map leaves it
  // untouched.
  if (!map.contains("level")) return "no \"level\"";
  const auto lv = wholeNumber(map["level"]);
  if (!lv || *lv < 1 || *lv > kStages) return "\"level\" must be a whole number from 1 to 24";
  if (!map.contains("rules")) return "no \"rules\"";
  const auto r = wholeNumber(map["rules"]);
  const auto variant = r ? rules::variantFromInt(*r) : std::nullopt;
  if (!variant) return "\"rules\" must be 0, 1 or 2";
  if (!map.contains("game") || !map["game"].is_string()) return "no \"game\" text";
  const std::string& text = map["game"].get_ref<const std::string&>();
  const auto doc = rules::parseGameDoc(std::string_view(text));
  if (!doc) return "the game does not read: " + doc.error();
  if (std::string why = Dominoes_validate(*doc); !why.empty())
    return "the game fails a check: " + why;
  // The variant is stored twice. The outer one selects the ladder record and the inner one governs
  // play, so a mismatch would credit a win to the wrong ladder.
  if (doc->table.rules != *variant) return "\"rules\" differs from the game's own rules";
  bool strong = false;  // files written before the strong opponent existed
  if (map.contains("strong")) {
    const auto s = wholeNumber(map["strong"]);
    if (!s || (*s != 0 && *s != 1)) return "\"strong\" must be 0 or 1";
    strong = *s == 1;
  }
  // Dominoes_stage_load uses this index without testing it, so -1 must be refused here.
  if (humanSeat(*doc) < 0) return "the game has no single seat for the player";
  out.game = text;
  out.level = static_cast<int>(*lv);
  out.rules = *variant;
  out.strong = strong;
  return "";
}

void discardResume(const std::string& why) {
  logging::warning("Dominoes_stage", std::string("bad resume file deleted: ") + why);
  engine::deleteProtectedMap(kResumeFile);
}

// The stored record of a variant, 0 when there is none. A record outside the
// ladder counts as 0; a file that holds no record at all is deleted.
int readRecord(rules::Variant rules, bool strong) {
  const std::string file = Dominoes_levelFile(rules, strong);
  if (!engine::protectedMapExists(file)) return 0;
  const auto map = engine::readProtectedMap(file);
  if (!map) {
    logging::warning("vsCPU_success",
                     std::string("unreadable level record ") + file + " discarded");
    engine::deleteProtectedMap(file);
    return 0;
  }
  // A readable map without the key is kept; vsCPU_success later adds the record beside whatever
  // else it holds.
  if (!map->contains("level")) return 0;
  const nlohmann::json& v = (*map)["level"];
  // Separates two cases: the text "3" is no number and the file is deleted, while 3.5 or 25 is a
  // number off the ladder, counted as 0 with the file left in place.
  if (!v.is_number()) {
    logging::warning("vsCPU_success",
                     std::string("level record ") + file + " holds no number, discarded");
    engine::deleteProtectedMap(file);
    return 0;
  }
  const auto n = wholeNumber(v);
  if (!n || *n < 1 || *n > kStages) {
    logging::warning("vsCPU_success", std::string("level record ") + file + " holds " + v.dump() +
                                          ", not a stage from 1 to 24; counted as no stage won");
    return 0;
  }
  return static_cast<int>(*n);
}

}  // namespace

std::string Dominoes_levelFile(rules::Variant rules, bool strong) {
  // Every variant and strength has its own record, for example Rules1_strong_cpu_file.dat for
  // variant 1. Changing the pattern would leave existing records unread.
  return "Rules" + std::to_string(rules::toInt(rules)) +
         (strong ? "_strong_cpu_file.dat" : "_cpu_file.dat");
}

std::string Dominoes_localUid() {
  const auto info = nlohmann::json::parse(Firebase_Auth_getUserInfo(), nullptr, false);
  if (info.is_object() && info.contains("uid") && info["uid"].is_string()) {
    const std::string& uid = info["uid"].get_ref<const std::string&>();
    if (!uid.empty()) return uid;
  }
  return kStandInUid;
}

// ---------------------------------------------------------------- resume file

void Dominoes_stage_save(const std::string& doc, rules::Variant rules) {
  // The match goes in as text, which checkResume insists on. Level and strength come from the
  // globals, so they must still describe this match when it is saved.
  const nlohmann::json map = {{"game", doc},
                              {"level", level},
                              {"rules", rules::toInt(rules)},
                              {"strong", vsCPU_strong ? 1 : 0}};
  if (!engine::writeProtectedMap(kResumeFile, map))
    logging::error("Dominoes_stage_save", "the resume file could not be written");
}

std::optional<Dominoes_stage> Dominoes_stage_read() {
  // A missing file is the ordinary case and passes without a warning.
  if (!engine::protectedMapExists(kResumeFile)) return std::nullopt;
  const auto map = engine::readProtectedMap(kResumeFile);
  if (!map) {
    discardResume("unreadable");
    return std::nullopt;
  }
  Dominoes_stage stage;
  if (std::string why = checkResume(*map, stage); !why.empty()) {
    discardResume(why);
    return std::nullopt;
  }
  return stage;
}

bool Dominoes_stage_exists() {
  // Runs the whole read, so asking can also delete a bad resume file.
  return Dominoes_stage_read().has_value();
}

bool Dominoes_stage_load(engine::Game& g) {
  const auto stage = Dominoes_stage_read();
  if (!stage) return false;
  // Checked by the read: it parses and has exactly one seat for the player.
  rules::GameDoc doc = *rules::parseGameDoc(std::string_view(stage->game));
  // The match may have been saved under another account (a sign-in that changed,
  // or the stand-in used before sign-in finished): the player's seat is ours now.
  const std::string me = Dominoes_localUid();
  rules::Seat& seat = doc.table.seats[static_cast<std::size_t>(humanSeat(doc))];
  if (seat.uid != me) {
    // Must come before the seat is renamed, because it compares with the old uid; otherwise the
    // last move would name a player who is no longer at the table.
    if (doc.lastMove && doc.lastMove->player_uid == seat.uid) doc.lastMove->player_uid = me;
    seat.uid = me;  // "order", the "data" key and "playerTurn" follow the seat
  }
  const std::string game = rules::toJson(doc).dump();
  // This map is built for the debug line alone. The renamed match travels in the intent, and the
  // resume file keeps the old uid until the next save.
  const nlohmann::json map = {{"game", game},
                              {"level", stage->level},
                              {"rules", rules::toInt(stage->rules)},
                              {"strong", stage->strong ? 1 : 0}};
  logging::debug("Dominoes_stage_load", map.dump());
  // Set before the screen changes, so that saves and a win in the resumed match use its own stage
  // instead of the one played before.
  level = stage->level;
  vsCPU_rules = stage->rules;
  vsCPU_strong = stage->strong;
  intent_create(g).json = game;
  g.goTo("vsCPU_game");
  return true;
}

void Dominoes_stage_delete() {
  engine::deleteProtectedMap(kResumeFile);
}

// ---------------------------------------------------------------- level records

int vsCPU_successOf(rules::Variant rules, bool strong) {
  if (!validRules(rules)) return 0;
  return readRecord(rules, strong);
}

void vsCPU_success() {
  if (!validRules(vsCPU_rules)) {
    logging::warning("vsCPU_success", std::string("rules ") +
                                          std::to_string(rules::toInt(vsCPU_rules)) +
                                          " has no ladder, nothing recorded");
    return;
  }
  // A value outside 1 to 24 would be counted as no stage won by readRecord, so it is not written.
  if (level < 1 || level > kStages) {
    logging::warning("vsCPU_success", std::string("stage ") + std::to_string(level) +
                                          " is not on the ladder, nothing recorded");
    return;
  }
  const std::string file = Dominoes_levelFile(vsCPU_rules, vsCPU_strong);
  // Comes before the map is read again: readRecord deletes an unreadable or non-numeric file, and
  // the read below then starts from a usable map or none. Other keys in an existing map are kept.
  const int stored = readRecord(vsCPU_rules, vsCPU_strong);
  nlohmann::json map = nlohmann::json::object();
  if (auto old = engine::readProtectedMap(file)) map = std::move(*old);
  // Winning stage 3 again with 7 on record keeps 7; winning stage 8 raises it to 8.
  map["level"] = std::max(stored, level);
  if (!engine::writeProtectedMap(file, map))
    logging::error("vsCPU_success", file + " could not be written");
}

// ---------------------------------------------------------------- development files

void Dominoes_save(engine::Game& g, const std::string& file) {
  Dominoes_controller* ctl = Dominoes_ctrl(g);
  if (!ctl || !ctl->hasOpening) {
    logging::warning("Dominoes_save", "no match on the table");
    return;
  }
  // Writes the document itself, without the level and strength of a resume file, so
  // Dominoes_stage_read would refuse it.
  if (engine::writeProtectedMap(file, rules::toJson(ctl->current())))
    logging::info("Dominoes_save", std::string("the match is in ") + file);
  else
    logging::error("Dominoes_save", file + " could not be written");
}

void Dominoes_load(engine::Game& g, const std::string& file) {
  const auto map = engine::readProtectedMap(file);
  if (!map) {
    logging::error("Dominoes_load", std::string("no match in ") + file);
    return;
  }
  const auto doc = rules::parseGameDoc(*map);
  // Parsing and validation both have to pass before the intent is created, so a bad file leaves
  // the current screen as it is.
  std::string why = doc ? Dominoes_validate(*doc) : doc.error();
  if (!why.empty()) {
    logging::error("Dominoes_load",
                   std::string("the match in ") + file + " cannot be opened: " + why);
    return;
  }
  // The match is passed on as stored: unlike a resume, seats are not renamed to the local uid and
  // the stage globals keep their values.
  intent_create(g).json = map->dump();
  // Going to the screen on show builds it anew, with the carrier's match.
  g.goTo(g.screen());
}
