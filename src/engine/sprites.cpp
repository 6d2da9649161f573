/*
 * Keeps named pictures, loaded from a JSON table or added at run time, and turns them into SDL
 * textures at the size, tint and turn asked for. An entry holds the SVG source or decoded pixels;
 * rendered() derives textures from these on demand and caches them, dropping the least recently
 * used beyond a count or byte limit. texture() and turnedTexture() choose file, cell and size
 * before calling it, while frameSurface() bypasses the cache. nextFrame() must run once per drawn
 * frame, because steady sizes and angles are told from changing ones by frame number. Textures
 * belong to the cache, so callers must not free or keep them.
 */
#include "engine/sprites.h"

#include "engine/canvas.h"
#include "log/log.h"

#include <SDL2/SDL_image.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace engine {

namespace {

// Renderings kept at once; an SVG drawn at many sizes (a pulsing button) keeps a handful.
constexpr std::size_t kCacheLimit = 384;
// ... and no more pixels than this (a full 1080 x 1920 picture is 8 MB).
constexpr std::size_t kCacheBytes = 256u << 20;

bool readFile(const std::string& path, std::string& out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::ostringstream ss;
  ss << f.rdbuf();
  out = ss.str();
  return true;
}

// The text is searched as well as the extension, so an SVG under another extension is still found.
// The tag must begin within the first 512 bytes, which keeps a raster file with those letters deep
// in its data from matching.
bool isSvg(const std::string& path, const std::string& bytes) {
  auto ext = std::filesystem::path(path).extension().string();
  for (auto& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (ext == ".svg") return true;
  return bytes.find("<svg") != std::string::npos && bytes.find("<svg") < 512;
}

// Sizes are rounded up to a few steps per octave so that an animated size reuses renderings;
// the picture is then drawn at most about 6% smaller than rendered, which looks the same.
int quantize(int v) {
  // Small sizes stay exact, since a step there would be a visible share of the picture. It also
  // ensures log is at least 5 below, so the shift is at least 1.
  if (v <= 32) return std::max(v, 1);
  int log = 0;
  for (int t = v; t > 1; t >>= 1) ++log;
  // For v = 101, log is 6 and the step 4, which gives 104; for v = 1000, log is 9 and the step 32,
  // which gives 1024. A multiple of the step, such as 100, stays as it is.
  const int step = 1 << (log - 4);  // 16 steps per octave
  return (v + step - 1) / step * step;
}

bool svgSize(const std::string& svg, int& w, int& h);

// The <svg> element's text with its size set to w x h and its view box stretched over it:
// SDL_image keeps the picture's proportions, a stretched drawing must not.
std::string stretchedSvg(const std::string& svg, int w, int h) {
  // Text without a complete opening tag is returned unchanged, and the loader then decides what to
  // make of it.
  const auto open = svg.find("<svg");
  const auto close = open == std::string::npos ? std::string::npos : svg.find('>', open);
  if (close == std::string::npos) return svg;
  std::string tag = svg.substr(open, close - open);
  // The slash of a self-closing tag is taken off so that new attributes land before it, and is put
  // back at the end.
  bool selfClosing = !tag.empty() && tag.back() == '/';
  if (selfClosing) tag.pop_back();
  const bool hasViewBox = tag.find("viewBox=") != std::string::npos;
  int nw = 0, nh = 0;
  // Without a view box the drawing would keep its own scale inside the new size, so one is made
  // from the natural size. If that is unknown, the text stays as it is.
  if (!hasViewBox && !svgSize(svg, nw, nh)) return svg;
  // Drop the attributes that are set anew.
  for (const char* name : {"width", "height", "preserveAspectRatio"}) {
    const std::string key = std::string(name) + "=";
    for (auto p = tag.find(key); p != std::string::npos; p = tag.find(key, p + 1)) {
      // A match must follow white space, or "stroke-width=" would be taken for "width=".
      if (p == 0 || !std::isspace(static_cast<unsigned char>(tag[p - 1]))) continue;
      const auto v = p + key.size();
      if (v >= tag.size() || (tag[v] != '"' && tag[v] != '\'')) break;
      const auto end = tag.find(tag[v], v + 1);
      if (end == std::string::npos) break;
      tag.erase(p, end + 1 - p);
      break;
    }
  }
  tag += " width=\"" + std::to_string(w) + "\" height=\"" + std::to_string(h) +
         "\" preserveAspectRatio=\"none\"";
  // A 200 x 100 picture without a view box, asked for at 300 x 300, gets the box "0 0 200 100" and
  // is stretched to three times its height but only one and a half times its width.
  if (!hasViewBox) tag += " viewBox=\"0 0 " + std::to_string(nw) + " " + std::to_string(nh) + "\"";
  if (selfClosing) tag += "/";
  return svg.substr(0, open) + tag + svg.substr(close);
}

// SDL_image's SVG loaders leave the stream open.
SDL_Surface* loadSvg(const std::string& bytes, int w, int h) {
  std::string sized;
  // A zero width or height means the natural size, and the text is then loaded unchanged.
  if (w > 0 && h > 0) sized = stretchedSvg(bytes, w, h);
  const std::string& text = sized.empty() ? bytes : sized;
  // The stream reads the text in place, so sized must live until the stream is closed.
  SDL_RWops* rw = SDL_RWFromConstMem(text.data(), int(text.size()));
  if (!rw) return nullptr;
  SDL_Surface* s = w > 0 && h > 0 ? IMG_LoadSizedSVG_RW(rw, w, h) : IMG_LoadSVG_RW(rw);
  SDL_RWclose(rw);
  return s;
}

// The natural size from the <svg> element's width and height (or its viewBox), read from the
// text: rasterising every picture at start-up just to learn its size would be slow.
bool svgSize(const std::string& svg, int& w, int& h) {
  const auto open = svg.find("<svg");
  if (open == std::string::npos) return false;
  const auto close = svg.find('>', open);
  const std::string tag =
      svg.substr(open, close == std::string::npos ? std::string::npos : close - open);
  // Finds a quoted attribute by the same white-space rule as stretchedSvg(), within the opening
  // tag only, so attributes of inner elements are not mistaken for the picture's.
  auto attr = [&](const char* name, std::string& out) {
    const std::string key = std::string(name) + "=";
    for (auto p = tag.find(key); p != std::string::npos; p = tag.find(key, p + 1)) {
      if (p == 0 || !std::isspace(static_cast<unsigned char>(tag[p - 1]))) continue;
      auto v = p + key.size();
      if (v >= tag.size() || (tag[v] != '"' && tag[v] != '\'')) return false;
      const auto end = tag.find(tag[v], v + 1);
      if (end == std::string::npos) return false;
      out = tag.substr(v + 1, end - v - 1);
      return true;
    }
    return false;
  };
  // Accepts "120" and "120px"; "100%" or "10mm" is refused, because it does not give a size in
  // pixels by itself.
  auto number = [](const std::string& t, double& v) {
    char* end = nullptr;
    v = std::strtod(t.c_str(), &end);
    return end != t.c_str() && (*end == 0 || std::string(end) == "px") && v > 0;
  };
  std::string ws, hs, vb;
  double dw = 0, dh = 0;
  if (attr("width", ws) && attr("height", hs) && number(ws, dw) && number(hs, dh)) {
    // Rounded up so that a fractional edge still has a pixel: 24.5 becomes 25.
    w = int(std::ceil(dw));
    h = int(std::ceil(dh));
    return true;
  }
  if (attr("viewBox", vb)) {
    double v[4] = {0, 0, 0, 0};
    std::istringstream in(vb);
    for (auto& x : v) {
      in >> x;
      if (in.peek() == ',') in.ignore();
    }
    if (in && v[2] > 0 && v[3] > 0) {
      w = int(std::ceil(v[2]));
      h = int(std::ceil(v[3]));
      return true;
    }
  }
  return false;
}

// The result is ARGB8888 despite the name, and a new surface even when the format already matches.
// The source stays with the caller, who must free both.
SDL_Surface* toRgba(SDL_Surface* s) {
  if (!s) return nullptr;
  SDL_Surface* c = SDL_ConvertSurfaceFormat(s, SDL_PIXELFORMAT_ARGB8888, 0);
  return c;
}

bool fullyOpaque(SDL_Surface* s) {
  if (s->format->format != SDL_PIXELFORMAT_ARGB8888) return false;
  SDL_LockSurface(s);
  bool opaque = true;
  for (int y = 0; y < s->h && opaque; ++y) {
    // Rows are reached through the pitch, as a row in memory may be longer than its pixels.
    const Uint32* row =
        reinterpret_cast<const Uint32*>(static_cast<const Uint8*>(s->pixels) + y * s->pitch);
    for (int x = 0; x < s->w; ++x)
      if ((row[x] >> 24) != 0xFF) {
        opaque = false;
        break;
      }
  }
  SDL_UnlockSurface(s);
  return opaque;
}

// Whether every pixel of the rectangle is fully opaque (s is ARGB8888 and locked).
bool opaqueRect(SDL_Surface* s, int x0, int y0, int x1, int y1) {
  // x1 and y1 lie just outside the rectangle, as do the bounds that addOpaqueCore() passes.
  for (int y = y0; y < y1; ++y) {
    const Uint32* row =
        reinterpret_cast<const Uint32*>(static_cast<const Uint8*>(s->pixels) + y * s->pitch);
    for (int x = x0; x < x1; ++x)
      if ((row[x] >> 24) != 0xFF) return false;
  }
  return true;
}

// Large pictures opaque inside a soft rim get their opaque middle as a second texture (see
// OpaqueCore): found from the opaque runs through the centre, narrowed until it holds only
// opaque pixels, and kept only when it is most of the picture.
void addOpaqueCore(SDL_Renderer* r, SDL_Texture* t, SDL_Surface* s) {
  constexpr int kMinArea = 64 * 64;
  if (s->w * s->h < kMinArea || s->format->format != SDL_PIXELFORMAT_ARGB8888) return;
  SDL_Rect in{};
  SDL_LockSurface(s);
  const int cx = s->w / 2, cy = s->h / 2;
  auto opaqueAt = [&](int x, int y) {
    return (reinterpret_cast<const Uint32*>(static_cast<const Uint8*>(s->pixels) +
                                            y * s->pitch)[x] >>
            24) == 0xFF;
  };
  bool found = false;
  // The search starts from the centre, so a picture with a see-through middle gets no core.
  if (opaqueAt(cx, cy)) {
    // The runs follow just the centre row and column. The corners of the resulting rectangle may
    // still be transparent, as in a disc, which is why the loop below tests the whole area and
    // shrinks it.
    int x0 = cx, x1 = cx + 1, y0 = cy, y1 = cy + 1;
    while (x0 > 0 && opaqueAt(x0 - 1, cy)) --x0;
    while (x1 < s->w && opaqueAt(x1, cy)) ++x1;
    while (y0 > 0 && opaqueAt(cx, y0 - 1)) --y0;
    while (y1 < s->h && opaqueAt(cx, y1)) ++y1;
    // A 640 x 480 picture moves each edge in by 480 / 64 = 7 pixels a round. The search gives up
    // after 16 tests or when too little is left to shrink.
    const int step = std::max(2, std::min(s->w, s->h) / 64);
    for (int k = 0; k < 16 && x1 - x0 > 2 * step && y1 - y0 > 2 * step; ++k) {
      if (opaqueRect(s, x0, y0, x1, y1)) {
        found = true;
        break;
      }
      x0 += step;
      y0 += step;
      x1 -= step;
      y1 -= step;
    }
    in = SDL_Rect{x0, y0, x1 - x0, y1 - y0};
  }
  SDL_UnlockSurface(s);
  // The core must cover at least half the picture: of 200 x 200, a core of 142 x 142 (20164
  // pixels) is kept and one of 141 x 141 (19881) is not.
  if (!found || 2 * in.w * in.h < s->w * s->h) return;
  SDL_Surface* part = SDL_CreateRGBSurfaceWithFormat(0, in.w, in.h, 32, opaqueTextureFormat(r));
  if (!part) return;
  // Blending is off during the copy so that pixels are taken over as they are. It is switched back
  // on because the surface is still the caller's.
  SDL_SetSurfaceBlendMode(s, SDL_BLENDMODE_NONE);
  SDL_Texture* ct =
      SDL_BlitSurface(s, &in, part, nullptr) == 0 ? SDL_CreateTextureFromSurface(r, part) : nullptr;
  SDL_SetSurfaceBlendMode(s, SDL_BLENDMODE_BLEND);
  SDL_FreeSurface(part);
  if (!ct) return;
  SDL_SetTextureBlendMode(ct, SDL_BLENDMODE_NONE);
  auto* core = new OpaqueCore;
  core->rect = in;
  core->tex = ct;
  // From here the picture's texture carries the core, and destroyTexture() must be used to free
  // both. On each earlier return the texture simply has no core.
  SDL_SetTextureUserData(t, core);
}

// Textures in ARGB8888: the software renderer blends that onto its frame on a fast path.
// A picture without transparent pixels is copied rather than blended (see Canvas), and is
// kept in the window's format so that the copy needs no conversion.
SDL_Texture* makeTexture(SDL_Renderer* r, SDL_Surface* s) {
  // s stays the caller's. c and u may be the same surface as s or converted copies, so the
  // comparisons at the end free just what was made here.
  SDL_Surface* c = s->format->format == SDL_PIXELFORMAT_ARGB8888 ? s : toRgba(s);
  if (!c) return nullptr;
  const bool opaque = fullyOpaque(c);
  SDL_Surface* u = c;
  if (opaque) {
    const Uint32 f = opaqueTextureFormat(r);
    if (f != c->format->format)
      if (SDL_Surface* o = SDL_ConvertSurfaceFormat(c, f, 0)) u = o;
  }
  SDL_Texture* t = SDL_CreateTextureFromSurface(r, u);
  if (t) SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
  // The one user-data slot holds either this marker or an opaque core, never both. The marker is
  // shared and must not be freed.
  if (t && opaque) SDL_SetTextureUserData(t, const_cast<char*>(kOpaqueTexture));
  if (t && !opaque) addOpaqueCore(r, t, c);
  if (u != c) SDL_FreeSurface(u);
  if (c != s) SDL_FreeSurface(c);
  return t;
}

// Frees a texture made by makeTexture with what it carries.
void destroyTexture(SDL_Texture* t) {
  if (!t) return;
  // The core can be reached only through the texture, so it has to be released first.
  if (const OpaqueCore* core = opaqueCoreOf(t)) {
    SDL_DestroyTexture(core->tex);
    delete core;
  }
  SDL_DestroyTexture(t);
}

// Pixels a texture made by makeTexture holds, with its core.
std::size_t textureBytes(SDL_Texture* t) {
  // The result is in bytes at four per pixel: a 100 x 50 texture with an 80 x 40 core counts (5000
  // + 3200) * 4 = 32800.
  int w = 0, h = 0;
  SDL_QueryTexture(t, nullptr, nullptr, &w, &h);
  std::size_t n = std::size_t(w) * std::size_t(h);
  if (const OpaqueCore* core = opaqueCoreOf(t))
    n += std::size_t(core->rect.w) * std::size_t(core->rect.h);
  return n * 4;
}

// The bounding box of a w x h picture turned by the angle, with room for the sampled edge.
void turnedSize(int w, int h, double degrees, int& ow, int& oh) {
  const double rad = degrees * 3.14159265358979323846 / 180;
  const double c = std::abs(std::cos(rad)), s = std::abs(std::sin(rad));
  // For 100 x 50 at 45 degrees both sides come to 106.07, rounded up to 107, plus 2 is 109;
  // matching the even sides of the picture then makes it 110 x 110.
  ow = int(std::ceil(w * c + h * s)) + 2;
  oh = int(std::ceil(w * s + h * c)) + 2;
  // Same parity as the picture, so that the centres meet on the pixel grid.
  if ((ow - w) % 2) ++ow;
  if ((oh - h) % 2) ++oh;
}

}  // namespace

// The source behind one name, from which textures can be made again after they leave the cache.
// Its frames are either one file each or the cells of a grid in a single file, and place() hides
// the difference.
struct Sprites::Entry {
  SpriteInfo info;
  struct File {
    std::string path;
    std::string svg;                // the SVG source, for renderings at any size
    SDL_Surface* pixels = nullptr;  // a raster picture
    int w = 0, h = 0;               // natural size
  };
  std::vector<File> files;
  int columns = 1, rows = 1;  // frame layout inside one file (when there is one file)
  // Sizes asked for without a rendering, in the drawn frame missFrame and the one before.
  std::vector<std::pair<int, int>> missCur, missPrev;
  long missFrame = -100;
  // The entry frees the surfaces, not File, so a File can move into the list without a double
  // free. For the same reason an Entry must not be copied.
  ~Entry() {
    for (auto& f : files)
      if (f.pixels) SDL_FreeSurface(f.pixels);
  }
  bool manyFiles() const { return files.size() > 1; }
  // The grid of frames inside one file: one cell when every frame has its own file.
  int gridColumns() const { return manyFiles() ? 1 : columns; }
  int gridRows() const { return manyFiles() ? 1 : rows; }
  // Where a frame (any whole number, counted round the frames) is drawn from:
  // its file and its cell in that file's grid.
  struct Place {
    int file, cell;
  };
  Place place(int frame) const {
    // With 4 frames, -1 becomes 3 and 5 becomes 1; the added count is needed because % keeps the
    // sign in C++.
    frame = ((frame % info.frames) + info.frames) % info.frames;
    return manyFiles() ? Place{frame, 0} : Place{0, frame};
  }
};

// Each value that changes the pixels must be compared here, or two different renderings would
// count as one and share a texture.
bool Sprites::CacheKey::operator<(const CacheKey& o) const {
  if (name != o.name) return name < o.name;
  if (file != o.file) return file < o.file;
  if (w != o.w) return w < o.w;
  if (h != o.h) return h < o.h;
  if (tint != o.tint) return tint < o.tint;
  if (cell != o.cell) return cell < o.cell;
  return turn < o.turn;
}

// The renderer must still exist at this point, since SDL destroys a renderer's textures along with
// it.
Sprites::~Sprites() {
  for (auto& [k, c] : cache_)
    if (c.tex) destroyTexture(c.tex);
}

bool Sprites::loadTable(const std::string& tablePath) {
  std::string text;
  if (!readFile(tablePath, text)) {
    logging::error("Sprites", logging::format("cannot read %s", tablePath.c_str()));
    return false;
  }
  // File names in the table are relative to the folder the table lies in.
  return loadTableText(text, std::filesystem::path(tablePath).parent_path().string());
}

bool Sprites::loadTableText(const std::string& json, const std::string& baseDir) {
  nlohmann::json table = nlohmann::json::parse(json, nullptr, false);
  // Text that does not parse gives a discarded value, which is no object either, so one test
  // covers both cases.
  if (!table.is_object()) {
    logging::error("Sprites", logging::format("table in %s is not a JSON object", baseDir.c_str()));
    return false;
  }
  bool ok = true;
  // addEntry() stands before the && so that it runs for each entry even after a failure; one bad
  // picture does not keep out the rest, but the result is then false.
  for (auto it = table.begin(); it != table.end(); ++it)
    ok = addEntry(it.key(), &it.value(), baseDir) && ok;
  return ok;
}

bool Sprites::addEntry(const std::string& name, const void* jsonPtr, const std::string& baseDir) {
  // The pointer must refer to a nlohmann::json, as the one from loadTableText() does.
  const nlohmann::json& j = *static_cast<const nlohmann::json*>(jsonPtr);
  auto fail = [&](const char* why) {
    logging::error("Sprites", logging::format("%s: %s", name.c_str(), why));
    return false;
  };
  if (!j.is_object()) return fail("entry is not an object");
  std::vector<std::string> paths;
  // A "file" text takes precedence over "files", and list items that are not text are passed over.
  if (j.contains("file") && j["file"].is_string())
    paths.push_back(j["file"].get<std::string>());
  else if (j.contains("files") && j["files"].is_array())
    for (const auto& f : j["files"])
      if (f.is_string()) paths.push_back(f.get<std::string>());
  if (paths.empty()) return fail("no file");
  // The entry is built apart and stored at the very end, so on failure an earlier picture of the
  // same name stays in use.
  auto e = std::make_shared<Entry>();
  e->info.name = name;
  e->info.native = true;
  for (const auto& rel : paths) {
    Entry::File f;
    f.path = (std::filesystem::path(baseDir) / rel).string();
    std::string bytes;
    if (!readFile(f.path, bytes)) return fail(("cannot read " + f.path).c_str());
    if (isSvg(f.path, bytes)) {
      // Only when the text does not yield a size is the picture rasterised once to measure it.
      if (!svgSize(bytes, f.w, f.h)) {
        SDL_Surface* s = loadSvg(bytes, 0, 0);
        if (!s) return fail(("bad SVG " + f.path).c_str());
        f.w = s->w;
        f.h = s->h;
        SDL_FreeSurface(s);
      }
      f.svg = std::move(bytes);
      e->info.vector = true;
    } else {
      SDL_Surface* s = IMG_Load_RW(SDL_RWFromConstMem(bytes.data(), int(bytes.size())), 1);
      if (!s) return fail(("bad picture " + f.path).c_str());
      f.pixels = toRgba(s);
      SDL_FreeSurface(s);
      if (!f.pixels) return fail("out of memory");
      f.w = f.pixels->w;
      f.h = f.pixels->h;
    }
    e->files.push_back(std::move(f));
  }
  // With several files the count of files sets the frames, and "frames" and "columns" in the table
  // have no effect.
  if (e->manyFiles()) {
    e->info.frames = int(e->files.size());
  } else {
    e->info.frames = std::max(1, j.value("frames", 1));
    e->columns = std::clamp(j.value("columns", e->info.frames), 1, e->info.frames);
    // Rounded up so that a part-filled last row counts: 10 frames in 4 columns take (10 + 3) / 4 =
    // 3 rows. Without "columns" all frames stand in one row.
    e->rows = (e->info.frames + e->columns - 1) / e->columns;
  }
  const auto& f0 = e->files[0];
  // The default size is that of one cell: a 400 x 300 file with 4 columns and 3 rows gives 100 x
  // 100. It is settled before the origin, because "center" halves it.
  e->info.width = j.value("width", double(f0.w) / e->columns);
  e->info.height = j.value("height", double(f0.h) / e->rows);
  if (e->info.width <= 0 || e->info.height <= 0) return fail("empty size");
  if (j.contains("origin")) {
    const auto& o = j["origin"];
    if (o.is_string() && o.get<std::string>() == "center") {
      e->info.originX = e->info.width / 2;
      e->info.originY = e->info.height / 2;
    } else if (o.is_array() && o.size() == 2 && o[0].is_number() && o[1].is_number()) {
      e->info.originX = o[0].get<double>();
      e->info.originY = o[1].get<double>();
    } else {
      return fail("origin must be [x, y] or \"center\"");
    }
  }
  // Cache keys hold the name and not the entry, so textures of the replaced picture would
  // otherwise be served for the new one.
  dropCached(name);
  entries_[name] = std::move(e);
  return true;
}

bool Sprites::has(const std::string& name) const {
  return entries_.count(name) != 0;
}

bool Sprites::isNative(const std::string& name) const {
  auto it = entries_.find(name);
  return it != entries_.end() && it->second->info.native;
}

// The pointer leads into the entry and is valid until that name is replaced or removed.
const SpriteInfo* Sprites::info(const std::string& name) const {
  auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : &it->second->info;
}

bool Sprites::addSurface(const std::string& name, SDL_Surface* surface, double originX,
                         double originY, int frames) {
  if (!surface || surface->w <= 0 || surface->h <= 0 || frames < 1) return false;
  // A picture from the table cannot be replaced at run time; remove() refuses it as well.
  if (isNative(name)) {
    logging::warning("Sprites",
                     logging::format("%s is a built-in picture and stays", name.c_str()));
    return false;
  }
  auto e = std::make_shared<Entry>();
  Entry::File f;
  // The pixels are copied, so the caller keeps the surface and may free or change it afterwards.
  f.pixels = toRgba(surface);
  if (!f.pixels) return false;
  f.w = f.pixels->w;
  f.h = f.pixels->h;
  e->files.push_back(std::move(f));
  e->info.name = name;
  e->info.frames = frames;
  e->columns = frames;
  e->rows = 1;
  // Frames lie side by side in one row: a surface 300 pixels wide with 3 frames gives a width of
  // 100.
  e->info.width = double(e->files[0].w) / frames;
  e->info.height = e->files[0].h;
  e->info.originX = originX;
  e->info.originY = originY;
  dropCached(name);
  entries_[name] = std::move(e);
  return true;
}

bool Sprites::addImageBytes(const std::string& name, const std::string& bytes, double originX,
                            double originY) {
  if (bytes.empty()) return false;
  SDL_Surface* s = IMG_Load_RW(SDL_RWFromConstMem(bytes.data(), int(bytes.size())), 1);
  if (!s) {
    logging::error("Sprites", logging::format("%s: picture does not decode", name.c_str()));
    return false;
  }
  // The decoded surface is freed whatever the outcome, because addSurface() works from its own
  // copy.
  bool ok = addSurface(name, s, originX, originY);
  SDL_FreeSurface(s);
  return ok;
}

// No cached texture depends on the origin, so the cache can stay as it is.
void Sprites::setOrigin(const std::string& name, double originX, double originY) {
  auto it = entries_.find(name);
  if (it == entries_.end()) return;
  it->second->info.originX = originX;
  it->second->info.originY = originY;
}

bool Sprites::remove(const std::string& name) {
  auto it = entries_.find(name);
  if (it == entries_.end() || it->second->info.native) return false;
  dropCached(name);
  entries_.erase(it);
  return true;
}

// The map, the use list and the byte total describe the same textures and must change together. A
// texture pointer obtained earlier for this name is dead afterwards.
void Sprites::dropCached(const std::string& name) {
  for (auto it = cache_.begin(); it != cache_.end();) {
    if (it->first.name == name) {
      if (it->second.tex) destroyTexture(it->second.tex);
      lru_.erase(it->second.lru);
      bytes_ -= it->second.bytes;
      it = cache_.erase(it);
    } else {
      ++it;
    }
  }
}

// The turn is 0 for upright, 1 to 3 for counter-clockwise quarter turns, and from 4 on quarter
// degrees plus 4, so 184 means 45 degrees. Width and height are those of the whole file's grid, or
// 0 for a raster picture, which keeps its own pixels.
SDL_Texture* Sprites::rendered(Entry& e, int file, int w, int h, unsigned tint, int cell,
                               int turn) {
  // An upright rendering holds all cells of the file, so the cell is left out of its key and the
  // frames share one texture. A turned one holds a single cell.
  CacheKey key{e.info.name, file, w, h, tint, turn ? cell : -1, turn};
  auto it = cache_.find(key);
  if (it != cache_.end()) {
    // splice() moves the list node without invalidating the iterator stored in the cache entry.
    lru_.splice(lru_.begin(), lru_, it->second.lru);
    return it->second.tex;
  }
  auto& f = e.files[size_t(file)];
  SDL_Texture* tex = nullptr;
  // Either way s is a fresh surface, so the steps below may recolour and free it without touching
  // the entry's source.
  SDL_Surface* s = !f.svg.empty() ? loadSvg(f.svg, w, h) : f.pixels ? toRgba(f.pixels) : nullptr;
  if (s && tint != 0xFFFFFF) {
    // A tinted copy: colour modulation in software is many times slower than a plain blend.
    SDL_Surface* c = s->format->format == SDL_PIXELFORMAT_ARGB8888 ? s : toRgba(s);
    // This also covers a failed conversion: s is freed and becomes null, and the later steps are
    // skipped.
    if (c != s) SDL_FreeSurface(s);
    s = c;
    if (s) {
      const unsigned tr = tint >> 16 & 0xFF, tg = tint >> 8 & 0xFF, tb = tint & 0xFF;
      SDL_LockSurface(s);
      for (int y = 0; y < s->h; ++y) {
        Uint32* row = reinterpret_cast<Uint32*>(static_cast<Uint8*>(s->pixels) + y * s->pitch);
        for (int x = 0; x < s->w; ++x) {
          // Adding 127 rounds to the nearest value: a channel of 200 under a tint of 128 gives
          // (25600 + 127) / 255 = 100. Opacity is not tinted.
          const Uint32 p = row[x];
          const Uint32 r = ((p >> 16 & 0xFF) * tr + 127) / 255,
                       g = ((p >> 8 & 0xFF) * tg + 127) / 255, b = ((p & 0xFF) * tb + 127) / 255;
          row[x] = (p & 0xFF000000u) | r << 16 | g << 8 | b;
        }
      }
      SDL_UnlockSurface(s);
    }
  }
  if (s && turn >= 4) {
    // One frame turned by any angle about its centre, sampled between pixels (with the
    // colours weighted by opacity, so that edges do not darken).
    const int cols = e.gridColumns(), rows = e.gridRows();
    // Cells are counted row by row: with 4 columns of 100 x 80 cells, cell 5 starts at x = 100, y
    // = 80.
    const int cw = s->w / cols, ch = s->h / rows, cx = (cell % cols) * cw, cy = (cell / cols) * ch;
    SDL_Surface* c = s->format->format == SDL_PIXELFORMAT_ARGB8888 ? s : toRgba(s);
    if (c != s) SDL_FreeSurface(s);
    int ow = 0, oh = 0;
    turnedSize(cw, ch, (turn - 4) / 4.0, ow, oh);
    SDL_Surface* out =
        c ? SDL_CreateRGBSurfaceWithFormat(0, ow, oh, 32, SDL_PIXELFORMAT_ARGB8888) : nullptr;
    if (out) {
      const double rad = (turn - 4) / 4.0 * 3.14159265358979323846 / 180, co = std::cos(rad),
                   si = std::sin(rad);
      SDL_LockSurface(c);
      SDL_LockSurface(out);
      auto px = [&](int x, int y) -> Uint32 {
        // Points outside the cell count as transparent, which gives the turned edge its soft rim
        // and keeps neighbouring frames from showing through.
        if (x < 0 || y < 0 || x >= cw || y >= ch) return 0;
        return reinterpret_cast<const Uint32*>(static_cast<const Uint8*>(c->pixels) +
                                               (cy + y) * c->pitch)[cx + x];
      };
      for (int Y = 0; Y < oh; ++Y) {
        Uint32* row = reinterpret_cast<Uint32*>(static_cast<Uint8*>(out->pixels) + Y * out->pitch);
        for (int X = 0; X < ow; ++X) {
          // Screen is y-down: a counter-clockwise turn maps (dx, dy) to (dx c + dy s, -dx s + dy
          // c).
          const double qx = X + 0.5 - ow / 2.0, qy = Y + 0.5 - oh / 2.0;
          // The mapping runs from output to source, so no output pixel is left unset. The halves
          // convert between pixel indexes and centres: unturned, a 100 wide cell in a 102 wide
          // output maps column 1 to 1.5 - 51 + 50 - 0.5 = 0.
          const double sx = qx * co - qy * si + cw / 2.0 - 0.5,
                       sy = qx * si + qy * co + ch / 2.0 - 0.5;
          const int x0 = int(std::floor(sx)), y0 = int(std::floor(sy));
          const double fx = sx - x0, fy = sy - y0;
          double acc[4] = {0, 0, 0, 0};
          const Uint32 q[4] = {px(x0, y0), px(x0 + 1, y0), px(x0, y0 + 1), px(x0 + 1, y0 + 1)};
          const double wgt[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
          for (int k = 0; k < 4; ++k) {
            // Halfway between opaque red and a clear pixel, the opacity sums to 127.5 and the red
            // sum divided by it is still 255; plain averaging would have darkened the red to half.
            const double a = (q[k] >> 24) * wgt[k];
            acc[0] += a;
            acc[1] += (q[k] >> 16 & 0xFF) * a;
            acc[2] += (q[k] >> 8 & 0xFF) * a;
            acc[3] += (q[k] & 0xFF) * a;
          }
          // Such a pixel would round to opacity 0, and skipping it avoids a division by zero.
          if (acc[0] < 0.5) {
            row[X] = 0;
            continue;
          }
          const Uint32 A = Uint32(std::min(255.0, acc[0] + 0.5));
          const Uint32 R = Uint32(std::min(255.0, acc[1] / acc[0] + 0.5));
          const Uint32 G = Uint32(std::min(255.0, acc[2] / acc[0] + 0.5));
          const Uint32 B = Uint32(std::min(255.0, acc[3] / acc[0] + 0.5));
          row[X] = A << 24 | R << 16 | G << 8 | B;
        }
      }
      SDL_UnlockSurface(out);
      SDL_UnlockSurface(c);
    }
    if (c) SDL_FreeSurface(c);
    s = out;
  } else if (s && turn) {
    // One frame of the strip or sheet, turned.
    const int cols = e.gridColumns(), rows = e.gridRows();
    const int cw = s->w / cols, ch = s->h / rows, cx = (cell % cols) * cw, cy = (cell / cols) * ch;
    SDL_Surface* c = s->format->format == SDL_PIXELFORMAT_ARGB8888 ? s : toRgba(s);
    if (c != s) SDL_FreeSurface(s);
    // A quarter or three-quarter turn swaps width and height.
    const bool odd = turn % 2 != 0;
    SDL_Surface* out = c ? SDL_CreateRGBSurfaceWithFormat(0, odd ? ch : cw, odd ? cw : ch, 32,
                                                          SDL_PIXELFORMAT_ARGB8888)
                         : nullptr;
    if (out) {
      SDL_LockSurface(c);
      SDL_LockSurface(out);
      for (int Y = 0; Y < out->h; ++Y) {
        Uint32* row = reinterpret_cast<Uint32*>(static_cast<Uint8*>(out->pixels) + Y * out->pitch);
        for (int X = 0; X < out->w; ++X) {
          // For turn 1 the output's top left pixel comes from the cell's top right, a
          // counter-clockwise turn; for turn 3 it comes from the bottom left.
          const int x = turn == 1 ? cw - 1 - Y : turn == 2 ? cw - 1 - X : Y;
          const int y = turn == 1 ? X : turn == 2 ? ch - 1 - Y : ch - 1 - X;
          row[X] = reinterpret_cast<const Uint32*>(static_cast<const Uint8*>(c->pixels) +
                                                   (cy + y) * c->pitch)[cx + x];
        }
      }
      SDL_UnlockSurface(out);
      SDL_UnlockSurface(c);
    }
    if (c) SDL_FreeSurface(c);
    s = out;
  }
  if (s) {
    tex = makeTexture(renderer_, s);
    SDL_FreeSurface(s);
  }
  // A failure is not cached, so the next request tries again.
  if (!tex) {
    logging::error("Sprites", logging::format("%s: rendering failed: %s", e.info.name.c_str(),
                                              SDL_GetError()));
    return nullptr;
  }
  const std::size_t bytes = textureBytes(tex);
  // Room is made before the new texture goes in. One that exceeds the byte limit by itself is
  // still accepted once the list is empty. Evicted textures are destroyed at once, so a pointer
  // from an earlier call may not survive this one.
  while ((cache_.size() >= kCacheLimit || bytes_ + bytes > kCacheBytes) && !lru_.empty()) {
    auto old = cache_.find(lru_.back());
    if (old != cache_.end()) {
      destroyTexture(old->second.tex);
      bytes_ -= old->second.bytes;
      cache_.erase(old);
    }
    lru_.pop_back();
  }
  lru_.push_front(key);
  // The entry keeps its place in the use list, so a later hit or removal needs no search there.
  cache_[key] = Cached{tex, lru_.begin(), bytes};
  bytes_ += bytes;
  return tex;
}

// An upright texture holds the whole grid and src picks the frame out of it; a turned one holds
// just the frame, so src starts at 0, 0. Callers must draw with src, as its size can differ from
// the size asked for.
SDL_Texture* Sprites::texture(const std::string& name, int frame, int pixelW, int pixelH,
                              SDL_Rect* src, Colour tint, int quarter) {
  auto it = entries_.find(name);
  if (it == entries_.end()) return nullptr;
  Entry& e = *it->second;
  const auto [file, cell] = e.place(frame);
  const int cols = e.gridColumns(), rows = e.gridRows();
  const auto& f = e.files[size_t(file)];
  const unsigned t = unsigned(tint.r) << 16 | unsigned(tint.g) << 8 | tint.b;
  // Brings any whole number into 0 to 3, so -1 becomes 3.
  quarter = ((quarter % 4) + 4) % 4;
  int fw = f.w, fh = f.h;  // the whole file's pixels in the rendering
  if (!f.svg.empty()) {
    // The exact size copies fastest and looks best; a size that keeps changing is rounded.
    const int limitW = 4096 / cols, limitH = 4096 / rows;
    // The limit applies to the whole grid: with 8 columns one frame can be at most 4096 / 8 = 512
    // pixels wide.
    int cw = std::min(std::max(1, pixelW), limitW), ch = std::min(std::max(1, pixelH), limitH);
    if (!cached(CacheKey{name, file, cw * cols, ch * rows, t, quarter ? cell : -1, quarter})) {
      // Missed: a size asked for on the frame before as well holds still and is rendered;
      // a size that differs from a miss of the last frames is a moving one.
      if (e.missFrame != frame_) {
        // The last misses serve as history only if they fell on the frame just before; after a
        // longer gap the size starts afresh.
        if (e.missFrame == frame_ - 1)
          e.missPrev.swap(e.missCur);
        else
          e.missPrev.clear();
        e.missCur.clear();
        e.missFrame = frame_;
      }
      const std::pair<int, int> size{cw, ch};
      // Size 100 missed on frame 10 without history is rendered exactly. Size 101 on frame 11
      // differs from it and is rounded to 104. If 101 is asked for again on frame 12, it counts as
      // still and gets its exact rendering.
      const bool still = std::find(e.missPrev.begin(), e.missPrev.end(), size) != e.missPrev.end();
      const bool moving = !still && (!e.missPrev.empty() || !e.missCur.empty());
      // Bounds the list when one picture is drawn at very many sizes in a frame.
      if (e.missCur.size() < 32) e.missCur.push_back(size);
      if (moving) {
        cw = std::min(quantize(cw), limitW);
        ch = std::min(quantize(ch), limitH);
      }
    }
    fw = cw * cols;
    fh = ch * rows;
  }
  SDL_Texture* tex =
      rendered(e, file, f.svg.empty() ? 0 : fw, f.svg.empty() ? 0 : fh, t, cell, quarter);
  if (!tex || !src) return tex;
  const int cw = fw / cols, ch = fh / rows;
  if (quarter)
    *src = SDL_Rect{0, 0, quarter % 2 ? ch : cw, quarter % 2 ? cw : ch};
  else
    *src = SDL_Rect{(cell % cols) * cw, (cell / cols) * ch, cw, ch};
  return tex;
}

void Sprites::nextFrame() {
  // Requests more than two frames old are forgotten, so on frame 10 those last made before frame 8
  // go. This keeps the list small while a picture spins through many angles.
  ++frame_;
  for (auto it = asked_.begin(); it != asked_.end();)
    it = it->second < frame_ - 2 ? asked_.erase(it) : std::next(it);
}

// Null is an ordinary answer here, also given for a large picture or an angle asked for the first
// time; the caller then has to turn the picture while drawing.
SDL_Texture* Sprites::turnedTexture(const std::string& name, int frame, int pixelW, int pixelH,
                                    Colour tint, double angle, int* w, int* h) {
  auto it = entries_.find(name);
  if (it == entries_.end()) return nullptr;
  Entry& e = *it->second;
  const auto [file, cell] = e.place(frame);
  const int cols = e.gridColumns(), rows = e.gridRows();
  const auto& f = e.files[size_t(file)];
  const unsigned t = unsigned(tint.r) << 16 | unsigned(tint.g) << 8 | tint.b;
  // Angles are rounded to quarter degrees and brought into 0 to 1439: -90 gives -360 and then
  // 1080, which is 270 degrees, and 359.9 rounds to 1440 and wraps to 0.
  const int quarterDegrees = ((int(std::lround(std::fmod(angle, 360.0) * 4)) % 1440) + 1440) % 1440;
  int cw = f.w / cols, ch = f.h / rows;
  if (!f.svg.empty()) {
    cw = std::min(std::max(1, pixelW), 4096 / cols);
    ch = std::min(std::max(1, pixelH), 4096 / rows);
  }
  if (cw * ch > 1024 * 1024) return nullptr;  // large pictures turn while drawing
  const int rw = f.svg.empty() ? 0 : cw * cols, rh = f.svg.empty() ? 0 : ch * rows;
  const CacheKey key{name, file, rw, rh, t, cell, 4 + quarterDegrees};
  if (!cached(key)) {
    // An angle is rendered only when asked for again in the same frame or the next one. A spinning
    // picture with a new angle each frame therefore does not fill the cache with textures used
    // once.
    auto [at, fresh] = asked_.try_emplace(key, frame_);
    const bool again = !fresh && (at->second == frame_ - 1 || at->second == frame_);
    at->second = frame_;
    if (!again) return nullptr;
  }
  SDL_Texture* tex = rendered(e, file, rw, rh, t, cell, 4 + quarterDegrees);
  if (!tex) return nullptr;
  // The cache answers from now on. After an eviction the angle has to prove itself steady again.
  asked_.erase(key);
  // The size reported is that of the enlarged box around the turned frame, which shares its
  // centre.
  SDL_QueryTexture(tex, nullptr, nullptr, w, h);
  return tex;
}

// The surface is new and belongs to the caller, who must free it. A width or height of 0 or less
// stands for the picture's own size, rounded to whole pixels.
SDL_Surface* Sprites::frameSurface(const std::string& name, int frame, int pixelW, int pixelH) {
  auto it = entries_.find(name);
  if (it == entries_.end()) return nullptr;
  Entry& e = *it->second;
  const auto [file, cell] = e.place(frame);
  const int cols = e.gridColumns(), rows = e.gridRows();
  const auto& f = e.files[size_t(file)];
  const int outW = pixelW > 0 ? pixelW : int(std::lround(e.info.width));
  const int outH = pixelH > 0 ? pixelH : int(std::lround(e.info.height));
  // The grid has its own limit because an SVG is rendered whole: 4 columns at 5000 pixels would
  // need 20000 and are refused, though one frame would fit.
  if (outW < 1 || outH < 1 || outW > 8192 || outH > 8192 || outW * cols > 16384 ||
      outH * rows > 16384) {
    logging::error("Sprites", logging::format("%s: %d x %d is no size for a picture", name.c_str(),
                                              outW, outH));
    return nullptr;
  }
  SDL_Surface* whole = nullptr;
  if (!f.svg.empty())
    whole = loadSvg(f.svg, outW * cols, outH * rows);
  else
    whole = SDL_ConvertSurfaceFormat(f.pixels, SDL_PIXELFORMAT_RGBA32, 0);
  if (!whole) return nullptr;
  SDL_Surface* out = SDL_CreateRGBSurfaceWithFormat(0, outW, outH, 32, SDL_PIXELFORMAT_RGBA32);
  if (out) {
    // Without this the frame would be blended onto the empty surface instead of being copied with
    // its opacity.
    SDL_SetSurfaceBlendMode(whole, SDL_BLENDMODE_NONE);
    const int cw = whole->w / cols, ch = whole->h / rows;
    SDL_Rect src{(cell % cols) * cw, (cell / cols) * ch, cw, ch};
    SDL_Rect dst{0, 0, outW, outH};
    // An SVG rendered at the requested size needs only a copy; a raster frame is scaled unless its
    // cell already fits.
    if (cw == outW && ch == outH)
      SDL_BlitSurface(whole, &src, out, &dst);
    else
      SDL_BlitScaled(whole, &src, out, &dst);
  }
  SDL_FreeSurface(whole);
  return out;
}

}  // namespace engine
