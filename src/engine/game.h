#pragma once
// The game: the fixed-step frame loop, screens, entities, views, input, pictures, text, sound.
#include <SDL2/SDL.h>

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/async.h"
#include "engine/canvas.h"
#include "engine/entity.h"
#include "engine/input.h"
#include "engine/screens.h"
#include "engine/sound.h"
#include "engine/sprites.h"
#include "engine/text.h"
#include "engine/view.h"

namespace engine {

struct GameOptions {
  // Headless: SDL's dummy video and audio drivers, a software renderer drawing to a surface.
  bool headless = false;
  // Window (or headless surface) size in pixels; 0 picks 540 x 960 windowed, 1080 x 1920 headless.
  int width = 0, height = 0;
  // The assets folder: "" uses DOMINOES_ASSETS_DIR, else "assets" beside the program.
  std::string assetsDir;
  std::string title = "Домино";
  bool audio = true;
  // Draw through the graphics driver (OpenGL and the like). Off by default: the
  // game's frames cost a few milliseconds in SDL's software renderer, while a
  // driver can cost tens of megabytes of memory (a software OpenGL such as
  // llvmpipe loads all of LLVM).
  bool accelerated = false;
  Colour background = colours::black;
};

// Frame order: input (touch and key handlers), pollers, async delivery, begin step, alarms,
// step, end step, removal of destroyed entities, drawing (world, GUI, draw end), then a
// requested change of screen. Logic counts frames only; the wall clock paces run() alone.
class Game {
 public:
  explicit Game(GameOptions options = {});
  ~Game();
  Game(const Game&) = delete;
  Game& operator=(const Game&) = delete;

  // False when SDL, the renderer or the fonts failed to start; error() says why.
  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }
  const GameOptions& options() const { return options_; }
  const std::string& assetsDir() const { return assetsDir_; }

  // --- screens ---
  ScreenRegistry& screens() { return screens_; }
  // Switches to the screen now (before the first frame); false for an unknown name.
  bool start(const std::string& name);
  // Asks for a change of screen at the end of this frame; false (and no change) for an
  // unknown name. The last request of a frame wins.
  bool goTo(const std::string& name);
  // The current screen's name ("" before start).
  const std::string& screen() const { return screen_; }
  // FN runs with the screen's name each time a screen has been built (start included),
  // in the order added.
  void onScreenStart(std::function<void(const std::string&)> fn) {
    screenStart_.push_back(std::move(fn));
  }

  // --- the loop ---
  // Runs one frame: update() then render().
  void frame();
  // The first half of a frame: input, pollers, async delivery, steps, removals.
  void update();
  // The second half: drawing, then a requested change of screen.
  void render();
  // Runs frames paced at 30 per second until quit() or the window closes (maxFrames >= 0:
  // at most that many, unpaced when headless). Returns the number of frames run.
  long long run(long long maxFrames = -1);
  void quit() { quit_ = true; }
  bool quitting() const { return quit_; }
  // Frames run so far (the frame being run counts).
  long long frameCount() const { return frames_; }

  // --- entities ---
  // Creates an entity (constructor arguments forwarded) and runs its onCreate at once.
  template <class T, class... A>
  T& create(A&&... args) {
    return createAt<T>(0, 0, std::forward<A>(args)...);
  }
  // The same with x, y set before onCreate.
  template <class T, class... A>
  T& createAt(double x, double y, A&&... args) {
    static_assert(std::is_base_of_v<Entity, T>);
    auto owned = std::make_unique<T>(std::forward<A>(args)...);
    T& e = *owned;
    e.x = x;
    e.y = y;
    adopt(std::move(owned));
    e.onCreate();
    return e;
  }
  // Every live entity of kind T (derived kinds included), in creation order.
  template <class T>
  std::vector<T*> all() const {
    std::vector<T*> out;
    for (const auto& p : entities_)
      if (!p->dying_)
        if (T* t = dynamic_cast<T*>(p.get())) out.push_back(t);
    return out;
  }
  // The first live entity of kind T, or nullptr.
  template <class T>
  T* first() const {
    for (const auto& p : entities_)
      if (!p->dying_)
        if (T* t = dynamic_cast<T*>(p.get())) return t;
    return nullptr;
  }
  template <class T>
  int count() const {
    int n = 0;
    for (const auto& p : entities_)
      if (!p->dying_ && dynamic_cast<T*>(p.get())) ++n;
    return n;
  }
  // The live entity with the id, or nullptr (kNone, unknown, removed or being removed).
  Entity* find(int id) const;
  // Runs user event n on the entity now (nothing when it is gone).
  void user(Entity* e, int n);
  void user(int id, int n) { user(find(id), n); }
  // Runs user event n on every live entity of kind T.
  template <class T>
  void broadcast(int n) {
    for (T* t : all<T>())
      if (t->alive()) t->onUser(n);
  }
  // Removes every live entity of kind T at the end of the step.
  template <class T>
  void destroyAll() {
    for (T* t : all<T>()) t->destroy();
  }
  // Live entities in all.
  int entityCount() const;

