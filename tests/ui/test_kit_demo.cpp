/*
 * Plays the demonstration screen through taps, drags, text and keys, then checks its status line,
 * its popups and its two lists. The base fixture starts the engine on a plain screen; SetUp
 * registers the real screens and switches to KitDemo, and the tests find buttons by label and step
 * frames until popups arrive or leave. Labels and status strings are compared literally, so a
 * change of wording in the screen has to be repeated here.
 */
#include <cmath>
#include <cstdlib>

#include "kit_fixture.h"
#include "ui/kit_demo.h"
#include "ui/screens.h"

namespace {

// Drives the demonstration screen the way a player does: taps, drags and keys.
// With DOMINOES_KIT_SHOTS set to a folder, full-size frames of each state are saved there.
class KitDemoTest : public kit_test::KitTest {
 protected:
  void SetUp() override {
    KitTest::SetUp();
    // An empty value counts as unset. The resize comes before KitDemo starts, so the screen is
    // laid out for the larger window from its first frame.
    if (const char* d = std::getenv("DOMINOES_KIT_SHOTS"); d && *d) {
      shots = d;
      drv->resize(1080, 1920);
    }
    ui::registerScreens(game->screens());
    ASSERT_TRUE(game->start("KitDemo"));
    drv->step();
    demo = game->first<ui::KitDemo>();
    ASSERT_NE(demo, nullptr);
  }
  // A missing label is recorded as a non-fatal failure and gives null; press() then skips the tap
  // and the test runs on.
  ui::KitButton* button(const std::string& label) {
    for (auto* b : game->all<ui::KitButton>())
      if (b->label == label) return b;
    ADD_FAILURE() << "no button " << label;
    return nullptr;
  }
  void press(const std::string& label) {
    if (auto* b = button(label)) drv->tapGui(b->x, b->y);
  }
  // Looks at the first popup only and rejects one still waiting in the queue, which is paused.
  bool popupCentred() {
    auto* p = game->first<Popup_system>();
    return p && !p->paused && std::fabs(p->x - game->guiWidth() / 2) < 1;
  }
  // Costs one extra frame when screenshots are on, so assertions after a shot must not depend on
  // an exact frame count.
  void shot(const char* name) {
    if (shots.empty()) return;
    drv->step();
    EXPECT_TRUE(drv->savePng(shots + "/" + name));
  }
  // The taps are made inside the wait itself: each frame with a centred panel presses its button
  // and returns false, so the loop goes on to the next popup until the count reaches 0.
  void closeAll() {
    ASSERT_TRUE(stepUntil(
        [&] {
          if (Popup_isOn(*game) == 0) return true;
          if (popupCentred()) {
            auto* p = game->first<Popup_system>();
            drv->tapGui(p->x, p->y + p->button_y);
          }
          return false;
        },
        600));
  }
  std::string shots;
  ui::KitDemo* demo = nullptr;
};

TEST_F(KitDemoTest, QueuedPopupsAskAndAnswer) {
  shot("kit-main.png");
  press("Очередь окон");
  // The count includes the popups still waiting, so it is 3 although one panel is shown at a time.
  EXPECT_EQ(Popup_isOn(*game), 3);
  ASSERT_TRUE(stepUntil([&] { return popupCentred(); }));
  shot("kit-queue.png");
  press("Вопрос");  // under the popups: ignored
  EXPECT_EQ(Popup_isOn(*game), 3);
  closeAll();
  EXPECT_EQ(demo->status, "Очередь окон пройдена");

  press("Вопрос");
  ASSERT_TRUE(stepUntil([&] { return popupCentred(); }));
  shot("kit-ask.png");
  auto* p = game->first<Popup_ask>();
  // The "no" button lies 90 units left of the panel's centre, "yes" the same distance to the
  // right.
  drv->tapGui(p->x - 90, p->y + p->button_y);
  ASSERT_TRUE(stepUntil([&] { return Popup_isOn(*game) == 0; }));
  EXPECT_EQ(demo->status, "Ответ: нет");
}

TEST_F(KitDemoTest, CodeEntryWithPaste) {
  press("Ввод кода");
  ASSERT_TRUE(stepUntil([&] { return popupCentred(); }));
  drv->text("k7");
  drv->step();
  auto* p = game->first<Popup_textBox_code>();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->text, "K7");
  // Without a working clipboard the text stays "K7"; with one, the paste replaces it by the last
  // six characters, upper-cased.
  if (game->input().setClipboard("комната ab12cd")) {
    drv->tapGui(p->x + Popup_textBox_code::kPasteDX, p->y + Popup_textBox_code::kPasteDY);
    EXPECT_EQ(p->text, "AB12CD");
  }
  shot("kit-code.png");
  // Copied now because the popup is destroyed before the status is compared.
  const std::string entered = p->text;
  drv->key(SDL_SCANCODE_RETURN);
  ASSERT_TRUE(stepUntil([&] { return Popup_isOn(*game) == 0; }));
  EXPECT_EQ(demo->status, "Код: " + entered);
}

