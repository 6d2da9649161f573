// Other players' pictures on cards (the guarded loader, the under-18 rule) and
// the picture picker, in a headless game against a stand-in storage.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "backend/firebase.h"
#include "backend/service.h"
#include "engine/io/files.h"
#include "engine/io/http.h"
#include "loopback_storage.h"
#include "picture_fixture.h"
#include "profile/player_card_remote.h"
#include "profile/profile_picture.h"
#include "profile/profile_record.h"
#include "profile/remote_picture.h"
#include "tests/support/hostile_pictures.h"
#include "tests/ui/kit_fixture.h"
#include "ui/popup.h"

namespace fs = std::filesystem;
using namespace picture_test;

namespace {

// Drives the picture loader, the cards and the picture picker in a headless game whose backend
// service points at a loopback storage. A card's database answer is posted by hand as an event,
// while the picture named in it is really fetched over HTTP, so those waits run on wall time.
// Small catcher entities record what the loader and the picker post, because results arrive as
// events in later frames. The decode budget runs on a clock held by the fixture, and both that
// clock and any replaced decoder are global settings that must be put back after a test.
const std::string kObjects = "/v0/b/b/o/";
constexpr Rgb kMagenta{230, 20, 200};

// Keeps what arrives as "Gallery" events.
class GalleryCatcher : public engine::Entity {
 public:
  // The defaults in value() let Custom events without a type pass by unharmed. A Gallery event
  // without a path still adds an empty string, so a test waiting for the list to fill would end
  // and then fail on the path.
  void onAsync(const engine::AsyncEvent& e) override {
    if (e.kind == engine::AsyncEvent::Kind::Custom && e.data.value("type", "") == "Gallery")
      paths.push_back(e.data.value("path", ""));
  }
  std::vector<std::string> paths;
};

// Keeps the Picture events of the loader, taking the pictures when CLAIM is set.
class PictureCatcher : public engine::Entity {
 public:
  void onAsync(const engine::AsyncEvent& e) override {
    if (e.kind != engine::AsyncEvent::Kind::Picture) return;
    // Keyed by the load's handle, so a test can start many loads and match the answers in whatever
    // order they come.
    results[e.id] = e;
    // Claiming has to happen inside the handler or soon after, since the loader frees a picture
    // that nobody has taken within a few frames.
    if (claim) claimed[e.id] = RemotePicture_claim(game(), e.id);
  }
  std::map<int, engine::AsyncEvent> results;
  std::map<int, std::string> claimed;
  bool claim = false;
};

class PictureCards : public kit_test::KitTest {
 protected:
  // The storage is a member of the fixture, so it is already listening here and its port is known.
  // The base set-up goes first, then the service restarts with the test's endpoints before a card
  // sends a read.
  void SetUp() override {
    KitTest::SetUp();
    storage.set(kObjects + "good", LoopbackStorage::body(solidPng(64, 64, kMagenta)));
    backend::Endpoints e;
    // Nothing answers on port 1: the cards' own reads fail, the tests hand them nodes.
    e.auth = e.token = e.db = e.functions = "http://127.0.0.1:1";
    // The loader accepts addresses of this host and port, and url() builds its addresses from the
    // same base. If the two differed, even the good picture would be refused.
    e.storage = storage.base();
    e.apiKey = "k";
    e.projectId = "p";
    // Matches the bucket part of kObjects, the second b in /v0/b/b/o/.
    e.bucket = "b";
    backend::Service::instance().restart(e);
    // The decode budget runs on a clock the tests move, never on the machine's pace.
    RemotePicture_setClock([this] { return testNow; });
  }
  void TearDown() override {
    KitTest::TearDown();
    // The clock's lambda holds a pointer to this fixture, so it must be gone before the fixture
    // is. The decoder and the endpoints are reset too, so that the next test doesn't inherit them.
    RemotePicture_setClock(nullptr);
    RemotePicture_setDecoder(nullptr);
    backend::Service::instance().restart(backend::Endpoints{});
  }

