/*
 * Creates, describes and releases the Direct3D 9 vertex and index buffers behind four pooled
 * classes that share one template, along with small helpers for surfaces and formats. A factory
 * makes an empty object; CreateBuffer then picks usage and pool from the driver's vertex
 * processing modes, creates the native buffer and registers the object with the device's manager.
 * ReleaseDeviceObject undoes this and leaves the object ready for another CreateBuffer. The device
 * pointer is held without a reference, so the device must outlive the binding.
 */
#include "graphics/resources/JQGraphic4Buffers.h"

#include <cstring>
#include <new>

#include "graphics/device/JQGraphic4DX9Driver.h"

using namespace nJQD3D9;

// ---- Shared helpers of the resources ----------------------------------------------------------
void cJQGraphic4SurfaceLock::Empty() {
  // The old surface is released last, so whatever that Release runs finds the lock already empty.
  cIJQGraphic4Surface* old = surface;
  surface = nullptr;
  left = top = right = bottom = 0;
  bits = nullptr;
  pitch = 0;
  rowBytes = rowCount = 0;
  if (old) old->Release();
}

void cJQGraphic4SurfaceLock::SetSurface(cIJQGraphic4Surface* owner) {
  // AddRef comes before Release so that setting the surface already held cannot drop its last
  // reference.
  if (owner) owner->AddRef();
  if (surface) surface->Release();
  surface = owner;
}

// The pool is not told the size, so its blocks must hold at least `size` bytes. An exhausted pool
// throws instead of returning null.
void* JQGraphic4PoolAllocate(cJQBlockPool& pool, std::size_t size) {
  void* block = pool.Allocate();
  if (!block) throw std::bad_alloc();
  std::memset(block, 0, size);
  return block;
}

cIJQGraphic4DeviceDX* JQGraphic4DeviceOf(cIJQUnknown* device) {
  if (!device) return nullptr;
  void* out = nullptr;
  if (!device->QueryInterface(kIIDJQGraphic4DeviceDX, &out) || !out) return nullptr;
  auto* dx = static_cast<cIJQGraphic4DeviceDX*>(out);
  dx->Release();  // resources keep their device without a reference
  return dx;
}

cIJQGraphic4PixelFormat* JQGraphic4FormatOf(D3DFORMAT format) {
  return JQGetPixelFormatTable()->GetByFormat(static_cast<uint32>(format));
}

// Counts block rows rounded up for block formats: height 10 with blocks 4 high gives (10 + 3) / 4
// = 3 rows. Other formats are counted without row padding, and an unknown format gives 0.
uint32 JQGraphic4SurfaceBytes(D3DFORMAT format, uint32 width, uint32 height) {
  cIJQGraphic4PixelFormat* f = JQGraphic4FormatOf(format);
  if (!f) return 0;
  const uint32 block = f->GetBlockHeight() ? f->GetBlockHeight() : 1;
  if (block > 1) return f->GetRowBytes(width) * ((height + block - 1) / block);
  // 64 bits are needed before the division: 16384 x 16384 at 32 bits is 2^33 bits, though the
  // result, 2^30 bytes, fits 32.
  return static_cast<uint32>(uint64_t(width) * height * f->GetBitsPerPixel() / 8);
}

// ---- Usage choice -------------------------------------------------------------------------------
sJQGraphic4VertexProcessingModes JQGraphic4VertexProcessingModes(cJQGraphic4DX9Driver* driver) {
  if (!driver) return {false, false, false, false};
  // Filled by position: properties 0 to 3 land in hardwareFixed, softwareFixed, hardwarePrograms
  // and softwarePrograms, so the field order of the struct matters.
  return {driver->GetBoolProperty(0), driver->GetBoolProperty(1), driver->GetBoolProperty(2),
          driver->GetBoolProperty(3)};
}

// Drops each kind of processing the driver offers in neither form, then maps what is left. Mask 3
// on a driver with software modes only becomes 2: software processing in system memory. An empty
// mask gives plain system memory.
sJQGraphic4BufferUsage JQChooseStaticBufferUsage(uint32 mask, const sJQGraphic4VertexProcessingModes& m) {
  if (!(m.hardwareFixed || m.hardwarePrograms)) mask &= ~kVertexProcessingHardware;
  if (!(m.softwareFixed || m.softwarePrograms)) mask &= ~kVertexProcessingSoftware;
  switch (mask & 3) {
    case 1: return {0, D3DPOOL_MANAGED};
    case 2: return {D3DUSAGE_SOFTWAREPROCESSING, D3DPOOL_SYSTEMMEM};
    case 3: return {D3DUSAGE_SOFTWAREPROCESSING, D3DPOOL_MANAGED};
    default: return {0, D3DPOOL_SYSTEMMEM};
  }
}

