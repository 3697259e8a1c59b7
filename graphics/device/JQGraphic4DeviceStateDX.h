#pragma once
// The render-state cache: the one way state reaches a Direct3D device. It mirrors every state
// the program uses, filters redundant sets (a value equal to the mirrored one never reaches
// Direct3D), records which states differ from their defaults (dirty masks), defers render
// targets, viewport, scissor and shader constants until the device draws or clears, and
// applies the render-state records through its setter interface.
#include <climits>
#include <string>
#include <vector>

#include "framework/core/JQUnknown.h"
#include "graphics/JQGraphic4Interfaces.h"
#include "graphics/device/JQGraphic4DX9Driver.h"
#include "graphics/device/JQGraphic4RenderStates.h"
#include "graphics/device/JQGraphic4StateBlockDX.h"

constexpr uint32 kIIDJQGraphic4DeviceStateDX = 0x9B81AED2;

class cJQGraphic4DeviceStateDX : public cIJQUnknown, public cIJQGraphic4RenderStateSetter {
 public:
  static constexpr uint32 kRenderStateCount = 89, kStageCount = 8, kStageStateCount = 18, kSamplerCount = 16,
                          kSamplerStateCount = 13, kStreamCount = 16, kLightCount = 16;
  static constexpr uint32 kVSFloatRegs = 1024, kVSIntRegs = 256, kVSBoolRegs = 256, kPSFloatRegs = 224,
                          kPSIntRegs = 16, kPSBoolRegs = 16;

  // Flags of FlushDeferredState.
  static constexpr uint32 kFlushConstants = 4, kFlushTargets = 8, kFlushViewport = 16;
  // Flags of ResetToDefaults.
  static constexpr uint32 kResetStates = 1, kResetStreams = 2, kResetConstants = 4, kResetTargets = 8,
                          kResetViewport = 16, kResetTransforms = 32, kResetLights = 64;

  cJQGraphic4DeviceStateDX(cIJQGraphic4DeviceDX* device, cJQGraphic4DX9Driver* driver);
  virtual ~cJQGraphic4DeviceStateDX();

  // 1 and 0x9B81AED2.
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override;

  cIJQGraphic4DeviceDX* GetDevice() const { return mpDevice; }
  cJQGraphic4DX9Driver* GetDriver() const { return mpDriver; }
  cIJQGraphic4ResourceRegistry* GetTextureManager() const { return mpDevice ? mpDevice->GetTextureManager() : nullptr; }

  void ResetToDefaults(uint32 flags);
  // Applies one render-state record (dispatch on its kind).
  void ApplyState(cRenderStateValue& record) { JQApplyRenderState(record, *this); }
  // Resources are given by any of their interfaces; the cache keeps their native objects.
  void SetTexture(uint32 sampler, cIJQUnknown* texture);
  void SetVertexShader(cIJQGraphic4ShaderProgram* shader);
  void SetPixelShader(cIJQUnknown* shader);
  void SetVertexDeclaration(cIJQUnknown* declaration);
  void SetStreamSource(uint32 stream, cIJQUnknown* buffer, uint32 stride, uint32 offset);
  void SetIndices(cIJQUnknown* buffer);
  // Writable cached constants from the start register, marked for the next flush; null (and
  // nothing marked) when the range lies outside the register count of the current mode.
  float* EditVertexShaderConstantsF(uint32 start, uint32 count);
  int* EditVertexShaderConstantsI(uint32 start, uint32 count);
  nJQD3D9::BOOL* EditVertexShaderConstantsB(uint32 start, uint32 count);
  float* EditPixelShaderConstantsF(uint32 start, uint32 count);
  int* EditPixelShaderConstantsI(uint32 start, uint32 count);
  nJQD3D9::BOOL* EditPixelShaderConstantsB(uint32 start, uint32 count);
  // The program's matrices (rows act on column vectors); stored transposed.
  void SetProjectionTransform(const float* matrix);
  void SetWorldTransform(const float* matrix);
  uint32 GetChangeCount() const { return mnChangeCount; }

  // State blocks. Capture (flags 1 part 1, 2 part 2) gives a referenced block: an equal
  // registered block when there is one. Apply brings the block's parts in and restores what the
  // previously applied block changed and this one does not set; a released block is ignored.
  void CaptureStateBlock(uint32 flags, cJQGraphic4StateBlockDX** out);
  void ApplyStateBlock(cJQGraphic4StateBlockDX* block);
  void DumpStateBlockStatistics(std::string& out) const;
  uint32 GetStateBlockCount() const { return static_cast<uint32>(mBlocks.size()); }
  // The state-block recorder: Begin resets parts 1 and 2 to the defaults; records, textures
  // and programs are then set as usual; End captures both parts into a counted block.
  void BeginStateBlock() { ResetToDefaults(kResetStates | kResetStreams); }
  void EndStateBlock(cJQGraphic4StateBlockDX** out) { CaptureStateBlock(3, out); }

