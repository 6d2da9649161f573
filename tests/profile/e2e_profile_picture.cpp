// The player's picture end to end against the real server: a file dropped onto
// the window becomes "my_pic.png", travels to picture storage, its address
// reaches "Users"/<uid>/"photo", and another device's card shows it (or, for a
// player under 18, the default avatar).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

#include "backend/firebase.h"
#include "backend/service.h"
#include "backend_fixture.h"
#include "engine/game.h"
#include "engine/headless.h"
#include "engine/io/files.h"
#include "engine/io/http.h"
#include "engine/io/protected_file.h"
#include "picture_fixture.h"
#include "profile/player_card_remote.h"
#include "profile/profile_picture.h"
#include "profile/profile_record.h"
#include "profile/profile_sync.h"

namespace fs = std::filesystem;
using namespace picture_test;

namespace {

// One flat colour means cropping, scaling and masking cannot change what the middle of the picture
// must show, so a single pixel is enough to tell that a card drew it.
constexpr Rgb kOrange{235, 130, 20};

// What a picture element does with the gallery's answer.
class PictureReceiver : public engine::Entity {
 public:
  void onAsync(const engine::AsyncEvent& e) override {
    // The default "" lets a Custom event that carries no "type" be passed over like one from
    // another source.
    if (e.kind != engine::AsyncEvent::Kind::Custom || e.data.value("type", "") != "Gallery") return;
    took = ProfilePicture_take(game(), e.data.value("path", ""));
    // Looked up inside the handler, right after the take, because a check in the test body would
    // come frames later and could not tell an immediate write from a late one.
    myPicAtOnce = engine::fileExists(kMyPicFile);
    // Counted for a refused picture too, so a test can wait for the event first and then ask
    // whether it was taken.
    ++events;
  }
  int events = 0;
  bool took = false, myPicAtOnce = false;
};

// Every backend record and HTTP answer, by handle.
class Records : public engine::Entity {
 public:
  // Progress events are kept along with final ones; answer() does the sorting out. A listener's
  // handle gathers one entry per value, while a single read or write is looked up for its final
  // answer.
  void onAsync(const engine::AsyncEvent& e) override {
    if (e.kind == engine::AsyncEvent::Kind::Backend || e.kind == engine::AsyncEvent::Kind::Http)
      byId[e.id].push_back(e);
  }
  std::map<int, std::vector<engine::AsyncEvent>> byId;
};

class ProfilePictureE2E : public ::testing::Test {
 protected:
  // Opens no device: each test calls openDevice() itself, since one of them needs two devices in
  // turn.
  void SetUp() override {
    server = std::make_unique<testsupport::ServerProcess>(testsupport::ServerProcess::quiet());
  }
  // The order matters: the game goes first, and the server goes last because its address is still
  // needed to restart the shared backend service.
  void TearDown() override {
    closeDevice();
    backend::Service::instance().restart(backendtest::endpointsFor(server->base()));
    server.reset();
  }

  // A fresh device: its own data folder, a restarted backend, a headless game.
  void openDevice() {
    // The previous game has to be gone before its data folder is deleted, which assigning the new
    // TempDir would do.
    closeDevice();
    device = std::make_unique<TempDir>();
    ::setenv("DOMINOES_DATA_DIR", device->path.c_str(), 1);
    // Forgotten after the data folder has changed, so the next look at the profile cannot return
    // the previous device's player.
    Profile_forgetCache();
    backend::Service::instance().restart(backendtest::endpointsFor(server->base()));
    game = std::make_unique<engine::Game>(engine::headlessOptions(540, 960));
    ASSERT_TRUE(game->ok()) << game->error();
    drv = std::make_unique<engine::TestDriver>(*game);
    game->screens().add("Plain", [](engine::Game&) {});
    ASSERT_TRUE(game->start("Plain"));
    game->create<Firebase>();
    records = &game->create<Records>();
    records->persistent = true;
    Profile_sync_ensure(*game);  // as at start-up: the nickname reaches the node first
  }
  // Takes things down in order of use: the driver refers to the game, the game owns what "records"
  // points to, and the folder outlives both. With nothing open each step does nothing, so
  // openDevice() can start with it.
  void closeDevice() {
    drv.reset();
    game.reset();
    records = nullptr;
    device.reset();
  }

