/*
 * Draws a textured rectangle as a grid of quads whose vertices and indices are generated anew on
 * each draw. The constructor fixes the vertex format, the offsets in it and the cell count, and
 * both later steps depend on these. DrawPart checks the device and the buffers, reserves room, has
 * WriteGrid fill the locked memory, then binds the streams and draws. It returns -1 on failure.
 */
#include "scenegraph/geometry/ScreenGridGeometry.h"

#include <cmath>
#include <cstring>

#include "graphics/device/JQGraphic4DeviceStateDX.h"
#include "graphics/resources/JQGraphic4Buffers.h"

namespace {

// Cells of a grid side: the whole steps the draw loop takes (c from 0 while c < columns).
uint32 Steps(float n) {
  // Written as a negated test so that NaN also gives 0 steps.
  if (!(n > 0.0f)) return 0;
  const float whole = std::ceil(n);
  // A part step counts as a whole one: 2.5 gives 3. The limit is applied while the value is still
  // a float, because converting one too large for uint32 is undefined.
  return whole > 16384.0f ? 16384u : uint32(whole);
}

}  // namespace

cScreenGridGeometry::cScreenGridGeometry(const cScreenGridSettings& settings) : mSettings(settings) {
  const cBoundingBox box(cVector3(-1000.0f, -1000.0f, -1000.0f), cVector3(1000.0f, 1000.0f, 1000.0f));
  mInfo.mnPartCount = 1;
  mInfo.mBounds = box;
  cJQGraphic4VertexFormatManager* formats = GetVertexFormatManager();
  formats->Begin();
  formats->AddElement(0, kVertexElementFloat3, kVertexUsagePos, 0);
  formats->AddElement(0, kVertexElementFloat2, kVertexUsageTc, 0);
  cJQGraphic4VertexFormat* made = nullptr;
  formats->End(&made);
  mpFormat.Attach(made);
  // Without a format the stride and offsets stay 0, and DrawPart refuses to draw.
  if (mpFormat) {
    mnStride = mpFormat->GetStreamSize(0);
    mnPosOffset = mpFormat->GetUsageOffsetInStream(0, kVertexUsagePos, 0);
    mnTcOffset = mpFormat->GetUsageOffsetInStream(0, kVertexUsageTc, 0);
  }
  mPart.mnVertexCount = 4;
  mPart.mnPrimitiveCount = 1;
  mPart.mnFlags = 0;
  mPart.mpFormat = mpFormat.get();
  mPart.mBounds = box;
  mPart.mnFeatureBits = 1;
  mPart.mbModified = 0;
  mPart.mnStride0 = mnStride;
  // With both sides at the limit this is 16384 * 16384 = 2^28, which fits 32 bits. It is 0 when
  // either side has no steps.
  mnCells = Steps(mSettings.columns) * Steps(mSettings.rows);
}

cScreenGridGeometry::~cScreenGridGeometry() = default;

bool cScreenGridGeometry::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid != kIIDJQUnknown && iid != kIIDRenderData) return false;
  *out = static_cast<cIRenderData*>(this);
  AddRef();
  return true;
}

// The count starts at 0, so an owner must call AddRef before its first Release; from 0 the
// decrement would wrap and the object would stay alive.
uint32 cScreenGridGeometry::Release() {
  if (--mnRefCount) return mnRefCount;
  delete this;
  return 0;
}

void cScreenGridGeometry::DrawPartAt(uint32, cViewContext* context, sint32 baseVertex) {
  GeometryDeviceDraw(context, 5, 2, uint32(baseVertex));
}

void cScreenGridGeometry::WriteGrid(uint8* vertices, uint16* indices, uint32 targetWidth,
                                    uint32 targetHeight) const {
  const cScreenGridSettings& s = mSettings;
  // Cell sizes divide by the unrounded settings, not by the step counts. With x from -1 to 1 and
  // 2.5 columns, dx is 0.8 and three columns are written, the last ending at 1.4.
  const float dx = (s.xMax - s.xMin) / s.columns, dy = (s.yMax - s.yMin) / s.rows;
  const float du = (s.uMax - s.uMin) / s.columns, dv = (s.vMax - s.vMin) / s.rows;
  // Half a texel moves the samples onto the target's pixel centres.
  const float uStart = s.uMin + (s.cellCentred ? du / 2 : 0.0f) + 0.5f / float(targetWidth);
  // v falls while y rises, so the row at yMin starts from vMax. With two rows and v from 0 to 1,
  // the rows span 1 to 0.5 and 0.5 to 0, before the half texel.
  const float vStart = s.vMax - (s.cellCentred ? dv / 2 : 0.0f) + 0.5f / float(targetHeight);
  const uint32 columns = Steps(s.columns), rows = Steps(s.rows);
  uint8* out = vertices;
  auto put = [&](float x, float y, float u, float v) {
    const float pos[3] = {x, y, s.z};
    const float tc[2] = {u, v};
    std::memcpy(out + mnPosOffset, pos, 12);
    std::memcpy(out + mnTcOffset, tc, 8);
    out += mnStride;
  };
  for (uint32 c = 0; c < columns; ++c) {
    const float x = s.xMin + float(c) * dx, u = uStart + float(c) * du;
    for (uint32 r = 0; r < rows; ++r) {
      const float y = s.yMin + float(r) * dy, v = vStart - float(r) * dv;
      if (s.cellCentred) {
        put(x, y, u, v);
        put(x + dx, y, u, v);
        put(x, y + dy, u, v);
        put(x + dx, y + dy, u, v);
      } else {
        put(x, y, u, v);
        put(x + dx, y, u + du, v);
        put(x, y + dy, u, v - dv);
        put(x + dx, y + dy, u + du, v - dv);
      }
      // Cells are numbered down each column first, matching the loops: with 3 rows, column 2 and
      // row 1 make cell 7, whose first vertex is 28. The two triangles share the edge b+1 to b+2
      // and wind the same way.
      const uint16 b = uint16(4 * (c * rows + r));
      const uint16 cell[6] = {b, uint16(b + 1), uint16(b + 2), uint16(b + 2), uint16(b + 1), uint16(b + 3)};
      std::memcpy(indices, cell, sizeof cell);
      indices += 6;
    }
  }
}

