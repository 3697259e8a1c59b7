/*
 * Finds out what a Direct3D 9 adapter, or a device made on it, can do and answers questions about
 * display modes, pixel formats, multisampling and stretched copies. The constructor reads the
 * adapter's identity; Init then picks the device type, fills the mode set, reads the capability
 * records and derives the numbered properties and options from them. Format questions go to
 * Direct3D at the time of the call, using the device type Init chose and a display format that
 * also decides between windowed and full screen. Enumerations come back as ranges, made of a list
 * with a start and an end position. A Direct3D failure is thrown as cD3DException, while "not
 * available" is an ordinary no.
 */
#include "graphics/device/JQGraphic4DX9Driver.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "framework/core/JQAllocator.h"
#include "framework/core/JQString.h"
#include "framework/util/JQAny.h"
#include "graphics/JQGraphic4Errors.h"

using namespace nJQD3D9;
using nJQWin::FALSE;
using nJQWin::TRUE;

namespace {

constexpr uint32 kFormatA8 = 28, kFormatP8 = 41;
// Contains the render-target bit 1 plus a query bit, so a format passes only if it can also be
// blended into.
constexpr uint32 kUsageBlendedRenderTarget = 0x80001;
constexpr uint32 kUsageRenderTarget = 1, kUsageDepthStencil = 2;
// Asks for the WHQL level along with the identifier; WriteDeviceInfo prints it and Init uses it
// for the multisampling default.
constexpr DWORD kWhqlFlag = 2;
constexpr DWORD kDevCapsHwTnL = 0x10000, kDevCapsPureDevice = 0x100000;
constexpr DWORD kDevCaps2StreamOffset = 0x1, kDevCaps2StretchFromTextures = 0x10;
constexpr DWORD kTexCapsPow2 = 0x2, kTexCapsAlphaPalette = 0x80, kTexCapsNonPow2Conditional = 0x100,
                kTexCapsProjected = 0x400, kTexCapsCubeMap = 0x800;
constexpr DWORD kVtxCapsDirectionalLights = 0x8, kVtxCapsPositionalLights = 0x10;
constexpr DWORD kCreateSoftwareVP = 0x20, kCreateMixedVP = 0x80;

// Usage and resource type of resource kinds 0 to 10.
struct sKindUse {
  DWORD usage;
  D3DRESOURCETYPE type;
};
// Indexed directly by resource kind, so callers must reject larger kinds first. The pairs 2 and 3,
// 7 and 8, 9 and 10 ask about the same resource type with and without blending.
const sKindUse kKinds[11] = {
    {0, D3DRTYPE_SURFACE},
    {0, D3DRTYPE_SURFACE},
    {kUsageBlendedRenderTarget, D3DRTYPE_SURFACE},
    {kUsageRenderTarget, D3DRTYPE_SURFACE},
    {0, D3DRTYPE_TEXTURE},
    {0, D3DRTYPE_VOLUMETEXTURE},
    {0, D3DRTYPE_CUBETEXTURE},
    {kUsageBlendedRenderTarget, D3DRTYPE_TEXTURE},
    {kUsageRenderTarget, D3DRTYPE_TEXTURE},
    {kUsageBlendedRenderTarget, D3DRTYPE_CUBETEXTURE},
    {kUsageRenderTarget, D3DRTYPE_CUBETEXTURE},
};

// Format 35 is accepted for a back buffer but is missing from kModeFormats, so FillModes never
// asks for display modes in it.
const uint32 kBackBufferFormats[] = {35, 21, 25, 22, 24, 23};
const uint32 kModeFormats[] = {21, 25, 22, 24, 23};

// Direct3D's answer as yes (S_OK), no ("not available" or another non-error result), or a
// thrown cD3DException for a failure.
bool Answer(HRESULT hr) {
  if (hr == D3D_OK) return true;
  // D3DERR_NOTAVAILABLE is itself a failure code, so it has to be picked out before the throw. A
  // positive result such as S_FALSE (1) also counts as no.
  if (hr == D3DERR_NOTAVAILABLE || hr > 0) return false;
  throw nWKGraphic4::cD3DException(hr);
}

// For calls that must work: unlike Answer it throws on D3DERR_NOTAVAILABLE too, and it lets
// positive success codes pass.
void Check(HRESULT hr) {
  if (FAILED(hr)) throw nWKGraphic4::cD3DException(hr);
}

// Shader versions keep the major number in bits 8 to 15 and the minor in bits 0 to 7: 0xFFFE0300
// gives 3 and 0.
uint32 Major(DWORD version) { return (version >> 8) & 0xFF; }
uint32 Minor(DWORD version) { return version & 0xFF; }

bool IsDXT(cIJQGraphic4PixelFormat* f) { return f && f->GetKind() == kIIDJQGraphic4PixelFormatDXT; }

// Categories of CanStretchRect's tables: texture, render-target texture, render-target
// surface, plain surface; -1 refused.
int Category(uint32 kind) {
  // Volume textures (kind 5) and the depth-stencil kinds fall to the default, so a copy involving
  // them never reaches the tables.
  switch (kind) {
    case 0: case 1: return 3;
    case 2: case 3: return 2;
    case 4: case 6: return 0;
    case 7: case 8: case 9: case 10: return 1;
    default: return -1;
  }
}

// [capability][stretching][source][destination]
const uint8 kStretchTables[2][2][4][4] = {
    {// no capability
     {{0, 0, 0, 0}, {0, 1, 1, 0}, {0, 1, 1, 0}, {0, 1, 1, 1}},   // no stretching
     {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 1, 1, 0}, {0, 1, 1, 0}}},  // stretching
    {// capability
     {{0, 1, 1, 0}, {0, 1, 1, 0}, {0, 1, 1, 0}, {0, 1, 1, 1}},
     {{0, 1, 1, 0}, {0, 1, 1, 0}, {0, 1, 1, 0}, {0, 1, 1, 0}}}};

cJQBlockPool& ModeListPool() {
  // Never destroyed: a list released during the program's exit still finds its page.
  static auto* pool = new cJQBlockPool(sizeof(cJQGraphic4DisplayModeList), 11);
  return *pool;
}

