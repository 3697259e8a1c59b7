// The Direct3D 2D drawing context driven by a script of operations from the input: clip and
// origin pushes and pops, primitives through the solid and gradient painters, image modes,
// images made, filled, drawn, referenced and released by arbitrary indices, repacks and raw
// geometry reservations with arbitrary counts. The sanitiser catches any write outside the
// reserved geometry or the image table; the state stack and the free list are checked after
// every operation.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "fuzz/FuzzGraphics.h"
#include "graphics/canvas/JQGraphic4Draw2D.h"
#include "graphics/canvas/JQGraphic4Painters.h"

namespace {

// Hands out the input front to back. Reads past the end yield zeros instead of failing, so an
// operation cut short by the end of the input still runs with its missing operands as 0.
struct sReader {
  const uint8_t* p;
  size_t n;
  bool More() const { return n > 0; }
  uint8_t Byte() {
    if (!n) return 0;
    --n;
    return *p++;
  }
  // Builds the value high byte first: bytes 00 00 01 02 give 258.
  sint32 Int() {
    uint32 v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | Byte();
    return sint32(v);
  }
  // Mostly small coordinates, sometimes anything.
  sint32 Coord() {
    // The top two bits pick the form. Bytes 0x00 to 0xBF give -32 to 159 on their own (0x20 is 0);
    // 0xC0 and above are dropped and the next four bytes become the coordinate.
    const uint8_t k = Byte();
    return (k & 0xC0) == 0xC0 ? Int() : sint32(k) - 32;
  }
  // Reinterprets the raw bits, so NaN, infinities and denormals can reach the context as well as
  // ordinary numbers.
  float Float() {
    uint32 v = uint32(Int());
    float f;
    std::memcpy(&f, &v, 4);
    return f;
  }
};

// Context and painters shared by every input in the process. Without a device the pointers stay
// null, and an exception while creating resources is swallowed, so callers must test both the
// context and HasDeviceResources() before drawing.
struct sState {
  sFuzzGraphics graphics{nullptr};
  cJQGraphic4Draw2D* context = nullptr;
  cJQGraphic4SolidPainter* solid = nullptr;
  cJQGraphic4GradientPainter* gradient = nullptr;
  sState() {
    if (!graphics.device) return;
    context = new cJQGraphic4Draw2D();
    context->AddRef();
    context->SetDeviceSource(graphics.device);
    try {
      context->CreateDeviceResources();
    } catch (...) {
    }
    solid = new cJQGraphic4SolidPainter();
    solid->AddRef();
    gradient = new cJQGraphic4GradientPainter();
    gradient->AddRef();
  }
};

// Built on the first call and never destroyed, so whatever one input leaves in the context is
// still there for the next.
sState& State() {
  static sState* s = new sState();
  return *s;
}

// Traps unless the state stack keeps at least its base entry while resources exist, and each
// free-list entry is in range, listed once and names a slot without a surface.
void Check(cJQGraphic4Draw2D* c) {
  if (c->HasDeviceResources() && c->GetStateDepth() < 1) __builtin_trap();
  std::set<sint32> seen;
  for (sint32 i : c->FreeImages()) {
    if (i < 0 || size_t(i) >= c->Images().size() || !seen.insert(i).second) __builtin_trap();
    if (c->Images()[size_t(i)].surface) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  sState& s = State();
  cJQGraphic4Draw2D* c = s.context;
  if (!c || !c->HasDeviceResources()) return 0;
  sReader in{data, size};
  std::vector<sint32> held;  // images this input holds a reference to
  s.graphics.device->BeginScene();
  while (in.More()) {
    // Each pass consumes at least this byte, so the loop ends with the input. Values 0 to 14 have
    // their own case and 15 falls to default.
    switch (in.Byte() % 16) {
      case 0: {
        // Brace initialisation fixes the order of the reads, left to right.
        const cJQDrawRect r{in.Coord(), in.Coord(), in.Coord(), in.Coord()};
        c->PushClip(r, in.Byte() & 1, in.Float());
        break;
      }
      case 1: c->PushOrigin(in.Coord(), in.Coord(), in.Byte() & 1, 0.5f); break;
      case 2: c->PopState(); break;
      case 3: {
        const uint32 line = uint32(in.Int()), fill = uint32(in.Int());
        s.solid->SetLineColor(&line);
        s.solid->SetFillColor(&fill);
        c->SetPainter(s.solid);
        break;
      }
      case 4: {
        s.gradient->SetColorCount(in.Byte() % 6);
        // The index can be anything from 0 to 255, whatever count from 0 to 5 was just set.
        s.gradient->SetColor(in.Byte(), uint32(in.Int()));
        c->SetPainter(s.gradient);
        break;
      }
      case 5: c->DrawRectangle(in.Coord(), in.Coord(), in.Coord(), in.Coord()); break;
      case 6: c->DrawTriangle(in.Coord(), in.Coord(), in.Coord(), in.Coord(), in.Coord(), in.Coord()); break;
      case 7:
        c->DrawQuad(in.Coord(), in.Coord(), in.Coord(), in.Coord(), in.Coord(), in.Coord(), in.Coord(), in.Coord());
        break;
      case 8: c->DrawThickLine(in.Coord(), in.Coord(), in.Coord(), in.Coord(), in.Float()); break;
      // Modes run from -2 to 253.
      case 9: c->SetImageMode(sint32(in.Byte()) - 2, in.Float()); break;
      case 10: {
        if (held.size() >= 8) break;
        // Sizes run from 0 to 699 and wrap: byte 233 gives 699, 234 gives 2.
        const sint32 w = in.Byte() * 3 % 700, h = in.Byte() * 3 % 700;
        const sint32 image = c->CreateImage(w, h, sint32(in.Byte()) - 4, in.Byte() % 9);
        // A negative answer means no image was made; otherwise the reference taken here is matched
        // by one entry in held.
        if (image >= 0) {
          c->AddRefImage(image);
          held.push_back(image);
        }
        break;
      }
      case 11: {
        // Pixels of any size into any index (the copy scales them into the image).
        const uint32 w = in.Byte() % 40 + 1, h = in.Byte() % 40 + 1;
        std::vector<uint32> pixels(size_t(w) * h, uint32(in.Int()));
        const uint32 key = uint32(in.Int());
        // Picks a held image when the bit is set and there is one, otherwise any 32-bit index,
        // negative ones included.
        const sint32 index = (in.Byte() & 1) && !held.empty() ? held[in.Byte() % held.size()] : in.Int();
        c->UpdateImagePixels(index, pixels.data(), JQGetPixelFormatTable()->GetByFormat(21), w, h, w * 4,
                             (key & 1) ? &key : nullptr);
        break;
      }
      case 12: {
        const sint32 index = (in.Byte() & 1) && !held.empty() ? held[in.Byte() % held.size()] : in.Int();
        const cJQDrawRect d{in.Coord(), in.Coord(), in.Coord(), in.Coord()};
        const cJQDrawRect src{in.Coord(), in.Coord(), in.Coord(), in.Coord()};
        switch (in.Byte() % 4) {
          case 0: c->DrawImagePart(d, index, src); break;
          case 1: c->DrawImageStretched(d, index); break;
          case 2: c->DrawImageRegionAt(d.left, d.top, index, src); break;
          default: c->DrawImageAt(d.left, d.top, index); break;
        }
        break;
      }
      case 13: {
        // References by arbitrary indices: only the input's own are balanced.
        const sint32 index = in.Int();
        if (in.Byte() & 1) {
          c->ReleaseImage(index);
          // The reference is already gone, so the index must leave held or the cleanup after the
          // loop would release it a second time.
          held.erase(std::remove(held.begin(), held.end(), index), held.end());
        } else if (!held.empty()) {
          const sint32 mine = held.back();
          held.pop_back();
          c->ReleaseImage(mine);
        }
        break;
      }
      case 14:
        if (in.Byte() & 1)
          c->RepackImages();
        else
          c->RepackIfNeeded();
        break;
      default: {
        const uint32 vertices = uint32(in.Int()) % 4000, indices = uint32(in.Int()) % 40000;
        uint8 *pos = nullptr, *col = nullptr, *tc = nullptr;
        uint16* idx = nullptr;
        if (c->LockGeometry(vertices, indices, &pos, &col, &tc, &idx)) {
          // The three attribute pointers lie interleaved within one vertex, so the lowest marks
          // the start of the block and vertices times the stride covers it all.
          uint8* first = std::min({pos, col, tc});
          std::memset(first, 0, size_t(vertices) * cJQGraphic4Draw2D::kVertexStride);
          // Wrapping keeps each index below the vertex count: with 4 vertices they run 0, 1, 2, 3,
          // 0, 1.
          for (uint32 i = 0; i < indices; ++i) idx[i] = uint16(i % vertices);
          c->DrawLockedGeometry();
        }
        break;
      }
    }
    Check(c);
  }
  s.graphics.device->EndScene();
  // Undoes what this input left behind: its remaining image references, the states above the base
  // entry and the current painter, since the next input draws with the same context.
  for (sint32 image : held) c->ReleaseImage(image);
  while (c->GetStateDepth() > 1) c->PopState();
  c->SetPainter(nullptr);
  // Repeated because the releases and pops above change the free list and the stack after the
  // loop's last check.
  Check(c);
  return 0;
}
