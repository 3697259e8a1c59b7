#pragma once
// Pool water: the water surface of a swimming pool as scene content (a
// surface mesh over a rectangle of tiles and, for some kinds, flat layer
// quads below it) and a height field on which waves travel, spread from
// splashes and die down. The surface geometry copies its vertices into the
// draw context's dynamic vertex buffer at every draw and displaces and
// re-lights them from the height field there. Splashes arrive as
// kMsgPoolWaterSplash messages or through the interface.
#include <vector>

#include "app/render/KVRenderInterfaces.h"
#include "framework/core/JQMessage.h"
#include "framework/core/JQMessageServer.h"
#include "scenegraph/geometry/GeometryNode.h"
#include "scenegraph/geometry/GeometryNodeRenderData.h"

class cShape;

// The wave simulation's buffer: width x height values, row-major. Reads
// clamp the column and row into the field.
class cKVWaterHeightField final : public cJQRefCount {
 public:
  void Reset(sint32 width, sint32 height, float cellSize);
  float At(sint32 column, sint32 row) const;
  float& Value(sint32 column, sint32 row) { return values[size_t(column) + size_t(row) * size_t(width)]; }

  sint32 width = 0;
  sint32 height = 0;
  std::vector<float> values;
  float cellSize = 1.0f;
  float inverseCellSize = 1.0f;
};

// Grid layouts of the surface mesh: corners only, or corners with a centre
// vertex in every cell.
enum eKVWaterLayout : sint32 { kKVWaterPlainGrid = 1, kKVWaterCentredGrid = 2 };

// Rewrites the z of the positions and the normals of a copied surface from
// the field. Each vertex finds its grid point from its own x and y (a corner
// on whole cells, a centre on half cells), so the device build's vertex
// order does not matter. Offsets are byte offsets of the float3 position and
// normal in a vertex (-1: absent). False, nothing written, when the vertex
// count does not match the layout.
bool KVPatchWaterVertices(const cKVWaterHeightField& field, sint32 layout, uint8* vertices, uint32 stride,
                          uint32 count, sint32 positionOffset, sint32 normalOffset);

// The surface's geometry node: draws each part from the dynamic vertex
// buffer with the vertices patched from the current height field.
class cKVWaterSurfaceGeometry final : public cGeometryNode {
 public:
  cKVWaterSurfaceGeometry(cKVWaterHeightField* field, sint32 layout);
  cIRenderData* GetDrawData() override { return &mDrawData; }
  sint32 GetLayout() const { return mnLayout; }
  cKVWaterHeightField* GetHeightField() const { return mField.get(); }

 private:
  // The node's render data with the part drawing replaced.
  class cDrawData final : public cIRenderData {
   public:
    explicit cDrawData(cKVWaterSurfaceGeometry& node) : mNode(node) {}
    bool QueryInterface(uint32 iid, void** out) override { return mNode.QueryInterface(iid, out); }
    uint32 AddRef() override { return mNode.AddRef(); }
    uint32 Release() override { return mNode.Release(); }
    bool PrepareFor(uint8 features) override { return mNode.GetRenderData().PrepareFor(features); }
    const cGeometryRenderInfo* GetRenderInfo() override { return mNode.GetRenderData().GetRenderInfo(); }
    const cGeometryRenderPartInfo* GetPart(uint32 index) override { return mNode.GetRenderData().GetPart(index); }
    sint32 ProcessPartVertices(uint32 index, cViewContext* context, cJQGraphic4VertexFormat* format,
                               bool useFirstBuffer) override {
      return mNode.GetRenderData().ProcessPartVertices(index, context, format, useFirstBuffer);
    }
    void DrawPartAt(uint32 index, cViewContext* context, sint32 baseVertex) override {
      mNode.GetRenderData().DrawPartAt(index, context, baseVertex);
    }
    sint32 DrawPart(uint32 index, cViewContext* context, bool software, bool useStream1) override;

   private:
    cKVWaterSurfaceGeometry& mNode;
  };

  ~cKVWaterSurfaceGeometry() override = default;

  cJQRefPtr<cKVWaterHeightField> mField;
  sint32 mnLayout;
  cDrawData mDrawData{*this};
};

class cKVPoolWater final : public cIKVPoolWater, public cJQRefCount {
 public:
  static constexpr float kStepSeconds = 1.0f / 30.0f;

  cKVPoolWater();

  // 1 and kIIDKVPoolWater: the water; 0x452294AA: its splash listener.
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cJQRefCount::AddRef(); }
  uint32 Release() override { return cJQRefCount::Release(); }

  bool Activate() override;
  bool Deactivate() override;
  void SetSize(sint32 width, sint32 depth) override {
    mnWidth = width;
    mnDepth = depth;
  }
  void SetType(sint32 type) override { mnType = type; }
  void SetSimulationParameters(const sKVPoolWaterParameters& parameters) override { mParameters = parameters; }
  void Rebuild() override;
  void AdvanceSimulation(float seconds) override;
  void AddSplash(sint32 column, sint32 row, float strength, sint32 rings) override;
  cShapeRefNode* GetRootNode() override { return mpRoot.get(); }

  // The splash message (any other type is ignored; never consumed).
  bool HandleMessage(cIJQMessage* message);
  // One step of `dt` seconds.
  void Step(float dt);

  // For tests and tools.
  bool IsActive() const { return mbActive; }
  bool IsMoving() const { return mbMoving; }
  void SetEnabled(bool enabled) { mbEnabled = enabled; }
  sint32 GetColumns() const { return mnColumns; }
  sint32 GetRows() const { return mnRows; }
  float GetCellSize() const { return mfCellSize; }
  float GetTimeAccumulator() const { return mfTimeAccumulator; }
  cKVWaterHeightField* GetCurrent() const { return mpCurrent.get(); }
  cKVWaterHeightField* GetPrevious() const { return mpPrevious.get(); }
  cShape* GetSurfaceShape() const;
  cShape* GetLayerShape() const;

 private:
  class cListener final : public cIJQMessageListener {
   public:
    explicit cListener(cKVPoolWater& owner) : mOwner(owner) {}
    bool QueryInterface(uint32 iid, void** out) override { return mOwner.QueryInterface(iid, out); }
    uint32 AddRef() override { return mOwner.AddRef(); }
    uint32 Release() override { return mOwner.Release(); }
    bool DoMessage(cIJQMessage* message) override { return mOwner.HandleMessage(message); }

   private:
    cKVPoolWater& mOwner;
  };

  ~cKVPoolWater() override;
  // The surface grid: drawn from the height field when `moving`, else a
  // plain static grid.
  cGeometryNode* MakeSurface(sint32 layout, bool moving);
  cGeometryNode* MakeLayers(sint32 count);

  cListener mListener{*this};
  bool mbActive = false;
  tJQMessageTypeSet mMessageTypes;
  sint32 mnWidth = 4, mnDepth = 4;
  sint32 mnSubdivisions = 4;
  float mfCellSize = 1.0f;
  sint32 mnColumns = 0, mnRows = 0;
  cJQRefPtr<cShapeRefNode> mpRoot;
  bool mbEnabled = true;
  bool mbMoving = false;
  sint32 mnType = 1;
  cJQRefPtr<cKVWaterHeightField> mpCurrent, mpPrevious;
  float mfTimeAccumulator = 0.0f;
  sKVPoolWaterParameters mParameters;
};

cIJQUnknown* KVNewPoolWater();
