/*
 * Keeps a set of unowned resource pointers for one device and decides how much detail its managed
 * textures may keep. Adding, removing and residency calls sum up byte changes; Balance does
 * nothing until one of the two sums passes the threshold, then it restores full detail, works out
 * a budget and drops mip levels until the total fits. A measured memory of 0 means stale and is
 * refreshed by the next balance. EstimateTextureMemory fills video memory to find the reserve that
 * the budget leaves out. The release methods walk the same set.
 */
#include "graphics/device/JQGraphic4TextureManager.h"

#include <algorithm>
#include <cstdlib>

#include "framework/core/JQAllocator.h"
#include "framework/util/JQAny.h"
#include "graphics/JQGraphic4Errors.h"
#include "graphics/device/JQGraphic4DX9Driver.h"
#include "graphics/resources/JQGraphic4Resource.h"

using namespace nJQD3D9;
using nJQWin::FALSE;
using nJQWin::TRUE;

namespace {

cJQBlockPool& CursorPool() {
  // The pool is made on the first call and never destroyed, so a cursor freed late in process exit
  // still has a pool to return to.
  static cJQBlockPool* pool = new cJQBlockPool(sizeof(cJQGraphic4ResourceCursor), 10);
  return *pool;
}

// The texture form of a resource (reference released at once: the manager holds none).
cIJQGraphic4TextureDX* TextureOf(cIJQGraphic4Resource* resource) {
  void* out = nullptr;
  if (!resource->QueryInterface(kIIDJQGraphic4TextureDX, &out) || !out) return nullptr;
  auto* t = static_cast<cIJQGraphic4TextureDX*>(out);
  // The result is a borrowed pointer, usable only while the caller's resource stays alive.
  t->Release();
  return t;
}

IDirect3DBaseTexture9* NativeOf(cIJQGraphic4TextureDX* t) {
  // A null native object stays null through both casts, and SetLOD relies on that to skip textures
  // without one.
  return static_cast<IDirect3DBaseTexture9*>(static_cast<IDirect3DResource9*>(t->GetNativeObject()));
}

void SetLOD(cIJQGraphic4TextureDX* t, uint32 lod) {
  if (IDirect3DBaseTexture9* native = NativeOf(t))
    if (native->GetLOD() != lod) native->SetLOD(lod);
}

}  // namespace

// ---- Cursor -------------------------------------------------------------------------------------
bool cJQGraphic4ResourceCursor::QueryInterface(uint32 iid, void** out) {
  if (iid != kIIDJQUnknown || !out) return false;
  *out = static_cast<cIJQUnknown*>(this);
  AddRef();
  return true;
}
uint32 cJQGraphic4ResourceCursor::Release() {
  // The count starts at 0, so a new cursor or a clone belongs to nobody until its first AddRef; a
  // Release at 0 or 1 destroys it.
  if (mnRefCount <= 1) {
    delete this;
    return 0;
  }
  return --mnRefCount;
}
cJQGraphic4ResourceCursor* cJQGraphic4ResourceCursor::Clone() const {
  return new cJQGraphic4ResourceCursor(mpSet, mAt);
}
bool cJQGraphic4ResourceCursor::IsEqual(const cJQGraphic4ResourceCursor* other) const {
  return other && other->mpSet == mpSet && other->mAt == mAt;
}
cIJQGraphic4Resource* cJQGraphic4ResourceCursor::GetCurrent() const { return mAt == mpSet->end() ? nullptr : *mAt; }
void cJQGraphic4ResourceCursor::Next() {
  // Stepping stops at either end instead of wrapping, so the iterator never leaves the set's
  // range.
  if (mAt != mpSet->end()) ++mAt;
}
void cJQGraphic4ResourceCursor::Previous() {
  if (mAt != mpSet->begin()) --mAt;
}
void* cJQGraphic4ResourceCursor::operator new(std::size_t) {
  // The size argument can be ignored because the class is final: each object has exactly the block
  // size of the pool.
  void* p = CursorPool().Allocate();
  if (!p) throw std::bad_alloc();
  return p;
}
void cJQGraphic4ResourceCursor::operator delete(void* p) { CursorPool().Free(p); }

// ---- Manager ------------------------------------------------------------------------------------
cJQGraphic4TextureManager::cJQGraphic4TextureManager(cIJQGraphic4DeviceDX* device) : mpDevice(device) {}