  // Used by the device.
  void InitDevice(nJQD3D9::IDirect3DDevice9* device);
  void ReleaseDeviceObjects();
  void FlushDeferredState(uint32 flags);
  void MarkDeferredStateDirty() { mbTargetsDirty = mbViewportDirty = mbScissorDirty = true; }
  // What the device reads of the cache: pending deferred items, the bound depth-stencil
  // surface and the size of render target 0.
  bool HasDeferredItems() const { return HasDeferred(); }
  nJQD3D9::IDirect3DSurface9* GetBoundDepthStencil() const { return mCurrent.depthStencil; }
  nJQD3D9::IDirect3DSurface9* GetBoundRenderTarget() const { return mCurrent.targets[0]; }
  void GetRenderTargetSize(uint32* width, uint32* height) const {
    *width = mCurrent.targetSize[0];
    *height = mCurrent.targetSize[1];
  }
  void BindTargetsForClear(nJQD3D9::IDirect3DSurface9* surface, nJQD3D9::IDirect3DSurface9* depth, uint32 width,
                           uint32 height);
  // The bracket of a ProcessVertices call: Prepare sends what pending constants there are and
  // overrides, on the device only, coordinate indexes other than the stage number, non-zero
  // texture transform flags and clipping; Restore sends the cached values back.
  void PrepareProcessVertices();
  void RestoreAfterProcessVertices();

  // Setter interface of the render-state records. States, stages, samplers, lights and values
  // outside the cache's tables or their Direct3D enumerations are not applied.
  void SetRenderState(uint32 state, uint32 value) override;
  void SetRenderStates(const sJQStateValue* values, uint32 count) override;
  void SetTextureStageState(uint32 stage, uint32 type, uint32 value) override;
  void SetTextureStageStates(uint32 stage, const sJQStateValue* values, uint32 count) override;
  void SetSamplerState(uint32 sampler, uint32 type, uint32 value) override;
  void SetLight(uint32 index, const void* light) override;
  void SetEnabledLightCount(uint32 count) override;
  void SetMaterial(const void* material) override;
  void SetTextureTransform(uint32 stage, const float* matrix) override;
  void SetRenderTargets(cIJQGraphic4Surface* const targets[4], cIJQGraphic4Surface* depthStencil) override;
  void SetViewport(float left, float top, float right, float bottom) override;
  void SetDepthRange(float minZ, float maxZ) override;
  void SetScissor(float left, float top, float right, float bottom, bool enable) override;
  cIJQGraphic4Surface* GetDefaultRenderTarget() override;
  cIJQGraphic4Surface* GetDefaultDepthStencil() override;
  uint32 GetMaxActiveLights() override;

  // Internal setters by internal index (as the dirty masks and state blocks count them).
  void SetRenderStateInternal(uint32 index, uint32 value);
  void SetStageStateInternal(uint32 stage, uint32 index, uint32 value);
  void SetSamplerStateInternal(uint32 sampler, uint32 index, uint32 value);
  // Direct3D state of an internal index; the internal index of a Direct3D state (-1 when the
  // cache does not keep it).
  static uint32 RenderStateOf(uint32 index);
  static uint32 StageStateOf(uint32 index);
  static uint32 SamplerStateOf(uint32 index);
  static sint32 RenderStateIndex(uint32 d3dState);
  static sint32 StageStateIndex(uint32 d3dType);
  static sint32 SamplerStateIndex(uint32 d3dType);

  // Current values, for tests and the state blocks.
  uint32 GetRenderStateInternal(uint32 index) const { return mCurrent.rs[index]; }
  uint32 GetStageStateInternal(uint32 stage, uint32 index) const { return mCurrent.tss[stage][index]; }
  uint32 GetSamplerStateInternal(uint32 sampler, uint32 index) const { return mCurrent.samp[sampler][index]; }
  uint32 GetDefaultRenderStateInternal(uint32 index) const { return mDefaults.rs[index]; }
  bool IsRenderStateDirty(uint32 index) const { return (mRenderMask[index / 32] >> (index % 32)) & 1; }

  struct sStream {
    nJQD3D9::IDirect3DVertexBuffer9* buffer;
    uint32 stride, offset;
  };
  // One copy of the cached values.
  struct sValues {
    nJQD3D9::IDirect3DBaseTexture9* textures[kSamplerCount];
    uint32 softwareVP;
    nJQD3D9::IDirect3DVertexShader9* vertexShader;
    nJQD3D9::IDirect3DPixelShader9* pixelShader;
    uint32 rs[kRenderStateCount];
    uint32 tss[kStageCount][kStageStateCount];
    uint32 samp[kSamplerCount][kSamplerStateCount];
    float texTransforms[kStageCount][16];
    float material[17];  // diffuse, ambient, specular, emissive (RGBA each), power
    nJQD3D9::IDirect3DVertexDeclaration9* declaration;
    sStream streams[kStreamCount];
    nJQD3D9::IDirect3DIndexBuffer9* indices;
    nJQD3D9::IDirect3DSurface9* targets[4];
    nJQD3D9::IDirect3DSurface9* depthStencil;
    uint32 targetSize[2];
    float scissor[4];
    uint32 scissorTest;
    float viewport[4];
    float depthRange[2];
    uint32 clipping;
    float projection[16];
    float world[16];
    uint32 ambient;
    uint32 lightCount;
    nJQD3D9::D3DLIGHT9 lights[kLightCount];
  };

