// What a device is created with, checked against an independent model: seeded adapters (a
// Direct3D double whose mode lists, format answers and multisample levels come from a seed)
// and seeded requests go through the system, the driver's mode listing and the device's
// creation; the display modes the driver lists, the chosen mode, back-buffer, depth-stencil and
// multisample values handed to CreateDevice, and the refusals are compared exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "framework/util/JQAny.h"
#include "graphics/device/JQGraphic4DX9Driver.h"
#include "graphics/device/JQGraphic4Device.h"
#include "graphics/device/JQGraphic4DeviceSelect.h"
#include "graphics/device/JQGraphic4PixelFormat.h"
#include "graphics/device/JQGraphic4System.h"
#include "platform/d3d9/JQD3D9.h"

namespace nModeSelectModel {

using namespace nJQD3D9;

// Looks a format up by its numeric value. Every format in the tests comes from this one table, so
// two equal formats are the same pointer, and SameMode may compare pointers.
cIJQGraphic4PixelFormat* F(uint32 f) { return JQGetPixelFormatTable()->GetByFormat(D3DFORMAT(f)); }

const uint32 kModeFormats[] = {21, 25, 22, 24, 23};                // the order the driver asks in
const uint32 kBackBufferFormats[] = {35, 21, 25, 22, 24, 23};      // what may be a back buffer
const uint32 kDepthFormats[] = {71, 73, 75, 77, 79, 80, 83};       // D32 D15S1 D24S8 D24X8 D24X4S4 D16 D24FS8
// The last four are not in kBackBufferFormats, so a request with one of them as back buffer makes
// the choice fall back to another format.
const uint32 kRequestFormats[] = {35, 21, 25, 22, 24, 23, 20, 50, 80, 75};  // + R8G8B8, L8, D16, D24S8

// Gives null both for a null format and for one without the colour interface, so callers test the
// result instead of the kind.
cIJQGraphic4PixelFormatRGB* Rgb(cIJQGraphic4PixelFormat* f) {
  void* p = nullptr;
  return f && f->QueryInterface(kIIDJQGraphic4ColorFormat, &p) ? static_cast<cIJQGraphic4PixelFormatRGB*>(p)
                                                                 : nullptr;
}
// Accepts null like Rgb does. ChooseDepth relies on that when it passes its still empty best
// choice.
cIJQGraphic4PixelFormatDepthStencil* Depth(cIJQGraphic4PixelFormat* f) {
  void* p = nullptr;
  return f && f->QueryInterface(kIIDJQGraphic4DepthFormat, &p)
             ? static_cast<cIJQGraphic4PixelFormatDepthStencil*>(p)
             : nullptr;
}

// ---- The seeded adapter ----

struct Adapter {
  std::map<uint32, std::vector<D3DDISPLAYMODE>> modes;      // by the format asked for
  // Holds refusals: a combination that is absent is accepted, so a default Adapter allows every
  // display and back-buffer pair.
  std::set<std::tuple<uint32, uint32, bool>> typeRefused;   // CheckDeviceType(display, back buffer, windowed)
  // Holds acceptances, the other way round from typeRefused: a default Adapter accepts no depth
  // format and therefore lists no modes.
  std::map<uint32, std::set<uint32>> depthAccepted;         // display format -> depth formats
  std::set<std::pair<uint32, uint32>> depthMismatch;        // (render target, depth) refused
  std::map<uint32, std::set<uint32>> backBufferAccepted;    // display format -> usable as render target
  // The value is the number of quality levels. The highest usable quality is one less, so 4 levels
  // allow qualities 0 to 3.
  std::map<std::tuple<uint32, uint32, bool>, DWORD> levels;  // (surface, type, windowed) -> levels, 0 refused
  D3DDISPLAYMODE desktop{1024, 768, 60, D3DFORMAT(22)};

