/*
 * Turns drawing calls made in a space's own units into SDL render calls on the current target, and
 * manages textures that can themselves be targets. Positions pass through the canvas's transform.
 * Pictures, surfaces and lines of text end in drawQuad, which chooses between a plain copy, a copy
 * split around an opaque core, and a pair of textured triangles. Shapes become rectangle fills or
 * pixel points for the polygon and stroke helpers. Texture mods, the render target and the clip
 * are state held by SDL that outlives a call, so the code sets or restores them around its own
 * use.
 */
#include "engine/canvas.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/sprites.h"

namespace engine {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Scales a colour's own alpha by a drawing alpha; adding 0.5 rounds to nearest, so alpha 0.5 on
// 255 gives 128.
Uint8 alphaByte(double alpha, Uint8 a) {
  return Uint8(std::clamp(alpha, 0.0, 1.0) * a + 0.5);
}

SDL_Color sdl(Colour c, double alpha = 1) {
  return SDL_Color{c.r, c.g, c.b, alphaByte(alpha, c.a)};
}

}  // namespace

// ---------------------------------------------------------------- surface

Uint32 opaqueTextureFormat(SDL_Renderer* r) {
  SDL_Window* w = r ? SDL_RenderGetWindow(r) : nullptr;
  // Without a renderer or window the format is unknown, which has 0 bits per pixel, so the next
  // test returns ARGB8888 before the renderer is queried.
  const Uint32 f = w ? SDL_GetWindowPixelFormat(w) : Uint32(SDL_PIXELFORMAT_UNKNOWN);
  // Accepts only formats with 24 bits of colour stored in 4 bytes, that is, one padding byte and
  // no alpha.
  if (SDL_BITSPERPIXEL(f) != 24 || SDL_BYTESPERPIXEL(f) != 4 || SDL_ISPIXELFORMAT_ALPHA(f) ||
      SDL_ISPIXELFORMAT_INDEXED(f))
    return SDL_PIXELFORMAT_ARGB8888;
  SDL_RendererInfo info;
  if (SDL_GetRendererInfo(r, &info) != 0) return SDL_PIXELFORMAT_ARGB8888;
  // The window's format is of use only if the renderer can also make textures in it.
  for (Uint32 i = 0; i < info.num_texture_formats; ++i)
    if (info.texture_formats[i] == f) return f;
  return SDL_PIXELFORMAT_ARGB8888;
}

Surface::Surface(SDL_Renderer* r, int w, int h, bool opaque) : r_(r), opaque_(opaque) {
  resize(w, h);
}

Surface::~Surface() {
  if (tex_) SDL_DestroyTexture(tex_);
}

Surface::Surface(Surface&& o) noexcept
    : r_(o.r_), tex_(o.tex_), w_(o.w_), h_(o.h_), opaque_(o.opaque_) {
  // Ownership moves with the pointer: clearing it keeps the source's destructor from destroying
  // the texture, and makes its ok() false.
  o.tex_ = nullptr;
}

Surface& Surface::operator=(Surface&& o) noexcept {
  // Assigning a surface to itself must do nothing, since the next step would destroy the very
  // texture about to be taken over.
  if (this != &o) {
    if (tex_) SDL_DestroyTexture(tex_);
    r_ = o.r_;
    tex_ = o.tex_;
    w_ = o.w_;
    h_ = o.h_;
    opaque_ = o.opaque_;
    o.tex_ = nullptr;
  }
  return *this;
}

// The old texture goes first and the size is zeroed, so any failure leaves an empty 0 x 0 surface
// with ok() false rather than the old content.
bool Surface::resize(int w, int h) {
  if (tex_) SDL_DestroyTexture(tex_);
  tex_ = nullptr;
  w_ = h_ = 0;
  if (!r_ || w <= 0 || h <= 0) return false;
  const Uint32 format = opaque_ ? opaqueTextureFormat(r_) : Uint32(SDL_PIXELFORMAT_ARGB8888);
  tex_ = SDL_CreateTexture(r_, format, SDL_TEXTUREACCESS_TARGET, w, h);
  if (!tex_) return false;
  w_ = w;
  h_ = h;
  SDL_SetTextureBlendMode(tex_, opaque_ ? SDL_BLENDMODE_NONE : SDL_BLENDMODE_BLEND);
  // drawQuad recognises opaque textures by comparing this pointer, not the text it points to, so
  // the tag must be the same kOpaqueTexture.
  if (opaque_) SDL_SetTextureUserData(tex_, const_cast<char*>(kOpaqueTexture));
  // A new texture's content is undefined, so it is cleared at once. The previous target is put
  // back because a resize may come in the middle of drawing to something else.
  SDL_Texture* prev = SDL_GetRenderTarget(r_);
  SDL_SetRenderTarget(r_, tex_);
  SDL_SetRenderDrawColor(r_, 0, 0, 0, opaque_ ? 255 : 0);
  SDL_RenderClear(r_);
  SDL_SetRenderTarget(r_, prev);
  return true;
}