sint32 cScreenGridGeometry::DrawPart(uint32, cViewContext* context, bool software, bool) {
  if (!context || !mpFormat || !mnCells) return -1;
  cIJQGraphic4DeviceDX* device = context->mpDevice;
  cJQGraphic4DeviceStateDX* state = context->mpDeviceState ? context->mpDeviceState
                                                           : (device ? device->GetDeviceState() : nullptr);
  // The context may supply only the device or only its state; each is looked up from the other.
  if (!device && state) device = state->GetDevice();
  if (!device || !state || !device->IsReady()) return -1;
  // A null entry or a buffer of another type becomes null here and ends the draw below.
  auto* vertexBuffer = dynamic_cast<cJQGraphic4DynamicVertexBuffer*>(
      context->mpDynamicBuffers[software ? kDynamicVertexBuffer1 : kDynamicVertexBuffer2]);
  auto* indexBuffer = dynamic_cast<cJQGraphic4DynamicIndexBuffer*>(
      context->mpDynamicBuffers[software ? kDynamicIndexBuffer1 : kDynamicIndexBuffer2]);
  if (!vertexBuffer || !indexBuffer || !vertexBuffer->IsCreated() || !indexBuffer->IsCreated()) return -1;
  // 1. The declaration, remade after a device change.
  if (!mpDeclaration || !mpDeclaration->IsCreated() || mpDeclaration->GetDevice() != device) {
    mpDeclaration.Clear();
    cJQGraphic4VertexDeclaration* declaration = nullptr;
    if (!GetVertexDeclarationCache()->GetDeclaration(device, mpFormat.get(), &declaration) || !declaration)
      return -1;
    mpDeclaration.Attach(declaration);
  }
  // 2. Room for the cells; a grid larger than a buffer is not drawn.
  const uint64 vertexCount = 4ull * mnCells, indexCount = 6ull * mnCells;
  // Indices are 16 bits wide, so 65536 vertices, or 16384 cells, is the most one draw can address:
  // 128 x 128 cells just fit. The products are 64-bit so that a huge grid cannot wrap and pass the
  // test.
  if (vertexCount * mnStride > vertexBuffer->GetCapacity() || indexCount * 2 > indexBuffer->GetCapacity() ||
      vertexCount > 65536)
    return -1;
  const uint32 startVertex = vertexBuffer->ReserveVertices(mnStride, uint32(vertexCount));
  const uint32 startIndex = indexBuffer->ReserveIndices(uint32(indexCount));
  auto* vertices = static_cast<uint8*>(vertexBuffer->LockBuffer(true, 0, 0));
  auto* indices = static_cast<uint16*>(indexBuffer->LockBuffer(true, 0, 0));
  // A target size of 0 is replaced by 1, since WriteGrid divides by it.
  if (vertices && indices)
    WriteGrid(vertices, indices, context->mnTargetWidth ? context->mnTargetWidth : 1,
              context->mnTargetHeight ? context->mnTargetHeight : 1);
  // Both buffers are unlocked before the failure test, so one failed lock does not leave the other
  // buffer locked.
  vertexBuffer->UnlockBuffer();
  indexBuffer->UnlockBuffer();
  if (!vertices || !indices) return -1;
  state->SetStreamSource(0, static_cast<cIJQGraphic4Buffer*>(vertexBuffer), mnStride, 0);
  state->SetVertexDeclaration(static_cast<cIJQGraphic4Resource*>(mpDeclaration.get()));
  state->SetIndices(static_cast<cIJQGraphic4Buffer*>(indexBuffer));
  // WriteGrid numbers vertices from 0, and startVertex is added to every index at draw time: with
  // a start of 100, index 3 reads vertex 103.
  GeometryDeviceDrawIndexed(context, 3, uint32(2 * mnCells), sint32(startVertex), 0, uint32(vertexCount),
                            startIndex);
  return sint32(startVertex);
}
