/*
 * Directs drawing to the targets named by its key (the compositing target, the context's current
 * targets or a texture's surfaces), sets a viewport and clears on request. The setters fill mKey;
 * validation checks it and stores the device's target count in mnTargetCount, which Apply and
 * Restore use later. Apply keeps the order targets, viewport, clear, because the clear acts on
 * what is bound at that moment. Restore applies the context's own targets and viewport again. A
 * texture handle is held from SetTargetTexture until another replaces it or the controller is
 * destroyed.
 */
#include "scenegraph/materials/RenderTargetController.h"

#include <algorithm>
#include <cstring>

#include "graphics/device/JQGraphic4DX9Driver.h"
#include "graphics/device/JQGraphic4DeviceStateDX.h"
#include "graphics/device/JQGraphic4RenderStates.h"
#include "scenegraph/core/SGCore.h"
#include "scenegraph/core/SGTexture.h"
#include "scenegraph/materials/ShaderLights.h"

using namespace nShaderControllers;

namespace {

constexpr uint32 kCapSimultaneousTargets = 1;

// Hands the texture's render-targets record to the draw context.
class cContextApplier final : public cISGStateApplier {
 public:
  // Keeps a bare pointer to the context, which is enough because the applier lives only for one
  // BindTargets call.
  explicit cContextApplier(cViewContext* context) : mpContext(context) {}
  void ApplyState(cRenderStateValue& record) override { ApplyRecord(mpContext, record); }

 private:
  cViewContext* mpContext;
};

// Turns position and size into corners: x 0.25, y 0.5, width 0.5, height 0.25 becomes 0.25, 0.5,
// 0.75, 0.75.
cViewportState ViewportOf(const cViewContext* context) {
  const float* v = context->mViewport;  // x, y, width, height
  return cViewportState(v[0], v[1], v[0] + v[2], v[1] + v[3]);
}

// The draw context's current targets 0..min(N, its count)-1 and its current depth surface.
cRenderTargetsState CurrentTargets(const cViewContext* context, uint32 deviceTargets) {
  cRenderTargetsState record;
  // The 4 is the number of slots in the record. A device with 8 targets and a context with 2 gives
  // 2, and the remaining slots keep the record's initial values.
  const uint32 n = std::min({deviceTargets, context->mnRenderTargetCount, 4u});
  for (uint32 i = 0; i < n; ++i) record.targets[i] = context->mpRenderTargets[i];
  record.depthStencil = context->mpDepthTarget;
  return record;
}

}  // namespace

cRenderTargetController::~cRenderTargetController() {
  if (mKey.texture != -1 && GetTextureManager()) GetTextureManager()->ReleaseHandle(mKey.texture);
}

void cRenderTargetController::SetTargetTexture(sint32 textureHandle, sint32 surfaceIndex) {
  cISGTextureManager* manager = GetTextureManager();
  // The new handle gains its reference before the old one loses its own, so setting the same
  // handle again cannot drop the last reference in between.
  if (manager && textureHandle != -1) manager->AddRefHandle(textureHandle);
  if (manager && mKey.texture != -1) manager->ReleaseHandle(mKey.texture);
  mKey.texture = textureHandle;
  mKey.kind = kTargetTexture;
  mKey.surfaceIndex = surfaceIndex;
}

void cRenderTargetController::SetTarget(uint32 kind, sint32 surfaceIndex) {
  // The texture handle is neither released nor reset here, so it stays part of the key even when
  // the new kind does not use it.
  mKey.kind = kind;
  mKey.surfaceIndex = surfaceIndex;
}

void cRenderTargetController::SetClearColor(bool enable, const float colour[4]) {
  mKey.clearColor = enable ? 1 : 0;
  // The colour is copied even when clearing is off, so `colour` must always point to four floats,
  // and the values count in the key either way.
  std::memcpy(mKey.colour, colour, sizeof(mKey.colour));
}

void cRenderTargetController::SetClearDepthStencil(bool enable, float depth, uint32 stencil) {
  mKey.clearDepthStencil = enable ? 1 : 0;
  mKey.depth = depth;
  mKey.stencil = stencil;
}

bool cRenderTargetController::KeyDataEquals(const cShaderControllerBase& other) const {
  // Compares the key as raw bytes, so 0.0f and -0.0f differ. A field added to the key must not
  // bring padding with unset bytes, or equal keys would stop matching.
  return std::memcmp(&static_cast<const cRenderTargetController&>(other).mKey, &mKey, sizeof(mKey)) == 0;
}