  // --- async ---
  AsyncQueue& async() { return async_; }
  // Polled once per frame, in the order added, before the delivery point. Not owned.
  void addPoller(FramePoller* p);
  void removePoller(FramePoller* p);

  // --- views and spaces ---
  View& view() { return view_; }
  const View& view() const { return view_; }
  // The GUI layer's size in units (stretched over the whole window); 1080 x 1920 at first.
  void setGuiSize(double w, double h);
  double guiWidth() const { return guiW_; }
  double guiHeight() const { return guiH_; }
  // The window's (or headless surface's) size in pixels.
  int windowWidth() const { return winW_; }
  int windowHeight() const { return winH_; }
  // Resizes the window (headless: the drawing surface) to w x h pixels.
  bool resizeWindow(int w, int h);
  // Places the window on the desktop (no effect headless or where windows cannot move).
  void setWindowPosition(int x, int y);
  // Sends the window to the background (minimised, not closed); headless only counts.
  void minimizeWindow();
  int minimizeCount() const { return minimized_; }
  // Opens a web address in the system's browser (headless: only logged). Only
  // http and https addresses are opened; false for anything else or on failure.
  bool openUrl(const std::string& url);
  // The last address openUrl was asked to open ("" before one).
  const std::string& lastUrl() const { return lastUrl_; }
  // Re-reads the window's pixel size after the platform resized it.
  void refreshWindowSize();
  Point worldToGui(double x, double y) const;
  Point guiToWorld(double x, double y) const;
  Point windowToGui(double x, double y) const;
  Point guiToWindow(double x, double y) const;
  Point windowToWorld(double x, double y) const;
  Point worldToWindow(double x, double y) const;

  // --- services ---
  Input& input() { return input_; }
  const Input& input() const { return input_; }
  Sprites& sprites() { return *sprites_; }
  Text& text() { return text_; }
  Sound& sound() { return sound_; }
  SDL_Renderer* renderer() const { return renderer_; }
  // A canvas drawing into the surface (units = its pixels); draws inside fn, then restores
  // the previous target.
  void drawTo(Surface& s, const std::function<void(Canvas&)>& fn);
  // The last drawn frame (or, inside a draw handler, what is drawn so far) as an RGBA
  // surface owned by the caller; nullptr on failure.
  SDL_Surface* readFrame() const;
  // Saves readFrame() as PNG; false (with a line on stderr) on failure.
  bool saveFrame(const std::string& path) const;
  // Saves the next frame as PNG once it is wholly drawn, before it is shown (a window's
  // shown frame cannot be read back everywhere). lastShotSaved() tells how it went.
  void saveNextFrame(const std::string& path) { shot_ = path; }
  bool lastShotSaved() const { return shotOk_; }

  // Used by Input: delivers touch and key events to entities.
  void dispatchTouch(TouchPhase phase, const Touch& t);
  void dispatchKey(const KeyEvent& k);

 private:
  void adopt(std::unique_ptr<Entity> e);
  void sweep();
  void draw();
  void changeScreen(const std::string& name);
  template <class F>
  void each(F&& f);
  bool makeTarget(int w, int h);

  GameOptions options_;
  bool ok_ = false;
  std::string error_;
  std::string assetsDir_;
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Surface* target_ = nullptr;  // headless drawing surface
  int winW_ = 0, winH_ = 0;
  bool sdlInit_ = false;

  std::string shot_;
  bool shotOk_ = false;
  ScreenRegistry screens_;
  std::string screen_, pending_;
  std::vector<std::function<void(const std::string&)>> screenStart_;
  int minimized_ = 0;
  std::string lastUrl_;
  std::vector<std::unique_ptr<Entity>> entities_;
  std::unordered_map<int, Entity*> byId_;
  int nextId_ = 100000;
  long long frames_ = 0;
  bool quit_ = false;

  AsyncQueue async_;
  std::vector<FramePoller*> pollers_;
  View view_;
  double guiW_ = kContentWidth, guiH_ = kContentHeight;
  Input input_;
  std::unique_ptr<Sprites> sprites_;
  Text text_;
  Sound sound_;
};

}  // namespace engine
