#pragma once
// The sprite table: pictures by name, their frames and origins, rendered at the size drawn.
#include <SDL2/SDL.h>

#include <list>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/types.h"

namespace engine {

// User data of textures without a transparent pixel: they are copied without blending.
// (The mark is the address of one inline object, the same in every file.)
inline constexpr char kOpaqueTextureMark[] = "opaque";
inline constexpr const char* kOpaqueTexture = kOpaqueTextureMark;

// User data of a large picture's texture that is opaque but for its rim (a panel with rounded
// corners and a shadow): the opaque rectangle inside it, kept as a texture of its own in the
// window's format. The software renderer copies that part and blends only the rim.
struct OpaqueCore {
  const char* tag = kOpaqueCoreTag;
  SDL_Rect rect{};  // in the picture's texture pixels
  SDL_Texture* tex = nullptr;
  static constexpr char kOpaqueCoreTag[] = "opaque core";
};
// The core a texture carries, or nullptr.
inline const OpaqueCore* opaqueCoreOf(SDL_Texture* t) {
  void* d = t ? SDL_GetTextureUserData(t) : nullptr;
  if (!d || d == kOpaqueTexture) return nullptr;
  const auto* c = static_cast<const OpaqueCore*>(d);
  return c->tag == OpaqueCore::kOpaqueCoreTag ? c : nullptr;
}

// What the table knows of one picture. Sizes are in units (an unscaled draw covers width x height).
struct SpriteInfo {
  std::string name;
  double width = 0, height = 0;  // one frame
  double originX = 0,
         originY = 0;  // the drawing anchor inside the frame, in units from its top-left
  int frames = 1;
  bool native = false;  // from the game's own table (not loaded or made at run time)
  bool vector = false;  // SVG: rendered at the drawn size
};

// Pictures by name. The table file is JSON:
//   { "name": { "file": "dir/pic.svg" | "files": ["a.svg", "b.png", ...],
//               "frames": N, "columns": C,       (a strip or sheet in one file; default 1, N)
//               "width": W, "height": H,          (one frame's size in units; default: the file's
//               own) "origin": [ox, oy] | "center" } }  (default [0, 0])
// Paths are relative to the table file's folder. The game loads assets/sprites.json and
// every assets/<folder>/sprites.json, so each part of the game keeps its own table.
class Sprites {
 public:
  explicit Sprites(SDL_Renderer* renderer) : renderer_(renderer) {}
  ~Sprites();
  Sprites(const Sprites&) = delete;
  Sprites& operator=(const Sprites&) = delete;

  // Adds every entry of a table file; false (with a line on stderr per fault) when the
  // file is unreadable or an entry is bad; good entries are kept either way.
  // An entry whose name exists already replaces it.
  bool loadTable(const std::string& tablePath);
  // Adds entries from JSON text (same form as the file, paths relative to baseDir).
  bool loadTableText(const std::string& json, const std::string& baseDir);

  // The picture exists (native or added at run time).
  bool has(const std::string& name) const;
  // The picture is one of the game's own (from a table); run-time pictures give false.
  bool isNative(const std::string& name) const;
  // The picture's facts, or nullptr when unknown.
  const SpriteInfo* info(const std::string& name) const;

  // Adds (or replaces) a run-time picture from a surface, which is copied; frames are
  // laid out left to right in one row. Replacing a native picture is refused (false).
  bool addSurface(const std::string& name, SDL_Surface* surface, double originX = 0,
                  double originY = 0, int frames = 1);
  // Adds a run-time picture from PNG/JPEG/SVG bytes; false when they do not decode.
  bool addImageBytes(const std::string& name, const std::string& bytes, double originX = 0,
                     double originY = 0);
  // Sets a picture's origin (native or not).
  void setOrigin(const std::string& name, double originX, double originY);
  // Frees a run-time picture; native pictures are kept (false).
  bool remove(const std::string& name);
  // A copy of one frame as an RGBA surface of pixelW x pixelH (<= 0: the picture's own size),
  // owned by the caller; nullptr when unknown or larger than 8192 pixels either way.
  SDL_Surface* frameSurface(const std::string& name, int frame, int pixelW = 0, int pixelH = 0);

  // Used by Canvas: the texture holding the frame drawn at about pixelW x pixelH, and the
  // part of it that is the frame, its colours multiplied by the tint's (the tint's alpha is
  // ignored). Null when the picture is unknown.
  // With quarter 1 to 3 the frame alone comes turned by that many quarter turns counter-clockwise
  // (laid tiles), so that it is copied upright rather than turned while drawing.
  SDL_Texture* texture(const std::string& name, int frame, int pixelW, int pixelH, SDL_Rect* src,
                       Colour tint = colours::white, int quarter = 0);
  // The frame drawn turned by angle degrees counter-clockwise about its centre, as a texture
  // of its bounding box (w x h pixels, the frame's centre at its centre), once the same
  // angle has been asked for on two frames running; nullptr until then (a spinning picture
  // is drawn turned while drawing instead) or when the picture is unknown.
  SDL_Texture* turnedTexture(const std::string& name, int frame, int pixelW, int pixelH,
                             Colour tint, double angle, int* w, int* h);
  // Called once per drawn frame: sizes that change every frame (a pulsing button) are then
  // rendered at a few sizes per octave and stretched, instead of rendered anew each frame.
  void nextFrame();

  // Number of SVG renderings in the cache (for tests and diagnostics).
  std::size_t cachedRenderings() const { return cache_.size(); }

 private:
  struct Entry;
  struct CacheKey {
    std::string name;
    int file, w, h;
    unsigned tint;  // 0xRRGGBB
    int cell = -1;  // with turn: the one frame the texture holds
    int turn = 0;   // 1-3: quarter turns counter-clockwise; 4 + n: n quarter degrees
    bool operator<(const CacheKey& o) const;
  };
  struct Cached {
    SDL_Texture* tex = nullptr;
    std::list<CacheKey>::iterator lru;
    std::size_t bytes = 0;
  };
  SDL_Texture* rendered(Entry& e, int file, int w, int h, unsigned tint, int cell = -1,
                        int turn = 0);
  bool cached(const CacheKey& k) const { return cache_.count(k) != 0; }
  bool addEntry(const std::string& name, const void* json, const std::string& assetsDir);
  void dropCached(const std::string& name);

  SDL_Renderer* renderer_;
  std::unordered_map<std::string, std::shared_ptr<Entry>>
      entries_;  // shared: Entry stays private to the .cpp
  std::map<CacheKey, Cached> cache_;
  std::list<CacheKey> lru_;
  std::size_t bytes_ = 0;           // pixels held by cache_
  std::map<CacheKey, long> asked_;  // turned renderings asked for but not made: last frame asked
  long frame_ = 0;
};

}  // namespace engine