// The range holds three list objects over the same entries: the one passed in, a copy at the start
// and a copy at the end. A walk moves position until it equals last; the list must be rewound
// before the first copy or the walk would begin in the middle.
cJQGraphic4PixelFormatRange RangeOf(cJQGraphic4PixelFormatList* list) {
  cJQGraphic4PixelFormatRange range;
  range.first = list;
  list->MoveFirst();
  range.position = list->Copy();
  cJQGraphic4PixelFormatList* end = list->Copy();
  end->MoveEnd();
  range.last = end;
  return range;
}

// Valid only before position has been moved, since a finished walk looks the same as an empty
// range.
bool RangeEmpty(const cJQGraphic4PixelFormatRange& r) { return r.position->IsEqual(r.last); }

}  // namespace

// ---- Display modes ----

bool JQDisplayModeLess(const cJQGraphic4DisplayMode& a, const cJQGraphic4DisplayMode& b) {
  // Orders by format, width, height, refresh rate and pixel aspect, in that order. In one format,
  // 800 x 600 comes before 1024 x 768, and 1024 x 768 at 60 before the same size at 75.
  if (a.format != b.format) {
    // The formats differ here, so at most one is null, and that one sorts first.
    if (!a.format || !b.format) return !a.format;
    if (a.format->IsLess(b.format, false)) return true;
    // Asked both ways round because two different format objects may rank equal; then the sizes
    // decide.
    if (b.format->IsLess(a.format, false)) return false;
  }
  if (a.width != b.width) return a.width < b.width;
  if (a.height != b.height) return a.height < b.height;
  if (a.refreshRate != b.refreshRate) return a.refreshRate < b.refreshRate;
  return a.pixelAspect < b.pixelAspect;
}

// The size argument is ignored because the pool's blocks are cut for exactly this class. A derived
// class with more fields would not fit in one.
void* cJQGraphic4DisplayModeList::operator new(std::size_t) {
  void* p = ModeListPool().Allocate();
  if (!p) throw std::bad_alloc();
  return p;
}
void cJQGraphic4DisplayModeList::operator delete(void* p) { ModeListPool().Free(p); }

cJQGraphic4DisplayModeList* cJQGraphic4DisplayModeList::Make(std::vector<cJQGraphic4DisplayMode> modes) {
  auto* list = new cJQGraphic4DisplayModeList();
  list->mpModes = new sShared;
  list->mpModes->modes = std::move(modes);
  return list;
}

cJQGraphic4DisplayModeList::~cJQGraphic4DisplayModeList() {
  // Clones share one block of modes and count themselves in it, so the last list to go deletes it.
  // The null check covers a list that was constructed but never given modes.
  if (mpModes && --mpModes->refCount == 0) delete mpModes;
}

bool cJQGraphic4DisplayModeList::QueryInterface(uint32 iid, void** out) {
  if (!out || (iid != 1 && iid != kIIDJQGraphic4DisplayModeList)) return false;
  *out = static_cast<cIJQUnknown*>(this);
  AddRef();
  return true;
}

uint32 cJQGraphic4DisplayModeList::Release() {
  // A count of 0 is treated like 1, so a list that nobody ever referenced is also deleted by a
  // single Release.
  if (mnRefCount <= 1) {
    delete this;
    return 0;
  }
  return --mnRefCount;
}

// Copies only the position; the modes stay shared. The source must have come from Make or Clone,
// since its shared block is used without a null check.
cJQGraphic4DisplayModeList* cJQGraphic4DisplayModeList::Clone() const {
  auto* copy = new cJQGraphic4DisplayModeList();
  copy->mpModes = mpModes;
  ++mpModes->refCount;
  copy->mnPosition = mnPosition;
  return copy;
}

bool cJQGraphic4DisplayModeList::IsEqual(const cJQGraphic4DisplayModeList* other) const {
  // Equality means the same shared block and the same position. Two lists made separately from
  // identical modes are unequal, so a position can be compared only with the end of its own range.
  return other && other->mpModes == mpModes && other->mnPosition == mnPosition;
}

bool cJQGraphic4DisplayModeList::GetCurrent(cJQGraphic4DisplayMode* out) const {
  // The position one past the last mode is the end; there the answer is false and the caller's
  // record stays untouched.
  if (!out || mnPosition >= mpModes->modes.size()) return false;
  *out = mpModes->modes[mnPosition];
  return true;
}

void cJQGraphic4DisplayModeList::Next() {
  // Stops at the end position, which is where MoveEnd puts range.last, so stepping on too often
  // cannot run past it.
  if (mnPosition < mpModes->modes.size()) ++mnPosition;
}
void cJQGraphic4DisplayModeList::Previous() {
  if (mnPosition > 0) --mnPosition;
}
void cJQGraphic4DisplayModeList::MoveEnd() { mnPosition = static_cast<uint32>(mpModes->modes.size()); }

// ---- Helpers ----

bool JQClipCopyRects(RECT* src, sint32 srcW, sint32 srcH, RECT* dst, sint32 dstW, sint32 dstH) {
  if (!src || !dst) return false;
  // Worked in double so that the difference of two extreme 32-bit edges cannot overflow.
  const double sw = double(src->right) - src->left, sh = double(src->bottom) - src->top;
  const double dw = double(dst->right) - dst->left, dh = double(dst->bottom) - dst->top;
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return false;
  // The scale is fixed before any clipping and used for both passes. With a 100 x 100 source
  // surface, source (-10, 0, 90, 100) and destination (0, 0, 200, 200), kx is 2: the left source
  // edge moves 10 to 0 and the left destination edge moves 20, giving (0, 0, 90, 100) and (20, 0,
  // 200, 200).
  const double kx = dw / sw, ky = dh / sh;  // destination pixels per source pixel
  double s[4] = {double(src->left), double(src->top), double(src->right), double(src->bottom)};
  double d[4] = {double(dst->left), double(dst->top), double(dst->right), double(dst->bottom)};
  // Source edges to the source surface, moving the destination edges in proportion.
  if (s[0] < 0) d[0] += -s[0] * kx, s[0] = 0;
  if (s[1] < 0) d[1] += -s[1] * ky, s[1] = 0;
  if (s[2] > srcW) d[2] -= (s[2] - srcW) * kx, s[2] = srcW;
  if (s[3] > srcH) d[3] -= (s[3] - srcH) * ky, s[3] = srcH;
  // Destination edges to the destination surface, moving the source edges back.
  if (d[0] < 0) s[0] += -d[0] / kx, d[0] = 0;
  if (d[1] < 0) s[1] += -d[1] / ky, d[1] = 0;
  if (d[2] > dstW) s[2] -= (d[2] - dstW) / kx, d[2] = dstW;
  if (d[3] > dstH) s[3] -= (d[3] - dstH) / ky, d[3] = dstH;
  // Fractions are cut off, so a remaining strip from 3.2 to 3.9 becomes 3 to 3 and counts as
  // empty. The caller's rectangles are written only after the test below, so they keep their
  // values when the result is false.
  RECT cs{LONG(s[0]), LONG(s[1]), LONG(s[2]), LONG(s[3])};
  RECT cd{LONG(d[0]), LONG(d[1]), LONG(d[2]), LONG(d[3])};
  if (cs.right <= cs.left || cs.bottom <= cs.top || cd.right <= cd.left || cd.bottom <= cd.top) return false;
  *src = cs;
  *dst = cd;
  return true;
}

