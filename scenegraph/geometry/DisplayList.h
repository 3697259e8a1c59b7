#pragma once
// The display list: the scene graph's per-frame renderer. The viewers drive it: a scene is
// opened, a view context is pushed per view (nested views one level deeper), the view's
// renderable nodes, light nodes and nested views are queued, and closing the view calls each
// queued node back so that it adds its render parts (AddGeometry, AddMaterialPart); the parts
// are sorted in view order and handed to a part renderer, which draws each through its shader.
// It also allocates the global part indices, owns the dynamic vertex and index buffers of
// immediate geometry (the screen grid), five performance switches and render statistics.
#include <cstdio>
#include <memory>
#include <unordered_map>
#include <vector>

#include "framework/core/JQAttributeObject.h"
#include "framework/core/JQMessage.h"
#include "scenegraph/core/SGCore.h"
#include "scenegraph/core/SGRenderContext.h"
#include "scenegraph/geometry/GeometryElementAccess.h"
#include "scenegraph/geometry/LightSetCache.h"
#include "scenegraph/geometry/ScreenGridGeometry.h"
#include "scenegraph/materials/ShaderDrawContext.h"

class cMaterialManager;
class cIJQGraphic4Buffer;

constexpr uint32 kIIDPartRenderer = 0x0BF077FD;
// The render-target object of a viewer (binds itself to a render-state object).
constexpr uint32 kIIDDisplayListRenderTarget = 0x0BF077F1;

// Message ids of the five performance switches.
constexpr uint32 kMsgPerfAddLights = 0xADC5B46B;
constexpr uint32 kMsgPerfRenderParts = 0xCDC5B472;
constexpr uint32 kMsgPerfLightCaching = 0xCDC5B477;
constexpr uint32 kMsgPerfEnableSkinning = 0xCDC5B47B;
constexpr uint32 kMsgPerfEnableMorphing = 0xCDC5B480;

// AddGeometry flags.
enum : uint32 {
  kGeometryNoLights = 0x1,
  kGeometryLightsPerPart = 0x2,
  kGeometrySkinning = 0x10,
  kGeometryMorphing = 0x20,
  kGeometrySecondDepthMethod = 0x40,
  kGeometryFrustumTest = 0x80,
  kGeometryRenderAlways = 0x100,
};

// Draws one view's sorted parts.
class cPartRenderer : public cIJQUnknown {
 public:
  virtual void Begin(cViewContext* context) = 0;
  virtual void Render(cViewContext* context, cRenderPart* parts, uint32 count) = 0;

 protected:
  ~cPartRenderer() = default;
};

// A viewer's render-target object: binds its targets to the render-state object.
class cIDisplayListRenderTarget : public cIJQUnknown {
 public:
  virtual void Bind(cJQGraphic4DeviceStateDX* state, uint32 value) = 0;

 protected:
  ~cIDisplayListRenderTarget() = default;
};

// What a view clears before its parts are drawn: flags bit 0 the colour target, bit 1 depth
// and stencil; colour as {alpha, red, green, blue}.
struct cViewClearSettings {
  uint32 mnFlags = 0;
  float mColor[4] = {1.0f, 0.0f, 0.0f, 0.0f};
  float mfDepth = 1.0f;
  uint32 mnStencil = 0;
};

// A viewer as the display list reads it when a view begins and renders (the viewer nodes
// implement it; tests use small ones).
class cIDisplayListViewer {
 public:
  virtual cCompositionTreeNode* GetViewerNode() = 0;
  virtual uint32 GetViewerRenderType() = 0;
  // {mask, group}.
  virtual void GetLightMaskPair(uint32 out[2]) = 0;
  virtual uint8 GetLightMatchMode() = 0;
  virtual uint32 GetViewerValue() = 0;
  virtual cIJQGraphic4Surface* GetColorTarget() = 0;
  virtual cIJQGraphic4Surface* GetDepthTarget() = 0;
  // At most four.
  virtual uint32 GetRenderTargetCount() = 0;
  virtual cIJQGraphic4Surface* GetRenderTarget(uint32 index) = 0;
  virtual cIJQGraphic4Surface* GetFurtherTarget() = 0;
  // Answers kIIDDisplayListRenderTarget, or none.
  virtual cIJQUnknown* GetRenderTargetObject() = 0;
  // Width, height and a third value.
  virtual void GetRenderTargetSize(uint32 out[3]) = 0;
  virtual cBoundingBox GetViewBoundingBox(const cTransform& viewTransform) = 0;
  virtual void GetClearSettings(cViewClearSettings& out) = 0;
  // None: the display list's default renderer draws.
  virtual cPartRenderer* GetPartRenderer() = 0;
  // The holder of the viewer's light-set cache (asked for kIIDLightSetCache), or none: the
  // view's parts then choose their lights afresh.
  virtual cIJQUnknown* GetLightSetCacheHolder() { return nullptr; }

