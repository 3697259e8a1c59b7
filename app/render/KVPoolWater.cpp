/*
 * Simulates ripples on a pool and builds the scene geometry that shows them. Rebuild derives the
 * grid from the pool's size, resets the two height fields and fills mpRoot with a surface shape
 * and, for some kinds, a layer shape. A splash message passes through HandleMessage to AddSplash,
 * which raises the current field and sets mbMoving; AdvanceSimulation then runs fixed steps until
 * Step finds the water at rest. The mesh itself stays flat: when a part is drawn, its vertices are
 * copied to a dynamic buffer and the heights are added there. Activate has to run before Rebuild,
 * because a moving surface needs the height fields it creates.
 */
#include "app/render/KVPoolWater.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "framework/core/JQCOM.h"
#include "framework/core/JQNodeIds.h"
#include "graphics/device/JQGraphic4DeviceStateDX.h"
#include "graphics/device/JQGraphic4Device.h"
#include "graphics/resources/JQGraphic4Buffers.h"
#include "graphics/resources/JQGraphic4VertexFormat.h"
#include "scenegraph/geometry/BoundingVolumeBuilder.h"
#include "scenegraph/geometry/IndexedMeshBuilder.h"
#include "scenegraph/nodes/Shape.h"
#include "scenegraph/nodes/ShapeRefNode.h"

namespace {

constexpr float kRoot2 = 1.4142135f;
constexpr uint8 kCornerAll = kMeshListPositions | kMeshListNormals | kMeshListTexCoords0;  // kind 7
constexpr uint8 kCornerNoNormal = kMeshListPositions | kMeshListTexCoords0;                // kind 5

// Kinds of water, by what Rebuild makes: the surface's layout (0: the plain
// static grid) and the number of layer quads.
struct sWaterKind {
  sint32 layout;
  sint32 layers;
};

// For an unknown type the result is false and out is left unset, so it must not be read. Type 1,
// for instance, gives a moving plain grid with four layers, type 3 the centred grid with none.
bool KindOf(sint32 type, sWaterKind& out) {
  switch (type) {
    case 0: out = {0, 1}; return true;
    case 1: out = {kKVWaterPlainGrid, 4}; return true;
    case 3: out = {kKVWaterCentredGrid, 0}; return true;
    case 2: case 4: case 5: case 6: case 7: out = {kKVWaterPlainGrid, 0}; return true;
    default: return false;
  }
}

template <class T>
T* Create(uint32 clsid, uint32 iid) {
  // The object's address passes through a void pointer, so T has to be the very type that the iid
  // answers with; no base offset is adjusted here. The caller owns the returned reference.
  void* object = nullptr;
  cIJQCOM* com = JQCOMInstance();
  if (!com || !com->CreateObject(clsid, iid, &object) || !object) return nullptr;
  return static_cast<T*>(object);
}

cShape* NewShape() {
  // The answer is read as cReferentNode and only then cast down to cShape, which lets the compiler
  // apply any offset between the two.
  auto* unknown = Create<cReferentNode>(kClsidShape, kIIDShape);
  return unknown ? static_cast<cShape*>(unknown) : nullptr;
}

// A builder of the class appended to the node's chain (no reference kept here).
cGeometryBuilder* AppendBuilder(cGeometryNode* node, uint32 clsid) {
  cJQRefPtr<cGeometryBuilder> builder;
  builder.Attach(Create<cGeometryBuilder>(clsid, kIIDGeometryBuilder));
  if (!builder) return nullptr;
  node->AddGeometryBuilder(builder.get());
  // The pointer outlives the local reference only because the node's chain holds the builder, so
  // the node must be kept while it is used.
  return builder.get();
}

cIIndexedMeshBuilder* MeshOf(cGeometryBuilder* builder) {
  void* mesh = nullptr;
  if (!builder || !builder->QueryInterface(kIIDIndexedMeshBuilder, &mesh) || !mesh) return nullptr;
  return static_cast<cIIndexedMeshBuilder*>(mesh);  // answered without a count of its own
}

void WriteFloat3(uint8* at, float x, float y, float z) {
  // Copied as bytes because the target is an offset inside a packed vertex and need not be aligned
  // for float.
  const float v[3] = {x, y, z};
  std::memcpy(at, v, sizeof v);
}

}  // namespace

