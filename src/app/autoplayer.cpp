#include "app/autoplayer.h"

#include <cmath>
#include <cstdio>
#include <thread>

#include "app/first_run.h"
#include "app/main_menu.h"
#include "backend/firebase.h"
#include "backend/service.h"
#include "leaderboard/daily_reward.h"
#include "leaderboard/leaderboard_view.h"
#include "leaderboard/online_points.h"
#include "log/log.h"
#include "online/game_controller.h"
#include "online/lobby.h"
#include "online/room_screen.h"
#include "profile/profile_section.h"
#include "profile/profile_sync.h"
#include "profile/settings_popup.h"
#include "rules/endpoint_match.h"
#include "table/boneyard.h"
#include "table/controller.h"
#include "table/end_popups.h"
#include "table/seats.h"
#include "table/tiles.h"
#include "ui/list_scaler.h"
#include "ui/popup.h"
#include "ui/view_scaler.h"
#include "vscpu/popups.h"
#include "vscpu/rules_choice.h"
#include "vscpu/stages.h"

namespace {

// Game time without a new document, screen or popup before the run counts as stuck.
constexpr long long kStuckFrames = 30 * 180;
// Real time the main menu waits at most for the score service's sign-in.
constexpr std::chrono::seconds kMenuWaitLimit{20};
// Frames the end of a run waits at most for a pending write of the player's name.
constexpr int kExitWaitFrames = 900;

rules::Rng makeRng() {
  std::uint64_t seed = 0;
  if (rules::seedFromEnvironment(seed)) return rules::Rng(seed, 0x61757470u);
  return rules::Rng::fromOs();
}

// A popup that has slid in and waits for an answer.
bool settled(const Popup_system& p, const engine::Game& g) {
  return !p.paused && !p.exit_ && std::fabs(p.x - g.guiWidth() / 2) < 3 &&
         std::fabs(p.y - p.goY) < 3;
}

}  // namespace

AutoPlayer::AutoPlayer(AutoPlayOptions o) : options(o), rng_(makeRng()) {}

void AutoPlayer::onCreate() {
  persistent = true;
  visible = false;
}

void AutoPlayer::down(double x, double y) {
  plan_[planLen_++] = {1, x, y, -1};
}
void AutoPlayer::move(double x, double y) {
  plan_[planLen_++] = {2, x, y, -1};
}
void AutoPlayer::up(double x, double y) {
  plan_[planLen_++] = {3, x, y, -1};
}
void AutoPlayer::tap(double x, double y) {
  planLen_ = planAt_ = 0;
  down(x, y);
  up(x, y);
}

void AutoPlayer::fail(const std::string& why, int code) {
  if (exitCode >= 0) return;
  fault = why;
  exitCode = code;
  logging::error("dominoes", std::string("autoplay: ") + why);
  game().quit();
}

bool AutoPlayer::busy() {
  if (planAt_ >= planLen_) {
    planAt_ = planLen_ = 0;
    return false;
  }
  engine::Game& g = game();
  Step s = plan_[planAt_++];
  if (s.target >= 0) {
    // Aim at where the laid tile is now: the camera may have moved meanwhile.
    if (const Dominoes_controller* ctl = Dominoes_ctrl(g);
        ctl && s.target < int(ctl->layout.tiles.size())) {
      const rules::LaidTile& t = ctl->layout.tiles[std::size_t(s.target)];
      s.x = X_toGUI(g, t.x);
      s.y = Y_toGUI(g, t.y + 100);           // the held tile is drawn 100 units above the finger
      const double limit = plan_[0].y + 25;  // never pulled down far enough to cancel
      if (s.y > limit) s.y = limit;
    }
  }
  engine::InputEvent e;
  e.type = s.kind == 1   ? engine::InputEvent::Type::TouchDown
           : s.kind == 2 ? engine::InputEvent::Type::TouchMove
                         : engine::InputEvent::Type::TouchUp;
  const engine::Point w = g.guiToWindow(s.x, s.y);
  e.winX = w.x;
  e.winY = w.y;
  g.input().push(e);
  return true;
}