  bool TypeOk(uint32 display, uint32 bb, bool windowed) const {
    return !typeRefused.count({display, bb, windowed});
  }
  // Joins two answers that the double gives through separate calls: the depth format must suit the
  // display format (CheckDeviceFormat) and must not clash with the render target
  // (CheckDepthStencilMatch).
  bool DepthOk(uint32 display, uint32 rt, uint32 depth) const {
    auto it = depthAccepted.find(display);
    return it != depthAccepted.end() && it->second.count(depth) && !depthMismatch.count({rt, depth});
  }
  bool BackBufferFormatOk(uint32 display, uint32 f) const {
    auto it = backBufferAccepted.find(display);
    return it != backBufferAccepted.end() && it->second.count(f);
  }
  // A combination without an entry reads as 0 levels, which means refused.
  DWORD Levels(uint32 surface, uint32 type, bool windowed) const {
    auto it = levels.find({surface, type, windowed});
    return it == levels.end() ? 0 : it->second;
  }
};

// The double reads these on every call and keeps no copy, so a test can change an adapter's
// answers under a running system by assigning here.
Adapter gAdapters[2];
UINT gAdapterCount = 1;
// One entry per CreateDevice call, in call order. gCreatedOn grows in step with it and holds the
// adapter index, so the same index in both belongs to one call.
std::vector<D3DPRESENT_PARAMETERS> gCreated;
std::vector<UINT> gCreatedOn;

// One adapter; identity, capabilities and monitor from the layer, everything the choices read
// from the seeded adapter. CreateDevice records its parameters and refuses.
class SeededDirect3D : public IDirect3D9 {
 public:
  // Takes over the caller's reference to the real object, which the destructor releases.
  explicit SeededDirect3D(IDirect3D9* r) : real(r) {}
  ~SeededDirect3D() override { real->Release(); }
  HRESULT QueryInterface(const IID&, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return ++refs; }
  // The count starts at 1 for the creator. The last Release deletes the object, so no member may
  // be touched after that.
  ULONG Release() override {
    if (--refs) return refs;
    delete this;
    return 0;
  }
  UINT GetAdapterCount() override { return gAdapterCount; }
  // Every adapter stands on the layer's adapter 0, told apart by its identifier.
  HRESULT GetAdapterIdentifier(UINT a, DWORD f, D3DADAPTER_IDENTIFIER9* id) override {
    if (a >= gAdapterCount) return D3DERR_INVALIDCALL;
    const HRESULT hr = real->GetAdapterIdentifier(0, f, id);
    // Both adapters forward to the real adapter 0 and would otherwise report the same identifier;
    // adding the index keeps them distinct.
    id->DeviceIdentifier.Data1 = 0x5E1EC700u + a;
    return hr;
  }
  UINT GetAdapterModeCount(UINT adapter, D3DFORMAT f) override {
    // find instead of operator[], because the adapter is const here and a question must not add an
    // entry.
    auto it = A(adapter).modes.find(f);
    return it == A(adapter).modes.end() ? 0 : UINT(it->second.size());
  }
  HRESULT EnumAdapterModes(UINT adapter, D3DFORMAT f, UINT m, D3DDISPLAYMODE* o) override {
    auto it = A(adapter).modes.find(f);
    // An index at or past the count is refused, so the valid range matches what
    // GetAdapterModeCount reported.
    if (it == A(adapter).modes.end() || m >= it->second.size() || !o) return D3DERR_INVALIDCALL;
    *o = it->second[m];
    return D3D_OK;
  }
  HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* m) override {
    *m = A(adapter).desktop;
    return D3D_OK;
  }
  HRESULT CheckDeviceType(UINT adapter, D3DDEVTYPE, D3DFORMAT a, D3DFORMAT b, BOOL w) override {
    // The BOOL is reduced to a bool because the windowed flag is part of the set's key.
    return A(adapter).TypeOk(a, b, w != 0) ? D3D_OK : D3DERR_NOTAVAILABLE;
  }
  HRESULT CheckDeviceFormat(UINT adapter, D3DDEVTYPE, D3DFORMAT a, DWORD u, D3DRESOURCETYPE r, D3DFORMAT c) override {
    // The usage value selects the question. 2 asks for depth-stencil use and 0x80001 on a surface
    // for render-target use; other questions get a yes, so they cannot sway a choice the model
    // does not know about.
    if (u == 2) {
      auto it = A(adapter).depthAccepted.find(a);
      return it != A(adapter).depthAccepted.end() && it->second.count(c) ? D3D_OK : D3DERR_NOTAVAILABLE;
    }
    if (u == 0x80001 && r == D3DRTYPE_SURFACE) return A(adapter).BackBufferFormatOk(a, c) ? D3D_OK : D3DERR_NOTAVAILABLE;
    return D3D_OK;
  }
  HRESULT CheckDeviceMultiSampleType(UINT adapter, D3DDEVTYPE, D3DFORMAT f, BOOL w, D3DMULTISAMPLE_TYPE m,
                                     DWORD* q) override {
    const DWORD n = A(adapter).Levels(f, m, w != 0);
    if (!n) return D3DERR_NOTAVAILABLE;
    // The level count is optional for the caller. The refusal above comes first, so a count of 0
    // is never handed out.
    if (q) *q = n;
    return D3D_OK;
  }
  HRESULT CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE, D3DFORMAT, D3DFORMAT r, D3DFORMAT d) override {
    return A(adapter).depthMismatch.count({uint32(r), uint32(d)}) ? D3DERR_NOTAVAILABLE : D3D_OK;
  }
  HRESULT CheckDeviceFormatConversion(UINT, D3DDEVTYPE, D3DFORMAT, D3DFORMAT) override { return D3D_OK; }
  HRESULT GetDeviceCaps(UINT, D3DDEVTYPE t, D3DCAPS9* c) override { return real->GetDeviceCaps(0, t, c); }
  void* GetAdapterMonitor(UINT) override { return real->GetAdapterMonitor(0); }
  HRESULT CreateDevice(UINT adapter, D3DDEVTYPE, HWND, DWORD, D3DPRESENT_PARAMETERS* p,
                       IDirect3DDevice9**) override {
    // Copied by value before refusing, since the structure belongs to the caller. Because no
    // device is ever made, the tests can run many requests against one system.
    gCreated.push_back(*p);
    gCreatedOn.push_back(adapter);
    return D3DERR_NOTAVAILABLE;
  }
  // Has the signature the create hook expects. The real object is made first, and if that fails
  // null is passed on, as Direct3DCreate9 itself would.
  static IDirect3D9* Make(UINT sdk) {
    IDirect3D9* r = Direct3DCreate9(sdk);
    return r ? new SeededDirect3D(r) : nullptr;
  }

 private:
  // An index past the array falls back to adapter 0, so a stray index cannot read outside
  // gAdapters.
  static const Adapter& A(UINT adapter) { return gAdapters[adapter < 2 ? adapter : 0]; }
  IDirect3D9* real;
  ULONG refs = 1;
};

// ---- The model ----

