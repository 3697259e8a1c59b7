// Vertex-cache ordering of faces and vertices on meshoptimizer.
#include <meshoptimizer.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/d3dx/JQD3DX.h"

namespace nJQD3D9 {

namespace {
// Reorders triangle lists for the vertex cache and vertices for fetching, and implements a mesh
// object that owns its vertex buffer, index buffer and per-face attributes. Both ordering
// functions first widen the caller's 16-bit or 32-bit indices to one array and refuse any index
// outside the vertex count, since later steps use indices as array positions. They return remap
// tables and leave the caller's data unchanged. D3DXCreateMeshFVF checks the sizes, constructs the
// mesh and runs Init, which must succeed before the mesh's buffers are used.
bool ReadIndices(const void* indices, UINT faces, UINT vertices, BOOL indices32, std::vector<unsigned>& out) {
  out.resize(size_t(faces) * 3);
  for (size_t i = 0; i < out.size(); ++i) {
    out[i] = indices32 ? static_cast<const DWORD*>(indices)[i] : static_cast<const WORD*>(indices)[i];
    if (out[i] >= vertices) return false;
  }
  return true;
}
}  // namespace

// Lets meshoptimizer reorder the triangles, then recovers which old face each new one came from,
// because the optimiser returns only indices. The result in `faceRemap` is a permutation of the
// faces.
HRESULT D3DXOptimizeFaces(const void* indices, UINT faces, UINT vertices, BOOL indices32, DWORD* faceRemap) {
  if (!indices || !faceRemap || faces == 0 || vertices == 0) return D3DERR_INVALIDCALL;
  // Scratch arrays kept per thread: fresh arrays of this size cost page faults on every call.
  thread_local std::vector<unsigned> in, out, start, cursor, facesOf;
  thread_local std::vector<uint8_t> taken;
  if (!ReadIndices(indices, faces, vertices, indices32, in)) return D3DERR_INVALIDCALL;
  out.resize(in.size());
  meshopt_optimizeVertexCache(out.data(), in.data(), in.size(), vertices);
  // The optimiser reorders whole triangles: find each new triangle's old face. Faces are listed
  // under their first vertex (one array with a start per vertex); new triangle (a, b, c) is old
  // face (a, b, c) under a, or one of its rotations (b, c, a) under b or (c, a, b) under c.
  // Equal faces are taken in turn, lowest first; a cursor per vertex skips the taken faces at
  // the front of its list.
  start.assign(size_t(vertices) + 1, 0);
  facesOf.resize(faces);
  // Counts go one slot late so that the running sum turns them into list starts. First vertices 0,
  // 2, 0 among 3 vertices count to {0, 2, 0, 1} and sum to {0, 2, 2, 3}; `facesOf` becomes {0, 2,
  // 1}.
  for (UINT g = 0; g < faces; ++g) ++start[in[g * 3] + 1];
  for (UINT v = 0; v < vertices; ++v) start[v + 1] += start[v];
  cursor.assign(start.begin(), start.end() - 1);
  for (UINT g = 0; g < faces; ++g) facesOf[cursor[in[g * 3]]++] = g;
  // Filling the lists moved each cursor to the end of its list, so they are set back to the starts
  // for the search.
  cursor.assign(start.begin(), start.end() - 1);
  taken.assign(faces, 0);
  auto find = [&](unsigned x, unsigned y, unsigned z) -> DWORD {
    unsigned& first = cursor[x];
    while (first < start[x + 1] && taken[facesOf[first]]) ++first;
    for (unsigned k = first; k < start[x + 1]; ++k) {
      const unsigned g = facesOf[k];
      // The cursor passes only taken faces at the front; those further back in the list are still
      // there and must be skipped here.
      if (!taken[g] && in[g * 3 + 1] == y && in[g * 3 + 2] == z) return g;
    }
    return ~0u;
  };
  for (UINT f = 0; f < faces; ++f) {
    const unsigned a = out[f * 3], b = out[f * 3 + 1], c = out[f * 3 + 2];
    DWORD found = find(a, b, c);
    if (found == ~0u) found = find(b, c, a);
    if (found == ~0u) found = find(c, a, b);
    // When this is returned, the entries of `faceRemap` before `f` have already been written.
    if (found == ~0u) return D3DERR_DRIVERINTERNALERROR;
    // Marking the face keeps duplicates apart: two identical triangles get two different old
    // faces.
    taken[found] = 1;
    faceRemap[f] = found;
  }
  return D3D_OK;
}

// Inverts meshoptimizer's old-to-new table, which numbers vertices by first use and marks unused
// ones with ~0u. One face (3, 1, 0) among 4 vertices gives new numbers 0, 1, 2 to vertices 3, 1,
// 0, so `vertexRemap` is {3, 1, 0, 2}.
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
  // The used vertices fill slots 0 to `used` - 1, so the unused ones can be appended from `used`
  // on.
  for (UINT old = 0; old < vertices; ++old)
    if (remap[old] == ~0u) vertexRemap[used++] = old;
  return D3D_OK;
}

}  // namespace nJQD3D9