void AutoPlayer::onStepEnd() {
  if (exitCode >= 0) return;
  engine::Game& g = game();
  const bool online = !options.online.empty();
  if (online) pace();
  const long long now = g.frameCount();
  const int popups = Popup_isOn(g);
  if (g.screen() != lastScreen_) {
    if (online) leftScreen(lastScreen_);
    if (exitCode >= 0) return;
    closedSaid_.clear();
  }
  if (g.screen() != lastScreen_ || Dominoes_appliedCount() != lastDocs_ ||
      popups != tapsOnScreen_) {
    lastScreen_ = g.screen();
    lastDocs_ = int(Dominoes_appliedCount());
    tapsOnScreen_ = popups;
    lastProgress_ = now;
  }
  if (now - lastProgress_ > kStuckFrames) {
    fail("no progress for " + std::to_string(kStuckFrames) + " frames on " + g.screen());
    return;
  }
  if (busy()) return;
  if (wait_ > 0) {
    --wait_;
    return;
  }
  const std::string& screen = g.screen();
  if (online) {
    if (screen == "Online_game")
      onOnlineTable();
    else if (screen == "Online_matchmaking")
      onRoom();
    else if (screen == "Online")
      onLobby();
    else if (screen == "MainMenu")
      onOnlineMenu();
    else if (screen == "FirstTimeOpen")
      onFirstRun();
    else if (screen == "FirstTimeOpen_loading")
      onFirstRunLoading();
    return;
  }
  if (screen == "vsCPU_game")
    onTable();
  else if (screen == "vsCPU_select")
    onStages();
  else if (screen == "vsCPU_chooseRules")
    onRules();
  else if (screen == "MainMenu")
    onMenu();
  else if (screen == "FirstTimeOpen")
    onFirstRun();
  else if (screen == "FirstTimeOpen_loading")
    onFirstRunLoading();
}

void AutoPlayer::typeText(const std::string& text) {
  engine::InputEvent e;
  e.type = engine::InputEvent::Type::Text;
  e.text = text;
  game().input().push(e);
}

void AutoPlayer::key(SDL_Scancode sc) {
  engine::InputEvent e;
  e.type = engine::InputEvent::Type::KeyDown;
  e.scancode = sc;
  e.key = SDL_GetKeyFromScancode(sc);
  game().input().push(e);
  e.type = engine::InputEvent::Type::KeyUp;
  game().input().push(e);
}

// No sign-in yet: yes to going on offline when that is offered.
void AutoPlayer::onFirstRunLoading() {
  closePopups(true);
}

// The first run: the age popup (plus up to 18, OK, yes), then the name typed in
// place, then the confirming button; yes to trying again should the server be slow.
void AutoPlayer::onFirstRun() {
  engine::Game& g = game();
  // Yes: the age is right; yes: try again.
  if (closePopups(true) || Popup_isOn(g) || g.first<Popup_wait>()) return;
  ProfileSection_name* name = g.first<ProfileSection_name>();
  if (name && nameStep_ == 0) {
    if (!name->editing) {
      const engine::Rect r = name->box();
      tap(r.x + r.w / 2, r.y + r.h / 2);
      wait_ = 5;
      return;
    }
    nickname_ = "Робот" + std::to_string(rng_.below(1000));
    typeText(nickname_);
    nameStep_ = 1;
    wait_ = 3;
    return;
  }
  if (name && nameStep_ == 1) {
    if (name->editing) {
      key(SDL_SCANCODE_RETURN);
      wait_ = 5;
      return;
    }
    if (name->nickname != nickname_) {
      fail("the name typed did not stick: " + name->nickname);
      return;
    }
    nameStep_ = 2;
  }
  if (init_OK* ok = g.first<init_OK>(); ok && !ok->waiting) {
    const engine::Rect r = ok->box();
    tap(r.x + r.w / 2, r.y + r.h / 2);
    wait_ = 15;
  }
}

void AutoPlayer::onTable() {
  playTable();
}