float Aspect(float monitor, uint32 w, uint32 h) {
  // Width over height, measured against the monitor's own ratio. On a 4:3 monitor 1024x768 gives
  // 1.0 and 1280x1024 gives 1280 / (1.333 * 1024) = 0.9375. A zero monitor ratio or height gives 1
  // instead of a division by zero.
  return monitor == 0.0f || h == 0 ? 1.0f : float(w) / (monitor * float(h));
}

bool ModeLess(const cJQGraphic4DisplayMode& a, const cJQGraphic4DisplayMode& b) {
  // The format's table order comes before the size. If neither format is less than the other, the
  // comparison goes on with the numbers. The listing is compared index by index, so this order has
  // to equal the driver's.
  if (a.format != b.format) {
    if (a.format->IsLess(b.format, false)) return true;
    if (b.format->IsLess(a.format, false)) return false;
  }
  return std::tie(a.width, a.height, a.refreshRate, a.pixelAspect) <
         std::tie(b.width, b.height, b.refreshRate, b.pixelAspect);
}
bool SameMode(const cJQGraphic4DisplayMode& a, const cJQGraphic4DisplayMode& b) {
  // The aspect is compared exactly, which works because listed values come from the same formula
  // on the same numbers. A mode that differs in the aspect alone counts as a different mode.
  return a.width == b.width && a.height == b.height && a.pixelAspect == b.pixelAspect &&
         a.refreshRate == b.refreshRate && a.format == b.format;
}

// The modes a driver keeps: those whose format can be a full-screen display format for itself
// and has at least one depth-stencil format to go with it; ordered and each stored once.
std::vector<cJQGraphic4DisplayMode> ListedModes(const Adapter& a, float monitor) {
  std::vector<cJQGraphic4DisplayMode> out;
  for (uint32 f : kModeFormats) {
    auto it = a.modes.find(f);
    if (it == a.modes.end()) continue;
    for (const D3DDISPLAYMODE& dm : it->second) {
      // The mode's format is tested as display and back buffer at once, in full screen. One
      // refusal of that pair drops all the modes of the format.
      if (!a.TypeOk(dm.Format, dm.Format, false)) continue;
      bool depth = false;
      // One accepted depth format is enough; which one it is gets decided later, for each request.
      for (uint32 d : kDepthFormats) depth = depth || a.DepthOk(dm.Format, dm.Format, d);
      if (!depth) continue;
      out.push_back({dm.Width, dm.Height, Aspect(monitor, dm.Width, dm.Height), dm.RefreshRate, F(dm.Format)});
    }
  }
  // std::unique removes equal neighbours only, so the sort has to come first. It brings together
  // the duplicates that SeedAdapter puts in on purpose.
  std::sort(out.begin(), out.end(), ModeLess);
  out.erase(std::unique(out.begin(), out.end(), SameMode), out.end());
  return out;
}

// The smallest area (a true product), then the smaller width, more bits, fewer unused bits,
// lower refresh; the first of equals stays.
const cJQGraphic4DisplayMode* ChooseMode(const std::vector<cJQGraphic4DisplayMode>& modes, uint32 minW,
                                         uint32 minH, uint32 minBits, uint32 maxBits, uint32 minRefresh,
                                         uint32 maxRefresh) {
  const cJQGraphic4DisplayMode* best = nullptr;
  // The complement turns "smaller wins" into "larger wins", so one tuple comparison covers all
  // places: 800x600 has area 480000 and 1024x768 has 786432, and ~480000 is the larger of the two
  // complements. The product is taken in 64 bits because seeded sizes overflow 32.
  auto key = [](const cJQGraphic4DisplayMode& m) {
    const uint32 bits = m.format->GetBitsPerPixel();
    cIJQGraphic4PixelFormatRGB* rgb = Rgb(m.format);
    // Larger is better in every place of the key.
    return std::make_tuple(~(uint64(m.width) * m.height), ~uint64(m.width), bits,
                           ~uint64(rgb ? rgb->GetUnusedBits() : 0), ~uint64(m.refreshRate));
  };
  for (const cJQGraphic4DisplayMode& m : modes) {
    if (m.width < minW || m.height < minH || !m.format) continue;
    const uint32 bits = m.format->GetBitsPerPixel();
    // Both ranges include their ends. Passing the same value as minimum and maximum bits asks for
    // exactly that many.
    if (bits < minBits || bits > maxBits || m.refreshRate < minRefresh || m.refreshRate > maxRefresh) continue;
    // Strictly greater, so of two modes with equal keys the earlier one in the list is kept.
    if (!best || key(m) > key(*best)) best = &m;
  }
  return best;
}

// Expects depth-stencil formats only, since each entry is used without a null check. Returns null
// when no format has enough stencil bits.
cIJQGraphic4PixelFormat* ChooseDepth(const std::vector<cIJQGraphic4PixelFormat*>& formats, uint32 minStencil) {
  cIJQGraphic4PixelFormat* best = nullptr;
  for (cIJQGraphic4PixelFormat* f : formats) {
    cIJQGraphic4PixelFormatDepthStencil* d = Depth(f);
    if (d->GetStencilBits() < minStencil) continue;
    cIJQGraphic4PixelFormatDepthStencil* b = Depth(best);
    // Not a plain ordering: a float format replaces a fixed one whatever its depth bits, yet a
    // fixed one with more depth bits replaces a float one. The result therefore depends on the
    // input order, and callers must pass the formats in table order. With equal depth bits the
    // format with fewer stencil bits wins.
    if (!b || (d->IsFloatDepth() && !b->IsFloatDepth()) || d->GetDepthBits() > b->GetDepthBits() ||
        (d->GetDepthBits() == b->GetDepthBits() && d->GetStencilBits() < b->GetStencilBits()))
      best = f;
  }
  return best;
}

