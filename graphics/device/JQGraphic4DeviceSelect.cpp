/*
 * Picks creation settings for a device from the driver's lists and moves the program between
 * adapters. The Select functions walk a range, drop what misses the caller's minimums and keep the
 * best candidate so far, so their answers point at elements of the list itself. The device
 * functions go through the current system to its active adapter and do nothing when no system is
 * set. A switch saves the old settings before it touches a device, because a failed creation has
 * to be rolled back with them.
 */
#include "graphics/device/JQGraphic4DeviceSelect.h"

#include "graphics/device/JQGraphic4Device.h"
#include "graphics/device/JQGraphic4OutputWindow.h"
#include "graphics/device/JQGraphic4System.h"

namespace {

constexpr uint32 kFamilyRGB = 0x9AC38991;
constexpr uint32 kFamilyDepth = 0x5AC389B6;

// A null format, a refused query and a query that yields no pointer all give null, so callers read
// null as "not of this family" and skip the format.
template <class Family>
Family* As(cIJQGraphic4PixelFormat* f, uint32 iid) {
  void* p = nullptr;
  if (!f || !f->QueryInterface(iid, &p) || !p) return nullptr;
  auto* family = static_cast<Family*>(p);
  family->Release();  // descriptors are not counted
  return family;
}

// A format outside the RGB family counts as having 0 unused bits, so in SelectDisplayMode it ties
// with a fully used RGB format.
uint32 UnusedBits(cIJQGraphic4PixelFormat* f) {
  auto* rgb = As<cIJQGraphic4PixelFormatRGB>(f, kFamilyRGB);
  return rgb ? rgb->GetUnusedBits() : 0;
}

// Walks a copy, so the position held by the range does not move. The end position is not visited,
// and a null element also ends the walk. There is no early exit: a callback that has its answer
// must ignore the remaining calls, as FindFormatInRange does.
template <class F>
void ForEachFormat(const cJQGraphic4PixelFormatRange& range, F&& f) {
  if (!range.position) return;
  cJQRefPtr<cJQGraphic4PixelFormatList> it(range.position->Copy());
  for (; !it->IsEqual(range.last.get()) && it->GetCurrent(); it->Next()) f(it->GetCurrent());
}

cJQGraphic4System* gSystem = nullptr;

}  // namespace

void JQGraphic4SetCurrentSystem(cJQGraphic4System* system) { gSystem = system; }
// Clears the pointer only if it still names this system, so a system that goes away after another
// was set does not unset its successor.
void JQGraphic4ForgetSystem(cJQGraphic4System* system) {
  if (gSystem == system) gSystem = nullptr;
}
cJQGraphic4System* JQGraphic4GetCurrentSystem() { return gSystem; }

// With minimums of 800 x 600, 1024 x 768 (786432 pixels) wins over 1280 x 1024 (1310720). All
// limits are inclusive, modes without a format are passed over, and a full tie keeps the mode met
// first.
bool SelectDisplayMode(cJQGraphic4DisplayMode* out, const cJQGraphic4DisplayModeRange& modes, uint32 minWidth,
                       uint32 minHeight, uint32 minBits, uint32 maxBits, uint32 minRefresh, uint32 maxRefresh) {
  if (!modes.position) return false;
  bool found = false;
  cJQGraphic4DisplayMode best;
  uint32 bestW = 0, bestH = 0, bestBits = 0, bestUnused = 0, bestRefresh = 0;
  cJQRefPtr<cJQGraphic4DisplayModeList> it(modes.position->Clone());
  for (cJQGraphic4DisplayMode m; !it->IsEqual(modes.last.get()) && it->GetCurrent(&m); it->Next()) {
    if (m.width < minWidth || m.height < minHeight || !m.format) continue;
    const uint32 bits = m.format->GetBitsPerPixel();
    if (bits < minBits || bits > maxBits || m.refreshRate < minRefresh || m.refreshRate > maxRefresh) continue;
    const uint32 unused = UnusedBits(m.format);
    // Areas in 64 bits: a 32-bit product wraps for huge modes (65536 x 65536 would count as
    // area 0, and any mode above 2^31 pixels would lose to the starting value and be missed).
    const uint64 area = uint64(m.width) * m.height, bestArea = uint64(bestW) * bestH;
    // Each key decides only when all keys before it are equal. For example 1200 x 800 and 1600 x
    // 600 both have 960000 pixels, so the width decides and 1200 wins.
    bool better;
    if (!found) {
      better = true;  // the first eligible mode is the choice so far
    } else if (area != bestArea) {
      better = area < bestArea;
    } else if (m.width != bestW) {
      better = m.width < bestW;
    } else if (bits != bestBits) {
      better = bits > bestBits;
    } else if (unused != bestUnused) {
      better = unused < bestUnused;
    } else {
      better = m.refreshRate < bestRefresh;
    }
    if (!better) continue;
    found = true;
    best = m;
    bestW = m.width;
    bestH = m.height;
    bestBits = bits;
    bestUnused = unused;
    bestRefresh = m.refreshRate;
  }
  if (found) *out = best;
  return found;
}