sJQGraphic4BufferUsage JQChooseDynamicBufferUsage(uint32 kind, const sJQGraphic4VertexProcessingModes& m) {
  // The else allows one swap only, so a kind just changed is not changed back. Kind 1 without
  // hardware modes becomes 2 and ends in system memory with the software flag.
  if (kind == 1 && !(m.hardwareFixed || m.hardwarePrograms)) kind = 2;
  else if (kind == 2 && !(m.softwareFixed || m.softwarePrograms)) kind = 1;
  DWORD usage = D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY;
  if (kind == 2) usage |= D3DUSAGE_SOFTWAREPROCESSING;
  return {usage, kind == 1 ? D3DPOOL_DEFAULT : D3DPOOL_SYSTEMMEM};
}

// ---- Buffers ------------------------------------------------------------------------------------
namespace {

// Lets the shared QueryInterface pick the vertex or index ids at compile time.
template <bool kIndex>
struct sBufferIds;
template <>
struct sBufferIds<false> {
  static constexpr uint32 native = kIIDJQGraphic4NativeVertexBuffer, dx = kIIDJQGraphic4VertexBufferDX,
                          own = kIIDJQGraphic4StaticVertexBuffer, dynamicOwn = kIIDJQGraphic4DynamicVertexBuffer;
};
template <>
struct sBufferIds<true> {
  static constexpr uint32 native = kIIDJQGraphic4NativeIndexBuffer, dx = kIIDJQGraphic4IndexBufferDX,
                          own = kIIDJQGraphic4StaticIndexBuffer, dynamicOwn = kIIDJQGraphic4DynamicIndexBuffer;
};

// Overloaded for both buffer types so that the template can read Usage, Pool and Size the same way
// from either.
D3DVERTEXBUFFER_DESC Describe(IDirect3DVertexBuffer9* b) {
  D3DVERTEXBUFFER_DESC d{};
  nWKGraphic4::ThrowIfFailed(b->GetDesc(&d));
  return d;
}
D3DINDEXBUFFER_DESC Describe(IDirect3DIndexBuffer9* b) {
  D3DINDEXBUFFER_DESC d{};
  nWKGraphic4::ThrowIfFailed(b->GetDesc(&d));
  return d;
}

HRESULT CreateNative(IDirect3DDevice9* d3d, uint32 length, const sJQGraphic4BufferUsage& u,
                     IDirect3DVertexBuffer9** out) {
  return d3d->CreateVertexBuffer(length, u.usage, 0, u.pool, out, nullptr);
}
// Indices are always 16-bit here, which is why ReserveIndices returns a byte position divided by
// 2.
HRESULT CreateNative(IDirect3DDevice9* d3d, uint32 length, const sJQGraphic4BufferUsage& u,
                     IDirect3DIndexBuffer9** out) {
  return d3d->CreateIndexBuffer(length, u.usage, D3DFMT_INDEX16, u.pool, out, nullptr);
}

}  // namespace

template <class Native, bool kIndex, bool kDynamic>
tJQGraphic4Buffer<Native, kIndex, kDynamic>::~tJQGraphic4Buffer() {
  // Also unregisters the object, so the manager keeps no pointer to a destroyed buffer.
  ReleaseDeviceObject();
  if (mpNative) mpNative->Release();
}

template <class Native, bool kIndex, bool kDynamic>
bool tJQGraphic4Buffer<Native, kIndex, kDynamic>::QueryInterface(uint32 iid, void** out) {
  using Ids = sBufferIds<kIndex>;
  // Native pointers are handed out without a reference, and the answer is true even when no buffer
  // exists, so callers must check the pointer for null.
  if (iid == Ids::native) {
    if (out) *out = mpNative;
    return true;
  }
  if (!out) return false;
  void* answer = nullptr;
  if ((!kDynamic && iid == Ids::own) || (kDynamic && (iid == Ids::dynamicOwn || iid == kIIDJQGraphic4DynamicBuffer)) ||
      iid == kIIDJQUnknown || iid == kIIDJQGraphic4Object || iid == kIIDJQGraphic4Resource ||
      iid == kIIDJQGraphic4VertexBuffer) {
    // The two base interfaces lie at different addresses, so the cast must name the one the caller
    // will convert the void pointer back to.
    answer = static_cast<cIJQGraphic4DynamicBuffer*>(this);
  } else if (iid == Ids::dx) {
    answer = static_cast<cIJQGraphic4ResourceDX*>(this);
  } else if (iid == kIIDJQGraphic4NativeResource) {
    *out = mpNative;
    return true;
  } else {
    return false;
  }
  AddRef();
  *out = answer;
  return true;
}

