/*
 * Runs the program's frame loop and owns what it works on: the window, the renderer, the entities
 * and the services they draw and sound with. Each frame first updates (input, pollers, async
 * events, steps, alarms), then draws, and only then makes a requested change of screen. Removal is
 * in two stages: entities are marked as dying at any moment, and sweep() frees them at fixed
 * points, so pointers held during a pass stay valid. Passes run in creation order, which the
 * entity list keeps throughout.
 */
#include "engine/game.h"

#include <SDL2/SDL_image.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "engine/headless.h"
#include "log/log.h"

namespace engine {

// Lets the Ref template in entity.h look an entity up while Game is only forward-declared there. A
// dying entity gives null, so handles go empty as soon as destroy() is called.
Entity* findEntity(const Game* game, int id) {
  return game ? game->find(id) : nullptr;
}

// ---------------------------------------------------------------- screens

void ScreenRegistry::add(const std::string& name, Builder build) {
  if (screens_.count(name))
    logging::warning("Screens",
                     logging::format("%s registered twice, the later one is kept", name.c_str()));
  screens_[name] = std::move(build);
}

const ScreenRegistry::Builder* ScreenRegistry::find(const std::string& name) const {
  auto it = screens_.find(name);
  return it == screens_.end() ? nullptr : &it->second;
}

std::vector<std::string> ScreenRegistry::names() const {
  std::vector<std::string> out;
  for (const auto& [n, b] : screens_) out.push_back(n);
  return out;
}

// ---------------------------------------------------------------- entity

void Entity::destroy() {
  if (game_) dying_ = true;
}

void Entity::onDraw(Canvas& c) {
  drawSelf(c);
}

void Entity::drawSelf(Canvas& c) const {
  if (sprite.empty()) return;
  c.sprite(sprite, frame, x, y, scaleX, scaleY, angle, colour, alpha);
}

Rect Entity::bounds() const {
  if (sprite.empty() || !game_) return {x, y, 0, 0};
  const SpriteInfo* i = game_->sprites().info(sprite);
  if (!i) return {x, y, 0, 0};
  // A negative scale swaps the two edges, hence the min and abs below. With x 200, width 100,
  // originX 20 and scaleX -2, x1 is 240 and x2 is 40, so the box starts at 40 and is 200 wide.
  double x1 = x - i->originX * scaleX, x2 = x + (i->width - i->originX) * scaleX;
  double y1 = y - i->originY * scaleY, y2 = y + (i->height - i->originY) * scaleY;
  return {std::min(x1, x2), std::min(y1, y2), std::abs(x2 - x1), std::abs(y2 - y1)};
}

bool Entity::pressedGui() const {
  return game_ && game_->input().pressedGui(bounds());
}

// ---------------------------------------------------------------- game

namespace {

#ifndef DOMINOES_ASSETS_INSTALL_DIR
#define DOMINOES_ASSETS_INSTALL_DIR ""
#endif

// The assets sit beside the program in a build folder (assets/), and in an
// installed tree at ../share/dominoes from the program, wherever the tree was
// moved; last comes the folder the build was configured to install into.
std::string defaultAssetsDir() {
  if (const char* env = std::getenv("DOMINOES_ASSETS_DIR"); env && *env) return env;
  std::string base;
  // SDL hands over a string the caller must free. When it gives none, base stays empty and the
  // folders below are taken relative to the current directory.
  if (char* p = SDL_GetBasePath()) {
    base = p;
    SDL_free(p);
  }
  std::error_code ec;
  for (std::string dir :
       {base + "assets", base + "../share/dominoes", std::string(DOMINOES_ASSETS_INSTALL_DIR)}) {
    if (!dir.empty() && std::filesystem::is_directory(dir, ec)) return dir;
  }
  // No candidate exists, but a path is still returned so that the constructor can name it in its
  // error.
  return base + "assets";
}

// The fallback is returned without a check that it exists; a bad one shows up when the constructor
// opens the fonts.
std::string fontPath(const std::string& assets, const char* file, const char* fallback) {
  std::string p = assets + "/fonts/" + file;
  std::error_code ec;
  if (std::filesystem::exists(p, ec)) return p;
  return fallback;
}

}  // namespace

#ifndef DOMINOES_FONT_NORMAL
#define DOMINOES_FONT_NORMAL ""
#endif
#ifndef DOMINOES_FONT_LARGE
#define DOMINOES_FONT_LARGE ""
#endif

// Sets everything up in order of dependency. A fatal step leaves a reason in error_ and returns
// before ok_ is set at the end, and the destructor copes with whatever was made so far. Missing
// assets or audio are only logged.
Game::Game(GameOptions options) : options_(std::move(options)), input_(*this) {
  if (options_.headless) {
    // SDL picks its drivers while it initialises, so these must be set before SDL_Init.
    SDL_setenv("SDL_VIDEODRIVER", "dummy", 1);
    SDL_setenv("SDL_AUDIODRIVER", "dummy", 1);
  }
  // These two hints stop SDL from making mouse events out of touches and touches out of the mouse,
  // which would deliver one press twice.
  SDL_SetHint(SDL_HINT_TOUCH_MOUSE_EVENTS, "0");
  SDL_SetHint(SDL_HINT_MOUSE_TOUCH_EVENTS, "0");
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "1");
  SDL_SetHint(SDL_HINT_ANDROID_TRAP_BACK_BUTTON, "1");
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
    error_ = std::string("SDL: ") + SDL_GetError();
    logging::error("Game", error_);
    return;
  }
  sdlInit_ = true;
  assetsDir_ = options_.assetsDir.empty() ? defaultAssetsDir() : options_.assetsDir;
  int w =
      options_.width > 0 ? options_.width : (options_.headless ? int(kContentWidth) : kWindowWidth);
  int h = options_.height > 0 ? options_.height
                              : (options_.headless ? int(kContentHeight) : kWindowHeight);
  Uint32 flags =
      SDL_WINDOW_RESIZABLE | (options_.headless ? SDL_WINDOW_HIDDEN : SDL_WINDOW_ALLOW_HIGHDPI);
  window_ = SDL_CreateWindow(options_.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                             w, h, flags);
  if (!window_) {
    error_ = std::string("window: ") + SDL_GetError();
    logging::error("Game", error_);
    return;
  }
  if (!options_.headless && options_.accelerated)
    renderer_ =
        SDL_CreateRenderer(window_, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
  // Reached when headless, when acceleration is not wanted, and when the accelerated renderer
  // could not be created.
  if (!renderer_) {
    // The window's own surface, not one behind a graphics driver.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
  }
  if (!renderer_) {
    error_ = std::string("renderer: ") + SDL_GetError();
    logging::error("Game", error_);
    return;
  }
  SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_BLEND);
  SDL_StopTextInput();  // desktop SDL starts with text input on; we only read text on request
  refreshWindowSize();
  IMG_Init(IMG_INIT_PNG | IMG_INIT_JPG);
  sprites_ = std::make_unique<Sprites>(renderer_);
  std::error_code ec;
  // The table in the assets folder itself is loaded first, then those of its direct subfolders in
  // sorted order.
  if (std::filesystem::exists(assetsDir_ + "/sprites.json", ec))
    sprites_->loadTable(assetsDir_ + "/sprites.json");
  if (std::filesystem::is_directory(assetsDir_, ec)) {
    std::vector<std::string> tables;
    for (const auto& d : std::filesystem::directory_iterator(assetsDir_, ec))
      if (d.is_directory() && std::filesystem::exists(d.path() / "sprites.json"))
        tables.push_back((d.path() / "sprites.json").string());
    std::sort(tables.begin(), tables.end());  // a fixed order, whatever the file system says
    for (const auto& t : tables) sprites_->loadTable(t);
  } else {
    logging::error("Game", logging::format("assets folder %s not found", assetsDir_.c_str()));
  }
  if (!text_.open(fontPath(assetsDir_, "DejaVuSans.ttf", DOMINOES_FONT_NORMAL),
                  fontPath(assetsDir_, "DejaVuSans-Bold.ttf", DOMINOES_FONT_LARGE))) {
    error_ = "fonts could not be opened";
    return;
  }
  if (options_.audio) {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0)
      sound_.open();
    else
      logging::warning("Sound", logging::format("no audio (%s)", SDL_GetError()));
  }
  ok_ = true;
}