// ---------------------------------------------------------------- height field

void cKVWaterHeightField::Reset(sint32 w, sint32 h, float size) {
  // Negative sizes become 0 and leave the field empty. The cell size must not be 0, since its
  // inverse is taken below.
  width = std::max(w, 0);
  height = std::max(h, 0);
  values.assign(size_t(width) * size_t(height), 0.0f);
  cellSize = size;
  inverseCellSize = 1.0f / size;
}

float cKVWaterHeightField::At(sint32 column, sint32 row) const {
  if (values.empty()) return 0.0f;
  // Points outside the grid read the nearest edge value, so At(-1, 2) equals At(0, 2). This lets
  // the normal calculations ask for neighbours without testing for the border.
  column = std::clamp(column, 0, width - 1);
  row = std::clamp(row, 0, height - 1);
  return values[size_t(column) + size_t(row) * size_t(width)];
}

// ---------------------------------------------------------------- vertex patching

bool KVPatchWaterVertices(const cKVWaterHeightField& field, sint32 layout, uint8* vertices, uint32 stride,
                          uint32 count, sint32 positionOffset, sint32 normalOffset) {
  // Widened to 64 bits so the products in the vertex count checks cannot overflow.
  const sint64 columns = field.width, rows = field.height;
  if (!vertices || positionOffset < 0 || columns < 1 || rows < 1) return false;
  if (layout == kKVWaterPlainGrid) {
    if (sint64(count) != columns * rows) return false;
  } else if (layout == kKVWaterCentredGrid) {
    // One centre per cell joins the corners. For 3 by 3 points that is 5 * 3 - 3 + 1 = 13, namely
    // 9 corners and 4 centres, against 9 vertices for the plain grid.
    if (sint64(count) != (2 * columns - 1) * rows - columns + 1) return false;
  } else {
    return false;
  }
  const float s = field.inverseCellSize;
  const float half = 0.5f * s;
  const float b = half * kRoot2;
  auto h = [&](sint32 c, sint32 r) { return field.At(c, r); };
  for (uint32 i = 0; i < count; ++i) {
    uint8* vertex = vertices + size_t(i) * stride;
    float p[3];
    std::memcpy(p, vertex + positionOffset, sizeof p);
    // The grid point from the vertex's own place: whole cells are corners,
    // half cells the centres of layout 2.
    const float gx = p[0] * s, gy = p[1] * s;
    // The added quarter absorbs rounding: a corner computed as 1.9999 still gives 2. With a cell
    // size of 0.5, x = 0.75 becomes gx = 1.5, so c is 1, and the remainder of 0.5 marks a centre.
    const sint32 c = sint32(std::floor(gx + 0.25f)), r = sint32(std::floor(gy + 0.25f));
    const bool centre = layout == kKVWaterCentredGrid && (gx - float(c)) > 0.25f;
    float z, nx, ny;
    if (centre) {
      z = (h(c, r) + h(c + 1, r) + h(c + 1, r + 1) + h(c, r + 1)) / 4;
      // a and e are the scaled height drops along the cell's two diagonals, and their difference
      // and sum turn them back to x and y. The two root factors cancel to leave b * kRoot2 equal
      // to the inverse cell size. With cell size 1, left corners at 1 and right corners at 0, nx
      // is 2 and ny is 0, so the normal leans towards the lower side.
      const float a = b * (h(c, r) - h(c + 1, r + 1));
      const float e = b * (h(c + 1, r) - h(c, r + 1));
      nx = (a - e) * kRoot2;
      ny = (a + e) * kRoot2;
    } else if (layout == kKVWaterCentredGrid) {
      z = h(c, r);
      // The same diagonal scheme over the eight neighbours; the corner's own height plays no part.
      // Neighbours past the border repeat the edge values through At.
      const float f = b * (h(c - 1, r) + h(c, r - 1) + h(c - 1, r - 1) - h(c + 1, r + 1) - h(c, r + 1) - h(c + 1, r)) / 4;
      const float g = b * (h(c, r - 1) + h(c + 1, r) + h(c + 1, r - 1) - h(c - 1, r + 1) - h(c, r + 1) - h(c - 1, r)) / 4;
      nx = (f - g) * kRoot2;
      ny = (f + g) * kRoot2;
    } else {
      z = h(c, r);
      // Central difference between the two neighbours. With a cell size of 0.5, half is 1, so
      // heights 0.3 on the left and 0.1 on the right give nx = 0.2.
      nx = half * (h(c - 1, r) - h(c + 1, r));
      ny = half * (h(c, r - 1) - h(c, r + 1));
    }
    // The height is added to what is there, so the input must be a fresh copy of the flat mesh.
    // Patching the same bytes twice would double the height.
    p[2] += z;
    std::memcpy(vertex + positionOffset, p, sizeof p);
    // A negative offset means the format has no usable normal and leaves it alone. The vector
    // written has z = 1 and is not scaled to unit length.
    if (normalOffset >= 0) WriteFloat3(vertex + normalOffset, nx, ny, 1.0f);
  }
  return true;
}