cIJQGraphic4PixelFormat* SelectColorFormat(const cJQGraphic4PixelFormatRange& formats, uint32 minBits,
                                           uint32 minAlpha) {
  cIJQGraphic4PixelFormat* best = nullptr;
  ForEachFormat(formats, [&](cIJQGraphic4PixelFormat* f) {
    auto* rgb = As<cIJQGraphic4PixelFormatRGB>(f, kFamilyRGB);
    if (!rgb || f->GetBitsPerPixel() < minBits || rgb->GetAlphaBits() < minAlpha) return;
    if (!best) {
      best = f;
      return;
    }
    // The current best was accepted only after this same query succeeded on it, so the result is
    // used without a null test.
    auto* cur = As<cIJQGraphic4PixelFormatRGB>(best, kFamilyRGB);
    const uint32 bits = f->GetBitsPerPixel(), curBits = best->GetBitsPerPixel();
    if (bits != curBits) {
      if (bits < curBits) best = f;
      return;
    }
    // At equal size, a caller that wants no alpha gets the format with the least of it. One that
    // asked for alpha gets the fewest unused bits first, then the least alpha: with minAlpha 1 and
    // no unused bits in either, 1 alpha bit wins over 4.
    if (minAlpha == 0) {
      if (rgb->GetAlphaBits() < cur->GetAlphaBits()) best = f;
    } else if (rgb->GetUnusedBits() < cur->GetUnusedBits() ||
               (rgb->GetUnusedBits() == cur->GetUnusedBits() && rgb->GetAlphaBits() < cur->GetAlphaBits())) {
      best = f;
    }
  });
  return best;
}

cIJQGraphic4PixelFormat* SelectDepthStencilFormat(const cJQGraphic4PixelFormatRange& formats, uint32 minDepth,
                                                  uint32 minStencil, bool floatDepth) {
  cIJQGraphic4PixelFormat* best = nullptr;
  cIJQGraphic4PixelFormatDepthStencil* cur = nullptr;
  ForEachFormat(formats, [&](cIJQGraphic4PixelFormat* f) {
    auto* ds = As<cIJQGraphic4PixelFormatDepthStencil>(f, kFamilyDepth);
    if (!ds || ds->GetDepthBits() < minDepth || ds->GetStencilBits() < minStencil) return;
    // With floatDepth set, integer depth formats are refused outright instead of merely ranking
    // lower.
    if (floatDepth && !ds->IsFloatDepth()) return;
    bool take;
    if (!best) {
      take = true;
    } else if (ds->IsFloatDepth() && !cur->IsFloatDepth()) {
      take = true;
    } else {
      // Between two formats of the same depth kind, 32 depth bits beat 24, and with minStencil 0 a
      // format of 24 depth and 0 stencil bits beats one of 24 and 8.
      take = ds->GetDepthBits() > cur->GetDepthBits() ||
             (ds->GetDepthBits() == cur->GetDepthBits() && ds->GetStencilBits() < cur->GetStencilBits());
    }
    if (take) {
      best = f;
      cur = ds;
    }
  });
  return best;
}

