#pragma once
// Shared pieces of the 2D drawing tests: surfaces made through the pooled
// class, a fake canvas service registered with a framework of its own, and
// an independent per-channel model of the pixel formats.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "draw2d/JQDraw2DService.h"
#include "draw2d/JQDrawSurface.h"
#include "draw2d/JQDrawTarget.h"
#include "framework/core/JQFrameWork.h"

namespace d2test {

inline cJQRefPtr<cIJQDrawSurface> NewSurface() {
  cJQRefPtr<cIJQDrawSurface> s;
  cIJQUnknown* object = JQNewDrawSurface();
  EXPECT_TRUE(object && object->QueryInterface(kIIDJQDrawSurface, s.AsOutVoid()));
  return s;
}

inline cJQRefPtr<cIJQDrawSurface> MakeSurface(sint32 w, sint32 h, sint32 code) {
  cJQRefPtr<cIJQDrawSurface> s = NewSurface();
  EXPECT_TRUE(s->Create(w, h, code, cJQPixelFormat::GetBitsPerPixel(code)));
  return s;
}

// The canvas of the graphics layer as the 2D module uses it.
class FakeCanvas : public cJQSystemService, public cIJQDraw2DCanvas, public cIJQDisplayQuery {
 public:
  FakeCanvas() : cJQSystemService(kServiceIdGraphicsCanvas, 0) {}
  bool QueryInterface(uint32 iid, void** out) override {
    if (iid == kIIDGraphicsCanvas) {
      *out = static_cast<cIJQDraw2DCanvas*>(this);
    } else if (iid == kIIDJQDisplayQuery && mnDisplayDepth) {
      *out = static_cast<cIJQDisplayQuery*>(this);
    } else {
      return cJQSystemService::QueryInterface(iid, out);
    }
    AddRef();
    return true;
  }
  JQ_SERVICE_REFCOUNT()
  bool CreateDrawSurface(cIJQDrawSurface** out) override {
    *out = NewSurface().Detach();
    return *out != nullptr;
  }
  void GetPixelFormat(cJQPixelFormat* out) override { *out = mFormat; }
  cIJQDrawSurface* GetTargetSurface() override { return mpTarget; }
  // Display colours of the fake canvas are 0x..RRGGBB words.
  void SplitColor(uint32 native, uint8* r, uint8* g, uint8* b) override {
    *r = uint8(native >> 16);
    *g = uint8(native >> 8);
    *b = uint8(native);
  }
  bool QueryDisplay(uint32 record[5]) override {
    EXPECT_EQ(record[0], 0x40u);
    record[0] = mnDisplayDepth;
    return true;
  }
  cJQPixelFormat mFormat{kPixelFormatX8R8G8B8, 32};
  uint32 mnDisplayDepth = 0;  // 0: no display query interface
  cIJQDrawSurface* mpTarget = nullptr;  // the screen surface handed out (not counted)
};

// A framework with the fake canvas registered, installed while it lives.
class CanvasFrameWork {
 public:
  CanvasFrameWork() : mCanvas(new FakeCanvas()) {
    mCanvas->AddRef();
    EXPECT_TRUE(mFrameWork.RegisterService(mCanvas));
    JQSetFrameWork(&mFrameWork);
  }
  ~CanvasFrameWork() {
    JQSetFrameWork(nullptr);
    mFrameWork.UnregisterService(mCanvas);
    mCanvas->Release();
  }
  FakeCanvas& Canvas() { return *mCanvas; }

 private:
  cJQFrameWork mFrameWork;
  FakeCanvas* mCanvas;
};

// The 2D service registered with the process's framework and started for a
// test's scope; stopped, unregistered and released at its end (also when the
// test fails part-way).
class ServiceOnFrameWork {
 public:
  ServiceOnFrameWork() : mService(new cJQDraw2DService()) {
    mService->AddRef();
    mbRegistered = JQFrameWorkInstance()->RegisterService(mService);
    EXPECT_TRUE(mbRegistered);
    mService->Start();
  }
  ~ServiceOnFrameWork() {
    mService->Stop();
    if (mbRegistered) JQFrameWorkInstance()->UnregisterService(mService);
    mService->Release();
  }
  cJQDraw2DService* operator->() { return mService; }
  // A new 32-bit ARGB surface of the service and its draw-target face; false
  // when the service or the surface refuses.
  bool NewTargetSurface(sint32 width, sint32 height, cJQRefPtr<cIJQDrawSurface>& surface,
                        cJQRefPtr<cIJQDrawTarget>& target) {
    cIJQDrawSurface* raw = nullptr;
    if (!mService->CreateSurface(&raw, width, height, kPixelFormatA8R8G8B8) || !raw) return false;
    surface.Attach(raw);
    return surface->QueryInterface(kIIDJQDrawTarget, target.AsOutVoid());
  }