uint32 JQRoundVideoMemory(double megabytes) {
  // Written as a negated comparison so that NaN is rejected as well as negative sizes.
  if (!(megabytes >= 0) || megabytes > 4000) return 0;  // not a size (or beyond 32 bits)
  const uint64 n = static_cast<uint64>(megabytes);
  // Rounds to the nearest multiple of 8 MB and returns bytes: adding 4 and clearing the low 23
  // bits turns 510 into 514 and then 512 MB, while 123 becomes 120 MB. Anything under 4 MB comes
  // out as 0.
  return static_cast<uint32>(((n + 4) << 20) & 0xFF800000u);
}

// ---- Driver ----

cJQGraphic4DX9Driver::cJQGraphic4DX9Driver(uint32 adapter, cIJQGraphic4DriverOwner* owner)
    : mnAdapter(adapter), mpOwner(owner) {
  // Device type 1 is used because Init has not chosen a type yet. Without an owner or its Direct3D
  // object the identifier is left as it was initialised, and only the memory size is set.
  if (IDirect3D9* d3d = owner ? owner->GetDirect3D(1) : nullptr)
    Check(d3d->GetAdapterIdentifier(adapter, kWhqlFlag, &mIdentifier));
  // The layer stands in for the display driver's diagnostics.
  mnVideoMemory = JQRoundVideoMemory(JQD3D9AdapterVideoMemoryMB(adapter));
}

cJQGraphic4DX9Driver::~cJQGraphic4DX9Driver() = default;

bool cJQGraphic4DX9Driver::QueryInterface(uint32 iid, void** out) {
  if (!out || (iid != 1 && iid != kIIDJQGraphic4Driver && iid != kIIDJQGraphic4DX9DriverImpl)) return false;
  *out = static_cast<cIJQUnknown*>(this);
  AddRef();
  return true;
}

uint32 cJQGraphic4DX9Driver::Release() {
  if (mnRefCount <= 1) {
    delete this;
    return 0;
  }
  return --mnRefCount;
}

// Follows mnDeviceType, so the support questions go to the object of the type Init settled on.
// Callers must handle null.
IDirect3D9* cJQGraphic4DX9Driver::Direct3D() const { return mpOwner ? mpOwner->GetDirect3D(mnDeviceType) : nullptr; }

void cJQGraphic4DX9Driver::GetIdentity(cIJQString* name, cIJQString* version, cIJQString* driver,
                                       cIJQString* driverVersion, cIJQString* description, cIJQString* ids) const {
  if (name) name->AssignCString("Graphic4 DX9 Driver");
  if (version) version->AssignCString("4");
  if (driver) driver->AssignCString(mIdentifier.Driver);
  if (driverVersion) {
    // Four 16-bit parts, highest first: 0x0006000E000A0001 prints as 6.14.10.1.
    const uint64 v = static_cast<uint64>(mIdentifier.DriverVersion);
    const GUID& g = mIdentifier.DeviceIdentifier;
    char buf[128];
    std::snprintf(buf, sizeof buf, "%d.%d.%d.%d, GUID: %08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                  int((v >> 48) & 0xFFFF), int((v >> 32) & 0xFFFF), int((v >> 16) & 0xFFFF), int(v & 0xFFFF),
                  unsigned(g.Data1), unsigned(g.Data2), unsigned(g.Data3), g.Data4[0], g.Data4[1], g.Data4[2],
                  g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    driverVersion->AssignCString(buf);
  }
  if (description) description->AssignCString(mIdentifier.Description);
  if (ids) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "Vendor: %04x, Device: %04x, Board: %08x, Chipset: %04x",
                  unsigned(mIdentifier.VendorId), unsigned(mIdentifier.DeviceId), unsigned(mIdentifier.SubSysId),
                  unsigned(mIdentifier.Revision));
    ids->AssignCString(buf);
  }
}

void cJQGraphic4DX9Driver::GetDisplayMode(cJQGraphic4DisplayMode* out) {
  D3DDISPLAYMODE dm{};
  // With a device the mode comes from its first swap chain, otherwise from the adapter's current
  // setting. Failures throw even when out is null, because the query is made before out is looked
  // at.
  if (mpDevice) {
    Check(mpDevice->GetDisplayMode(0, &dm));
  } else {
    IDirect3D9* d3d = mpOwner ? mpOwner->GetDirect3D(1) : nullptr;
    if (!d3d) throw nWKGraphic4::cD3DException(D3DERR_INVALIDCALL);
    Check(d3d->GetAdapterDisplayMode(mnAdapter, &dm));
  }
  if (!out) return;
  const float monitor = mpOwner ? mpOwner->GetMonitorAspect() : 0.0f;
  out->width = dm.Width;
  out->height = dm.Height;
  out->refreshRate = dm.RefreshRate;
  // The width of a pixel relative to its height: 1280 x 1024 on a monitor of aspect 4:3 gives 1280
  // / (1.3333 * 1024), about 0.94. An unknown monitor aspect (0) or a zero height gives square
  // pixels.
  out->pixelAspect = monitor == 0.0f || dm.Height == 0 ? 1.0f : float(dm.Width) / (monitor * float(dm.Height));
  out->format = JQGetPixelFormatTable()->GetByFormat(dm.Format);
}

