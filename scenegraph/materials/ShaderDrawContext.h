#pragma once
// What a shader draws with: the render shader context (three words every draw item carries and
// every shader is built for), the display list's render part (the draw item), its view context
// (the draw context with the renderer counters) and the render-data interface of a geometry
// (the draw item's drawer). The display list fills these records; shaders and controllers read
// them and draw through the geometry's operations.
#include <vector>

#include "framework/core/JQUnknown.h"
#include "math/BoundingBox.h"
#include "math/Frustum.h"
#include "math/MathTypes.h"
#include "math/Transform.h"

class cShader;
class cISGRenderable;
class cDisplayList;
class cLightSetCache;
class cObjectGraphNode;
class cCompositionTreeNode;
class cIJQGraphic4DeviceDX;
class cIJQGraphic4Buffer;
class cIJQGraphic4Surface;
class cJQGraphic4DeviceStateDX;
class cJQGraphic4VertexFormat;
struct cGeometryRenderInfo;
struct cGeometryRenderPartInfo;
struct cPartLightBlock;
struct cShaderLightList;
class cISGStateApplier;

// The render-data interface of a geometry (cIRenderData below).
constexpr uint32 kIIDRenderData = 0x89D39F12;
// The screen grid geometry of the geometry module: the display list's stand-in geometry for
// drawing the view itself, and the drawer of the clip-space rectangle, which creates it by
// this class id (the geometry module registers it).
constexpr uint32 kClsidScreenGridGeometry = 0x89D39F2A;

// The display list's dynamic buffers as a view context hands them out: two pairs of a vertex
// and a 16-bit index buffer, the first pair made for hardware vertex processing (creation mode
// 1), the second for software vertex processing (mode 2).
enum : uint32 {
  kDynamicVertexBuffer1 = 0,
  kDynamicIndexBuffer1 = 1,
  kDynamicVertexBuffer2 = 2,
  kDynamicIndexBuffer2 = 3,
};

// ---- Render shader context ----
// w0: 4 bits per light type 0..7, w1: 4 bits per light type 8..11 (field t holds the running
// count of lights of types 0..t); w2: flags 0-2 (bit 1 skinning, bit 2 morphing), vertex
// format id in bits 3-9, viewer render type 10-13, transform count 14-20, morph channel count
// 21-26, bits 27-31 kept.
struct cRenderShaderContext {
  uint32 w[3] = {0, 0, 0};

  static constexpr uint32 kLightTypeCount = 12;
  static constexpr uint32 kFlagHardwareVP = 1, kFlagSkinning = 2, kFlagMorphing = 4;

  bool operator==(const cRenderShaderContext& o) const { return w[0] == o.w[0] && w[1] == o.w[1] && w[2] == o.w[2]; }
  bool operator!=(const cRenderShaderContext& o) const { return !(*this == o); }

  // Field t of the 64-bit pair w0 + w1 * 2^32 (4 bits at bit 4t).
  uint32 GetLightField(uint32 type) const {
    const uint64 pair = static_cast<uint64>(w[0]) | (static_cast<uint64>(w[1]) << 32);
    return static_cast<uint32>((pair >> (4 * type)) & 15);
  }
  // The count of lights of one type: field t minus field t - 1 (field 0 for type 0).
  sint32 GetLightCount(uint32 type) const {
    const sint32 here = static_cast<sint32>(GetLightField(type));
    return type == 0 ? here : here - static_cast<sint32>(GetLightField(type - 1));
  }
  bool GetFlag(uint32 flag) const { return (w[2] >> flag) & 1; }
  uint32 GetVertexFormatId() const { return (w[2] >> 3) & 0x7F; }
  uint32 GetViewerRenderType() const { return (w[2] >> 10) & 0xF; }
  uint32 GetTransformCount() const { return (w[2] >> 14) & 0x7F; }
  uint32 GetMorphChannelCount() const { return (w[2] >> 21) & 0x3F; }
};
// The material manager's name for it.
using cShaderKey = cRenderShaderContext;

// ---- Renderable entry ----
// One queued renderable of a view.
struct cRenderableEntry {
  cCompositionTreeNode* mpNode = nullptr;
  uint32 mnLightMask = 0xFFFFFFFF;
  uint32 mnLightGroup = 0;
  uint8 mbModified = 1;
  uint8 mnClipMask = 0;  // one bit per frustum plane; 63: inside all six
  cTransform mWorldTransform;
  cBoundingBox mBoundingBox;
  // The node's face through which the display list calls it back (none for a viewer entry).
  cISGRenderable* mpRenderable = nullptr;
};

// ---- Render part (the draw item) ----
struct cRenderPart {
  static constexpr uint16 kFlagModifiedThisFrame = 1, kFlagClippingRequired = 2, kFlagRenderAlways = 4;

  cShader* mpShader = nullptr;  // no reference held
  sint32 mnLayer = 0;           // odd layers are alpha layers
  class cIRenderData* mpGeometry = nullptr;
  uint32 mnGlobalPartIndex = 0;
  uint16 mnPartIndex = 0;  // the item data handed to the geometry's operations
  uint16 mnFlags = 0;
  sint32 mnAlphaSortGroup = 0;
  float mfAlphaDepth = 0.0f;
  uint32 mnPartValue = 0;
  const float* mpMorphWeights = nullptr;
  const cTransform* mpTransform = nullptr;
  cRenderableEntry* mpRenderable = nullptr;
  cRenderShaderContext mContext;
  cPartLightBlock* mpLights = nullptr;
  sint32 mnMaterialHandle = -1;
  // What the shader controllers read of the item (ShaderLights.h): the value bytes of its
  // material's attribute block (null without a block), the part's bone index table (pose i is
  // transform mpTransform[bone index i]; the display list keeps the table as long as the item),
  // the number of transforms at mpTransform a bone index may name (the geometry's palette
  // entries for a skinned item, 0 otherwise), and its lights sorted by type with the summed
  // ambient colour in front (null without lights). The node drawn is mpRenderable->mpNode.
  const uint8* mpAttributeData = nullptr;
  uint32 mnAttributeDataSize = 0;
  const uint16* mpBoneIndices = nullptr;
  uint32 mnBoneIndexCount = 0;
  uint32 mnPaletteEntryCount = 0;
  const cShaderLightList* mpShaderLights = nullptr;
};

