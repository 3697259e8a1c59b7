#pragma once
// The indexed mesh builder (cIndexedMeshBuilder): the geometry builder that
// holds a node's source mesh. Callers feed it the way an interchange format
// describes a mesh (separately indexed positions, normals, texture
// coordinates and colours, polygons under group names, bone influences and
// morph targets); End welds and groups what was fed, and Build hands the mesh
// to an empty geometry data container as the first step of the node's chain.
#include <string>
#include <unordered_map>
#include <vector>

#include "math/Transform.h"
#include "scenegraph/geometry/GeometryNode.h"

constexpr uint32 kClsidIndexedMeshBuilder = 0x9BFFC10D;
constexpr uint32 kIIDIndexedMeshBuilder = 0x9BFFC101;

// Group flag bits: normals, texture sets 0-3 (bits 1-4), colour sets 0-1
// (bits 5-6), and the deformation bits End sets.
enum : uint32 {
  kMeshHasNormals = 0x001,
  kMeshHasTexCoords0 = 0x002,
  kMeshHasColors0 = 0x020,
  kMeshSkinned = 0x080,
  kMeshMorphedPositions = 0x100,
  kMeshMorphedNormals = 0x200,
  kMeshFlagMask = 0x3FF,
};

// Corner-list masks of AddIndices and AddCornerIndex.
enum : uint8 {
  kMeshListPositions = 0x01,
  kMeshListNormals = 0x02,
  kMeshListTexCoords0 = 0x04,  // sets 0-3: 0x04, 0x08, 0x10, 0x20
  kMeshListColors0 = 0x40,     // sets 0-1: 0x40, 0x80
};

// One distinct attribute layout: its corners (after End: its welded
// vertices) and triangles.
struct cIndexedMeshGroup {
  uint32 mnFlags = 0;
  uint32 mnVertexCount = 0;
  std::vector<uint32> mPositionIndices, mNormalIndices;
  std::vector<uint32> mTexCoordIndices[4], mColorIndices[2];  // only while polygons are fed
  std::vector<uint32> mClassIndices;
  std::vector<uint32> mTriangleIndices;
};

// A named run [first, end) of one group's triangle indices; end is -1 while
// the range is open.
struct cIndexedMeshRange {
  sint32 mnNameIndex = -1, mnGroupIndex = -1, mnFirstIndex = 0, mnEndIndex = -1;
};

struct cBoneInfluenceList {
  std::vector<uint32> mIndices;  // position indices
  std::vector<float> mWeights;
};

struct cMorphTargetRecord {
  std::string mGroupName, mChannelName;
  std::vector<uint32> mPositionIndices;
  std::vector<cVector3> mPositionDeltas;
  std::vector<uint32> mNormalIndices;
  std::vector<cVector3> mNormalDeltas;
};

// Everything the builder stores.
struct cIndexedMeshData {
  std::vector<cVector3> mPositionArray, mNormalArray;
  std::vector<cGeomFloat2> mTexCoordArrays[4];
  std::vector<uint32> mColorArrays[2];
  uint32 mnReserved = 0;
  std::vector<cIndexedMeshGroup> mGroupArray;
  std::vector<cIndexedMeshRange> mRangeArray;
  std::vector<std::string> mNameArray;
  std::vector<cRigidTransform> mBoneTransformArray;
  std::vector<cBoneInfluenceList> mBoneInfluencesArray;
  std::vector<cMorphTargetRecord> mMorphTargetArray;
};

