/*
 * Turns a geometry data container into buffers and part records that a Direct3D 9 device can draw.
 * Build gives each drawn linkage a vertex format and a base vertex, makes parts from the groups,
 * fills the buffers if there is a device, and points the info blocks into its own vectors; a
 * caught failure leaves it empty. Indices are stored relative to a part's smallest vertex, and
 * layout, fill and draw calls rely on that together. Software vertex processing needs PrepareFor
 * after each build, because a reset drops its objects. ProcessPartVertices writes processed
 * vertices to a dynamic buffer and returns the base for DrawPartAt.
 */
#include "scenegraph/geometry/GeometryNodeRenderData.h"
#include "scenegraph/geometry/ScreenGridGeometry.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>
#include <type_traits>

#include "framework/core/JQSystemService.h"
#include "framework/util/JQAny.h"
#include "framework/util/JQLog.h"
#include "scenegraph/core/SGProgramProperties.h"
#include "framework/util/JQPropertyMap.h"
#include "framework/util/JQPropertyService.h"
#include "graphics/JQGraphic4Errors.h"
#include "graphics/device/JQGraphic4Device.h"
#include "graphics/device/JQGraphic4DeviceSelect.h"
#include "graphics/device/JQGraphic4Utility.h"

namespace {

constexpr const char* kLogGroup = "GeometryNode";

// A failure of the device build: its text is logged and the render state cleared.
struct sBuildFailure {
  // A plain pointer that is neither copied nor freed, so it must be a string literal.
  const char* text;
};

// Decides the stream: skinning and morph data go to stream 1 and the rest to stream 0, so that a
// draw without them can bind stream 0 alone.
bool IsStream1Usage(uint32 usage) {
  switch (usage) {
    case kUsageWeights:
    case kUsageBlendIndices:
    case kUsagePosDelta:
    case kUsageNormDelta:
    case kUsageUVDelta:
    case kUsageColorDelta:
    case kUsageTargetIndices:
      return true;
    default:
      return false;
  }
}

bool IsPlacedUsage(uint32 usage) {
  switch (usage) {
    case kUsagePosition:
    case kUsageNormal:
    case kUsageTexCoord:
    case kUsageColor:
    case kUsageTangent:
    case kUsageBinormal:
      return true;
    default:
      // A usage in neither list gets no place in the vertex, so a new one must be added here or in
      // IsStream1Usage.
      return IsStream1Usage(usage);
  }
}

// The vertex element type of an element's data type; kVertexElementNone for a data type
// outside 0 to 4 (such an element gets no place in the vertex).
uint32 VertexTypeOf(uint32 usage, uint32 dataType) {
  // The value is passed through unchanged, which holds as long as the float data types and the
  // vertex element types are numbered alike.
  if (dataType <= kGeomFloat4) return dataType;  // one to four floats
  // One 32-bit entry is a packed colour for the colour usage and four separate bytes for other
  // usages, as blend indices need.
  if (dataType == kGeomUint32) return usage == kUsageColor ? kVertexElementARGB : kVertexElementUByte4;
  return kVertexElementNone;
}

// Where an element of the linkage lands in its format's vertex, or nowhere (size 0).
struct sPlacedElement {
  uint32 element = 0;  // container element index
  uint32 stream = 0, offset = 0, size = 0;
  uint32 elementClass = 0;
};

uint32 StreamStride(cJQGraphic4VertexFormat* format, uint32 stream) {
  return format && stream < format->GetStreamCount() ? format->GetStreamSize(stream) : 0;
}

bool HasElement(cJQGraphic4VertexFormat* format, uint32 usage) {
  return format && format->GetMaxUsageIndex(usage) >= 0;
}

// The elements of a linkage that its format places, with their places. An element is placed
// only where the format holds an element of its usage, index and type.
std::vector<sPlacedElement> PlaceElements(const cGeometryDataContainer* c, uint32 linkage,
                                          cJQGraphic4VertexFormat* format) {
  std::vector<sPlacedElement> placed;
  const cGeomLinkage& l = c->GetLinkageInfo(linkage);
  for (uint16 index : l.mEltArrayIndices) {
    if (index >= c->GetElementCount()) continue;
    const cGeomElement& e = c->GetElementInfo(index);
    const uint32 type = VertexTypeOf(e.mnUsage, e.mnDataType);
    if (!IsPlacedUsage(e.mnUsage) || type == kVertexElementNone || e.mnUsageIndex > 255) continue;
    cJQGraphic4VertexElement found;
    format->FindElement(&found, e.mnUsage, e.mnUsageIndex);
    // Also drops what Build left out of the format, such as tangents under
    // skipTangentsInVertexData.
    if (found.type != type) continue;
    sPlacedElement p;
    p.element = index;
    p.stream = found.stream;
    p.offset = format->GetElementOffset(found.stream, found.position);
    p.size = GetVertexElementTypeSize(type);
    p.elementClass = e.mnClass;
    placed.push_back(p);
  }
  return placed;
}

// The entry of an element that vertex v of the linkage reads: through the linkage's index
// list of the element's class (identity for the per-vertex class or an empty list).
inline uint32 EntryOf(const cGeomLinkage& l, uint32 elementClass, uint32 v) {
  // With the list {0, 0, 5} vertex 2 reads entry 5. Vertex 3 is past the list and gets 0xFFFFFFFF,
  // which lies past an element's entries, so the readers give zeros for it instead of touching
  // memory.
  if (elementClass > 2 || l.mClassIndices[elementClass].empty()) return v;
  const std::vector<uint16>& list = l.mClassIndices[elementClass];
  return v < list.size() ? list[v] : 0xFFFFFFFFu;
}

// Three floats of an element's entry (zeros past its entries or for another data type).
cVector3 ReadVector3(const cGeomElement& e, uint32 entry) {
  cVector3 v(0.0f, 0.0f, 0.0f);
  const uint32 size = GeomDataTypeSize(e.mnDataType);
  // Computed in 64 bits so that the entry 0xFFFFFFFF becomes 0x100000000 and fails the test, where
  // 32 bits would wrap it to 0 and pass.
  if (!size || uint64(entry + 1ull) * size > e.mData.size()) return v;
  float f[4] = {0, 0, 0, 0};
  // At most three floats are taken: a fourth is dropped, and components that a shorter type lacks
  // stay 0.
  std::memcpy(f, e.mData.data() + size_t(entry) * size, std::min<uint32>(size, 12));
  if (e.mnDataType == kGeomUint32) return v;
  return cVector3(f[0], f[1], f[2]);
}

// The linkage's first element of a usage with usage index 0, or null.
const cGeomElement* FindUsage(const cGeometryDataContainer* c, uint32 linkage, uint32 usage) {
  for (uint16 index : c->GetLinkageInfo(linkage).mEltArrayIndices) {
    if (index >= c->GetElementCount()) continue;
    const cGeomElement& e = c->GetElementInfo(index);
    if (e.mnUsage == usage && e.mnUsageIndex == 0) return &e;
  }
  return nullptr;
}

cJQRefPtr<cJQGraphic4VertexDeclaration> DeclarationOf(cIJQGraphic4DeviceDX* device, cJQGraphic4VertexFormat* format) {
  cJQRefPtr<cJQGraphic4VertexDeclaration> held;
  cJQGraphic4VertexDeclaration* declaration = nullptr;
  if (format && GetVertexDeclarationCache()->GetDeclaration(device, format, &declaration) && declaration)
    held.Attach(declaration);
  return held;
}

bool IsUsable(const cJQRefPtr<cJQGraphic4VertexDeclaration>& d, cIJQGraphic4DeviceDX* device) {
  // The device is compared because a declaration made for an earlier device is of no use on the
  // present one.
  return d && d->IsCreated() && d->GetDevice() == device;
}

cJQRefPtr<cJQGraphic4VertexFormat> Stream0Format(cJQGraphic4VertexFormat* format) {
  cJQGraphic4VertexFormat* out = nullptr;
  BuildVertexFormatForStream(&out, format, 0, 0);
  cJQRefPtr<cJQGraphic4VertexFormat> held;
  held.Attach(out);
  return held;
}

cIJQGraphic4DeviceDX* DeviceOf(const cViewContext* context) {
  if (!context) return nullptr;
  // The device named in the context wins over the one behind its device state; StateOf prefers the
  // state in the same way. The result is null when neither leads to a device.
  if (context->mpDevice) return context->mpDevice;
  return context->mpDeviceState ? context->mpDeviceState->GetDevice() : nullptr;
}

cJQGraphic4DeviceStateDX* StateOf(const cViewContext* context) {
  if (!context) return nullptr;
  if (context->mpDeviceState) return context->mpDeviceState;
  return context->mpDevice ? context->mpDevice->GetDeviceState() : nullptr;
}

bool HardwareProcessing(cIJQGraphic4DeviceDX* device) {
  if (!device->GetDriver()) return false;
  const sJQGraphic4VertexProcessingModes m = JQGraphic4VertexProcessingModes(device->GetDriver());
  return m.hardwareFixed || m.hardwarePrograms;
}

bool SoftwareProcessing(cIJQGraphic4DeviceDX* device) {
  if (!device->GetDriver()) return false;
  const sJQGraphic4VertexProcessingModes m = JQGraphic4VertexProcessingModes(device->GetDriver());
  return m.softwareFixed || m.softwarePrograms;
}

// The vertex format for software vertex processing of `format` on the device. The graphics
// layer builds it within the device's hardware stream limits; a device without hardware vertex
// processing has only software limits (streams and stride), within which the format serves as
// it is.
cJQRefPtr<cJQGraphic4VertexFormat> SoftwareFormatFor(cIJQGraphic4DeviceDX* device, cJQGraphic4VertexFormat* format,
                                                     bool* fits) {
  cJQGraphic4VertexFormat* made = nullptr;
  *fits = BuildVertexFormatForGeometry(&made, device, format);
  cJQRefPtr<cJQGraphic4VertexFormat> held;
  held.Attach(made);
  cJQGraphic4DX9Driver* driver = device->GetDriver();
  // Tried only where the graphics layer refused and the device has software processing alone. Each
  // stream must stay within the stride limit and the stream count within its own; then the given
  // format itself is shared, not a copy of it.
  if (!*fits && format && driver && !HardwareProcessing(device) && SoftwareProcessing(device)) {
    const uint32 streams = driver->GetIntProperty(11), maxStride = driver->GetIntProperty(15);
    bool within = format->GetStreamCount() <= streams;
    for (uint32 st = 0; within && st < format->GetStreamCount(); ++st) within = format->GetStreamSize(st) <= maxStride;
    if (within) {
      held = format;
      *fits = true;
    }
  }
  return held;
}

}  // namespace