cIJQGraphic4PixelFormat* FindFormatInRange(const cJQGraphic4PixelFormatRange& formats,
                                           cIJQGraphic4PixelFormat* wanted) {
  cIJQGraphic4PixelFormat* found = nullptr;
  if (!wanted) return nullptr;
  ForEachFormat(formats, [&](cIJQGraphic4PixelFormat* f) {
    // The walk goes on after a match, so this test is what keeps the first match instead of the
    // last.
    if (found) return;
    // Equal descriptors are those neither of which orders before the other.
    if (f == wanted || (!wanted->IsLess(f, false) && !f->IsLess(wanted, false))) found = f;
  });
  return found;
}

// The driver answers -1 for an unsupported type. The quality is compared in 64 bits so that a
// request of 0xFFFFFFFF stays a large number and yields the driver's answer; as a 32-bit signed
// value it would be -1 and read as unsupported.
void SelectMultisampleType(uint32* type, uint32* quality, cJQGraphic4DX9Driver* driver,
                           cIJQGraphic4PixelFormat* display, cIJQGraphic4PixelFormat* surface) {
  if (!driver) return;
  if (*type == 1) {
    const sint32 answer = driver->GetMultisampleQuality(1, display, surface);
    const sint32 q = std::min<sint64>(answer, static_cast<sint64>(*quality));
    if (q == -1) {
      *type = 0;
      *quality = 0;
    } else {
      *quality = static_cast<uint32>(q);
    }
    return;
  }
  // Steps down from at most 16 and skips type 1. A request for type 8 with quality 5, where 8 to 5
  // answer -1 and 4 answers 3, ends as type 4 with quality 3. Both outcomes at 0 return, so the
  // unsigned counter does not wrap.
  for (uint32 t = std::min<uint32>(*type, 16);; --t) {
    if (t == 1) continue;
    const sint32 answer = driver->GetMultisampleQuality(t, display, surface);
    if (answer != -1) {
      *type = t;
      *quality = static_cast<uint32>(std::min<sint64>(answer, static_cast<sint64>(*quality)));
      return;
    }
    if (t == 0) {
      *type = 0;
      return;
    }
  }
}

cJQGraphic4PixelFormatTable* GetPixelFormatTable() { return JQGetPixelFormatTable(); }

// ---- Active device ----

cJQGraphic4Device* GetActiveGraphicsDevice() {
  cJQGraphic4System* system = JQGraphic4GetCurrentSystem();
  return system ? system->GetActiveDevice() : nullptr;
}

cJQGraphic4DX9Driver* GetActiveDeviceDriver() {
  cJQGraphic4Device* device = GetActiveGraphicsDevice();
  return device ? device->GetDriver() : nullptr;
}

