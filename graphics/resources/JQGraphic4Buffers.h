#pragma once
// Vertex and index buffers: static buffers, filled once and read many times, and dynamic
// write-only rings that callers refill every frame by reserving ranges. Made empty by class
// id, bound to a device by CreateBuffer, registered with the device's texture manager while
// they hold a Direct3D buffer.
#include "graphics/resources/JQGraphic4Resource.h"

class cJQGraphic4DX9Driver;

// Usage and pool of a buffer, chosen from the vertex processing that reads it and the four
// vertex-processing modes the driver offers (fixed-function and programs, hardware and
// software).
struct sJQGraphic4BufferUsage {
  nJQD3D9::DWORD usage;
  nJQD3D9::D3DPOOL pool;
};
struct sJQGraphic4VertexProcessingModes {
  bool hardwareFixed, softwareFixed, hardwarePrograms, softwarePrograms;
};
sJQGraphic4VertexProcessingModes JQGraphic4VertexProcessingModes(cJQGraphic4DX9Driver* driver);
// Static buffers: mask 1 hardware, 2 software, 3 both.
sJQGraphic4BufferUsage JQChooseStaticBufferUsage(uint32 mask, const sJQGraphic4VertexProcessingModes& modes);
// Dynamic buffers: kind 1 hardware, 2 software.
sJQGraphic4BufferUsage JQChooseDynamicBufferUsage(uint32 kind, const sJQGraphic4VertexProcessingModes& modes);

// The ring operations of dynamic buffers (kIIDJQGraphic4DynamicBuffer).
class cIJQGraphic4DynamicBuffer : public cIJQGraphic4Buffer {
 public:
  virtual uint32 GetReservedSize() = 0;
  virtual uint32 GetCapacity() = 0;
  virtual uint32 GetWritePosition() = 0;

 protected:
  ~cIJQGraphic4DynamicBuffer() = default;
};

// What the four buffer classes share; `Native` is the Direct3D buffer type.
template <class Native, bool kIndex, bool kDynamic>
class tJQGraphic4Buffer : public cIJQGraphic4DynamicBuffer, public cIJQGraphic4ResourceDX {
 public:
  // cIJQUnknown (both interfaces).
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return static_cast<uint32>(++mnRefCount); }
  uint32 Release() override;

  // The fifteen shared operations.
  void ReleaseDeviceObject() override;
  cIJQGraphic4DeviceDX* GetDevice() override { return mpDevice; }
  cIJQGraphic4DeviceDX* GetDeviceDX() override { return mpDevice; }
  bool IsCreated() override { return mpNative != nullptr; }
  uint32 GetSystemMemorySize() override;
  bool SurvivesDeviceReset() override { return GetPool() != nJQD3D9::D3DPOOL_DEFAULT; }
  bool IsValidForDevice() override;
  nJQD3D9::DWORD SetPriority(nJQD3D9::DWORD priority) override { return mpNative ? mpNative->SetPriority(priority) : 0; }
  void PreLoad() override {
    if (mpNative) mpNative->PreLoad();
  }
  nJQD3D9::D3DPOOL GetPool() override;
  uint32 GetVideoMemorySize() override;
  nJQD3D9::DWORD GetPriority() override { return mpNative ? mpNative->GetPriority() : 0; }

  // Buffer operations. Static: (for writing, offset, size). Dynamic: the first argument is not
  // used; offset is within the reservation and size 0 locks the whole reservation; an offset
  // that would carry the position past 32 bits throws nWKGraphic4::cD3DException.
  void* LockBuffer(bool forWriting, uint32 offset, uint32 size) override;
  void UnlockBuffer() override;
  uint32 GetVertexProcessing() override { return mnProcessing; }
  // Static: the Direct3D byte size. Dynamic: the reserved size.
  uint32 GetSize() override;
  sint32 GetLockCount() override { return mnLockCount; }
  uint32 GetReservedSize() override { return mnReservedSize; }
  uint32 GetCapacity() override { return mnCapacity; }
  uint32 GetWritePosition() override { return mnWritePosition; }
  // Binds the buffer to a device: false when the device is not ready or out of (video) memory
  // or the driver failed internally; other Direct3D failures throw nWKGraphic4::cD3DException.
  // `processing`: static mask (1, 2 or 3) or dynamic kind (1 or 2).
  bool CreateBuffer(cIJQUnknown* device, uint32 length, uint32 processing);

  // Second interface.
  cIJQGraphic4Resource* GetResource() override { return static_cast<cIJQGraphic4DynamicBuffer*>(this); }
  cIJQGraphic4Resource* GetResource2() override { return GetResource(); }
  nJQD3D9::IUnknown* GetNativeObject() override { return mpNative; }
  Native* GetNativeBuffer() const { return mpNative; }

 protected:
  tJQGraphic4Buffer() = default;
  virtual ~tJQGraphic4Buffer();
  // Restarts the ring at 0 with one discarding lock.
  void DiscardRing();

  uint32 mnProcessing = 0;
  sint32 mnLockCount = 0;
  cIJQGraphic4DeviceDX* mpDevice = nullptr;
  Native* mpNative = nullptr;
  sint32 mnRefCount = 0;
  uint32 mnWritePosition = 0;
  uint32 mnReservedSize = 0;
  uint32 mnCapacity = 0;
  // Vertex rings: the stride of the last reservation and the vertex after it, so that a
  // reservation of the same stride needs no division.
  uint32 mnRingStride = 0;
  uint32 mnRingNext = 0;
};