// Never returns null for want of a setting: it falls back to the table's unknown format, which
// ResolveDisplay takes to mean windowed.
cIJQGraphic4PixelFormat* cJQGraphic4DX9Driver::SettingsDisplay() {
  cIJQGraphic4PixelFormat* f = mpOwner ? mpOwner->GetSettingsDisplayFormat() : nullptr;
  return f ? f : JQGetPixelFormatTable()->GetUnknown();
}

D3DFORMAT cJQGraphic4DX9Driver::ResolveDisplay(cIJQGraphic4PixelFormat* display, bool* windowed) {
  // A null or unknown display format stands for windowed mode, where the current display mode's
  // format applies; a named format means full screen. The windowed path can throw, since it calls
  // GetDisplayMode.
  if (!display || display == JQGetPixelFormatTable()->GetUnknown()) {
    *windowed = true;
    cJQGraphic4DisplayMode mode;
    GetDisplayMode(&mode);
    return D3DFORMAT(mode.format ? mode.format->GetFormat() : 0);
  }
  *windowed = false;
  return D3DFORMAT(display->GetFormat());
}

cJQGraphic4DisplayModeRange cJQGraphic4DX9Driver::EnumDisplayModes(cIJQGraphic4PixelFormat* format) {
  std::vector<cJQGraphic4DisplayMode> modes;
  // Formats are compared by pointer, which works because FillModes stores the format table's own
  // objects. A null format selects every mode.
  for (const cJQGraphic4DisplayMode& m : mModes)
    if (!format || m.format == format) modes.push_back(m);
  cJQGraphic4DisplayModeRange range;
  cJQGraphic4DisplayModeList* list = cJQGraphic4DisplayModeList::Make(std::move(modes));
  range.first = list;
  range.position = list->Clone();
  cJQGraphic4DisplayModeList* end = list->Clone();
  end->MoveEnd();
  range.last = end;
  return range;
}

cJQGraphic4PixelFormatRange cJQGraphic4DX9Driver::EnumDisplayFormats() {
  auto* list = new cJQGraphic4PixelFormatList();
  // Built from the mode set, so the list is empty until Init has filled that set.
  for (const cJQGraphic4DisplayMode& m : mModes) list->Add(m.format);
  return RangeOf(list);
}

cJQGraphic4PixelFormatRange cJQGraphic4DX9Driver::EnumFormats(uint32 kind, uint32 family) {
  return EnumFormats(kind, SettingsDisplay(), family);
}

cJQGraphic4PixelFormatRange cJQGraphic4DX9Driver::EnumFormats(uint32 kind, cIJQGraphic4PixelFormat* display,
                                                              uint32 family) {
  auto* list = new cJQGraphic4PixelFormatList();
  // Support checks can throw in the middle of the walk; this reference then frees the half-filled
  // list.
  cJQRefPtr<cJQGraphic4PixelFormatList> hold(list);
  list->SetKindFilter(family);
  cJQGraphic4PixelFormatRange all = JQGetPixelFormatTable()->Enumerate(family);
  for (cJQRefPtr<cJQGraphic4PixelFormatList> it = all.position; !it->IsEqual(all.last); it->Next())
    if (IsFormatSupported(it->GetCurrent(), kind, display)) list->Add(it->GetCurrent());
  return RangeOf(list);
}

bool cJQGraphic4DX9Driver::IsFormatSupported(cIJQGraphic4PixelFormat* format, uint32 kind) {
  return IsFormatSupported(format, kind, SettingsDisplay());
}

bool cJQGraphic4DX9Driver::IsFormatSupported(cIJQGraphic4PixelFormat* format, uint32 kind,
                                             cIJQGraphic4PixelFormat* display) {
  // P8 is refused when asked for by name. It counts only as a substitute for A8, further down.
  if (!format || format->GetKind() == kIIDJQGraphic4PixelFormat || format->GetFormat() == kFormatP8) return false;
  IDirect3D9* d3d = Direct3D();
  if (!d3d || kind > kResourceKindRenderTargetCubeTexture) return false;
  bool windowed = false;
  const D3DFORMAT displayFormat = ResolveDisplay(display, &windowed);
  const D3DDEVTYPE type = D3DDEVTYPE(mnDeviceType);
  const D3DFORMAT f = D3DFORMAT(format->GetFormat());
  if (kind == kResourceKindBackBuffer) {
    if (std::find(std::begin(kBackBufferFormats), std::end(kBackBufferFormats), f) == std::end(kBackBufferFormats))
      return false;
    if (!Answer(d3d->CheckDeviceFormat(mnAdapter, type, displayFormat, kUsageBlendedRenderTarget, D3DRTYPE_SURFACE, f)))
      return false;
    // Without conversion, a windowed back buffer must have exactly the display's format: on a
    // display in format 22, format 21 is refused although it is in the list above.
    if (windowed && !mbWindowedConversion) return f == displayFormat;
    return Answer(d3d->CheckDeviceType(mnAdapter, type, displayFormat, f, windowed ? TRUE : FALSE));
  }
  const sKindUse& use = kKinds[kind];
  // The raw result is kept so that only "not available" leads to the A8 substitute; a real failure
  // still reaches Answer at the end and throws.
  const HRESULT hr = d3d->CheckDeviceFormat(mnAdapter, type, displayFormat, use.usage, use.type, f);
  if (hr == D3DERR_NOTAVAILABLE && f == kFormatA8 &&
      (kind == kResourceKindTexture || kind == kResourceKindVolumeTexture || kind == kResourceKindCubeTexture)) {
    // An alpha palette lets P8 stand in for A8.
    return mBoolProps[8] &&
           Answer(d3d->CheckDeviceFormat(mnAdapter, type, displayFormat, use.usage, use.type, D3DFORMAT(kFormatP8)));
  }
  return Answer(hr);
}

cJQGraphic4PixelFormatRange cJQGraphic4DX9Driver::EnumDepthStencilFormats(uint32 kind,
                                                                          cIJQGraphic4PixelFormat* renderTarget) {
  return EnumDepthStencilFormats(kind, SettingsDisplay(), renderTarget);
}