TEST_F(KitDemoTest, ListDragsRowsLightAndTheTileRowGrowsAndShrinks) {
  Scroll_GUI* l = demo->list.get();
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->list.size(), 50u);
  const double x = l->x + 300, y0 = l->y + 600;
  drv->touchDownGui(x, y0);
  drv->step();
  // Ten moves of 50 units, one per frame, drag the content up by 500.
  for (int k = 1; k <= 10; ++k) {
    drv->touchMoveGui(x, y0 - 50 * k);
    drv->step();
  }
  drv->touchUpGui(x, y0 - 500);
  // The position must still be 500 after 40 more frames: letting go adds no drift.
  drv->step(40);
  EXPECT_NEAR(Scroll_getPos(*l), 500, 1e-9);
  // A tap (no drag) lights the row under it.
  const double rowTop = l->y + 5 * l->Step - l->pixels_transfer;
  // Index 5 is the sixth row, hence "6" in the status. Its top has moved up by the 500 scrolled,
  // and 50 more units reach inside it.
  drv->tapGui(x, l->y + 5 * l->Step - 500 + 50);
  auto* row = dynamic_cast<ui::KitRow*>(l->list[5].get());
  ASSERT_NE(row, nullptr);
  EXPECT_TRUE(row->lit) << "row top at " << rowTop;
  EXPECT_EQ(demo->status, "Выбрана строка 6");
  shot("kit-list-scrolled.png");

  ListScaler* h = demo->hand.get();
  ASSERT_NE(h, nullptr);
  // The scale with the five starting tiles; seven more make twelve, which must be drawn smaller,
  // and nine removals leave three.
  const double small = h->list_scale[0];
  for (int i = 0; i < 7; ++i) press("Добавить");
  EXPECT_EQ(h->list.size(), 12u);
  EXPECT_LT(h->list_scale[0], small);
  shot("kit-hand-growing.png");
  ASSERT_TRUE(stepUntil([&] { return !h->refresh_on; }));
  shot("kit-hand-12.png");
  for (int i = 0; i < 9; ++i) press("Убрать");
  EXPECT_EQ(h->list.size(), 3u);
  ASSERT_TRUE(stepUntil([&] { return !h->refresh_on; }));
  EXPECT_DOUBLE_EQ(h->list_scale[0], 0.5);
}

TEST_F(KitDemoTest, ListPopupAndWaitingIndicators) {
  press("Список в окне");
  ASSERT_TRUE(stepUntil([&] {
    auto* p = game->first<ui::KitListPopup>();
    return p && p->arrivals == 1;
  }));
  // Arrival comes first; these frames give the list time to scroll to the player's row.
  drv->step(40);
  auto* p = game->first<ui::KitListPopup>();
  ASSERT_NE(p->scroll.get(), nullptr);
  EXPECT_GT(Scroll_getPos(*p->scroll), 0) << "scrolled to the player's row";
  shot("kit-list-popup.png");
  drv->tapGui(p->x, p->y + p->button_y);
  ASSERT_TRUE(stepUntil([&] { return Popup_isOn(*game) == 0; }));
  EXPECT_EQ(demo->status, "Список закрыт");

  press("Ожидание");
  drv->step(20);
  EXPECT_EQ(game->count<Popup_wait>(), 1);
  shot("kit-wait.png");
  ASSERT_TRUE(stepUntil([&] { return game->count<Popup_wait>() == 0; }, 200));
  EXPECT_EQ(demo->status, "Ответ получен");
  press("Песочные часы");
  drv->step(20);
  EXPECT_EQ(game->count<Popup_wait_old>(), 1);
  shot("kit-wait-old.png");
}

}  // namespace