  // Runs frames until the predicate holds or the wall-clock limit passes. The predicate is tested
  // before the deadline, so one that already holds costs no frame, and a result arriving in the
  // last step still counts.
  bool waitFor(const std::function<bool()>& pred,
               std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      drv->step();
      backend::Service::instance().wait(5);
    }
    return true;
  }
  // Waits twice: for the uid, then for the nickname to be written to that uid's node. Tests can
  // then touch "photo" knowing that first write is over. The checks are EXPECT because a fatal
  // assertion cannot be used in a function that returns a value.
  std::string signIn() {
    Firebase_Auth_signInAnonymously();
    EXPECT_TRUE(waitFor([] { return !PlayerProfile_signedInUid().empty(); }));
    const std::string uid = PlayerProfile_signedInUid();
    EXPECT_TRUE(waitFor([&] { return Profile_sync_ensure(*game).writtenUid == uid; }));
    return uid;
  }
  // Gives the first event of the handle that is not Progress, or null while there is none. The
  // pointer leads into a vector that grows as events arrive, so it must not be kept across frames.
  const engine::AsyncEvent* answer(int id) {
    auto it = records->byId.find(id);
    if (it == records->byId.end()) return nullptr;
    for (const auto& e : it->second)
      if (e.status != engine::AsyncStatus::Progress) return &e;
    return nullptr;
  }
  // Returns a copy, which stays valid while later frames add events. After a time-out it reports a
  // failure and hands back an empty event, so callers need no null check.
  engine::AsyncEvent await(int id) {
    EXPECT_TRUE(waitFor([&] { return answer(id) != nullptr; })) << "no answer to " << id;
    const engine::AsyncEvent* e = answer(id);
    return e ? *e : engine::AsyncEvent{};
  }
  // "photo" of the player's node as JSON text ("null" when absent).
  std::string photoOf(const std::string& uid) {
    engine::AsyncEvent e =
        await(Firebase_RealTime_Node_read_once(Firebase_ref("Users", uid, "photo")));
    // The value is JSON text, so a stored string keeps its quotes: Spr_profile_2 comes back as
    // "Spr_profile_2" with the quotation marks included. The "?" marks an event without a value,
    // distinct from "null" for an absent photo.
    return e.data.value("value", "?");
  }
  // Stops right after "token=", because the token is not known beforehand; callers compare the
  // start of the address. The slash between uid and file name is written %2F, which keeps the
  // object's name one path segment.
  std::string downloadPrefix(const std::string& uid) {
    const backend::Endpoints ep = backendtest::endpointsFor(server->base());
    return ep.storage + "/v0/b/" + ep.bucket + "/o/" + uid + "%2Fprofile.png?alt=media&token=";
  }
  // The window is 540 x 960 pixels, so the GUI point (540, 960) would lie outside it if used
  // unconverted.
  engine::Colour pixelAt(double guiX, double guiY) {
    engine::Point p = game->guiToWindow(guiX, guiY);
    return drv->pixel(static_cast<int>(p.x), static_cast<int>(p.y));
  }

  std::unique_ptr<testsupport::ServerProcess> server;
  std::unique_ptr<TempDir> device;
  std::unique_ptr<engine::Game> game;
  std::unique_ptr<engine::TestDriver> drv;
  Records* records = nullptr;
  // Separate from the device's folder, so the picked file survives both the upload and a change of
  // device.
  TempDir userFiles;
};

}  // namespace