template <class Native, bool kIndex, bool kDynamic>
uint32 tJQGraphic4Buffer<Native, kIndex, kDynamic>::Release() {
  // Objects start with count 0, so a Release without any AddRef deletes too. The virtual
  // destructor makes the delete reach the pool of the actual class.
  if (mnRefCount <= 1) {
    mnRefCount = 0;
    delete this;
    return 0;
  }
  return static_cast<uint32>(--mnRefCount);
}

template <class Native, bool kIndex, bool kDynamic>
void tJQGraphic4Buffer<Native, kIndex, kDynamic>::ReleaseDeviceObject() {
  if (!mpNative) return;
  // Unregistering needs mpDevice, so it comes before the fields are cleared.
  if (mpDevice)
    if (cIJQGraphic4ResourceRegistry* manager = mpDevice->GetTextureManager()) manager->RemoveResource(this);
  Native* native = mpNative;
  mpNative = nullptr;
  native->Release();
  mnProcessing = 0;
  mnLockCount = 0;
  mpDevice = nullptr;
  mnWritePosition = mnReservedSize = mnCapacity = 0;
  // ReserveVertices refuses stride 0, so a cleared stride never matches and the next reservation
  // computes its position afresh.
  mnRingStride = mnRingNext = 0;
}

template <class Native, bool kIndex, bool kDynamic>
uint32 tJQGraphic4Buffer<Native, kIndex, kDynamic>::GetSystemMemorySize() {
  uint32 size = static_cast<uint32>(sizeof(*this));
  if (!mpNative) return size;
  const auto d = Describe(mpNative);
  // Managed buffers count here and in GetVideoMemorySize: one of 4096 bytes adds 4096 to both.
  if (d.Pool != D3DPOOL_DEFAULT) size += d.Size;
  return size;
}

template <class Native, bool kIndex, bool kDynamic>
bool tJQGraphic4Buffer<Native, kIndex, kDynamic>::IsValidForDevice() {
  // Dynamic buffers always answer false. For static ones the choice is repeated with the driver's
  // present modes, which works because mnProcessing keeps the mask as it was requested, not as
  // filtered.
  if (kDynamic || !mpNative || !mpDevice) return false;
  const auto d = Describe(mpNative);
  const sJQGraphic4BufferUsage u =
      JQChooseStaticBufferUsage(mnProcessing, JQGraphic4VertexProcessingModes(mpDevice->GetDriver()));
  return d.Usage == u.usage && d.Pool == u.pool;
}

template <class Native, bool kIndex, bool kDynamic>
D3DPOOL tJQGraphic4Buffer<Native, kIndex, kDynamic>::GetPool() {
  // Without a native buffer the default pool is reported, so SurvivesDeviceReset is false for an
  // empty object.
  return mpNative ? Describe(mpNative).Pool : D3DPOOL_DEFAULT;
}

template <class Native, bool kIndex, bool kDynamic>
uint32 tJQGraphic4Buffer<Native, kIndex, kDynamic>::GetVideoMemorySize() {
  if (!mpNative) return 0;
  const auto d = Describe(mpNative);
  return d.Pool == D3DPOOL_SYSTEMMEM || d.Pool == D3DPOOL_SCRATCH ? 0 : d.Size;
}

template <class Native, bool kIndex, bool kDynamic>
uint32 tJQGraphic4Buffer<Native, kIndex, kDynamic>::GetSize() {
  // The size of the last reservation, not the capacity; 0 until something is reserved.
  if (kDynamic) return mnReservedSize;
  return mpNative ? Describe(mpNative).Size : 0;
}

