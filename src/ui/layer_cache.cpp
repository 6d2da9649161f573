/*
 * Keeps a painted picture in a surface matched to the screen's pixels and copies it out on each
 * draw. Resizing and invalidate() both only raise the dirty flag, which the next draw turns into
 * one repaint.
 */
#include "ui/layer_cache.h"

#include <cmath>

namespace ui {

void LayerCache::draw(engine::Canvas& c, engine::Game& g, double x0, double y0, double w, double h,
                      engine::Colour fill, const std::function<void(engine::Canvas&)>& paint) {
  const engine::Transform& t = c.transform();
  // Sizes are rounded to whole pixels, at least 1: 100 units at scale 1.504 give 150.
  const int pw = std::max(1, static_cast<int>(std::lround(w * std::fabs(t.scaleX))));
  const int ph = std::max(1, static_cast<int>(std::lround(h * std::fabs(t.scaleY))));
  // A fill that is not fully opaque gets a surface with alpha and is blended when copied.
  const bool opaque = fill.a == 255;
  if (!surface_.ok() || surface_.width() != pw || surface_.height() != ph ||
      surface_.opaque() != opaque) {
    surface_ = engine::Surface(g.renderer(), pw, ph, opaque);
    dirty_ = true;
  }
  if (!surface_.ok()) {  // no render target: draw straight through
    paint(c);
    return;
  }
  if (dirty_) {
    g.drawTo(surface_, [&](engine::Canvas& raw) {
      raw.clear(fill);
      engine::Transform local;
      // The rounded size sets the scale, so the units fill the surface exactly, here 150 / 100 =
      // 1.5.
      local.scaleX = pw / w;
      local.scaleY = ph / h;
      local.pivotX = x0;
      local.pivotY = y0;
      engine::Canvas cc(raw.renderer(), &g.sprites(), &g.text(), local, pw, ph);
      paint(cc);
    });
    dirty_ = false;
    ++repaints_;
  }
  const engine::Point p = t.apply(x0, y0);
  const SDL_FRect dst{static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(pw),
                      static_cast<float>(ph)};
  SDL_Texture* tex = surface_.texture();
  SDL_SetTextureBlendMode(tex, fill.a == 255 ? SDL_BLENDMODE_NONE : SDL_BLENDMODE_BLEND);
  SDL_SetTextureColorMod(tex, 255, 255, 255);
  SDL_SetTextureAlphaMod(tex, 255);
  SDL_RenderCopyF(c.renderer(), tex, nullptr, &dst);
}

}  // namespace ui
