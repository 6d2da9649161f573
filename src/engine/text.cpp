/*
 * Turns strings into wrapped lines, measurements and ready-made textures with SDL_ttf. Layout
 * measures at a font's base size and multiplies by the scale, while drawing renders one line at a
 * real pixel size. Both get their faces from a shared table of opened fonts that is filled on
 * demand, so open() has to succeed first. Rendered lines sit in a map paired with a recency list,
 * and the two must change together.
 */
#include "engine/text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "codec/codec.h"
#include "log/log.h"

namespace engine {

namespace {
// Counts lines, not bytes.
constexpr std::size_t kLineCacheLimit = 768;
constexpr int kMinPixels = 4, kMaxPixels = 512;
}  // namespace

// The position in chars is the frame number: with chars "0123456789", '7' gives 7. A character not
// listed gives -1.
int DigitFont::frameOf(char c) const {
  auto p = chars.find(c);
  return p == std::string::npos ? -1 : int(p);
}

// Every field that changes the rendered pixels must take part here, or two different lines would
// share one texture.
bool Text::Key::operator<(const Key& o) const {
  if (font != o.font) return font < o.font;
  if (size != o.size) return size < o.size;
  if (colour != o.colour) return colour < o.colour;
  return text < o.text;
}

// Textures belong to their renderer, so this must run while that renderer still exists. Fonts are
// closed before TTF_Quit, which ends the library they depend on.
Text::~Text() {
  clearCache();
  for (auto& [k, f] : fonts_) TTF_CloseFont(f);
  fonts_.clear();
  if (ttfInit_) TTF_Quit();
}

bool Text::open(const std::string& normalPath, const std::string& largePath) {
  if (!ttfInit_) {
    if (TTF_Init() != 0) {
      logging::error("Text", logging::format("SDL_ttf failed: %s", TTF_GetError()));
      return false;
    }
    ttfInit_ = true;
  }
  const std::string paths[2] = {normalPath, largePath};
  for (int i = 0; i < 2; ++i) {
    TTF_Font* f = paths[i].empty() ? nullptr : TTF_OpenFont(paths[i].c_str(), int(size(Font(i))));
    if (!f) {
      logging::error("Text",
                     logging::format("cannot open font %s: %s", paths[i].c_str(), TTF_GetError()));
      paths_[0].clear();
      return false;
    }
    fonts_[{i, int(size(Font(i)))}] = f;
  }
  // Set only once both faces have opened, since ttf() reopens other sizes from these paths.
  paths_[0] = normalPath;
  paths_[1] = largePath;
  return true;
}

// The table keeps ownership of the result. A later call may close any face that is not at its base
// size, so use the pointer at once rather than storing it.
TTF_Font* Text::ttf(Font f, int pixelSize) {
  const int i = f == Font::Large ? 1 : 0;
  pixelSize = std::clamp(pixelSize, kMinPixels, kMaxPixels);
  auto it = fonts_.find({i, pixelSize});
  if (it != fonts_.end()) return it->second;
  if (paths_[i].empty()) return nullptr;
  if (fonts_.size() >= 48) {
    // Text that zooms asks for many sizes: keep the two base faces, reopen the rest on demand.
    for (auto f = fonts_.begin(); f != fonts_.end();)
      if (f->first.second != int(size(Font(f->first.first)))) {
        TTF_CloseFont(f->second);
        f = fonts_.erase(f);
      } else {
        ++f;
      }
  }
  TTF_Font* font = TTF_OpenFont(paths_[i].c_str(), pixelSize);
  if (!font) {
    logging::error("Text",
                   logging::format("cannot open font at %d px: %s", pixelSize, TTF_GetError()));
    return nullptr;
  }
  fonts_[{i, pixelSize}] = font;
  return font;
}

double Text::width(const std::string& text, Font font, double scale) {
  if (text.empty()) return 0;
  TTF_Font* f = ttf(font, int(size(font)));
  int w = 0, h = 0;
  if (!f || TTF_SizeUTF8(f, text.c_str(), &w, &h) != 0) return 0;
  return w * scale;
}

double Text::lineSkip(Font font, double scale) {
  TTF_Font* f = ttf(font, int(size(font)));
  return (f ? TTF_FontLineSkip(f) : size(font) * 1.2) * scale;
}

// Empty text still gives one empty line, and so does a trailing newline. A wrapWidth of zero or
// less splits at newlines only.
std::vector<std::string> Text::lines(const std::string& text, Font font, double scale,
                                     double wrapWidth) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    std::size_t nl = text.find('\n', start);
    std::string para = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (!para.empty() && para.back() == '\r') para.pop_back();
    if (wrapWidth <= 0 || width(para, font, scale) <= wrapWidth) {
      out.push_back(para);
    } else {
      // Greedy: as many words as fit; a word wider than the line is broken between characters.
      std::string line;
      std::size_t i = 0;
      while (i <= para.size()) {
        std::size_t sp = para.find(' ', i);
        std::string word = para.substr(i, sp == std::string::npos ? std::string::npos : sp - i);
        std::string candidate = line.empty() ? word : line + " " + word;
        if (width(candidate, font, scale) <= wrapWidth) {
          line = candidate;
        } else {
          // The line is empty when the first word alone is too wide; no blank line is put out
          // then.
          if (!line.empty()) out.push_back(line);
          line.clear();
          while (width(word, font, scale) > wrapWidth && word.size() > 1) {
            std::size_t cut = 0, k = 0;
            while (k < word.size()) {
              // Steps over whole UTF-8 characters, so a two-byte letter is never cut in half.
              std::size_t next = k + 1;
              while (next < word.size() &&
                     codec::utf8Continuation(static_cast<unsigned char>(word[next])))
                ++next;
              if (width(word.substr(0, next), font, scale) > wrapWidth) break;
              cut = next;
              k = next;
            }
            if (cut == 0) {  // not even one character fits: take one anyway
              cut = 1;
              while (cut < word.size() &&
                     codec::utf8Continuation(static_cast<unsigned char>(word[cut])))
                ++cut;
            }
            out.push_back(word.substr(0, cut));
            word = word.substr(cut);
          }
          // What is left of a broken word starts the next line, where following words may join it.
          line = word;
        }
        if (sp == std::string::npos) break;
        i = sp + 1;
      }
      out.push_back(line);
    }
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return out;
}

