// Vertex-cache ordering of faces and vertices on meshoptimizer.
#include <meshoptimizer.h>

#include <map>
#include <tuple>
#include <vector>

#include "platform/d3dx/JQD3DX.h"

namespace nJQD3D9 {

namespace {
bool ReadIndices(const void* indices, UINT faces, UINT vertices, BOOL indices32, std::vector<unsigned>& out) {
  out.resize(size_t(faces) * 3);
  for (size_t i = 0; i < out.size(); ++i) {
    out[i] = indices32 ? static_cast<const DWORD*>(indices)[i] : static_cast<const WORD*>(indices)[i];
    if (out[i] >= vertices) return false;
  }
  return true;
}
}  // namespace

HRESULT D3DXOptimizeFaces(const void* indices, UINT faces, UINT vertices, BOOL indices32, DWORD* faceRemap) {
  if (!indices || !faceRemap || faces == 0 || vertices == 0) return D3DERR_INVALIDCALL;
  std::vector<unsigned> in, out(size_t(faces) * 3);
  if (!ReadIndices(indices, faces, vertices, indices32, in)) return D3DERR_INVALIDCALL;
  meshopt_optimizeVertexCache(out.data(), in.data(), in.size(), vertices);
  // The optimiser reorders whole triangles: find each new triangle's old face (duplicates in
  // turn).
  std::map<std::tuple<unsigned, unsigned, unsigned>, std::vector<DWORD>> byTriangle;
  for (DWORD f = faces; f-- > 0;) byTriangle[{in[f * 3], in[f * 3 + 1], in[f * 3 + 2]}].push_back(f);
  for (UINT f = 0; f < faces; ++f) {
    const unsigned a = out[f * 3], b = out[f * 3 + 1], c = out[f * 3 + 2];
    std::vector<DWORD>* list = nullptr;
    for (auto key : {std::make_tuple(a, b, c), std::make_tuple(b, c, a), std::make_tuple(c, a, b)}) {
      auto it = byTriangle.find(key);
      if (it != byTriangle.end() && !it->second.empty()) {
        list = &it->second;
        break;
      }
    }
    if (!list) return D3DERR_DRIVERINTERNALERROR;
    faceRemap[f] = list->back();
    list->pop_back();
  }
  return D3D_OK;
}

HRESULT D3DXOptimizeVertices(const void* indices, UINT faces, UINT vertices, BOOL indices32, DWORD* vertexRemap) {
  if (!indices || !vertexRemap || faces == 0 || vertices == 0) return D3DERR_INVALIDCALL;
  std::vector<unsigned> in, remap(vertices);
  if (!ReadIndices(indices, faces, vertices, indices32, in)) return D3DERR_INVALIDCALL;
  meshopt_optimizeVertexFetchRemap(remap.data(), in.data(), in.size(), vertices);
  // A full permutation: vertices no face uses follow the used ones in their old order, so that
  // callers may invert the remap without a hole.
  UINT used = 0;
  for (UINT old = 0; old < vertices; ++old)
    if (remap[old] != ~0u) {
      vertexRemap[remap[old]] = old;
      ++used;
    }
  for (UINT old = 0; old < vertices; ++old)
    if (remap[old] == ~0u) vertexRemap[used++] = old;
  return D3D_OK;
}

}  // namespace nJQD3D9