 protected:
  ~cIDisplayListViewer() = default;
};

// What a viewer node needs of the collecting view beyond cRenderContext:
// the view's own viewer node, the eye, the clip planes and the queue of
// sub-view nodes. A context without it collects no viewer nodes.
class cIViewerCollectContext {
 public:
  virtual cCompositionTreeNode* GetContextViewerNode() = 0;
  virtual cVector3 GetEyePosition() = 0;
  // Clip plane i of six (a, b, c, d; inside where a x + b y + c z + d >= 0)
  // in world space.
  virtual void GetClipPlane(uint32 i, float out[4]) = 0;
  virtual uint32 AddViewerNode(cISGRenderable* node, uint8 clipFlags) = 0;

 protected:
  ~cIViewerCollectContext() = default;
};

// One nesting level of views: the draw context the shaders read, and the collection context
// the partitions and renderable nodes fill.
class cDisplayListViewContext final : public cViewContext, public cRenderContext, public cIViewerCollectContext {
 public:
  const cMatrix4& GetViewProjection() override { return mViewProjection; }
  const cTransform& GetViewTransform() override { return mViewTransform; }
  Filter* GetFilter() override { return nullptr; }
  // Queued with the sphere's bounding box and the argument as clip mask.
  uint32 AddRenderable(cISGRenderable* node, const cTransform& transform, const cSphere& sphere,
                       uint8 argument) override;
  // Queues a light reference node with the display list for this view; its
  // SubmitRenderParts hands the light over when the view ends.
  uint32 AddLightNode(cISGRenderable* node, uint8 argument) override;
  // Registers the light with the display list for this view.
  uint32 AddLight(cILight* light, cISGRenderable* node, const cTransform& lightToView) override;
  // The viewer node that opened the view, the camera's position, the planes
  // of the view's frustum in world space (left, right, bottom, top, near,
  // far) and the view's queue of nested viewer nodes.
  cCompositionTreeNode* GetContextViewerNode() override { return mpViewer; }
  cVector3 GetEyePosition() override;
  void GetClipPlane(uint32 i, float out[4]) override;
  uint32 AddViewerNode(cISGRenderable* node, uint8 clipFlags) override;
  cIDisplayListViewer* mpViewerFace = nullptr;
};

