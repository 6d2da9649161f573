#pragma once
// Player cards that fill themselves from the player's node "Users"/<uid>:
// the name, and the picture its "photo" names (a built-in avatar, or an
// uploaded picture fetched from our picture storage and cut round).
#include <string>

#include "engine/game.h"
#include "profile/player_card.h"
#include "profile/profile_record.h"

class RealTime_PlayerProfile : public PlayerProfile {
 public:
  void onCreate() override;
  void onAlarm(int i) override;
  void onStep() override;
  void onAsync(const engine::AsyncEvent& e) override;
  void onDestroy() override;
  void onDraw(engine::Canvas& c) override;
  void onDrawGui(engine::Canvas& c) override;

  // The node "Users"/<uid> does not exist: the card shows its ring only.
  bool error = false;
  // "photo" of the node as read ("" when it has none).
  std::string photo;
  // Room cards and remote seats hide uploaded pictures from players under 18
  // (the local "age"); they show the default picture when "photo" is absent,
  // where the plain card shows none.
  bool ageRule = false;
  // With ageRule: read the age every frame (room cards) instead of once at creation (remote seats).
  bool ageEveryFrame = false;
  // Drawn in screen space instead of the world.
  bool gui = false;
  int readRequest = engine::kNone;
  int pictureRequest = engine::kNone;
  // The age the rule is applied with.
  int age = kDefaultAge;

 protected:
  // Reads "Users"/<uid> once.
  void readNode();
  // Chooses the picture for the node's "photo" (and the age, under the rule).
  void showPhoto();
  bool haveNode_ = false;
  std::string loaded_;     // the uploaded picture, round, owned by the card
  std::string loadedUrl_;  // whose address loaded_ (or the fetch on its way) comes from
  bool loadFailed_ = false;

 private:
  void dropLoad();
  int readTries_ = 0;
};

// The player's own card: uid = the signed-in uid, 200 x 200.
class RealTime_PlayerProfile_me : public RealTime_PlayerProfile {
 public:
  void onCreate() override;
};

// A card whose uid is first read from the text at ref_touid.
class RealTime_PlayerProfile_fromReference : public RealTime_PlayerProfile {
 public:
  void onAlarm(int i) override;
  void onAsync(const engine::AsyncEvent& e) override;
  std::string ref_touid;
  int uidRequest = engine::kNone;
};

// True for a uid that can name a node: 1 to 128 letters, digits, "-" or "_".
bool PlayerProfile_validUid(const std::string& uid);
// The signed-in uid, or "" before sign-in.
std::string PlayerProfile_signedInUid();
