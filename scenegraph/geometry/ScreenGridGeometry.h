#pragma once
// The screen grid: a small render-data object that stands in for a geometry when the display
// list draws the view itself (and when a pass draws the clip-space rectangle). A rectangle
// divided into columns x rows cells, each a textured quad, written on every draw into the
// display list's dynamic buffers. One render part, no container or buffers of its own.
#include "graphics/resources/JQGraphic4VertexFormat.h"
#include "scenegraph/geometry/GeometryRenderData.h"
#include "scenegraph/materials/ShaderDrawContext.h"

// What a grid covers; fixed when the grid is made.
struct cScreenGridSettings {
  float z = 0.0f;
  float xMin = -1.0f, xMax = 1.0f, yMin = -1.0f, yMax = 1.0f;
  float uMin = 0.0f, uMax = 1.0f, vMin = 0.0f, vMax = 1.0f;
  float columns = 1.0f, rows = 1.0f;
  // Every vertex of a cell gets the texture coordinate of the cell's centre.
  bool cellCentred = false;
};

class cScreenGridGeometry final : public cIRenderData {
 public:
  explicit cScreenGridGeometry(const cScreenGridSettings& settings = cScreenGridSettings());

  // 1 and kIIDRenderData.
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override;

  // Always true.
  bool PrepareFor(uint8) override { return true; }
  const cGeometryRenderInfo* GetRenderInfo() override { return &mInfo; }
  // The single part, whatever the index.
  const cGeometryRenderPartInfo* GetPart(uint32) override { return &mPart; }
  // Nothing to process: 0.
  sint32 ProcessPartVertices(uint32, cViewContext*, cJQGraphic4VertexFormat*, bool) override { return 0; }
  // Two triangles as a fan of the vertices bound, from baseVertex.
  void DrawPartAt(uint32 index, cViewContext* context, sint32 baseVertex) override;
  // The grid draw into the first pair of the context's dynamic buffers when `software`, else
  // the second; the reserved start vertex, or -1 when nothing could be drawn.
  sint32 DrawPart(uint32 index, cViewContext* context, bool software, bool useStream1) override;

  const cScreenGridSettings& GetSettings() const { return mSettings; }
  cJQGraphic4VertexFormat* GetFormat() const { return mpFormat.get(); }
  uint32 GetStride() const { return mnStride; }
  // The vertices and indices a draw writes, for a target of width x height pixels: 4 vertices
  // (position, texture) and 6 indices per cell.
  void WriteGrid(uint8* vertices, uint16* indices, uint32 targetWidth, uint32 targetHeight) const;
  uint32 GetCellCount() const { return mnCells; }

 private:
  ~cScreenGridGeometry();

  uint32 mnRefCount = 0;
  cGeometryRenderInfo mInfo;
  cGeometryRenderPartInfo mPart;
  cJQRefPtr<cJQGraphic4VertexFormat> mpFormat;
  uint32 mnStride = 0, mnPosOffset = 0, mnTcOffset = 0;
  cScreenGridSettings mSettings;
  uint32 mnCells = 0;
  cJQRefPtr<cJQGraphic4VertexDeclaration> mpDeclaration;
};

// Draw calls of the module's render data: through the graphics device when the context's
// device is one, else straight to its Direct3D device. Kinds are the device's (0-based).
void GeometryDeviceDrawIndexed(cViewContext* context, uint32 kind, uint32 primitiveCount, sint32 baseVertex,
                               uint32 lowestIndex, uint32 vertexCount, uint32 firstIndex);
void GeometryDeviceDraw(cViewContext* context, uint32 kind, uint32 primitiveCount, uint32 firstVertex);