 private:
  void Check(nJQD3D9::HRESULT hr) const;
  void UnbindFromDevice();
  void Changed() { ++mnChangeCount; }
  bool HasDeferred() const;
  void SetSoftwareVP(uint32 on);
  void SetLightState(uint32 count, uint32 ambient);
  void SetClipping(uint32 value);
  void SendLight(uint32 index, const nJQD3D9::D3DLIGHT9& light);
  void MarkConstants(uint32 kind, uint32 start, uint32 count);
  uint32 ConstantRegisters(uint32 kind) const;
  bool CreatedWithSoftwareVP(bool mixedToo) const;
  static void InitialValues(sValues& v);
  void RestoreChangedStates();
  void RestoreChangedStreams();
  bool AnyMaskDirty() const;
  void ApplyPart1(const uint8* p);
  void ApplyPart2(const uint8* p);
  // Called by a block leaving the registry.
  friend class cJQGraphic4StateBlockDX;
  void Unregister(cJQGraphic4StateBlockDX* block);

  uint32 mnRefCount = 0;
  cIJQGraphic4DeviceDX* mpDevice;
  cJQGraphic4DX9Driver* mpDriver;
  nJQD3D9::IDirect3DDevice9* mpD3D = nullptr;
  bool mbInitialised = false;
  bool mbHardwareFixedFunction = false;
  uint32 mnTargetCount = 1;
  uint32 mnChangeCount = 0;
  bool mbTargetsDirty = false, mbViewportDirty = false, mbScissorDirty = false;
  sValues mCurrent;
  sValues mDefaults;
  // What was last sent for the deferred items.
  struct sDeviceValues {
    nJQD3D9::IDirect3DSurface9* targets[4];
    nJQD3D9::IDirect3DSurface9* depthStencil;
    nJQD3D9::D3DVIEWPORT9 viewport;
    nJQD3D9::RECT scissor;
    uint32 scissorTest;
  } mDeviceValues{};
  // Dirty masks.
  uint32 mRenderMask[3] = {};
  uint16 mStageMask = 0, mSamplerMask = 0, mTextureMask = 0;
  uint8 mTransformMask = 0, mGroupFlags = 0;
  uint32 mStageMasks[kStageCount] = {};
  uint16 mSamplerMasks[kSamplerCount] = {};
  uint16 mStreamMask = 0;
  uint8 mDeclarationFlag = 0, mIndicesFlag = 0;
  // The render, stage and sampler states whose current value may differ from its default (a
  // clear bit: it is the default), so that ResetToDefaults and CaptureStateBlock visit only
  // the states a pass changed.
  uint32 mRenderNotDefault[3] = {};
  uint32 mStageNotDefault[kStageCount] = {};
  uint16 mSamplerNotDefault[kSamplerCount] = {};
  void MarkRenderNotDefault(uint32 index) { mRenderNotDefault[index / 32] |= 1u << (index % 32); }
  void MarkStageNotDefault(uint32 stage, uint32 index) { mStageNotDefault[stage] |= 1u << index; }
  void MarkSamplerNotDefault(uint32 sampler, uint32 index) { mSamplerNotDefault[sampler] |= uint16(1u << index); }
  void ClearNotDefaultMarks();
  // Constants: vertex float, int, bool, pixel float, int, bool.
  float mVSFloat[kVSFloatRegs * 4] = {};
  int mVSInt[kVSIntRegs * 4] = {};
  nJQD3D9::BOOL mVSBool[kVSBoolRegs] = {};
  float mPSFloat[kPSFloatRegs * 4] = {};
  int mPSInt[kPSIntRegs * 4] = {};
  nJQD3D9::BOOL mPSBool[kPSBoolRegs] = {};
  struct sRange {
    sint32 lower = INT_MAX;
    sint32 upper = 0;
  } mRanges[6];
  // State blocks: the registry (no references, sorted by record length, then bytes) and the
  // applied part-1 and part-2 blocks (referenced).
  std::vector<cJQGraphic4StateBlockDX*> mBlocks;
  cJQGraphic4StateBlockDX* mpAppliedPart1 = nullptr;
  cJQGraphic4StateBlockDX* mpAppliedPart2 = nullptr;
  // The mask block (21 words) and the stream word of the applied blocks, copied when they are
  // applied: what they changed is restored when the next block comes, also after a sweep has
  // released them and emptied their records.
  uint8 mAppliedPart1Masks[84] = {};
  uint8 mAppliedPart2Masks[4] = {};
};