// The mesh-input interface (kIIDIndexedMeshBuilder). It has no counting of
// its own: the reference a caller holds is the builder's. Indices fed into
// the corner lists are relative to the batch that Begin opened; texture
// coordinates are two floats each, input colours four.
class cIIndexedMeshBuilder {
 public:
  virtual void Begin(bool append) = 0;
  virtual void End() = 0;
  virtual void SetTransform(const cTransform& transform) = 0;
  virtual void AddPositions(uint32 count, const cVector3* points) = 0;
  virtual void AddNormals(uint32 count, const cVector3* normals) = 0;
  virtual void AddTexCoords(uint32 count, const float* uvs, uint32 set) = 0;
  virtual void AddColors(uint32 count, const float* rgba, uint32 set) = 0;
  virtual void AddPosition(const cVector3& point) = 0;
  virtual void AddNormal(const cVector3& normal) = 0;
  virtual void AddTexCoord(const float* uv, uint32 set) = 0;
  virtual void AddColor(const float* rgba, uint32 set) = 0;
  virtual void SetBoneCount(uint32 count) = 0;
  virtual void SetBoneTransform(uint32 bone, const cRigidTransform& transform) = 0;
  virtual void AddBoneInfluences(uint32 bone, uint32 count, const uint32* positionIndices, const float* weights) = 0;
  virtual void AddBoneInfluence(uint32 bone, uint32 positionIndex, float weight) = 0;
  virtual void SetMorphTargetCount(uint32 count) = 0;
  virtual void SetMorphTargetNames(uint32 target, const char* groupName, const char* channelName) = 0;
  virtual void AddMorphPositions(uint32 target, uint32 count, const cVector3* points) = 0;
  virtual void AddMorphNormals(uint32 target, uint32 count, const cVector3* normals) = 0;
  virtual void AddMorphPositionDeltas(uint32 target, uint32 count, const cVector3* deltas,
                                      const uint32* positionIndices) = 0;
  virtual void AddMorphNormalDeltas(uint32 target, uint32 count, const cVector3* deltas,
                                    const uint32* normalIndices) = 0;
  virtual void AddMorphPosition(uint32 target, uint32 positionIndex, const cVector3& point) = 0;
  virtual void AddMorphNormal(uint32 target, uint32 normalIndex, const cVector3& normal) = 0;
  virtual void AddMorphPositionDelta(uint32 target, uint32 positionIndex, const cVector3& delta) = 0;
  virtual void AddMorphNormalDelta(uint32 target, uint32 normalIndex, const cVector3& delta) = 0;
  virtual void SetGroupName(const char* name) = 0;
  virtual void BeginPolygon() = 0;
  virtual void EndPolygon() = 0;
  virtual void AddPositionIndices(uint32 count, const uint32* indices, uint32 offset) = 0;
  virtual void AddNormalIndices(uint32 count, const uint32* indices, uint32 offset) = 0;
  virtual void AddTexCoordIndices(uint32 count, const uint32* indices, uint32 set, uint32 offset) = 0;
  virtual void AddColorIndices(uint32 count, const uint32* indices, uint32 set, uint32 offset) = 0;
  virtual void AddIndices(uint8 mask, uint32 count, const uint32* indices, uint32 offset) = 0;
  virtual void AddPositionIndex(uint32 index) = 0;
  virtual void AddNormalIndex(uint32 index) = 0;
  virtual void AddTexCoordIndex(uint32 index, uint32 set) = 0;
  virtual void AddColorIndex(uint32 index, uint32 set) = 0;
  virtual void AddCornerIndex(uint8 mask, uint32 index) = 0;
  virtual bool IsBuilding() = 0;
  virtual bool IsPolygonOpen() = 0;
  virtual uint32 GetBoneCount() = 0;
  virtual uint32 GetMorphTargetCount() = 0;
  virtual uint32 GetPositionCount() = 0;
  virtual uint32 GetNormalCount() = 0;
  virtual uint32 GetTexCoordCount(uint32 set) = 0;
  virtual uint32 GetColorCount(uint32 set) = 0;

 protected:
  ~cIIndexedMeshBuilder() = default;
};

// The packed colour of four floats: each component round(c * 256) clamped
// to 0..255, the first in the top byte.
uint32 PackMeshColor(const float* rgba);

class cIndexedMeshBuilder final : public cGeometryBuilder, public cIIndexedMeshBuilder {
 public:
  cIndexedMeshBuilder() = default;

  static cSGClassDescriptor ClassDescriptor() { return {"cIndexedMeshBuilder", kClsidIndexedMeshBuilder, 10}; }

  // kIIDIndexedMeshBuilder with the input interface (no reference added: the
  // interface has no counting of its own), then the builder's ids.
  bool QueryInterface(uint32 iid, void** out) override;
  const char* GetName() override { return "IndexedMeshBuilder"; }
  // Writes the mesh into an empty container. A mesh whose indices do not fit
  // the container's 16 bits is logged and the container left untouched.
  bool Build(cGeometryDataContainer* container) override;

  // The stored form, version 10; every version is read (bone rotations are
  // matrices below version 9, deformation flags recomputed below 10). A
  // stream whose counts run past the record or whose indices lie outside
  // their arrays fails, and the builder keeps what it held.
  bool Write(cISGResourceWriter& out);
  bool Read(cISGResourceReader& in);
  uint32 GetPersistClassId() override { return kClsidIndexedMeshBuilder; }
  bool ReadObject(cIJQPersistReader* reader) override;
  bool WriteObject(cIJQPersistWriter* writer) override;