TEST_F(ProfilePictureE2E, DroppedPictureTravelsToAnotherDevicesCard) {
  openDevice();
  Gallery_ensure(*game);
  auto& receiver = game->create<PictureReceiver>();
  const std::string uid = signIn();
  ASSERT_FALSE(uid.empty());

  // An older built-in choice in the node; a listener records every value "photo" takes.
  await(Firebase_RealTime_String_set(Firebase_ref("Users", uid, "photo"), "Spr_profile_2"));
  const int listener = Firebase_RealTime_Node_read(Firebase_ref("Users", uid, "photo"));
  // Collapses runs of equal values and keeps their order: old, old, null, address becomes old,
  // null, address.
  auto seen = [&] {
    std::vector<std::string> values;
    for (const auto& e : records->byId[listener]) {
      const std::string v = e.data.value("value", "");
      if (values.empty() || values.back() != v) values.push_back(v);
    }
    return values;
  };
  // The file is dropped only after the listener has reported the old choice; otherwise its first
  // value might already be the cleared node.
  ASSERT_TRUE(waitFor([&] { return !seen().empty(); }));
  EXPECT_EQ(seen().front(), "\"Spr_profile_2\"");

  const fs::path picked = userFiles.path / "me.png";
  // Neither square nor 200 wide, so the 200 x 200 results below show that the picture was both
  // cropped or reshaped and resized.
  writeBytes(picked, solidPng(300, 240, kOrange));
  const int generation = ProfilePicture_generation();
  drv->dropFile(picked.string());
  ASSERT_TRUE(waitFor([&] { return receiver.events > 0; }));
  EXPECT_TRUE(receiver.took);
  EXPECT_TRUE(receiver.myPicAtOnce);  // "my_pic.png" is there in the frame of the pick
  EXPECT_EQ(ProfilePicture_generation(), generation + 1);
  auto round = engine::readFile(kMyPicFile);
  ASSERT_TRUE(round);
  ASSERT_TRUE(PictureBytes_size(*round));
  EXPECT_EQ(PictureBytes_size(*round)->w, 200);

  ProfilePicture_upload* task = game->first<ProfilePicture_upload>();
  ASSERT_NE(task, nullptr);
  ASSERT_TRUE(waitFor([&] { return !task->pending(); }));
  const std::string photo = photoOf(uid);
  // rfind with position 0 tests the start of the string alone. The extra quote is there because
  // photoOf() returns JSON text.
  ASSERT_EQ(photo.rfind("\"" + downloadPrefix(uid), 0), 0u) << photo;
  const std::string url = nlohmann::json::parse(photo).get<std::string>();
  EXPECT_EQ(url, task->writtenUrl);

  // The node went without a photo while the picture travelled, then got its address.
  ASSERT_TRUE(waitFor([&] { return seen().back() == photo; }));
  const std::vector<std::string> values = seen();
  // Old choice, null, address: three values at least. This also guards the index below, since
  // size() - 2 would wrap round for a single value.
  ASSERT_GE(values.size(), 3u);
  EXPECT_EQ(values[values.size() - 2], "null");

  // What storage holds is the 200 x 200 square copy.
  engine::HttpRequest get;
  get.url = url;
  // Records keeps HTTP answers as well, so await() serves a plain download just as it does a
  // backend call.
  const engine::AsyncEvent body = await(engine::http().request(get));
  EXPECT_EQ(body.httpStatus, 200);
  auto size = PictureBytes_size(body.body);
  ASSERT_TRUE(size);
  EXPECT_EQ(size->w, 200);
  EXPECT_EQ(size->h, 200);
  EXPECT_TRUE(fs::exists(picked));  // the player's own file is left where it was

  // Another device, another player.
  openDevice();
  // The first game is gone, and "receiver" and "task" with it; from here on only copied values
  // such as uid are used.
  const std::string other = signIn();
  ASSERT_FALSE(other.empty());
  // With equal uids the card would show the player's own picture and prove nothing about another
  // player's.
  ASSERT_NE(other, uid);
  Profile_setAge(30);
  auto& card = game->createAt<RealTime_PlayerProfile>(540, 960);
  card.uid = uid;
  card.gui = true;
  card.w = card.h = 200;
  card.ageRule = true;
  // sprite_ok alone would also hold for the default avatar; the "masked_" name is what tells a
  // downloaded picture apart.
  ASSERT_TRUE(waitFor([&] { return card.sprite_ok && card.picture.rfind("masked_", 0) == 0; }));
  EXPECT_EQ(card.myUid, other);
  drv->step();
  const engine::Colour px = pixelAt(540, 960);
  // A tolerance of 12 lets red fall anywhere from 223 to 247, which leaves room for scaling and
  // blending.
  EXPECT_NEAR(px.r, kOrange.r, 12);
  EXPECT_NEAR(px.g, kOrange.g, 12);
  EXPECT_NEAR(px.b, kOrange.b, 12);
  const fs::path shots = fs::path(DOMINOES_BUILD_DIR) / "screenshots";
  fs::create_directories(shots);
  drv->savePng((shots / "player-card-uploaded.png").string());
  // The next card stands on the same spot, so this one must go before that spot is sampled again.
  card.destroy();

  // The same card for a player of 15: the default avatar, and nothing fetched.
  Profile_setAge(15);
  auto& young = game->createAt<RealTime_PlayerProfile>(540, 960);
  young.uid = uid;
  young.gui = true;
  young.w = young.h = 200;
  young.ageRule = true;
  ASSERT_TRUE(waitFor([&] { return young.sprite_ok; }));
  EXPECT_EQ(young.picture, kDefaultAvatar);
  EXPECT_EQ(young.pictureRequest, engine::kNone);
  drv->step();
  const engine::Colour dp = pixelAt(540, 960 - 60);  // the avatar's pale background
  // The orange has blue 20 against red 235, so blue above red already rules out the uploaded
  // picture.
  EXPECT_GT(dp.b, dp.r);
  EXPECT_FALSE(std::abs(dp.r - kOrange.r) < 30 && std::abs(dp.g - kOrange.g) < 30);
}