// ---------------------------------------------------------------- device calls

void GeometryDeviceDrawIndexed(cViewContext* context, uint32 kind, uint32 primitiveCount, sint32 baseVertex,
                               uint32 lowestIndex, uint32 vertexCount, uint32 firstIndex) {
  cIJQGraphic4DeviceDX* device = DeviceOf(context);
  if (!device || !device->IsReady() || !primitiveCount) return;
  // cJQGraphic4Device has a draw call of its own. Another implementation of the interface is
  // driven through Direct3D directly, and its deferred state has to be flushed first or the draw
  // would use the earlier bindings.
  if (auto* real = dynamic_cast<cJQGraphic4Device*>(device)) {
    real->DrawIndexed(kind, primitiveCount, baseVertex, lowestIndex, vertexCount, firstIndex);
    return;
  }
  cJQGraphic4DeviceStateDX* state = device->GetDeviceState();
  if (state && state->HasDeferredItems()) state->FlushDeferredState(127);
  // Part types are one below the Direct3D ones: type 1 becomes 2, the line list, and type 3
  // becomes 4, the triangle list. A failing call throws.
  nWKGraphic4::ThrowIfFailed(device->GetD3DDevice()->DrawIndexedPrimitive(
      static_cast<nJQD3D9::D3DPRIMITIVETYPE>(kind + 1), baseVertex, lowestIndex, vertexCount, firstIndex,
      primitiveCount));
}

void GeometryDeviceDraw(cViewContext* context, uint32 kind, uint32 primitiveCount, uint32 firstVertex) {
  cIJQGraphic4DeviceDX* device = DeviceOf(context);
  if (!device || !device->IsReady() || !primitiveCount) return;
  if (auto* real = dynamic_cast<cJQGraphic4Device*>(device)) {
    real->Draw(kind, primitiveCount, firstVertex);
    return;
  }
  cJQGraphic4DeviceStateDX* state = device->GetDeviceState();
  if (state && state->HasDeferredItems()) state->FlushDeferredState(127);
  nWKGraphic4::ThrowIfFailed(device->GetD3DDevice()->DrawPrimitive(
      static_cast<nJQD3D9::D3DPRIMITIVETYPE>(kind + 1), firstVertex, primitiveCount));
}

static void DeviceProcessVertices(cIJQGraphic4DeviceDX* device, uint32 firstSource, uint32 firstDestination,
                                  uint32 count, cIJQGraphic4Buffer* destination,
                                  cJQGraphic4VertexDeclaration* declaration) {
  if (auto* real = dynamic_cast<cJQGraphic4Device*>(device)) {
    real->ProcessVertices(firstSource, firstDestination, count, destination,
                          static_cast<cIJQGraphic4Resource*>(declaration));
    return;
  }
  cJQGraphic4DeviceStateDX* state = device->GetDeviceState();
  // Preparing and restoring bracket the call, and its result is not looked at, so a failure still
  // reaches the restore.
  state->PrepareProcessVertices();
  void* buffer = nullptr;
  void* decl = nullptr;
  destination->QueryInterface(kIIDJQGraphic4NativeVertexBuffer, &buffer);
  static_cast<cIJQGraphic4Resource*>(declaration)->QueryInterface(kIIDJQGraphic4NativeVertexDeclaration, &decl);
  (void)device->GetD3DDevice()->ProcessVertices(firstSource, firstDestination, count,
                                                static_cast<nJQD3D9::IDirect3DVertexBuffer9*>(buffer),
                                                static_cast<nJQD3D9::IDirect3DVertexDeclaration9*>(decl), 0x1800);
  state->RestoreAfterProcessVertices();
}

// ---------------------------------------------------------------- object

cGeometryNodeRenderData::~cGeometryNodeRenderData() { ResetRenderState(); }

// Looked up at each use and not stored, so a change of device needs no update here. Null when
// there is no active device.
cIJQGraphic4DeviceDX* cGeometryNodeRenderData::CurrentDevice() {
  cJQGraphic4Device* device = GetActiveGraphicsDevice();
  return device ? static_cast<cIJQGraphic4DeviceDX*>(device) : nullptr;
}