// ---------------------------------------------------------------- surface geometry

cKVWaterSurfaceGeometry::cKVWaterSurfaceGeometry(cKVWaterHeightField* field, sint32 layout)
    : mField(field), mnLayout(layout) {}

// Returns the first vertex used in the dynamic buffer, or -1 if nothing was drawn.
sint32 cKVWaterSurfaceGeometry::cDrawData::DrawPart(uint32 index, cViewContext* context, bool software,
                                                    bool useStream1) {
  cGeometryNodeRenderData& data = mNode.GetRenderData();
  const cGeometryRenderPartInfo* part = data.GetPart(index);
  cIJQGraphic4Buffer* source = data.GetVertexBuffer(0);
  if (!part || !context || !source || !data.GetIndexBuffer() || !part->mpFormat) return -1;
  cJQGraphic4DeviceStateDX* state =
      context->mpDeviceState ? context->mpDeviceState
                             : (context->mpDevice ? context->mpDevice->GetDeviceState() : nullptr);
  // Software vertex processing draws through the part's software declarations
  // (stream 1 from the software copy) and the dynamic buffer made for it; the
  // patched copy of stream 0 is drawn either way, or the water would show flat.
  auto* buffer = dynamic_cast<cJQGraphic4DynamicVertexBuffer*>(
      context->mpDynamicBuffers[software ? kDynamicVertexBuffer2 : kDynamicVertexBuffer1]);
  cJQGraphic4VertexDeclaration* declaration =
      software ? (useStream1 ? part->mpSoftwareDeclaration.get() : part->mpSoftwareStream0Declaration.get())
               : (useStream1 ? part->mpDeclaration.get() : part->mpStream0Declaration.get());
  cIJQGraphic4Buffer* stream1 = software ? data.GetSoftwareStream1() : data.GetVertexBuffer(1);
  const uint32 stride = part->mnStride0;
  // Multiplied in 64 bits, so a large part cannot wrap round to a small size and pass the capacity
  // check below.
  const uint64 bytes = uint64(stride) * part->mnVertexCount;
  // Without room in the dynamic buffer the part is not drawn.
  if (!state || !declaration || !buffer || !buffer->IsCreated() || !stride || bytes == 0 ||
      bytes > buffer->GetCapacity())
    return -1;

  cJQGraphic4VertexElement position, normal;
  part->mpFormat->FindElementInStream(&position, 0, kVertexUsagePos, 0);
  part->mpFormat->FindElementInStream(&normal, 0, kVertexUsageNorm, 0);
  // Only a three-float element can be patched. A position of another type gives -1,
  // KVPatchWaterVertices then refuses, and the copied vertices are drawn as they are.
  const sint32 positionOffset = position.type == kVertexElementFloat3
                                    ? sint32(part->mpFormat->GetElementOffset(0, position.position))
                                    : -1;
  const sint32 normalOffset =
      normal.type == kVertexElementFloat3 ? sint32(part->mpFormat->GetElementOffset(0, normal.position)) : -1;

  // The range has to be reserved before locking, and its start is passed to DrawPartAt so the
  // indices reach this copy.
  const uint32 start = buffer->ReserveVertices(stride, part->mnVertexCount);
  auto* out = static_cast<uint8*>(buffer->LockBuffer(true, 0, 0));
  const void* in = source->LockBuffer(false, part->mnBaseVertex * stride, uint32(bytes));
  // The source buffer is only read, so every draw starts again from the unpatched mesh and heights
  // do not pile up from frame to frame.
  std::memcpy(out, in, size_t(bytes));
  source->UnlockBuffer();
  if (mNode.mField)
    KVPatchWaterVertices(*mNode.mField, mNode.mnLayout, out, stride, part->mnVertexCount, positionOffset,
                         normalOffset);
  buffer->UnlockBuffer();

  state->SetVertexDeclaration(static_cast<cIJQGraphic4Resource*>(declaration));
  if (useStream1 && stream1 && part->mnStride1)
    state->SetStreamSource(1, stream1, software ? declaration->GetStreamStride(1) : part->mnStride1, 0);
  state->SetStreamSource(0, static_cast<cIJQGraphic4Buffer*>(buffer), stride, 0);
  state->SetIndices(data.GetIndexBuffer());
  data.DrawPartAt(index, context, sint32(start));
  return sint32(start);
}

