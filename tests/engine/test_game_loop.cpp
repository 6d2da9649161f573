// The frame loop: order of handlers, alarms, removal, handles, screens, carriers, async.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/game.h"
#include "engine/headless.h"

using namespace engine;

namespace {

// Journal shared by the entities of a test. Each handler call adds one line, so comparing the
// whole list checks the order of the calls as well as their number.
struct Log {
  std::vector<std::string> lines;
  void add(const std::string& s) { lines.push_back(s); }
};

// Turns each callback into a line "name:handler". Alarm lines also carry the frame number:
// "3:alarm5@3" is alarm 5 of entity "3" firing on frame 3. The log is held by reference, so it has
// to outlive the entity, whose removal still writes to it.
class Recorder : public Entity {
 public:
  Recorder(Log& log, std::string name) : log_(log), name_(std::move(name)) {}
  void onCreate() override { log_.add(name_ + ":create"); }
  void onStepBegin() override { log_.add(name_ + ":begin"); }
  void onAlarm(int i) override {
    log_.add(name_ + ":alarm" + std::to_string(i) + "@" + std::to_string(game().frameCount()));
  }
  void onStep() override { log_.add(name_ + ":step"); }
  void onStepEnd() override { log_.add(name_ + ":end"); }
  void onDraw(Canvas&) override { log_.add(name_ + ":draw"); }
  void onDrawGui(Canvas&) override { log_.add(name_ + ":gui"); }
  void onUser(int n) override { log_.add(name_ + ":user" + std::to_string(n)); }
  void onAsync(const AsyncEvent& e) override { log_.add(name_ + ":async" + std::to_string(e.id)); }
  void onDestroy() override { log_.add(name_ + ":destroy"); }