// Destruction releases no device objects; ReleaseAll has to run beforehand for that.
cJQGraphic4TextureManager::~cJQGraphic4TextureManager() = default;

bool cJQGraphic4TextureManager::QueryInterface(uint32 iid, void** out) {
  // Both accepted ids yield the cIJQUnknown base pointer, so a caller asking for the manager must
  // cast down from that base.
  if (!out || (iid != kIIDJQUnknown && iid != kIIDJQGraphic4TextureManager)) return false;
  *out = static_cast<cIJQUnknown*>(this);
  AddRef();
  return true;
}

uint32 cJQGraphic4TextureManager::Release() {
  if (mnRefCount <= 1) {
    delete this;
    return 0;
  }
  return --mnRefCount;
}

void cJQGraphic4TextureManager::RegisterResource(cIJQGraphic4Resource* resource) {
  // Registers without touching the pending change or the measurement; AddResource is the variant
  // that accounts for memory.
  if (resource) mResources.insert(resource);
}

void cJQGraphic4TextureManager::UnregisterResource(cIJQGraphic4Resource* resource) { mResources.erase(resource); }

void cJQGraphic4TextureManager::AddResource(cIJQGraphic4Resource* resource) {
  if (!resource) return;
  mResources.insert(resource);
  if (mnPendingChange != kBalanceMark) mnPendingChange += static_cast<sint32>(resource->GetVideoMemorySize());
  // Default-pool resources take memory that eviction cannot give back, so the last measurement no
  // longer holds.
  if (resource->GetPool() == D3DPOOL_DEFAULT) mnMeasured = 0;
}

void cJQGraphic4TextureManager::RemoveResource(cIJQGraphic4Resource* resource) {
  if (!resource) return;
  mResources.erase(resource);
  if (mpDevice && mpDevice->IsReady()) {
    if (mnPendingChange != kBalanceMark) mnPendingChange -= static_cast<sint32>(resource->GetVideoMemorySize());
    // A resource outside the default pool leaves the measurement valid, because that figure was
    // taken with managed resources evicted.
    if (resource->GetPool() != D3DPOOL_DEFAULT) return;
  }
  mnMeasured = 0;
}

void cJQGraphic4TextureManager::AddResidencyChange(sint32 bytes) {
  // Loads and unloads both count as activity and do not cancel out: +3 MB followed by -3 MB gives
  // 6 MB.
  mnUsageChange += bytes < 0 ? -bytes : bytes;
}

void cJQGraphic4TextureManager::EvictManagedResources() {
  if (mpDevice && mpDevice->IsReady()) {
    IDirect3DDevice9* d3d = mpDevice->GetD3DDevice();
    // Evicting first keeps loaded managed textures from lowering the figure read next. A failure
    // throws before the old measurement is replaced.
    nWKGraphic4::ThrowIfFailed(d3d->EvictManagedResources());
    mnMeasured = d3d->GetAvailableTextureMem();
  } else {
    mnMeasured = 0;
  }
}

cJQGraphic4TextureManager::sRange cJQGraphic4TextureManager::EnumResources() {
  sRange range;
  // The cursors hold iterators into the live set. They must not outlive the manager, and erasing
  // the resource a cursor stands on invalidates that cursor; insertions do no harm.
  range.position = new cJQGraphic4ResourceCursor(&mResources, mResources.begin());
  range.first = new cJQGraphic4ResourceCursor(&mResources, mResources.begin());
  range.last = new cJQGraphic4ResourceCursor(&mResources, mResources.end());
  return range;
}

void cJQGraphic4TextureManager::SetBalanceParameters(bool enabled, float percent, uint32 threshold) {
  mbEnabled = enabled ? 1 : 0;
  mfPercent = percent;
  mnThreshold = threshold;
  Invalidate();
}

cJQGraphic4TextureManager::sBalanceParameters cJQGraphic4TextureManager::GetBalanceParameters() const {
  return {static_cast<uint8>(mbEnabled & 0xFF), mfPercent, mnThreshold};
}

void cJQGraphic4TextureManager::Invalidate() {
  // The mark stays until Balance clears it, since adding and removing resources leave it alone;
  // adding bytes to it would overflow or lose the forced balance.
  mnPendingChange = kBalanceMark;
  mnMeasured = 0;
}

