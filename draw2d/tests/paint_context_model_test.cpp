// The paint context against an independent model of its state: seeded
// sequences of state calls (state and attribute stacks, pops past the
// bottom, clips empty, off the surface and huge, translations, colours,
// alpha, blend modes, line widths, re-aiming at another surface) and of
// drawing calls (rectangles, the clip, points, lines, images and tiles), run
// through the public entry points on real software surfaces. After every
// call the reported state is compared with the model; after every draw the
// pixels read back are compared with the model's picture, and what was
// handed to the low-level context (only changed attributes, in order, and
// the clip) with what the model expects. The same runs on a device context
// (the device-neutral base over a small software rasteriser) compare the
// pixels at flushes and when the context leaves a target.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <sstream>
#include <string>

#include "draw2d/JQDraw2DService.h"
#include "draw2d/JQPaintContext.h"
#include "draw2d/blit/JQBlitEngine.h"
#include "draw2d/device/JQDrawContext.h"
#include "draw2d/device/tests/draw_context_test_support.h"
#include "draw2d_test_support.h"
#include "paint_service_fixture.h"

namespace paint_model {
namespace {

using d2test::MakeSurface;
using draw_context_test::Blend;
using draw_context_test::RasterDevice;

// A software draw context that writes down the attribute and clip
// hand-overs it gets and passes every call on.
class RecordingContext final : public cIJQDrawContext {
 public:
  explicit RecordingContext(cJQBlitEngine* inner) : mpInner(inner) { mpInner->AddRef(); }
  bool QueryInterface(uint32 iid, void** out) override { return mpInner->QueryInterface(iid, out); }
  uint32 AddRef() override { return ++mnRefs; }
  uint32 Release() override {
    const uint32 n = --mnRefs;
    if (n == 0) {
      mpInner->Release();
      delete this;
    }
    return n;
  }
  bool SetTarget(cIJQUnknown* s) override { return mpInner->SetTarget(s); }
  void ReleaseTarget() override { mpInner->ReleaseTarget(); }
  bool GetTargetRect(cJQDrawRect* out) override { return mpInner->GetTargetRect(out); }
  bool SetClipRect(const cJQDrawRect& r) override {
    log << "clip " << r.left << "," << r.top << "," << r.right << "," << r.bottom << " ";
    return mpInner->SetClipRect(r);
  }
  void SetColors(uint32 first, uint32 count, const uint32* argb) override { mpInner->SetColors(first, count, argb); }
  void SetBlendMode(sint32 m) override {
    log << "blend " << m << " ";
    mpInner->SetBlendMode(m);
  }
  void SetPremultipliedAlpha(uint8 f) override {
    log << "premultiplied " << int(f) << " ";
    mpInner->SetPremultipliedAlpha(f);
  }
  void SetModulate(uint8 f) override {
    log << "modulate " << int(f) << " ";
    mpInner->SetModulate(f);
  }
  void SetAntialias(uint8 f) override {
    log << "antialias " << int(f) << " ";
    mpInner->SetAntialias(f);
  }
  void SetLineWidth(float32 w) override {
    log << "width " << w << " ";
    mpInner->SetLineWidth(w);
  }
  void SetGradient(const float32* v, float32 x, float32 y) override { mpInner->SetGradient(v, x, y); }
  bool SetSource(cIJQDrawSurface* s, float32 ox, float32 oy, float32 sx, float32 sy, cJQDrawRect* out) override {
    return mpInner->SetSource(s, ox, oy, sx, sy, out);
  }
  void ClearTileRect() override { mpInner->ClearTileRect(); }
  void SetTileRect(const cJQDrawRect& r) override { mpInner->SetTileRect(r); }
  void Flush() override { mpInner->Flush(); }
  bool EndDraw() override { return mpInner->EndDraw(); }
  bool BeginDraw() override { return mpInner->BeginDraw(); }
  bool LockPixels(cJQPixelBuffer* out, uint8 ro) override { return mpInner->LockPixels(out, ro); }
  void UnlockPixels() override { mpInner->UnlockPixels(); }
  sint32 DrawPrimitives(sint32 kind, const float32* p, sint32 n) override {
    return mpInner->DrawPrimitives(kind, p, n);
  }
  void DrawSpans(const cJQSpan* s, sint32 n) override { mpInner->DrawSpans(s, n); }