// Gives a borrowed pointer, or null when there is no manager, no handle, or a texture of another
// class. It must not be released by the caller or kept beyond the handle.
cSGRenderTargetTexture* cRenderTargetController::GetTexture() const {
  cISGTextureManager* manager = GetTextureManager();
  cIJQUnknown* object = manager && mKey.texture != -1 ? manager->GetTexture(mKey.texture) : nullptr;
  void* p = nullptr;
  if (!object || !object->QueryInterface(kIIDSGRenderTargetTexture, &p) || !p) return nullptr;
  // The void pointer is first read as cSGTextureBase and only then cast down, so that the compiler
  // can adjust the address if the two types start at different offsets.
  auto* texture = static_cast<cSGRenderTargetTexture*>(static_cast<cSGTextureBase*>(p));
  texture->Release();  // the handle keeps it
  return texture;
}

void cRenderTargetController::ReleaseDeviceResources() {
  // Acts on the texture itself, so other users of the same handle are affected too; the next
  // validation creates the resources again if they are gone.
  if (cSGRenderTargetTexture* texture = GetTexture()) texture->ReleaseDeviceResources();
}

bool cRenderTargetController::OnInitDeviceResourcesAndValidate(cJQGraphic4DX9Driver* caps,
                                                               const cRenderShaderContext&, bool, bool verbose) {
  // Without a driver a single target is assumed.
  mnTargetCount = caps ? caps->GetIntProperty(kCapSimultaneousTargets) : 1;
  const sint32 n = static_cast<sint32>(mnTargetCount);
  if (mKey.kind == kTargetCompositing) {
    if (mKey.surfaceIndex != 0) {
      if (verbose) ShaderValidationTrace(kTraceSource, "...failed -- compositing target only has one render target surface\n");
      return false;
    }
  } else if (mKey.kind == kTargetCurrent) {
    // Here -1 stands for all current targets; any other index must lie in 0 to n-1.
    if (mKey.surfaceIndex != -1 && (mKey.surfaceIndex < 0 || mKey.surfaceIndex >= n)) {
      if (verbose) ShaderValidationTrace(kTraceSource, "...failed -- out of range surface index\n");
      return false;
    }
  } else if (mKey.kind == kTargetTexture) {
    if (mKey.texture == -1) {
      if (verbose) ShaderValidationTrace(kTraceSource, "...failed -- render target texture handle is invalid\n");
      return false;
    }
    cSGRenderTargetTexture* texture = GetTexture();
    if (!texture) {
      if (verbose)
        ShaderValidationTrace(kTraceSource, "...failed -- texture handle does not identify a render target texture\n");
      return false;
    }
    // Resources are created on demand, and the second IsCreated test catches a creation that
    // failed.
    if (!texture->IsCreated()) texture->CreateDeviceResources();
    if (!texture->IsCreated()) {
      if (verbose) ShaderValidationTrace(kTraceSource, "...failed -- render target texture not initialized\n");
      return false;
    }
    const sint32 surfaces = static_cast<sint32>(texture->GetTargetCount());
    // All surfaces together must fit the device: a texture with 4 surfaces fails on a device with
    // 1 target. A single index is checked only against the texture's own count.
    if (mKey.surfaceIndex == -1) {
      if (surfaces > n) {
        if (verbose)
          ShaderValidationTrace(kTraceSource,
                                "...failed -- render target texture has more RT surfaces (%d) than the device "
                                "supports (%d)\n",
                                surfaces, n);
        return false;
      }
    } else if (mKey.surfaceIndex < 0 || mKey.surfaceIndex >= surfaces) {
      if (verbose) ShaderValidationTrace(kTraceSource, "...failed -- out of range surface index\n");
      return false;
    }
  }
  return true;
}