 protected:
  Log& log_;
  std::string name_;
};

// Behaves exactly like Recorder but is a kind of its own, which lets the tests tell a lookup by
// base kind from one by the exact kind.
class Derived : public Recorder {
 public:
  using Recorder::Recorder;
};

// Shares only Entity with Recorder, so a lookup, handle or broadcast for Recorder must pass it by.
class Other : public Entity {};

struct LoopTest : ::testing::Test {
  Log log;  // outlives the game: entities log their removal when it closes
  // Has to be declared before driver, whose initializer uses it.
  Game game{headlessOptions(108, 192)};
  TestDriver driver{game};
  // A fatal failure here makes gtest skip the test body, so no test runs on a game that failed to
  // open.
  void SetUp() override { ASSERT_TRUE(game.ok()) << game.error(); }
  // Hands over the lines gathered since the last call and empties the log. Calls that ignore the
  // result discard set-up lines such as "a:create", so that the next comparison sees only the
  // frame under test.
  std::vector<std::string> take() {
    auto out = log.lines;
    log.lines.clear();
    return out;
  }
};

TEST_F(LoopTest, HandlersRunInFrameOrder) {
  game.create<Recorder>(log, "a");
  game.create<Recorder>(log, "b");
  EXPECT_EQ(take(), (std::vector<std::string>{"a:create", "b:create"}));
  driver.step();
  // Each pass visits both entities before the next pass starts, so "b:begin" comes before
  // "a:step". The create lines were already taken before the first step, as onCreate runs within
  // create().
  EXPECT_EQ(take(), (std::vector<std::string>{"a:begin", "b:begin", "a:step", "b:step", "a:end",
                                              "b:end", "a:draw", "b:draw", "a:gui", "b:gui"}));
}

TEST_F(LoopTest, AlarmsCountFramesAndFireOnce) {
  struct Case {
    int value;
    long long firesAt;  // frame number, 0 = never
  };
  const Case cases[] = {{1, 1}, {3, 3}, {30, 30}, {0, 0}, {-1, 0}};
  std::vector<Recorder*> rs;
  for (const auto& c : cases) {
    // The start value serves as the name, so one expected line such as "30:alarm5@30" ties the
    // value set to the frame it fired on.
    auto& r = game.create<Recorder>(log, std::to_string(c.value));
    r.alarm[5] = c.value;
    rs.push_back(&r);
  }
  // Runs past the longest alarm, 30, so that a second firing or a late one from 0 or -1 would have
  // frames to show up in.
  driver.step(40);
  std::vector<std::string> alarms;
  for (const auto& l : take())
    if (l.find(":alarm") != std::string::npos) alarms.push_back(l);
  EXPECT_EQ(alarms, (std::vector<std::string>{"1:alarm5@1", "3:alarm5@3", "30:alarm5@30"}));
  // Matches the cases by index. An alarm that has fired rests at -1, while one set to 0 is left at
  // 0 and one set to -1 stays there; neither of those fires.
  const int after[] = {-1, -1, -1, 0, -1};
  for (size_t i = 0; i < rs.size(); ++i)
    EXPECT_EQ(rs[i]->alarm[5], after[i]) << "alarm " << cases[i].value;
}

TEST_F(LoopTest, AlarmSetAgainInItsHandlerRepeats) {
  struct Ticker : Entity {
    int fired = 0;
    void onCreate() override { alarm[11] = 10; }
    void onAlarm(int i) override {
      if (i == 11) {
        ++fired;
        // The new value has to survive the firing: if the loop put the alarm back to its resting
        // -1 after this handler, the ticker would fire only once.
        alarm[11] = 10;
      }
    }
  };
  auto& t = game.create<Ticker>();
  driver.step(35);
  EXPECT_EQ(t.fired, 3);
  // It fires on frames 10, 20 and 30; the five frames after that take the fresh 10 down to 5.
  EXPECT_EQ(t.alarm[11], 5);
}

TEST_F(LoopTest, RemovalIsDeferredToTheEndOfTheStep) {
  struct Killer : Entity {
    Ref<Entity> victim;
    bool sawGoneInSameStep = false;
    void onStep() override {
      if (Entity* v = victim.get()) {
        v->destroy();
        // The handle must read as empty straight after destroy(), while the object itself is still
        // there to be asked alive(), because it is freed later than this handler.
        sawGoneInSameStep = !victim && !v->alive();
      }
    }
  };
  // Created before the killer, so its own step runs first in the pass; that is why "v:step" is
  // still in the expected log.
  auto& victim = game.create<Recorder>(log, "v");
  auto& k = game.create<Killer>();
  k.victim = Ref<Entity>(&victim);
  take();
  driver.step();
  EXPECT_TRUE(k.sawGoneInSameStep);
  // Destroyed during step: its end step and drawing no longer run; onDestroy runs once at the end.
  EXPECT_EQ(take(), (std::vector<std::string>{"v:begin", "v:step", "v:destroy"}));
  EXPECT_EQ(game.count<Recorder>(), 0);
  // A further frame shows that onDestroy is not repeated and that the removed entity gets no more
  // calls.
  driver.step();
  EXPECT_TRUE(take().empty());
}

TEST_F(LoopTest, RefsEmptyOnceTheEntityIsGone) {
  auto& a = game.create<Derived>(log, "a");
  Ref<Recorder> r(&a);
  Ref<Derived> d = a.ref<Derived>();
  // Built from a bare id, so the compiler cannot notice that the id belongs to a Derived. The kind
  // has to be checked when the handle is resolved.
  Ref<Other> wrongKind(&game, a.id());
  Ref<Recorder> empty;
  EXPECT_EQ(empty.id(), kNone);
  EXPECT_FALSE(empty);
  EXPECT_EQ(r.get(), &a);
  EXPECT_EQ(d.get(), &a);
  EXPECT_FALSE(wrongKind) << "a handle of another kind does not resolve";
  EXPECT_EQ(game.find(kNone), nullptr);
  const int id = a.id();
  a.destroy();
  // Empty at once, before any step has carried out the removal.
  EXPECT_FALSE(r);
  EXPECT_EQ(r.id(), id) << "the id is kept for comparison";
  driver.step();
  EXPECT_FALSE(r);
  EXPECT_EQ(game.find(id), nullptr);
  // A new entity never takes an old id.
  auto& b = game.create<Recorder>(log, "b");
  EXPECT_NE(b.id(), id);
  // The handle still holds the old id, so creating another entity cannot make it resolve again.
  EXPECT_FALSE(r);
}

TEST_F(LoopTest, LookupByKindIncludesDerivedKindsInCreationOrder) {
  auto& a = game.create<Recorder>(log, "a");
  auto& o = game.create<Other>();
  auto& b = game.create<Derived>(log, "b");
  EXPECT_EQ(game.all<Recorder>(), (std::vector<Recorder*>{&a, &b}));
  EXPECT_EQ(game.all<Derived>(), (std::vector<Derived*>{&b}));
  EXPECT_EQ(game.first<Recorder>(), &a);
  EXPECT_EQ(game.first<Other>(), &o);
  // Entity is the base of all three, so the Other counts here although the Recorder lookup above
  // left it out.
  EXPECT_EQ(game.count<Entity>(), 3);
  a.destroy();
  EXPECT_EQ(game.first<Recorder>(), &b) << "an entity being removed is skipped at once";
  EXPECT_EQ(game.count<Recorder>(), 1);
  // Takes b as well, since Derived is a Recorder. No step has run, so the null below comes from
  // skipping entities marked for removal.
  game.destroyAll<Recorder>();
  EXPECT_EQ(game.first<Recorder>(), nullptr);
}

TEST_F(LoopTest, UserEventsAndBroadcast) {
  auto& a = game.create<Recorder>(log, "a");
  game.create<Derived>(log, "b");
  game.create<Other>();
  take();
  game.user(&a, 3);
  game.user(a.id(), 4);
  // An id that stands for no entity is ignored and leaves no line in the log.
  game.user(kNone, 5);
  game.broadcast<Recorder>(7);
  game.broadcast<Derived>(8);
  // User events are delivered inside the call: no step has run, yet all the lines are there. The
  // broadcast to Recorder reaches a and b, the one to Derived only b.
  EXPECT_EQ(take(),
            (std::vector<std::string>{"a:user3", "a:user4", "a:user7", "b:user7", "b:user8"}));
  a.destroy();
  // The pointer can still be passed, as the removal waits for a step, but the event is dropped.
  game.user(&a, 9);
  EXPECT_TRUE(take().empty()) << "no events after destroy";
}

TEST_F(LoopTest, DrawingFollowsDepthDeepestFirstTiesInCreationOrder) {
  struct Case {
    const char* name;
    int depth;
  };
  const Case cases[] = {{"front", -10}, {"back", 100}, {"mid1", 0}, {"mid2", 0}, {"far", 50}};
  // The depth is assigned after creation, so the order has to follow the value at drawing time and
  // not the one the entity was created with.
  for (const auto& c : cases) game.create<Recorder>(log, c.name).depth = c.depth;
  auto& hidden = game.create<Recorder>(log, "hidden");
  hidden.visible = false;
  take();
  driver.step();
  std::vector<std::string> draws;
  // Keeps the lines ending in ":draw" and cuts those five characters off, leaving the names. The
  // size test comes first because size() - 5 would wrap around on a shorter line and make substr
  // throw.
  for (const auto& l : take())
    if (l.size() > 5 && l.substr(l.size() - 5) == ":draw")
      draws.push_back(l.substr(0, l.size() - 5));
  // Depths run 100, 50, 0, 0, -10. The two at 0 keep their creation order, and the hidden entity
  // does not appear.
  EXPECT_EQ(draws, (std::vector<std::string>{"back", "far", "mid1", "mid2", "front"}));
}

TEST_F(LoopTest, EntitiesCreatedDuringAFrameStartNextFrame) {
  struct Spawner : Entity {
    Log* log;
    bool done = false;
    void onStep() override {
      // Limits the spawner to one child; without the flag the second frame would add another and
      // blur the log.
      if (!done) {
        done = true;
        game().create<Recorder>(*log, "child");
      }
    }
  };
  auto& s = game.create<Spawner>();
  // Must be set before the first step, since onStep dereferences it.
  s.log = &log;
  driver.step();
  // The child is created in the middle of the step pass, and that pass does not pick it up, so
  // "child:step" is missing. End step and both drawing passes come later in the frame and include
  // it.
  EXPECT_EQ(take(),
            (std::vector<std::string>{"child:create", "child:end", "child:draw", "child:gui"}))
      << "a child created in step joins the passes that follow it";
  driver.step();
  EXPECT_EQ(take().front(), "child:begin");
}

TEST_F(LoopTest, AsyncEventsReachEveryLiveEntityOncePerFrame) {
  // Posts one event per poll with ids 1, 2 and so on, so the id of a delivered event tells which
  // poll made it.
  struct Poller : FramePoller {
    int polls = 0;
    int nextId = 1;
    void poll(AsyncQueue& q) override {
      ++polls;
      AsyncEvent e;
      e.id = nextId++;
      q.post(e);
    }
  } poller;
  game.create<Recorder>(log, "a");
  auto& b = game.create<Recorder>(log, "b");
  game.addPoller(&poller);
  AsyncEvent posted;
  posted.id = 77;
  game.async().post(posted);
  take();
  driver.step();
  std::vector<std::string> got;
  for (const auto& l : take())
    if (l.find("async") != std::string::npos) got.push_back(l);
  // Delivery goes entity by entity: a receives the whole queue before b does. Within the queue, 77
  // was posted before the frame and therefore precedes 1, which the poller added during it.
  EXPECT_EQ(got, (std::vector<std::string>{"a:async77", "a:async1", "b:async77", "b:async1"}));
  b.destroy();
  driver.step();
  got.clear();
  for (const auto& l : take())
    if (l.find("async") != std::string::npos) got.push_back(l);
  EXPECT_EQ(got, (std::vector<std::string>{"a:async2"}))
      << "nothing is delivered twice, nothing to the removed";
  // The poller is a local and goes away before the fixture's game, so it has to be unregistered
  // before the test returns. The step that follows must leave polls at 2.
  game.removePoller(&poller);
  driver.step();
  EXPECT_EQ(poller.polls, 2);
}

TEST_F(LoopTest, AsyncPostedDuringStepArrivesNextFrame) {
  struct Requester : Entity {
    std::vector<long long> seen;
    void onStep() override {
      // Posts on the first frame only, so just one delivery is expected.
      if (game().frameCount() == 1) {
        AsyncEvent e;
        e.id = 5;
        game().async().post(e);
      }
    }
    void onAsync(const AsyncEvent& e) override {
      if (e.id == 5) seen.push_back(game().frameCount());
    }
  };
  auto& r = game.create<Requester>();
  // The third frame is there to reveal a second delivery of the same event.
  driver.step(3);
  EXPECT_EQ(r.seen, (std::vector<long long>{2}));
}

// Screens: changes at the end of the frame, carriers, persistent entities.
struct ScreenTest : LoopTest {
  void SetUp() override {
    LoopTest::SetUp();
    // The builder runs each time the screen is entered and leaves one Recorder named after it. It
    // captures this to reach the fixture's log.
    game.screens().add("one", [this](Game& g) { g.create<Recorder>(log, "one"); });
    game.screens().add("two", [this](Game& g) { g.create<Recorder>(log, "two"); });
    game.screens().add("three", [this](Game& g) { g.create<Recorder>(log, "three"); });
  }
};

TEST_F(ScreenTest, UnknownScreenIsRefused) {
  EXPECT_FALSE(game.start("nowhere"));
  ASSERT_TRUE(game.start("one"));
  // A refused request must leave nothing pending, which the step and the check of the current
  // screen confirm.
  EXPECT_FALSE(game.goTo("nowhere"));
  driver.step();
  EXPECT_EQ(game.screen(), "one");
}

TEST_F(ScreenTest, ChangeHappensAtTheEndOfTheFrame) {
  struct Changer : Recorder {
    using Recorder::Recorder;
    void onStep() override {
      Recorder::onStep();
      // Only records the request. The current screen stays in place for the rest of the frame.
      game().goTo("two");
    }
  };
  ASSERT_TRUE(game.start("one"));
  game.create<Changer>(log, "changer");
  take();
  driver.step();
  const auto l = take();
  // Everything of the frame runs (and is drawn) on the old screen first.
  ASSERT_GE(l.size(), 4u);
  // The log ends with the old screen's entities leaving in creation order, followed by the new
  // screen's builder. The size check above keeps these subtractions from wrapping.
  EXPECT_EQ(l[l.size() - 3], "one:destroy");
  EXPECT_EQ(l[l.size() - 2], "changer:destroy");
  EXPECT_EQ(l.back(), "two:create");
  EXPECT_EQ(game.screen(), "two");
  EXPECT_NE(std::find(l.begin(), l.end(), "changer:gui"), l.end());
}

TEST_F(ScreenTest, CarriersSurviveExactlyOneChangePersistentSurviveAll) {
  ASSERT_TRUE(game.start("one"));
  // Handles are kept in place of references, because a screen change may free the entities and a
  // handle then simply turns empty.
  auto carrier = game.create<Recorder>(log, "carrier").ref<Recorder>();
  carrier->carry();
  auto service = game.create<Recorder>(log, "service").ref<Recorder>();
  service->persistent = true;
  auto plain = game.create<Recorder>(log, "plain").ref<Recorder>();
  game.goTo("two");
  driver.step();
  EXPECT_TRUE(carrier);
  // The change itself clears the mark, so the next change removes the entity unless carry() is
  // called again.
  EXPECT_FALSE(carrier->carrier()) << "a carrier is an ordinary entity of the new screen";
  EXPECT_TRUE(service);
  EXPECT_FALSE(plain);
  game.goTo("three");
  driver.step();
  EXPECT_FALSE(carrier);
  EXPECT_TRUE(service);
  game.goTo("one");
  driver.step();
  EXPECT_TRUE(service);
  EXPECT_EQ(game.count<Recorder>(), 2);  // the service and screen one's own
}

TEST_F(ScreenTest, LastRequestOfAFrameWinsAndViewResets) {
  ASSERT_TRUE(game.start("one"));
  game.view().x = 300;
  game.goTo("two");
  game.goTo("three");
  driver.step();
  EXPECT_EQ(game.screen(), "three");
  // The view was moved to 300 before the change; the new screen starts with it back at 0.
  EXPECT_EQ(game.view().x, 0);
  // A single Recorder is left, the one from "three", so nothing of the replaced request for "two"
  // remains.
  EXPECT_EQ(game.count<Recorder>(), 1);
}

TEST_F(ScreenTest, ChangingToTheSameScreenRestartsIt) {
  ASSERT_TRUE(game.start("one"));
  auto first = game.first<Recorder>()->ref<Recorder>();
  game.goTo("one");
  driver.step();
  // The empty handle and the count of one together show a real restart: the old entity was removed
  // and the builder ran again.
  EXPECT_FALSE(first);
  EXPECT_EQ(game.count<Recorder>(), 1);
}

TEST(GameEnd, RemovalHandlersRunOnceWhenTheGameCloses) {
  struct Farewell : Entity {
    int* calls;
    bool spawn = false;
    void onDestroy() override {
      ++*calls;
      if (spawn)
        game().create<Farewell>().calls = calls;  // spawn defaults to false for the new one
    }
  };
  // Declared outside the inner block because the handlers write to it while the game is being
  // destroyed.
  int calls = 0;
  {
    Game game(headlessOptions(64, 64));
    ASSERT_TRUE(game.ok());
    for (int i = 0; i < 3; ++i) {
      auto& f = game.create<Farewell>();
      f.calls = &calls;
      // Only the second of the three spawns another while closing. The game has to run that one's
      // handler too, giving 3 + 1 = 4 calls.
      f.spawn = i == 1;
    }
  }
  EXPECT_EQ(calls, 4) << "three, and the one created while closing";
}

TEST_F(LoopTest, DestroyHandlersMayRemoveOthers) {
  struct Owner : Recorder {
    using Recorder::Recorder;
    Ref<Recorder> part;
    void onDestroy() override {
      Recorder::onDestroy();
      // Marks another entity while removals are already being carried out. The same step has to
      // finish that one as well; the test allows no second frame.
      if (part) part->destroy();
    }
  };
  auto& owner = game.create<Owner>(log, "owner");
  owner.part = Ref<Recorder>(&game.create<Recorder>(log, "part"));
  owner.destroy();
  take();
  driver.step();
  EXPECT_EQ(game.count<Recorder>(), 0);
  const auto l = take();
  // The count above would be zero for an entity merely marked for removal, so this line is the
  // proof that the part's handler ran.
  EXPECT_NE(std::find(l.begin(), l.end(), "part:destroy"), l.end());
}

}  // namespace