namespace nJQD3D9 {

namespace {

template <class T>
void ReleaseRef(T*& p) {
  // Null is accepted because a mesh whose Init failed is destroyed with one or both buffers
  // missing.
  if (p) p->Release();
  p = nullptr;
}

// A reference-counted mesh that holds a reference on its device and on both buffers until its own
// last Release. Subsets come from the attribute table if one is set, otherwise from the per-face
// attributes.
class cMesh final : public ID3DXMesh {
 public:
  // Creates no buffers, since a constructor cannot return an HRESULT; Init does that. All faces
  // start in subset 0.
  cMesh(IDirect3DDevice9* device, DWORD faces, DWORD vertices, DWORD options, DWORD fvf)
      : mDevice(device), mFaces(faces), mVertices(vertices), mOptions(options), mFVF(fvf),
        mStride(D3DFVFSize(fvf)), mAttributes(faces, 0) {
    mDevice->AddRef();
  }
  ~cMesh() {
    ReleaseRef(mVB);
    ReleaseRef(mIB);
    mDevice->Release();
  }
  HRESULT Init() {
    // System memory wins if both pool flags are set, and the default pool is used if neither is.
    // D3DXMESH_MANAGED (0x220) combines the vertex flag 0x20 and the index flag 0x200, so it puts
    // both buffers in the managed pool.
    auto pool = [](DWORD systemmem, DWORD managed, DWORD options) {
      return (options & systemmem) ? D3DPOOL_SYSTEMMEM : (options & managed) ? D3DPOOL_MANAGED : D3DPOOL_DEFAULT;
    };
    auto usage = [this](DWORD writeOnly, DWORD dynamic, DWORD software) {
      DWORD u = 0;
      if (mOptions & writeOnly) u |= D3DUSAGE_WRITEONLY;
      if (mOptions & dynamic) u |= D3DUSAGE_DYNAMIC;
      if (mOptions & software) u |= D3DUSAGE_SOFTWAREPROCESSING;
      if (mOptions & D3DXMESH_POINTS) u |= D3DUSAGE_POINTS;
      if (mOptions & D3DXMESH_DONOTCLIP) u |= D3DUSAGE_DONOTCLIP;
      return u;
    };
    HRESULT hr = mDevice->CreateVertexBuffer(
        mVertices * mStride, usage(D3DXMESH_VB_WRITEONLY, D3DXMESH_VB_DYNAMIC, D3DXMESH_VB_SOFTWAREPROCESSING), mFVF,
        pool(D3DXMESH_VB_SYSTEMMEM, D3DXMESH_VB_MANAGED, mOptions), &mVB, nullptr);
    if (FAILED(hr)) return hr;
    const bool wide = (mOptions & D3DXMESH_32BIT) != 0;
    // Three indices per face: 100 faces take 600 bytes with 16-bit indices and 1200 with 32-bit
    // ones.
    return mDevice->CreateIndexBuffer(
        mFaces * 3 * (wide ? 4 : 2), usage(D3DXMESH_IB_WRITEONLY, D3DXMESH_IB_DYNAMIC, D3DXMESH_IB_SOFTWAREPROCESSING),
        wide ? D3DFMT_INDEX32 : D3DFMT_INDEX16, pool(D3DXMESH_IB_SYSTEMMEM, D3DXMESH_IB_MANAGED, mOptions), &mIB,
        nullptr);
  }

