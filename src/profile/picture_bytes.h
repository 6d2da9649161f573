#pragma once
// Pictures from outside (a file the player picked, an answer from picture
// storage) as bytes: recognised by content, never by name, sized from the
// header before anything is decoded, and written back as plain PNG.
#include <SDL2/SDL.h>

#include <optional>
#include <string>
#include <string_view>

enum class PictureKind { None, Png, Jpeg };

// What the bytes are by their magic numbers; None for anything but PNG and JPEG.
PictureKind PictureBytes_kind(std::string_view bytes);

struct PictureSize {
  int w = 0, h = 0;
};
// The picture's size read from its header (PNG IHDR, JPEG start of frame)
// without decoding it; nullopt when the header is missing, broken or says 0.
std::optional<PictureSize> PictureBytes_size(std::string_view bytes);

// Decodes PNG or JPEG bytes (the content decides) into a new RGBA32 surface
// owned by the caller. Nullptr, with a line on stderr naming WHO, when the
// bytes are something else, the header's size exceeds maxW x maxH, or the
// data does not decode to the size its header promised.
SDL_Surface* PictureBytes_decode(std::string_view bytes, int maxW, int maxH, const char* who);

// A new RGBA32 surface of w x h: the largest centred part of SRC with the
// target's proportions, scaled by area averaging (so a big photo shrinks
// without grain). A portrait photo loses its top and bottom, never its shape.
SDL_Surface* PictureBytes_fill(SDL_Surface* src, int w, int h);

// SRC as PNG bytes. SDL_image's writer puts only the image chunks (IHDR,
// IDAT, IEND) in the file: no text, time or EXIF data. Nullopt on failure.
std::optional<std::string> PictureBytes_png(SDL_Surface* src);

// Reads at most maxBytes of the file at PATH (never opening it for writing);
// nullopt when it is missing, not a regular file, unreadable or larger.
std::optional<std::string> PictureBytes_readFile(const std::string& path, std::size_t maxBytes);