cJQGraphic4PixelFormatRange cJQGraphic4DX9Driver::EnumDepthStencilFormats(uint32 kind,
                                                                          cIJQGraphic4PixelFormat* display,
                                                                          cIJQGraphic4PixelFormat* renderTarget) {
  auto* list = new cJQGraphic4PixelFormatList();
  cJQRefPtr<cJQGraphic4PixelFormatList> hold(list);
  list->SetKindFilter(kIIDJQGraphic4PixelFormatDepthStencil);
  cJQGraphic4PixelFormatRange all = JQGetPixelFormatTable()->Enumerate(kIIDJQGraphic4PixelFormatDepthStencil);
  for (cJQRefPtr<cJQGraphic4PixelFormatList> it = all.position; !it->IsEqual(all.last); it->Next())
    if (IsDepthStencilSupported(it->GetCurrent(), kind, display, renderTarget)) list->Add(it->GetCurrent());
  return RangeOf(list);
}

bool cJQGraphic4DX9Driver::IsDepthStencilSupported(cIJQGraphic4PixelFormat* depth, uint32 kind,
                                                   cIJQGraphic4PixelFormat* renderTarget) {
  return IsDepthStencilSupported(depth, kind, SettingsDisplay(), renderTarget);
}

bool cJQGraphic4DX9Driver::IsDepthStencilSupported(cIJQGraphic4PixelFormat* depth, uint32 kind,
                                                   cIJQGraphic4PixelFormat* display,
                                                   cIJQGraphic4PixelFormat* renderTarget) {
  D3DRESOURCETYPE type;
  // Only the three depth-stencil kinds have a resource type here; every other kind is refused
  // before Direct3D is asked.
  switch (kind) {
    case kResourceKindDepthStencilSurface: type = D3DRTYPE_SURFACE; break;
    case kResourceKindDepthStencilTexture: type = D3DRTYPE_TEXTURE; break;
    case kResourceKindDepthStencilCubeTexture: type = D3DRTYPE_CUBETEXTURE; break;
    default: return false;
  }
  IDirect3D9* d3d = Direct3D();
  if (!d3d || !depth || !renderTarget) return false;
  bool windowed = false;
  const D3DFORMAT displayFormat = ResolveDisplay(display, &windowed);
  const D3DDEVTYPE devType = D3DDEVTYPE(mnDeviceType);
  const D3DFORMAT d = D3DFORMAT(depth->GetFormat());
  // Two conditions must hold: the format can serve as depth-stencil for this resource type, and it
  // can be used together with the render target's format.
  if (!Answer(d3d->CheckDeviceFormat(mnAdapter, devType, displayFormat, kUsageDepthStencil, type, d))) return false;
  return Answer(d3d->CheckDepthStencilMatch(mnAdapter, devType, displayFormat, D3DFORMAT(renderTarget->GetFormat()), d));
}

sint32 cJQGraphic4DX9Driver::GetMultisampleQuality(uint32 type, cIJQGraphic4PixelFormat* format) {
  return GetMultisampleQuality(type, SettingsDisplay(), format);
}

sint32 cJQGraphic4DX9Driver::GetMultisampleQuality(uint32 type, cIJQGraphic4PixelFormat* display,
                                                   cIJQGraphic4PixelFormat* format) {
  // The result is the highest usable quality level: 4 levels reported by Direct3D give 3. Type 0,
  // no multisampling, always works with quality 0, and -1 means unsupported.
  if (type == 0) return 0;
  if (!mbMultisample) return -1;
  IDirect3D9* d3d = Direct3D();
  if (!d3d || !format) return 0;
  bool windowed = false;
  // Called only to learn whether the mode is windowed; the display format it returns is not
  // needed.
  ResolveDisplay(display, &windowed);
  DWORD levels = 0;
  const HRESULT hr = d3d->CheckDeviceMultiSampleType(mnAdapter, D3DDEVTYPE(mnDeviceType), D3DFORMAT(format->GetFormat()),
                                                     windowed ? TRUE : FALSE, D3DMULTISAMPLE_TYPE(type), &levels);
  if (hr == D3D_OK) return static_cast<sint32>(levels) - 1;
  if (hr == D3DERR_NOTAVAILABLE || hr > 0) return -1;
  throw nWKGraphic4::cD3DException(hr);
}

bool cJQGraphic4DX9Driver::CanStretchRect(uint32 sourceKind, const sint32 sourceSize[2], const RECT& sourceRect,
                                          cIJQGraphic4PixelFormat* sourceFormat, uint32 destinationKind,
                                          const sint32 destinationSize[2], const RECT& destinationRect,
                                          cIJQGraphic4PixelFormat* destinationFormat) {
  RECT s = sourceRect, d = destinationRect;
  // Clips local copies, so the caller's rectangles stay as they are. If nothing remains to be
  // copied, the answer is yes.
  if (!JQClipCopyRects(&s, sourceSize[0], sourceSize[1], &d, destinationSize[0], destinationSize[1])) return true;
  const D3DCAPS9* caps = GetCurrentCaps();
  // GetCurrentCaps is null while no device is set, which counts as not having the capability.
  const bool capability = caps && (caps->DevCaps2 & kDevCaps2StretchFromTextures);
  // Depth-stencil surfaces copy only whole, in the same format and between equal sizes, and only
  // with the capability.
  if (sourceKind == kResourceKindDepthStencilSurface || destinationKind == kResourceKindDepthStencilSurface) {
    return capability && sourceFormat == destinationFormat && s.left == 0 && s.top == 0 &&
           s.right == sourceSize[0] && s.bottom == sourceSize[1] && d.left == 0 && d.top == 0 &&
           d.right == destinationSize[0] && d.bottom == destinationSize[1] && sourceSize[0] == destinationSize[0] &&
           sourceSize[1] == destinationSize[1];
  }
  // Measured after clipping, on the whole-pixel rectangles that would really be copied.
  const bool stretching = (s.right - s.left) != (d.right - d.left) || (s.bottom - s.top) != (d.bottom - d.top);
  if (stretching && (IsDXT(sourceFormat) || IsDXT(destinationFormat))) return false;
  if (sourceFormat != destinationFormat) {
    IDirect3D9* d3d = Direct3D();
    if (!d3d || !sourceFormat || !destinationFormat) return false;
    if (!Answer(d3d->CheckDeviceFormatConversion(mnAdapter, D3DDEVTYPE(mnDeviceType),
                                                 D3DFORMAT(sourceFormat->GetFormat()),
                                                 D3DFORMAT(destinationFormat->GetFormat()))))
      return false;
  }
  const int from = Category(sourceKind), to = Category(destinationKind);
  if (from < 0 || to < 0) return false;
  // Example: a plain texture (category 0) to a render-target surface (category 2) without
  // stretching reads 0 without the capability and 1 with it. Plain surface to plain surface is
  // allowed unstretched and refused stretched, either way.
  return kStretchTables[capability ? 1 : 0][stretching ? 1 : 0][from][to] != 0;
}