  // Steps until PRED holds or LIMIT of wall time passes (network answers come
  // in real time, however fast headless frames run).
  bool waitFor(const std::function<bool()>& pred,
               std::chrono::seconds limit = std::chrono::seconds(20)) {
    // The condition is tested before the deadline and before a frame runs, so one that already
    // holds returns true without a step. Unlike stepUntil, the limit is in seconds and not in
    // frames: headless frames could use up a frame count long before the network has answered.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      drv->step();
      engine::http().wait(5);
    }
    return true;
  }

  std::string url(const std::string& object) {
    return storage.base() + kObjects + object + "?alt=media&token=t";
  }

  // A card in screen space at the centre, handed the node NODE ("null": none).
  RealTime_PlayerProfile& card(const std::string& node, bool rule, bool everyFrame = false) {
    // Every field is set before the first step, because that step sends the read for uid. The
    // answer then goes in under the card's own handle and reference, so the card has handled its
    // node when this returns. The loading of a remote picture may still be under way, and callers
    // wait for that themselves.
    auto& c = game->createAt<RealTime_PlayerProfile>(540, 960);
    c.uid = "u1";
    c.gui = true;
    c.w = c.h = 200;
    c.ageRule = rule;
    c.ageEveryFrame = everyFrame;
    drv->step();  // its read goes out
    EXPECT_NE(c.readRequest, engine::kNone);
    giveNode(c, Firebase_ref("Users", "u1"), node);
    return c;
  }
  // Posts the answer to a one-time read as the backend would. The handle stands both in the
  // event's id and in its data, and the reference is a separate argument so that a test can pair
  // the right handle with a foreign one. The text "null" is the single value that sets exists to
  // 0. The closing step delivers the event.
  void giveNode(RealTime_PlayerProfile& c, const std::string& ref, const std::string& node) {
    engine::AsyncEvent e;
    e.kind = engine::AsyncEvent::Kind::Backend;
    e.id = c.readRequest;
    e.data = {{"type", "Firebase"},  {"event", "RealTime_Node_read_once"},
              {"Id", c.readRequest}, {"ref", ref},
              {"value", node},       {"exists", node == "null" ? 0 : 1}};
    game->async().post(std::move(e));
    drv->step();
  }
  static std::string node(const std::string& photo) {
    nlohmann::json n = {{"nickname", "Оля"}};
    // An empty photo leaves the key out altogether: node("") gives a node with a nickname and
    // nothing else, which is the "no photo" case.
    if (!photo.empty()) n["photo"] = photo;
    return n.dump();
  }
  bool showsRemote(const RealTime_PlayerProfile& c) {
    // rfind with position 0 is a starts-with test. Loaded pictures get sprite names beginning with
    // masked_, while built-in avatars begin with Spr_profile_, so the name alone tells the two
    // apart.
    return c.sprite_ok && c.picture.rfind("masked_", 0) == 0;
  }
  engine::Colour centre() {
    // Draws a fresh frame first, so that the pixel shows the card's present state and not that of
    // the frame before.
    drv->step();
    return pixelAtGui(540, 960);
  }

  LoopbackStorage storage;
  // Starts at the real time but moves just when a test adds to it. A test that leaves it alone
  // can't run out of decode budget, however slow the machine is.
  std::chrono::steady_clock::time_point testNow = std::chrono::steady_clock::now();
};

// Counts frames and, like the online heartbeats, fires an alarm every few.
class Heartbeat : public engine::Entity {
 public:
  void onCreate() override { alarm[0] = kEvery; }
  void onStep() override { ++steps; }
  // The alarm has to be set again each time it fires. With kEvery at 3, a run of 30 steps holds
  // exactly 10 beats wherever in the cycle it starts.
  void onAlarm(int) override {
    ++beats;
    alarm[0] = kEvery;
  }
  static constexpr int kEvery = 3;
  int steps = 0, beats = 0;
};

}  // namespace