struct Request {
  cJQGraphic4DeviceSettings settings;
  // These two are driver options and not part of the settings; the tests write them to the driver
  // before creating.
  bool multisampleOn = false, windowedConversion = false;
};

// What CreateDevice must be handed, or nothing when the device must refuse without trying.
bool Expected(const Adapter& a, const std::vector<cJQGraphic4DisplayMode>& listed, const Request& r,
              D3DPRESENT_PARAMETERS* pp) {
  const cJQGraphic4DeviceSettings& s = r.settings;
  const bool windowed = s.IsWindowed();
  cJQGraphic4DisplayMode m = s.mode;
  // A windowed device takes no display mode, so the listing plays no part and an empty one does
  // not cause a refusal here.
  if (!windowed) {
    const bool exact = std::any_of(listed.begin(), listed.end(), [&](const auto& l) { return SameMode(l, m); });
    if (!exact) {
      // A request whose format is missing or not a colour format is treated as asking for 32 bits.
      const uint32 bits = Rgb(m.format) ? m.format->GetBitsPerPixel() : 32;
      // Three attempts, each looser: the requested bits with at least the requested size and
      // refresh, then the size alone at 16 to 32 bits, then 800x600. A request for 2000x1500 on an
      // adapter whose largest mode is 1600x1200 fails the first two and gets the smallest mode
      // from 800x600 up.
      const cJQGraphic4DisplayMode* c = ChooseMode(listed, m.width, m.height, bits, bits, m.refreshRate, 1000);
      if (!c) c = ChooseMode(listed, m.width, m.height, 16, 32, 0, 1000);
      if (!c) c = ChooseMode(listed, 800, 600, 16, 32, 0, 1000);
      if (!c) return false;
      m = *c;
    }
  }
  // In a window the desktop's format is the display format; in full screen it is the format of the
  // mode just chosen, so this must follow the mode choice.
  const uint32 display = windowed ? uint32(a.desktop.Format) : m.format->GetFormat();
  auto backBufferOk = [&](cIJQGraphic4PixelFormat* f) {
    if (!f) return false;
    const uint32 v = f->GetFormat();
    if (std::find(std::begin(kBackBufferFormats), std::end(kBackBufferFormats), v) == std::end(kBackBufferFormats))
      return false;
    if (!a.BackBufferFormatOk(display, v)) return false;
    // Without conversion the back buffer must equal the desktop format and the device type table
    // is not asked. With conversion, or in full screen, that table decides.
    if (windowed && !r.windowedConversion) return v == display;
    return a.TypeOk(display, v, windowed);
  };
  cIJQGraphic4PixelFormat* bb = backBufferOk(s.backBufferFormat) ? s.backBufferFormat : nullptr;
  if (!bb) {
    // The requested format was missing or unusable: take the usable RGB format with the most bits.
    // The comparison is strict, so among equals the first in table order stays.
    for (cIJQGraphic4PixelFormat* f : JQGetPixelFormatTable()->Sorted())
      if (f->GetKind() == kIIDJQGraphic4PixelFormatRGB && backBufferOk(f) &&
          (!bb || f->GetBitsPerPixel() > bb->GetBitsPerPixel()))
        bb = f;
  }
  if (!bb) return false;
  // Captures bb by reference and dereferences it, so it may be called only after the back buffer
  // is settled and known not to be null.
  auto depthOk = [&](cIJQGraphic4PixelFormat* f) { return f && a.DepthOk(display, bb->GetFormat(), f->GetFormat()); };
  cIJQGraphic4PixelFormat* depth = depthOk(s.depthStencilFormat) ? s.depthStencilFormat : nullptr;
  if (!depth) {
    std::vector<cIJQGraphic4PixelFormat*> accepted;
    for (cIJQGraphic4PixelFormat* f : JQGetPixelFormatTable()->Sorted())
      if (f->GetKind() == kIIDJQGraphic4PixelFormatDepthStencil && depthOk(f)) accepted.push_back(f);
    // A refused depth format still tells how many stencil bits were wanted. A format that is no
    // depth format, such as the F(22) SeedRequest hands out, counts as wanting none.
    const uint32 stencil = Depth(s.depthStencilFormat) ? Depth(s.depthStencilFormat)->GetStencilBits() : 0;
    depth = ChooseDepth(accepted, stencil);
    // Depth without the wanted stencil is better than no device, so the search is repeated with no
    // stencil demand.
    if (!depth && stencil) depth = ChooseDepth(accepted, 0);
  }
  if (!depth) return false;
  // With the copy swap effect the multisample request is ignored: type and quality stay 0 and the
  // back-buffer count is fixed at 1.
  const bool copy = (s.flags & kSetupCopySwapEffect) != 0;
  uint32 type = 0, quality = 0;
  if (!copy) {
    // The highest quality for a sample type, or -1 if it cannot be used. Type 0 works even with
    // multisampling off, and this is what ends the search below.
    auto answer = [&](uint32 t) -> sint64 {
      if (t == 0) return 0;
      if (!r.multisampleOn) return -1;
      const DWORD n = a.Levels(bb->GetFormat(), t, windowed);
      return n ? sint64(n) - 1 : -1;
    };
    // Type 1 stands apart: it is tried alone and falls back straight to 0. The minimum is taken in
    // signed 64 bits, so -1 survives it and a requested quality of 0xFFFFFFFF is not mistaken for
    // -1.
    if (s.multiSampleType == 1) {
      const sint64 q = std::min<sint64>(answer(1), s.multiSampleQuality);
      type = q == -1 ? 0 : 1;
      quality = q == -1 ? 0 : uint32(q);
    } else {
      quality = s.multiSampleQuality;
      // Walks down from the requested type, capped at 16, to the first usable one, skipping 1. A
      // request for type 5 quality 7, where of the types up to 5 only 3 is usable with 4 levels,
      // gives type 3 quality 3. The counter is signed so that the loop condition can fail below 0.
      for (sint64 t = std::min<uint32>(s.multiSampleType, 16); t >= 0; --t) {
        if (t == 1 || answer(uint32(t)) == -1) continue;
        type = uint32(t);
        quality = uint32(std::min<sint64>(answer(uint32(t)), s.multiSampleQuality));
        break;
      }
    }
  }
  *pp = D3DPRESENT_PARAMETERS{};
  // Size and refresh rate are zero for a window, where Direct3D takes the size from the window
  // itself.
  pp->BackBufferWidth = windowed ? 0 : m.width;
  pp->BackBufferHeight = windowed ? 0 : m.height;
  pp->BackBufferFormat = D3DFORMAT(bb->GetFormat());
  // More than 3 back buffers are cut to 3; a request for 0 is passed on as 0.
  pp->BackBufferCount = copy ? 1 : std::min<uint32>(s.backBufferCount, 3);
  pp->MultiSampleType = D3DMULTISAMPLE_TYPE(type);
  pp->MultiSampleQuality = quality;
  pp->Windowed = windowed ? 1 : 0;
  pp->AutoDepthStencilFormat = D3DFORMAT(depth->GetFormat());
  pp->FullScreen_RefreshRateInHz = windowed ? 0 : m.refreshRate;
  return true;
}