void cRenderTargetController::Apply(cViewContext* context, const cRenderPart*) {
  switch (mKey.kind) {
    case kTargetCompositing: {
      cRenderTargetsState record(context->mpColorTarget, nullptr, nullptr, nullptr, context->mpDepthTarget);
      ApplyRecord(context, record);
      break;
    }
    case kTargetCurrent:
      if (mKey.surfaceIndex == -1) {
        cRenderTargetsState record = CurrentTargets(context, mnTargetCount);
        ApplyRecord(context, record);
      } else if (mKey.surfaceIndex >= 0 && static_cast<uint32>(mKey.surfaceIndex) < context->mnRenderTargetCount &&
                 mKey.surfaceIndex < 4) {
        // The chosen surface moves to slot 0: index 2 puts the context's third target there and
        // empties the others. Validation knew only the device limit, so the index is tested again
        // against this context's count; if it is too high, the bound targets stay.
        cRenderTargetsState record(context->mpRenderTargets[mKey.surfaceIndex], nullptr, nullptr, nullptr,
                                   context->mpDepthTarget);
        ApplyRecord(context, record);
      }
      break;
    default:
      // The texture is looked up anew on each draw; if it cannot be found, the bound targets stay
      // as they are.
      if (cSGRenderTargetTexture* texture = GetTexture()) {
        if (context->mpStateApplier) {
          texture->BindTargets(context->mpStateApplier, mKey.surfaceIndex);
        } else {
          // Without a state applier in the context, the records go through ApplyRecord by way of
          // this adapter.
          cContextApplier applier(context);
          texture->BindTargets(&applier, mKey.surfaceIndex);
        }
      }
      break;
  }
  switch (mKey.viewportMode) {
    case kViewportContext: {
      cViewportState record = ViewportOf(context);
      ApplyRecord(context, record);
      break;
    }
    case kViewportParent: {
      // A context without a parent falls back to its own viewport.
      cViewportState record = ViewportOf(context->mpParent ? context->mpParent : context);
      ApplyRecord(context, record);
      break;
    }
    case kViewportWhole: {
      cViewportState record(0.0f, 0.0f, 1.0f, 1.0f);
      ApplyRecord(context, record);
      break;
    }
    default:
      break;
  }
  // Clearing needs the device state directly; in a context without one this step is skipped.
  if ((mKey.clearColor || mKey.clearDepthStencil) && context->mpDeviceState) {
    // Bit 1 asks for colour and bits 2 and 4, together 6, for depth and stencil.
    const uint32 flags = (mKey.clearColor ? 1u : 0u) | (mKey.clearDepthStencil ? 6u : 0u);
    cJQGraphic4DeviceStateDX* state = context->mpDeviceState;
    // Target and viewport changes may still be deferred. Without this flush, the direct Clear call
    // below could hit the previous targets.
    state->FlushDeferredState(cJQGraphic4DeviceStateDX::kFlushTargets | cJQGraphic4DeviceStateDX::kFlushViewport);
    cIJQGraphic4DeviceDX* device = state->GetDevice();
    nJQD3D9::IDirect3DDevice9* d3d = device ? device->GetD3DDevice() : nullptr;
    if (d3d) {
      nJQD3D9::DWORD d3dFlags = 0;
      if (flags & 1) d3dFlags |= nJQD3D9::D3DCLEAR_TARGET;
      if (flags & 6) {
        // Direct3D 9 fails the whole Clear, colour included, if depth is asked for with no depth
        // surface bound, so these flags depend on one being there.
        if (state->GetBoundDepthStencil()) d3dFlags |= nJQD3D9::D3DCLEAR_ZBUFFER | nJQD3D9::D3DCLEAR_STENCIL;
      }
      // The key stores red, green, blue, alpha, while PackColor takes alpha first, hence index 3
      // in front.
      const uint32 colour = PackColor(mKey.colour[3], mKey.colour[0], mKey.colour[1], mKey.colour[2]);
      // A depth surface without stencil bits refuses the stencil clear: depth (and colour) alone then.
      if (d3dFlags && d3d->Clear(0, nullptr, d3dFlags, colour, mKey.depth, mKey.stencil) < 0 &&
          (d3dFlags & nJQD3D9::D3DCLEAR_STENCIL))
        d3d->Clear(0, nullptr, d3dFlags & ~nJQD3D9::D3DCLEAR_STENCIL, colour, mKey.depth, mKey.stencil);
    }
  }
}

void cRenderTargetController::Restore(cViewContext* context) {
  // Reads the context as it is now, not a copy saved by Apply, and limits the targets by the count
  // from validation.
  cRenderTargetsState targets = CurrentTargets(context, mnTargetCount);
  ApplyRecord(context, targets);
  cViewportState viewport = ViewportOf(context);
  ApplyRecord(context, viewport);
}

cIJQUnknown* NewRenderTargetController() { return static_cast<cIShaderController*>(new cRenderTargetController()); }