TEST_F(PictureCards, LoaderRefusesAnythingButASmallPictureFromOurStorage) {
  std::string big = solidPng(8, 8, {1, 1, 1});
  // The picture itself is a valid 8 x 8 PNG, padded to 1,048,676 bytes, which is 100 over the
  // limit. Its pixel size is harmless, so the byte count is what gets it refused.
  big.resize((1u << 20) + 100, 'x');
  storage.set(kObjects + "big", LoopbackStorage::body(big));
  storage.set(kObjects + "gif", LoopbackStorage::body(gifBytes()));
  storage.set(
      kObjects + "svg",
      LoopbackStorage::body("<svg xmlns='http://www.w3.org/2000/svg' width='9' height='9'/>"));
  storage.set(kObjects + "text", LoopbackStorage::body("hello"));
  storage.set(kObjects + "huge", LoopbackStorage::body(solidPng(2000, 2000, {1, 2, 3})));
  storage.set(kObjects + "gone", LoopbackStorage::body("", 404));
  storage.set(kObjects + "moved", LoopbackStorage::redirect(kObjects + "good"));
  storage.set(kObjects + "silent", LoopbackStorage::never());
  TempDir scratch;
  storage.set(kObjects + "jpeg",
              LoopbackStorage::body(jpegBytes(40, 30, kMagenta, scratch.path / "j.jpg")));
  // A second storage with the same good picture on another port. Had the loader gone there, the
  // load would have succeeded, so a refusal can come from the address alone.
  LoopbackStorage other;
  other.set(kObjects + "good", LoopbackStorage::body(solidPng(64, 64, kMagenta)));
  const std::string port = std::to_string(storage.port());

  struct Case {
    std::string url;
    bool ok;
    const char* why;
  };
  // In the user-info case the address begins with our storage's host and port, but whatever stands
  // before the @ is a user name and password. The host really asked would be the other storage, so
  // comparing the start of the text is not enough.
  const Case cases[] = {
      {url("good"), true, "a PNG from our storage"},
      {url("jpeg"), true, "a JPEG from our storage"},
      {other.base() + kObjects + "good", false, "same host, other port"},
      {"http://localhost:" + port + kObjects + "good", false, "another host name"},
      {"http://127.0.0.1:" + port + "@127.0.0.1:" + std::to_string(other.port()) + kObjects +
           "good",
       false, "user-info trick"},
      {"https://127.0.0.1:" + port + kObjects + "good", false, "https instead of http"},
      {url("big"), false, "over 1 MiB"},
      {url("gif"), false, "a GIF"},
      {url("svg"), false, "an SVG"},
      {url("text"), false, "text"},
      {url("huge"), false, "2000 x 2000"},
      {url("gone"), false, "404"},
      {url("moved"), false, "a redirect, even to a good picture"},
      {url("silent"), false, "never answers (time-out)"},
  };
  auto& catcher = game->create<PictureCatcher>();
  catcher.claim = true;
  std::vector<int> handles;
  // All loads start before a frame runs, and the catcher already exists, so no result can be
  // missed. Refused addresses get a handle and a failure event as well, which is why the wait can
  // count one result for each case.
  for (const Case& c : cases) handles.push_back(RemotePicture_load(*game, c.url));
  // The silent one ends by the loader's own time-out (10 s), well before this.
  ASSERT_TRUE(waitFor([&] { return catcher.results.size() == handles.size(); }));
  for (std::size_t i = 0; i < handles.size(); ++i) {
    SCOPED_TRACE(cases[i].why);
    const engine::AsyncEvent& e = catcher.results[handles[i]];
    EXPECT_EQ(e.status == engine::AsyncStatus::Complete, cases[i].ok);
    if (cases[i].ok) {
      const std::string name = e.data.value("sprite", "");
      EXPECT_EQ(catcher.claimed[handles[i]], name);
      EXPECT_TRUE(game->sprites().has(name));
      EXPECT_EQ(RemotePicture_claim(*game, handles[i]), "");  // claimed once
      // A claimed picture belongs to whoever claimed it. The loader no longer frees it, so the
      // test removes the sprite itself.
      game->sprites().remove(name);
    }
  }
  EXPECT_EQ(other.requests(), 0);  // refused addresses are never asked
}