class cDisplayList final : public cJQAttributeObject,
                           public cISGDisplayList,
                           public cISGFrameCounter,
                           public cIJQMessageListener {
 public:
  cDisplayList();

  // kIIDDisplayList, 1 and the attribute-object id with a reference; the no-reference id.
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cJQAttributeObject::AddRef(); }
  uint32 Release() override { return cJQAttributeObject::Release(); }
  const cAttributeInfoTable& GetAttributeInfoTable() override;
  // "CurrentDeviceEvent" with code 1 reloads the dynamic buffers and makes a new screen grid.
  void HandleEvent(uint32 eventId, uintptr_t p1, cAttributeValue* p2, cIJQAttributeObject* sender) override;
  // The switch messages of the property service.
  bool DoMessage(cIJQMessage* message) override;

  // cISGDisplayList: Init and Shutdown of the scene-graph service.
  bool Start() override;
  bool Shutdown() override;
  // cISGFrameCounter.
  uint32 GetFrameNumber() override { return mnFrameNumber; }
  // Where the frame number lives while the list does, for callers that read
  // it very often.
  const uint32* GetFrameNumberLocation() const { return &mnFrameNumber; }

  void BeginFrame(uint32 value);
  uint32 AllocatePartIndices(uint32 count);
  uint32 ReallocatePartIndices(uint32 first, uint32 oldCount, uint32 newCount);
  void FreePartIndices(uint32 first, uint32 count);
  uint32 GetPartIndexCount() const { return uint32(mPartIndices.size()); }
  const std::vector<sint32>& GetPartIndexTable() const { return mPartIndices; }

  void BeginScene();
  void EndScene();
  // The pushed context, or none when every context is in use (the matching EndView then does
  // nothing).
  cViewContext* BeginView(cIDisplayListViewer* viewer, const float origin[2], const float size[2],
                          const float depthRange[2], const cTransform& camera, const cMatrix4& projection,
                          const cMatrix4& second);
  void EndView(uint32 extraCount, const sint32* materialHandles, uint32 firstGlobalIndex);
  uint32 AddRenderable(cISGRenderable* node, const cTransform& world, const cBoundingBox& box, uint8 clipMask);
  uint32 AddLightNode(cISGRenderable* node, uint8 value);
  uint32 AddSubViewNode(cISGRenderable* node, uint8 value);
  // A light node's light for the current view (called back by EndView); the node is the one
  // queued at the current light index when none is given. Answers the light record count.
  uint32 AddLight(cILight* light, cISGRenderable* node, const cTransform& lightToView);
  // How the display list reads lights; without it (and without the default below) no light
  // is registered.
  void SetLightAccess(cIDisplayListLightAccess* access) { mpLightAccess = access; }
  // The access every display list uses unless it is given its own: the module that defines
  // the light classes installs it at start-up.
  static void SetDefaultLightAccess(cIDisplayListLightAccess* access);
  // The view's registered lights (valid from BeginView to EndView).
  uint32 GetLightRecordCount() const { return mnLightRecords; }
  uint32 GetChangedLightCount() const { return uint32(mChangedLights.size()); }
  uint32 GetAmbientRecordCount() const { return uint32(mAmbientRecords.size()); }
  // The node's light record index in the current view, -1 when it registered none.
  sint32 GetLightIndex(cISGRenderable* node) const;
  // Chooses the part's lights for the box under the part transform and the mask pair: words 0
  // and 1 of its render shader context and its light block. True when the lights changed
  // (chosen afresh), false when last view's set was reused.
  bool ChooseLights(cRenderPart& part, const cBoundingBox& box, const cTransform& partTransform, uint32 mask,
                    uint32 group);
  // One geometry of the current renderable (see the flags above). `partValues` is the
  // renderable's part table or none: per part, the start of its own copy of the part's material
  // parameters (or none), which the part's shaders read. `lightMasks` holds one
  // {mask, group} pair per part or is none; a pair with mask 0 (a part in no render group of
  // its own) takes the renderable's pair. `bones` holds one transform per bone or none.
  void AddGeometry(cIRenderData* geometry, uint32 flags, const sint32* materialHandles,
                   const uint32* const* partValues, const float* const* morphWeights, const uint32 (*lightMasks)[2],
                   const cRigidTransform* bones, uint32 firstGlobalIndex);
  uint32 AddMaterialPart(cIRenderData* geometry, sint32 materialHandle, cViewContext* context, uint32 globalIndex);

  void SetMaxViewDepth(uint32 count);
  uint32 GetMaxViewDepth() const { return uint32(mContexts.size()); }
  void SetDefaultRenderer(cPartRenderer* renderer);
  cPartRenderer* GetDefaultRenderer() const { return mpDefaultRenderer.get(); }
  void SetDynamicBufferSizes(uint32 vertexKilobytes, uint32 indexKilobytes);
  void GetDynamicBufferSizes(uint32& vertexKilobytes, uint32& indexKilobytes) const {
    vertexKilobytes = mnVertexBytes / 1024;
    indexKilobytes = mnIndexBytes / 1024;
  }
  bool BuffersValid() const { return mbBuffersValid; }
  // Six counters: parts drawn, lights registered, lights reused, lights chosen afresh, shader
  // changes, passes drawn.
  void GetStatistics(uint32 out[6], bool reset);
  void DumpFrames(const char* fileName, uint32 frameCount);
  bool IsInScene() const { return mbInScene; }
  bool IsInView() const { return !mStack.empty(); }
  // The switches in table order (add lights, render parts, light caching, skinning, morphing).
  bool GetSwitch(uint32 index) const { return index < 5 && mSwitches[index]; }
  // The parts of the innermost view (valid from BeginView to EndView).
  uint32 GetPartCount() const { return mnPartCount; }
  const cRenderPart* GetParts() const { return mParts.data(); }
  cIRenderData* GetScreenGrid() const { return mpScreenGrid.get(); }
  // Where the parts' shaders come from: the material manager unless a lookup is set (tests).
  void SetShaderLookup(cIRenderPartShaderLookup* lookup) { mpShaderLookup = lookup; }

  // The two orders of the parts.
  static bool ViewOrderBefore(const cRenderPart& a, const cRenderPart& b);
  static bool GeometryOrderBefore(const cRenderPart& a, const cRenderPart& b);
  // The alpha-depth step over the parts one AddGeometry added: sorted in geometry order, the
  // alpha parts' depths (each raised by 0.00001 per position) handed back in ascending order.
  static void AssignAlphaDepths(cRenderPart* parts, uint32 count, std::vector<float>& scratch);
  // The device's clear flags for a viewer's: bit 0 the colour target (1), bit 1 depth and
  // stencil (2 | 4).
  static uint32 DeviceClearFlags(uint32 viewerFlags);

 private:
  ~cDisplayList() override;
  void ReloadDeviceResources(bool deviceEvent);
  void ResetContext(cDisplayListViewContext& context);
  void ResetPerView();
  void InsertInViewOrder(const cRenderPart& part);
  bool BuildMaterialPart(cRenderPart& part, cIRenderData* geometry, sint32 handle, cViewContext* context);
  cShader* LookUpShader(sint32 handle, const cRenderShaderContext& key, bool preCreate, uint32 bones, uint32 morphs);
  void ResetLights();
  float* AllocateLightBlock(uint32 lightCount, cPartLightBlock** block);
  void SumAmbient(const cRenderPart& part, uint32 mask, uint32 group, float out[3]);
  void WeighLight(cLightSelectionList& a, cLightSelectionList& b, const cLightRecord& record,
                  const cBoundingBox& box, const cTransform& partTransform, bool* inserted);
  cDisplayListViewContext* Innermost() { return mStack.empty() ? nullptr : mStack.back(); }

  cMaterialManager* mpMaterials = nullptr;
  cIRenderPartShaderLookup* mpShaderLookup = nullptr;
  uint32 mnVertexBytes = 614400;
  uint32 mnIndexBytes = 102400;
  cIJQGraphic4Buffer* mpBuffers[4] = {nullptr, nullptr, nullptr, nullptr};
  cJQRefPtr<cIRenderData> mpScreenGrid;
  bool mSwitches[5] = {true, true, true, true, true};
  bool mbBuffersValid = false;
  bool mbInScene = false;
  uint32 mnFrameNumber = 0;
  uint32 mnFrameValue = 0;
  std::vector<std::unique_ptr<cDisplayListViewContext>> mContexts;
  std::vector<cDisplayListViewContext*> mStack;
  // Pushes that were refused (every context in use); their EndViews do nothing.
  uint32 mnRefusedViews = 0;
  uint32 mnCurrentLight = 0, mnCurrentRenderable = 0;
  uint32 mnPaletteUsed = 0;
  std::vector<cTransform> mPalette;
  // The bone index tables of this view's skinned parts in the 16 bits a part carries, filled
  // and emptied with the palette.
  uint32 mnBoneIndicesUsed = 0;
  std::vector<uint16> mBoneIndices;
  uint32 mnPartCount = 0;
  std::vector<cRenderPart> mParts;
  std::vector<float> mScratch;
  std::vector<sint32> mPartIndices;
  sint32 mFreedThisFrame = -1, mFreedLastFrame = -1;
  cJQRefPtr<cPartRenderer> mpDefaultRenderer;
  uint32 mnFirstPartOfRenderable = 0;
  uint32 mStatistics[6] = {0, 0, 0, 0, 0, 0};
  uint32 mnDumpFramesLeft = 0;
  std::FILE* mpDump = nullptr;
  bool mbListening = false;
  // Lights of the current view.
  cIDisplayListLightAccess* mpLightAccess = nullptr;
  std::vector<std::unique_ptr<cLightRecord>> mLightRecords;  // a pool: records do not move
  uint32 mnLightRecords = 0;
  std::vector<const cLightRecord*> mChangedLights;
  std::vector<cAmbientLightRecord> mAmbientRecords;
  uint32 mnAmbientChanged = 0;
  std::unordered_map<cISGRenderable*, sint32> mLightIndexOf;
  // Light blocks are carved from fixed chunks, so parts never need moving along.
  std::vector<std::unique_ptr<uint64[]>> mLightChunks;
  uint32 mnLightChunk = 0, mnLightChunkUsed = 0;
};

cIJQUnknown* NewDisplayList();