// ---------------------------------------------------------------- pool water

cKVPoolWater::cKVPoolWater() { JQInsertMessageType(mMessageTypes, kMsgPoolWaterSplash); }

cKVPoolWater::~cKVPoolWater() = default;

bool cKVPoolWater::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDJQUnknown || iid == kIIDKVPoolWater) {
    *out = static_cast<cIKVPoolWater*>(this);
  } else if (iid == kIIDKVMessageListenerPart) {
    *out = static_cast<cIJQMessageListener*>(&mListener);
  } else {
    return false;
  }
  // The listener is a member, not a base, so a reference to either interface counts on the pool
  // and keeps both alive.
  AddRef();
  return true;
}

bool cKVPoolWater::Activate() {
  // A second call changes nothing, so the listener is registered once for each later removal by
  // Deactivate. The new fields hold no points until Rebuild sizes them.
  if (mbActive) return false;
  mbActive = true;
  mpCurrent = new cKVWaterHeightField();
  mpPrevious = new cKVWaterHeightField();
  JQAddListenerTypes(mMessageTypes, &mListener);
  return true;
}

bool cKVPoolWater::Deactivate() {
  if (!mbActive) return false;
  mbActive = false;
  if (mpRoot) {
    mpRoot.Clear();
    mpCurrent.Clear();
    mpPrevious.Clear();
  }
  JQRemoveListenerTypes(mMessageTypes, &mListener);
  return true;
}

// Relies on Rebuild adding the surface first and the layers second.
cShape* cKVPoolWater::GetSurfaceShape() const { return mpRoot ? mpRoot->GetShape(0) : nullptr; }

cShape* cKVPoolWater::GetLayerShape() const { return mpRoot ? mpRoot->GetShape(1) : nullptr; }