TEST_F(PictureCards, UnclaimedPicturesAreFreed) {
  // The catcher may be created after this call, because the result is delivered in a later frame.
  const int h = RemotePicture_load(*game, url("good"));
  std::string name;
  auto& catcher = game->create<PictureCatcher>();
  ASSERT_TRUE(waitFor([&] { return catcher.results.count(h) != 0; }));
  name = catcher.results[h].data.value("sprite", "");
  ASSERT_TRUE(game->sprites().has(name));
  // Nobody claims the picture, as claim is off by default, so the loader must drop the sprite by
  // itself within these three frames.
  drv->step(3);
  EXPECT_FALSE(game->sprites().has(name));
  EXPECT_EQ(RemotePicture_ensure(*game).unclaimed(), 0u);
}

TEST_F(PictureCards, WhatACardShows) {
  // Nothing means no sprite at all, Default the fallback avatar, BuiltIn the avatar named in the
  // node, and Remote a picture fetched from the storage.
  enum Shows { Nothing, Default, BuiltIn, Remote };
  struct Case {
    const char* why;
    std::string photo;
    bool rule;
    int age;
    Shows shows;
    std::string builtIn = "";
  };
  // One case appends "?Spr_profile_2" to this address. A card that merely looked for an avatar's
  // name somewhere in the text would take it for a built-in one, so the whole text has to be the
  // name.
  const std::string evil = "http://evil.example/x.png";
  const Case cases[] = {
      {"no photo, plain card", "", false, 30, Nothing},
      {"no photo, room card", "", true, 30, Default},
      {"no photo, room card, young", "", true, 15, Default},
      {"the default avatar", "Spr_profile_1", false, 30, BuiltIn, "Spr_profile_1"},
      {"another avatar", "Spr_profile_3", false, 30, BuiltIn, "Spr_profile_3"},
      {"an avatar the game lacks", "Spr_profile_99", false, 30, Default},
      {"an address dressed as an avatar", evil + "?Spr_profile_2", false, 30, Default},
      {"an uploaded picture", "@good", false, 30, Remote},
      {"an uploaded picture, adult", "@good", true, 18, Remote},
      {"an uploaded picture, young", "@good", true, 17, Default},
      {"an avatar, young", "Spr_profile_4", true, 15, BuiltIn, "Spr_profile_4"},
      {"an address elsewhere", evil, false, 30, Default},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Set before the card is made, since the card applies the age when it takes its node. The
    // cases at 17 and 18 stand on the two sides of the limit: 18 already sees uploaded pictures.
    Profile_setAge(c.age);
    const std::string photo = c.photo == "@good" ? url("good") : c.photo;
    auto& card = this->card(node(photo), c.rule);
    EXPECT_EQ(card.nickname, "Оля");
    EXPECT_FALSE(card.error);
    switch (c.shows) {
      case Nothing:
        // Two more frames give a late sprite the chance to turn up before its absence is checked.
        drv->step(2);
        EXPECT_FALSE(card.sprite_ok);
        break;
      case Default:
        ASSERT_TRUE(waitFor([&] { return card.sprite_ok; }));
        EXPECT_EQ(card.picture, kDefaultAvatar);
        break;
      case BuiltIn:
        // No wait here: a built-in avatar needs no network and must stand in the very frame that
        // delivered the node.
        EXPECT_TRUE(card.sprite_ok);
        EXPECT_EQ(card.picture, c.builtIn);
        break;
      case Remote: {
        ASSERT_TRUE(waitFor([&] { return showsRemote(card); }));
        const engine::Colour px = centre();
        // Masking and scaling may shift a colour slightly, so each channel has 12 levels of room.
        // Red, at 230, passes from 218 to 242.
        EXPECT_NEAR(px.r, kMagenta.r, 12);
        EXPECT_NEAR(px.g, kMagenta.g, 12);
        EXPECT_NEAR(px.b, kMagenta.b, 12);
        break;
      }
    }
    if (c.rule && c.age < 18) {
      EXPECT_EQ(card.pictureRequest, engine::kNone);  // not even fetched
    }
    // Copied now, because the card can't be asked once it is destroyed, and the name is needed to
    // see whether its sprite went too.
    const std::string loaded = card.picture;
    card.destroy();
    drv->step();
    if (c.shows == Remote) {
      EXPECT_FALSE(game->sprites().has(loaded));  // freed with the card
    } else if (!loaded.empty()) {
      EXPECT_TRUE(game->sprites().has(loaded));  // built-in pictures stay
    }
  }
}