// Takes the pointer by reference and nulls it, so that a second release of the same member does
// nothing.
void cGeometryNodeRenderData::ReleaseBuffer(cIJQGraphic4Buffer*& buffer) {
  if (buffer) buffer->Release();
  buffer = nullptr;
}

void cGeometryNodeRenderData::ReleaseSoftwareObjects() {
  ReleaseBuffer(mpSoftwareStream1);
  for (cGeometryRenderPartInfo& p : mParts) {
    p.mpSoftwareDeclaration.Clear();
    p.mpSoftwareStream0Declaration.Clear();
    p.mpSoftwareStateBlock.Clear();
    p.mpSoftwareStream0StateBlock.Clear();
  }
  for (cGeometryLinkageRecord& l : mLinkages) l.mpSoftwareFormat.Clear();
}

// Also the way back after a failed build. The info blocks point into the vectors emptied here, so
// both go together. mbFailed stays as it is: a failed software path remains closed over rebuilds
// until OnDeviceCreated clears it.
void cGeometryNodeRenderData::ResetRenderState() {
  ReleaseSoftwareObjects();
  ReleaseBuffer(mpIndexBuffer);
  ReleaseBuffer(mpVertexBuffer0);
  ReleaseBuffer(mpVertexBuffer1);
  mParts.clear();
  mLinkages.clear();
  mMaterialParts.clear();
  mMorphGroups.clear();
  mMorphChannels.clear();
  mTransforms.clear();
  mInverseTransforms.clear();
  mBoneBounds.clear();
  mMeshes.clear();
  mMeshPointers.clear();
  mInfo = cGeometryRenderInfo{};
  mSkin = cGeometrySkinInfo{};
  mbPrepared = 0;
}

// Several groups can share a material, hence a list. The numbers index the parts of the last build
// and lose their meaning at the next.
std::vector<uint32> cGeometryNodeRenderData::GetPartsOfMaterial(const cNameHandle& name) const {
  std::vector<uint32> parts;
  auto range = mMaterialParts.equal_range(name.Get());
  for (auto it = range.first; it != range.second; ++it) parts.push_back(it->second);
  return parts;
}

// The meshes are cloned, so the caller keeps its own. A null entry leaves the slot as it was: {A,
// null, B} over {X, Y, Z, W} gives {clone of A, Y, clone of B}. A zero count or a null array
// changes nothing.
void cGeometryNodeRenderData::SetBoneMeshes(uint32 count, cGeometryMesh* const* meshes) {
  if (!count || !meshes) return;
  mMeshes.resize(count);
  for (uint32 i = 0; i < count; ++i) {
    if (!meshes[i]) continue;
    mMeshes[i].Clear();
    mMeshes[i].Attach(meshes[i]->Clone());
  }
  mMeshPointers.clear();
  for (auto& m : mMeshes) mMeshPointers.push_back(m.get());
  mSkin.mnMeshCount = count;
  mSkin.mpMeshes = mMeshPointers.data();
}

// ---------------------------------------------------------------- build