template <class Native, bool kIndex, bool kDynamic>
bool tJQGraphic4Buffer<Native, kIndex, kDynamic>::CreateBuffer(cIJQUnknown* device, uint32 length,
                                                               uint32 processing) {
  cIJQGraphic4DeviceDX* dx = JQGraphic4DeviceOf(device);
  if (!dx || !dx->IsReady()) return false;
  const sJQGraphic4VertexProcessingModes modes = JQGraphic4VertexProcessingModes(dx->GetDriver());
  const sJQGraphic4BufferUsage u =
      kDynamic ? JQChooseDynamicBufferUsage(processing, modes) : JQChooseStaticBufferUsage(processing, modes);
  cIJQGraphic4ResourceRegistry* manager = dx->GetTextureManager();
  // Managed resources go first so that the default pool has the room.
  if (u.pool == D3DPOOL_DEFAULT && manager) manager->EvictManagedResources();
  Native* created = nullptr;
  const HRESULT hr = CreateNative(dx->GetD3DDevice(), length, u, &created);
  if (FAILED(hr)) {
    // Either way out, a buffer held from an earlier call stays bound and usable.
    if (JQGraphic4IsSoftCreateFailure(hr)) return false;
    throw nWKGraphic4::cD3DException(hr);
  }
  // The old buffer goes only once the new one exists. This must precede the assignments below,
  // since it clears the same fields, capacity included.
  if (mpNative) ReleaseDeviceObject();
  mnProcessing = processing;
  mnLockCount = 0;
  mpDevice = dx;
  if (kDynamic) mnCapacity = length;
  mpNative = created;
  // Registered last, when the object is fully bound; ReleaseDeviceObject makes the matching
  // removal.
  if (manager) manager->AddResource(this);
  return true;
}

// Discarding lets the driver supply fresh memory while the GPU still reads the old contents, so
// the no-overwrite locks that follow can start at 0 again. Nothing is written, and the caller
// resets the position fields itself.
template <class Native, bool kIndex, bool kDynamic>
void tJQGraphic4Buffer<Native, kIndex, kDynamic>::DiscardRing() {
  void* data = nullptr;
  nWKGraphic4::ThrowIfFailed(mpNative->Lock(0, 0, &data, D3DLOCK_DISCARD | D3DLOCK_NOSYSLOCK));
  nWKGraphic4::ThrowIfFailed(mpNative->Unlock());
}

// The header declares these four extern, and the members defined above exist for other files only
// through them; a new combination needs a line in both places.
template class tJQGraphic4Buffer<IDirect3DVertexBuffer9, false, false>;
template class tJQGraphic4Buffer<IDirect3DVertexBuffer9, false, true>;
template class tJQGraphic4Buffer<IDirect3DIndexBuffer9, true, false>;
template class tJQGraphic4Buffer<IDirect3DIndexBuffer9, true, true>;

void JQGraphic4RefuseReservation() { throw nWKGraphic4::cD3DException(D3DERR_INVALIDCALL); }

// ---- Pools and factories ------------------------------------------------------------------------
#define JQ_GRAPHIC4_POOLED(Class, pageClass)                                                           \
  void* Class::operator new(std::size_t size) {                                                       \
    return JQGraphic4PoolAllocate(JQGraphic4ResourcePool<Class, pageClass>(), size);                  \
  }                                                                                                   \
  void Class::operator delete(void* p) { JQGraphic4ResourcePool<Class, pageClass>().Free(p); }

// Gives each class its own pool for new and delete, so a block returns to the pool it came from.
JQ_GRAPHIC4_POOLED(cJQGraphic4VertexBuffer, 11)
JQ_GRAPHIC4_POOLED(cJQGraphic4IndexBuffer, 11)
JQ_GRAPHIC4_POOLED(cJQGraphic4DynamicVertexBuffer, 12)
JQ_GRAPHIC4_POOLED(cJQGraphic4DynamicIndexBuffer, 12)

cIJQUnknown* JQNewGraphic4VertexBuffer() { return static_cast<cIJQGraphic4Resource*>(new cJQGraphic4VertexBuffer()); }
cIJQUnknown* JQNewGraphic4DynamicVertexBuffer() {
  // The object inherits cIJQUnknown through both of its interfaces, so the cast names one path; a
  // direct conversion would be ambiguous.
  return static_cast<cIJQGraphic4Resource*>(new cJQGraphic4DynamicVertexBuffer());
}
cIJQUnknown* JQNewGraphic4IndexBuffer() { return static_cast<cIJQGraphic4Resource*>(new cJQGraphic4IndexBuffer()); }
cIJQUnknown* JQNewGraphic4DynamicIndexBuffer() {
  return static_cast<cIJQGraphic4Resource*>(new cJQGraphic4DynamicIndexBuffer());
}