TEST_F(PictureCards, MissingNodeAndForeignResults) {
  auto& missing = card("null", true);
  EXPECT_TRUE(missing.error);
  EXPECT_FALSE(missing.sprite_ok);
  EXPECT_EQ(missing.nickname, "");

  // Built by hand, because card() would at once deliver the right node, and this card must first
  // get a wrong one.
  auto& c = game->createAt<RealTime_PlayerProfile>(540, 960);
  c.uid = "u1";
  drv->step();
  const int read = c.readRequest;
  giveNode(c, Firebase_ref("Users", "u2"), node("Spr_profile_2"));  // same handle, other reference
  EXPECT_EQ(c.nickname, "");
  EXPECT_FALSE(c.sprite_ok);
  // The foreign answer must not use up the request. The handle stays open, and so the proper
  // answer that follows is still accepted.
  EXPECT_EQ(c.readRequest, read);
  giveNode(c, Firebase_ref("Users", "u1"), node("Spr_profile_2"));
  EXPECT_EQ(c.picture, "Spr_profile_2");

  // A uid that would reach another node is not read at all.
  auto& bad = game->createAt<RealTime_PlayerProfile>(540, 960);
  bad.uid = "u1/../../Rooms";
  drv->step();
  EXPECT_EQ(bad.readRequest, engine::kNone);
  EXPECT_TRUE(bad.error);
}

TEST_F(PictureCards, RoomCardsFollowTheAgeEveryFrameSeatsReadItOnce) {
  Profile_setAge(30);
  // Two cards with the same picture and the same age rule. The first checks the age again in each
  // frame, the second keeps what it found when its node came.
  auto& room = card(node(url("good")), true, true);
  auto& seat = card(node(url("good")), true, false);
  ASSERT_TRUE(waitFor([&] { return showsRemote(room) && showsRemote(seat); }));
  Profile_setAge(12);
  drv->step();
  EXPECT_EQ(room.picture, kDefaultAvatar);
  EXPECT_TRUE(showsRemote(seat));
  Profile_setAge(40);
  // The fallback came within one step, but the way back may need the picture to be loaded again,
  // so it is waited for.
  ASSERT_TRUE(waitFor([&] { return showsRemote(room); }));
}

TEST_F(PictureCards, CardsLookRight) {
  Profile_setAge(30);
  // The left half is orange and the right half blue, on a picture wider than high. In the saved
  // frame this shows whether it sits centred, the right way round and undistorted.
  storage.set(kObjects + "stripes", LoopbackStorage::body(pngBytes(120, 80, [](int x, int) {
                return x < 60 ? Rgb{240, 170, 40} : Rgb{40, 120, 220};
              })));
  struct Shown {
    std::string photo;
    bool rule;
    int age;
    double x;
  };
  std::vector<RealTime_PlayerProfile*> cards;
  for (const Shown& s :
       {Shown{url("stripes"), false, 30, 240}, Shown{"Spr_profile_3", true, 30, 540},
        Shown{url("stripes"), true, 15, 840}}) {
    Profile_setAge(s.age);  // these cards read it once, at creation
    auto& c = card(node(s.photo), s.rule);
    // card() places every card at the centre. Moving them to 240, 540 and 840 leaves 100 between
    // neighbours that are 200 wide.
    c.x = s.x;
    cards.push_back(&c);
  }
  ASSERT_TRUE(waitFor([&] { return showsRemote(*cards[0]); }));
  EXPECT_EQ(cards[2]->picture, kDefaultAvatar);
  drv->step();
  const fs::path out = fs::path(DOMINOES_BUILD_DIR) / "screenshots";
  fs::create_directories(out);
  ASSERT_TRUE(drv->savePng((out / "player-cards-remote.png").string()));
}