Game::~Game() {
  // Entities first: their onDestroy may still use the services (and even create entities,
  // which go the same way).
  for (std::size_t i = 0; i < entities_.size(); ++i) {
    Entity* e = entities_[i].get();
    e->dying_ = true;
    if (!e->destroyed_) {
      e->destroyed_ = true;
      e->onDestroy();
    }
  }
  entities_.clear();
  byId_.clear();
  sound_.close();
  // What may hold textures goes before the renderer, because SDL destroys a renderer's textures
  // along with it; the window follows, and SDL itself goes last.
  text_.clearCache();
  sprites_.reset();
  if (renderer_) SDL_DestroyRenderer(renderer_);
  if (window_) SDL_DestroyWindow(window_);
  if (sdlInit_) {
    IMG_Quit();
    SDL_Quit();
  }
}

// Changes screen at once, so it is meant for use before the loop. Handlers should call goTo()
// instead: the sweep here would free entities while a pass is still walking over them.
bool Game::start(const std::string& name) {
  if (!screens_.has(name)) {
    logging::error("Game", logging::format("unknown screen %s", name.c_str()));
    return false;
  }
  changeScreen(name);
  return true;
}

// Only notes the name; render() makes the change after drawing. A later call in the same frame
// replaces an earlier one, while an unknown name leaves the earlier request standing.
bool Game::goTo(const std::string& name) {
  if (!screens_.has(name)) {
    logging::error("Game", logging::format("unknown screen %s", name.c_str()));
    return false;
  }
  pending_ = name;
  return true;
}