// Builds a flat grid in the x-y plane and returns a reference the caller must take over, or null
// on failure. The moving form is tied to mpCurrent, the static one is a plain geometry node.
cGeometryNode* cKVPoolWater::MakeSurface(sint32 layout, bool moving) {
  cJQRefPtr<cGeometryNode> node;
  if (moving) {
    if (!mpCurrent) return nullptr;
    node = new cKVWaterSurfaceGeometry(mpCurrent.get(), layout);
  } else {
    node.Attach(Create<cGeometryNode>(kClsidGeometryNode, kIIDGeometryNode));
    if (!node) return nullptr;
  }
  cIIndexedMeshBuilder* mesh = MeshOf(AppendBuilder(node.get(), kClsidIndexedMeshBuilder));
  if (!mesh) return nullptr;
  const sint32 columns = mnColumns, rows = mnRows;
  const float size = mfCellSize;
  // A single column or row has no span to divide by, so its step is 0. With 3 columns the step is
  // 0.5 and u runs 0, 0.5, 1; v runs the other way, from 1 in the first row to 0 in the last.
  const float du = columns > 1 ? 1.0f / float(columns - 1) : 0.0f;
  const float dv = rows > 1 ? 1.0f / float(rows - 1) : 0.0f;
  const cVector3 up(0, 0, 1);
  mesh->Begin(false);
  mesh->SetGroupName("subset0");
  auto vertex = [&](float x, float y, float u, float v) {
    mesh->AddPosition(cVector3(x, y, 0));
    mesh->AddNormal(up);
    const float uv[2] = {u, v};
    mesh->AddTexCoord(uv, 0);
  };
  auto triangle = [&](uint32 a, uint32 b, uint32 c) {
    // Position, normal and texture coordinate are appended together for each vertex, so one index
    // serves all three.
    mesh->BeginPolygon();
    mesh->AddCornerIndex(kCornerAll, a);
    mesh->AddCornerIndex(kCornerAll, b);
    mesh->AddCornerIndex(kCornerAll, c);
    mesh->EndPolygon();
  };
  if (layout == kKVWaterPlainGrid) {
    for (sint32 r = 0; r < rows; ++r)
      for (sint32 c = 0; c < columns; ++c) vertex(float(c) * size, float(r) * size, float(c) * du, 1 - float(r) * dv);
    // Must match the order in which the vertices were added: with 3 columns, column 1 of row 2 is
    // index 7.
    auto v = [&](sint32 c, sint32 r) { return uint32(r * columns + c); };
    for (sint32 r = 0; r + 1 < rows; ++r)
      for (sint32 c = 0; c + 1 < columns; ++c) {
        // Two triangles per cell, both wound counter-clockwise seen from above (+z), the side the
        // normals point to.
        triangle(v(c, r), v(c + 1, r), v(c, r + 1));
        triangle(v(c, r + 1), v(c + 1, r), v(c + 1, r + 1));
      }
  } else {
    // Every row but the last: corner, centre, corner, ... corner; the last
    // row only its corners.
    const float half = 0.5f * size;
    for (sint32 r = 0; r < rows; ++r)
      for (sint32 c = 0; c < columns; ++c) {
        vertex(float(c) * size, float(r) * size, float(c) * du, 1 - float(r) * dv);
        // The centre is added directly after its cell's first corner, and the triangles below rely
        // on finding it at that corner's index plus one.
        if (r + 1 < rows && c + 1 < columns)
          vertex(float(c) * size + half, float(r) * size + half, float(c) * du + 0.5f * du,
                 1 - float(r) * dv - 0.5f * dv);
      }
    const sint32 rowSize = 2 * columns - 1;
    // Corners lie two apart in rows that hold centres and side by side in the last row. With 3
    // columns and 3 rows, corner (1, 1) is 5 + 2 = 7 and corner (1, 2) is 10 + 1 = 11.
    auto corner = [&](sint32 c, sint32 r) { return uint32(r * rowSize + (r + 1 < rows ? 2 * c : c)); };
    for (sint32 r = 0; r + 1 < rows; ++r)
      for (sint32 c = 0; c + 1 < columns; ++c) {
        const uint32 tl = corner(c, r), tr = corner(c + 1, r), bl = corner(c, r + 1), br = corner(c + 1, r + 1);
        const uint32 m = tl + 1;
        // Four triangles fan round the centre m, wound the same way as those of the plain grid.
        triangle(bl, tl, m);
        triangle(m, tl, tr);
        triangle(tr, br, m);
        triangle(m, br, bl);
      }
  }
  mesh->End();
  // Comes after End so that the node is built from the finished mesh.
  node->Rebuild();
  // Balances the release by the local pointer on return, leaving the caller with one reference to
  // attach.
  node->AddRef();
  return node.get();
}

