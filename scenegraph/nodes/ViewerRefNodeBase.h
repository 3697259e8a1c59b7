#pragma once
// cViewerRefNodeBase: the renderable layer shared by the nodes that place a
// viewer in the tree and render through it. It keeps where the views draw
// (the default target, up to four explicit colour surfaces with a depth
// surface, or a render-target texture), how the target is cleared, the
// render type and group match mode, and an optional attached target node
// with a plane: a viewer that mirrors or follows another bounded node takes
// that node's bounds, is culled with it and follows it into and out of
// partitions. The target is held without a reference; registry links carry
// its partition events and its disappearance.
#include <string>

#include "graphics/JQGraphic4Interfaces.h"
#include "scenegraph/core/SGHandles.h"
#include "scenegraph/core/SGTexture.h"
#include "scenegraph/geometry/DisplayList.h"
#include "scenegraph/nodes/RenderableNode.h"

// Target flags.
constexpr uint32 kViewerTargetMirror = 1u << 0;
constexpr uint32 kViewerTargetRestrictToScreenRect = 1u << 1;
constexpr uint32 kViewerTargetCullBehindPlane = 1u << 2;

// How a viewer clears its target before a view is drawn: flags bit 0 the
// colour target, bit 1 depth and stencil; the colour as red, green, blue,
// alpha (the display list's own record, cViewClearSettings, puts alpha
// first, as the device takes it).
struct cViewerClearSettings {
  uint32 mnFlags = 0;
  float mColor[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  float mfDepth = 1.0f;
  uint32 mnStencil = 0;
};

class cViewerRefNodeBase : public cRenderableNode, public cIDisplayListViewer {
 public:
  cViewerRefNodeBase();

  bool QueryInterface(uint32 iid, void** out) override;
  bool IsA(uint32 iid) override;
  void HandleEvent(uint32 eventId, uintptr_t p1, cAttributeValue* p2, cIJQAttributeObject* sender) override;
  void Accept(cNodeVisitor* visitor) override;

  // The target node's answers when one is attached.
  bool HasInfiniteBounds() override;
  void GetBoundingBoxInFrame(cBoundingBox& out, const cTransform& frame) override;
  void GetWorldBoundingBox(cBoundingBox& out) override;
  bool IntersectsWithArgument(cIBoundingVolume* volume, void* argument) override;
  bool Intersects(cIBoundingVolume* volume) override;
  bool IntersectNearest(float& distance, cIBoundingVolume* volume) override;
  // Queues the node with the view (through cIViewerCollectContext), culled
  // with its target when one is attached.
  void AddToDisplayList(cRenderContext* context, uint32 clipFlags) override;
  uint32 GetRenderGroupMatchMode() override { return mnMatchMode; }

  // The node as the display list reads it when one of its views begins:
  // the render type, the render group pair and match mode for the lights,
  // the explicit targets (none for the default target), the output colour
  // surface, the clear settings and the light-set cache the node holds.
  // The size is that of the first explicit colour surface, else of level 0
  // of the target texture, else of the active device's own render target
  // (0 by 0 without a ready device); the third value is 0.
  cCompositionTreeNode* GetViewerNode() override { return this; }
  uint32 GetViewerRenderType() override { return mnRenderType; }
  void GetLightMaskPair(uint32 out[2]) override { GetRenderGroupMaskAndId(out); }
  uint8 GetLightMatchMode() override { return mnMatchMode; }
  uint32 GetViewerValue() override { return 0; }
  cIJQGraphic4Surface* GetColorTarget() override { return mOutputColor.get(); }
  cIJQGraphic4Surface* GetDepthTarget() override { return mDepth.get(); }
  uint32 GetRenderTargetCount() override { return IsDefaultTarget() ? 0 : GetTargetCount(); }
  cIJQGraphic4Surface* GetRenderTarget(uint32 index) override { return GetTargetSurface(index); }
  cIJQGraphic4Surface* GetFurtherTarget() override { return mOutputDepth.get(); }
  // None for the default target (the display list then draws into the
  // device's own target); otherwise an object that binds the explicit
  // colour surfaces with the depth surface, or the render-target texture's
  // surfaces with its depth surface, to the render-state object.
  cIJQUnknown* GetRenderTargetObject() override;
  void GetRenderTargetSize(uint32 out[3]) override;
  cBoundingBox GetViewBoundingBox(const cTransform& viewTransform) override;
  cPartRenderer* GetPartRenderer() override { return nullptr; }
  cIJQUnknown* GetLightSetCacheHolder() override { return mViewState.get(); }

  virtual void SetClearSettings(const cViewerClearSettings& settings) { mClear = settings; }
  // Target count 1.
  virtual void SetRenderTarget(cIJQGraphic4Surface* color, cIJQGraphic4Surface* depth, float pixelAspect);
  // At most four colour surfaces; more are refused.
  virtual bool SetRenderTargets(uint32 count, cIJQGraphic4Surface* const* colors, cIJQGraphic4Surface* depth,
                                float pixelAspect);
  // Target count 0 and the colour surfaces let go; a null or empty name, or
  // one the texture manager gives no render-target texture for, returns to
  // the default target.
  virtual void SetRenderTargetTexture(const char* name);
  virtual void SetOutputSurfaces(cIJQGraphic4Surface* color, cIJQGraphic4Surface* depth);
  virtual void SetRenderType(uint32 type) { mnRenderType = type; }
  virtual void SetRenderGroupMatchMode(uint8 mode) { mnMatchMode = mode; }
  virtual void SetThirdExtra(cIJQUnknown* object) { mExtra[2] = object; }
  virtual void SetSecondExtra(cIJQUnknown* object) { mExtra[1] = object; }
  // Links the node to the target's two partition events (the old target's
  // links removed first); flags 0, then the plane and the flags given.
  virtual void AttachTarget(cBoundedNode* node, const float plane[4], uint32 flags);
  virtual void AttachTarget(cBoundedNode* node);
  virtual void SetFirstExtra(cIJQUnknown* object) { mExtra[0] = object; }