const D3DCAPS9* cJQGraphic4DX9Driver::GetCaps(bool hardware) const {
  // Record 0 describes hardware vertex processing and record 1 software. Both are filled only by
  // an Init with a device, and only for the modes that device has; otherwise the answer is null.
  const int i = hardware ? 0 : 1;
  return mbCapsValid[i] ? &mCaps[i] : nullptr;
}

const D3DCAPS9* cJQGraphic4DX9Driver::GetCurrentCaps() const {
  if (!mpDevice) return nullptr;
  // Follows the device's present vertex-processing mode, so on a mixed device the record changes
  // when the mode is switched.
  return GetCaps(!mpDevice->GetSoftwareVertexProcessing());
}

void cJQGraphic4DX9Driver::GetAdapterIdentifier(D3DADAPTER_IDENTIFIER9* out) const {
  if (out) *out = mIdentifier;
}

uint32 cJQGraphic4DX9Driver::GetAlphaTextureFormat(uint32 kind) {
  IDirect3D9* d3d = Direct3D();
  if (!d3d || kind > kResourceKindRenderTargetCubeTexture) return 0;
  bool windowed = false;
  const D3DFORMAT displayFormat = ResolveDisplay(SettingsDisplay(), &windowed);
  const sKindUse& use = kKinds[kind];
  const D3DDEVTYPE type = D3DDEVTYPE(mnDeviceType);
  // Tells which format alpha textures should really use: A8 when supported, P8 when only the alpha
  // palette makes it possible, 0 when neither works. IsFormatSupported gives the same choice only
  // as yes or no.
  if (Answer(d3d->CheckDeviceFormat(mnAdapter, type, displayFormat, use.usage, use.type, D3DFORMAT(kFormatA8))))
    return kFormatA8;
  if (mBoolProps[8] &&
      Answer(d3d->CheckDeviceFormat(mnAdapter, type, displayFormat, use.usage, use.type, D3DFORMAT(kFormatP8))))
    return kFormatP8;
  return 0;
}

void cJQGraphic4DX9Driver::WriteDeviceInfo(std::string& out) const {
  char buf[160];
  out += "Device name: '";
  out += mIdentifier.Description;
  out += "'\n";
  const uint64 v = static_cast<uint64>(mIdentifier.DriverVersion);
  std::snprintf(buf, sizeof buf, "Driver version: %u.%u.%u.%u\n", unsigned((v >> 48) & 0xFFFF),
                unsigned((v >> 32) & 0xFFFF), unsigned((v >> 16) & 0xFFFF), unsigned(v & 0xFFFF));
  out += buf;
  std::snprintf(buf, sizeof buf, "VendorId: 0x%04x\nDeviceId: 0x%04x\nSubSysId: 0x%08x\nRevision: 0x%04x\n",
                unsigned(mIdentifier.VendorId), unsigned(mIdentifier.DeviceId), unsigned(mIdentifier.SubSysId),
                unsigned(mIdentifier.Revision));
  out += buf;
  const uint32 whql = mIdentifier.WHQLLevel;
  if (whql == 0) {
    out += "WHQL cert: no\n";
  } else if (whql == 1) {
    out += "WHQL cert: yes\n";
  } else {
    // Levels above 1 pack three numbers, split at bits 16 and 8: 0x00030201 prints as 3-2-1.
    std::snprintf(buf, sizeof buf, "WHQL cert: %u-%u-%u\n", whql >> 16, (whql >> 8) & 0xFF, whql & 0xFF);
    out += buf;
  }
}

// ---- Initialisation ----

bool cJQGraphic4DX9Driver::ReadBoolOption(const char* name, bool fallback) {
  AnyBoolean value(fallback);
  mOptions.CopyValue(name, value);  // absent or of another type: the default stays
  return value.Get();
}

uint32 cJQGraphic4DX9Driver::ReadUintOption(const char* name, uint32 fallback) {
  AnyUint32 value(fallback);
  mOptions.CopyValue(name, value);
  return value.Get();
}

void cJQGraphic4DX9Driver::AdjustCaps(D3DCAPS9* caps, bool hardwareTnL, bool disableProjection) {
  if (!caps) return;
  // Clearing the version makes Init see major 0 and leave the hardware vertex shader property off.
  // Software records are passed with hardwareTnL false and keep their version.
  if (hardwareTnL && Major(caps->VertexShaderVersion) >= 1 && Major(caps->PixelShaderVersion) == 0) {
    // Vertex programs without pixel programs are not used in hardware.
    caps->VertexShaderVersion = 0;
    caps->MaxVertexShaderConst = 0;
    std::fill(std::begin(caps->VS20Caps), std::end(caps->VS20Caps), 0u);
    caps->MaxVShaderInstructionsExecuted = 0;
    caps->MaxVertexShader30InstructionSlots = 0;
  }
  if (disableProjection) caps->TextureCaps &= ~kTexCapsProjected;
  // The limits only lower values; a device reporting less keeps its own number. Init copies these
  // fields into its integer properties and relies on the bounds.
  caps->NumSimultaneousRTs = std::min<DWORD>(caps->NumSimultaneousRTs, 4);
  caps->MaxTextureBlendStages = std::min<DWORD>(caps->MaxTextureBlendStages, 8);
  caps->MaxSimultaneousTextures = std::min<DWORD>(caps->MaxSimultaneousTextures, 16);
  caps->MaxStreams = std::min<DWORD>(caps->MaxStreams, 16);
  caps->MaxVertexShaderConst = std::min<DWORD>(caps->MaxVertexShaderConst, 1024);
  caps->MaxActiveLights = std::min<DWORD>(caps->MaxActiveLights, 16);
  // The conditional bit qualifies the power-of-two restriction and means nothing without it.
  // Clearing it keeps properties 9 and 10 in Init from both being true.
  if (!(caps->TextureCaps & kTexCapsPow2)) caps->TextureCaps &= ~kTexCapsNonPow2Conditional;
}