void Game::changeScreen(const std::string& nameRef) {
  const std::string name = nameRef;  // may be pending_ itself
  // Cleared before the builder runs, so a goTo() made by the builder or a start hook stays pending
  // for the next render.
  pending_.clear();
  for (auto& e : entities_) {
    if (e->dying_ || e->persistent) continue;
    // carry() sets the count to 1: this change lowers it to 0 and spares the entity, and the next
    // one marks it as dying.
    if (e->carries_ > 0)
      --e->carries_;
    else
      e->dying_ = true;
  }
  // The old entities get onDestroy while screen_ and view_ still describe the old screen; the
  // builder then starts with a default view.
  sweep();
  view_ = View{};
  screen_ = name;
  if (const auto* build = screens_.find(name)) (*build)(*this);
  for (const auto& fn : screenStart_) fn(name);
}

void Game::minimizeWindow() {
  ++minimized_;
  if (window_) SDL_MinimizeWindow(window_);
}

bool Game::openUrl(const std::string& url) {
  lastUrl_ = url;
  auto starts = [&](const char* p) { return url.rfind(p, 0) == 0; };
  const bool web = (starts("http://") || starts("https://")) &&
                   url.find_first_of(" \t\r\n\"'<>`") == std::string::npos;
  if (!web) {
    logging::warning("Game", "not a web address, not opened");
    return false;
  }
  if (options_.headless) {
    logging::info("Game", logging::format("would open %s", url.c_str()));
    return true;
  }
  if (SDL_OpenURL(url.c_str()) != 0) {
    logging::error("Game", logging::format("cannot open the browser: %s", SDL_GetError()));
    return false;
  }
  return true;
}

// Takes ownership and gives the next id. The id map holds plain pointers, which stay good when the
// vector grows because the entities themselves do not move. onCreate is not called here.
void Game::adopt(std::unique_ptr<Entity> e) {
  e->game_ = this;
  e->id_ = nextId_++;
  byId_[e->id_] = e.get();
  entities_.push_back(std::move(e));
}

Entity* Game::find(int id) const {
  auto it = byId_.find(id);
  if (it == byId_.end() || it->second->dying_) return nullptr;
  return it->second;
}