TEST_F(PictureCards, PickerListsPicturesAndAPressPicksOne) {
  TempDir pics;
  const auto now = fs::file_time_type::clock::now();
  const Rgb colours[] = {{230, 90, 60}, {60, 160, 90}, {70, 110, 220}, {240, 200, 60}};
  const char* names[] = {"море.png", "dog.jpg", "IMG_20240611_183512_long_name.png", "notes.txt"};
  for (int i = 0; i < 4; ++i) {
    const fs::path p = pics.path / names[i];
    if (i == 1)
      writeBytes(p, jpegBytes(300, 200, colours[i], pics.path / "x.tmp"));
    else
      writeBytes(p, pngBytes(160, 120, [&](int x, int y) {
                   // A chequerboard of 20-pixel squares: x 25, y 5 gives 1 + 0, odd, so the
                   // colour; x 25, y 25 gives 1 + 1, even, so near white.
                   return (x / 20 + y / 20) % 2 ? colours[i] : Rgb{250, 250, 250};
                 }));
    // Files written one after another could share a time stamp. Each is set one hour older than
    // the one before, which makes the order of names the order expected in the list.
    fs::last_write_time(p, now - std::chrono::hours(i));
  }
  fs::remove(pics.path / "x.tmp");
  ::setenv("DOMINOES_PICTURES_DIR", pics.path.c_str(), 1);
  auto& catcher = game->create<GalleryCatcher>();
  Gallery_open(*game);
  // The popup slides in, and the list moves with it. A tap aimed at the list's position is
  // reliable once the slide has ended.
  ASSERT_TRUE(stepUntil([&] {
    auto* p = game->first<popup_scroll>();
    return p && !p->goingToCenter;
  }));
  drv->step(10);  // the thumbnails, one a frame
  const fs::path out = fs::path(DOMINOES_BUILD_DIR) / "screenshots";
  fs::create_directories(out);
  ASSERT_TRUE(drv->savePng((out / "picture-picker.png").string()));

  // The newest first: the first row is "море.png". Its row lies at the list's top.
  auto* p = game->first<popup_scroll>();
  ASSERT_NE(p, nullptr);
  Scroll_GUI* list = p->scroll.get();
  ASSERT_NE(list, nullptr);
  // Four files were written but three are listed. "notes.txt" holds real PNG bytes, so it is left
  // out by its name and not by its contents.
  ASSERT_EQ(list->list.size(), 3u);
  drv->tapGui(list->x + 200, list->y + 50);
  ASSERT_TRUE(stepUntil([&] { return !catcher.paths.empty(); }));
  EXPECT_EQ(catcher.paths[0], (pics.path / "море.png").string());
  ASSERT_TRUE(stepUntil([&] { return Popup_isOn(*game) == 0; }));
  ::unsetenv("DOMINOES_PICTURES_DIR");
}

TEST_F(PictureCards, EmptyFolderSaysSoAndADropPicks) {
  TempDir pics;
  ::setenv("DOMINOES_PICTURES_DIR", pics.path.c_str(), 1);
  Gallery_ensure(*game);
  auto& catcher = game->create<GalleryCatcher>();
  Gallery_open(*game);
  ASSERT_TRUE(stepUntil([&] {
    auto* p = game->first<popup_scroll>();
    return p && !p->goingToCenter;
  }));
  auto* p = dynamic_cast<Popup_system*>(game->first<popup_scroll>());
  ASSERT_NE(p, nullptr);
  // The popup says that there are no pictures and invites the player to drag one into the window.
  // The two phrases are searched for separately, so the text around them may change.
  EXPECT_NE(p->text.find("Картинок нет"), std::string::npos);
  EXPECT_NE(p->text.find("Перетащите картинку в окно игры"), std::string::npos);
  const fs::path out = fs::path(DOMINOES_BUILD_DIR) / "screenshots";
  fs::create_directories(out);
  ASSERT_TRUE(drv->savePng((out / "picture-picker-empty.png").string()));
  // A file dropped onto the window while the picker is open picks it and closes the picker.
  drv->dropFile("/somewhere/dropped.png");
  ASSERT_TRUE(stepUntil([&] { return !catcher.paths.empty(); }));
  // No such file exists, yet the path comes through unchanged: the picker hands on a path, and
  // reading the file is up to whoever receives the event.
  EXPECT_EQ(catcher.paths[0], "/somewhere/dropped.png");
  ASSERT_TRUE(stepUntil([&] { return Popup_isOn(*game) == 0; }));
  ::unsetenv("DOMINOES_PICTURES_DIR");
}