uint32 cJQGraphic4TextureManager::MeasureAvailableMemory() {
  EvictManagedResources();
  return mnMeasured;
}

uint32 cJQGraphic4TextureManager::GetFreeTextureMemory() {
  if (!mpDevice || !mpDevice->IsReady()) return 0;
  // Reads the current figure without evicting, so managed textures now in video memory can reduce
  // it, unlike in MeasureAvailableMemory.
  const uint32 available = mpDevice->GetD3DDevice()->GetAvailableTextureMem();
  return available > mnReserve ? available - mnReserve : 0;
}

uint32 cJQGraphic4TextureManager::ComputeBudget() const {
  // A reserve above the measured memory leaves no budget (the unsigned difference would
  // otherwise wrap to an enormous one).
  const uint32 usable = mnMeasured > mnReserve ? mnMeasured - mnReserve : 0;
  // The single-precision factor 0.01 in a wider product, truncated: 100 MB measured, 10 MB
  // reserved and 95 percent give 89653245 bytes, just short of 85.5 MB.
  return static_cast<uint32>(double(usable) * double(mfPercent) * double(0.01f));
}

void cJQGraphic4TextureManager::Balance() {
  // Negating in 64 bits keeps the most negative sint32 from overflowing.
  const auto magnitude = [](sint32 v) { return v < 0 ? uint32(-int64_t(v)) : uint32(v); };
  // The comparison is strict: with the default threshold, a change of exactly 2097152 bytes does
  // not start a balance.
  if (magnitude(mnPendingChange) <= mnThreshold && magnitude(mnUsageChange) <= mnThreshold) return;

  uint64_t total = 0;
  mWork.clear();
  for (cIJQGraphic4Resource* resource : mResources) {
    cIJQGraphic4TextureDX* t = TextureOf(resource);
    if (!t) continue;
    cIJQGraphic4Texture* texture = t->GetTexture();
    // Direct3D 9 honours SetLOD only for managed textures, so others are left out of the total as
    // well.
    if (texture->GetPool() != D3DPOOL_MANAGED) continue;
    // Starting again from full detail lets levels dropped by an earlier balance come back when the
    // budget has room.
    SetLOD(t, 0);
    const uint32 bytes = texture->GetVideoMemorySize();
    total += bytes;
    // The weight is the inverse of the LOD scale: a scale of 0.5 gives weight 2, so a 1 MB texture
    // ranks like one of 2 MB. A scale of 0 counts as 1 to avoid the division.
    const float scale = texture->GetLODScale();
    mWork.push_back({resource, 0, bytes, scale != 0.0f ? 1.0f / scale : 1.0f});
  }
  // If the device is not ready the measurement stays 0, and so does the budget.
  if (mnMeasured == 0) EvictManagedResources();
  const uint64_t budget = ComputeBudget();

  cJQGraphic4DX9Driver* driver = mpDevice ? mpDevice->GetDriver() : nullptr;
  const uint32 minimum = driver ? driver->GetIntOption(0) : 64;
  // When balancing is disabled, mWork still holds its entries at level 0, so the final loop leaves
  // the textures at full detail.
  if (mbEnabled) {
    AnyBoolean modulate(true);
    if (driver) driver->GetOptions()->CopyValue("modulateClampedTextureDim", modulate);
    const auto key = [](const sEntry& e) { return float(e.bytes) * e.weight; };
    const auto less = [&key](const sEntry& a, const sEntry& b) { return key(a) < key(b); };
    std::vector<sEntry> heap = mWork;
    std::vector<sEntry> done;
    std::make_heap(heap.begin(), heap.end(), less);
    // Greedy reduction: the entry with the largest weighted size loses one level and goes back
    // into the heap, until the total fits or no entry can shrink further.
    while (budget < total && !heap.empty()) {
      std::pop_heap(heap.begin(), heap.end(), less);
      sEntry e = heap.back();
      heap.pop_back();
      cIJQGraphic4TextureDX* t = TextureOf(e.texture);
      cIJQGraphic4Texture* texture = t->GetTexture();
      const float scale = modulate.Get() ? e.weight : 1.0f;
      const uint32 next = e.lod + 1;
      // With a minimum of 64 and scale 1, a 256x256 texture may drop to 128 and 64 but not to 32,
      // so it stops at level 2. With modulation on and weight 2, 32 x 2 still passes and it
      // reaches level 3.
      if (next < texture->GetLevelCount() && float(texture->GetLevelWidth(next)) * scale >= float(minimum) &&
          float(texture->GetLevelHeight(next)) * scale >= float(minimum)) {
        const uint32 size = t->GetLevelByteSize(e.lod);
        // Clamped at 0, because an unsigned difference below zero would wrap and keep the loop
        // running.
        total = total > size ? total - size : 0;
        e.bytes = e.bytes > size ? e.bytes - size : 0;
        e.lod = next;
        heap.push_back(e);
        std::push_heap(heap.begin(), heap.end(), less);
      } else {
        // This entry has left the heap and will not reach the final loop over mWork, so its level
        // is applied here.
        SetLOD(t, e.lod);
        done.push_back(e);
      }
    }
    mWork = std::move(heap);
  }
  for (const sEntry& e : mWork)
    if (cIJQGraphic4TextureDX* t = TextureOf(e.texture)) SetLOD(t, e.lod);
  mWork.clear();
  mnPendingChange = 0;
  mnUsageChange = 0;
}