void cGeometryNodeRenderData::Build(const cGeometryDataContainer* c, uint32 flags, cIJQGraphic4DeviceDX* device) {
  // 1. Reset.
  ResetRenderState();
  if (!c) return;
  // A device that is not ready counts as none: the records are still made, without buffers.
  if (device && !device->IsReady()) device = nullptr;
  // 2. Tangents may be left out of the vertex.
  const bool skipTangents = SGProgramBoolProperty("skipTangentsInVertexData");
  // 3. One record per linkage.
  const uint32 linkageCount = c->GetLinkageCount();
  mLinkages.resize(linkageCount);
  // Marked as soon as a linkage is looked at, so that a second group neither lays it out again nor
  // retries a format that failed.
  std::vector<uint8> tried(linkageCount, 0);

  // 4. Formats and layout; both streams advance together from one base vertex.
  uint64 size0 = 0, size1 = 0;
  // One base vertex has to serve both streams, so each stream's end is rounded up to its stride
  // and the larger vertex number wins. Example: 240 bytes are used in stream 0 and none in stream
  // 1, and the strides are 32 and 20. 240 rounds up to 256, so the base is 8; stream 1 starts at 8
  // * 20 = 160, and 5 vertices bring the ends to 416 and 260.
  auto layOut = [&](cGeometryLinkageRecord& record, uint32 stride0, uint32 stride1) {
    if (stride0) size0 = (size0 + stride0 - 1) / stride0 * stride0;
    if (stride1) size1 = (size1 + stride1 - 1) / stride1 * stride1;
    uint64 base = stride0 ? size0 / stride0 : 0;
    if (stride1) base = std::max<uint64>(base, size1 / stride1);
    size0 = stride0 * base;
    if (stride1) size1 = stride1 * base;
    record.mnBaseVertex = uint32(base);
    size0 += uint64(stride0) * record.mnVertexCount;
    size1 += uint64(stride1) * record.mnVertexCount;
  };
  cJQGraphic4VertexFormatManager* formats = GetVertexFormatManager();
  const uint32 groupCount = c->GetGroupCount();
  for (uint32 g = 0; g < groupCount; ++g) {
    const cGeomGroup& group = c->GetGroupInfo(g);
    // Only a linkage that a drawable group uses gets a format and room in the buffers; the part
    // loop below repeats the test with the format in place of the mark.
    if ((group.mnPrimitiveType != kGeomLineList && group.mnPrimitiveType != kGeomTriangleList) ||
        group.mVertexIndices.empty() || group.mnLinkage >= linkageCount || tried[group.mnLinkage])
      continue;
    const cGeomLinkage& l = c->GetLinkageInfo(group.mnLinkage);
    if (l.mnVertexCount == 0) continue;
    tried[group.mnLinkage] = 1;
    formats->Begin();
    for (uint16 index : l.mEltArrayIndices) {
      if (index >= c->GetElementCount()) continue;
      const cGeomElement& e = c->GetElementInfo(index);
      if (!IsPlacedUsage(e.mnUsage) || e.mnUsageIndex > 255) continue;
      if (skipTangents && (e.mnUsage == kUsageTangent || e.mnUsage == kUsageBinormal)) continue;
      const uint32 type = VertexTypeOf(e.mnUsage, e.mnDataType);
      if (type == kVertexElementNone) continue;
      formats->AddElement(IsStream1Usage(e.mnUsage) ? 1 : 0, type, e.mnUsage, e.mnUsageIndex);
    }
    cJQGraphic4VertexFormat* made = nullptr;
    formats->End(&made);
    cJQRefPtr<cJQGraphic4VertexFormat> format;
    format.Attach(made);
    if (!format) continue;
    cJQGraphic4VertexElement pos;
    format->FindElement(&pos, kUsagePosition, 0);
    // The bounds code copies 12 bytes per position, so another type cannot be used. The linkage
    // stays without a format, which later makes its groups yield no part.
    if (pos.type != kVertexElementFloat3) continue;  // not drawn
    cGeometryLinkageRecord& record = mLinkages[group.mnLinkage];
    record.mpFormat = format;
    // 16-bit group indices reach only a linkage's first 65536 vertices: a larger stored count
    // reserves no room for vertices nothing can draw.
    record.mnVertexCount = std::min<uint32>(l.mnVertexCount, 0x10000u);
    layOut(record, StreamStride(format.get(), 0), format->GetStreamCount() > 1 ? StreamStride(format.get(), 1) : 0);
  }

  // 5. Render parts, one per drawn group whose indices stay inside its linkage.
  const uint32 transformCount = c->GetTransformCount();
  uint64 indexTotal = 0;
  std::vector<uint32> partGroup;
  std::vector<uint16> partLow, partHigh;  // each group part's smallest and largest index
  for (uint32 g = 0; g < groupCount; ++g) {
    const cGeomGroup& group = c->GetGroupInfo(g);
    if ((group.mnPrimitiveType != kGeomLineList && group.mnPrimitiveType != kGeomTriangleList) ||
        group.mVertexIndices.empty() || group.mnLinkage >= linkageCount || !mLinkages[group.mnLinkage].mpFormat)
      continue;
    const cGeometryLinkageRecord& record = mLinkages[group.mnLinkage];
    const auto [low, high] = std::minmax_element(group.mVertexIndices.begin(), group.mVertexIndices.end());
    const uint16 largest = *high;
    // One index too far drops the whole group, since that vertex would belong to another linkage
    // or lie past the buffer. The limit is the capped count, so index 65535 is still accepted for
    // a linkage of 65536 vertices or more.
    if (largest >= record.mnVertexCount) {
      JQLogMessage(__FILE__, __LINE__, kLogGroup, kJQLogWarning,
                   "Group %u of geometry node: vertex index %u past its linkage's %u vertices; not drawn\n", g,
                   uint32(largest), record.mnVertexCount);
      continue;
    }
    cGeometryRenderPartInfo part;
    const uint32 count = uint32(group.mVertexIndices.size());
    if (group.mnPrimitiveType == kGeomLineList) {
      part.mnDevicePrimitiveType = 1;
      part.mnPrimitiveCount = count / 2;
    } else {
      part.mnDevicePrimitiveType = 3;
      // A remainder is not drawn but keeps its room: 7 indices give 2 triangles, and the next part
      // still starts 7 further on.
      part.mnPrimitiveCount = count / 3;
    }
    part.mnFlags = group.mnFlags;
    // A borrowed pointer; the reference in mLinkages keeps the format alive.
    part.mpFormat = record.mpFormat.get();
    part.mnStride0 = StreamStride(part.mpFormat, 0);
    part.mnStride1 = part.mpFormat->GetStreamCount() > 1 ? StreamStride(part.mpFormat, 1) : 0;
    part.mnBaseVertex = record.mnBaseVertex;
    part.mMaterialName = cNameHandle(group.msName.c_str());
    part.mnGroupIndex = sint32(g);
    part.mnStartIndex = uint32(indexTotal);
    // The vertices' blend indices are slots of this list: a slot naming no transform keeps
    // its place with a value past every transform (drawn as the identity), so that the later
    // slots still name their bones; such slots at the end are left out.
    for (uint16 bone : group.mRemappedBoneIndices)
      part.mBoneList.push_back(bone < transformCount ? uint32(bone) : 0xFFFFFFFFu);
    while (!part.mBoneList.empty() && part.mBoneList.back() >= transformCount) part.mBoneList.pop_back();
    part.mnMorphCount = HasElement(part.mpFormat, kUsageTargetIndices) ? c->GetStringPairCount() : 0;
    mMaterialParts.emplace(part.mMaterialName.Get(), uint32(mParts.size()));
    mParts.push_back(std::move(part));
    partGroup.push_back(g);
    partLow.push_back(*low);
    partHigh.push_back(largest);
    indexTotal += count;
  }
  // Parts for the vector display are appended after this point, so the group parts are those below
  // this number.
  const uint32 groupParts = uint32(mParts.size());

  // 6. Visualisation of normals, tangents and binormals.
  uint32 visualLinkage = 0xFFFFFFFFu;
  if ((flags & 2) && indexTotal) {
    uint64 lines = 0;
    for (const cGeometryLinkageRecord& l : mLinkages) {
      cJQGraphic4VertexFormat* f = l.mpFormat.get();
      if (f && (HasElement(f, kUsageNormal) || HasElement(f, kUsageTangent) || HasElement(f, kUsageBinormal)))
        lines += l.mnVertexCount;
    }
    // Two vertices a line, numbered by 16-bit indices from one base vertex:
    // the first 32768 vertices' vectors are shown (past them the numbers
    // would wrap and draw the first vertices' lines again).
    lines = std::min<uint64>(lines, 0x8000u);
    if (lines) {
      formats->Begin();
      // The fourth float tells a line's two ends apart: 0 at its first vertex and 1 at its second.
      formats->AddElement(0, kVertexElementFloat4, kUsagePosition, 0);
      formats->AddElement(0, kVertexElementFloat3, kUsageNormal, 0);
      formats->AddElement(0, kVertexElementFloat3, kUsageTangent, 0);
      formats->AddElement(0, kVertexElementFloat3, kUsageBinormal, 0);
      cJQGraphic4VertexFormat* made = nullptr;
      formats->End(&made);
      if (made) {
        cGeometryLinkageRecord record;
        record.mpFormat.Attach(made);
        record.mnVertexCount = uint32(2 * lines);
        layOut(record, StreamStride(made, 0), 0);
        visualLinkage = uint32(mLinkages.size());
        // The added record lies past the container's linkages, so loops that ask the container
        // about a linkage must run to linkageCount and not to mLinkages.size().
        mLinkages.push_back(record);
        static const char* const kNames[3] = {"@@VisualizeNormals@@", "@@VisualizeTangents@@",
                                              "@@VisualizeBinormals@@"};
        // The three parts share the same vertices and index range and differ in material: 100
        // lines take 200 vertices and 200 indices once, not three times.
        for (const char* name : kNames) {
          cGeometryRenderPartInfo part;
          part.mnDevicePrimitiveType = 1;
          part.mnPrimitiveCount = uint32(lines);
          part.mnVertexCount = uint32(2 * lines);
          part.mpFormat = made;
          part.mnStride0 = StreamStride(made, 0);
          part.mnBaseVertex = record.mnBaseVertex;
          part.mMaterialName = cNameHandle(name);
          part.mnGroupIndex = -1;
          part.mnStartIndex = uint32(indexTotal);
          mMaterialParts.emplace(part.mMaterialName.Get(), uint32(mParts.size()));
          mParts.push_back(std::move(part));
        }
        indexTotal += 2 * lines;
      }
    }
  }

  // 8.1 Ranges: a group part spans its smallest to its largest index.
  for (uint32 p = 0; p < groupParts; ++p) {
    // Moves the base to the part's first used vertex: with base 8 and indices 5 to 9 the part gets
    // base 13 and 5 vertices. BuildDeviceObjects subtracts the same 5 from the stored indices; the
    // two must change together.
    mParts[p].mnBaseVertex += partLow[p];
    mParts[p].mnVertexCount = uint32(partHigh[p]) - partLow[p] + 1;
  }
  for (cGeometryRenderPartInfo& part : mParts) part.mBounds = cBoundingBox::Empty();
  mInfo.mBounds = cBoundingBox::Empty();
  // At least one box, because positions without blend indices go to box 0 even when there are no
  // transforms.
  mBoneBounds.assign(std::max<uint32>(transformCount, 1), cBoundingBox::Empty());

  // A failure caught below ends in a reset, so no half-filled buffer is left to draw from. The
  // index limit keeps the byte size, at most 2 * 0x3FFFFFFF = 0x7FFFFFFE, within 31 bits.
  try {
    // Sizes past what a buffer can hold fail as a buffer that cannot be made.
    if (size0 > 0x7FFFFFFFu || size1 > 0x7FFFFFFFu || indexTotal > 0x3FFFFFFFu)
      throw sBuildFailure{"Failed initialization of vertex component array!"};
    if (device && indexTotal) {
      mInfo.mnPartCount = uint32(mParts.size());
      BuildDeviceObjects(c, device, uint32(size0), uint32(size1), uint32(indexTotal), visualLinkage);
    }
    // Runs after the positions were measured, since it turns boxes still empty into zeros. Without
    // a device nothing was measured, and the group parts get zero boxes.
    FinishRecords(c);
  } catch (const sBuildFailure& failure) {
    JQLogMessage(__FILE__, __LINE__, kLogGroup, kJQLogError, "Failure whilst initializing geometry node: %s\n",
                 failure.text);
    ResetRenderState();
  } catch (const cIJQExceptionBase& e) {
    // A device lost or failing while the buffers are made or filled.
    JQLogMessage(__FILE__, __LINE__, kLogGroup, kJQLogError, "Failure whilst initializing geometry node: %s\n",
                 e.GetText());
    ResetRenderState();
  } catch (const std::exception& e) {
    JQLogMessage(__FILE__, __LINE__, kLogGroup, kJQLogError, "Failure whilst initializing geometry node: %s\n",
                 e.what());
    ResetRenderState();
  }
}

