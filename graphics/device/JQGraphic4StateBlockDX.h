#pragma once
// State blocks: compact byte records of everything in the state-block part of the render-state
// cache (textures, vertex-processing mode and programs, render, stage and sampler states,
// texture transforms, material; vertex declaration, streams, index buffer) that differs from
// the defaults. Captured once when a pass is built and applied whenever it is drawn; equal
// captures share one block; blocks hold references to the Direct3D objects they name and are
// registered with the device's texture manager, whose sweeps release them.
//
// Record layout (little-endian, unaligned): header {u16 length, byte flags, byte change count,
// i16 part-1 offset or -1, i16 part-2 offset or -1}; part 1 {21-word mask block, textures,
// vertex program, pixel program, render states, stages, samplers, texture transforms,
// material}; part 2 {stream word, declaration, streams, index buffer}. Native objects are
// pointer-sized: the record lives only in memory.
#include <cstddef>
#include <vector>

#include "graphics/JQGraphic4Interfaces.h"

class cJQGraphic4DeviceStateDX;

constexpr uint32 kIIDJQGraphic4StateBlockDX = 0xC9714531;

class cJQGraphic4StateBlockDX final : public cIJQGraphic4Resource {
 public:
  // 1, 0xC9714531 and 0xDA02E09F.
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override;

  // Leaves the cache's registry and the texture manager and releases every native object the
  // record names; the record is emptied and IsValid answers false from then on.
  void ReleaseDeviceObject() override;
  cIJQGraphic4DeviceDX* GetDevice() override;
  cIJQGraphic4DeviceDX* GetDeviceDX() override { return GetDevice(); }
  bool IsCreated() override { return IsValid(); }
  uint32 GetSystemMemorySize() override { return GetMemoryFootprint(); }
  bool SurvivesDeviceReset() override { return false; }
  bool IsValidForDevice() override { return false; }
  nJQD3D9::DWORD SetPriority(nJQD3D9::DWORD) override { return 0; }
  void PreLoad() override {}
  nJQD3D9::D3DPOOL GetPool() override { return nJQD3D9::D3DPOOL_DEFAULT; }
  uint32 GetVideoMemorySize() override { return 0; }
  nJQD3D9::DWORD GetPriority() override { return 0; }

  bool IsValid() const { return mpOwner != nullptr; }
  uint32 GetMemoryFootprint() const { return static_cast<uint32>(mRecord.size() + sizeof(*this)); }
  uint8 GetFlags() const { return mRecord.size() >= 3 ? mRecord[2] : 0; }
  uint8 GetChangeCount() const { return mRecord.size() >= 4 ? mRecord[3] : 0; }
  const std::vector<uint8>& GetRecord() const { return mRecord; }

  static void* operator new(std::size_t size);
  static void operator delete(void* p);

 private:
  friend class cJQGraphic4DeviceStateDX;
  cJQGraphic4StateBlockDX() = default;
  ~cJQGraphic4StateBlockDX();
  // Releases the native objects named in the record and empties it.
  void ReleaseReferences();

  uint32 mnRefCount = 0;
  cJQGraphic4DeviceStateDX* mpOwner = nullptr;
  std::vector<uint8> mRecord;
};
