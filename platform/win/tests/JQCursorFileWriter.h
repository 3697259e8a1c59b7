#pragma once
// Writes small Windows cursor files for tests and fuzz seeds: a .cur with one 32-bit
// (alpha) or 1-bit (mask) image, and an .ani that wraps such files as its frames.
#include <cstdint>
#include <string>
#include <vector>

namespace nJQWinTest {

using tBytes = std::vector<std::uint8_t>;

inline void Put16(tBytes& b, unsigned v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void Put32(tBytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void Set32(tBytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A .cur of one image. bits 32: `argb` (width x height, rows top-down) with its alpha; the
// mask is all clear. bits 1: black/white from `argb` (white where the low byte is set) with
// a transparent mask where the alpha is 0.
inline tBytes MakeCur(int width, int height, int bits, int hotX, int hotY, const std::vector<std::uint32_t>& argb) {
  const int colorStride = ((width * bits + 31) / 32) * 4;
  const int maskStride = ((width + 31) / 32) * 4;
  const int palette = bits == 1 ? 2 : 0;
  const std::uint32_t imageBytes = 40 + 4 * palette + (colorStride + maskStride) * height;
  tBytes b;
  Put16(b, 0);
  Put16(b, 2);
  Put16(b, 1);
  b.push_back(static_cast<std::uint8_t>(width));
  b.push_back(static_cast<std::uint8_t>(height));
  b.push_back(static_cast<std::uint8_t>(palette));
  b.push_back(0);
  Put16(b, hotX);
  Put16(b, hotY);
  Put32(b, imageBytes);
  Put32(b, 22);
  Put32(b, 40);
  Put32(b, static_cast<std::uint32_t>(width));
  Put32(b, static_cast<std::uint32_t>(height * 2));
  Put16(b, 1);
  Put16(b, bits);
  for (int i = 0; i < 6; ++i) Put32(b, 0);  // compression, size, resolution, colours used, important
  if (bits == 1) {
    Put32(b, 0x00000000);
    Put32(b, 0x00FFFFFF);
  }
  for (int y = height - 1; y >= 0; --y) {
    tBytes row(colorStride, 0);
    for (int x = 0; x < width; ++x) {
      const std::uint32_t c = argb[y * width + x];
      if (bits == 32) {
        for (int i = 0; i < 4; ++i) row[4 * x + i] = static_cast<std::uint8_t>(c >> (8 * i));
      } else if (c & 0xFF) {
        row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
      }
    }
    b.insert(b.end(), row.begin(), row.end());
  }
  for (int y = height - 1; y >= 0; --y) {
    tBytes row(maskStride, 0);
    for (int x = 0; x < width; ++x)
      if (bits == 1 && (argb[y * width + x] >> 24) == 0) row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    b.insert(b.end(), row.begin(), row.end());
  }
  return b;
}

inline void PutChunk(tBytes& b, const char* id, const tBytes& data) {
  b.insert(b.end(), id, id + 4);
  Put32(b, static_cast<std::uint32_t>(data.size()));
  b.insert(b.end(), data.begin(), data.end());
  if (data.size() & 1) b.push_back(0);
}

// An .ani of the frames (each a whole .cur) with an optional step sequence and rates.
inline tBytes MakeAni(const std::vector<tBytes>& frames, const std::vector<std::uint32_t>& sequence,
                      const std::vector<std::uint32_t>& rates, std::uint32_t declaredFrames = ~0u) {
  tBytes header;
  const std::uint32_t steps = sequence.empty() ? static_cast<std::uint32_t>(frames.size())
                                               : static_cast<std::uint32_t>(sequence.size());
  Put32(header, 36);
  Put32(header, declaredFrames == ~0u ? static_cast<std::uint32_t>(frames.size()) : declaredFrames);
  Put32(header, steps);
  for (int i = 0; i < 4; ++i) Put32(header, 0);  // width, height, bit count, planes
  Put32(header, 10);                             // default rate
  Put32(header, sequence.empty() ? 1 : 3);       // icon frames (+ sequence)
  tBytes body(4);
  body[0] = 'A', body[1] = 'C', body[2] = 'O', body[3] = 'N';
  PutChunk(body, "anih", header);
  if (!rates.empty()) {
    tBytes r;
    for (auto v : rates) Put32(r, v);
    PutChunk(body, "rate", r);
  }
  if (!sequence.empty()) {
    tBytes s;
    for (auto v : sequence) Put32(s, v);
    PutChunk(body, "seq ", s);
  }
  tBytes list{'f', 'r', 'a', 'm'};
  for (const auto& f : frames) PutChunk(list, "icon", f);
  PutChunk(body, "LIST", list);
  tBytes file{'R', 'I', 'F', 'F'};
  Put32(file, static_cast<std::uint32_t>(body.size()));
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

}  // namespace nJQWinTest