namespace {

// Unlocks what a build locked, also when it stops with a failure.
struct sLockedBuffer {
  cIJQGraphic4Buffer* buffer = nullptr;
  uint8* bytes = nullptr;
  void Lock(cIJQGraphic4Buffer* b, uint32 size) {
    bytes = static_cast<uint8*>(b->LockBuffer(true, 0, size));
    // Set once LockBuffer has returned: a lock that throws leaves nothing for the destructor to
    // unlock.
    buffer = b;
    if (!bytes) throw sBuildFailure{"Failed initialization of vertex component array!"};
  }
  ~sLockedBuffer() {
    if (!buffer) return;
    // The destructor may run while a build failure unwinds the stack; an exception that left it
    // would end the program.
    try {
      buffer->UnlockBuffer();
    } catch (...) {
    }
  }
};

}  // namespace

// Stops by throwing; the lock objects unlock during unwinding, before Build's handler releases the
// buffers. The declarations are made for CurrentDevice, so the device passed in has to be that
// one, as it is when the node calls Build.
void cGeometryNodeRenderData::BuildDeviceObjects(const cGeometryDataContainer* c, cIJQGraphic4DeviceDX* device,
                                                 uint32 size0, uint32 size1, uint32 indexTotal,
                                                 uint32 visualLinkage) {
  // 7.1 Hardware declarations.
  if (!PrepareDeclarations(false, false)) throw sBuildFailure{"Failed initialization of sw vertex declaration!"};
  // 7.2 Vertex buffers.
  auto* vb0 = new cJQGraphic4VertexBuffer();
  vb0->AddRef();
  // Stored in the member before CreateBuffer, so that a failed creation is still released by
  // ResetRenderState.
  mpVertexBuffer0 = vb0;
  if (!vb0->CreateBuffer(device, size0, 3)) throw sBuildFailure{"Failed initialization of vertex component array!"};
  if (size1) {
    auto* vb1 = new cJQGraphic4VertexBuffer();
    vb1->AddRef();
    mpVertexBuffer1 = vb1;
    if (!vb1->CreateBuffer(device, size1, 2)) throw sBuildFailure{"Failed initialization of vertex component array!"};
  }
  sLockedBuffer lock0, lock1, lockIndices;
  lock0.Lock(mpVertexBuffer0, size0);
  if (mpVertexBuffer1) lock1.Lock(mpVertexBuffer1, size1);
  uint8* streams[2] = {lock0.bytes, lock1.bytes};
  const uint32 streamSizes[2] = {size0, size1};

  // 7.3 The drawn linkages' elements.
  const uint32 linkageCount = c->GetLinkageCount();
  for (uint32 li = 0; li < linkageCount; ++li) {
    const cGeometryLinkageRecord& record = mLinkages[li];
    cJQGraphic4VertexFormat* format = record.mpFormat.get();
    if (!format) continue;
    const cGeomLinkage& l = c->GetLinkageInfo(li);
    for (const sPlacedElement& p : PlaceElements(c, li, format)) {
      const uint32 stride = StreamStride(format, p.stream);
      uint8* stream = p.stream < 2 ? streams[p.stream] : nullptr;
      if (!stream || !stride) continue;
      // Every write lies inside the stream: the layout reserved vertexCount vertices.
      if (uint64(record.mnBaseVertex + uint64(record.mnVertexCount)) * stride > streamSizes[p.stream]) continue;
      const cGeomElement& e = c->GetElementInfo(p.element);
      const uint32 entrySize = GeomDataTypeSize(e.mnDataType);
      const uint32 entries = entrySize ? uint32(e.mData.size() / entrySize) : 0;
      const uint8* data = e.mData.data();
      uint8* out = stream + size_t(record.mnBaseVertex) * stride + p.offset;
      const bool identity = p.elementClass > 2 || l.mClassIndices[p.elementClass].empty();
      // Entries past the element's values (possible in data of other producers) write zeros.
      auto copy = [&](auto size) {
        // The size comes as a type, so each memcpy has a fixed length that the compiler can expand
        // in place.
        constexpr uint32 kSize = decltype(size)::value;
        static const uint8 kZeros[16] = {};
        for (uint32 v = 0; v < record.mnVertexCount; ++v, out += stride) {
          const uint32 entry = identity ? v : EntryOf(l, p.elementClass, v);
          std::memcpy(out, entry < entries ? data + size_t(entry) * entrySize : kZeros, kSize);
        }
      };
      switch (p.size) {
        case 4: copy(std::integral_constant<uint32, 4>()); break;
        case 8: copy(std::integral_constant<uint32, 8>()); break;
        case 12: copy(std::integral_constant<uint32, 12>()); break;
        default: copy(std::integral_constant<uint32, 16>()); break;
      }
    }
  }

  // 7.4 Index buffer.
  auto* ib = new cJQGraphic4IndexBuffer();
  ib->AddRef();
  mpIndexBuffer = ib;
  if (!ib->CreateBuffer(device, 2 * indexTotal, 3))
    throw sBuildFailure{"Failed initialization of vertex index array!\n"};
  lockIndices.Lock(mpIndexBuffer, 2 * indexTotal);
  auto* indices = reinterpret_cast<uint16*>(lockIndices.bytes);

  // 7.5 Visualisation vertices: per vertex a line from the position (w 0, zero vectors) to the
  // position with w 1 and the vertex's normal, tangent and binormal.
  if (visualLinkage < mLinkages.size()) {
    const cGeometryLinkageRecord& visual = mLinkages[visualLinkage];
    cJQGraphic4VertexFormat* vf = visual.mpFormat.get();
    const uint32 stride = StreamStride(vf, 0);
    const uint32 offPos = vf->GetUsageOffset(kUsagePosition, 0);
    const uint32 offVec[3] = {vf->GetUsageOffset(kUsageNormal, 0), vf->GetUsageOffset(kUsageTangent, 0),
                              vf->GetUsageOffset(kUsageBinormal, 0)};
    const uint32 usages[3] = {kUsageNormal, kUsageTangent, kUsageBinormal};
    uint8* out = streams[0] + size_t(visual.mnBaseVertex) * stride;
    // The last part is one of the three vector parts, which share start index and line count, so
    // it can speak for them all.
    uint16* outIndices = indices + mParts.back().mnStartIndex;
    uint32 k = 0;
    const uint32 lines = mParts.back().mnPrimitiveCount;
    // Linkages are picked by the same test that counted the lines in Build. The counter k runs on
    // across linkages and stops at the capped count.
    for (uint32 li = 0; li < linkageCount && k < lines; ++li) {
      cJQGraphic4VertexFormat* f = mLinkages[li].mpFormat.get();
      if (!f || !(HasElement(f, kUsageNormal) || HasElement(f, kUsageTangent) || HasElement(f, kUsageBinormal)))
        continue;
      const cGeomLinkage& l = c->GetLinkageInfo(li);
      const cGeomElement* pos = FindUsage(c, li, kUsagePosition);
      const cGeomElement* vec[3];
      // A vector left out of the format, for instance by skipTangentsInVertexData, is not looked
      // up and stays zero.
      for (int i = 0; i < 3; ++i) vec[i] = HasElement(f, usages[i]) ? FindUsage(c, li, usages[i]) : nullptr;
      for (uint32 v = 0; v < mLinkages[li].mnVertexCount && k < lines; ++v, ++k) {
        const cVector3 p = pos ? ReadVector3(*pos, EntryOf(l, pos->mnClass, v)) : cVector3(0, 0, 0);
        for (int end = 0; end < 2; ++end, out += stride) {
          std::memset(out, 0, stride);
          const float p4[4] = {p.x, p.y, p.z, float(end)};
          std::memcpy(out + offPos, p4, 16);
          // The first end keeps the zeros of the memset; only the second carries the vectors.
          if (!end) continue;
          for (int i = 0; i < 3; ++i) {
            if (!vec[i]) continue;
            const cVector3 n = ReadVector3(*vec[i], EntryOf(l, vec[i]->mnClass, v));
            const float n3[3] = {n.x, n.y, n.z};
            std::memcpy(out + offVec[i], n3, 12);
          }
        }
        // Line k uses vertices 2k and 2k + 1. The last possible line, 32767, ends at 65535, the
        // largest 16-bit number.
        outIndices[2 * k] = uint16(2 * k);
        outIndices[2 * k + 1] = uint16(2 * k + 1);
      }
    }
  }

  // 8.3 Indices of the group parts and the bounds of their positions. Each vertex a part's
  // indices reach is taken once (extending a box again by the same point changes nothing).
  const uint32 boneBoxes = uint32(mBoneBounds.size());
  std::vector<cMatrix3> rotations;
  for (uint32 t = 0; t < c->GetTransformCount() && t < boneBoxes; ++t) rotations.push_back(c->GetTransform(t).GetMatrix3());
  std::vector<uint8> reached;
  for (cGeometryRenderPartInfo& part : mParts) {
    if (part.mnGroupIndex < 0) continue;
    const cGeomGroup& group = c->GetGroupInfo(uint32(part.mnGroupIndex));
    cJQGraphic4VertexFormat* f = part.mpFormat;
    const uint32 posOffset = f->GetUsageOffset(kUsagePosition, 0);
    cJQGraphic4VertexElement blend;
    f->FindElement(&blend, kUsageBlendIndices, 0);
    // Blend indices count only when found in stream 1 with that stream locked; otherwise the
    // positions go to box 0 as they are.
    const bool hasBlend = blend.type != kVertexElementNone && blend.stream == 1 && streams[1];
    const uint32 blendOffset = hasBlend ? f->GetElementOffset(1, blend.position) : 0;
    // Undoes the shift made in Build: base 13 less the linkage's base 8 gives 5, the group's
    // smallest index.
    const uint32 smallest = part.mnBaseVertex - mLinkages[group.mnLinkage].mnBaseVertex;
    uint16* out = indices + part.mnStartIndex;
    // Vertices between the smallest and largest index that no index names must not widen the box:
    // indices 5 and 7 span three vertices, and vertex 6 is passed over.
    reached.assign(part.mnVertexCount, 0);
    for (uint16 i : group.mVertexIndices) {
      *out++ = uint16(i - smallest);
      reached[i - smallest] = 1;
    }
    cBoundingBox box = cBoundingBox::Empty();
    for (uint32 k = 0; k < part.mnVertexCount; ++k) {
      if (!reached[k]) continue;
      const size_t vertex = size_t(part.mnBaseVertex) + k;
      float xyz[3];
      // Reads back what step 7.3 wrote, so this has to come after the fill and before the locks
      // end.
      std::memcpy(xyz, streams[0] + vertex * part.mnStride0 + posOffset, 12);
      const cVector3 p(xyz[0], xyz[1], xyz[2]);
      if (hasBlend) {
        // A blend index is a slot of the group's palette. The part's bone list leaves out
        // the entries that name no transform, which moves the later slots: the palette
        // itself says which transform a slot names, and a slot of no transform counts as
        // bone 0 like one past the palette.
        const uint8 b = streams[1][vertex * part.mnStride1 + blendOffset];
        const std::vector<uint16>& palette = group.mRemappedBoneIndices;
        // With the palette {4, 99, 2} and 10 transforms, slot 2 gives transform 2, slot 1 gives 99
        // and so falls back to 0, and slot 7 is past the palette and gives 0.
        uint32 t = b < palette.size() ? palette[b] : 0;
        if (t >= c->GetTransformCount()) t = 0;
        if (t < boneBoxes) {
          cVector3 q = p;
          // Bone boxes hold the transformed point, while the part's box takes the point as stored.
          // The matrix is applied row by row; with no transforms the point stays unchanged.
          if (t < rotations.size()) {
            const cMatrix3& r = rotations[t];
            const cVector3 move = c->GetTransform(t).mvTranslation;
            q = cVector3(r.m[0] * p.x + r.m[1] * p.y + r.m[2] * p.z + move.x,
                         r.m[3] * p.x + r.m[4] * p.y + r.m[5] * p.z + move.y,
                         r.m[6] * p.x + r.m[7] * p.y + r.m[8] * p.z + move.z);
          }
          mBoneBounds[t].ExtendByPoint(q);
        }
      } else {
        mBoneBounds[0].ExtendByPoint(p);
      }
      box.ExtendByPoint(p);
    }
    // An empty box is not merged; the part then keeps its empty box for FinishRecords to turn into
    // zeros.
    if (box.mvMin.x <= box.mvMax.x) {
      part.mBounds.ExtendByBox(box);
      mInfo.mBounds.ExtendByBox(box);
    }
  }
  // 9. The locks end with this scope.
}

