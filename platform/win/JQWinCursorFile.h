#pragma once
// Our own reader of Windows cursor files: static cursors (.cur, and .ico, whose hot spot is
// the image centre) and animated cursors (.ani: a RIFF "ACON" file of icon frames with an
// optional step sequence and per-step rates). Frames come out as 32-bit ARGB pixels, rows
// top to bottom, ready to become colour cursors of the display back end.
//
// Everything read is checked against the file: directory entries, image offsets and
// sizes, bitmap headers, palettes, masks, chunk lengths, frame and step counts. A file that
// does not fit is refused as a whole; nothing is read past its end.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/win/JQWinTypes.h"

namespace nJQWin {

struct sJQCursorFrame {
  int width = 0;
  int height = 0;
  int hotX = 0;
  int hotY = 0;
  std::vector<std::uint32_t> argb;  // width x height, straight (not premultiplied) alpha
};

struct sJQCursorFile {
  std::vector<sJQCursorFrame> frames;
  // Frame index of every animation step (a static cursor: one step, frame 0).
  std::vector<DWORD> sequence;
  // Display time of every step in 1/60 s (a static cursor: 0).
  std::vector<DWORD> rates;
};

// Limits of what the reader accepts.
inline constexpr std::size_t kJQCursorFileMaxBytes = 4u << 20;
inline constexpr int kJQCursorMaxSide = 256;
inline constexpr DWORD kJQCursorMaxFrames = 512;
inline constexpr DWORD kJQCursorMaxSteps = 4096;
inline constexpr std::size_t kJQCursorMaxPixels = 4u << 20;  // over all frames of one file

// Reads a .cur, .ico or .ani image from memory. False with a short reason (when `why` is
// given) for anything that is not a whole, consistent cursor file; `out` is then empty.
bool JQReadCursorFile(const void* data, std::size_t size, sJQCursorFile& out, std::string* why = nullptr);

}  // namespace nJQWin