void cJQGraphic4TextureManager::EstimateTextureMemory(uint32 adapter, IDirect3DDevice9* device, uint32 deviceType) {
  if (!device) return;
  nWKGraphic4::ThrowIfFailed(device->EvictManagedResources());
  mnMeasured = device->GetAvailableTextureMem();
  Invalidate();
  const uint32 available = device->GetAvailableTextureMem();
  cJQGraphic4DX9Driver* driver = mpDevice ? mpDevice->GetDriver() : nullptr;
  // Leaving here keeps the measurement at 0 from Invalidate, so the next Balance measures for
  // itself.
  if (deviceType == 2 || deviceType == 3 || (driver && driver->GetBoolOption(5))) {
    mnReserve = 0;
    return;
  }
  IDirect3D9* d3d = nullptr;
  nWKGraphic4::ThrowIfFailed(device->GetDirect3D(&d3d));
  D3DDISPLAYMODE mode{};
  HRESULT hr = device->GetDisplayMode(0, &mode);
  IDirect3DSurface9* backBuffer = nullptr;
  // Each step runs only if the previous one succeeded; the shared failure branch then releases
  // what was obtained before throwing.
  if (SUCCEEDED(hr)) hr = device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &backBuffer);
  D3DSURFACE_DESC backDesc{};
  if (SUCCEEDED(hr)) hr = backBuffer->GetDesc(&backDesc);
  if (FAILED(hr)) {
    if (backBuffer) backBuffer->Release();
    d3d->Release();
    throw nWKGraphic4::cD3DException(hr);
  }
  // A fill that passes 110 percent of the reported memory has found no real limit and is
  // discarded: with 100 MB reported it stops at 110 MB.
  const double limit = 1.1 * double(available);
  const auto bytesOf = [](D3DFORMAT format, uint32 w, uint32 h) { return uint64_t(JQGraphic4SurfaceBytes(format, w, h)); };

  // Texture fill.
  uint64_t textures = 0;
  static const D3DFORMAT kFillFormats[] = {D3DFMT_A8R8G8B8, D3DFMT_R8G8B8, D3DFMT_A1R5G5B5, D3DFMT_R5G6B5};
  D3DFORMAT fill = D3DFMT_UNKNOWN;
  // Takes the first format the device can use for textures in the current display mode. A device
  // type of 0 is treated as 1, the hardware device.
  for (D3DFORMAT f : kFillFormats)
    if (SUCCEEDED(d3d->CheckDeviceFormat(adapter, D3DDEVTYPE(deviceType ? deviceType : 1), mode.Format, 0,
                                         D3DRTYPE_TEXTURE, f))) {
      fill = f;
      break;
    }
  if (fill != D3DFMT_UNKNOWN) {
    IDirect3DTexture9* source = nullptr;
    // UpdateTexture copies from system memory to the default pool, hence this source. Zero levels
    // asks for the full mip chain, nine levels for 256x256.
    if (SUCCEEDED(device->CreateTexture(256, 256, 0, 0, fill, D3DPOOL_SYSTEMMEM, &source, nullptr))) {
      std::vector<IDirect3DTexture9*> held;
      for (;;) {
        IDirect3DTexture9* t = nullptr;
        // Running out of memory is the expected way out and keeps the sum counted so far.
        if (FAILED(device->CreateTexture(256, 256, 0, 0, fill, D3DPOOL_DEFAULT, &t, nullptr))) break;
        held.push_back(t);
        if (FAILED(device->UpdateTexture(source, t))) {
          textures = 0;
          break;
        }
        for (DWORD l = 0; l < t->GetLevelCount(); ++l) {
          D3DSURFACE_DESC d{};
          if (SUCCEEDED(t->GetLevelDesc(l, &d))) textures += bytesOf(d.Format, d.Width, d.Height);
        }
        if (double(textures) >= limit) {
          textures = 0;
          break;
        }
      }
      // The textures are held until the loop ends, since releasing them earlier would free the
      // very memory being counted.
      for (IDirect3DTexture9* t : held) t->Release();
      source->Release();
    }
  }
  // Render-target fill with the back buffer's format.
  uint64_t targets = 0;
  IDirect3DSurface9* plain = nullptr;
  if (SUCCEEDED(device->CreateOffscreenPlainSurface(256, 256, backDesc.Format, D3DPOOL_SYSTEMMEM, &plain, nullptr))) {
    std::vector<IDirect3DSurface9*> held;
    for (;;) {
      IDirect3DSurface9* rt = nullptr;
      // The target is created lockable because LockRect is called on it below.
      if (FAILED(device->CreateRenderTarget(256, 256, backDesc.Format, D3DMULTISAMPLE_NONE, 0, TRUE, &rt, nullptr)))
        break;
      held.push_back(rt);
      if (FAILED(device->UpdateSurface(plain, nullptr, rt, nullptr))) {
        targets = 0;
        break;
      }
      D3DLOCKED_RECT locked{};
      if (SUCCEEDED(rt->LockRect(&locked, nullptr, 0))) rt->UnlockRect();
      targets += bytesOf(backDesc.Format, 256, 256);
      if (double(targets) >= limit) {
        targets = 0;
        break;
      }
    }
    for (IDirect3DSurface9* s : held) s->Release();
    plain->Release();
  }
  backBuffer->Release();
  d3d->Release();

  // A sum of 0 means no usable result and becomes the largest 32-bit value, so the minimum ignores
  // it. With 256 MB available, 240 MB of textures and no target result, the reserve is 16 MB; with
  // neither result it is 0.
  const uint64_t t = textures ? textures : 0xFFFFFFFFu;
  const uint64_t r = targets ? targets : 0xFFFFFFFFu;
  uint64_t m = std::min(t, r);
  if (m == 0 || m > available) m = available;
  mnReserve = static_cast<uint32>(available - m);
  // Measured again now that the test surfaces are gone. The pending mark is still set, so the next
  // Balance runs and uses this figure.
  nWKGraphic4::ThrowIfFailed(device->EvictManagedResources());
  mnMeasured = device->GetAvailableTextureMem();
}

std::vector<cIJQGraphic4Resource*> cJQGraphic4TextureManager::Snapshot() const {
  return std::vector<cIJQGraphic4Resource*>(mResources.begin(), mResources.end());
}

void cJQGraphic4TextureManager::ReleaseDefaultPoolResources() {
  Invalidate();
  // Releasing one resource may unregister others, so each copied pointer is looked up in the set
  // before it is dereferenced.
  for (cIJQGraphic4Resource* r : Snapshot())
    if (mResources.count(r) && !r->SurvivesDeviceReset()) r->ReleaseDeviceObject();
}

void cJQGraphic4TextureManager::ReleaseUnsupportedResources() {
  for (cIJQGraphic4Resource* r : Snapshot())
    if (mResources.count(r) && !r->IsValidForDevice()) r->ReleaseDeviceObject();
}

void cJQGraphic4TextureManager::ReleaseAll() {
  // Takes the first element afresh each round, because a release that unregisters entries could
  // invalidate a kept iterator.
  while (!mResources.empty()) {
    cIJQGraphic4Resource* r = *mResources.begin();
    r->ReleaseDeviceObject();
    mResources.erase(r);  // a resource that did not unregister itself is dropped all the same
  }
}