 private:
  cJQDraw2DService* mService;
  bool mbRegistered = false;
};

// ---- The formats, one channel at a time (written from the format table,
// independent of the conversion templates).
struct Channels {
  uint32 a, r, g, b;  // raw field values
  int an, rn, gn, bn;  // field widths; an 0: no alpha (opaque)
};

inline Channels Split(sint32 code, uint32 p) {
  switch (code) {
    case 4: return {1, (p >> 10) & 31, (p >> 5) & 31, p & 31, 0, 5, 5, 5};  // X bit ignored
    case 5: return {1, (p >> 11) & 31, (p >> 5) & 63, p & 31, 0, 5, 6, 5};
    case 6: return {(p >> 15) & 1, (p >> 10) & 31, (p >> 5) & 31, p & 31, 1, 5, 5, 5};
    case 7: return {(p >> 12) & 15, (p >> 8) & 15, (p >> 4) & 15, p & 15, 4, 4, 4, 4};
    case 8: return {1, (p >> 16) & 255, (p >> 8) & 255, p & 255, 0, 8, 8, 8};
    default: return {p >> 24, (p >> 16) & 255, (p >> 8) & 255, p & 255, 8, 8, 8, 8};
  }
}

// Widening by the listed formulas, narrowing by truncation.
inline uint32 Move(uint32 c, int from, int to) {
  if (from == to) return c;
  if (to < from) return c >> (from - to);
  if (from == 1) return c ? (1u << to) - 1 : 0;
  if (from == 4 && to == 5) return (c << 1) | (c >> 3);
  if (from == 4 && to == 6) return (c << 2) | (c >> 2);
  if (from == 4 && to == 8) return c * 17;
  if (from == 5 && to == 6) return (c << 1) | (c >> 4);
  if (from == 5 && to == 8) return (c << 3) | (c >> 2);
  if (from == 6 && to == 8) return (c << 2) | (c >> 4);
  ADD_FAILURE() << "no widening " << from << "->" << to;
  return 0;
}

inline uint32 ModelConvert(sint32 dst, sint32 src, uint32 p) {
  const Channels s = Split(src, p);
  // Alpha of the source as 8 bits (opaque when it has none).
  const uint32 a8 = s.an ? Move(s.a, s.an, 8) : 255;
  switch (dst) {
    case 4:
    case 6: {
      const uint32 a = dst == 4 ? 1 : a8 >> 7;
      return (a << 15) | (Move(s.r, s.rn, 5) << 10) | (Move(s.g, s.gn, 5) << 5) | Move(s.b, s.bn, 5);
    }
    case 5: return (Move(s.r, s.rn, 5) << 11) | (Move(s.g, s.gn, 6) << 5) | Move(s.b, s.bn, 5);
    case 7: {
      const uint32 a = s.an ? Move(s.a, s.an, 4) : 15;
      return (a << 12) | (Move(s.r, s.rn, 4) << 8) | (Move(s.g, s.gn, 4) << 4) | Move(s.b, s.bn, 4);
    }
    case 8: return 0xFF000000u | (Move(s.r, s.rn, 8) << 16) | (Move(s.g, s.gn, 8) << 8) | Move(s.b, s.bn, 8);
    default: {
      const uint32 a = s.an ? Move(s.a, s.an, 8) : 255;
      return (a << 24) | (Move(s.r, s.rn, 8) << 16) | (Move(s.g, s.gn, 8) << 8) | Move(s.b, s.bn, 8);
    }
  }
}

inline uint32 BytesOf(sint32 code) { return code >= 8 ? 4 : 2; }

inline uint32 Load(const uint8* p, uint32 bytes) {
  uint32 v = 0;
  std::memcpy(&v, p, bytes);
  return v;
}
inline void Store(uint8* p, uint32 bytes, uint32 v) { std::memcpy(p, &v, bytes); }

// A draw target over a plain surface, with the given paint context, as a surface.
inline cJQRefPtr<cIJQDrawSurface> DrawTargetOver(cIJQPaintContext* pc, cIJQDrawSurface* surface) {
  cIJQUnknown* o = JQNewDrawTarget();
  cJQRefPtr<cIJQDrawTarget> t;
  EXPECT_TRUE(o->QueryInterface(kIIDJQDrawTarget, t.AsOutVoid()));
  EXPECT_TRUE(t->Attach(pc, surface));
  cJQRefPtr<cIJQDrawSurface> s;
  EXPECT_TRUE(t->QueryInterface(kIIDJQDrawSurface, s.AsOutVoid()));
  return s;
}

}  // namespace d2test