void cJQGraphic4DX9Driver::FillModes(IDirect3D9* d3d) {
  if (!d3d) return;
  const float monitor = mpOwner ? mpOwner->GetMonitorAspect() : 0.0f;
  cJQGraphic4PixelFormatTable* table = JQGetPixelFormatTable();
  for (uint32 format : kModeFormats) {
    const UINT count = d3d->GetAdapterModeCount(mnAdapter, D3DFORMAT(format));
    for (UINT i = 0; i < count; ++i) {
      D3DDISPLAYMODE dm{};
      Check(d3d->EnumAdapterModes(mnAdapter, D3DFORMAT(format), i, &dm));
      // The final FALSE asks about full-screen use with the display and back buffer in the same
      // format.
      if (!Answer(d3d->CheckDeviceType(mnAdapter, D3DDEVTYPE_HAL, dm.Format, dm.Format, FALSE))) continue;
      cIJQGraphic4PixelFormat* f = table->GetByFormat(dm.Format);
      // A mode is kept only if at least one depth-stencil format works with it. This check uses
      // mnDeviceType, so Init must set the type before filling the modes. A null format yields an
      // empty range and is skipped too.
      if (RangeEmpty(EnumDepthStencilFormats(kResourceKindDepthStencilSurface, f, f))) continue;
      cJQGraphic4DisplayMode mode;
      mode.width = dm.Width;
      mode.height = dm.Height;
      mode.refreshRate = dm.RefreshRate;
      mode.pixelAspect = monitor == 0.0f || dm.Height == 0 ? 1.0f : float(dm.Width) / (monitor * float(dm.Height));
      mode.format = f;
      mModes.insert(mode);
    }
  }
}