void Game::user(Entity* e, int n) {
  if (e && e->alive()) e->onUser(n);
}

int Game::entityCount() const {
  int n = 0;
  for (const auto& e : entities_) n += !e->dying_;
  return n;
}

// Pollers are not owned: whoever adds one must remove it before it is destroyed. Null and repeats
// are ignored.
void Game::addPoller(FramePoller* p) {
  if (p && std::find(pollers_.begin(), pollers_.end(), p) == pollers_.end()) pollers_.push_back(p);
}

void Game::removePoller(FramePoller* p) {
  pollers_.erase(std::remove(pollers_.begin(), pollers_.end(), p), pollers_.end());
}

template <class F>
void Game::each(F&& f) {
  // Entities created during the pass wait for the next frame; the vector may grow meanwhile.
  const std::size_t n = entities_.size();
  for (std::size_t i = 0; i < n; ++i) {
    Entity* e = entities_[i].get();
    if (!e->dying_) f(*e);
  }
}

void Game::dispatchTouch(TouchPhase phase, const Touch& t) {
  each([&](Entity& e) {
    switch (phase) {
      case TouchPhase::Down:
        e.onTouchDown(t);
        break;
      case TouchPhase::Move:
        e.onTouchMove(t);
        break;
      case TouchPhase::Up:
        e.onTouchUp(t);
        break;
    }
  });
}

void Game::dispatchKey(const KeyEvent& k) {
  each([&](Entity& e) { e.onKey(k); });
}

// Runs onDestroy once for each dying entity, then frees them all together, so one handler can
// still reach another entity that is on its way out.
void Game::sweep() {
  // onDestroy may remove or create others; run until every dying entity has had it.
  for (bool again = true; again;) {
    again = false;
    for (std::size_t i = 0; i < entities_.size(); ++i) {
      Entity* e = entities_[i].get();
      if (e->dying_ && !e->destroyed_) {
        e->destroyed_ = true;
        e->onDestroy();
        again = true;
      }
    }
  }
  // A stable partition keeps the living in creation order, which the passes and the drawing of
  // equal depths rely on. It also leaves the dead ones intact at the end, so their ids can still
  // be read for the map.
  auto dead = std::stable_partition(entities_.begin(), entities_.end(),
                                    [](const auto& e) { return !e->dying_; });
  for (auto it = dead; it != entities_.end(); ++it) byId_.erase((*it)->id_);
  entities_.erase(dead, entities_.end());
}

void Game::frame() {
  update();
  render();
}

// Changing after the draw lets the old screen finish its frame, and gives the new one an update
// before it is first drawn.
void Game::render() {
  draw();
  if (!pending_.empty()) changeScreen(pending_);
}

void Game::update() {
  ++frames_;
  input_.pumpSdl();
  input_.beginFrame();
  if (input_.quitRequested()) quit_ = true;
  // Walks a copy, so a poll() may add or remove pollers. Such a change counts from the next frame,
  // and a poller removed here must stay alive until this loop ends.
  for (FramePoller* p : std::vector<FramePoller*>(pollers_)) p->poll(async_);
  if (!async_.empty()) {
    // Taking the list empties the queue, so an event posted from onAsync waits for the next frame.
    const auto events = async_.take();
    each([&](Entity& e) {
      for (const auto& ev : events) {
        if (e.dying_) break;
        e.onAsync(ev);
      }
    });
  }
  each([](Entity& e) { e.onStepBegin(); });
  // Only alarms running when the phase starts count down in it: an alarm that an
  // alarm handler sets (on any entity) waits its full time from the next frame on.
  each([](Entity& e) {
    e.armed_ = 0;
    for (int i = 0; i < Entity::kAlarms; ++i)
      if (e.alarm[i] > 0) e.armed_ |= 1u << i;
  });
  each([](Entity& e) {
    // An alarm set to 2 in onStep drops to 1 in the next frame and fires in the one after. The
    // value is tested again besides the armed bit, since another handler may have switched the
    // alarm off during this phase.
    for (int i = 0; i < Entity::kAlarms && !e.dying_; ++i)
      if ((e.armed_ & (1u << i)) && e.alarm[i] > 0 && --e.alarm[i] == 0) {
        // Switched off before the call, so that the handler can set the same alarm again.
        e.alarm[i] = -1;
        e.onAlarm(i);
      }
  });
  each([](Entity& e) { e.onStep(); });
  each([](Entity& e) { e.onStepEnd(); });
  // Entities destroyed anywhere in this update keep their memory until here.
  sweep();
}