// The tests compare this text, so a field left out here is not checked. Fields that Expected does
// not model, such as the swap effect, must stay out.
std::string Describe(const D3DPRESENT_PARAMETERS& p) {
  return std::to_string(p.BackBufferWidth) + "x" + std::to_string(p.BackBufferHeight) + "@" +
         std::to_string(p.FullScreen_RefreshRateInHz) + " fmt " + std::to_string(p.BackBufferFormat) + " depth " +
         std::to_string(p.AutoDepthStencilFormat) + " ms " + std::to_string(p.MultiSampleType) + "/" +
         std::to_string(p.MultiSampleQuality) + " count " + std::to_string(p.BackBufferCount) + " windowed " +
         std::to_string(p.Windowed);
}

// ---- Seeds ----

Adapter SeedAdapter(std::mt19937& rng) {
  // The first five entries are ordinary sizes, the last five extreme ones. 65536 * 65536 wraps to
  // 0 in 32 bits, and 46341 * 46341 = 2147488281 lies just above 2^31. One more or one fewer
  // random draw anywhere here shifts everything seeded after it.
  static const uint32 kW[] = {640, 800, 1024, 1280, 1600, 0, 1, 65536, 46341, 0xFFFFFFFFu};
  static const uint32 kH[] = {480, 600, 768, 1024, 1200, 0, 1, 65536, 46341, 16};
  Adapter a;
  for (uint32 f : kModeFormats) {
    // Leaves no map entry at all, while a count of 0 below leaves an entry with an empty list. The
    // double must report no modes in both cases.
    if (rng() % 4 == 0) continue;  // no modes in this format
    std::vector<D3DDISPLAYMODE>& list = a.modes[f];
    const uint32 n = rng() % 7;
    for (uint32 i = 0; i < n; ++i) {
      if (i && rng() % 5 == 0) {
        // Each earlier turn added exactly one mode, so the list holds i entries and the index is
        // valid. The first turn is excluded because there is nothing to repeat yet.
        list.push_back(list[rng() % i]);  // listed twice
        continue;
      }
      const bool huge = rng() % 8 == 0;
      const uint32 w = huge ? kW[5 + rng() % 5] : kW[rng() % 5], h = huge ? kH[5 + rng() % 5] : kH[rng() % 5];
      // The rate is 60, 75 or 90, and in about a quarter of the modes 0.
      list.push_back({w, h, UINT(rng() % 4 ? 60 + 15 * (rng() % 3) : 0), D3DFORMAT(f)});
    }
  }
  for (uint32 d : kModeFormats) {
    // About one display format in five is refused for itself in full screen, which removes all its
    // modes from the listing.
    if (rng() % 5 == 0) a.typeRefused.insert({d, d, false});
    for (uint32 b : kBackBufferFormats)
      if (d != b && rng() % 3 == 0) a.typeRefused.insert({d, b, rng() % 2 == 0});
    for (uint32 z : kDepthFormats)
      if (rng() % 3) a.depthAccepted[d].insert(z);
    for (uint32 b : kBackBufferFormats)
      if (rng() % 4) a.backBufferAccepted[d].insert(b);
  }
  for (uint32 b : kBackBufferFormats)
    for (uint32 z : kDepthFormats)
      if (rng() % 6 == 0) a.depthMismatch.insert({b, z});
  // About a third of the combinations get 1 to 6 levels; the rest stay without an entry and so
  // count as refused.
  for (uint32 b : kBackBufferFormats)
    for (uint32 t = 1; t <= 16; ++t)
      for (bool w : {false, true})
        if (rng() % 3 == 0) a.levels[{b, t, w}] = 1 + rng() % 6;
  a.desktop = {1024, 768, 60, D3DFORMAT(rng() % 2 ? 22 : 23)};
  return a;
}