cGeometryNode* cKVPoolWater::MakeLayers(sint32 count) {
  cJQRefPtr<cGeometryNode> node;
  node.Attach(Create<cGeometryNode>(kClsidGeometryNode, kIIDGeometryNode));
  if (!node) return nullptr;
  cIIndexedMeshBuilder* mesh = MeshOf(AppendBuilder(node.get(), kClsidIndexedMeshBuilder));
  if (!mesh) return nullptr;
  cJQRefPtr<cGeometryBuilder> bounds;
  bounds.Attach(Create<cGeometryBuilder>(kClsidBoundingVolumeBuilder, kIIDGeometryBuilder));
  // The bounding builder is optional: without it the layers are still made. Only layer_0 is named,
  // and the other layers have the same outline in x and y.
  if (auto* volume = dynamic_cast<cBoundingVolumeBuilder*>(bounds.get())) {
    volume->AddBoundingGroupName("layer_0");
    node->AddGeometryBuilder(bounds.get());
  }
  const float w = float(mnColumns - 1) * mfCellSize, d = float(mnRows - 1) * mfCellSize;
  mesh->Begin(false);
  for (sint32 i = 0; i < count; ++i) {
    // Spaces the layers downward from the surface. Four layers lie at 0, -0.6, -1.2 and -1.8, and
    // a single one at 0.
    const float z = -float(i) * 3.0f / float(count + 1);
    // Each row is x, y, u, v; the texture coordinate is read as a pair starting at the third
    // value.
    const float corners[4][4] = {{0, 0, 0, 0}, {w, 0, 1, 0}, {0, d, 0, 1}, {w, d, 1, 1}};
    for (const auto& k : corners) {
      mesh->AddPosition(cVector3(k[0], k[1], z));
      mesh->AddTexCoord(&k[2], 0);
    }
    char name[32];
    std::snprintf(name, sizeof name, "layer_%d", i);
    // Rebuild binds materials by these group names, so the two formats must stay the same.
    mesh->SetGroupName(name);
    // The corners are stored row by row, so this order walks round the outline instead of crossing
    // it. The offset of 4 * i moves it to the layer's own corners, giving 8, 9, 11, 10 for the
    // third.
    static const uint32 kQuad[4] = {0, 1, 3, 2};
    mesh->BeginPolygon();
    mesh->AddIndices(kCornerNoNormal, 4, kQuad, uint32(4 * i));
    mesh->EndPolygon();
  }
  mesh->End();
  node->Rebuild();
  node->AddRef();
  return node.get();
}

void cKVPoolWater::Rebuild() {
  // There is one more point than there are cells: a width of 2 with 4 subdivisions gives 9 columns
  // and a cell size of 0.25. The subdivisions must not be 0, as the cell size divides by them.
  mnColumns = mnWidth * mnSubdivisions + 1;
  mnRows = mnDepth * mnSubdivisions + 1;
  mfCellSize = 1.0f / float(mnSubdivisions);
  // Every kind but 0 starts its simulation afresh (also when some scene
  // piece below cannot be made).
  if (mnType != 0 && mpCurrent && mpPrevious) {
    mpCurrent->Reset(mnColumns, mnRows, mfCellSize);
    mpPrevious->Reset(mnColumns, mnRows, mfCellSize);
    mfTimeAccumulator = 0.0f;
    mbMoving = false;
  }
  // An existing root is emptied and used again, so a scene that already holds it sees the new
  // shapes without being linked afresh.
  if (mpRoot) {
    while (mpRoot->GetShapeCount()) mpRoot->RemoveShape(mpRoot->GetShape(mpRoot->GetShapeCount() - 1));
  } else {
    mpRoot.Attach(Create<cShapeRefNode>(kClsidShapeRefNode, kIIDShapeRefNode));
    if (!mpRoot) return;
  }
  // A pool of no area has nothing to show.
  if (mnWidth < 1 || mnDepth < 1) return;
  cJQRefPtr<cShape> surface, layers;
  surface.Attach(NewShape());
  layers.Attach(NewShape());
  sWaterKind kind;
  // A type KindOf does not know leaves the root in place but without shapes.
  if (!surface || !layers || !KindOf(mnType, kind)) return;

  cJQRefPtr<cGeometryNode> surfaceGeometry;
  // Kind 0 is still water: the same grid as a plain static geometry node.
  if (kind.layout == 0)
    surfaceGeometry.Attach(MakeSurface(kKVWaterPlainGrid, false));
  else
    surfaceGeometry.Attach(MakeSurface(kind.layout, true));
  // If the geometry could not be made, the shape is still added below, only without anything to
  // draw, which keeps the shape order intact.
  if (surfaceGeometry) surface->SetLOD(surfaceGeometry.get(), 0);
  cJQRefPtr<cGeometryNode> layerGeometry;
  if (kind.layers > 0) {
    layerGeometry.Attach(MakeLayers(kind.layers));
    if (layerGeometry) layers->SetLOD(layerGeometry.get(), 0);
  }
  char name[40];
  std::snprintf(name, sizeof name, "poolWater-%d", mnType);
  // "subset0" has to equal the group name given in MakeSurface, or the material finds no polygons.
  surface->SetMaterialBinding(name, "subset0");
  for (sint32 i = 0; i < kind.layers; ++i) {
    char layer[32];
    std::snprintf(name, sizeof name, "poolWaterLayer-%d", i);
    std::snprintf(layer, sizeof layer, "layer_%d", i);
    layers->SetMaterialBinding(name, layer);
  }
  mpRoot->AddShape(surface.get());
  if (kind.layers > 0) mpRoot->AddShape(layers.get());
}