SDL_Surface* Surface::read() const {
  if (!tex_) return nullptr;
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w_, h_, 32, SDL_PIXELFORMAT_RGBA32);
  if (!s) return nullptr;
  // SDL reads pixels from the current target, so the surface becomes the target for a moment. The
  // old one is restored before the result is checked, which covers the failure path too.
  SDL_Texture* prev = SDL_GetRenderTarget(r_);
  SDL_SetRenderTarget(r_, tex_);
  const int rc = SDL_RenderReadPixels(r_, nullptr, SDL_PIXELFORMAT_RGBA32, s->pixels, s->pitch);
  SDL_SetRenderTarget(r_, prev);
  if (rc != 0) {
    SDL_FreeSurface(s);
    return nullptr;
  }
  return s;
}

// ---------------------------------------------------------------- canvas

Canvas::Canvas(SDL_Renderer* r, Sprites* sprites, Text* text, const Transform& t, int targetW,
               int targetH)
    : r_(r), sprites_(sprites), text_(text), t_(t), targetW_(targetW), targetH_(targetH) {
  SDL_RendererInfo info;
  // Stays false without a renderer or when the query fails; it only decides whether drawQuad tries
  // copyCore.
  software_ = r && SDL_GetRendererInfo(r, &info) == 0 && (info.flags & SDL_RENDERER_SOFTWARE) != 0;
}

void Canvas::drawQuad(SDL_Texture* tex, const SDL_Rect& src, double x, double y, double w, double h,
                      double ox, double oy, double angle, Colour tint, double alpha, bool flipX,
                      bool flipY) {
  // (x, y): the anchor in units; w, h: the size in pixels; (ox, oy): the anchor inside the quad in
  // pixels.
  const Point p = t_.apply(x, y);
  // Mods stay on a texture after a draw, so they are set afresh each time; otherwise the last
  // caller's tint would show.
  SDL_SetTextureColorMod(tex, tint.r, tint.g, tint.b);
  const Uint8 a = alphaByte(alpha, tint.a);
  SDL_SetTextureAlphaMod(tex, a);
  // An opaque picture drawn whole and upright is a plain copy, several times faster in software.
  const bool copy = a == 255 && SDL_GetTextureUserData(tex) == kOpaqueTexture;
  SDL_SetTextureBlendMode(tex, copy ? SDL_BLENDMODE_NONE : SDL_BLENDMODE_BLEND);
  const SDL_FRect dst{float(p.x - ox), float(p.y - oy), float(w), float(h)};
  // The view's own angle is added here, so a caller whose texture is already turned for the view
  // passes -t_.angle to cancel it.
  const double total = angle + t_.angle;
  const int flip = (flipX ? SDL_FLIP_HORIZONTAL : 0) | (flipY ? SDL_FLIP_VERTICAL : 0);
  // Whole turns such as 360 or -720 count as upright and take the copy path.
  if (std::fmod(total, 360.0) == 0 && flip == 0) {
    // The core holds untinted, fully opaque pixels to copy, so this needs full alpha and a white
    // tint. copyCore returns false before drawing anything, so the whole picture can still be
    // drawn below.
    if (!copy && a == 255 && tint.r == 255 && tint.g == 255 && tint.b == 255 && software_ &&
        copyCore(tex, src, dst))
      return;
    SDL_RenderCopyF(r_, tex, &src, &dst);
    return;
  }
  // Turned or mirrored: two textured triangles, far cheaper in software than a turned copy.
  int tw = 0, th = 0;
  SDL_QueryTexture(tex, nullptr, nullptr, &tw, &th);
  if (tw <= 0 || th <= 0) return;
  // Texture coordinates run from 0 to 1: a source 32 wide at x 64 in a 256-wide texture spans 0.25
  // to 0.375.
  float u0 = float(src.x) / tw, u1 = float(src.x + src.w) / tw;
  float v0 = float(src.y) / th, v1 = float(src.y + src.h) / th;
  // Mirroring swaps the texture coordinates only; the corners stay where they are, so the caller
  // must already have mirrored the anchor.
  if (flipX) std::swap(u0, u1);
  if (flipY) std::swap(v0, v1);
  // Screen y grows downwards, hence the signs: at 90 degrees a corner 10 pixels right of the
  // anchor lands 10 pixels above it.
  const double rad = total * kPi / 180, c = std::cos(rad), s = std::sin(rad);
  auto corner = [&](double qx,
                    double qy) {  // quad pixels relative to the anchor, turned counter-clockwise
    const double dx = qx - ox, dy = qy - oy;
    return SDL_FPoint{float(p.x + dx * c + dy * s), float(p.y - dx * s + dy * c)};
  };
  // Renderers differ in whether texture modulation reaches geometry; vertex colours reach all.
  const SDL_Color col{tint.r, tint.g, tint.b, a};
  // The tint and alpha now travel in the vertices; leaving the mods set would apply them twice on
  // renderers that use both.
  SDL_SetTextureColorMod(tex, 255, 255, 255);
  SDL_SetTextureAlphaMod(tex, 255);
  SDL_Vertex v[4] = {{corner(0, 0), col, {u0, v0}},
                     {corner(w, 0), col, {u1, v0}},
                     {corner(w, h), col, {u1, v1}},
                     {corner(0, h), col, {u0, v1}}};
  // The two triangles share the diagonal from corner 0 to corner 2.
  const int idx[6] = {0, 1, 2, 0, 2, 3};
  SDL_RenderGeometry(r_, tex, v, 4, idx, 6);
}