// The width is that of the widest resulting line, not wrapWidth. Three lines at lineHeight 20 give
// a height of 60.
Point Text::measure(const std::string& text, const TextStyle& style) {
  auto ls = lines(text, style.font, style.scale, style.wrapWidth);
  double w = 0;
  for (const auto& l : ls) w = std::max(w, width(l, style.font, style.scale));
  const double lh = style.lineHeight > 0 ? style.lineHeight : lineSkip(style.font, style.scale);
  return {w, lh * double(ls.size())};
}

// The cache owns the texture: callers must not destroy it, and a later call may evict it. The key
// holds no renderer, so call clearCache() before using another one. On nullptr, w and h are left
// untouched.
SDL_Texture* Text::line(SDL_Renderer* r, const std::string& text, Font font, int pixelSize, int* w,
                        int* h, Colour colour) {
  if (text.empty()) return nullptr;
  pixelSize = std::clamp(pixelSize, kMinPixels, kMaxPixels);
  // Coloured at rendering: colour modulation while drawing is slow in software.
  Key key{font == Font::Large ? 1 : 0, pixelSize,
          unsigned(colour.r) << 16 | unsigned(colour.g) << 8 | colour.b, text};
  auto it = cache_.find(key);
  if (it != cache_.end()) {
    // Splicing moves the node without invalidating the stored iterator.
    lru_.splice(lru_.begin(), lru_, it->second.lru);
    *w = it->second.w;
    *h = it->second.h;
    return it->second.tex;
  }
  TTF_Font* f = ttf(font, pixelSize);
  if (!f) return nullptr;
  SDL_Surface* s =
      TTF_RenderUTF8_Blended(f, text.c_str(), SDL_Color{colour.r, colour.g, colour.b, 255});
  if (!s) {
    logging::error("Text", logging::format("cannot render: %s", TTF_GetError()));
    return nullptr;
  }
  SDL_Texture* tex = SDL_CreateTextureFromSurface(r, s);
  const int tw = s->w, th = s->h;
  SDL_FreeSurface(s);
  if (!tex) return nullptr;
  SDL_SetTextureBlendMode(tex, SDL_BLENDMODE_BLEND);
  // Evicts from the least recently used end, and only after rendering has succeeded, so a failure
  // costs no cached line.
  while (cache_.size() >= kLineCacheLimit && !lru_.empty()) {
    auto old = cache_.find(lru_.back());
    if (old != cache_.end()) {
      SDL_DestroyTexture(old->second.tex);
      cache_.erase(old);
    }
    lru_.pop_back();
  }
  // The key goes in first because the cache entry stores an iterator to its node.
  lru_.push_front(key);
  cache_[key] = Line{tex, tw, th, lru_.begin()};
  *w = tw;
  *h = th;
  return tex;
}

void Text::clearCache() {
  for (auto& [k, l] : cache_) SDL_DestroyTexture(l.tex);
  cache_.clear();
  lru_.clear();
}

}  // namespace engine