// ---- View context (the draw context) ----
struct cViewQueueItem {
  cCompositionTreeNode* mpNode = nullptr;
  uint8 mnValue = 0;
  cISGRenderable* mpRenderable = nullptr;  // called back when the view ends
};

struct cViewContext {
  cDisplayList* mpDisplayList = nullptr;
  uint32 mnFrameNumber = 0;
  float mfFrameValue = 0.0f;  // the frame's time in seconds
  cCompositionTreeNode* mpViewer = nullptr;
  uint32 mnViewerRenderType = 0;  // 4 bits used
  uint32 mnViewLightMask = 0xFFFFFFFF;
  uint32 mnViewLightGroup = 0;
  uint8 mnViewLightMatchMode = 2;
  uint32 mnViewerValue = 0;
  cFrustum mFrustum;
  float mViewport[4] = {0.0f, 0.0f, 1.0f, 1.0f};  // x, y, w, h as fractions of the target
  float mDepthRange[2] = {0.0f, 1.0f};
  cIJQGraphic4Surface* mpColorTarget = nullptr;
  cIJQGraphic4Surface* mpDepthTarget = nullptr;
  uint32 mnRenderTargetCount = 0;
  cIJQGraphic4Surface* mpRenderTargets[4] = {nullptr, nullptr, nullptr, nullptr};
  cIJQGraphic4Surface* mpFurtherTarget = nullptr;
  cIJQUnknown* mpRenderTargetObject = nullptr;
  uint32 mnTargetWidth = 0, mnTargetHeight = 0, mnTargetThird = 0;
  sint32 mViewportPixels[4] = {0, 0, 0, 0};  // x, y, width, height
  cTransform mCameraTransform;
  cTransform mViewTransform;  // the camera transform's inverse
  cMatrix4 mProjection;
  cMatrix4 mViewProjection;
  cMatrix4 mSecondMatrix;
  cMatrix4 mProjectionSecond;
  cMatrix4 mViewProjectionSecond;
  cViewContext* mpParent = nullptr;
  cRenderableEntry* mpViewerEntryPointer = nullptr;
  // Renderer counters, zeroed before the renderer runs: the shader used last (set by the
  // shaders as they draw), parts drawn (the part renderer), shader changes and passes drawn
  // (both raised by the shaders).
  cShader* mpCurrentShader = nullptr;
  uint32 mnPartsDrawn = 0;
  uint32 mnShaderChanges = 0;
  uint32 mnPassesDrawn = 0;
  cIJQGraphic4DeviceDX* mpDevice = nullptr;
  cJQGraphic4DeviceStateDX* mpDeviceState = nullptr;
  cIJQGraphic4Buffer* mpDynamicBuffers[4] = {nullptr, nullptr, nullptr, nullptr};
  cLightSetCache* mpLightSetCache = nullptr;
  std::vector<cViewQueueItem> mSubViews;
  std::vector<cViewQueueItem> mLightNodes;
  std::vector<cRenderableEntry> mRenderables;
  cRenderableEntry mViewerEntry;
  // What the shader controllers read besides the above: mCameraTransform is camera-to-global,
  // mViewTransform global-to-camera, mProjection camera-to-clip, mViewProjection global-to-clip;
  // the clip-to-view-target matrix; the viewer's reference node (null when it has none); and,
  // when set, the operation that takes the controllers' render-state records instead of the
  // device state object (the display list's state operation, a recorder in tests).
  cMatrix4 mClipToViewTarget;
  cCompositionTreeNode* mpReferenceNode = nullptr;
  cISGStateApplier* mpStateApplier = nullptr;
};

// ---- Render data (the drawer of a render part) ----
// The render-data interface of a geometry, in slot order after the three counting operations.
class cIRenderData : public cIJQUnknown {
 public:
  // Whether the geometry can be drawn with a shader whose feature byte is `features` (it
  // makes the device data that needs); true at once for 0.
  virtual bool PrepareFor(uint8 features) = 0;
  virtual const cGeometryRenderInfo* GetRenderInfo() = 0;
  virtual const cGeometryRenderPartInfo* GetPart(uint32 index) = 0;
  // Software vertex processing of one part into one of the display list's two dynamic
  // buffers (the first when useFirstBuffer); the start vertex, or -1 when there is no room.
  virtual sint32 ProcessPartVertices(uint32 index, cViewContext* context, cJQGraphic4VertexFormat* outputFormat,
                                     bool useFirstBuffer) = 0;
  // Draws the part with the vertex data already bound, from baseVertex.
  virtual void DrawPartAt(uint32 index, cViewContext* context, sint32 baseVertex) = 0;
  // Binds the part's vertex data (software or hardware layout, with stream 1 when asked) and
  // draws; the base vertex used.
  virtual sint32 DrawPart(uint32 index, cViewContext* context, bool software, bool useStream1) = 0;

 protected:
  ~cIRenderData() = default;
};