void AutoPlayer::playTable() {
  engine::Game& g = game();
  if (Popup_Dominoes_winner* w = g.first<Popup_Dominoes_winner>()) {
    if (settled(*w, g) && ++lingered_ > options.linger) {
      lingered_ = 0;
      tap(w->x, w->y + w->button_y);
      ++finished;
      wait_ = 30;
    }
    return;
  }
  if (Dominoe_Boneyard* b = g.first<Dominoe_Boneyard>()) {
    if (!settled(*b, g)) return;
    std::vector<Dominoe_Boneyard_bone*> free;
    for (auto& r : b->backyard_list)
      if (Dominoe_Boneyard_bone* bone = r.get(); bone && bone->canSelect && !bone->going_out)
        free.push_back(bone);
    if (free.empty()) return;
    Dominoe_Boneyard_bone* pick = free[rng_.below(std::uint32_t(free.size()))];
    const engine::Rect r = pick->guiBox();
    tap(r.x + r.w / 2, r.y + r.h / 2);
    wait_ = 4;
    return;
  }
  // Messages are closed; the round end and the count run on their timers.
  if (closePopups() || Popup_isOn(g)) return;
  Dominoes_controller* ctl = Dominoes_ctrl(g);
  if (!ctl || ctl->playerTurn != ctl->myUid) return;
  ListScaler* row = Dominoes_handRow(g);
  if (!row || row->refresh_on) return;  // the row is still easing into place
  struct Choice {
    Dominoe_hand* tile;
    int target;  // layout index, -1 on an empty table
  };
  std::vector<Choice> choices;
  const bool empty = g.first<Dominoe_startPod>() != nullptr;
  for (Dominoe_hand* h : g.all<Dominoe_hand>()) {
    if (!h->lit() || h->scaleX < 0.2) continue;
    if (empty) {
      choices.push_back({h, -1});
      continue;
    }
    for (int e : rules::Dominoes_getEndpointMatchs(ctl->layout, h->dominoe))
      choices.push_back({h, e});
  }
  if (choices.empty()) return;
  const Choice c = choices[rng_.below(std::uint32_t(choices.size()))];
  planLen_ = planAt_ = 0;
  down(c.tile->x, c.tile->y);
  if (c.target < 0) {
    move(g.guiWidth() / 2, g.guiHeight() / 2);
    up(g.guiWidth() / 2, g.guiHeight() / 2);
  } else {
    plan_[planLen_++] = {2, 0, 0, c.target};
    plan_[planLen_++] = {3, 0, 0, c.target};
  }
  wait_ = 6;
}

namespace {

// Popups the auto-player leaves to the screen that made them, or to their own
// timers: the match's end, the boneyard, the online create and code entry.
bool leftToTheirScreen(const Popup_system& p) {
  return dynamic_cast<const Popup_Dominoes_winner*>(&p) ||
         dynamic_cast<const Dominoe_Boneyard*>(&p) ||
         dynamic_cast<const Popup_Dominoes_roundBase*>(&p) ||
         dynamic_cast<const Popup_textBox*>(&p) ||
         dynamic_cast<const Dominoes_Online_create_popup_players*>(&p);
}

}  // namespace

// The popup in front (queued ones wait off-screen, paused) is answered with
// the touch a person makes: OK on messages, points, the daily reward and the
// leaderboard; the age raised to 18 and confirmed; yes to resuming the last
// match (to every question with YES); no to any other question.
bool AutoPlayer::closePopups(bool yes) {
  engine::Game& g = game();
  for (Popup_system* p : g.all<Popup_system>()) {
    if (p->paused || p->exit_ || p->answered() || !p->alive() || leftToTheirScreen(*p)) continue;
    if (auto* d = dynamic_cast<DailyReward*>(p)) {
      if (d->goingToCenter) return true;
      tap(d->x, d->y + d->button_y);
      wait_ = 10;
      return true;
    }
    if (auto* v = dynamic_cast<Leaderboard_view*>(p)) {
      if (!v->interactive()) return true;
      tap(v->x + v->ok_dx, v->y + v->line_y);
      wait_ = 10;
      return true;
    }
    if (dynamic_cast<popup_scroll*>(p)) continue;  // pickers the auto-player never opens
    if (!settled(*p, g)) return true;              // wait until it has slid in
    if (auto* s = dynamic_cast<Popup_Settings*>(p)) {
      Settings_age* age = dynamic_cast<Settings_age*>(s->age.get());
      Settings_age_add* add = dynamic_cast<Settings_age_add*>(s->add.get());
      if (age && add && age->age < 18) {
        tap(add->x, add->y);
        wait_ = 3;
        return true;
      }
      tap(s->x, s->y + s->button_y);
      wait_ = 10;
      return true;
    }
    if (auto* a = dynamic_cast<Popup_ask*>(p)) {
      const bool y =
          yes || dynamic_cast<Popup_lastMatch*>(a) || dynamic_cast<Popup_Settings_confimation*>(a);
      tap(a->x + (y ? Popup_ask::kYesDX : Popup_ask::kNoDX), a->y + a->button_y);
      wait_ = 10;
      return true;
    }
    if (auto* o = dynamic_cast<Popup_ok*>(p)) {
      if (o->button_blocked) return true;
      closedSaid_ += o->title + ": " + o->text + "; ";
      tap(o->x, o->y + o->button_y);
      wait_ = 10;
      return true;
    }
  }
  return false;
}

