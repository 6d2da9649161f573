#pragma once
// The one entity that talks to the score service for the whole run: sign-in,
// awards of points (with the points saved from earlier failures), the ranked
// lists behind the leaderboard popup, and, after the first sign-in of a run,
// the server's time on which the daily reward runs.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/game.h"
#include "leaderboard/leaderboard_rows.h"

inline constexpr const char* kScoreLoginFile = "Leaderboard_logIn.dat";
// Awards on their way whose outcome is not known yet, kept across runs.
inline constexpr const char* kAwardsOnTheirWayFile = "Leaderboard_awards.dat";
inline constexpr const char* kScoreLoginPath = "/scoreapi2/service/scoreapi/userLogin";
inline constexpr const char* kScoreAddPath = "/scoreapi2/service/scoreapi/addScore";
inline constexpr const char* kScoreTopPath = "/scoreapi2/service/scoreapi/getTopScore";
inline constexpr const char* kAwardErrorText =
    "Error updating your score\nDon't worries, we will add this score at next update\nThanks for "
    "play";
inline constexpr const char* kListErrorText = "Error Loading leaderboard";

class OnlinePoints_controller : public engine::Entity {
 public:
  void onCreate() override;
  void onStep() override;
  void onAlarm(int i) override;
  void onAsync(const engine::AsyncEvent& e) override;

  int appId = 52008958;
  long long userId = -4;
  std::string userCity;
  bool first_login = true;
  int range_top = 10;
  int range_center = 5;
  struct Award {
    std::string body;     // as sent
    int points = 0;       // the new award, saved again if it fails
    int pending = 0;      // saved points it carries, settled when it is accepted
    bool resent = false;  // a resend after an answer that never came
    // An online match's: its points popup opens once the service takes it,
    // and a match the service says does not pay shows nothing.
    bool popupOnAccept = false;
    std::string kind, roomID;
  };
  std::map<int, Award> map_request_addScore;
  // Awards whose answer never came (no answer, or a server error): the service
  // may have counted them, so they go again as they were, with the same uuid
  // (which the service counts once), until it answers.
  std::vector<Award> unconfirmed;
  std::map<int, std::string> map_request_getTopScore;  // handle -> body sent
  std::string myUid, myNickname;

  // Signs in with the nickname, location and uid (the photo address is unused).
  void Leaderboard_logIn(const std::string& userName, const std::string& location,
                         const std::string& uid, const std::string& photo);
  // Awards POINTS plus the saved points not already on their way in another award.
  void Leaderboard_addScore(int points, const std::string& kind = "",
                            const std::string& roomID = "", bool popupOnAccept = false);
  void Leaderboard_getTopScore(const std::string& period, const std::string& location);
  // The country has arrived: sign in again with it.
  void countryArrived(const std::string& code);
  // The player has a new name: sign in again with it, so the lists show it.
  void nicknameChanged();

  // Signed in to the score service in this run.
  bool signedIn() const { return signedIn_; }
  int loginRequest = engine::kNone;
  int timestampRequest = engine::kNone;
  int loginTries = 0;  // refused or failed sign-ins since the last success

 private:
  void signInCheck();
  void loginAnswer(const engine::AsyncEvent& e);
  void awardAnswer(const engine::AsyncEvent& e, const Award& a);
  void listAnswer(const engine::AsyncEvent& e, const std::string& body);
  void timestampAnswer(const engine::AsyncEvent& e);
  void dailyCheck(std::int64_t serverMs);
  void askServerTime();
  void screenStarted(const std::string& name);
  void openDailyWhenAtMenu();
  int send(const std::string& path, const std::string& body);
  int pendingInFlight() const;
  void resendUnconfirmed();
  void saveAwardsOnTheirWay() const;

  void showHeldList();

  // A list that came while a points popup was up waits here rather than in a
  // popup of the screen it came on, which the screen change after a match
  // removes; it opens once the points popup has gone, wherever the player is.
  struct HeldList {
    std::vector<Leaderboard_rowPlan> rows;
    std::string period;
  };
  std::optional<HeldList> heldList_;
  bool signedIn_ = false;
  std::string loginCity_;           // the location of the sign-in in flight
  std::string loginName_;           // the name of the sign-in in flight
  unsigned nicknameChanges_ = 0;    // Profile_nicknameChanges() when last looked at
  bool dailyDue_ = false;           // a reward waits for the main menu
  std::int64_t dailyDay_ = -1;      // the day the last daily check ran for
  int resendTries_ = 0;             // resends since the last answer that came
  bool clockAsked_ = false;         // the server's time was asked before the first sign-in
  bool clockBeforeSignIn_ = false;  // that question is in flight
  bool clockFromServer_ = false;    // this run has the server's time
};

// The three requests, through the run's controller; nothing without one.
void Leaderboard_addScore(engine::Game& g, int points, const std::string& kind = "",
                          const std::string& roomID = "", bool popupOnAccept = false);
void Leaderboard_getTopScore(engine::Game& g, const std::string& period,
                             const std::string& location);
OnlinePoints_controller* OnlinePoints(engine::Game& g);

// An OK popup on the small panel with a title and a text.
void Leaderboard_errorPopup(engine::Game& g, const std::string& title, const std::string& text);
