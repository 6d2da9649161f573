#pragma once
// Drawing: pictures, primitives and text in the units of one space (world, GUI or a surface).
#include <SDL2/SDL.h>

#include <string>

#include "engine/text.h"
#include "engine/types.h"
#include "engine/view.h"

namespace engine {

class Sprites;

// The pixel format opaque pictures are kept in on this renderer: the window's own when it
// has no alpha, so the software renderer copies them with a plain memory copy rather than
// converting every pixel; ARGB8888 otherwise.
Uint32 opaqueTextureFormat(SDL_Renderer* r);

// A picture to draw into (a render target): a sprite mask, a clipped list canvas.
// One unit is one pixel of the surface. Needs the Game's renderer.
// An opaque surface has no alpha (it starts black) and is copied without blending.
class Surface {
 public:
  Surface() = default;
  Surface(SDL_Renderer* r, int w, int h, bool opaque = false);
  ~Surface();
  Surface(Surface&& o) noexcept;
  Surface& operator=(Surface&& o) noexcept;
  Surface(const Surface&) = delete;
  Surface& operator=(const Surface&) = delete;

  bool ok() const { return tex_ != nullptr; }
  int width() const { return w_; }
  int height() const { return h_; }
  bool opaque() const { return opaque_; }
  SDL_Texture* texture() const { return tex_; }
  // Recreates the surface at a new size (content is lost, cleared to transparent or black).
  bool resize(int w, int h);
  // Reads the content as an RGBA surface owned by the caller (nullptr on failure).
  SDL_Surface* read() const;

 private:
  SDL_Renderer* r_ = nullptr;
  SDL_Texture* tex_ = nullptr;
  int w_ = 0, h_ = 0;
  bool opaque_ = false;
};

// Draws into the current render target through a transform from units to pixels.
// Angles are degrees counter-clockwise; alpha is 0..1; a colour tints (multiplies).
class Canvas {
 public:
  Canvas(SDL_Renderer* r, Sprites* sprites, Text* text, const Transform& t, int targetW,
         int targetH);

  const Transform& transform() const { return t_; }
  SDL_Renderer* renderer() const { return r_; }

  // A frame of a picture with its origin at (x, y), scaled, rotated about the origin.
  void sprite(const std::string& name, int frame, double x, double y, double scaleX = 1,
              double scaleY = 1, double angle = 0, Colour tint = colours::white, double alpha = 1);
  // A frame stretched over the rectangle (top-left x, y, size w x h), ignoring the origin.
  void spriteStretched(const std::string& name, int frame, double x, double y, double w, double h,
                       Colour tint = colours::white, double alpha = 1);
  // A surface's content with its top-left at (x, y), scaled.
  void surface(const Surface& s, double x, double y, double scaleX = 1, double scaleY = 1,
               Colour tint = colours::white, double alpha = 1);

  void rect(double x1, double y1, double x2, double y2, Colour c, bool outline = false,
            double thickness = 1);
  void roundRect(double x1, double y1, double x2, double y2, double radius, Colour c,
                 bool outline = false, double thickness = 1);
  void circle(double x, double y, double r, Colour c, bool outline = false, double thickness = 1);
  void line(double x1, double y1, double x2, double y2, Colour c, double thickness = 1);
  // Fills the whole target (ignores the clip).
  void clear(Colour c);

  // Text anchored at (x, y) by the style's alignment; wrapped when style.wrapWidth > 0.
  void text(const std::string& s, double x, double y, const TextStyle& style = {});
  // Digits (and the font's extra characters) anchored at (x, y); unknown characters are skipped.
  void digits(const DigitFont& font, const std::string& s, double x, double y,
              HAlign h = HAlign::Left, VAlign v = VAlign::Top, double scale = 1,
              Colour tint = colours::white, double alpha = 1);
  // Width of a digit text in units at the scale.
  double digitsWidth(const DigitFont& font, const std::string& s, double scale = 1) const;

  // Limits drawing to a rectangle in this canvas's units (axis-aligned in the target);
  // clip(nullptr) or noClip() removes it.
  void clip(const Rect& r);
  void noClip();

 private:
  // Draws a picture with an opaque core as its blended rim and a copied middle (software only).
  bool copyCore(SDL_Texture* tex, const SDL_Rect& src, const SDL_FRect& dst);
  void fillPolygon(const SDL_FPoint* pts, int n, Colour c);
  void strokePolyline(const Point* pts, int n, bool closed, Colour c, double thickness);
  void drawQuad(SDL_Texture* tex, const SDL_Rect& src, double x, double y, double w, double h,
                double ox, double oy, double angle, Colour tint, double alpha, bool flipX,
                bool flipY);

  SDL_Renderer* r_;
  Sprites* sprites_;
  Text* text_;
  Transform t_;
  int targetW_, targetH_;
  bool software_ = false;  // the software renderer, where blending costs
};

}  // namespace engine