void cKVPoolWater::AdvanceSimulation(float seconds) {
  // Time spent at rest is not collected, so a new splash does not begin with a burst of overdue
  // steps.
  if (!mbEnabled || !mbMoving || !mpCurrent || !mpPrevious) return;
  // A frame time that is not a number of seconds is no time: an infinite or
  // NaN remainder would never step the water again.
  if (!std::isfinite(mfTimeAccumulator + seconds)) return;
  // Nor is one so long that a step cannot be taken from the remainder in
  // f32 (above 2^20 s taking 1/30 gives the remainder back): the steps
  // would never end.
  const float total = mfTimeAccumulator + seconds;
  if (total >= kStepSeconds && total - kStepSeconds == total) return;
  mfTimeAccumulator = total;
  // Steps have a fixed length whatever the frame time. With 1/30 s steps, a frame of 0.08 s runs
  // two and carries about 0.013 s over to the next call. Step may clear mbMoving, which ends the
  // loop early.
  while (mbMoving && mfTimeAccumulator >= kStepSeconds) {
    mfTimeAccumulator -= kStepSeconds;
    Step(kStepSeconds);
  }
  // Steps of water at rest change nothing but the time left over.
  if (!mbMoving && mfTimeAccumulator >= kStepSeconds) mfTimeAccumulator = std::fmod(mfTimeAccumulator, kStepSeconds);
}

void cKVPoolWater::Step(float dt) {
  if (!mpCurrent || !mpPrevious) return;
  // After the swap the previous field holds the latest heights and the current one those of the
  // step before. The new heights then overwrite the older ones, so two fields are enough.
  std::swap(mpCurrent->values, mpPrevious->values);
  cKVWaterHeightField& q = *mpCurrent;
  const cKVWaterHeightField& p = *mpPrevious;
  const float t = dt * mParameters.waveSpeed * mfCellSize;
  const float k = t * t;
  // With this weight a level surface stays level before damping: at height 0.2 the sum is 0.8k +
  // (2 - 4k) * 0.2 - 0.2 = 0.2.
  const float d = 2.0f - 4.0f * k;
  const sint32 w = q.width;
  float sum = 0.0f;
  // Border points are never written here or by AddSplash, so they keep the 0 from Reset and hold
  // the water's edge still.
  for (sint32 row = 1; row + 1 < q.height; ++row) {
    const float* above = &p.values[size_t(row - 1) * size_t(w)];
    const float* here = &p.values[size_t(row) * size_t(w)];
    const float* below = &p.values[size_t(row + 1) * size_t(w)];
    float* out = &q.values[size_t(row) * size_t(w)];
    for (sint32 column = 1; column + 1 < w; ++column) {
      // Read before out[column] is overwritten, because this slot holds the height from two steps
      // back.
      const float old = out[column];
      const float next =
          k * (below[column] + here[column - 1] + above[column] + here[column + 1]) + d * here[column] - old;
      const float change = (next - old) * (next - old);
      // Small movements are damped most. With a scale of 0.1, no change multiplies the height by
      // 0.9, while a change that makes the sharpness product 9 multiplies it by 0.99.
      out[column] = next * (1.0f - mParameters.dampingScale / (mParameters.dampingSharpness * change + 1.0f));
      sum += change;
    }
  }
  // The sum covers the whole interior and uses the changes before damping. Both fields are cleared
  // together, so that the next splash starts from flat water without a leftover velocity.
  if (sum < mParameters.restThreshold) {
    std::fill(q.values.begin(), q.values.end(), 0.0f);
    std::fill(mpPrevious->values.begin(), mpPrevious->values.end(), 0.0f);
    mbMoving = false;
  }
}