void cGeometryNodeRenderData::FinishRecords(const cGeometryDataContainer* c) {
  // 8.4 Empty boxes of group parts and of the node become zeros.
  auto zeroIfEmpty = [](cBoundingBox& box) {
    for (int a = 0; a < 3; ++a) {
      if (box.mvMin[a] > box.mvMax[a]) {
        box = cBoundingBox(cVector3(0, 0, 0), cVector3(0, 0, 0));
        return;
      }
    }
  };
  for (cGeometryRenderPartInfo& part : mParts)
    if (part.mnGroupIndex >= 0) zeroIfEmpty(part.mBounds);
  zeroIfEmpty(mInfo.mBounds);
  for (cGeometryRenderPartInfo& part : mParts) {
    part.mnBoneCount = uint32(part.mBoneList.size());
    // Points into the part's own list, which is why it is set after the last part was added.
    part.mpBones = part.mBoneList.empty() ? nullptr : part.mBoneList.data();
    part.mbModified = 0;
  }
  // 10. Transforms and inverses.
  const uint32 transformCount = c->GetTransformCount();
  for (uint32 t = 0; t < transformCount; ++t) {
    mTransforms.push_back(c->GetTransform(t));
    cRigidTransform inverse = c->GetTransform(t);
    // Invert works in place on the copy; entry t of both lists belongs to the same transform.
    inverse.Invert();
    mInverseTransforms.push_back(inverse);
  }
  // 11. Morph names.
  for (uint32 i = 0; i < c->GetStringPairCount(); ++i) {
    mMorphGroups.emplace_back(c->GetStringPairFirst(i));
    mMorphChannels.emplace_back(c->GetStringPairSecond(i));
  }
  // 12. Collision meshes.
  if (cGeometryMesh* bounding = c->GetBoundingMesh()) {
    mMeshes.emplace_back();
    mMeshes.back().Attach(bounding->Clone());
  } else {
    bool any = false;
    for (uint32 t = 0; t < transformCount && !any; ++t) any = c->GetBoneMesh(t) != nullptr;
    if (any) {
      mMeshes.resize(transformCount);
      for (uint32 t = 0; t < transformCount; ++t)
        if (cGeometryMesh* m = c->GetBoneMesh(t)) mMeshes[t].Attach(m->Clone());
    }
  }
  for (auto& m : mMeshes) mMeshPointers.push_back(m.get());
  // 13. The info blocks.
  mInfo.mnPartCount = uint32(mParts.size());
  mInfo.mnMorphNameCount = c->GetStringPairCount();
  mInfo.mnTransformCount = transformCount;
  // These pointers hold until a vector behind them changes, so the blocks are filled last.
  mInfo.mpTransforms = mTransforms.empty() ? nullptr : mTransforms.data();
  mInfo.mpInverseTransforms = mInverseTransforms.empty() ? nullptr : mInverseTransforms.data();
  mSkin.mnBoneBoundsCount = uint32(mBoneBounds.size());
  mSkin.mpBoneBounds = mBoneBounds.data();
  mSkin.mnMeshCount = uint32(mMeshes.size());
  mSkin.mpMeshes = mMeshPointers.empty() ? nullptr : mMeshPointers.data();
}

