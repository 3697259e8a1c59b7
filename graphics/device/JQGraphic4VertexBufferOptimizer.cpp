/*
 * Reorders the triangles of a 16-bit index list in place through D3DX and, on request, also
 * renumbers its vertices. Both public functions share one routine, which shifts the indices to
 * start at 0, asks D3DX for the orders and shifts the results back. The vertices themselves are
 * not moved: the caller does that from the returned remap.
 */
#include "graphics/device/JQGraphic4VertexBufferOptimizer.h"

#include <algorithm>
#include <vector>

#include "framework/core/JQTrace.h"
#include "graphics/JQGraphic4Errors.h"
#include "platform/d3dx/JQD3DX.h"

namespace {

constexpr uint32 kMinTriangles = 4, kMaxTriangles = 50000, kMaxVertices = 50000;

bool Optimize(uint32 triangleCount, uint16* indices, sint32* vertexRemap, uint32* outTriangles,
              uint32* outVertices) {
  // Lists outside the triangle limits are refused with the indices unchanged.
  if (triangleCount < kMinTriangles || triangleCount > kMaxTriangles || !indices) return false;
  const uint32 indexCount = triangleCount * 3;
  const auto [lo, hi] = std::minmax_element(indices, indices + indexCount);
  const uint32 base = *lo;
  // Indices from 100 to 131 give base 100 and 32 vertices, whether or not each value in between is
  // used.
  const uint32 vertexCount = uint32(*hi) - base + 1;
  if (vertexCount > kMaxVertices) return false;
  try {
    // The ordering sees indices rebased to 0: the vertex count it is given is the index range.
    // Scratch arrays kept per thread (fresh ones cost page faults on every call).
    thread_local std::vector<uint16> rebasedCopy, reordered;
    thread_local std::vector<nJQD3D9::DWORD> faceRemap;
    const uint16* rebased = indices;
    if (base) {
      rebasedCopy.assign(indices, indices + indexCount);
      for (uint16& i : rebasedCopy) i = static_cast<uint16>(i - base);
      rebased = rebasedCopy.data();
    }
    faceRemap.assign(triangleCount, 0);
    if (nJQD3D9::D3DXOptimizeFaces(rebased, triangleCount, vertexCount, 0, faceRemap.data()) < 0)
      return false;
    reordered.resize(indexCount);
    for (uint32 f = 0; f < triangleCount; ++f) {
      // The remap is read as new position to old triangle. Writing into a separate array matters
      // because rebased may be the caller's own list.
      const uint32 old = faceRemap[f];
      if (old >= triangleCount) nWKGraphic4::ThrowIfFailed(nJQD3D9::D3DERR_INVALIDCALL);
      for (uint32 k = 0; k < 3; ++k) reordered[f * 3 + k] = rebased[old * 3 + k];
    }
    // From here on a false return leaves the triangles reordered with their old vertex numbers,
    // which still describe the same geometry.
    for (uint32 i = 0; i < indexCount; ++i) indices[i] = static_cast<uint16>(reordered[i] + base);
    if (vertexRemap) {
      std::vector<nJQD3D9::DWORD> remap(vertexCount, 0);
      if (nJQD3D9::D3DXOptimizeVertices(reordered.data(), triangleCount, vertexCount, 0, remap.data()) < 0)
        return false;
      std::vector<uint32> inverse(vertexCount, 0);
      for (uint32 i = 0; i < vertexCount; ++i) {
        if (remap[i] >= vertexCount) nWKGraphic4::ThrowIfFailed(nJQD3D9::D3DERR_INVALIDCALL);
        // The remap gives the old vertex for each new slot, while indices need the opposite. With
        // base 100 and remap[0] = 2, slot 100 takes old vertex 102, and an index of 102 becomes
        // 100.
        inverse[remap[i]] = i;
        vertexRemap[i] = static_cast<sint32>(remap[i] + base);
      }
      for (uint32 i = 0; i < indexCount; ++i) indices[i] = static_cast<uint16>(inverse[reordered[i]] + base);
    }
    if (outTriangles) *outTriangles = triangleCount;
    if (outVertices) *outVertices = vertexCount;
    return true;
  } catch (const nWKGraphic4::cD3DException& e) {
    // Direct3D errors, including the range checks above, end as a trace and false; other
    // exceptions pass to the caller.
    cJQTraceMessage(8, __FILE__, __LINE__)
        .Log("WKGraphic4VertexBufferOptimizer", 2, "Could not optimize index buffer using mesh: %s\n", e.GetText());
    return false;
  }
}

}  // namespace

bool OptimizeIndexList(uint32 triangleCount, uint16* indices) {
  return Optimize(triangleCount, indices, nullptr, nullptr, nullptr);
}

bool OptimizeIndexListAndVertices(uint32 triangleCount, uint16* indices, sint32* vertexRemap,
                                  uint32* outTriangleCount, uint32* outVertexCount) {
  // When given, vertexRemap needs room for the whole index range, and its entry 0 belongs to the
  // lowest index used.
  return Optimize(triangleCount, indices, vertexRemap, outTriangleCount, outVertexCount);
}
