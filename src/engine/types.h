#pragma once
// Small value types shared by every part of the engine.
#include <cstdint>

namespace engine {

// The value that stands for "none" in entity, handle and id fields.
inline constexpr int kNone = -4;
// The value that stands for "not known yet" in measured sizes and ratios.
inline constexpr double kUnset = -4;
// Logic runs at a fixed step of this many frames per second.
inline constexpr int kFps = 30;
// The screen content's size in world units (portrait).
inline constexpr double kContentWidth = 1080.0;
inline constexpr double kContentHeight = 1920.0;
// The desktop window's size when it opens.
inline constexpr int kWindowWidth = 540;
inline constexpr int kWindowHeight = 960;

// An 8-bit RGBA colour; drawing multiplies pictures by it (white keeps them as they are).
struct Colour {
  std::uint8_t r = 255, g = 255, b = 255, a = 255;
  constexpr bool operator==(const Colour&) const = default;
  static constexpr Colour rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b,
                              std::uint8_t a = 255) {
    return Colour{r, g, b, a};
  }
  // From 0xRRGGBB, opaque.
  static constexpr Colour hex(std::uint32_t v) {
    return Colour{std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v), 255};
  }
};

namespace colours {
inline constexpr Colour white{255, 255, 255, 255};
inline constexpr Colour black{0, 0, 0, 255};
inline constexpr Colour red{220, 40, 40, 255};
inline constexpr Colour green{40, 170, 70, 255};
inline constexpr Colour blue{40, 90, 210, 255};
inline constexpr Colour yellow{240, 200, 40, 255};
inline constexpr Colour grey{128, 128, 128, 255};
inline constexpr Colour transparent{0, 0, 0, 0};
}  // namespace colours

enum class HAlign { Left, Center, Right };
enum class VAlign { Top, Middle, Bottom };

struct Point {
  double x = 0, y = 0;
};

// An axis-aligned rectangle: top-left corner and size.
struct Rect {
  double x = 0, y = 0, w = 0, h = 0;
  bool contains(double px, double py) const {
    return px >= x && py >= y && px < x + w && py < y + h;
  }
};

}  // namespace engine