// ---------------------------------------------------------------- declarations

bool cGeometryNodeRenderData::PrepareDeclarations(bool software, bool stateBlocks) {
  cIJQGraphic4DeviceDX* device = CurrentDevice();
  if (!device || !device->IsReady()) return true;
  const bool hardware = HardwareProcessing(device);
  const bool softwareVP = SoftwareProcessing(device);
  cJQGraphic4DeviceStateDX* state = device->GetDeviceState();
  for (cGeometryRenderPartInfo& part : mParts) {
    if (hardware) {
      if (!IsUsable(part.mpDeclaration, device)) {
        part.mpDeclaration = DeclarationOf(device, part.mpFormat);
        if (!part.mpDeclaration) return false;
      }
      if (!IsUsable(part.mpStream0Declaration, device)) {
        cJQRefPtr<cJQGraphic4VertexFormat> f0 = Stream0Format(part.mpFormat);
        part.mpStream0Declaration = DeclarationOf(device, f0.get());
        if (!part.mpStream0Declaration) return false;
      }
    } else {
      // Cleared so that DrawPart refuses the hardware path and ProcessPartVertices turns to the
      // software declaration.
      part.mpDeclaration.Clear();
      part.mpStream0Declaration.Clear();
    }
    // Bit 0: a format within the device's stream and stride limits can be made from the
    // part's format, so shaders that process vertices on the device may draw the part.
    bool fits = false;
    cJQRefPtr<cJQGraphic4VertexFormat> swFormat = SoftwareFormatFor(device, part.mpFormat, &fits);
    if (fits && swFormat) part.mnFeatureBits |= 1;
    if (!softwareVP) {
      part.mpSoftwareDeclaration.Clear();
      part.mpSoftwareStream0Declaration.Clear();
      part.mpSoftwareStateBlock.Clear();
      part.mpSoftwareStream0StateBlock.Clear();
      continue;
    }
    // Placed after the format test, so that a plain build also learns bit 0 without making the
    // software objects.
    if (!software) continue;
    if (!swFormat) return false;
    part.mpSoftwareDeclaration = DeclarationOf(device, swFormat.get());
    cJQRefPtr<cJQGraphic4VertexFormat> sw0 = Stream0Format(swFormat.get());
    part.mpSoftwareStream0Declaration = DeclarationOf(device, sw0.get());
    if (!part.mpSoftwareDeclaration || !part.mpSoftwareStream0Declaration) return false;
    if (stateBlocks && state) {
      // mpSoftwareStream1 must exist by now for the block to include it, which is why PrepareFor
      // creates that buffer before it calls this method.
      const bool twoStreams = swFormat->GetStreamCount() > 1 && mpSoftwareStream1;
      // Pass 0 records stream 0 alone and pass 1 uses the full declaration, matching the choice by
      // useStream1 in DrawPart.
      for (int withStream1 = 0; withStream1 < 2; ++withStream1) {
        // Only the stream part (declaration, streams, indices) is recorded: render states stay
        // the shader's.
        state->ResetToDefaults(cJQGraphic4DeviceStateDX::kResetStreams);
        state->SetVertexDeclaration(withStream1 ? static_cast<cIJQGraphic4Resource*>(part.mpSoftwareDeclaration.get())
                                                : static_cast<cIJQGraphic4Resource*>(part.mpSoftwareStream0Declaration.get()));
        // The block refers to the present buffers; new buffers need new blocks, and
        // ResetRenderState drops the old ones.
        state->SetStreamSource(0, mpVertexBuffer0, StreamStride(swFormat.get(), 0), 0);
        if (withStream1 && twoStreams) state->SetStreamSource(1, mpSoftwareStream1, StreamStride(swFormat.get(), 1), 0);
        state->SetIndices(mpIndexBuffer);
        cJQGraphic4StateBlockDX* block = nullptr;
        state->CaptureStateBlock(2, &block);
        (withStream1 ? part.mpSoftwareStateBlock : part.mpSoftwareStream0StateBlock).Attach(block);
      }
    }
  }
  return true;
}

// ---------------------------------------------------------------- software path