  HRESULT QueryInterface(const IID& iid, void** out) override {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    if (std::memcmp(&iid, &IID_IUnknown, sizeof(IID)) != 0) return E_NOINTERFACE;
    AddRef();
    *out = static_cast<IUnknown*>(this);
    return S_OK;
  }
  ULONG AddRef() override { return ++mRefs; }
  ULONG Release() override {
    const ULONG n = --mRefs;
    if (n == 0) delete this;
    return n;
  }

  // Binds the mesh's buffers and FVF to the device and leaves them bound. A subset without faces
  // draws nothing and still succeeds.
  HRESULT DrawSubset(DWORD attribId) override {
    HRESULT hr = mDevice->SetStreamSource(0, mVB, 0, mStride);
    if (SUCCEEDED(hr)) hr = mDevice->SetIndices(mIB);
    if (SUCCEEDED(hr)) hr = mDevice->SetFVF(mFVF);
    if (FAILED(hr)) return hr;
    if (!mTable.empty()) {
      for (const D3DXATTRIBUTERANGE& r : mTable) {
        // With a table set, the per-face attributes are not consulted, so changing them alone does
        // not change what is drawn.
        if (r.AttribId != attribId || r.FaceCount == 0) continue;
        hr = mDevice->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, r.VertexStart, r.VertexCount, r.FaceStart * 3,
                                           r.FaceCount);
        if (FAILED(hr)) return hr;
      }
      return D3D_OK;
    }
    // Without a table: each run of consecutive faces of the subset is one draw.
    for (DWORD f = 0; f < mFaces;) {
      if (mAttributes[f] != attribId) {
        ++f;
        continue;
      }
      DWORD end = f;
      while (end < mFaces && mAttributes[end] == attribId) ++end;
      // Attributes {0, 1, 1, 0} give subset 1 a single draw of 2 faces from index 3, and subset 0
      // two draws of one face. No vertex range is known here, so the whole mesh is passed.
      hr = mDevice->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, mVertices, f * 3, end - f);
      if (FAILED(hr)) return hr;
      f = end;
    }
    return D3D_OK;
  }
  DWORD GetNumFaces() override { return mFaces; }
  DWORD GetNumVertices() override { return mVertices; }
  DWORD GetFVF() override { return mFVF; }
  HRESULT GetDeclaration(D3DVERTEXELEMENT9 declaration[MAXD3DDECLLENGTH]) override {
    if (!declaration) return D3DERR_INVALIDCALL;
    return D3DDeclFromFVF(mFVF, declaration) ? D3D_OK : D3DERR_INVALIDCALL;
  }
  DWORD GetNumBytesPerVertex() override { return mStride; }
  DWORD GetOptions() override { return mOptions; }
  HRESULT GetDevice(IDirect3DDevice9** device) override {
    if (!device) return D3DERR_INVALIDCALL;
    // The reference added here belongs to the caller, who must release it; the buffer getters work
    // the same way.
    mDevice->AddRef();
    *device = mDevice;
    return D3D_OK;
  }
  HRESULT GetVertexBuffer(IDirect3DVertexBuffer9** buffer) override {
    if (!buffer) return D3DERR_INVALIDCALL;
    mVB->AddRef();
    *buffer = mVB;
    return D3D_OK;
  }
  HRESULT GetIndexBuffer(IDirect3DIndexBuffer9** buffer) override {
    if (!buffer) return D3DERR_INVALIDCALL;
    mIB->AddRef();
    *buffer = mIB;
    return D3D_OK;
  }
  HRESULT LockVertexBuffer(DWORD flags, void** data) override { return mVB->Lock(0, 0, data, flags); }
  HRESULT UnlockVertexBuffer() override { return mVB->Unlock(); }
  HRESULT LockIndexBuffer(DWORD flags, void** data) override { return mIB->Lock(0, 0, data, flags); }
  HRESULT UnlockIndexBuffer() override { return mIB->Unlock(); }
  HRESULT GetAttributeTable(D3DXATTRIBUTERANGE* table, DWORD* size) override {
    if (!size) return D3DERR_INVALIDCALL;
    if (table) {
      // Too little room fails before anything is written. Calling with a null table first returns
      // the number of entries needed.
      if (*size < mTable.size()) return D3DERR_INVALIDCALL;
      std::copy(mTable.begin(), mTable.end(), table);
    }
    *size = DWORD(mTable.size());
    return D3D_OK;
  }
  HRESULT LockAttributeBuffer(DWORD, DWORD** data) override {
    // Only one lock may be open at a time. The pointer leads straight into `mAttributes`, which is
    // never resized, so edits take effect without a copy back.
    if (!data || mAttributesLocked) return D3DERR_INVALIDCALL;
    mAttributesLocked = true;
    *data = mAttributes.data();
    return D3D_OK;
  }
  HRESULT UnlockAttributeBuffer() override {
    if (!mAttributesLocked) return D3DERR_INVALIDCALL;
    mAttributesLocked = false;
    return D3D_OK;
  }
  HRESULT SetAttributeTable(const D3DXATTRIBUTERANGE* table, DWORD size) override {
    if (!table && size) return D3DERR_INVALIDCALL;
    // All ranges are checked before the old table is replaced, so a refused call leaves it in
    // place. Comparing the count with what remains after the start avoids a sum that could wrap.
    for (DWORD i = 0; i < size; ++i) {
      const D3DXATTRIBUTERANGE& r = table[i];
      // Every range must lie inside the mesh.
      if (r.FaceStart > mFaces || r.FaceCount > mFaces - r.FaceStart || r.VertexStart > mVertices ||
          r.VertexCount > mVertices - r.VertexStart)
        return D3DERR_INVALIDCALL;
    }
    // A size of 0 empties the table, which returns DrawSubset to searching the attributes for
    // runs.
    mTable.assign(table, table + size);
    return D3D_OK;
  }