Request SeedRequest(std::mt19937& rng, const std::vector<cJQGraphic4DisplayMode>& listed) {
  static const uint32 kW[] = {640, 800, 1000, 1024, 1280, 1600, 2000};
  static const uint32 kH[] = {480, 600, 700, 768, 1024, 1200, 1500};
  Request r;
  cJQGraphic4DeviceSettings& s = r.settings;
  // Pick 0 leaves the mode at its default, and so do picks 1 and 2 when nothing is listed.
  const uint32 pick = rng() % 4;
  if (pick == 1 && !listed.empty()) {
    s.mode = listed[rng() % listed.size()];  // a listed mode
  } else if (pick == 2 && !listed.empty()) {
    s.mode = listed[rng() % listed.size()];
    // The changed aspect defeats the exact match, so the mode has to be chosen again by size, bits
    // and refresh rate.
    s.mode.pixelAspect *= 1.25f;  // the same mode as another adapter's monitor saw it
  } else if (pick == 3) {
    // Some sizes, such as 1000x700 and 2000x1500, are never seeded as modes, so these requests
    // often need a larger mode or the 800x600 fallback.
    s.mode = {kW[rng() % 7], kH[rng() % 7], 1.0f, uint32(rng() % 3 ? 60 + 15 * (rng() % 3) : 0),
              F(kRequestFormats[rng() % 10])};
  }
  if (rng() % 2) s.backBufferFormat = F(kRequestFormats[rng() % 10]);
  if (rng() % 2) s.depthStencilFormat = rng() % 4 ? F(kDepthFormats[rng() % 7]) : F(22);
  s.backBufferCount = rng() % 4;
  // Type 1 gets extra weight because it has its own rule, and values up to 19 go past the cap of
  // 16.
  s.multiSampleType = rng() % 4 == 0 ? 1 : rng() % 20;
  s.multiSampleQuality = rng() % 5 == 0 ? 0xFFFFFFFFu : rng() % 8;
  s.flags = rng() % 5 == 0 ? uint32(kSetupCopySwapEffect) : 0u;
  r.multisampleOn = rng() % 3 != 0;
  r.windowedConversion = rng() % 2;
  return r;
}

class ModeSelectModel : public ::testing::Test {
 protected:
  void SetUp() override {
    // Installed before the system exists, so that the Direct3D object the system uses is the
    // double.
    JQGraphic4SetDirect3DCreateHook(&SeededDirect3D::Make);
    gCreated.clear();
    system = new cJQGraphic4System();
    system->AddRef();
  }
  void TearDown() override {
    // The system is stopped while the hook and the seeded adapters are still in place. The globals
    // are reset afterwards so that nothing leaks into the next test.
    system->Stop();
    system->Release();
    JQGraphic4SetDirect3DCreateHook(nullptr);
    gAdapters[0] = gAdapters[1] = Adapter{};
    gAdapterCount = 1;
  }
  cJQGraphic4Device* Start(const Adapter& a, const Adapter* second = nullptr) {
    // Stops the previous round's system first. The adapters must be filled in before InitService,
    // because the modes are listed during the start.
    system->Stop();
    gAdapters[0] = a;
    gAdapters[1] = second ? *second : Adapter{};
    gAdapterCount = second ? 2 : 1;
    // EXPECT and not ASSERT, because ASSERT can be used only in functions returning void. Callers
    // check the returned device for null.
    EXPECT_TRUE(system->InitService());
    EXPECT_EQ(system->GetAdapterCount(), gAdapterCount);
    return system->GetDevice(0);
  }
  // Creates with the request; the parameters of the first CreateDevice call, if any.
  bool Create(cJQGraphic4Device* device, const Request& r, D3DPRESENT_PARAMETERS* first) {
    // The options go to the driver before Create, which reads them while choosing.
    device->GetDriver()->GetOptions()->SetValue("enumerateMultisampleLevels", AnyBoolean(r.multisampleOn));
    device->GetDriver()->GetOptions()->SetValue("windowedModeFormatConversionOK", AnyBoolean(r.windowedConversion));
    gCreated.clear();
    gCreatedOn.clear();
    EXPECT_FALSE(device->Create(r.settings));  // the double refuses every device
    // No recorded call means that the device refused by itself, without asking Direct3D.
    if (gCreated.empty()) return false;
    *first = gCreated.front();
    return true;
  }
  static std::vector<cJQGraphic4DisplayMode> Walk(const cJQGraphic4DisplayModeRange& range) {
    std::vector<cJQGraphic4DisplayMode> out;
    // Walks a clone, so the position inside the caller's range does not move.
    cJQRefPtr<cJQGraphic4DisplayModeList> it(range.position->Clone());
    for (cJQGraphic4DisplayMode m; !it->IsEqual(range.last.get()) && it->GetCurrent(&m); it->Next()) out.push_back(m);
    return out;
  }
  cJQGraphic4System* system = nullptr;
};