// Draws the rim blended from the full texture and the middle from the core's texture. Every test
// that can refuse comes before the first draw, so false means the target is untouched.
bool Canvas::copyCore(SDL_Texture* tex, const SDL_Rect& src, const SDL_FRect& dst) {
  const OpaqueCore* core = opaqueCoreOf(tex);
  if (!core) return false;
  // Only a one-to-one copy, where the software renderer puts the picture at the truncated
  // position: the pieces then land on exactly the pixels the whole would.
  if (int(dst.w) != src.w || int(dst.h) != src.h) return false;
  // A render scale or a shifted viewport would break the whole-pixel positions worked out below.
  float sx = 1, sy = 1;
  SDL_RenderGetScale(r_, &sx, &sy);
  SDL_Rect port{};
  SDL_RenderGetViewport(r_, &port);
  if (sx != 1 || sy != 1 || port.x != 0 || port.y != 0) return false;
  // A translucent target keeps its own alpha under a blend; a copy would not.
  if (SDL_Texture* target = SDL_GetRenderTarget(r_)) {
    Uint32 f = 0;
    if (SDL_QueryTexture(target, &f, nullptr, nullptr, nullptr) != 0 || SDL_ISPIXELFORMAT_ALPHA(f))
      return false;
  }
  // The core's rectangle is in the coordinates of the full texture; the middle is its overlap with
  // the source frame. For a frame 0, 0, 100 x 60 and a core 10, 10, 80 x 40, the rims are 100 x 10
  // twice and 10 x 40 twice around an 80 x 40 middle, covering each of the 6000 pixels once.
  const SDL_Rect& in = core->rect;
  const int ix0 = std::max(src.x, in.x), iy0 = std::max(src.y, in.y);
  const int ix1 = std::min(src.x + src.w, in.x + in.w), iy1 = std::min(src.y + src.h, in.y + in.h);
  // Also catches frames that miss the core altogether, where the difference is zero or negative.
  if (ix1 - ix0 < 16 || iy1 - iy0 < 16) return false;
  const int X = int(dst.x), Y = int(dst.y);
  // Here sx and sy are a source position, hiding the render scales above; tx and ty are offsets
  // from the frame's top-left. Empty rims are skipped.
  auto piece = [&](SDL_Texture* t, int sx, int sy, int w, int h, int tx, int ty) {
    if (w <= 0 || h <= 0) return;
    const SDL_Rect s{sx, sy, w, h};
    const SDL_FRect d{float(X + tx), float(Y + ty), float(w), float(h)};
    SDL_RenderCopyF(r_, t, &s, &d);
  };
  const int sx1 = src.x + src.w, sy1 = src.y + src.h;
  piece(tex, src.x, src.y, src.w, iy0 - src.y, 0, 0);                    // top rim
  piece(tex, src.x, iy1, src.w, sy1 - iy1, 0, iy1 - src.y);              // bottom rim
  piece(tex, src.x, iy0, ix0 - src.x, iy1 - iy0, 0, iy0 - src.y);        // left rim
  piece(tex, ix1, iy0, sx1 - ix1, iy1 - iy0, ix1 - src.x, iy0 - src.y);  // right rim
  SDL_SetTextureColorMod(core->tex, 255, 255, 255);
  SDL_SetTextureAlphaMod(core->tex, 255);
  // The core's texture starts at the core's corner, so in.x and in.y are subtracted from the
  // source position.
  piece(core->tex, ix0 - in.x, iy0 - in.y, ix1 - ix0, iy1 - iy0, ix0 - src.x,
        iy0 - src.y);  // the middle
  return true;
}