TEST_F(ProfilePictureE2E, AnUploadLeftPendingIsFinishedByTheNextRun) {
  openDevice();
  // What a run that was closed mid-upload leaves behind.
  ASSERT_TRUE(engine::writeFile(kMyPicUploadFile, solidPng(200, 200, kOrange)));
  // The files are written before the upload task is created, because the test expects the task to
  // report the pending upload straight away.
  ASSERT_TRUE(engine::writeFile(kMyPicFile, solidPng(200, 200, kOrange)));
  ASSERT_TRUE(engine::writeProtectedMap(kPictureStateFile, nlohmann::json{{"pending", 1}}));
  Gallery_ensure(*game);  // at start-up, with the upload task
  ProfilePicture_upload* task = game->first<ProfilePicture_upload>();
  ASSERT_NE(task, nullptr);
  // Nobody is signed in yet, so there is no node to give the address to and the upload has to stay
  // pending.
  EXPECT_TRUE(task->pending());
  const std::string uid = signIn();
  ASSERT_TRUE(waitFor([&] { return !task->pending(); }));
  EXPECT_EQ(photoOf(uid).rfind("\"" + downloadPrefix(uid), 0), 0u);
  auto state = engine::readProtectedMap(kPictureStateFile);
  ASSERT_TRUE(state);
  // The finished state must reach the disk too, or a further run would find the upload pending
  // again. The default -1 tells a missing key from a stored 0.
  EXPECT_EQ(state->value("pending", -1), 0);
}

TEST_F(ProfilePictureE2E, APictureThatIsNoPictureChangesNothing) {
  openDevice();
  Gallery_ensure(*game);
  auto& receiver = game->create<PictureReceiver>();
  const std::string uid = signIn();
  await(Firebase_RealTime_String_set(Firebase_ref("Users", uid, "photo"), "Spr_profile_2"));
  const fs::path picked = userFiles.path / "fake.png";
  // The name ends in .png but the bytes do not form a picture, so the refusal has to come from the
  // content.
  writeBytes(picked, "not a picture");
  drv->dropFile(picked.string());
  ASSERT_TRUE(waitFor([&] { return receiver.events > 0; }));
  EXPECT_FALSE(receiver.took);
  EXPECT_FALSE(engine::fileExists(kMyPicFile));
  // Gives an upload started by mistake a few frames to show itself before the checks.
  drv->step(5);
  EXPECT_FALSE(game->first<ProfilePicture_upload>()->pending());
  EXPECT_EQ(photoOf(uid), "\"Spr_profile_2\"");
}
