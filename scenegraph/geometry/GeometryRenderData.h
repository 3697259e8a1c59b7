#pragma once
// What a geometry's render-data interface (cIRenderData) hands the display
// list: the render info block of the whole geometry and one render part info
// per drawn group. The geometry node's device build fills them; the display
// list and the render-part set-up read them.
#include <vector>

#include "graphics/device/JQGraphic4StateBlockDX.h"
#include "graphics/resources/JQGraphic4VertexFormat.h"
#include "math/BoundingBox.h"
#include "math/Transform.h"
#include "scenegraph/core/SGHandles.h"

class cGeometryMesh;

struct cGeometryRenderInfo {
  uint32 mnPartCount = 0;
  uint32 mnMorphNameCount = 0;
  uint32 mnTransformCount = 0;
  const cRigidTransform* mpTransforms = nullptr;         // null when there are none
  const cRigidTransform* mpInverseTransforms = nullptr;  // null when there are none
  cBoundingBox mBounds;
};

struct cGeometryRenderPartInfo {
  uint32 mnVertexCount = 0;     // vertices the part's indices span
  uint32 mnPrimitiveCount = 0;
  sint32 mnFlags = 0;           // the group's flags word: the part's alpha sort group
  cJQGraphic4VertexFormat* mpFormat = nullptr;
  uint32 mnBoneCount = 0;
  const uint32* mpBones = nullptr;  // null when the bone list is empty
  uint32 mnMorphCount = 0;
  cBoundingBox mBounds;
  uint8 mnFeatureBits = 0;      // the low three bits are the part's feature bits
  uint8 mbModified = 0;
  cNameHandle mMaterialName;
  sint32 mnGroupIndex = -1;     // -1 for a visualisation part
  std::vector<uint32> mBoneList;
  uint32 mnDevicePrimitiveType = 3;  // 1 line list, 3 triangle list
  uint32 mnStartIndex = 0;
  // Device objects, released on device changes: the hardware declarations of the format and
  // of its stream 0 alone, the software ones, and the software path's recorded state blocks
  // (declaration, streams and indices; with and without stream 1).
  cJQRefPtr<cJQGraphic4VertexDeclaration> mpDeclaration;
  cJQRefPtr<cJQGraphic4VertexDeclaration> mpStream0Declaration;
  cJQRefPtr<cJQGraphic4VertexDeclaration> mpSoftwareDeclaration;
  cJQRefPtr<cJQGraphic4VertexDeclaration> mpSoftwareStream0Declaration;
  cJQRefPtr<cJQGraphic4StateBlockDX> mpSoftwareStateBlock;
  cJQRefPtr<cJQGraphic4StateBlockDX> mpSoftwareStream0StateBlock;
  uint32 mnBaseVertex = 0;
  uint32 mnSoftwareBaseVertex = 0;
  uint32 mnStride0 = 0, mnStride1 = 0;  // stride1 is 0 for a one-stream format
};

// The skin info of a geometry: one box per bone (at least one) and the collision meshes.
struct cGeometrySkinInfo {
  uint32 mnBoneBoundsCount = 1;
  const cBoundingBox* mpBoneBounds = nullptr;
  uint32 mnMeshCount = 0;
  cGeometryMesh* const* mpMeshes = nullptr;  // entries may be null
};