  virtual void GetClearSettings(cViewerClearSettings& out) { out = mClear; }
  // The clear settings as the display list takes them: the colour alpha
  // first.
  void GetClearSettings(cViewClearSettings& out) override;
  // The target count; for a texture target the number of surfaces of the
  // render-target texture.
  virtual uint32 GetTargetCount();
  // The default target: the device's back buffer (index 0) while the device
  // is ready, else none. Explicit: colour surface i. Texture: surface i of
  // the render-target texture. None outside the count.
  virtual cIJQGraphic4Surface* GetTargetSurface(uint32 index);
  virtual cIJQGraphic4Surface* GetTargetDepthSurface() { return mDepth.get(); }
  // The render-target texture behind the handle (no reference added), or
  // none.
  cSGRenderTargetTexture* GetRenderTargetTextureObject() const;
  // Binds the targets the views draw into (see GetRenderTargetObject).
  void BindTargets(cJQGraphic4DeviceStateDX* state);
  virtual const cTextureHandle& GetRenderTargetTexture() const { return mTexture; }
  const std::string& GetRenderTargetTextureName() const { return mTextureName; }
  // The surfaces set with SetOutputSurfaces, each else the device's own
  // render target or depth surface (none while the device is not ready).
  virtual cIJQGraphic4Surface* GetOutputSurface();
  virtual cIJQGraphic4Surface* GetOutputDepthSurface();
  virtual bool IsDefaultTarget() { return mnTargetCount == 1 && !mColors[0]; }
  virtual bool HasNoOutputSurface() { return !mOutputColor; }
  virtual uint32 GetRenderType() { return mnRenderType; }
  cIJQGraphic4Surface* GetStoredOutputColor() const { return mOutputColor.get(); }
  cIJQGraphic4Surface* GetStoredOutputDepth() const { return mOutputDepth.get(); }
  cBoundedNode* GetTargetNode() const { return mpTarget; }
  const float* GetPlane() const { return mPlane; }
  uint32 GetTargetFlags() const { return mnTargetFlags; }
  cIJQUnknown* GetViewState() const { return mViewState.get(); }
  cIJQUnknown* GetFirstExtra() const { return mExtra[0].get(); }
  float GetPixelAspect() const { return mfPixelAspect; }
  sint32 GetLastFrame() const { return mnLastFrame; }

  // {"cViewerRefNodeBase", 0, 5}, the renderable form, the texture name,
  // the target (reference, plane, flags), the match mode, the render type,
  // the clear settings. Older versions lack the texture (1), the target
  // (1-2) and the clear settings (1-3); a mirror target of a version below 5
  // also culls behind its plane.
  bool ReadViewerBase(cISGResourceReader& in, cIJQPersistReader* reader);
  bool WriteViewerBase(cISGResourceWriter& out, cIJQPersistWriter* writer);

 protected:
  ~cViewerRefNodeBase() override;
  // After the renderable copy: the targets, the attached node (its clone
  // when the context has one), the plane and flags, the match mode, the
  // render type and the first extra reference.
  void CopyInto(cCompositionTreeNode* target, uint32 mode, cCloneContext* context) override;

  sint32 mnLastFrame = -1;

 private:
  void LinkTarget(cBoundedNode* target, bool connect);

  cJQRefPtr<cIJQUnknown> mExtra[3];
  cJQRefPtr<cIJQUnknown> mViewState;
  uint32 mnTargetCount = 1;
  float mfPixelAspect = 1.0f;
  cJQRefPtr<cIJQGraphic4Surface> mColors[4];
  cJQRefPtr<cIJQGraphic4Surface> mDepth;
  cTextureHandle mTexture;
  std::string mTextureName;
  cJQRefPtr<cIJQGraphic4Surface> mOutputColor, mOutputDepth;
  cBoundedNode* mpTarget = nullptr;  // not counted
  float mPlane[4] = {0, 0, 0, 0};
  uint32 mnTargetFlags = 0;
  uint32 mnRenderType = 0;
  uint8 mnMatchMode = 2;
  cViewerClearSettings mClear{3, {0.0f, 0.0f, 0.0f, 0.0f}, 1.0f, 0};

  // The render-target object of the node's views; it lives with the node.
  class cTargetBinder final : public cIDisplayListRenderTarget {
   public:
    explicit cTargetBinder(cViewerRefNodeBase& owner) : mOwner(owner) {}
    bool QueryInterface(uint32 iid, void** out) override;
    uint32 AddRef() override { return 1; }
    uint32 Release() override { return 1; }
    void Bind(cJQGraphic4DeviceStateDX* state, uint32) override { mOwner.BindTargets(state); }

   private:
    cViewerRefNodeBase& mOwner;
  };
  cTargetBinder mBinder{*this};
};