  // The input interface.
  void Begin(bool append) override;
  void End() override;
  void SetTransform(const cTransform& transform) override;
  void AddPositions(uint32 count, const cVector3* points) override;
  void AddNormals(uint32 count, const cVector3* normals) override;
  void AddTexCoords(uint32 count, const float* uvs, uint32 set) override;
  void AddColors(uint32 count, const float* rgba, uint32 set) override;
  void AddPosition(const cVector3& point) override { AddPositions(1, &point); }
  void AddNormal(const cVector3& normal) override { AddNormals(1, &normal); }
  void AddTexCoord(const float* uv, uint32 set) override { AddTexCoords(1, uv, set); }
  void AddColor(const float* rgba, uint32 set) override { AddColors(1, rgba, set); }
  void SetBoneCount(uint32 count) override;
  void SetBoneTransform(uint32 bone, const cRigidTransform& transform) override;
  void AddBoneInfluences(uint32 bone, uint32 count, const uint32* positionIndices, const float* weights) override;
  void AddBoneInfluence(uint32 bone, uint32 positionIndex, float weight) override {
    AddBoneInfluences(bone, 1, &positionIndex, &weight);
  }
  void SetMorphTargetCount(uint32 count) override { mData.mMorphTargetArray.resize(count); }
  void SetMorphTargetNames(uint32 target, const char* groupName, const char* channelName) override;
  void AddMorphPositions(uint32 target, uint32 count, const cVector3* points) override;
  void AddMorphNormals(uint32 target, uint32 count, const cVector3* normals) override;
  void AddMorphPositionDeltas(uint32 target, uint32 count, const cVector3* deltas,
                              const uint32* positionIndices) override;
  void AddMorphNormalDeltas(uint32 target, uint32 count, const cVector3* deltas,
                            const uint32* normalIndices) override;
  void AddMorphPosition(uint32 target, uint32 positionIndex, const cVector3& point) override;
  void AddMorphNormal(uint32 target, uint32 normalIndex, const cVector3& normal) override;
  void AddMorphPositionDelta(uint32 target, uint32 positionIndex, const cVector3& delta) override {
    AddMorphPositionDeltas(target, 1, &delta, &positionIndex);
  }
  void AddMorphNormalDelta(uint32 target, uint32 normalIndex, const cVector3& delta) override;
  void SetGroupName(const char* name) override;
  void BeginPolygon() override { mbPolygonOpen = true; }
  void EndPolygon() override;
  void AddPositionIndices(uint32 count, const uint32* indices, uint32 offset) override;
  void AddNormalIndices(uint32 count, const uint32* indices, uint32 offset) override;
  void AddTexCoordIndices(uint32 count, const uint32* indices, uint32 set, uint32 offset) override;
  void AddColorIndices(uint32 count, const uint32* indices, uint32 set, uint32 offset) override;
  void AddIndices(uint8 mask, uint32 count, const uint32* indices, uint32 offset) override;
  void AddPositionIndex(uint32 index) override { AddPositionIndices(1, &index, 0); }
  void AddNormalIndex(uint32 index) override { AddNormalIndices(1, &index, 0); }
  void AddTexCoordIndex(uint32 index, uint32 set) override { AddTexCoordIndices(1, &index, set, 0); }
  void AddColorIndex(uint32 index, uint32 set) override { AddColorIndices(1, &index, set, 0); }
  void AddCornerIndex(uint8 mask, uint32 index) override { AddIndices(mask, 1, &index, 0); }
  bool IsBuilding() override { return mbBuilding; }
  bool IsPolygonOpen() override { return mbPolygonOpen; }
  uint32 GetBoneCount() override { return uint32(mData.mBoneTransformArray.size()); }
  uint32 GetMorphTargetCount() override { return uint32(mData.mMorphTargetArray.size()); }
  uint32 GetPositionCount() override { return uint32(mData.mPositionArray.size()) - mnPositionBase; }
  uint32 GetNormalCount() override { return uint32(mData.mNormalArray.size()) - mnNormalBase; }
  uint32 GetTexCoordCount(uint32 set) override;
  uint32 GetColorCount(uint32 set) override;

  // The mesh as it stands (read-only).
  const cIndexedMeshData& GetData() const { return mData; }

 private:
  ~cIndexedMeshBuilder() override = default;

  // The steps of End.
  void UnifyAttributeIndices();
  void WeldCorners();
  void MarkDeformedGroups();
  void MergeGroupsByFlags();
  void GatherRangesByName();

  cIndexedMeshData mData;
  // Group name (lower-case) to its index in the name array; not stored.
  std::unordered_map<std::string, uint32> mNameLookup;
  cTransform mTransform{0, cMatrix3::Identity(), cVector3()};
  cMatrix3 mNormalMatrix;
  bool mbBuilding = false, mbPolygonOpen = false;
  sint32 mnCurrentName = -1, mnLastRangeName = -1, mnCurrentGroup = -1;
  uint32 mnGroupSearchStart = 0;
  uint32 mnPositionBase = 0, mnNormalBase = 0, mnTexCoordBase[4] = {}, mnColorBase[2] = {};
  std::vector<uint32> mCornerPositions, mCornerNormals, mCornerTexCoords[4], mCornerColors[2];
};