// Tries three ways in turn: a cached quarter turn, a cached copy at any other angle, then the
// upright texture, which drawQuad turns or mirrors. Unknown names draw nothing.
void Canvas::sprite(const std::string& name, int frame, double x, double y, double scaleX,
                    double scaleY, double angle, Colour tint, double alpha) {
  if (!sprites_ || alpha <= 0) return;
  const SpriteInfo* i = sprites_->info(name);
  if (!i) return;
  const double kx = std::abs(scaleX * t_.scaleX), ky = std::abs(scaleY * t_.scaleY);
  const double pw = i->width * kx, ph = i->height * ky;
  // Anything from half a pixel up rounds to at least 1, so the texture lookups below are never
  // asked for a zero size.
  if (pw < 0.5 || ph < 0.5) return;
  SDL_Rect src;
  // The sign of the product decides, so a mirrored sprite in a mirrored view comes out unmirrored.
  const bool fx = (scaleX * t_.scaleX) < 0, fy = (scaleY * t_.scaleY) < 0;
  const double total = angle + t_.angle, turns = std::round(total / 90);
  // Brings the count of quarter turns into 0 to 3 for either sign: -90 degrees is -1 turn and
  // gives 3, 450 is 5 turns and gives 1. The fmod keeps large angles within int range.
  const int q = ((int(std::fmod(turns, 4.0)) % 4) + 4) % 4;
  if (!fx && !fy && q != 0 && std::abs(total - turns * 90) < 1e-6) {
    // A quarter turn: a turned copy of the frame, drawn upright.
    SDL_Rect src;
    SDL_Texture* tex =
        sprites_->texture(name, frame, int(std::lround(pw)), int(std::lround(ph)), &src, tint, q);
    if (!tex) return;
    const double ox = i->originX * kx, oy = i->originY * ky;
    const double aw = src.w, ah = src.h;  // the turned frame's pixels
    // Moves the origin along with the turned pixels. For a 100 x 40 frame with origin (10, 5), one
    // quarter turn counter-clockwise gives a 40 x 100 picture with the origin at (5, 90), two give
    // (90, 35) and three (35, 10).
    const double tx = q == 1 ? oy : q == 2 ? aw - ox : aw - oy;
    const double ty = q == 1 ? ah - ox : q == 2 ? ah - oy : ox;
    // The texture already includes the view's angle and the tint, so the angle is cancelled and
    // only the tint's alpha is passed on.
    drawQuad(tex, src, x, y, aw, ah, tx, ty, -t_.angle, Colour{255, 255, 255, tint.a}, alpha, false,
             false);
    return;
  }
  if (!fx && !fy && std::fmod(total, 360.0) != 0) {
    // Any other angle: a turned copy once the angle holds still, else turned while drawing.
    int tw = 0, th = 0;
    // A null result is not an error: control falls through and the upright texture is turned by
    // drawQuad.
    if (SDL_Texture* turned = sprites_->turnedTexture(
            name, frame, int(std::lround(pw)), int(std::lround(ph)), tint, total, &tw, &th)) {
      // Where the frame's centre lands: the origin's offset to it, turned.
      const double rad = total * kPi / 180, c = std::cos(rad), sn = std::sin(rad);
      // A 100 x 40 frame with origin (0, 0) has its centre at (50, 20) from the anchor; turned by
      // 30 degrees that becomes about (53.3, -7.7).
      const double dx = i->width * kx / 2 - i->originX * kx,
                   dy = i->height * ky / 2 - i->originY * ky;
      const double cx = dx * c + dy * sn, cy = -dx * sn + dy * c;
      const SDL_Rect whole{0, 0, tw, th};
      // The turned picture is placed by its centre, so its size need not be known from the angle.
      drawQuad(turned, whole, x, y, tw, th, tw / 2.0 - cx, th / 2.0 - cy, -t_.angle,
               Colour{255, 255, 255, tint.a}, alpha, false, false);
      return;
    }
  }
  SDL_Texture* tex =
      sprites_->texture(name, frame, int(std::lround(pw)), int(std::lround(ph)), &src, tint);
  if (!tex) return;
  tint = Colour{255, 255, 255, tint.a};  // the texture carries the colour
  // In a mirrored frame the origin is measured from the opposite edge: origin 30 in a frame 100
  // wide becomes 70.
  const double ox = (fx ? i->width - i->originX : i->originX) * kx;
  const double oy = (fy ? i->height - i->originY : i->originY) * ky;
  drawQuad(tex, src, x, y, pw, ph, ox, oy, angle, tint, alpha, fx, fy);
}

