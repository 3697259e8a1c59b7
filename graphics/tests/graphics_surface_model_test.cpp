// Surface copies and locks of the graphics library against a byte-level model: seeded surfaces
// of every pool and class the library makes (plain surfaces in each pool, render targets, odd-sized
// levels of managed, system-memory, default-pool and render-target textures, memory images),
// seeded rectangles and points (inside, at the edges, empty, reversed, outside, negative), through
// the headless device. Each copy is checked byte for byte over the whole destination; lock records,
// texture copies, unscaled image loads and the stretch clipping are checked the same way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "graphics/JQGraphic4Errors.h"
#include "graphics/device/JQGraphic4DX9Driver.h"
#include "graphics/resources/JQGraphic4ImageUtility.h"
#include "graphics/resources/JQGraphic4MemorySurface.h"
#include "graphics/resources/JQGraphic4Surfaces.h"
#include "graphics/resources/JQGraphic4Textures.h"
#include "graphics/tests/support/GraphicsDeviceDouble.h"
#include "platform/d3d9/JQD3D9.h"

using namespace nJQD3D9;

// The model's helpers live in a namespace of their own: the test files of the module share
// translation units.
namespace nSurfaceModelTest {
namespace {

cIJQGraphic4PixelFormat* FormatOf(D3DFORMAT f) { return JQGetPixelFormatTable()->GetByFormat(f); }

bool IsBlock(D3DFORMAT f) { return f == D3DFMT_DXT1 || f == D3DFMT_DXT3 || f == D3DFMT_DXT5; }
UINT BlockBytes(D3DFORMAT f) { return f == D3DFMT_DXT1 ? 8 : 16; }
UINT PixelBytes(D3DFORMAT f) {
  switch (f) {
    case D3DFMT_A8R8G8B8: case D3DFMT_X8R8G8B8: return 4;
    case D3DFMT_A8: case D3DFMT_L8: return 1;
    default: return 2;
  }
}
// Bytes of a stored row (of pixels, or of 4x4 blocks) and the number of stored rows.
UINT RowBytes(D3DFORMAT f, UINT w) { return IsBlock(f) ? (w + 3) / 4 * BlockBytes(f) : w * PixelBytes(f); }
UINT StoredRows(D3DFORMAT f, UINT h) { return IsBlock(f) ? (h + 3) / 4 : h; }
bool TargetFormat(D3DFORMAT f) {
  return f == D3DFMT_A8R8G8B8 || f == D3DFMT_X8R8G8B8 || f == D3DFMT_R5G6B5 || f == D3DFMT_X1R5G5B5 ||
         f == D3DFMT_A4R4G4B4;
}
constexpr D3DFORMAT kFormats[] = {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, D3DFMT_X1R5G5B5,
                                  D3DFMT_A4R4G4B4, D3DFMT_A8L8,     D3DFMT_A8,     D3DFMT_L8};

// The stored bytes, row after row, without padding.
struct sImage {
  D3DFORMAT format;
  UINT width, height;
  std::vector<uint8> bytes;
  UINT Row() const { return RowBytes(format, width); }
  uint8* Stored(UINT row, UINT byte) { return bytes.data() + size_t(row) * Row() + byte; }
  const uint8* Stored(UINT row, UINT byte) const { return bytes.data() + size_t(row) * Row() + byte; }
  uint8* At(LONG x, LONG y) { return Stored(UINT(y), UINT(x) * PixelBytes(format)); }
  const uint8* At(LONG x, LONG y) const { return Stored(UINT(y), UINT(x) * PixelBytes(format)); }
};
sImage Blank(D3DFORMAT f, UINT w, UINT h) {
  return sImage{f, w, h, std::vector<uint8>(size_t(RowBytes(f, w)) * StoredRows(f, h))};
}

// What a render target holds of written bytes: the unused bits of X formats read back set.
void AsTarget(sImage& i) {
  for (UINT p = 0; p < i.width * i.height; ++p) {
    uint8* b = i.bytes.data() + size_t(p) * PixelBytes(i.format);
    if (i.format == D3DFMT_X8R8G8B8) b[3] = 0xff;
    if (i.format == D3DFMT_X1R5G5B5) b[1] |= 0x80;
  }
}

// Levels of default-pool textures and of render-target textures cannot be locked: the test fills
// and reads them through the device (UpdateSurface in; StretchRect to a lockable render target, or
// GetRenderTargetData, out).
enum eKind {
  kSystemPlain, kScratchPlain, kDefaultPlain, kTarget, kManagedLevel, kSystemLevel, kMemory, kDefaultLevel,
  kTargetLevel, kKinds
};
const char* const kKindNames[kKinds] = {"system plain", "scratch plain", "default plain", "render target",
                                        "managed level", "system level", "memory",        "default level",
                                        "target level"};

// One side of a copy: the library object, what keeps it alive, and its size.
struct sSide {
  eKind kind;
  D3DFORMAT format;
  UINT width = 0, height = 0;
  cIJQGraphic4LockableSurface* surface = nullptr;
  std::vector<std::function<void()>> release;
  std::vector<uint8> memory;  // a memory surface's pixels
  IDirect3DDevice9* d3d = nullptr;
  ~sSide() {
    for (auto& r : release) r();
  }
  // What is read back through a render target holds the unused bits of X formats set.
  bool IsTarget() const { return kind == kTarget || kind == kDefaultLevel || kind == kTargetLevel; }
  bool OnlyThroughDevice() const { return kind == kDefaultLevel || kind == kTargetLevel; }
  IDirect3DSurface9* Native() const {
    void* out = nullptr;
    surface->QueryInterface(kIIDJQGraphic4NativeSurface, &out);
    return static_cast<IDirect3DSurface9*>(out);
  }
};

template <class T>
T* Hold(sSide& side) {
  T* p = new T();
  p->AddRef();
  side.release.push_back([p] { p->Release(); });
  return p;
}

std::unique_ptr<sSide> MakeSide(nGraphicsTest::DeviceDouble* device, eKind kind, D3DFORMAT f, UINT w, UINT h,
                                std::mt19937& rng) {
  auto side = std::make_unique<sSide>();
  side->d3d = device->d3d;
  side->kind = kind;
  side->format = f;
  side->width = w;
  side->height = h;
  bool made = false;
  switch (kind) {
    case kSystemPlain: case kScratchPlain: case kDefaultPlain: {
      auto* s = Hold<cJQGraphic4OffscreenSurface>(*side);
      made = s->CreateSurface(device, w, h, FormatOf(f), kind == kSystemPlain ? 1 : kind == kScratchPlain ? 2 : 0);
      side->surface = s;
      break;
    }
    case kTarget: {
      auto* s = Hold<cJQGraphic4LockableRenderTarget>(*side);
      made = s->CreateSurface(device, w, h, FormatOf(f));
      side->surface = s;
      break;
    }
    case kManagedLevel: case kSystemLevel: case kDefaultLevel: case kTargetLevel: {
      auto* t = Hold<cJQGraphic4Texture>(*side);
      if (kind == kTargetLevel)
        made = t->CreateRenderTargetTexture(device, w, h, FormatOf(f), 0);
      else
        made = t->CreateTexture(device, w, h, FormatOf(f), 0, 1.0f,
                                kind == kManagedLevel ? 2 : kind == kSystemLevel ? 1 : 0);
      if (made) {
        const uint32 level = rng() % t->GetLevelCount();
        side->surface = static_cast<cIJQGraphic4LockableSurface*>(t->GetLevelSurface(level, 0));
        side->width = std::max(1u, w >> level);
        side->height = std::max(1u, h >> level);
      }
      break;
    }
    default: {
      // Rows a little longer than the pixels, as the images of the program are.
      const UINT pitch = RowBytes(f, w) + 3;
      side->memory.assign(size_t(pitch) * StoredRows(f, h), 0);
      auto* s = new cJQGraphic4MemorySurface(side->memory.data(), FormatOf(f), w, h, sint32(pitch));
      s->AddRef();
      side->release.push_back([s] { s->Release(); });
      side->surface = s;
      made = true;
      break;
    }
  }
  if (!made || !side->surface) return nullptr;
  return side;
}

// A system-memory surface of the side's size and format, for the device-side fills and reads.
struct sStagingSurface {
  IDirect3DSurface9* p = nullptr;
  sStagingSurface(const sSide& side) {
    EXPECT_EQ(side.d3d->CreateOffscreenPlainSurface(side.width, side.height, side.format, D3DPOOL_SYSTEMMEM, &p,
                                                    nullptr),
              D3D_OK);
  }
  ~sStagingSurface() {
    if (p) p->Release();
  }
};
void ReadNative(IDirect3DSurface9* s, sImage& i) {
  D3DLOCKED_RECT lr{};
  ASSERT_EQ(s->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
  for (UINT y = 0; y < StoredRows(i.format, i.height); ++y)
    std::memcpy(i.Stored(y, 0), static_cast<const uint8*>(lr.pBits) + size_t(y) * lr.Pitch, i.Row());
  s->UnlockRect();
}

sImage Read(sSide& side) {
  sImage i = Blank(side.format, side.width, side.height);
  if (side.kind == kTargetLevel) {
    sStagingSurface staging(side);
    EXPECT_EQ(side.d3d->GetRenderTargetData(side.Native(), staging.p), D3D_OK);
    ReadNative(staging.p, i);
    return i;
  }
  if (side.kind == kDefaultLevel) {
    IDirect3DSurface9* rt = nullptr;
    EXPECT_EQ(side.d3d->CreateRenderTarget(side.width, side.height, side.format, D3DMULTISAMPLE_NONE, 0,
                                           nJQWin::TRUE, &rt, nullptr),
              D3D_OK);
    EXPECT_EQ(side.d3d->StretchRect(side.Native(), nullptr, rt, nullptr, D3DTEXF_NONE), D3D_OK);
    ReadNative(rt, i);
    rt->Release();
    return i;
  }
  cJQGraphic4SurfaceLock lock;
  EXPECT_TRUE(side.surface->LockAll(&lock, true));
  EXPECT_EQ(lock.rowBytes, i.Row());
  EXPECT_EQ(lock.rowCount, StoredRows(side.format, side.height));
  for (UINT y = 0; y < StoredRows(side.format, side.height) && lock.bits; ++y)
    std::memcpy(i.Stored(y, 0), lock.bits + size_t(y) * lock.pitch, i.Row());
  side.surface->Unlock(&lock);
  return i;
}
sImage Seed(sSide& side, std::mt19937& rng) {
  sImage i = Blank(side.format, side.width, side.height);
  for (uint8& b : i.bytes) b = uint8(rng());
  if (side.OnlyThroughDevice()) {
    sStagingSurface staging(side);
    D3DLOCKED_RECT lr{};
    EXPECT_EQ(staging.p->LockRect(&lr, nullptr, 0), D3D_OK);
    for (UINT y = 0; y < StoredRows(side.format, side.height); ++y)
      std::memcpy(static_cast<uint8*>(lr.pBits) + size_t(y) * lr.Pitch, i.Stored(y, 0), i.Row());
    staging.p->UnlockRect();
    EXPECT_EQ(side.d3d->UpdateSurface(staging.p, nullptr, side.Native(), nullptr), D3D_OK);
  } else {
    cJQGraphic4SurfaceLock lock;
    EXPECT_TRUE(side.surface->LockAll(&lock, false));
    for (UINT y = 0; y < StoredRows(side.format, side.height) && lock.bits; ++y)
      std::memcpy(lock.bits + size_t(y) * lock.pitch, i.Stored(y, 0), i.Row());
    side.surface->Unlock(&lock);
  }
  if (side.IsTarget()) AsTarget(i);
  return i;
}

// Whether the copy path the pools and classes choose can make the copy at all (both sides of
// one format, something left after clipping). Render-target sources reach any destination but a
// plain texture level in the default pool, which neither a device copy from them nor a lock
// reaches. A default-pool texture level can be a source only for the device's StretchRect, into
// render targets and render-target textures, and only where the driver stretches from textures.
// Between a default-pool plain surface and a default-pool texture level the driver's table has
// no StretchRect.
bool PathCopies(eKind from, eKind to, bool stretchFromTextures) {
  const bool fromTarget = from == kTarget || from == kTargetLevel;
  if (fromTarget) return to != kDefaultLevel;
  if (from == kDefaultLevel) return stretchFromTextures && (to == kTarget || to == kTargetLevel);
  if (from == kDefaultPlain && to == kDefaultLevel) return false;
  return true;
}

// The copy's model: the source rectangle (whole when not given) is clipped to the source, the
// point moved with its left and top edges, and what does not land inside the destination is cut
// off; nothing left is a successful no-op. A copy between formats is refused. Otherwise the
// destination rectangle takes the source pixels as they are.
enum eOutcome { kNothing, kCopied, kRefused };
eOutcome ModelCopy(const sImage& src, const RECT* rect, const POINT& point, sImage& dst) {
  RECT r = rect ? *rect : RECT{0, 0, LONG(src.width), LONG(src.height)};
  POINT p = point;
  if (r.left < 0) p.x -= r.left, r.left = 0;
  if (r.top < 0) p.y -= r.top, r.top = 0;
  r.right = std::min(r.right, LONG(src.width));
  r.bottom = std::min(r.bottom, LONG(src.height));
  if (r.right <= r.left || r.bottom <= r.top) return kNothing;
  if (p.x < 0) r.left -= p.x, p.x = 0;
  if (p.y < 0) r.top -= p.y, p.y = 0;
  r.right = std::min(r.right, r.left + LONG(dst.width) - p.x);
  r.bottom = std::min(r.bottom, r.top + LONG(dst.height) - p.y);
  if (r.right <= r.left || r.bottom <= r.top) return kNothing;
  if (src.format != dst.format) return kRefused;
  if (IsBlock(src.format)) {
    // Whole 4x4 blocks: the rectangle starts on block edges at both sides and ends on one, or at
    // the destination's edge (where the rest of the block is padding); a copy that would write
    // part of a block outside the rectangle is refused.
    const LONG w = r.right - r.left, h = r.bottom - r.top;
    if (((r.left | r.top | p.x | p.y) & 3) != 0) return kRefused;
    if ((w % 4 != 0 && p.x + w != LONG(dst.width)) || (h % 4 != 0 && p.y + h != LONG(dst.height))) return kRefused;
    const UINT bb = BlockBytes(src.format);
    for (LONG by = 0; by < (h + 3) / 4; ++by)
      std::memcpy(dst.Stored(UINT(p.y / 4 + by), UINT(p.x / 4) * bb),
                  src.Stored(UINT(r.top / 4 + by), UINT(r.left / 4) * bb), size_t((w + 3) / 4) * bb);
    return kCopied;
  }
  for (LONG y = r.top; y < r.bottom; ++y)
    std::memcpy(dst.At(p.x, p.y + y - r.top), src.At(r.left, y), size_t(r.right - r.left) * PixelBytes(src.format));
  return kCopied;
}

class SurfaceCopyModel : public ::testing::Test {
 protected:
  void SetUp() override {
    JQD3D9SetVideoMemoryBudget(16u << 20);
    ASSERT_TRUE(headless.Open()) << JQD3D9LastContextError();
  }
  void TearDown() override {
    headless.Close();
    JQD3D9SetVideoMemoryBudget(0);
  }
  nGraphicsTest::HeadlessDevice headless;
};

// Every pair of the nine kinds of surface, in both directions, with seeded sizes, formats,
// rectangles and points.
TEST_F(SurfaceCopyModel, CopyRectFromMovesExactlyTheClippedRectangle) {
  const D3DCAPS9* caps = headless.device.driver->GetCurrentCaps();
  const bool stretchFromTextures = caps && (caps->DevCaps2 & D3DDEVCAPS2_CAN_STRETCHRECT_FROM_TEXTURES);
  std::mt19937 rng(0x5eed10);
  int outcomes[3] = {0, 0, 0};
  for (int round = 0; round < 1000; ++round) {
    const eKind sk = eKind(rng() % kKinds), dk = eKind(rng() % kKinds);
    const auto deviceSide = [](eKind k) { return k == kTarget || k == kDefaultLevel || k == kTargetLevel; };
    const bool targets = deviceSide(sk) || deviceSide(dk);
    D3DFORMAT sf = kFormats[rng() % std::size(kFormats)];
    while (targets && !TargetFormat(sf)) sf = kFormats[rng() % std::size(kFormats)];
    // Now and then a destination of another format (between surfaces the CPU copies).
    D3DFORMAT df = sf;
    if (!targets && rng() % 8 == 0) df = sf == D3DFMT_A8 ? D3DFMT_L8 : D3DFMT_A8;
    const UINT sw = 1 + rng() % 12, sh = 1 + rng() % 12, dw = 1 + rng() % 12, dh = 1 + rng() % 12;
    auto src = MakeSide(&headless.device, sk, sf, sw, sh, rng);
    auto dst = MakeSide(&headless.device, dk, df, dw, dh, rng);
    ASSERT_TRUE(src && dst) << kKindNames[sk] << " / " << kKindNames[dk];
    const sImage from = Seed(*src, rng);
    sImage model = Seed(*dst, rng);
    const LONG w = LONG(src->width), h = LONG(src->height);
    auto pick = [&](LONG lo, LONG hi) { return lo + LONG(rng() % ULONG(hi - lo + 1)); };
    RECT r{pick(-3, w + 2), pick(-3, h + 2), pick(-3, w + 2), pick(-3, h + 2)};
    if (rng() % 2) {
      r = {pick(0, w - 1), pick(0, h - 1), 0, 0};
      r.right = pick(r.left + 1, w);
      r.bottom = pick(r.top + 1, h);
    }
    const RECT* rp = rng() % 5 == 0 ? nullptr : &r;
    POINT p{pick(-3, LONG(dst->width) + 2), pick(-3, LONG(dst->height) + 2)};
    if (rng() % 2) p = {pick(0, LONG(dst->width) / 2), pick(0, LONG(dst->height) / 2)};
    if (rng() % 6 == 0) p = {0, 0};
    const sImage before = model;
    eOutcome want = ModelCopy(from, rp, p, model);
    if (want == kCopied && !PathCopies(sk, dk, stretchFromTextures)) want = kRefused, model = before;
    outcomes[want]++;
    const std::string what = std::string(kKindNames[sk]) + " " + std::to_string(src->width) + "x" +
                             std::to_string(src->height) + " fmt " + std::to_string(int(sf)) + " rect " +
                             (rp ? std::to_string(r.left) + "," + std::to_string(r.top) + "," +
                                       std::to_string(r.right) + "," + std::to_string(r.bottom)
                                 : std::string("whole")) +
                             " -> " + kKindNames[dk] + " " + std::to_string(dst->width) + "x" +
                             std::to_string(dst->height) + " fmt " + std::to_string(int(df)) + " at " +
                             std::to_string(p.x) + "," + std::to_string(p.y);
    const bool result = dst->surface->CopyRectFrom(p, src->surface, rp);
    EXPECT_EQ(result, want != kRefused) << what;
    if (dst->IsTarget()) AsTarget(model);
    const sImage got = Read(*dst);
    for (size_t i = 0; i < model.bytes.size(); ++i)
      if (model.bytes[i] != got.bytes[i]) {
        ADD_FAILURE() << what << ": byte " << i << " is " << int(got.bytes[i]) << ", want " << int(model.bytes[i]);
        break;
      }
  }
  EXPECT_GT(outcomes[kCopied], 250);
  EXPECT_GT(outcomes[kNothing], 100);
  EXPECT_GT(outcomes[kRefused], 20);
}

// Block-compressed surfaces (odd sizes, odd-sized mip levels, memory images) between the kinds
// that hold them: copies of whole blocks move the stored blocks as they are; copies that start
// inside a block or end inside one short of the destination's edge are refused untouched.
TEST_F(SurfaceCopyModel, BlockCopiesMoveWholeBlocksOrNothing) {
  constexpr eKind kBlockKinds[] = {kSystemPlain, kScratchPlain, kDefaultPlain, kManagedLevel, kSystemLevel, kMemory};
  constexpr D3DFORMAT kBlockFormats[] = {D3DFMT_DXT1, D3DFMT_DXT3, D3DFMT_DXT5};
  std::mt19937 rng(0x5eed11);
  int outcomes[3] = {0, 0, 0};
  for (int round = 0; round < 500; ++round) {
    const eKind sk = kBlockKinds[rng() % std::size(kBlockKinds)], dk = kBlockKinds[rng() % std::size(kBlockKinds)];
    const D3DFORMAT f = kBlockFormats[rng() % std::size(kBlockFormats)];
    const UINT sw = 1 + rng() % 14, sh = 1 + rng() % 14, dw = 1 + rng() % 14, dh = 1 + rng() % 14;
    auto src = MakeSide(&headless.device, sk, f, sw, sh, rng);
    auto dst = MakeSide(&headless.device, dk, f, dw, dh, rng);
    ASSERT_TRUE(src && dst) << kKindNames[sk] << " / " << kKindNames[dk];
    const sImage from = Seed(*src, rng);
    sImage model = Seed(*dst, rng);
    const LONG w = LONG(src->width), h = LONG(src->height);
    auto pick = [&](LONG lo, LONG hi) { return lo + LONG(rng() % ULONG(hi - lo + 1)); };
    // Mostly on block edges: whole blocks, or reaching the surfaces' edges.
    auto edge = [&](LONG limit) { return rng() % 3 == 0 ? limit : std::min(limit, pick(1, 4) * 4); };
    RECT r{pick(-1, w) & ~3, pick(-1, h) & ~3, 0, 0};
    r.right = r.left + edge(w - r.left);
    r.bottom = r.top + edge(h - r.top);
    if (rng() % 5 == 0) r = {pick(-2, w + 2), pick(-2, h + 2), pick(-2, w + 2), pick(-2, h + 2)};
    const RECT* rp = rng() % 5 == 0 ? nullptr : &r;
    POINT p{pick(0, LONG(dst->width)) & ~3, pick(0, LONG(dst->height)) & ~3};
    if (rng() % 5 == 0) p = {pick(-2, LONG(dst->width)), pick(-2, LONG(dst->height))};
    const eOutcome want = ModelCopy(from, rp, p, model);
    outcomes[want]++;
    const std::string what = std::string(kKindNames[sk]) + " " + std::to_string(src->width) + "x" +
                             std::to_string(src->height) + " fmt " + std::to_string(int(f)) + " rect " +
                             (rp ? std::to_string(r.left) + "," + std::to_string(r.top) + "," +
                                       std::to_string(r.right) + "," + std::to_string(r.bottom)
                                 : std::string("whole")) +
                             " -> " + kKindNames[dk] + " " + std::to_string(dst->width) + "x" +
                             std::to_string(dst->height) + " at " + std::to_string(p.x) + "," + std::to_string(p.y);
    EXPECT_EQ(dst->surface->CopyRectFrom(p, src->surface, rp), want != kRefused) << what;
    const sImage got = Read(*dst);
    for (size_t i = 0; i < model.bytes.size(); ++i)
      if (model.bytes[i] != got.bytes[i]) {
        ADD_FAILURE() << what << ": stored byte " << i << " is " << int(got.bytes[i]) << ", want "
                      << int(model.bytes[i]);
        break;
      }
  }
  EXPECT_GT(outcomes[kCopied], 100);
  EXPECT_GT(outcomes[kRefused], 50);
}

// The stored bytes of a texture level through its lock record.
sImage ReadLevel(cIJQGraphic4Surface* level, D3DFORMAT f) {
  auto* l = static_cast<cIJQGraphic4LockableSurface*>(level);
  sImage i = Blank(f, l->GetWidth(), l->GetHeight());
  cJQGraphic4SurfaceLock lock;
  EXPECT_TRUE(l->LockAll(&lock, true));
  for (UINT y = 0; y < lock.rowCount && lock.bits; ++y)
    std::memcpy(i.Stored(y, 0), lock.bits + size_t(y) * lock.pitch, std::min(lock.rowBytes, i.Row()));
  l->Unlock(&lock);
  return i;
}
sImage SeedLevel(cIJQGraphic4Surface* level, D3DFORMAT f, std::mt19937& rng) {
  auto* l = static_cast<cIJQGraphic4LockableSurface*>(level);
  sImage i = Blank(f, l->GetWidth(), l->GetHeight());
  for (uint8& b : i.bytes) b = uint8(rng());
  cJQGraphic4SurfaceLock lock;
  EXPECT_TRUE(l->LockAll(&lock, false));
  for (UINT y = 0; y < lock.rowCount && lock.bits; ++y)
    std::memcpy(lock.bits + size_t(y) * lock.pitch, i.Stored(y, 0), std::min(lock.rowBytes, i.Row()));
  l->Unlock(&lock);
  return i;
}

// Texture copies in a format the software converter leaves to the level copy (5-6-5), between
// managed and system-memory chains of odd, non-square sizes: a destination the size of a source
// level takes that level and the ones below it byte for byte; when the source has fewer levels
// left than the destination, only level 0 is copied as it is.
TEST_F(SurfaceCopyModel, CopyTextureTakesTheLevelsOfTheDestinationsSize) {
  cJQGraphic4ImageUtility* utility = GetImageUtility();
  ASSERT_NE(utility, nullptr);
  const D3DFORMAT f = D3DFMT_R5G6B5;
  std::mt19937 rng(0x5eed12);
  int whole = 0, levelZero = 0;
  for (int round = 0; round < 40; ++round) {
    sSide holder;
    holder.kind = kManagedLevel;
    auto* src = Hold<cJQGraphic4Texture>(holder);
    auto* dst = Hold<cJQGraphic4Texture>(holder);
    const UINT w = 1 + rng() % 40, h = 1 + rng() % 40;
    ASSERT_TRUE(src->CreateTexture(&headless.device, w, h, FormatOf(f), rng() % 3 ? 0 : 1 + rng() % 4, 1.0f,
                                   1 + rng() % 2));
    const UINT ns = src->GetLevelCount();
    std::vector<sImage> levels;
    for (UINT l = 0; l < ns; ++l) levels.push_back(SeedLevel(src->GetLevelSurface(l, 0), f, rng));
    const UINT n = rng() % ns;
    const UINT dw = levels[n].width, dh = levels[n].height;
    UINT chain = 1;
    while ((std::max(dw, dh) >> chain) > 0) ++chain;
    const UINT nd = 1 + rng() % chain;
    ASSERT_TRUE(dst->CreateTexture(&headless.device, dw, dh, FormatOf(f), nd, 1.0f, 1 + rng() % 2));
    for (UINT l = 0; l < dst->GetLevelCount(); ++l) SeedLevel(dst->GetLevelSurface(l, 0), f, rng);
    // The first source level no larger than the destination is the one matched.
    UINT match = 0;
    while (match + 1 < ns && (levels[match].width > dw || levels[match].height > dh)) ++match;
    const std::string what = std::to_string(w) + "x" + std::to_string(h) + "/" + std::to_string(ns) + " into " +
                             std::to_string(dw) + "x" + std::to_string(dh) + "/" + std::to_string(nd);
    ASSERT_TRUE(utility->CopyTexture(src, dst)) << what;
    const bool enough = ns - match >= nd;
    (enough ? whole : levelZero)++;
    for (UINT k = 0; k < (enough ? nd : 1u); ++k) {
      const sImage got = ReadLevel(dst->GetLevelSurface(k, 0), f);
      EXPECT_EQ(got.bytes, levels[match + k].bytes) << what << " level " << k;
    }
  }
  EXPECT_GT(whole, 10);
  EXPECT_GT(levelZero, 3);
}

// Rectangle locks into the lock record on plain surfaces, odd-sized texture levels and memory
// images: a negative corner shrinks the size and becomes 0, the rest is cut at the right and
// bottom edges; nothing left empties the record and locks nothing; otherwise the record holds
// the clipped rectangle, the address of its first pixel (or block), the pitch, the row size of
// the clipped width, and a lock that one Unlock undoes. On a device surface a block-format lock
// that starts inside a block is refused with an exception.
TEST_F(SurfaceCopyModel, LockRectFillsTheRecordOfTheClippedRectangle) {
  constexpr eKind kLockKinds[] = {kSystemPlain, kDefaultPlain, kManagedLevel, kSystemLevel, kMemory};
  constexpr D3DFORMAT kLockFormats[] = {D3DFMT_A8R8G8B8, D3DFMT_R5G6B5, D3DFMT_A8, D3DFMT_DXT1, D3DFMT_DXT5};
  std::mt19937 rng(0x5eed13);
  int locked = 0, empty = 0, thrown = 0;
  for (int round = 0; round < 60; ++round) {
    const eKind kind = kLockKinds[rng() % std::size(kLockKinds)];
    const D3DFORMAT f = kLockFormats[rng() % std::size(kLockFormats)];
    auto side = MakeSide(&headless.device, kind, f, 1 + rng() % 14, 1 + rng() % 14, rng);
    ASSERT_TRUE(side);
    cIJQGraphic4LockableSurface* s = side->surface;
    cJQGraphic4SurfaceLock whole;
    ASSERT_TRUE(s->LockAll(&whole, true));
    uint8* const base = whole.bits;
    const sint32 pitch = whole.pitch;
    s->Unlock(&whole);
    const LONG W = LONG(side->width), H = LONG(side->height);
    auto pick = [&](LONG lo, LONG hi) { return lo + LONG(rng() % ULONG(hi - lo + 1)); };
    for (int i = 0; i < 20; ++i) {
      const sint32 x = pick(-5, W + 2), y = pick(-5, H + 2), w = pick(-2, W + 5), h = pick(-2, H + 5);
      LONG l = x, t = y, cw = w, ch = h;
      if (l < 0) cw += l, l = 0;
      if (t < 0) ch += t, t = 0;
      cw = std::min(cw, W - l);
      ch = std::min(ch, H - t);
      const std::string what = std::string(kKindNames[kind]) + " fmt " + std::to_string(int(f)) + " " +
                               std::to_string(W) + "x" + std::to_string(H) + " lock " + std::to_string(x) + "," +
                               std::to_string(y) + " " + std::to_string(w) + "x" + std::to_string(h);
      cJQGraphic4SurfaceLock lock;
      const sint32 count = s->GetLockCount();
      if (cw > 0 && ch > 0 && IsBlock(f) && kind != kMemory && ((l | t) & 3) != 0) {
        EXPECT_THROW(s->LockRect(&lock, x, y, w, h, rng() % 2), nWKGraphic4::cD3DException) << what;
        EXPECT_EQ(s->GetLockCount(), count) << what;
        EXPECT_EQ(lock.surface, nullptr) << what;
        ++thrown;
        continue;
      }
      ASSERT_TRUE(s->LockRect(&lock, x, y, w, h, rng() % 2)) << what;
      if (cw <= 0 || ch <= 0) {
        EXPECT_EQ(lock.surface, nullptr) << what;
        EXPECT_EQ(lock.bits, nullptr) << what;
        EXPECT_EQ(lock.left | lock.top | lock.right | lock.bottom | lock.pitch, 0) << what;
        EXPECT_EQ(lock.rowBytes | lock.rowCount, 0u) << what;
        EXPECT_EQ(s->GetLockCount(), count) << what;
        ++empty;
        continue;
      }
      ++locked;
      EXPECT_EQ(lock.surface, static_cast<cIJQGraphic4Surface*>(s)) << what;
      EXPECT_EQ(s->GetLockCount(), count + 1) << what;
      EXPECT_EQ(lock.left, l) << what;
      EXPECT_EQ(lock.top, t) << what;
      EXPECT_EQ(lock.right, l + cw) << what;
      EXPECT_EQ(lock.bottom, t + ch) << what;
      EXPECT_EQ(lock.pitch, pitch) << what;
      const size_t offset = IsBlock(f) ? size_t(t / 4) * size_t(pitch) + size_t(l / 4) * BlockBytes(f)
                                       : size_t(t) * size_t(pitch) + size_t(l) * PixelBytes(f);
      EXPECT_EQ(lock.bits, base + offset) << what;
      EXPECT_EQ(lock.rowBytes, RowBytes(f, UINT(cw))) << what;
      if (!IsBlock(f)) {
        EXPECT_EQ(lock.rowCount, UINT(ch)) << what;
      }
      s->Unlock(&lock);
      EXPECT_EQ(lock.surface, nullptr) << what;
      EXPECT_EQ(s->GetLockCount(), count) << what;
    }
  }
  EXPECT_GT(locked, 150);
  EXPECT_GT(empty, 50);
  EXPECT_GT(thrown, 20);
}

// Stretch clipping against exact arithmetic: the destination is cut to the clip, the cuts move
// the source edges in proportion, the source is cut to its bounds and those cuts move the
// destination back; the edges are then truncated, and nothing (or less than a pixel) left on
// either side fails. Seeded rectangles of every shape and scales up and down, against the clip and
// bounds of whole surfaces (at the origin, as the copies pass them).
TEST(SurfaceStretchClipModel, ClipStretchRectsFollowsExactProportions) {
  // A rational number, exact for the sizes used here.
  struct sQ {
    long long n, d;
  };
  const auto q = [](long long n, long long d = 1) { return d < 0 ? sQ{-n, -d} : sQ{n, d}; };
  const auto add = [&](sQ a, sQ b) { return q(a.n * b.d + b.n * a.d, a.d * b.d); };
  const auto sub = [&](sQ a, sQ b) { return q(a.n * b.d - b.n * a.d, a.d * b.d); };
  const auto mul = [&](sQ a, long long n, long long d) { return q(a.n * n, a.d * d); };
  const auto less = [](sQ a, sQ b) { return a.n * b.d < b.n * a.d; };
  const auto trunc = [](sQ a) { return LONG(a.n / a.d); };  // toward zero, as C++ divides
  std::mt19937 rng(0x5eed14);
  auto pick = [&](LONG lo, LONG hi) { return lo + LONG(rng() % ULONG(hi - lo + 1)); };
  int clipped = 0, failed = 0, edges = 0;
  for (int round = 0; round < 20000; ++round) {
    const LONG cx = 0, cy = 0, bx = 0, by = 0;
    const RECT clip{cx, cy, cx + pick(1, 20), cy + pick(1, 20)};
    const RECT bounds{bx, by, bx + pick(1, 20), by + pick(1, 20)};
    // Most rectangles overlap their surface (often reaching past an edge); some lie wholly
    // outside, are empty or are reversed.
    const bool wild = rng() % 5 == 0;
    RECT d{pick(-10, wild ? clip.right + 10 : clip.right - 1), pick(-10, wild ? clip.bottom + 10 : clip.bottom - 1), 0,
           0};
    d.right = wild ? d.left + pick(-2, 30) : pick(std::max(d.left + 1, clip.left + 1), d.left + 30);
    d.bottom = wild ? d.top + pick(-2, 30) : pick(std::max(d.top + 1, clip.top + 1), d.top + 30);
    RECT s{pick(-10, wild ? bounds.right + 10 : bounds.right - 1),
           pick(-10, wild ? bounds.bottom + 10 : bounds.bottom - 1), 0, 0};
    s.right = wild ? s.left + pick(-2, 30) : pick(std::max(s.left + 1, bounds.left + 1), s.left + 30);
    s.bottom = wild ? s.top + pick(-2, 30) : pick(std::max(s.top + 1, bounds.top + 1), s.top + 30);
    // The model, on one axis at a time.
    bool ok = d.right > d.left && d.bottom > d.top && s.right > s.left && s.bottom > s.top;
    RECT wantD{}, wantS{};
    bool borderline = false;
    for (int axis = 0; axis < 2 && ok; ++axis) {
      const long long d0 = axis ? d.top : d.left, d1 = axis ? d.bottom : d.right;
      const long long s0 = axis ? s.top : s.left, s1 = axis ? s.bottom : s.right;
      const long long c0 = axis ? clip.top : clip.left, c1 = axis ? clip.bottom : clip.right;
      const long long b0 = axis ? bounds.top : bounds.left, b1 = axis ? bounds.bottom : bounds.right;
      const long long dsz = d1 - d0, ssz = s1 - s0;
      sQ D0 = q(d0), D1 = q(d1), S0 = q(s0), S1 = q(s1);
      if (less(D0, q(c0))) S0 = add(S0, mul(sub(q(c0), D0), ssz, dsz)), D0 = q(c0);
      if (less(q(c1), D1)) S1 = sub(S1, mul(sub(D1, q(c1)), ssz, dsz)), D1 = q(c1);
      if (less(S0, q(b0))) D0 = add(D0, mul(sub(q(b0), S0), dsz, ssz)), S0 = q(b0);
      if (less(q(b1), S1)) D1 = sub(D1, mul(sub(S1, q(b1)), dsz, ssz)), S1 = q(b1);
      const LONG t[4] = {trunc(D0), trunc(D1), trunc(S0), trunc(S1)};
      // An edge mapped onto a whole pixel may come out of floating-point arithmetic a hair
      // below it and be truncated to the pixel before: the order of those operations is free.
      for (const sQ& e : {D0, D1, S0, S1})
        if (e.d != 1 && e.n % e.d == 0) borderline = true;
      ok = t[1] > t[0] && t[3] > t[2];
      (axis ? wantD.top : wantD.left) = t[0];
      (axis ? wantD.bottom : wantD.right) = t[1];
      (axis ? wantS.top : wantS.left) = t[2];
      (axis ? wantS.bottom : wantS.right) = t[3];
    }
    RECT gotD = d, gotS = s;
    const bool got = JQGraphic4ClipStretchRects(&gotD, clip, &gotS, bounds);
    const auto str = [](const RECT& r) {
      return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
             std::to_string(r.bottom);
    };
    const std::string what = "dest " + str(d) + " clip " + str(clip) + " source " + str(s) + " bounds " + str(bounds);
    if (borderline) {
      ++edges;
      if (got && ok) {
        const auto near = [](const RECT& a, const RECT& b) {
          return std::abs(a.left - b.left) <= 1 && std::abs(a.top - b.top) <= 1 && std::abs(a.right - b.right) <= 1 &&
                 std::abs(a.bottom - b.bottom) <= 1;
        };
        ASSERT_TRUE(near(gotD, wantD) && near(gotS, wantS)) << what;
      }
      continue;
    }
    ASSERT_EQ(got, ok) << what;
    if (!ok) {
      ++failed;
      continue;
    }
    ++clipped;
    ASSERT_EQ(str(gotD), str(wantD)) << what;
    ASSERT_EQ(str(gotS), str(wantS)) << what;
  }
  EXPECT_LT(edges, 10000);
  EXPECT_GT(clipped, 3000);
  EXPECT_GT(failed, 1000);
}

// Image-utility loads of unscaled rectangles (same size on both sides, partly outside either
// surface now and then) in formats without unused bits: whatever the sides are (device surfaces in each
// pool, texture levels, memory images), the clipped destination rectangle takes the source pixels
// unchanged and nothing else changes; a rectangle that clips to nothing is a successful no-op.
TEST_F(SurfaceCopyModel, UnscaledLoadsCopyThePixelsExactly) {
  constexpr eKind kLoadKinds[] = {kSystemPlain, kScratchPlain, kDefaultPlain, kManagedLevel, kSystemLevel, kMemory};
  cJQGraphic4ImageUtility* utility = GetImageUtility();
  ASSERT_NE(utility, nullptr);
  constexpr D3DFORMAT kLoadFormats[] = {D3DFMT_A8R8G8B8, D3DFMT_R5G6B5, D3DFMT_A4R4G4B4, D3DFMT_A1R5G5B5, D3DFMT_A8};
  std::mt19937 rng(0x5eed15);
  int loaded = 0;
  for (int round = 0; round < 200; ++round) {
    const D3DFORMAT f = kLoadFormats[rng() % std::size(kLoadFormats)];
    const eKind sk = kLoadKinds[rng() % std::size(kLoadKinds)], dk = kLoadKinds[rng() % std::size(kLoadKinds)];
    auto src = MakeSide(&headless.device, sk, f, 1 + rng() % 12, 1 + rng() % 12, rng);
    auto dst = MakeSide(&headless.device, dk, f, 1 + rng() % 12, 1 + rng() % 12, rng);
    ASSERT_TRUE(src && dst);
    const sImage from = Seed(*src, rng);
    sImage model = Seed(*dst, rng);
    auto pick = [&](LONG lo, LONG hi) { return lo + LONG(rng() % ULONG(hi - lo + 1)); };
    const LONG w = pick(1, 8), h = pick(1, 8);
    const RECT sr{pick(-3, LONG(src->width) - 1), pick(-3, LONG(src->height) - 1), 0, 0};
    const RECT dr{pick(-3, LONG(dst->width) - 1), pick(-3, LONG(dst->height) - 1), 0, 0};
    RECT s = sr, d = dr;
    s.right = s.left + w, s.bottom = s.top + h, d.right = d.left + w, d.bottom = d.top + h;
    // The model: the part of the rectangle inside both surfaces, at the same offset in each.
    const LONG x0 = std::max({LONG(0), LONG(-s.left), LONG(-d.left)});
    const LONG y0 = std::max({LONG(0), LONG(-s.top), LONG(-d.top)});
    const LONG x1 = std::min({w, LONG(src->width) - s.left, LONG(dst->width) - d.left});
    const LONG y1 = std::min({h, LONG(src->height) - s.top, LONG(dst->height) - d.top});
    if (x1 > x0 && y1 > y0) {
      ++loaded;
      for (LONG y = y0; y < y1; ++y)
        std::memcpy(model.At(d.left + x0, d.top + y), from.At(s.left + x0, s.top + y), size_t(x1 - x0) * PixelBytes(f));
    }
    const std::string what = std::string(kKindNames[sk]) + " -> " + kKindNames[dk] + " fmt " + std::to_string(int(f)) +
                             " " + std::to_string(w) + "x" +
                             std::to_string(h) + " from " + std::to_string(s.left) + "," + std::to_string(s.top) +
                             " to " + std::to_string(d.left) + "," + std::to_string(d.top);
    const uint32 noKey = 0;
    ASSERT_TRUE(utility->LoadSurfaceRect(src->surface, &s, dst->surface, &d, &noKey)) << what;
    const sImage got = Read(*dst);
    for (size_t i = 0; i < model.bytes.size(); ++i)
      if (model.bytes[i] != got.bytes[i]) {
        ADD_FAILURE() << what << ": byte " << i << " is " << int(got.bytes[i]) << ", want " << int(model.bytes[i]);
        break;
      }
  }
  EXPECT_GT(loaded, 60);
}

// Stretching copies (StretchRectFrom) between render targets, from default-pool plain surfaces
// and between plain surfaces: the rectangles are clipped in proportion first (nothing left is a
// successful no-op); a side outside the default pool, or a stretch into a plain surface, is
// refused untouched; an unscaled copy moves the pixels as they are, and a stretch (linear where
// the device filters so) mixes the four source pixels around each destination pixel's centre.
TEST_F(SurfaceCopyModel, StretchRectFromClipsThenCopiesOrMixes) {
  constexpr eKind kStretchKinds[] = {kTarget, kTarget, kDefaultPlain, kDefaultPlain, kSystemPlain};
  const D3DCAPS9* caps = headless.device.driver->GetCurrentCaps();
  const DWORD filters = caps ? caps->StretchRectFilterCaps : 0;
  const bool linear = (filters & D3DPTFILTERCAPS_MINFLINEAR) && (filters & D3DPTFILTERCAPS_MAGFLINEAR);
  std::mt19937 rng(0x5eed16);
  int outcomes[3] = {0, 0, 0}, mixed = 0;
  for (int round = 0; round < 400; ++round) {
    const eKind sk = kStretchKinds[rng() % std::size(kStretchKinds)];
    const eKind dk = kStretchKinds[rng() % std::size(kStretchKinds)];
    const D3DFORMAT f = rng() % 3 ? D3DFMT_A8R8G8B8 : D3DFMT_R5G6B5;
    auto src = MakeSide(&headless.device, sk, f, 1 + rng() % 12, 1 + rng() % 12, rng);
    auto dst = MakeSide(&headless.device, dk, f, 1 + rng() % 16, 1 + rng() % 16, rng);
    ASSERT_TRUE(src && dst);
    const sImage from = Seed(*src, rng);
    sImage model = Seed(*dst, rng);
    auto pick = [&](LONG lo, LONG hi) { return lo + LONG(rng() % ULONG(hi - lo + 1)); };
    const LONG sw = LONG(src->width), sh = LONG(src->height), dw = LONG(dst->width), dh = LONG(dst->height);
    RECT sr{pick(-3, sw - 1), pick(-3, sh - 1), 0, 0}, dr{pick(-3, dw - 1), pick(-3, dh - 1), 0, 0};
    sr.right = sr.left + pick(1, sw + 2);
    sr.bottom = sr.top + pick(1, sh + 2);
    // Half of the copies unscaled.
    if (rng() % 2) {
      dr.right = dr.left + (sr.right - sr.left);
      dr.bottom = dr.top + (sr.bottom - sr.top);
    } else {
      dr.right = dr.left + pick(1, dw + 2);
      dr.bottom = dr.top + pick(1, dh + 2);
    }
    const RECT* srp = rng() % 6 == 0 ? nullptr : &sr;
    const RECT* drp = rng() % 6 == 0 ? nullptr : &dr;
    RECT s = srp ? sr : RECT{0, 0, sw, sh}, d = drp ? dr : RECT{0, 0, dw, dh};
    const bool any = JQGraphic4ClipStretchRects(&d, RECT{0, 0, dw, dh}, &s, RECT{0, 0, sw, sh});
    const bool stretching = (s.right - s.left) != (d.right - d.left) || (s.bottom - s.top) != (d.bottom - d.top);
    eOutcome want = kCopied;
    if (!any)
      want = kNothing;
    else if (sk == kSystemPlain || dk == kSystemPlain || (dk == kDefaultPlain && (stretching || sk != kDefaultPlain)))
      want = kRefused;
    outcomes[want]++;
    if (want == kCopied && stretching && f == D3DFMT_A8R8G8B8 && linear) ++mixed;
    const std::string what = std::string(kKindNames[sk]) + " -> " + kKindNames[dk] + " fmt " + std::to_string(int(f)) +
                             " clipped " + std::to_string(s.left) + "," + std::to_string(s.top) + "," +
                             std::to_string(s.right) + "," + std::to_string(s.bottom) + " to " +
                             std::to_string(d.left) + "," + std::to_string(d.top) + "," + std::to_string(d.right) +
                             "," + std::to_string(d.bottom);
    ASSERT_EQ(dst->surface->StretchRectFrom(drp, src->surface, srp), want != kRefused) << what;
    sImage target = from;
    if (dst->IsTarget()) AsTarget(model), AsTarget(target);
    const sImage got = Read(*dst);
    const double w = s.right - s.left, h = s.bottom - s.top, W = d.right - d.left, H = d.bottom - d.top;
    for (LONG y = 0; y < dh; ++y)
      for (LONG x = 0; x < dw; ++x) {
        uint32 v = 0, m = 0;
        std::memcpy(&v, got.At(x, y), PixelBytes(f));
        std::memcpy(&m, model.At(x, y), PixelBytes(f));
        if (want != kCopied || x < d.left || x >= d.right || y < d.top || y >= d.bottom) {
          ASSERT_EQ(v, m) << what << " untouched at " << x << "," << y;
          continue;
        }
        if (!stretching) {
          uint32 e = 0;
          std::memcpy(&e, target.At(s.left + x - d.left, s.top + y - d.top), PixelBytes(f));
          ASSERT_EQ(v, e) << what << " at " << x << "," << y;
          continue;
        }
        if (f != D3DFMT_A8R8G8B8 || !linear) continue;
        const double u = std::clamp(s.left + (x - d.left + 0.5) * w / W - 0.5, double(s.left), double(s.right - 1));
        const double t = std::clamp(s.top + (y - d.top + 0.5) * h / H - 0.5, double(s.top), double(s.bottom - 1));
        const LONG x0 = LONG(u), y0 = LONG(t), x1 = std::min(x0 + 1, s.right - 1), y1 = std::min(y0 + 1, s.bottom - 1);
        const double ax = u - x0, ay = t - y0;
        for (int shift = 0; shift < 32; shift += 8) {
          auto c = [&](LONG px, LONG py) {
            uint32 p = 0;
            std::memcpy(&p, target.At(px, py), 4);
            return double((p >> shift) & 0xff);
          };
          const double mix =
              (c(x0, y0) * (1 - ax) + c(x1, y0) * ax) * (1 - ay) + (c(x0, y1) * (1 - ax) + c(x1, y1) * ax) * ay;
          ASSERT_LE(std::abs(double((v >> shift) & 0xff) - mix), 1.0) << what << " at " << x << "," << y;
        }
      }
  }
  EXPECT_GT(outcomes[kCopied], 60);
  EXPECT_GT(outcomes[kRefused], 80);
  EXPECT_GT(mixed, 10);
}

}  // namespace
}  // namespace nSurfaceModelTest