void Game::draw() {
  if (!renderer_) return;
  sprites_->nextFrame();
  SDL_SetRenderTarget(renderer_, nullptr);
  SDL_RenderSetClipRect(renderer_, nullptr);
  // Plain pointers are enough, since nothing is swept while drawing. An entity destroyed by a draw
  // handler still gets its remaining draw calls this frame.
  std::vector<Entity*> order;
  order.reserve(entities_.size());
  bool covered = false;
  for (auto& e : entities_)
    if (!e->dying_ && e->visible) {
      order.push_back(e.get());
      covered = covered || e->coversFrame();
    }
  if (!covered) {
    const Colour bg = options_.background;
    SDL_SetRenderDrawColor(renderer_, bg.r, bg.g, bg.b, bg.a);
    SDL_RenderClear(renderer_);
  }
  // Larger depth comes first, so depth 10 is painted under depth 0; the stable sort leaves ties in
  // creation order.
  std::stable_sort(order.begin(), order.end(),
                   [](Entity* a, Entity* b) { return a->depth > b->depth; });
  // A clip or target left behind by one handler never reaches the next.
  auto restore = [&](const SDL_Rect* clip) {
    if (SDL_GetRenderTarget(renderer_) != nullptr) SDL_SetRenderTarget(renderer_, nullptr);
    SDL_RenderSetClipRect(renderer_, clip);
  };
  if (view_.enabled) {
    Canvas world(renderer_, sprites_.get(), &text_, Transform::ofView(view_, winW_, winH_), winW_,
                 winH_);
    const SDL_Rect port{view_.portX, view_.portY, view_.portW, view_.portH};
    // A port without a size means no clip at all, rather than an empty one.
    const SDL_Rect* clip = view_.portW > 0 && view_.portH > 0 ? &port : nullptr;
    restore(clip);
    for (Entity* e : order) {
      e->onDraw(world);
      restore(clip);
    }
    restore(nullptr);
  }
  Canvas gui(renderer_, sprites_.get(), &text_, Transform::ofGui(guiW_, guiH_, winW_, winH_), winW_,
             winH_);
  for (Entity* e : order) {
    e->onDrawGui(gui);
    restore(nullptr);
  }
  for (Entity* e : order) {
    e->onDrawEnd(gui);
    restore(nullptr);
  }
  // Must come before the present, after which the back buffer's content is no longer defined. The
  // picture includes what onDrawEnd drew.
  if (!shot_.empty()) {
    shotOk_ = saveFrame(shot_);
    shot_.clear();
  }
  SDL_RenderPresent(renderer_);
}

// Runs until quit or, when maxFrames is not negative, for at most that many frames, and returns
// how many ran. Headless runs do not wait between frames.
long long Game::run(long long maxFrames) {
  long long n = 0;
  const Uint64 freq = SDL_GetPerformanceFrequency();
  const Uint64 step = freq / kFps;
  Uint64 next = SDL_GetPerformanceCounter();
  while (!quit_ && (maxFrames < 0 || n < maxFrames)) {
    frame();
    ++n;
    if (options_.headless) continue;
    // The deadline moves by a fixed step instead of from the current time, so small errors in the
    // delay do not add up. The delay is rounded down: at 1,000,000 ticks a second, 12,400 ticks
    // left give 12 ms.
    next += step;
    const Uint64 now = SDL_GetPerformanceCounter();
    if (now < next)
      SDL_Delay(Uint32((next - now) * 1000 / freq));
    else if (now - next > step * 5)
      next = now;  // far behind (a stall): do not race to catch up
  }
  return n;
}

// ---------------------------------------------------------------- spaces

