#pragma once
// Text with SDL2_ttf (two fonts, normal and large, Cyrillic-capable) and bitmap digit fonts.
#include <SDL2/SDL.h>
#include <SDL2/SDL_ttf.h>

#include <list>
#include <map>
#include <string>
#include <vector>

#include "engine/types.h"

namespace engine {

enum class Font { Normal, Large };

// Layout of a text drawing. Sizes are in the units of the space drawn in.
struct TextStyle {
  Font font = Font::Normal;
  Colour colour = colours::white;
  HAlign halign = HAlign::Left;
  VAlign valign = VAlign::Top;
  double scale = 1;        // multiplies the font's size
  double wrapWidth = -1;   // > 0: break lines at spaces to fit this width
  double lineHeight = -1;  // distance between line tops; <= 0: the font's own line skip
  double alpha = 1;
};

// A bitmap font made of a picture's frames: frame i shows chars[i] (e.g. "0123456789+-").
struct DigitFont {
  std::string sprite;
  std::string chars = "0123456789";
  double spacing = 0;  // extra units between characters (may be negative)
  // The frame for a character, or -1 when the font lacks it.
  int frameOf(char c) const;
};

// The fonts, measurement and a cache of rendered lines.
class Text {
 public:
  // Base sizes in units at scale 1.
  static constexpr double kNormalSize = 40;
  static constexpr double kLargeSize = 64;

  Text() = default;
  ~Text();
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;

  // Opens the two font files; false (with a line on stderr) when one cannot be opened.
  bool open(const std::string& normalPath, const std::string& largePath);
  bool ok() const { return !paths_[0].empty(); }

  // The font's size in units at scale 1.
  static double size(Font f) { return f == Font::Large ? kLargeSize : kNormalSize; }
  // Width of one line of UTF-8 text in units.
  double width(const std::string& text, Font font, double scale = 1);
  // The lines the text breaks into (at '\n', and at spaces to fit wrapWidth when > 0).
  std::vector<std::string> lines(const std::string& text, Font font, double scale,
                                 double wrapWidth);
  // The size the text covers with this style (widest line x lines * line height).
  Point measure(const std::string& text, const TextStyle& style);
  // The default distance between line tops at the scale.
  double lineSkip(Font font, double scale = 1);

  // Used by Canvas: a texture of one line rendered at pixelSize in the colour (its alpha
  // ignored), cached; null on failure.
  SDL_Texture* line(SDL_Renderer* r, const std::string& text, Font font, int pixelSize, int* w,
                    int* h, Colour colour = colours::white);
  // Drops every cached texture (e.g. before the renderer goes).
  void clearCache();
  std::size_t cachedLines() const { return cache_.size(); }

 private:
  TTF_Font* ttf(Font f, int pixelSize);
  struct Key {
    int font, size;
    unsigned colour;
    std::string text;
    bool operator<(const Key& o) const;
  };
  struct Line {
    SDL_Texture* tex = nullptr;
    int w = 0, h = 0;
    std::list<Key>::iterator lru;
  };
  std::string paths_[2];
  std::map<std::pair<int, int>, TTF_Font*> fonts_;
  std::map<Key, Line> cache_;
  std::list<Key> lru_;
  bool ttfInit_ = false;
};

}  // namespace engine