// The run's sign-in at the score service and its daily check land first, as
// they do while a person looks at the menu: the daily reward then opens here.
// Waited for while a sign-in or an answer is on its way, or the score
// sign-in is still to come after the account's; never longer than
// kMenuWaitLimit in all. The frames run at the person's pace meanwhile.
bool AutoPlayer::scoreAnswerAwaited() {
  engine::Game& g = game();
  const OnlinePoints_controller* c = OnlinePoints(g);
  if (!c) return false;
  const auto now = std::chrono::steady_clock::now();
  if (menuWaitFrom_ == std::chrono::steady_clock::time_point{}) menuWaitFrom_ = now;
  if (now - menuWaitFrom_ > kMenuWaitLimit) return false;
  const backend::Service& account = backend::Service::instance();
  const bool onItsWay = account.signingIn() || c->loginRequest != engine::kNone ||
                        c->timestampRequest != engine::kNone;
  const bool toCome = account.signedIn() && !c->signedIn() && c->loginTries == 0;
  if (!onItsWay && !toCome) return false;
  lastProgress_ = g.frameCount();
  if (options.online.empty()) pace();
  return true;
}

void AutoPlayer::onMenu() {
  if (closePopups() || Popup_isOn(game()) || scoreAnswerAwaited()) return;
  Menu_vsCPU* b = game().first<Menu_vsCPU>();
  if (!b) return;
  tap(b->x, b->y);
  wait_ = 15;
}

void AutoPlayer::onRules() {
  if (closePopups() || Popup_isOn(game())) return;
  if (options.strong) {
    Dominoes_vsCPU_opponent* sw = game().first<Dominoes_vsCPU_opponent>();
    if (!sw) return;
    if (!sw->strong) {
      const engine::Rect r = sw->half(true);
      tap(r.x + r.w / 2, r.y + r.h / 2);
      wait_ = 10;
      return;
    }
  }
  for (Dominoes_vsCPU_rules* b : game().all<Dominoes_vsCPU_rules>()) {
    if (b->rules_indx != options.rules) continue;
    const engine::Rect r = b->box();
    tap(r.x + r.w / 2, r.y + r.h / 2);
    wait_ = 15;
    return;
  }
}

void AutoPlayer::onStages() {
  engine::Game& g = game();
  if (finished >= options.matches) {
    // A name still on its way to the server is let through before the run ends.
    const Profile_sync* sync = g.first<Profile_sync>();
    if (sync && Firebase_Auth_getUserInfo() != "{}" &&
        (sync->dirty || sync->request != engine::kNone) && ++exitWait_ < kExitWaitFrames)
      return;
    exitCode = 0;
    g.quit();
    return;
  }
  if (closePopups() || Popup_isOn(g)) return;
  std::vector<Dominoes_vsCPU_stage*> stages = g.all<Dominoes_vsCPU_stage>();
  if (stages.empty()) return;
  Dominoes_vsCPU_stage* pick = nullptr;
  for (Dominoes_vsCPU_stage* s : stages) {
    if (options.stage > 0 ? s->level == options.stage : s->current) pick = s;
  }
  if (!pick && options.stage < 0) pick = stages.back();  // every stage won: the last one
  if (!pick) return;
  if (!pick->open()) {
    fail("stage " + std::to_string(pick->level) + " is locked");
    return;
  }
  const engine::Rect r = pick->box();
  tap(X_toGUI(g, r.x + r.w / 2), Y_toGUI(g, r.y + r.h / 2));
  wait_ = 15;
}

// ---------------------------------------------------------------- online

