#pragma once
// Span blitters: paint lists of horizontal spans into the memory of one
// destination buffer. One class per destination format; each offers four
// untextured span fills and a textured operation that runs one routine of
// its span table (13 rows of source kind and colour key by 15 columns of
// sampling and operation, reached through 14 row pointers).
#include <array>
#include <vector>

#include "draw2d/device/JQDraw2DTypes.h"

// One cell of a span table. `spans` is a cJQSpan, cJQScaledSpan or
// cJQTiledSpan list according to the column; count is the record count.
using tJQSpanRoutine = void (*)(const void* spans, uint32 count, const cJQPixelBuffer& dest,
                                const cJQPixelBuffer& source, const cJQSpanParams& params);

// A span table: the rows stand in reverse row-pointer order (row pointer 0
// leads to the last row, 12 and 13 to the first), then one zero word.
struct cJQSpanTable {
  std::array<std::array<tJQSpanRoutine, 15>, 13> rows;
  const tJQSpanRoutine* rowPointers[14];
  uint32 zero;
  // The routine of a row index (key flag + 2 x kind) and column.
  tJQSpanRoutine Routine(uint32 rowIndex, uint32 column) const { return rowPointers[rowIndex][column]; }
};

// Rounding terms of the modulation (0x80) and of the blends (0x40), four
// 16-bit lanes each.
extern const uint16 kSpanRound80[4];
extern const uint16 kSpanRound40[4];

class cJQSpanBlitter {
 public:
  virtual ~cJQSpanBlitter() = default;
  virtual void FillSpans(const cJQSpan* spans, uint32 count, const cJQPixelBuffer& dest, uint32 pixel) = 0;
  virtual void GradientSpans(const cJQSpan* spans, uint32 count, const cJQPixelBuffer& dest,
                             const cJQGradient& gradient) = 0;
  virtual void BlendFillSpans(const cJQSpan* spans, uint32 count, const cJQPixelBuffer& dest, uint32 pixel,
                              uint32 argb) = 0;
  virtual void BlendGradientSpans(const cJQSpan* spans, uint32 count, const cJQPixelBuffer& dest,
                                  const cJQGradient& gradient) = 0;
  // Row index = key flag (low byte) + 2 x source kind; column = 5 x
  // sampling + operation.
  virtual void BlitSpans(const void* spans, uint32 count, const cJQPixelBuffer& dest, const cJQPixelBuffer& source,
                         const cJQSpanParams& params, uint32 column) = 0;

  // Fill the record arrays from a span list and return the first record.
  // The source is already narrowed to the tile (tiled) and the divisions are
  // unsigned.
  const cJQTiledSpan* BuildTiledSpans(const cJQSpan* spans, uint32 count, const cJQPixelBuffer& dest,
                                      const cJQPixelBuffer& source, const cJQSpanParams& params, uint32 destBytes);
  const cJQScaledSpan* BuildScaledSpans(const cJQSpan* spans, uint32 count, const cJQPixelBuffer& dest,
                                        const cJQPixelBuffer& source, const cJQSpanParams& params, uint32 destBytes);

 protected:
  // Runs the table's routine (count 0: nothing).
  static void RunTable(const cJQSpanTable& table, const void* spans, uint32 count, const cJQPixelBuffer& dest,
                       const cJQPixelBuffer& source, const cJQSpanParams& params, uint32 column);

 private:
  std::vector<cJQTiledSpan> mTiled;
  std::vector<cJQScaledSpan> mScaled;
};

// Destination codes 8 and 9 (A8R8G8B8 / X8R8G8B8).
class cJQSpanBlitter8888 : public cJQSpanBlitter {
 public:
  void FillSpans(const cJQSpan* spans, uint32 count, const cJQPixelBuffer& dest, uint32 pixel) override;
  void GradientSpans(const cJQSpan* spans, uint32 count, const cJQPixelBuffer& dest,
                     const cJQGradient& gradient) override;
  void BlendFillSpans(const cJQSpan* spans, uint32 count, const cJQPixelBuffer& dest, uint32 pixel,
                      uint32 argb) override;
  void BlendGradientSpans(const cJQSpan* spans, uint32 count, const cJQPixelBuffer& dest,
                          const cJQGradient& gradient) override;
  void BlitSpans(const void* spans, uint32 count, const cJQPixelBuffer& dest, const cJQPixelBuffer& source,
                 const cJQSpanParams& params, uint32 column) override;
};

// Destination code 2 (A8).
class cJQSpanBlitter8 : public cJQSpanBlitter {
 public:
  void FillSpans(const cJQSpan* spans, uint32 count, const cJQPixelBuffer& dest, uint32 pixel) override;
  void GradientSpans(const cJQSpan* spans, uint32 count, const cJQPixelBuffer& dest,
                     const cJQGradient& gradient) override;
  void BlendFillSpans(const cJQSpan* spans, uint32 count, const cJQPixelBuffer& dest, uint32 pixel,
                      uint32 argb) override;
  void BlendGradientSpans(const cJQSpan* spans, uint32 count, const cJQPixelBuffer& dest,
                          const cJQGradient& gradient) override;
  void BlitSpans(const void* spans, uint32 count, const cJQPixelBuffer& dest, const cJQPixelBuffer& source,
                 const cJQSpanParams& params, uint32 column) override;
};

// The 16-bit destinations: codes 4 and 6 (A1R5G5B5 / X1R5G5B5), 5
// (R5G6B5) and 7 (A4R4G4B4).
#define JQ_DECLARE_SPAN_BLITTER(name)                                                                            \
  class name : public cJQSpanBlitter {                                                                         \
   public:                                                                                                     \
    void FillSpans(const cJQSpan* spans, uint32 count, const cJQPixelBuffer& dest, uint32 pixel) override;     \
    void GradientSpans(const cJQSpan* spans, uint32 count, const cJQPixelBuffer& dest,                         \
                       const cJQGradient& gradient) override;                                                  \
    void BlendFillSpans(const cJQSpan* spans, uint32 count, const cJQPixelBuffer& dest, uint32 pixel,          \
                        uint32 argb) override;                                                                 \
    void BlendGradientSpans(const cJQSpan* spans, uint32 count, const cJQPixelBuffer& dest,                    \
                            const cJQGradient& gradient) override;                                             \
    void BlitSpans(const void* spans, uint32 count, const cJQPixelBuffer& dest, const cJQPixelBuffer& source,  \
                   const cJQSpanParams& params, uint32 column) override;                                       \
  };
JQ_DECLARE_SPAN_BLITTER(cJQSpanBlitter1555)
JQ_DECLARE_SPAN_BLITTER(cJQSpanBlitter565)
JQ_DECLARE_SPAN_BLITTER(cJQSpanBlitter4444)
#undef JQ_DECLARE_SPAN_BLITTER

// The blitter of a destination format code (2, 4 to 9), or null.
cJQSpanBlitter* JQNewSpanBlitter(sint32 formatCode);

// The tables. kSpanTable8888 runs its four-channel arithmetic in SSE2 lanes;
// kSpanTable8888Scalar is the same table in plain integer code (the two give
// the same bits).
extern const cJQSpanTable kSpanTable8888;
extern const cJQSpanTable kSpanTable8888Scalar;
extern const cJQSpanTable kSpanTable8;
extern const cJQSpanTable kSpanTable1555;
extern const cJQSpanTable kSpanTable565;
extern const cJQSpanTable kSpanTable4444;