// A reservation that cannot be served: throws nWKGraphic4::cD3DException (D3DERR_INVALIDCALL).
[[noreturn]] void JQGraphic4RefuseReservation();

// Locks and unlocks are inline: a dynamic buffer is locked for every batch.
template <class Native, bool kIndex, bool kDynamic>
inline void* tJQGraphic4Buffer<Native, kIndex, kDynamic>::LockBuffer(bool forWriting, uint32 offset, uint32 size) {
  if (!mpNative) JQGraphic4RefuseReservation();
  // A dynamic offset that carries the position past 32 bits would wrap onto earlier reservations.
  if (kDynamic && uint64_t(mnWritePosition) + offset > 0xFFFFFFFFu) JQGraphic4RefuseReservation();
  ++mnLockCount;
  void* data = nullptr;
  nJQD3D9::HRESULT hr;
  if (kDynamic) {
    hr = mpNative->Lock(mnWritePosition + offset, size ? size : mnReservedSize, &data,
                        nJQD3D9::D3DLOCK_NOOVERWRITE | nJQD3D9::D3DLOCK_NOSYSLOCK);
  } else {
    hr = mpNative->Lock(offset, size, &data, nJQD3D9::D3DLOCK_NOSYSLOCK | (forWriting ? 0 : nJQD3D9::D3DLOCK_READONLY));
  }
  nWKGraphic4::ThrowIfFailed(hr);
  return data;
}

template <class Native, bool kIndex, bool kDynamic>
inline void tJQGraphic4Buffer<Native, kIndex, kDynamic>::UnlockBuffer() {
  if (!mpNative) JQGraphic4RefuseReservation();
  --mnLockCount;
  nWKGraphic4::ThrowIfFailed(mpNative->Unlock());
}

extern template class tJQGraphic4Buffer<nJQD3D9::IDirect3DVertexBuffer9, false, false>;
extern template class tJQGraphic4Buffer<nJQD3D9::IDirect3DVertexBuffer9, false, true>;
extern template class tJQGraphic4Buffer<nJQD3D9::IDirect3DIndexBuffer9, true, false>;
extern template class tJQGraphic4Buffer<nJQD3D9::IDirect3DIndexBuffer9, true, true>;

class cJQGraphic4VertexBuffer final : public tJQGraphic4Buffer<nJQD3D9::IDirect3DVertexBuffer9, false, false> {
 public:
  static void* operator new(std::size_t size);
  static void operator delete(void* p);
};

class cJQGraphic4IndexBuffer final : public tJQGraphic4Buffer<nJQD3D9::IDirect3DIndexBuffer9, true, false> {
 public:
  static void* operator new(std::size_t size);
  static void operator delete(void* p);
};

class cJQGraphic4DynamicVertexBuffer final
    : public tJQGraphic4Buffer<nJQD3D9::IDirect3DVertexBuffer9, false, true> {
 public:
  // Reserves `count` vertices of `stride` bytes at the next multiple of the stride; a range
  // that does not fit restarts the ring at 0 with one discard. Returns the first vertex.
  // Stride 0 or a range larger than the buffer throws nWKGraphic4::cD3DException with
  // D3DERR_INVALIDCALL and changes nothing.
  uint32 ReserveVertices(uint32 stride, uint32 count);
  static void* operator new(std::size_t size);
  static void operator delete(void* p);
};

class cJQGraphic4DynamicIndexBuffer final
    : public tJQGraphic4Buffer<nJQD3D9::IDirect3DIndexBuffer9, true, true> {
 public:
  // Reserves `count` indices of `indexSize` bytes; returns the byte position / 2 (the first
  // 16-bit index). A range larger than the buffer throws as ReserveVertices does.
  uint32 ReserveIndices(uint32 count, uint32 indexSize = 2);
  static void* operator new(std::size_t size);
  static void operator delete(void* p);
};

// Factories for the graphics director (objects with count 0).
inline uint32 cJQGraphic4DynamicVertexBuffer::ReserveVertices(uint32 stride, uint32 count) {
  const uint64_t size = uint64_t(stride) * count;
  if (stride == 0 || size > mnCapacity || !mpNative) JQGraphic4RefuseReservation();
  uint64_t first;
  if (stride == mnRingStride) {
    first = mnRingNext;  // the previous reservation ended on a multiple of this stride
  } else {
    first = (uint64_t(mnWritePosition) + mnReservedSize + stride - 1) / stride;
  }
  uint64_t position = first * stride;
  if (position + size > mnCapacity) {
    DiscardRing();
    position = first = 0;
  }
  mnWritePosition = static_cast<uint32>(position);
  mnReservedSize = static_cast<uint32>(size);
  mnRingStride = stride;
  mnRingNext = static_cast<uint32>(first) + count;
  return static_cast<uint32>(first);
}

inline uint32 cJQGraphic4DynamicIndexBuffer::ReserveIndices(uint32 count, uint32 indexSize) {
  const uint64_t size = uint64_t(count) * indexSize;
  if (size > mnCapacity || !mpNative) JQGraphic4RefuseReservation();
  uint64_t position = uint64_t(mnWritePosition) + mnReservedSize;
  if (position + size > mnCapacity) {
    DiscardRing();
    position = 0;
  }
  mnWritePosition = static_cast<uint32>(position);
  mnReservedSize = static_cast<uint32>(size);
  return mnWritePosition / 2;
}

cIJQUnknown* JQNewGraphic4VertexBuffer();
cIJQUnknown* JQNewGraphic4DynamicVertexBuffer();
cIJQUnknown* JQNewGraphic4IndexBuffer();
cIJQUnknown* JQNewGraphic4DynamicIndexBuffer();