bool cGeometryNodeRenderData::PrepareFor(uint8 features) {
  // The order of the tests matters: a caller that asks for no features gets true even when the
  // software path has failed.
  if (!features || mbPrepared) return true;
  // A failure is remembered so that the work is not tried again at each call; OnDeviceCreated
  // lifts it.
  if (mbFailed) return false;
  cIJQGraphic4DeviceDX* device = CurrentDevice();
  bool ok = device && device->IsReady() && mpVertexBuffer0;
  try {
    // The software copy of stream 1 keeps each linkage at its own base vertex, so that one
    // base vertex serves both streams of a software draw.
    uint64 size = 0;
    for (cGeometryLinkageRecord& l : mLinkages) {
      if (!ok) break;
      if (!l.mpFormat) continue;
      bool fits = false;
      l.mpSoftwareFormat = SoftwareFormatFor(device, l.mpFormat.get(), &fits);
      ok = fits && l.mpSoftwareFormat;
      if (!ok) break;
      l.mnSoftwareBaseVertex = l.mnBaseVertex;
      // The buffer must reach the furthest end of a linkage: base 8 and 5 vertices with stride 20
      // need (8 + 5) * 20 = 260 bytes. If no software format has a second stream, the size stays 0
      // and no copy is made.
      if (l.mpSoftwareFormat->GetStreamCount() > 1)
        size = std::max<uint64>(size, (uint64(l.mnBaseVertex) + l.mnVertexCount) * StreamStride(l.mpSoftwareFormat.get(), 1));
    }
    for (cGeometryRenderPartInfo& p : mParts) p.mnSoftwareBaseVertex = p.mnBaseVertex;
    if (ok && size) {
      ok = size <= 0x7FFFFFFFu;
      if (ok) {
        auto* copy = new cJQGraphic4VertexBuffer();
        copy->AddRef();
        mpSoftwareStream1 = copy;
        ok = copy->CreateBuffer(device, uint32(size), 1);
      }
    }
    if (ok) ok = PrepareDeclarations(true, true);
    if (ok && mpSoftwareStream1 && mpVertexBuffer1) {
      sLockedBuffer source, target;
      source.bytes = static_cast<uint8*>(mpVertexBuffer1->LockBuffer(false, 0, 0));
      source.buffer = mpVertexBuffer1;
      target.Lock(mpSoftwareStream1, 0);
      for (const cGeometryLinkageRecord& l : mLinkages) {
        if (!l.mpFormat || !l.mpSoftwareFormat || l.mpFormat->GetStreamCount() < 2 ||
            l.mpSoftwareFormat->GetStreamCount() < 2 || !source.bytes)
          continue;
        // Done per linkage because each has its own pair of formats, whose stream 1 layouts may
        // differ.
        CopyVertexElements(source.bytes, l.mnBaseVertex, l.mpFormat.get(), 1, target.bytes, l.mnSoftwareBaseVertex,
                           l.mpSoftwareFormat.get(), 1, l.mnVertexCount);
      }
    }
  } catch (...) {
    ok = false;
  }
  if (ok) {
    // Holds until the next reset, so a rebuild needs a new call.
    mbPrepared = 1;
    return true;
  }
  ReleaseSoftwareObjects();
  mbFailed = 1;
  return false;
}

void cGeometryNodeRenderData::OnDeviceCreated() {
  mbFailed = 0;
  // Without this buffer DrawPart and ProcessPartVertices return -1, until the rebuild that the
  // node starts next has made a new one.
  ReleaseBuffer(mpVertexBuffer0);
  ReleaseSoftwareObjects();
  PrepareDeclarations(false, false);
}

// Runs a part's vertices through the device into a dynamic buffer and leaves that buffer bound for
// drawing. The result is the first vertex written, to be passed to DrawPartAt as the base; -1
// means nothing was processed. The context must not be null.
sint32 cGeometryNodeRenderData::ProcessPartVertices(uint32 index, cViewContext* context,
                                                    cJQGraphic4VertexFormat* outputFormat, bool useFirstBuffer) {
  if (index >= mParts.size() || !outputFormat || !mpVertexBuffer0 || !mpIndexBuffer) return -1;
  const cGeometryRenderPartInfo& part = mParts[index];
  cIJQGraphic4DeviceDX* device = DeviceOf(context);
  cJQGraphic4DeviceStateDX* state = StateOf(context);
  auto* buffer = dynamic_cast<cJQGraphic4DynamicVertexBuffer*>(
      context->mpDynamicBuffers[useFirstBuffer ? kDynamicVertexBuffer1 : kDynamicVertexBuffer2]);
  // The room is tested before it is reserved: 100 vertices of stride 32 need 3200 bytes, and a
  // buffer with less capacity ends the call.
  const uint32 stride = StreamStride(outputFormat, 0);
  if (!device || !state || !buffer || !buffer->IsCreated() || !stride ||
      uint64(stride) * part.mnVertexCount > buffer->GetCapacity())
    return -1;
  cJQRefPtr<cJQGraphic4VertexDeclaration> output = DeclarationOf(device, outputFormat);
  // A device without hardware vertex processing has only the software declaration, which reads
  // stream 1 from the software copy.
  const bool hardware = part.mpDeclaration;
  cJQGraphic4VertexDeclaration* input = hardware ? part.mpDeclaration.get() : part.mpSoftwareDeclaration.get();
  cIJQGraphic4Buffer* stream1 = hardware ? mpVertexBuffer1 : mpSoftwareStream1;
  if (!output || !input) return -1;
  state->SetVertexDeclaration(static_cast<cIJQGraphic4Resource*>(input));
  state->SetStreamSource(0, mpVertexBuffer0, part.mnStride0, 0);
  // The stride comes from the input declaration because the software copy may be laid out
  // differently from the part's own stream 1.
  if (stream1 && part.mnStride1) state->SetStreamSource(1, stream1, input->GetStreamStride(1), 0);
  const uint32 start = buffer->ReserveVertices(stride, part.mnVertexCount);
  // Processing starts at the part's smallest used vertex, and its stored indices count from there,
  // so index 0 lands on vertex start.
  DeviceProcessVertices(device, part.mnBaseVertex, start, part.mnVertexCount, buffer, output.get());
  state->SetVertexDeclaration(static_cast<cIJQGraphic4Resource*>(output.get()));
  state->SetStreamSource(0, static_cast<cIJQGraphic4Buffer*>(buffer), stride, 0);
  state->SetIndices(mpIndexBuffer);
  return sint32(start);
}

// Sets no state: declaration, streams and indices must be bound already, as DrawPart and
// ProcessPartVertices do. The lowest index is 0 because a part's indices are stored relative to
// its smallest.
void cGeometryNodeRenderData::DrawPartAt(uint32 index, cViewContext* context, sint32 baseVertex) {
  if (index >= mParts.size() || !mpIndexBuffer) return;
  const cGeometryRenderPartInfo& part = mParts[index];
  GeometryDeviceDrawIndexed(context, part.mnDevicePrimitiveType, part.mnPrimitiveCount, baseVertex, 0,
                            part.mnVertexCount, part.mnStartIndex);
}

// Returns the base vertex used, or -1 if the part could not be set up. The software path needs a
// successful PrepareFor before it, since the state block is missing otherwise.
sint32 cGeometryNodeRenderData::DrawPart(uint32 index, cViewContext* context, bool software, bool useStream1) {
  if (index >= mParts.size() || !mpIndexBuffer || !mpVertexBuffer0) return -1;
  const cGeometryRenderPartInfo& part = mParts[index];
  cJQGraphic4DeviceStateDX* state = StateOf(context);
  if (!state) return -1;
  sint32 base;
  if (software) {
    cJQGraphic4StateBlockDX* block =
        useStream1 ? part.mpSoftwareStateBlock.get() : part.mpSoftwareStream0StateBlock.get();
    if (!block) return -1;
    state->ApplyStateBlock(block);
    base = sint32(part.mnSoftwareBaseVertex);
  } else {
    cJQGraphic4VertexDeclaration* declaration =
        useStream1 ? part.mpDeclaration.get() : part.mpStream0Declaration.get();
    if (!declaration) return -1;
    state->SetVertexDeclaration(static_cast<cIJQGraphic4Resource*>(declaration));
    if (useStream1 && mpVertexBuffer1 && part.mnStride1) state->SetStreamSource(1, mpVertexBuffer1, part.mnStride1, 0);
    state->SetStreamSource(0, mpVertexBuffer0, part.mnStride0, 0);
    state->SetIndices(mpIndexBuffer);
    base = sint32(part.mnBaseVertex);
  }
  DrawPartAt(index, context, base);
  return base;
}