  std::ostringstream log;

 private:
  cJQBlitEngine* mpInner;
  uint32 mnRefs = 0;
};

struct RecordingFactory : cIJQDrawContextFactory {
  uint32 AddRef() override { return 1; }
  uint32 Release() override { return 1; }
  bool CreateDrawContext(cIJQUnknown*, cIJQDrawContext** out) override {
    if (device) {
      auto* d = new RasterDevice();
      d->packed = true;  // sources in pieces away from their own positions
      d->AddRef();
      *out = d;
      last = nullptr;
      return true;
    }
    cJQBlitEngine* engine = JQNewBlitEngine();
    if (!engine) return false;
    last = new RecordingContext(engine);
    last->AddRef();
    *out = last;
    return true;
  }
  RecordingContext* last = nullptr;  // the newest software context (held by its paint context)
  bool device = false;               // make device contexts instead
};

class PaintModelTest : public d2test::PaintServiceTest<RecordingFactory> {
 protected:
  // Seeded sequences of calls, each step checked against the model.
  void RunSequences(bool device, std::initializer_list<uint32> seeds);
};

std::string RectText(const cJQDrawRect& r) {
  std::ostringstream o;
  o << r.left << "," << r.top << "," << r.right << "," << r.bottom;
  return o.str();
}

bool Same(const cJQDrawRect& a, const cJQDrawRect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Integer intersection, all zero without overlap (64-bit, so that it does not
// share the code's arithmetic).
cJQDrawRect Cut(const cJQDrawRect& a, const cJQDrawRect& b) {
  const sint64 l = std::max<sint64>(a.left, b.left), t = std::max<sint64>(a.top, b.top);
  const sint64 r = std::min<sint64>(a.right, b.right), btm = std::min<sint64>(a.bottom, b.bottom);
  if (l >= r || t >= btm) return {0, 0, 0, 0};
  return {sint32(l), sint32(t), sint32(r), sint32(btm)};
}

// The model of one paint context and the pictures of its surfaces.
struct Model {
  struct Attr {
    uint8 aa = 0, mod = 0, prem = 0;
    sint32 blend = 0;
    float32 width = 1.0f;
  };
  struct State {
    float32 tx, ty;
    cJQDrawRect clip;
  };
  float32 tx = 0, ty = 0;
  cJQDrawRect clip{}, bounds{}, appliedClip{};
  std::vector<State> states;
  Attr attr, applied;
  sint32 appliedIntWidth = 1;
  std::vector<Attr> attrStack;
  bool attrChanged = false, clipChanged = false;
  uint32 colour = 0;
  sint32 suspend = 0;
  std::vector<uint32>* picture = nullptr;  // of the current target
  sint32 w = 0, h = 0;
  bool device = false;  // drawing on the raster device

  // Shapes whose pixels the model knows: all but the software engine's
  // anti-aliased ones (a device fills rectangles itself either way).
  bool Exact() const { return device || !attr.aa; }

  // What the next drawn shape hands over, and the model brought up to date.
  std::string HandOver(const cJQDrawRect& effective) {
    std::ostringstream o;
    if (attrChanged) {
      attrChanged = false;
      if (attr.blend != applied.blend) o << "blend " << (applied.blend = attr.blend) << " ";
      if (attr.prem != applied.prem) o << "premultiplied " << int(applied.prem = attr.prem) << " ";
      if (attr.mod != applied.mod) o << "modulate " << int(applied.mod = attr.mod) << " ";
      if (attr.aa != applied.aa) o << "antialias " << int(applied.aa = attr.aa) << " ";
      if (attr.width != applied.width) {
        applied.width = attr.width;
        const sint32 r = sint32(attr.width + 0.5f);
        appliedIntWidth = r ? r : 1;
        o << "width " << attr.width << " ";
      }
    }
    if (clipChanged) {
      clipChanged = false;
      if (!Same(effective, appliedClip)) {
        appliedClip = effective;
        o << "clip " << RectText(effective) << " ";
      }
    }
    return o.str();
  }

  bool Visible(sint64 x, sint64 y, const cJQDrawRect& c) const {
    return x >= c.left && x < c.right && y >= c.top && y < c.bottom && x >= 0 && y >= 0 && x < w && y < h;
  }
  // A plain fill of one pixel with the current colour and blend switch.
  void Paint(sint64 x, sint64 y, const cJQDrawRect& c) {
    if (!Visible(x, y, c)) return;
    uint32& d = (*picture)[size_t(y * w + x)];
    if (applied.blend <= 0 || (device && applied.blend == 2)) {
      d = colour;
      return;
    }
    if (device) {
      d = Blend(d, colour);
      return;
    }
    const sint32 a = sint32(colour >> 24), weight = a + (a >> 7);
    uint32 out = 0xFF000000u;
    for (int shift = 0; shift <= 16; shift += 8) {
      const sint32 cc = sint32((colour >> shift) & 255), dd = sint32((d >> shift) & 255);
      out |= uint32(dd + (((cc - dd) * weight + 128) >> 8)) << shift;
    }
    d = out;
  }
};

void PaintModelTest::RunSequences(bool device, std::initializer_list<uint32> seeds) {
  mFactory.device = device;
  for (const uint32 seed : seeds) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    // Two targets of different sizes; the context is re-aimed between them.
    const sint32 sizes[2][2] = {{37, 29}, {23, 41}};
    cJQRefPtr<cIJQDrawSurface> targets[2] = {MakeSurface(37, 29, kPixelFormatA8R8G8B8),
                                              MakeSurface(23, 41, kPixelFormatA8R8G8B8)};
    std::vector<uint32> pictures[2];
    for (int i = 0; i < 2; ++i) {
      pictures[i].assign(size_t(sizes[i][0] * sizes[i][1]), 0xFF204060u);
      targets[i]->Fill(0xFF204060u, nullptr);
    }
    // An opaque source of distinct pixels for images and tiles.
    const sint32 sw = 9, sh = 7;
    auto src = MakeSurface(sw, sh, kPixelFormatA8R8G8B8);
    for (sint32 y = 0; y < sh; ++y)
      for (sint32 x = 0; x < sw; ++x)
        src->SetPixel(x, y, 0xFF000000u | uint32(0x10000 * (x + 1) + 0x100 * (y + 1) + 0x55));

    cJQRefPtr<cIJQPaintContext> p;
    ASSERT_TRUE(JQNewPaintContext()->QueryInterface(kIIDJQPaintContext, p.AsOutVoid()));
    auto* pc = static_cast<cJQPaintContext*>(p.get());
    Model m;
    m.device = device;
    int current = 0;
    // The pixels of a target against the model's picture.
    const auto compare = [&](int which, const char* when) {
      const sint32 tw = sizes[which][0], th = sizes[which][1];
      for (sint32 y = 0; y < th; ++y)
        for (sint32 x = 0; x < tw; ++x)
          ASSERT_EQ(targets[which]->GetPixel(x, y), pictures[which][size_t(y * tw + x)])
              << when << ", pixel " << x << "," << y;
    };
    const auto aim = [&](int which) {
      const int before = current;
      current = which;
      ASSERT_TRUE(p->SetTarget(targets[which].get()));
      if (m.picture) compare(before, "the target left");
      m.w = sizes[which][0];
      m.h = sizes[which][1];
      m.picture = &pictures[which];
      m.clip = m.bounds = m.appliedClip = {0, 0, m.w, m.h};
      m.tx = m.ty = 0;
      m.clipChanged = false;
      m.suspend = 0;
      if (mFactory.last) mFactory.last->log.str("");
    };
    aim(0);

    std::mt19937 rng(seed);
    const auto pick = [&](sint32 lo, sint32 hi) { return sint32(sint64(lo) + sint64(rng() % uint64(sint64(hi) - lo + 1))); };
    const auto coord = [&](sint32 size) -> sint32 {
      switch (rng() % 12) {
        case 0: return std::numeric_limits<sint32>::min() + pick(0, 2);
        case 1: return std::numeric_limits<sint32>::max() - pick(0, 2);
        case 2: return pick(-(1 << 30), 1 << 30);
        default: return pick(-12, size + 12);
      }
    };
    const auto rect = [&](sint32 rw, sint32 rh) {
      return cJQDrawRect{coord(rw), coord(rh), coord(rw), coord(rh)};
    };
    const auto nearRect = [&]() {
      const sint32 l = pick(-10, m.w + 5), t = pick(-10, m.h + 5);
      return cJQDrawRect{l, t, l + pick(-2, 20), t + pick(-2, 20)};
    };
    const uint32 alphas[] = {0x00, 0xFF, 0x80, 0x7F, 0x01};

    std::string trail;  // the calls so far, for the failure message
    int drawsCompared = 0, drawsThatPainted = 0;  // compared, and with pixels changed since the last comparison
    std::vector<uint32> seen[2] = {pictures[0], pictures[1]};
    for (int step = 0; step < 6000; ++step) {
      sint32 op = pick(0, 27);
      if (device && (op == 22 || op == 23)) op = 19;  // points and lines become quads of their own
      std::ostringstream what;
      bool drew = false;
      std::string expectedLog;
      if (op >= 24 && m.attr.mod) {
        // Images are drawn as copies: unmodulated,
        p->SetModulate(0);
        m.attr.mod = 0;
        m.attrChanged = true;
        what << "SetModulate 0; ";
      }
      if (op >= 24 && m.attr.blend > 0) {
        // Nor blended (a textured blend weighs by the colour's alpha).
        p->SetBlendMode(0);
        m.attr.blend = 0;
        m.attrChanged = true;
        what << "SetBlendMode 0; ";
      }
      switch (op) {
        case 0:
          p->PushState();
          m.states.push_back({m.tx, m.ty, m.clip});
          what << "PushState";
          break;
        case 1:
        case 2:
          p->PopState();
          if (!m.states.empty()) {
            m.tx = m.states.back().tx, m.ty = m.states.back().ty, m.clip = m.states.back().clip;
            m.states.pop_back();
            m.clipChanged = true;
          }
          what << "PopState";
          break;
        case 3:
          p->ResetClip();
          m.clip = m.bounds;
          m.clipChanged = true;
          what << "ResetClip";
          break;
        case 4:
        case 5: {
          const cJQDrawRect r = rng() % 3 ? nearRect() : rect(m.w, m.h);
          p->IntersectClip(r);
          const auto mv = [](sint32 v, float32 t) {
            return sint32(std::clamp(std::trunc(double(v) + double(t)), -2147483648.0, 2147483647.0));
          };
          m.clip = Cut(m.clip, {mv(r.left, m.tx), mv(r.top, m.ty), mv(r.right, m.tx), mv(r.bottom, m.ty)});
          m.clipChanged = true;
          what << "IntersectClip " << RectText(r);
          break;
        }
        case 6: {
          const cJQDrawRect r = rng() % 3 ? nearRect() : rect(m.w, m.h);
          p->IntersectClipUntranslated(r);
          m.clip = Cut(m.clip, r);
          m.clipChanged = true;
          what << "IntersectClipUntranslated " << RectText(r);
          break;
        }
        case 7: {
          const cJQDrawPoint d{pick(-9, 9), pick(-9, 9)};
          p->Translate(d);
          m.tx += float32(d.x), m.ty += float32(d.y);
          what << "Translate " << d.x << "," << d.y;
          break;
        }
        case 8: {
          const cJQDrawPoint d = rng() % 8 ? cJQDrawPoint{pick(-12, 12), pick(-12, 12)}
                                           : cJQDrawPoint{pick(-(1 << 20), 1 << 20), pick(-(1 << 20), 1 << 20)};
          p->SetTranslation(d);
          m.tx = float32(d.x), m.ty = float32(d.y);
          what << "SetTranslation " << d.x << "," << d.y;
          break;
        }
        case 9:
          p->PushAttributes();
          m.attrStack.push_back(m.attr);
          what << "PushAttributes";
          break;
        case 10:
          p->PopAttributes();
          if (!m.attrStack.empty()) {
            m.attr = m.attrStack.back();
            m.attrStack.pop_back();
            m.attrChanged = true;
          }
          what << "PopAttributes";
          break;
        case 11: {
          const sint32 modes[] = {-1, 0, 0, 1, 1, 2, 3, 7};
          const sint32 mode = modes[rng() % 8];
          p->SetBlendMode(mode);
          m.attr.blend = mode;
          m.attrChanged = true;
          what << "SetBlendMode " << mode;
          break;
        }
        case 12: {
          const uint8 f = uint8(rng() % 3 ? 0 : pick(1, 255));
          if (rng() % 5 == 0) {
            p->ResetAttributes();
            m.attr = Model::Attr{};
            what << "ResetAttributes";
          } else if (rng() % 2) {
            p->SetPremultiplied(f);
            m.attr.prem = f;
            what << "SetPremultiplied " << int(f);
          } else {
            p->SetModulate(f);
            m.attr.mod = f;
            what << "SetModulate " << int(f);
          }
          m.attrChanged = true;
          break;
        }
        case 13: {
          const uint8 f = uint8(rng() % 4 ? 0 : 1);
          p->SetAntialias(f);
          m.attr.aa = f;
          m.attrChanged = true;
          what << "SetAntialias " << int(f);
          break;
        }
        case 14: {
          const float32 widths[] = {-3.0f, 0.0f, 0.4f, 0.5f,
                                    1.0f,  2.5f, 7.0f, std::numeric_limits<float32>::quiet_NaN()};
          const float32 wd = widths[rng() % 8];
          p->SetLineWidth(wd);
          m.attr.width = wd > 0.0f ? wd : 0.0f;
          m.attrChanged = true;
          what << "SetLineWidth " << wd;
          break;
        }
        case 15:
        case 16: {
          const uint32 c = (alphas[rng() % 5] << 24) | (rng() & 0xFFFFFF);
          const sint32 index = rng() % 3 ? 0 : pick(0, 3);
          if (index == 0 && rng() % 2)
            p->SetColor(c);
          else
            p->SetColorAt(index, c);
          if (index == 0) m.colour = c;
          what << "SetColorAt " << index << " " << std::hex << c << std::dec;
          break;
        }
        case 17: {
          // Suspended and resumed again (nested, with a resume too many).
          const sint32 n = pick(1, 3);
          for (sint32 i = 0; i < n; ++i) p->Suspend();
          EXPECT_TRUE(p->IsSuspended());
          for (sint32 i = 0; i <= n; ++i) p->Resume();
          EXPECT_FALSE(p->IsSuspended());
          what << "Suspend x" << n;
          break;
        }
        case 18:
          if (rng() % 6 == 0) {
            if (rng() % 3 == 0) {
              // A while without a target: state is kept, nothing is drawn,
              // and a blend set meanwhile holds on the next target.
              ASSERT_TRUE(p->SetTarget(nullptr));
              ASSERT_FALSE(p->HasTarget());
              p->SetBlendMode(1);
              m.attr.blend = 1;
              m.attrChanged = true;
              p->FillRect({0, 0, 100, 100});
              p->FillClip();
              ASSERT_TRUE(p->DrawImage(src.get(), {0, 0, 2, 2}, {0, 0, 4, 4}));
              what << "SetTarget none; SetBlendMode 1; FillRect; FillClip; DrawImage; ";
            }
            aim(1 - current);
            what << "SetTarget " << (1 - current);
            break;
          }
          [[fallthrough]];
        case 19:
        case 20: {
          const cJQDrawRect r = rng() % 3 ? nearRect() : rect(m.w, m.h);
          p->FillRect(r);
          what << "FillRect " << RectText(r);
          drew = true;
          const double lim = 4194304.0;
          const auto at = [&](sint32 v, float32 t) { return std::clamp(double(v) + double(t), -lim, lim); };
          const double l = at(r.left, m.tx), t = at(r.top, m.ty), rr = at(r.right, m.tx), b = at(r.bottom, m.ty);
          if (r.right > r.left && r.bottom > r.top) {
            expectedLog = m.HandOver(m.clip);
            if (m.Exact())
              for (sint64 y = std::max<sint64>(0, sint64(t)); y < std::min<sint64>(m.h, sint64(b)); ++y)
                for (sint64 x = std::max<sint64>(0, sint64(l)); x < std::min<sint64>(m.w, sint64(rr)); ++x)
                  m.Paint(x, y, m.clip);
          }
          break;
        }
        case 21:
          p->FillClip();
          what << "FillClip";
          drew = true;
          expectedLog = m.HandOver(m.clip);
          if (m.Exact())
            for (sint64 y = 0; y < m.h; ++y)
              for (sint64 x = 0; x < m.w; ++x) m.Paint(x, y, m.clip);
          break;
        case 22: {
          const sint32 x = pick(-20, m.w + 20), y = pick(-20, m.h + 20);
          p->DrawPoint(float32(x), float32(y));
          what << "DrawPoint " << x << "," << y;
          drew = true;
          expectedLog = m.HandOver(m.clip);
          if (m.Exact()) m.Paint(sint64(x + m.tx), sint64(y + m.ty), m.clip);
          break;
        }
        case 23: {
          // Horizontal or vertical, either direction: from the first pixel up
          // to the last, which is left out.
          const bool across = rng() % 2;
          const sint32 a0 = pick(-20, 50), a1 = pick(-20, 50), b = pick(-20, 50);
          if (across)
            p->DrawLine(float32(a0), float32(b), float32(a1), float32(b));
          else
            p->DrawLine(float32(b), float32(a0), float32(b), float32(a1));
          what << "DrawLine " << (across ? "across " : "down ") << a0 << "->" << a1 << " at " << b;
          drew = true;
          expectedLog = m.HandOver(m.clip);
          if (m.Exact()) {
            const sint32 step1 = a1 > a0 ? 1 : -1;
            for (sint32 a = a0; a != a1; a += step1) {
              if (across)
                m.Paint(sint64(a + m.tx), sint64(b + m.ty), m.clip);
              else
                m.Paint(sint64(b + m.tx), sint64(a + m.ty), m.clip);
            }
          }
          break;
        }
        case 24:
        case 25: {
          // An image part, unscaled or enlarged by a whole factor, partly off
          // the image at times.
          const sint32 k = pick(1, 3), kx = rng() % 2 ? k : 1;
          const cJQDrawRect s{pick(-2, sw - 1), pick(-2, sh - 1), 0, 0};
          cJQDrawRect sr{s.left, s.top, s.left + pick(1, 6), s.top + pick(1, 5)};
          const sint32 dl = pick(-10, m.w), dt = pick(-10, m.h);
          const cJQDrawRect d{dl, dt, dl + (sr.right - sr.left) * kx, dt + (sr.bottom - sr.top) * k};
          ASSERT_TRUE(p->DrawImage(src.get(), sr, d));
          what << "DrawImage " << RectText(sr) << " to " << RectText(d);
          drew = true;
          // The image lands with its corner at the origin below; drawing is
          // cut to where it lands.
          const double ox = double(d.left) - double(sr.left) * kx + m.tx;
          const double oy = double(d.top) - double(sr.top) * k + m.ty;
          const cJQDrawRect lands{sint32(ox), sint32(oy), sint32(ox) + sw * kx, sint32(oy) + sh * k};
          // A device context answers false to a source (it is still set), so
          // the paint context narrows no clip there: the device keeps the
          // drawing inside the source itself.
          const cJQDrawRect eff = device ? m.clip : Cut(m.clip, lands);
          m.clipChanged = true;  // by the texture
          expectedLog = m.HandOver(eff);
          m.clipChanged = true;  // the texture cleared afterwards
          if (m.Exact())
            for (sint64 y = 0; y < m.h; ++y)
              for (sint64 x = 0; x < m.w; ++x) {
                if (!(x >= d.left + m.tx && x < d.right + m.tx && y >= d.top + m.ty && y < d.bottom + m.ty)) continue;
                if (!m.Visible(x, y, Cut(m.clip, lands))) continue;
                const sint64 u = sint64(std::floor((double(x) - ox) / kx));
                const sint64 v = sint64(std::floor((double(y) - oy) / k));
                (*m.picture)[size_t(y * m.w + x)] = src->GetPixel(sint32(u), sint32(v));
              }
          break;
        }
        case 26:
        case 27: {
          // Tiles of every size from one pixel up, repeated from the
          // destination's corner moved by (dx, dy).
          const sint32 tl = pick(0, sw - 1), tt = pick(0, sh - 1);
          const cJQDrawRect t{tl, tt, tl + pick(1, std::min(3, sw - tl)), tt + pick(1, std::min(3, sh - tt))};
          const sint32 dl = pick(-10, m.w), dtop = pick(-10, m.h);
          const cJQDrawRect d{dl, dtop, dl + pick(1, 20), dtop + pick(1, 20)};
          const sint32 dx = pick(-5, 5), dy = pick(-5, 5);
          ASSERT_TRUE(p->DrawImageTiled(src.get(), t, d, dx, dy));
          what << "DrawImageTiled " << RectText(t) << " over " << RectText(d) << " from " << dx << "," << dy;
          drew = true;
          m.clipChanged = true;  // by the texture
          expectedLog = m.HandOver(m.clip);
          m.clipChanged = true;  // the texture cleared afterwards
          const sint64 ox = sint64(d.left + dx + m.tx), oy = sint64(d.top + dy + m.ty);
          const sint64 W = t.right - t.left, H = t.bottom - t.top;
          if (m.Exact())
            for (sint64 y = 0; y < m.h; ++y)
              for (sint64 x = 0; x < m.w; ++x) {
                if (!(x >= d.left + m.tx && x < d.right + m.tx && y >= d.top + m.ty && y < d.bottom + m.ty)) continue;
                if (!m.Visible(x, y, m.clip)) continue;
                const sint64 u = t.left + (((x - ox) % W) + W) % W, v = t.top + (((y - oy) % H) + H) % H;
                (*m.picture)[size_t(y * m.w + x)] = src->GetPixel(sint32(u), sint32(v));
              }
          break;
        }
      }
      trail += what.str() + "; ";
      if (trail.size() > 1500) trail.erase(0, trail.size() - 1500);
      SCOPED_TRACE("step " + std::to_string(step) + ", calls: " + trail);

      // The state reported is the model's.
      cJQDrawRect r;
      ASSERT_TRUE(Same(*p->GetClip(&r), m.clip)) << "clip " << RectText(r) << ", model " << RectText(m.clip);
      ASSERT_TRUE(Same(*p->GetBounds(&r), m.bounds)) << RectText(r);
      cJQDrawPoint tr;
      p->GetTranslation(&tr);
      ASSERT_EQ(tr.x, sint32(m.tx));
      ASSERT_EQ(tr.y, sint32(m.ty));
      ASSERT_EQ(p->GetStateDepth(), sint32(m.states.size()));
      ASSERT_EQ(pc->GetLineWidth(), m.attr.width);
      if (!drew) continue;

      // What reached the low-level context, and the pixels.
      if (RecordingContext* rec = mFactory.last) {
        ASSERT_EQ(rec->log.str(), expectedLog);
        rec->log.str("");
      }
      ASSERT_TRUE(Same(pc->GetAppliedClip(), m.appliedClip)) << RectText(pc->GetAppliedClip());
      ASSERT_EQ(pc->GetAppliedLineWidth(), m.appliedIntWidth);
      std::vector<uint32>& pic = *m.picture;
      // The device draws what it has batched at a flush (or earlier).
      if (device && step % 4 != 0) continue;
      if (device) p->Flush();
      for (sint32 y = 0; y < m.h; ++y)
        for (sint32 x = 0; x < m.w; ++x) {
          const uint32 got = targets[current]->GetPixel(x, y);
          uint32& want = pic[size_t(y * m.w + x)];
          if (!m.Exact()) {
            // Anti-aliased edges are the engine's own: only pixels outside the
            // clip are known to stay as they were.
            const bool inside = x >= m.appliedClip.left && x < m.appliedClip.right && y >= m.appliedClip.top &&
                                y < m.appliedClip.bottom;
            if (!inside) {
              ASSERT_EQ(got, want) << "pixel " << x << "," << y << " outside the clip";
            }
            want = got;
            continue;
          }
          ASSERT_EQ(got, want) << "pixel " << x << "," << y;
        }
      ++drawsCompared;
      drawsThatPainted += pic != seen[current];
      seen[current] = pic;
    }
    EXPECT_GT(drawsCompared, device ? 500 : 2000);
    EXPECT_GT(drawsThatPainted, device ? 40 : 150);
  }
}

TEST_F(PaintModelTest, SeededCallSequencesMatchTheModel) {
  RunSequences(false, {0x5A1C7u, 1u, 2u, 3u, 0xBEEFu, 77u, 4242u, 9001u});
}

// The same on a device context: rectangles, the clip, images and tiles of
// every size reach the device base as quads, batched until a flush.
TEST_F(PaintModelTest, SeededCallSequencesOnADeviceMatchTheModel) {
  RunSequences(true, {0xD1u, 5u, 6u, 0xCAFEu});
}

// Attributes set while the context has no target, or just before it is aimed
// at another surface, are not yet handed over; the next shape on the new
// target still draws with them.
TEST_F(PaintModelTest, AttributesSetBeforeATargetApplyToItsFirstShape) {
  auto first = MakeSurface(4, 4, kPixelFormatA8R8G8B8), second = MakeSurface(4, 4, kPixelFormatA8R8G8B8);
  first->Fill(0xFF000000u, nullptr);
  second->Fill(0xFF000000u, nullptr);
  cJQRefPtr<cIJQPaintContext> p;
  ASSERT_TRUE(JQNewPaintContext()->QueryInterface(kIIDJQPaintContext, p.AsOutVoid()));
  auto* pc = static_cast<cJQPaintContext*>(p.get());
  // Half-transparent white blended over black: 0x80 each (weight 129).
  p->SetBlendMode(1);
  p->SetLineWidth(3.0f);
  p->SetColor(0x80FFFFFFu);
  ASSERT_TRUE(p->SetTarget(first.get()));
  p->FillRect({0, 0, 2, 2});
  EXPECT_EQ(first->GetPixel(0, 0), 0xFF808080u) << "blend set before the first target";
  EXPECT_EQ(pc->GetAppliedLineWidth(), 3);
  // Changed on one target, re-aimed before any shape: the change holds.
  p->SetBlendMode(0);
  p->SetLineWidth(5.0f);
  ASSERT_TRUE(p->SetTarget(second.get()));
  p->FillRect({0, 0, 2, 2});
  EXPECT_EQ(second->GetPixel(0, 0), 0x80FFFFFFu) << "copied, not blended";
  EXPECT_EQ(pc->GetAppliedLineWidth(), 5);
}

}  // namespace
}  // namespace paint_model