void Game::setGuiSize(double w, double h) {
  if (w > 0 && h > 0) {
    guiW_ = w;
    guiH_ = h;
  }
}

// Prefers the renderer's size in real pixels, which on a high-density display is larger than the
// window's own size, used only as a substitute.
void Game::refreshWindowSize() {
  int w = 0, h = 0;
  if (renderer_ && SDL_GetRendererOutputSize(renderer_, &w, &h) == 0 && w > 0 && h > 0) {
    winW_ = w;
    winH_ = h;
  } else if (window_) {
    SDL_GetWindowSize(window_, &winW_, &winH_);
  }
}

// True only when the measured size matches the request; the window system may grant another size,
// and on a high-density display the pixels measured differ from the units asked for.
bool Game::resizeWindow(int w, int h) {
  if (!window_ || w <= 0 || h <= 0) return false;
  SDL_SetWindowSize(window_, w, h);
  refreshWindowSize();
  return winW_ == w && winH_ == h;
}

void Game::setWindowPosition(int x, int y) {
  if (window_ && !options_.headless) SDL_SetWindowPosition(window_, x, y);
}

// World and GUI units are each defined only by their transform to window pixels, so conversions
// between them pass through the window.
Point Game::worldToGui(double x, double y) const {
  Point p = worldToWindow(x, y);
  return windowToGui(p.x, p.y);
}
Point Game::guiToWorld(double x, double y) const {
  Point p = guiToWindow(x, y);
  return windowToWorld(p.x, p.y);
}
Point Game::windowToGui(double x, double y) const {
  return Transform::ofGui(guiW_, guiH_, winW_, winH_).invert(x, y);
}
Point Game::guiToWindow(double x, double y) const {
  return Transform::ofGui(guiW_, guiH_, winW_, winH_).apply(x, y);
}
Point Game::windowToWorld(double x, double y) const {
  return Transform::ofView(view_, winW_, winH_).invert(x, y);
}
Point Game::worldToWindow(double x, double y) const {
  return Transform::ofView(view_, winW_, winH_).apply(x, y);
}

// ---------------------------------------------------------------- frames

void Game::drawTo(Surface& s, const std::function<void(Canvas&)>& fn) {
  if (!s.ok()) return;
  SDL_Texture* prev = SDL_GetRenderTarget(renderer_);
  SDL_Rect prevClip;
  SDL_RenderGetClipRect(renderer_, &prevClip);
  const bool hadClip = SDL_RenderIsClipEnabled(renderer_);
  SDL_SetRenderTarget(renderer_, s.texture());
  SDL_RenderSetClipRect(renderer_, nullptr);
  Canvas c(renderer_, sprites_.get(), &text_, Transform{}, s.width(), s.height());
  fn(c);
  // The target goes back before the clip, because a clip applies to the target that is current
  // when it is set.
  SDL_SetRenderTarget(renderer_, prev);
  SDL_RenderSetClipRect(renderer_, hadClip ? &prevClip : nullptr);
}

// Reads whichever target is current, the window or a surface, at that target's size. The caller
// owns the result and must free it; null means failure.
SDL_Surface* Game::readFrame() const {
  if (!renderer_) return nullptr;
  int w = 0, h = 0;
  if (SDL_GetRendererOutputSize(renderer_, &w, &h) != 0) return nullptr;
  SDL_Texture* target = SDL_GetRenderTarget(renderer_);
  if (target) SDL_QueryTexture(target, nullptr, nullptr, &w, &h);
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGBA32);
  if (!s) return nullptr;
  if (SDL_RenderReadPixels(renderer_, nullptr, SDL_PIXELFORMAT_RGBA32, s->pixels, s->pitch) != 0) {
    logging::error("Game", logging::format("frame read failed: %s", SDL_GetError()));
    SDL_FreeSurface(s);
    return nullptr;
  }
  return s;
}

bool Game::saveFrame(const std::string& path) const {
  SDL_Surface* s = readFrame();
  if (!s) return false;
  bool ok = savePng(s, path);
  SDL_FreeSurface(s);
  return ok;
}

}  // namespace engine