void ExpectSameModes(const std::vector<cJQGraphic4DisplayMode>& got, const std::vector<cJQGraphic4DisplayMode>& want,
                     int round) {
  // ASSERT leaves this helper only, not the calling test. It protects the loop below from indexing
  // past the shorter list.
  ASSERT_EQ(got.size(), want.size()) << "round " << round;
  for (size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(SameMode(got[i], want[i])) << "round " << round << " mode " << i;
}

TEST_F(ModeSelectModel, SeededAdaptersAndRequestsMatchTheModel) {
  // A fixed seed, and the draws are reduced with % instead of library distributions, so the
  // sequence is the same with every standard library.
  std::mt19937 rng(912401);
  int created = 0, refused = 0, fullScreen = 0, noModes = 0;
  for (int round = 0; round < 1000; ++round) {
    const Adapter a = SeedAdapter(rng);
    cJQGraphic4Device* device = Start(a);
    ASSERT_NE(device, nullptr);
    // The monitor's ratio comes from the device, since the aspect of a listed mode depends on it
    // and has to match exactly.
    const std::vector<cJQGraphic4DisplayMode> listed = ListedModes(a, device->GetMonitorAspect());
    noModes += listed.empty();
    cJQGraphic4DX9Driver* driver = device->GetDriver();
    ExpectSameModes(Walk(driver->EnumDisplayModes(nullptr)), listed, round);
    // Per format, and the display formats: each listed format once, in table order.
    std::vector<cIJQGraphic4PixelFormat*> formats;
    for (uint32 f : kModeFormats) {
      std::vector<cJQGraphic4DisplayMode> of;
      // Filtering keeps the order of the full listing, so the per-format listing can be compared
      // index by index too.
      for (const auto& m : listed)
        if (m.format == F(f)) of.push_back(m);
      ExpectSameModes(Walk(driver->EnumDisplayModes(F(f))), of, round);
      if (!of.empty()) formats.push_back(F(f));
    }
    // kModeFormats is in asking order, which is not the table order the driver reports, hence the
    // sort.
    std::sort(formats.begin(), formats.end(),
              [](cIJQGraphic4PixelFormat* x, cIJQGraphic4PixelFormat* y) { return x->IsLess(y, false); });
    std::vector<cIJQGraphic4PixelFormat*> gotFormats;
    cJQGraphic4PixelFormatRange fr = driver->EnumDisplayFormats();
    for (cJQRefPtr<cJQGraphic4PixelFormatList> it(fr.position->Copy()); !it->IsEqual(fr.last.get()); it->Next())
      gotFormats.push_back(it->GetCurrent());
    EXPECT_EQ(gotFormats, formats) << "round " << round;

    for (int k = 0; k < 4; ++k) {
      const Request r = SeedRequest(rng, listed);
      D3DPRESENT_PARAMETERS want{}, got{};
      const bool expect = Expected(a, listed, r, &want);
      const bool tried = Create(device, r, &got);
      // Whether CreateDevice was reached is settled first; without a call there are no parameters
      // to compare.
      ASSERT_EQ(tried, expect) << "round " << round << " request " << k
                               << (expect ? " wanted " + Describe(want) : " wanted a refusal");
      if (!expect) {
        ++refused;
        continue;
      }
      ++created;
      fullScreen += !r.settings.IsWindowed();
      EXPECT_EQ(Describe(got), Describe(want)) << "round " << round << " request " << k;
    }
  }
  // The seeds reach both outcomes and both kinds of device.
  EXPECT_GT(refused, 100);
  // Lower bounds keep the test meaningful: a change to the seeding that made nearly all 4000
  // requests refuse would otherwise pass unnoticed.
  EXPECT_GT(created, 1000);
  EXPECT_GT(fullScreen, 500);
  EXPECT_GT(noModes, 0);
}

// Settings made for one adapter's device, handed to another adapter through the switch: the
// second adapter's own lists decide, exactly as for a request made for it.
TEST_F(ModeSelectModel, SettingsFromAnotherAdapterAreChosenAgainOnTheNewOne) {
  std::mt19937 rng(912402);
  int created = 0;
  for (int round = 0; round < 300; ++round) {
    const Adapter first = SeedAdapter(rng), second = SeedAdapter(rng);
    cJQGraphic4Device* device = Start(first, &second);
    ASSERT_NE(device, nullptr);
    const float monitor = device->GetMonitorAspect();
    // The request is seeded from the first adapter's listing, while the expectation further down
    // uses the second adapter's listing and answers.
    const std::vector<cJQGraphic4DisplayMode> listed0 = ListedModes(first, monitor);
    const std::vector<cJQGraphic4DisplayMode> listed1 = ListedModes(second, system->GetDevice(1)->GetMonitorAspect());
    ExpectSameModes(Walk(system->GetDevice(1)->GetDriver()->EnumDisplayModes(nullptr)), listed1, round);
    const Request r = SeedRequest(rng, listed0);
    cJQGraphic4DX9Driver* driver = system->GetDevice(1)->GetDriver();
    // The options belong to a driver, so they are set on that of device 1, which will do the
    // choosing.
    driver->GetOptions()->SetValue("enumerateMultisampleLevels", AnyBoolean(r.multisampleOn));
    driver->GetOptions()->SetValue("windowedModeFormatConversionOK", AnyBoolean(r.windowedConversion));
    gCreated.clear();
    gCreatedOn.clear();
    const cJQGraphic4DeviceSettings& s = r.settings;
    EXPECT_FALSE(SwitchGraphicsDevice(1, s.mode, s.backBufferFormat, s.depthStencilFormat, s.backBufferCount,
                                      s.multiSampleType, s.multiSampleQuality, s.flags));
    EXPECT_EQ(system->GetActiveAdapter(), 0) << "round " << round;  // the refused switch goes back
    D3DPRESENT_PARAMETERS want{};
    const bool expect = Expected(second, listed1, r, &want);
    ASSERT_EQ(!gCreated.empty(), expect) << "round " << round;
    if (!expect) continue;
    ++created;
    // The first recorded call must be on the adapter switched to; later entries, if there are any,
    // are not looked at.
    EXPECT_EQ(gCreatedOn.front(), 1u) << "round " << round;
    EXPECT_EQ(Describe(gCreated.front()), Describe(want)) << "round " << round;
  }
  EXPECT_GT(created, 150);
}

// The listing is made once per device type: a later run with the same type keeps it even when
// the adapter now answers otherwise (an empty listing is tried again); a run with another type
// lists again.
TEST_F(ModeSelectModel, ModesAreListedAgainOnlyWhenTheDeviceTypeChanges) {
  std::mt19937 rng(912403);
  for (int round = 0; round < 40; ++round) {
    const Adapter before = SeedAdapter(rng), after = SeedAdapter(rng);
    cJQGraphic4Device* device = Start(before);
    ASSERT_NE(device, nullptr);
    cJQGraphic4DX9Driver* driver = device->GetDriver();
    const float monitor = device->GetMonitorAspect();
    std::vector<cJQGraphic4DisplayMode> kept = ListedModes(before, monitor);
    // Changes the adapter's answers under the running driver, then starts the driver again. kept
    // is the model's copy of the stored listing and is replaced only when the type changes or the
    // stored one is empty.
    auto run = [&](const Adapter& now, uint32 flags, uint32 type, bool typeChanges) {
      gAdapters[0] = now;
      EXPECT_EQ(driver->Init(nullptr, flags), type) << "round " << round;
      if (typeChanges || kept.empty()) kept = ListedModes(now, monitor);
      ExpectSameModes(Walk(driver->EnumDisplayModes(nullptr)), kept, round);
    };
    // Same type as at the start, so the listing from before must survive although the adapter now
    // answers as after.
    run(after, 0, 1, false);
    if (!system->IsDeviceTypeAvailable(2)) GTEST_SKIP() << "no reference device type";
    run(after, kSetupReferenceDevice, 2, true);
    run(before, kSetupReferenceDevice, 2, false);
    // Going back to type 1 lists again from the current adapter: the driver holds one listing, not
    // one per type.
    run(before, 0, 1, true);
  }
}

// A mode list with huge sizes: the area is the true product, and a huge mode that is the only
// one meeting the limits is still found.
TEST(ModeSelectHugeSizes, AreaIsTheTrueProduct) {
  cIJQGraphic4PixelFormat* x8 = F(22);
  // 0x10000000 * 16 is 2^32 and wraps to 0 in 32 bits, and 0xFFFFFFFF squared wraps to 1, so a
  // 32-bit area would prefer both to the right answers. In 64 bits even the largest product fits.
  struct Case {
    std::vector<cJQGraphic4DisplayMode> modes;
    bool found;
    uint32 width, height;
  } cases[] = {
      // 65536 x 65536 wraps to 0 in 32 bits; 800 x 600 is the smaller mode.
      {{{65536, 65536, 1, 60, x8}, {800, 600, 1, 60, x8}}, true, 800, 600},
      {{{800, 600, 1, 60, x8}, {0x10000000u, 16, 1, 60, x8}}, true, 800, 600},
      // Larger than 2^31 pixels, alone: still the smallest eligible mode.
      {{{46341, 46341, 1, 60, x8}}, true, 46341, 46341},
      {{{0xFFFFFFFFu, 0xFFFFFFFFu, 1, 60, x8}}, true, 0xFFFFFFFFu, 0xFFFFFFFFu},
      {{{0xFFFFFFFFu, 0xFFFFFFFFu, 1, 60, x8}, {46341, 46341, 1, 60, x8}}, true, 46341, 46341},
  };
  for (const Case& c : cases) {
    cJQGraphic4DisplayModeList* l = cJQGraphic4DisplayModeList::Make(c.modes);
    cJQGraphic4DisplayModeRange r;
    r.first = l;
    r.position = l->Clone();
    r.last = l->Clone();
    r.last->MoveEnd();
    // Starts with values no case expects, so a selection that reports success without writing its
    // result is noticed.
    cJQGraphic4DisplayMode out{7, 7, 7.0f, 7, nullptr};
    EXPECT_EQ(SelectDisplayMode(&out, r, 640, 480, 16, 32, 0, 1000), c.found) << c.modes.front().width;
    EXPECT_EQ(out.width, c.width) << c.modes.front().width;
    EXPECT_EQ(out.height, c.height) << c.modes.front().width;
  }
}

// Through the device: a full-screen request the adapter does not list falls back to the
// smallest listed mode at least as large, not to a huge one whose area wraps.
TEST_F(ModeSelectModel, HugeListedModeIsNotTakenForTheSmallest) {
  Adapter a;
  // The areas are 4294967296, which is 0 in 32 bits, and 1310720. Both modes meet the 1024x768
  // request, so the area alone decides between them.
  a.modes[22] = {{65536, 65536, 60, D3DFORMAT(22)}, {1280, 1024, 60, D3DFORMAT(22)}};
  // One depth format and one render-target format are the least that lets the modes be listed and
  // CreateDevice be reached.
  a.depthAccepted[22] = {80};
  a.backBufferAccepted[22] = {22};
  cJQGraphic4Device* device = Start(a);
  ASSERT_NE(device, nullptr);
  Request r;
  r.settings.mode = {1024, 768, 1.0f, 60, F(22)};
  D3DPRESENT_PARAMETERS got{};
  ASSERT_TRUE(Create(device, r, &got));
  EXPECT_EQ(got.BackBufferWidth, 1280u);
  EXPECT_EQ(got.BackBufferHeight, 1024u);
}

}  // namespace nModeSelectModel