// Without a device this describes the adapter; with one it describes that device in the
// vertex-processing modes it was created with. Either way the properties are rebuilt from zero,
// while the mode set is kept if the device type has not changed.
uint32 cJQGraphic4DX9Driver::Init(IDirect3DDevice9* device, uint32 flags) {
  // 1. The device; the capability records are fetched again.
  mpDevice = device;
  mbCapsValid[0] = mbCapsValid[1] = false;

  // 2.-3. Device type.
  uint32 type = (flags & 0x10) || ReadBoolOption("forceSoftwareDevice", false) ? 3 : 1;
  if (flags & 0x8) type = 2;
  // Falls back to type 1 when the owner has no Direct3D object for the wanted type. Flag 0x8 has
  // already taken precedence over flag 0x10 and the software option.
  if (!mpOwner || !mpOwner->GetDirect3D(type)) type = 1;
  // Modes gathered for another device type are dropped so that step 4 gathers them again.
  if (type != mnDeviceType && !mModes.empty()) mModes.clear();
  mnDeviceType = type;
  IDirect3D9* d3d = Direct3D();

  // 4. Display modes.
  if (mModes.empty()) FillModes(d3d);

  // 5.-6. Properties from scratch; local video memory.
  std::fill(std::begin(mBoolProps), std::end(mBoolProps), false);
  std::fill(std::begin(mIntProps), std::end(mIntProps), 0u);
  // Type 3 takes its memory size from this option, 32 MB by default, and type 2 a fixed 256 MB.
  // Type 1 takes the adapter's rounded size or the default option, whichever is larger.
  const uint32 softwareMemory = ReadUintOption("softwareDeviceLocalVideoMemorySize", 33554432u);
  const uint32 defaultMemory = ReadUintOption("deviceLocalVideoMemorySizeDefault", 0);
  if (type == 3)
    mIntProps[0] = softwareMemory;
  else if (type == 2)
    mIntProps[0] = 268435456u;
  else
    mIntProps[0] = std::max(mnVideoMemory, defaultMemory);

  // 7. Software vertex processing.
  mbSoftwareVP = ReadBoolOption("forceSoftwareVP", false) || (flags & 0x2);

  D3DCAPS9 caps{};
  if (!device) {
    // 8. Capabilities of the adapter.
    if (!d3d) throw nWKGraphic4::cD3DException(D3DERR_INVALIDCALL);
    Check(d3d->GetDeviceCaps(mnAdapter, D3DDEVTYPE(type), &caps));
    const bool hwTnL = (caps.DevCaps & kDevCapsHwTnL) != 0;
    AdjustCaps(&caps, hwTnL, mbDisableProjection);
    // Set only in this branch, so a later Init with a device works with the value found here when
    // it picks the option defaults in step 12.
    mbStreamOffset = (caps.DevCaps2 & kDevCaps2StreamOffset) != 0;
    // Hardware processing is given up when the hardware falls short of any of these needs, for
    // example a highest vertex index of 0xFFFE. This can only switch software processing on, never
    // off.
    if (hwTnL && (caps.MaxStreamStride < 255 || caps.MaxVertexIndex < 0xFFFF ||
                  !(caps.VertexProcessingCaps & kVtxCapsDirectionalLights) ||
                  !(caps.VertexProcessingCaps & kVtxCapsPositionalLights)))
      mbSoftwareVP = true;
    // No device exists yet, so software vertex processing counts as available; the hardware
    // properties are added only if nothing has ruled them out.
    mBoolProps[1] = mBoolProps[3] = true;
    if (!mbSoftwareVP && hwTnL) {
      mBoolProps[0] = true;
      mBoolProps[2] = Major(caps.VertexShaderVersion) >= 1;
    }
    mAdapterCaps = caps;
    mbAdapterCapsValid = true;
  } else {
    // 9. Capabilities of the device in its vertex-processing modes.
    D3DDEVICE_CREATION_PARAMETERS cp{};
    Check(device->GetCreationParameters(&cp));
    // A device created for software processing alone fills only record 1, so the hardware
    // properties 0 and 2 stay false.
    if (cp.BehaviorFlags & kCreateSoftwareVP) {
      Check(device->SetSoftwareVertexProcessing(TRUE));
      Check(device->GetDeviceCaps(&caps));
      AdjustCaps(&caps, false, mbDisableProjection);
      mCaps[1] = caps;
      mbCapsValid[1] = true;
    } else {
      // A mixed device is switched to software to read that record, then back to hardware. The
      // switch back must come before the next GetDeviceCaps, which would otherwise read the
      // software limits again as the hardware record.
      if (cp.BehaviorFlags & kCreateMixedVP) {
        Check(device->SetSoftwareVertexProcessing(TRUE));
        Check(device->GetDeviceCaps(&mCaps[1]));
        AdjustCaps(&mCaps[1], false, mbDisableProjection);
        mbCapsValid[1] = true;
        Check(device->SetSoftwareVertexProcessing(FALSE));
      }
      Check(device->GetDeviceCaps(&caps));
      AdjustCaps(&caps, true, mbDisableProjection);
      mCaps[0] = caps;
      mbCapsValid[0] = true;
      mBoolProps[0] = (caps.DevCaps & kDevCapsHwTnL) != 0;
      mBoolProps[2] = Major(caps.VertexShaderVersion) >= 1;
    }
    // A device created purely for hardware processing has neither flag, so both software
    // properties become false.
    mBoolProps[1] = mBoolProps[3] = (cp.BehaviorFlags & (kCreateSoftwareVP | kCreateMixedVP)) != 0;
  }

  // 10. Fixed-function hardware processing may be vetoed.
  if (!ReadBoolOption("fixedFunctionHWVertexProcessingOK", true)) mBoolProps[0] = false;

  // 11. The remaining properties. Software vertex processing is the same layer as the
  // hardware path here, so its limits are what its software capabilities say.
  const D3DCAPS9& sw = mbCapsValid[1] ? mCaps[1] : caps;
  // Taken after the veto, which clears only property 0: hardware vertex shaders (property 2) still
  // count as hardware processing.
  const bool hwVP = mBoolProps[0] || mBoolProps[2];
  const bool swVP = mBoolProps[1] || mBoolProps[3];
  mBoolProps[4] = hwVP && (caps.DeclTypes & 0x1);
  mBoolProps[5] = swVP;
  mBoolProps[6] = (caps.TextureCaps & kTexCapsCubeMap) != 0;
  mBoolProps[7] = (caps.DevCaps & kDevCapsPureDevice) != 0;
  mBoolProps[8] = (caps.TextureCaps & kTexCapsAlphaPalette) != 0;
  mBoolProps[9] = !(caps.TextureCaps & kTexCapsPow2);
  mBoolProps[10] = (caps.TextureCaps & kTexCapsNonPow2Conditional) != 0;
  mIntProps[1] = caps.NumSimultaneousRTs;
  mIntProps[2] = caps.MaxTextureBlendStages;
  mIntProps[3] = caps.MaxSimultaneousTextures;
  const uint32 vsMajor = Major(caps.VertexShaderVersion);
  // Slots for an unavailable path keep the 0 they were given in step 5, here and in the blocks
  // below.
  if (mBoolProps[2]) {
    mIntProps[4] = vsMajor;
    mIntProps[5] = Minor(caps.VertexShaderVersion);
    mIntProps[16] = caps.MaxVertexShaderConst;
    // Shader version 1.1 gives 0 here, and any version from 2.0 on gives 16.
    mIntProps[18] = mIntProps[20] = vsMajor >= 2 ? 16 : 0;
  }
  if (mBoolProps[3]) {
    const uint32 swMajor = Major(sw.VertexShaderVersion);
    mIntProps[6] = swMajor;
    mIntProps[7] = Minor(sw.VertexShaderVersion);
    mIntProps[17] = sw.MaxVertexShaderConst;  // at most 1024 after AdjustCaps
    mIntProps[19] = mIntProps[21] = swMajor >= 2 ? 16 : 0;
  }
  const uint32 psMajor = Major(caps.PixelShaderVersion), psMinor = Minor(caps.PixelShaderVersion);
  mIntProps[8] = psMajor;
  mIntProps[9] = psMinor;
  if (hwVP) {
    // A device that reports no streams is still treated as having one.
    mIntProps[10] = caps.MaxStreams ? caps.MaxStreams : 1;
    mIntProps[12] = caps.MaxVertexIndex;
    mIntProps[14] = caps.MaxStreamStride;
  }
  if (swVP) {
    // The software path gets fixed limits here instead of the reported ones.
    mIntProps[11] = 16;
    mIntProps[13] = 0xFFFFFFFFu;
    mIntProps[15] = 256;
  }
  mIntProps[22] = psMajor == 1 ? 8 : psMajor == 2 ? 32 : psMajor == 3 ? 224 : 0;
  // Versions above 2.0 get 16 and 2.0 itself gets 0. So 2.0 yields 32 in slot 22 and 0 here, 2.1
  // yields 32 and 16, and 3.0 yields 224 and 16.
  mIntProps[23] = mIntProps[24] = psMajor == 3 || (psMajor == 2 && psMinor != 0) ? 16 : 0;
  if (mBoolProps[0]) mIntProps[25] = caps.MaxActiveLights;
  if (mBoolProps[1]) mIntProps[26] = sw.MaxActiveLights;  // at most 16 after AdjustCaps

  // 12. Options.
  mBoolOptions[0] = ReadBoolOption("queriesOK", false);
  mBoolOptions[1] = ReadBoolOption("skipValidateDevice", false);
  mBoolOptions[2] = ReadBoolOption("enableDriverMemoryManager", true);
  mBoolOptions[3] = ReadBoolOption("disableVSyncSupport", false);
  mBoolOptions[5] = ReadBoolOption("disableTexMemEstimateAdjustment", false);
  mBoolOptions[6] = ReadBoolOption("createNVidiaWorkaroundTexture", false);
  mBoolOptions[4] = ReadBoolOption("substituteFlipForDiscardSwapEffect", false);
  // When the option is absent, conversion is allowed exactly if the adapter reported stream
  // offsets.
  mbWindowedConversion = ReadBoolOption("windowedModeFormatConversionOK", mbStreamOffset);
  const bool multisample =
      ReadBoolOption("enumerateMultisampleLevels", mbStreamOffset && mIdentifier.WHQLLevel != 0);
  // Device type 2 always has multisampling and type 3 never, whatever the option says; only type 1
  // follows it. When this is false, GetMultisampleQuality answers -1 for every type but 0.
  mbMultisample = (multisample || type == 2) && type != 3;
  mbDisableProjection = ReadBoolOption("disableTextureProjection", false);
  mIntOptions[0] = ReadUintOption("minTextureDimensionForBalance", 64);
  // The type really used, which can differ from the one the flags asked for after the fallback in
  // step 3.
  return type;
}