// A negative size mirrors the picture and extends it the other way from (x, y): with w -50 at
// scale 1 the anchor is the quad's right edge, so it covers x - 50 to x.
void Canvas::spriteStretched(const std::string& name, int frame, double x, double y, double w,
                             double h, Colour tint, double alpha) {
  if (!sprites_ || alpha <= 0) return;
  const double pw = std::abs(w * t_.scaleX), ph = std::abs(h * t_.scaleY);
  if (pw < 0.5 || ph < 0.5) return;
  SDL_Rect src;
  SDL_Texture* tex =
      sprites_->texture(name, frame, int(std::lround(pw)), int(std::lround(ph)), &src, tint);
  if (!tex) return;
  tint = Colour{255, 255, 255, tint.a};
  const bool fx = w * t_.scaleX < 0, fy = h * t_.scaleY < 0;
  drawQuad(tex, src, x, y, pw, ph, fx ? pw : 0, fy ? ph : 0, 0, tint, alpha, fx, fy);
}

// Unlike a sprite's texture, a surface is not coloured beforehand, so the full tint goes to
// drawQuad. Negative scales mirror as in spriteStretched.
void Canvas::surface(const Surface& s, double x, double y, double scaleX, double scaleY,
                     Colour tint, double alpha) {
  if (!s.ok() || alpha <= 0) return;
  const double pw = std::abs(s.width() * scaleX * t_.scaleX),
               ph = std::abs(s.height() * scaleY * t_.scaleY);
  const SDL_Rect src{0, 0, s.width(), s.height()};
  const bool fx = scaleX * t_.scaleX < 0, fy = scaleY * t_.scaleY < 0;
  drawQuad(s.texture(), src, x, y, pw, ph, fx ? pw : 0, fy ? ph : 0, 0, tint, alpha, fx, fy);
}

// Fills a fan of n - 2 triangles around the first point, so the outline must be convex, as those
// of rect, roundRect and circle are. Five points give (0,1,2), (0,2,3) and (0,3,4).
void Canvas::fillPolygon(const SDL_FPoint* pts, int n, Colour c) {
  if (n < 3 || c.a == 0) return;
  std::vector<SDL_Vertex> v(static_cast<size_t>(n));
  const SDL_Color col = sdl(c);
  for (int i = 0; i < n; ++i) v[size_t(i)] = SDL_Vertex{pts[i], col, SDL_FPoint{0, 0}};
  std::vector<int> idx;
  idx.reserve(size_t(n - 2) * 3);
  for (int i = 1; i + 1 < n; ++i) idx.insert(idx.end(), {0, i, i + 1});
  SDL_RenderGeometry(r_, nullptr, v.data(), n, idx.data(), int(idx.size()));
}