void cKVPoolWater::AddSplash(sint32 column, sint32 row, float strength, sint32 rings) {
  if (!mpCurrent || mpCurrent->values.empty() || rings < 1) return;
  cKVWaterHeightField& f = *mpCurrent;
  // Each ring adds an equal share to a square that includes the smaller ones, so the middle
  // receives the full amount. With a product of 1 and two rings, the centre gets 1.0 and its eight
  // neighbours 0.5.
  const float amount = strength * mParameters.splashFactor / float(rings);
  const sint32 lastColumn = f.width - 2, lastRow = f.height - 2;
  // 64 bits, so widening the rectangle by one cannot overflow even for a point at the end of the
  // 32-bit range.
  sint64 left = column, right = column, top = row, bottom = row;
  if (lastColumn < 1 || lastRow < 1) return;  // no interior
  for (sint32 ring = 0; ring < rings; ++ring) {
    // Clipped into the interior: a point on or past the border lands on
    // the interior point next to it.
    const sint64 x0 = std::clamp<sint64>(left, 1, lastColumn), x1 = std::clamp<sint64>(right, 1, lastColumn);
    const sint64 y0 = std::clamp<sint64>(top, 1, lastRow), y1 = std::clamp<sint64>(bottom, 1, lastRow);
    // Once the rectangle covers the whole interior every further ring adds
    // the same everywhere: the rest are added in one pass.
    const bool whole = x0 == 1 && y0 == 1 && x1 == lastColumn && y1 == lastRow;
    // If the interior is covered at ring 3 of 10, the seven rings still due are added as one
    // sevenfold amount. This also bounds the work when a message asks for a huge number of rings.
    const float add = whole ? amount * float(rings - ring) : amount;
    for (sint64 y = y0; y <= y1; ++y)
      for (sint64 x = x0; x <= x1; ++x) f.Value(sint32(x), sint32(y)) += add;
    if (whole) break;
    // Grows from the clipped rectangle, so a splash past the border spreads from the edge point it
    // was moved to.
    left = x0 - 1;
    right = x1 + 1;
    top = y0 - 1;
    bottom = y1 + 1;
  }
  mbMoving = true;
}

// Every path returns false, whether the splash was used or not, so the result does not tell if
// this pool took it.
bool cKVPoolWater::HandleMessage(cIJQMessage* message) {
  if (!message || message->GetType() != kMsgPoolWaterSplash || !mpRoot) return false;
  // The message carries hundredths: 250 means 2.5. Positions are read as unsigned, strength and
  // rings as signed, so a strength can be negative and push the water down.
  const float x = float(uint32(message->GetData0())) * 0.01f;
  const float y = float(uint32(message->GetData1())) * 0.01f;
  const float strength = float(sint32(message->GetData2())) * 0.01f;
  // Fractions are rounded up below, so 150 gives two rings. Zero or less is turned away by
  // AddSplash.
  const float rings = float(sint32(message->GetData3())) * 0.01f;
  cRigidTransform world;
  mpRoot->GetWorldTransform(world);
  // Only the root's translation is taken off; a rotation is not considered. The test that follows
  // is a negated set of conditions, so a NaN distance fails it too and is ignored.
  const float dx = x - world.mvTranslation.x, dy = y - world.mvTranslation.y;
  // Every pool hears every splash: one outside this water, also before its
  // near edges, is another pool's.
  if (!(dx >= 0.0f && dy >= 0.0f && float(mnWidth) > dx && float(mnDepth) > dy)) return false;
  // Picks the nearest grid point: 1.3 units in with 4 subdivisions is 5.2, hence column 5.
  const float column = std::nearbyint(dx * float(mnSubdivisions));
  const float row = std::nearbyint(dy * float(mnSubdivisions));
  // Positions far outside any grid are clipped away by AddSplash; keep them
  // inside the integer range first.
  const float limit = 1e9f;
  AddSplash(sint32(std::clamp(column, -limit, limit)), sint32(std::clamp(row, -limit, limit)), strength,
            sint32(std::clamp(std::ceil(rings), -limit, limit)));
  return false;
}

cIJQUnknown* KVNewPoolWater() { return static_cast<cIKVPoolWater*>(new cKVPoolWater()); }