TEST_F(PictureCards, ASlowOrHostilePictureShowsTheDefaultWhileFramesGoOn) {
  // A picture whose decoding never ends by itself, as a picture made to stall
  // its decoder would: it stops only when told to.
  std::atomic<bool> started{false}, stopped{false};
  // The replaced decoder ignores the bytes and runs on a worker thread, hence the atomics. It
  // normally leaves when bounds.stop() turns true. The 60 seconds are a way out if that never
  // happens, and stopped then stays false, so the test fails instead of hanging.
  RemotePicture_setDecoder([&](std::string_view, const codec::PictureBounds& bounds) {
    started = true;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!bounds.stop() && std::chrono::steady_clock::now() < giveUp)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    stopped = bounds.stop();
    codec::Decoded d;
    d.error = "stopped";
    return d;
  });
  Profile_setAge(30);
  auto& beat = game->create<Heartbeat>();
  auto& slow = card(node(url("good")), true);
  ASSERT_TRUE(waitFor([&] { return started.load(); }));
  // The decode is under way and the frames go on at their pace: every step
  // runs, every heartbeat fires, and the card waits without a picture.
  const int steps = beat.steps, beats = beat.beats;
  // The test's clock stands still during these 30 frames, so the budget can't expire, however long
  // they take.
  drv->step(30);
  EXPECT_EQ(beat.steps, steps + 30);
  EXPECT_EQ(beat.beats, beats + 30 / Heartbeat::kEvery);
  EXPECT_FALSE(slow.sprite_ok);
  EXPECT_EQ(RemotePicture_ensure(*game).decoding(), 1u);
  // Within its budget it may still come; past it, the default is shown.
  testNow += kRemotePictureDecodeBudget;
  // Exactly the budget still counts as within it, so the card goes on waiting. The extra
  // millisecond added next takes the decode past the limit.
  drv->step(2);
  EXPECT_FALSE(slow.sprite_ok);
  testNow += std::chrono::milliseconds(1);
  drv->step(2);
  EXPECT_TRUE(slow.sprite_ok);
  EXPECT_EQ(slow.picture, kDefaultAvatar);
  // The loader drops the decode from its count as soon as the budget is spent. The worker may
  // return a little later, which is why its flag is waited for and not read at once.
  EXPECT_EQ(RemotePicture_ensure(*game).decoding(), 0u);
  // The worker was told to stop and did.
  ASSERT_TRUE(waitFor([&] { return stopped.load(); }));

  // With the real decoder: a progressive JPEG of thousands of scans and a
  // PNG that lies about its size are refused at once, an honest JPEG shows.
  RemotePicture_setDecoder(nullptr);
  storage.set(kObjects + "bomb", LoopbackStorage::body(testpictures::scanBombJpeg(1024, 1024)));
  storage.set(kObjects + "cut", LoopbackStorage::body(testpictures::pngClaiming(1000, 1000)));
  storage.set(kObjects + "honest",
              LoopbackStorage::body(*codec::encodeJpeg(testpictures::noise(200, 200, 3))));
  struct Case {
    const char* object;
    bool remote;
  } cases[] = {{"bomb", false}, {"cut", false}, {"honest", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.object);
    auto& k = card(node(url(c.object)), true);
    // The default avatar and a loaded picture both set sprite_ok, so this wait ends either way and
    // the next check tells which it was. The test's clock doesn't move in this loop, so a refusal
    // comes from the decoder and not from the budget.
    ASSERT_TRUE(waitFor([&] { return k.sprite_ok; }));
    EXPECT_EQ(showsRemote(k), c.remote);
    if (!c.remote) {
      EXPECT_EQ(k.picture, kDefaultAvatar);
    }
    k.destroy();
    drv->step();
  }
}