void Canvas::strokePolyline(const Point* pts, int n, bool closed, Colour c, double thickness) {
  // pts are in pixels; each segment is a quad, lengthened by half the width to close corners.
  const double half = std::max(0.5, thickness / 2);
  // A closed outline has one more segment, from the last point back to the first, which the modulo
  // below wraps to.
  const int segs = closed ? n : n - 1;
  std::vector<SDL_Vertex> v;
  std::vector<int> idx;
  v.reserve(size_t(segs) * 4);
  const SDL_Color col = sdl(c);
  for (int s = 0; s < segs; ++s) {
    Point a = pts[s], b = pts[(s + 1) % n];
    double dx = b.x - a.x, dy = b.y - a.y, len = std::hypot(dx, dy);
    // Neighbouring points can coincide, for instance where two arcs of a roundRect meet; such a
    // segment has no direction and would divide by zero.
    if (len <= 0) continue;
    dx /= len;
    dy /= len;
    // Only closed outlines are lengthened; an open line ends exactly at its end points.
    if (closed) {
      a.x -= dx * half;
      a.y -= dy * half;
      b.x += dx * half;
      b.y += dy * half;
    }
    const double nx = -dy * half, ny = dx * half;
    // Indices start from the vertices stored so far, not from the segment number, because skipped
    // segments store none.
    const int base = int(v.size());
    v.push_back({SDL_FPoint{float(a.x + nx), float(a.y + ny)}, col, {0, 0}});
    v.push_back({SDL_FPoint{float(b.x + nx), float(b.y + ny)}, col, {0, 0}});
    v.push_back({SDL_FPoint{float(b.x - nx), float(b.y - ny)}, col, {0, 0}});
    v.push_back({SDL_FPoint{float(a.x - nx), float(a.y - ny)}, col, {0, 0}});
    idx.insert(idx.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
  }
  if (!v.empty())
    SDL_RenderGeometry(r_, nullptr, v.data(), int(v.size()), idx.data(), int(idx.size()));
}

void Canvas::rect(double x1, double y1, double x2, double y2, Colour c, bool outline,
                  double thickness) {
  // With the corners in order, callers may give any two opposite ones.
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  if (t_.angle == 0) {
    const Point a = t_.apply(x1, y1), b = t_.apply(x2, y2);
    // A negative view scale can reverse the corners again after the transform, hence the second
    // ordering.
    const float l = float(std::min(a.x, b.x)), t = float(std::min(a.y, b.y));
    const float w = float(std::abs(b.x - a.x)), h = float(std::abs(b.y - a.y));
    SDL_SetRenderDrawColor(r_, c.r, c.g, c.b, c.a);
    if (!outline) {
      SDL_FRect r{l, t, w, h};
      SDL_RenderFillRectF(r_, &r);
    } else {
      const float k = float(std::max(1.0, thickness * std::abs(t_.scaleX)));
      // The upright sides stop short of the top and bottom bars so that corners are not painted
      // twice: a 100 x 50 box with k 2 gets bars of 100 x 2 and sides of 2 x 46.
      SDL_FRect sides[4] = {{l, t, w, k},
                            {l, t + h - k, w, k},
                            {l, t + k, k, h - 2 * k},
                            {l + w - k, t + k, k, h - 2 * k}};
      SDL_RenderFillRectsF(r_, sides, 4);
    }
    return;
  }
  // In a turned view SDL's upright rectangles no longer fit, so each corner is transformed and the
  // shape drawn as a polygon.
  const Point p[4] = {t_.apply(x1, y1), t_.apply(x2, y1), t_.apply(x2, y2), t_.apply(x1, y2)};
  if (outline) {
    strokePolyline(p, 4, true, c, thickness * std::abs(t_.scaleX));
  } else {
    SDL_FPoint f[4];
    for (int i = 0; i < 4; ++i) f[i] = {float(p[i].x), float(p[i].y)};
    fillPolygon(f, 4, c);
  }
}

void Canvas::roundRect(double x1, double y1, double x2, double y2, double radius, Colour c,
                       bool outline, double thickness) {
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  // The radius is at most half the shorter side, so a 40 x 20 box allows 10; zero or less falls
  // back to a plain rectangle.
  radius = std::clamp(radius, 0.0, std::min(x2 - x1, y2 - y1) / 2);
  if (radius <= 0) return rect(x1, y1, x2, y2, c, outline, thickness);
  // Segments per corner follow the radius in pixels: 30 pixels give 20, within 4 to 24.
  const int seg = std::clamp(int(radius * std::abs(t_.scaleX) / 1.5), 4, 24);
  std::vector<Point> pts;
  // Corner centres run top right, top left, bottom left, bottom right, matching arcs that start at
  // 0, 90, 180 and 270 degrees. Changing one order without the other would make the outline cross
  // itself.
  const double cx[4] = {x2 - radius, x1 + radius, x1 + radius, x2 - radius};
  const double cy[4] = {y1 + radius, y1 + radius, y2 - radius, y2 - radius};
  for (int q = 0; q < 4; ++q)
    for (int i = 0; i <= seg; ++i) {
      const double a = (q * 90.0 + 90.0 * i / seg) * kPi / 180;
      pts.push_back(t_.apply(cx[q] + std::cos(a) * radius, cy[q] - std::sin(a) * radius));
    }
  if (outline) {
    strokePolyline(pts.data(), int(pts.size()), true, c, thickness * std::abs(t_.scaleX));
  } else {
    std::vector<SDL_FPoint> f;
    for (auto& p : pts) f.push_back({float(p.x), float(p.y)});
    fillPolygon(f.data(), int(f.size()), c);
  }
}

void Canvas::circle(double x, double y, double r, Colour c, bool outline, double thickness) {
  if (r <= 0) return;
  // The larger scale sets the number of sides, about one per pixel of radius from 12 to 128. Each
  // point is transformed on its own, so unequal scales give an ellipse.
  const double pr = r * std::max(std::abs(t_.scaleX), std::abs(t_.scaleY));
  const int n = std::clamp(int(pr), 12, 128);
  std::vector<Point> pts;
  for (int i = 0; i < n; ++i) {
    const double a = 2 * kPi * i / n;
    pts.push_back(t_.apply(x + std::cos(a) * r, y + std::sin(a) * r));
  }
  if (outline) {
    strokePolyline(pts.data(), n, true, c, thickness * std::abs(t_.scaleX));
  } else {
    std::vector<SDL_FPoint> f;
    for (auto& p : pts) f.push_back({float(p.x), float(p.y)});
    fillPolygon(f.data(), n, c);
  }
}

// A line whose ends coincide draws nothing, as strokePolyline skips it.
void Canvas::line(double x1, double y1, double x2, double y2, Colour c, double thickness) {
  const Point p[2] = {t_.apply(x1, y1), t_.apply(x2, y2)};
  strokePolyline(p, 2, false, c, thickness * std::abs(t_.scaleX));
}

void Canvas::clear(Colour c) {
  // Whether a clip was on is kept apart from its rectangle, because setting any rectangle
  // afterwards would turn clipping on.
  const bool clipped = SDL_RenderIsClipEnabled(r_);
  SDL_Rect old;
  SDL_RenderGetClipRect(r_, &old);
  SDL_RenderSetClipRect(r_, nullptr);
  SDL_SetRenderDrawColor(r_, c.r, c.g, c.b, c.a);
  SDL_RenderClear(r_);
  if (clipped) SDL_RenderSetClipRect(r_, &old);
}

void Canvas::text(const std::string& s, double x, double y, const TextStyle& st) {
  if (!text_ || s.empty() || st.alpha <= 0) return;
  const auto ls = text_->lines(s, st.font, st.scale, st.wrapWidth);
  const double lh = st.lineHeight > 0 ? st.lineHeight : text_->lineSkip(st.font, st.scale);
  // The alignment uses the height of all lines together: three lines of 20 with middle alignment
  // start 30 above y.
  const double total = lh * double(ls.size());
  double top = y;
  if (st.valign == VAlign::Middle) top -= total / 2;
  if (st.valign == VAlign::Bottom) top -= total;
  const double ky = std::abs(t_.scaleY);
  // Glyphs are made at their final pixel size, so the texture is drawn unscaled; a size that
  // rounds to 0 draws nothing.
  const int px = int(std::lround(Text::size(st.font) * st.scale * ky));
  if (px < 1) return;
  // The share of each line's width that lies left of the anchor.
  const double k = st.halign == HAlign::Left ? 0 : st.halign == HAlign::Center ? 0.5 : 1;
  for (std::size_t i = 0; i < ls.size(); ++i) {
    // An empty line draws nothing but keeps its height, since positions come from the line's
    // index.
    if (ls[i].empty()) continue;
    int tw = 0, th = 0;
    SDL_Texture* tex = text_->line(r_, ls[i], st.font, px, &tw, &th, st.colour);
    if (!tex) continue;
    // The glyph box is centred in its line box; the anchor is the line's aligned edge.
    const double lineTop = top + lh * double(i);
    const double pw = tw, ph = th;
    const double ox = k * pw;
    // A negative offset moves the glyphs down: a 16-pixel texture in a 20-pixel line gives -2,
    // leaving 2 pixels above and below.
    const double oy = (ph - lh * ky) / 2;
    const SDL_Rect src{0, 0, tw, th};
    drawQuad(tex, src, x, lineTop, pw, ph, ox, oy, 0, Colour{255, 255, 255, st.colour.a}, st.alpha,
             false, false);
  }
}

// Counts only characters the font knows, with spacing between them but not after the last. Three
// digits 10 wide with spacing 2 at scale 2 measure (30 + 4) * 2 = 68.
double Canvas::digitsWidth(const DigitFont& font, const std::string& s, double scale) const {
  const SpriteInfo* i = sprites_ ? sprites_->info(font.sprite) : nullptr;
  if (!i) return 0;
  int n = 0;
  for (char c : s) n += font.frameOf(c) >= 0;
  if (n == 0) return 0;
  return (i->width * n + font.spacing * (n - 1)) * scale;
}

void Canvas::digits(const DigitFont& font, const std::string& s, double x, double y, HAlign h,
                    VAlign v, double scale, Colour tint, double alpha) {
  const SpriteInfo* i = sprites_ ? sprites_->info(font.sprite) : nullptr;
  if (!i) return;
  const double w = digitsWidth(font, s, scale), ht = i->height * scale;
  double cx = x - (h == HAlign::Center ? w / 2 : h == HAlign::Right ? w : 0);
  const double top = y - (v == VAlign::Middle ? ht / 2 : v == VAlign::Bottom ? ht : 0);
  for (char c : s) {
    const int f = font.frameOf(c);
    // Skipped characters take no room, in step with digitsWidth, so centred and right-aligned text
    // stays in place.
    if (f < 0) continue;
    spriteStretched(font.sprite, f, cx, top, i->width * scale, ht, tint, alpha);
    cx += (i->width + font.spacing) * scale;
  }
}

// SDL clips to upright whole-pixel rectangles, so a turned rectangle becomes the box around its
// four corners. Edges round outwards: 10.4 to 20.2 gives x 10 and width 11.
void Canvas::clip(const Rect& r) {
  const Point a = t_.apply(r.x, r.y), b = t_.apply(r.x + r.w, r.y + r.h);
  const Point c = t_.apply(r.x + r.w, r.y), d = t_.apply(r.x, r.y + r.h);
  const double l = std::min({a.x, b.x, c.x, d.x}), rt = std::max({a.x, b.x, c.x, d.x});
  const double t = std::min({a.y, b.y, c.y, d.y}), bt = std::max({a.y, b.y, c.y, d.y});
  SDL_Rect rect{int(std::floor(l)), int(std::floor(t)), 0, 0};
  rect.w = std::max(0, int(std::ceil(rt)) - rect.x);
  rect.h = std::max(0, int(std::ceil(bt)) - rect.y);
  if (rect.w == 0 || rect.h == 0)
    rect = SDL_Rect{-1, -1, 1, 1};  // nothing shows, but the clip is on
  SDL_RenderSetClipRect(r_, &rect);
}

void Canvas::noClip() {
  SDL_RenderSetClipRect(r_, nullptr);
}

}  // namespace engine
