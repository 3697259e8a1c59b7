#pragma once
// The device side of a geometry node: what its device build turns the geometry data container
// into (one vertex format per drawn linkage, two static vertex buffers, one static 16-bit index
// buffer, one render part per drawn group plus the normal, tangent and binormal visualisation,
// bounds per part, per bone and for the node, transforms and their inverses, morph names and
// collision meshes), and the render-data interface through which the display list and the
// shaders draw it. The node owns one of these; its counting and queries are the node's.
#include <map>
#include <vector>

#include "graphics/resources/JQGraphic4Buffers.h"
#include "scenegraph/geometry/GeometryDataContainer.h"
#include "scenegraph/geometry/GeometryRenderData.h"
#include "scenegraph/materials/ShaderDrawContext.h"

class cIJQGraphic4DeviceDX;

// One per container linkage, in linkage order.
struct cGeometryLinkageRecord {
  cJQRefPtr<cJQGraphic4VertexFormat> mpFormat;          // null when the linkage is not drawn
  cJQRefPtr<cJQGraphic4VertexFormat> mpSoftwareFormat;  // made by PrepareFor
  uint32 mnVertexCount = 0;
  uint32 mnBaseVertex = 0;
  uint32 mnSoftwareBaseVertex = 0;
};

class cGeometryNodeRenderData final : public cIRenderData {
 public:
  // `owner` counts and answers the interfaces of this face.
  explicit cGeometryNodeRenderData(cIJQUnknown& owner) : mOwner(owner) {}
  ~cGeometryNodeRenderData();
  cGeometryNodeRenderData(const cGeometryNodeRenderData&) = delete;
  cGeometryNodeRenderData& operator=(const cGeometryNodeRenderData&) = delete;

  bool QueryInterface(uint32 iid, void** out) override { return mOwner.QueryInterface(iid, out); }
  uint32 AddRef() override { return mOwner.AddRef(); }
  uint32 Release() override { return mOwner.Release(); }

  // The render-data interface.
  bool PrepareFor(uint8 features) override;
  const cGeometryRenderInfo* GetRenderInfo() override { return &mInfo; }
  // Null past the last part.
  const cGeometryRenderPartInfo* GetPart(uint32 index) override {
    return index < mParts.size() ? &mParts[index] : nullptr;
  }
  sint32 ProcessPartVertices(uint32 index, cViewContext* context, cJQGraphic4VertexFormat* outputFormat,
                             bool useFirstBuffer) override;
  void DrawPartAt(uint32 index, cViewContext* context, sint32 baseVertex) override;
  sint32 DrawPart(uint32 index, cViewContext* context, bool software, bool useStream1) override;

  // The device build from the container, on `device` (null: no buffers, indices or
  // vertex-based bounds). `flags` is the node's flags word. A failure is logged and leaves no
  // render state.
  void Build(const cGeometryDataContainer* container, uint32 flags, cIJQGraphic4DeviceDX* device);
  // Releases every device object and clears every record.
  void ResetRenderState();
  // Declarations (and, with `software`, the software ones; with `stateBlocks`, the software
  // state blocks) of every part for the device's vertex processing. False when one cannot be
  // made.
  bool PrepareDeclarations(bool software, bool stateBlocks);
  // A device was created: the software path may be tried again, the software objects and
  // vertex buffer 0 go, the hardware declarations are remade (the node then rebuilds).
  void OnDeviceCreated();
  // The device the build and the software path use: the active one unless one is set (tests).
  static cIJQGraphic4DeviceDX* CurrentDevice();

  const cGeometrySkinInfo* GetSkinInfo() const { return &mSkin; }
  void SetBoneMeshes(uint32 count, cGeometryMesh* const* meshes);
  // The material multimap: (material name handle, part index) pairs in name order.
  const std::multimap<sint32, uint32>& GetMaterialParts() const { return mMaterialParts; }
  uint32 GetMaterialPartCount(const cNameHandle& name) const {
    return uint32(mMaterialParts.count(name.Get()));
  }
  std::vector<uint32> GetPartsOfMaterial(const cNameHandle& name) const;
  const char* GetPartMaterialName(uint32 part) const {
    return part < mParts.size() ? mParts[part].mMaterialName.GetString() : nullptr;
  }
  const cNameHandle* GetPartMaterialHandle(uint32 part) const {
    return part < mParts.size() ? &mParts[part].mMaterialName : nullptr;
  }
  const char* GetMorphGroupName(uint32 i) const { return i < mMorphGroups.size() ? mMorphGroups[i].GetString() : nullptr; }
  const char* GetMorphChannelName(uint32 i) const {
    return i < mMorphChannels.size() ? mMorphChannels[i].GetString() : nullptr;
  }
  const std::vector<cGeometryLinkageRecord>& GetLinkages() const { return mLinkages; }
  cIJQGraphic4Buffer* GetVertexBuffer(uint32 stream) const { return stream ? mpVertexBuffer1 : mpVertexBuffer0; }
  cIJQGraphic4Buffer* GetIndexBuffer() const { return mpIndexBuffer; }
  cIJQGraphic4Buffer* GetSoftwareStream1() const { return mpSoftwareStream1; }
  bool IsPrepared() const { return mbPrepared != 0; }
  bool HasFailed() const { return mbFailed != 0; }

 private:
  // The build's steps 7 to 13 (they raise a failure text).
  void BuildDeviceObjects(const cGeometryDataContainer* c, cIJQGraphic4DeviceDX* device, uint32 size0, uint32 size1,
                          uint32 indexTotal, uint32 visualLinkage);
  void FinishRecords(const cGeometryDataContainer* c);
  void ReleaseSoftwareObjects();
  static void ReleaseBuffer(cIJQGraphic4Buffer*& buffer);

  cIJQUnknown& mOwner;
  cGeometryRenderInfo mInfo;
  cGeometrySkinInfo mSkin;
  std::vector<cGeometryLinkageRecord> mLinkages;
  std::vector<cGeometryRenderPartInfo> mParts;
  // For each part, its group's index and the group's smallest index (the bounds walk).
  std::multimap<sint32, uint32> mMaterialParts;
  std::vector<cNameHandle> mMorphGroups, mMorphChannels;
  std::vector<cRigidTransform> mTransforms, mInverseTransforms;
  std::vector<cBoundingBox> mBoneBounds;
  std::vector<cJQRefPtr<cGeometryMesh>> mMeshes;
  std::vector<cGeometryMesh*> mMeshPointers;
  cIJQGraphic4Buffer* mpIndexBuffer = nullptr;
  cIJQGraphic4Buffer* mpVertexBuffer0 = nullptr;
  cIJQGraphic4Buffer* mpVertexBuffer1 = nullptr;
  cIJQGraphic4Buffer* mpSoftwareStream1 = nullptr;
  uint8 mbPrepared = 0;
  uint8 mbFailed = 0;
};