 private:
  // Starts at 1, the reference handed to whoever created the mesh.
  std::atomic<ULONG> mRefs{1};
  IDirect3DDevice9* mDevice;
  DWORD mFaces, mVertices, mOptions, mFVF, mStride;
  IDirect3DVertexBuffer9* mVB = nullptr;
  IDirect3DIndexBuffer9* mIB = nullptr;
  std::vector<DWORD> mAttributes;
  bool mAttributesLocked = false;
  std::vector<D3DXATTRIBUTERANGE> mTable;
};

}  // namespace

HRESULT D3DXCreateMeshFVF(DWORD faces, DWORD vertices, DWORD options, DWORD fvf, IDirect3DDevice9* device,
                          ID3DXMesh** mesh) {
  if (!mesh) return D3DERR_INVALIDCALL;
  *mesh = nullptr;
  D3DVERTEXELEMENT9 elements[MAXD3DDECLLENGTH];
  // The declaration built here is discarded; the call only tests that the FVF can be expressed as
  // one.
  if (!device || faces == 0 || vertices == 0 || !D3DDeclFromFVF(fvf, elements)) return D3DERR_INVALIDCALL;
  // 16-bit indices reach 65535 vertices; a byte size must fit the buffers' 32-bit lengths.
  if (!(options & D3DXMESH_32BIT) && vertices > 0xffffu) return D3DERR_INVALIDCALL;
  // Computed in 64 bits, as the 32-bit products in Init would wrap unnoticed. The 12 is three
  // 4-byte indices, applied to 16-bit meshes too, which limits any mesh to 357913941 faces.
  if (uint64_t(vertices) * D3DFVFSize(fvf) > 0xffffffffu || uint64_t(faces) * 12 > 0xffffffffu)
    return D3DERR_INVALIDCALL;
  auto* m = new cMesh(device, faces, vertices, options, fvf);
  const HRESULT hr = m->Init();
  if (FAILED(hr)) {
    // Drops the only reference, which destroys the mesh along with a vertex buffer that may
    // already exist.
    m->Release();
    return hr;
  }
  *mesh = m;
  return D3D_OK;
}

}  // namespace nJQD3D9