bool SwitchGraphicsDevice(sint32 adapter, const cJQGraphic4DisplayMode& mode,
                          cIJQGraphic4PixelFormat* backBufferFormat, cIJQGraphic4PixelFormat* depthFormat,
                          uint32 backBufferCount, uint32 multiSampleType, uint32 multiSampleQuality, uint32 flags) {
  cJQGraphic4System* system = JQGraphic4GetCurrentSystem();
  if (!system) return false;
  const sint32 b = system->GetActiveAdapter();
  if (b < 0) return false;
  // The -1 is replaced before the range test, so any other negative adapter is refused.
  if (adapter == -1) adapter = b;
  if (adapter < 0 || static_cast<uint32>(adapter) >= system->GetAdapterCount()) return false;
  cJQGraphic4Device* old = system->GetDevice(static_cast<uint32>(b));
  cJQGraphic4Device* chosen = system->GetDevice(static_cast<uint32>(adapter));
  cJQGraphic4DeviceSettings saved;
  // Saved before anything changes. When the adapter stays the same, old and chosen are one object,
  // and the Create below gives that object the new settings.
  old->GetSettings(&saved);
  const bool oldCreated = old->HasDevice();
  // The old adapter's device goes before the new one is created; on the same adapter it is kept,
  // and Create works on it.
  if (adapter != b) old->Destroy();
  system->SetActiveAdapter(adapter);
  cJQGraphic4DeviceSettings settings;
  settings.mode = mode;
  settings.backBufferFormat = backBufferFormat;
  settings.depthStencilFormat = depthFormat;
  settings.backBufferCount = backBufferCount;
  settings.multiSampleType = multiSampleType;
  settings.multiSampleQuality = multiSampleQuality;
  settings.flags = flags;
  // A windowed device on another adapter needs its window on that adapter's monitor, so the window
  // is moved before the device is created. The reference from the service lookup is released after
  // use.
  if (settings.IsWindowed() && system->FindAdapterOfOutputWindow() != adapter) {
    cJQGraphic4OutputWindow* window = nullptr;
    void* p = nullptr;
    if (JQLookupService(kJQGraphic4OutputWindowService, kIIDJQGraphic4OutputWindow, &p) && p)
      window = static_cast<cJQGraphic4OutputWindow*>(static_cast<cJQAttributeObject*>(p));
    if (window) {
      window->CenterOnMonitor(chosen->GetMonitorInfo());
      window->Release();
    }
  }
  if (chosen->Create(settings)) return true;
  // Rollback: clear what the failed creation left, make the former adapter active again, then
  // restore its device. If it had no device before, only its settings are put back.
  chosen->Destroy();
  system->SetActiveAdapter(b);
  if (oldCreated) {
    // The failed request must not leave the previous adapter with the new settings.
    if (!old->Create(saved)) old->MarkLost();
  } else {
    old->StoreSettings(saved);
  }
  return false;
}

bool SwitchGraphicsDeviceWindowed(sint32 adapter, cIJQGraphic4PixelFormat* backBufferFormat,
                                  cIJQGraphic4PixelFormat* depthFormat, uint32 backBufferCount,
                                  uint32 multiSampleType, uint32 multiSampleQuality, uint32 flags) {
  // The all-zero mode without a format is the windowed request.
  const cJQGraphic4DisplayMode windowed{0, 0, 0.0f, 0, nullptr};
  return SwitchGraphicsDevice(adapter, windowed, backBufferFormat, depthFormat, backBufferCount, multiSampleType,
                              multiSampleQuality, flags);
}

bool SetDeviceOptionFlag(uint32 bits, bool on) {
  cJQGraphic4Device* device = GetActiveGraphicsDevice();
  if (!device) return false;
  cJQGraphic4DeviceSettings settings;
  device->GetSettings(&settings);
  const uint32 old = settings.flags;
  // With old flags 5 and bits 4, switching on leaves 5 and switching off gives 1. If the device
  // refuses the new flags, the old ones are set again, and a device that refuses those too is
  // marked lost.
  const uint32 wanted = on ? (old | bits) : (old & ~bits);
  if (device->SetFlags(wanted)) return true;
  if (!device->SetFlags(old) && device->HasDevice()) device->MarkLost();
  return false;
}

// Without an active device or driver the output keeps what the caller put there. Render target 0
// overrides size and format only; the pixel aspect still comes from the display mode.
void GetRenderTargetDescription(sJQRenderTargetDescription* out) {
  cJQGraphic4Device* device = GetActiveGraphicsDevice();
  if (!device || !device->GetDriver()) return;
  cJQGraphic4DisplayMode mode;
  device->GetDriver()->GetDisplayMode(&mode);
  out->width = mode.width;
  out->height = mode.height;
  out->pixelAspect = mode.pixelAspect;
  out->format = mode.format;
  if (device->IsReady() && device->GetRenderTargetCount() > 0 && device->GetRenderTarget(0)) {
    cIJQGraphic4Surface* target = device->GetRenderTarget(0);
    out->width = target->GetWidth();
    out->height = target->GetHeight();
    out->format = target->GetPixelFormat();
  }
}