void AutoPlayer::out(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// Headless frames run as fast as they can; online the other players and the
// server's clock run in real time, so the frames are held to the set pace.
void AutoPlayer::pace() {
  if (!game().options().headless) return;
  using namespace std::chrono;
  const auto now = steady_clock::now();
  const auto step =
      duration_cast<steady_clock::duration>(duration<double>(1.0 / std::max(1, options.fps)));
  if (nextFrame_ == steady_clock::time_point{} || now - nextFrame_ > milliseconds(250))
    nextFrame_ = now;
  nextFrame_ += step;
  if (nextFrame_ > now) std::this_thread::sleep_until(nextFrame_);
}

void AutoPlayer::leftScreen(const std::string& from) {
  engine::Game& g = game();
  const std::string& to = g.screen();
  if (from == "Online_game" && to == "Online_matchmaking") {
    // The match was followed to its next room; the room screen names it.
    return;
  }
  if (to != "Online" || (from != "Online_game" && from != "Online_matchmaking")) return;
  // What was said on the way, closed already or still on show.
  std::string said = closedSaid_;
  for (Popup_ok* p : g.all<Popup_ok>()) said += p->title + ": " + p->text + "; ";
  if (said.find(kOnlineAllLeftText) != std::string::npos) {
    // Everyone else left the match: it is won, and the room is gone with it.
    out("alone");
    exitCode = 0;
    g.quit();
    return;
  }
  if (said.find(kOnlineNotInvitedText) != std::string::npos) {
    fail("not invited: " + said, 4);
    return;
  }
  fail("the match was lost (" + from +
           " left for the lobby): " + (said.empty() ? "no message" : said),
       5);
}

void AutoPlayer::onOnlineMenu() {
  if (closePopups() || Popup_isOn(game()) || scoreAnswerAwaited()) return;
  Menu_online* b = game().first<Menu_online>();
  if (!b || game().first<Popup_wait>()) return;
  tap(b->x, b->y);
  wait_ = 30;
}

void AutoPlayer::onLobby() {
  engine::Game& g = game();
  if (closePopups()) return;
  const bool creating = options.online.rfind("create:", 0) == 0;
  if (creating) {
    if (auto* pop = g.first<Dominoes_Online_create_popup_players>()) {
      if (!settled(*pop, g)) return;
      const int players = options.exclude ? 4 : std::stoi(options.online.substr(7));
      const int want[3] = {rules::toInt(options.rules), players, 0};
      // Rules, then size, then public: one touch each, then yes.
      if (createStep_ < 3) {
        for (const auto& o : Dominoes_Online_create_popup_players::kOptions)
          if (o.row == createStep_ && o.value == want[createStep_])
            tap(pop->x + o.dx, pop->y + o.dy);
        ++createStep_;
        wait_ = 5;
        return;
      }
      tap(pop->x + Popup_ask::kYesDX, pop->y + pop->button_y);
      created_ = true;
      wait_ = 15;
      return;
    }
    if (Popup_isOn(g) || g.first<Popup_wait>()) return;
    auto* b = g.first<Dominoes_Online_create>();
    if (!b || b->request != engine::kNone || b->nickname.empty()) return;
    createStep_ = 0;
    const engine::Rect r = b->box();
    tap(r.x + r.w / 2, r.y + r.h / 2);
    wait_ = 15;
    return;
  }
  // Joining: the code into the search, then the room's row.
  const std::string code = options.online.substr(5);

  if (auto* pop = g.first<Popup_textBox_code>()) {
    if (!settled(*pop, g)) return;
    if (!searched_) {
      typeText(code);
      searched_ = true;
      wait_ = 5;
      return;
    }
    key(SDL_SCANCODE_RETURN);
    searchAge_ = 0;
    wait_ = 10;
    return;
  }
  if (Popup_isOn(g)) return;
  auto* list = g.first<Dominoes_Online_search_controller>();
  if (!list) return;
  if (searched_ && list->CodeOrName == code && !list->pending()) {
    for (Dominoes_Online_match_holder* row : list->rows()) {
      if (row->roomID != code) continue;
      tap(row->x + row->width / 2, row->y + row->height / 2);
      wait_ = 30;
      return;
    }
    // Not listed (yet): look again now and then.
    if (++searchAge_ < 60) return;
  }
  if (searched_ && list->CodeOrName == code) {
    if (!list->pending()) list->searchAgain();
    searchAge_ = 0;
    wait_ = 30;
    return;
  }
  searched_ = false;
  if (auto* f = g.first<Dominoes_Online_search>()) {
    tap(f->x, f->y);
    wait_ = 15;
  }
}

void AutoPlayer::onRoom() {
  engine::Game& g = game();
  auto* ctl = g.first<Dominoes_Online_Matchmaking_controller>();
  if (!ctl || ctl->roomID.empty()) return;
  // The follow-up room counts once it has answered (a missing one sends the player away).
  if (atTable_ && ctl->status.empty()) return;
  if (atTable_) {
    // The match was followed here: this run is done.
    out("next " + ctl->roomID);
    exitCode = 0;
    g.quit();
    return;
  }
  if (room_.empty()) {
    room_ = ctl->roomID;
    if (options.online.rfind("create:", 0) == 0) out("room " + room_);
  }
  if (ctl->status != lastStatus_ && !ctl->status.empty()) {
    lastStatus_ = ctl->status;
    out("status " + lastStatus_);
  }
  if (closePopups() || Popup_isOn(g)) return;
  if (ctl->iAmAdmin()) {
    const int want = std::stoi(options.online.substr(7));
    auto cards = ctl->cards();
    auto* start = g.first<Dominoes_Online_Matchmaking_StartResquest>();
    if (ctl->status != "waiting" || !start || start->request != engine::kNone ||
        int(cards.size()) < want)
      return;
    if (options.exclude && !excluded_) {
      // The last to join stays out of the match.
      Dominoes_Online_Matchmaking_viewer* last = cards.back();
      if (last->uid == ctl->myUid) return;
      tap(last->x, last->y);
      excluded_ = true;
      wait_ = 10;
      return;
    }
    const engine::Rect r = start->box();
    tap(r.x + r.w / 2, r.y + r.h / 2);
    wait_ = 30;
    return;
  }
  Dominoes_Online_Matchmaking_Answer* pick = nullptr;
  for (auto* b : g.all<Dominoes_Online_Matchmaking_Answer>()) {
    if (b->request != engine::kNone) return;
    const bool accept = b->confirmation;
    if (accept == (refused_ >= options.refuse)) pick = b;
  }
  if (!pick) {
    answerWait_ = 0;
    return;
  }
  // A person takes a moment to answer; the admin's client sees the request go
  // out before the answers come in.
  if (++answerWait_ < 75 * std::max(1, options.fps) / 30) return;
  answerWait_ = 0;
  if (!pick->confirmation) ++refused_;
  const engine::Rect r = pick->box();
  tap(r.x + r.w / 2, r.y + r.h / 2);
  wait_ = 30;
}

void AutoPlayer::onOnlineTable() {
  engine::Game& g = game();
  auto* online = g.first<RealTime_OnlineRoom_game>();
  Dominoes_controller* ctl = Dominoes_ctrl(g);
  if (!online || !ctl) return;
  if (!atTable_) {
    atTable_ = true;
    out("table " + online->roomID + " " + ctl->myUid);
  }
  // An own turn left alone: nothing is touched until the turn has moved on.
  const bool mine = ctl->playerTurn == ctl->myUid && !g.first<Popup_Dominoes_winner>();
  const std::string turnDoc = std::to_string(Dominoes_appliedCount());
  if (mine && idleLeft_ < options.idleTurns && idleTurnDoc_.empty()) {
    idleTurnDoc_ = turnDoc;
    ++idleLeft_;
    logging::info("dominoes", "autoplay: this turn is left to time out");
  }
  if (!idleTurnDoc_.empty()) {
    if (mine && idleTurnDoc_ == turnDoc) return;
    idleTurnDoc_.clear();
  }
  // A deal is opened only once every player's heartbeat shows them at the
  // table (a few seconds at most), so that every client sees the whole match.
  if (mine && ctl->match.empty() && !ctl->applied.lastMove && online->timestamp) {
    bool all = true;
    for (Dominoes_player* p : g.all<Dominoes_player>())
      if (auto* o = dynamic_cast<Dominoes_player_online*>(p))
        if (!o->timestamp || *o->timestamp <= double(*online->timestamp)) all = false;
    if (!all && ++openingWait_ < 150) return;
  } else {
    openingWait_ = 0;
  }
  playTable();
}
