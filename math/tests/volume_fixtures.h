/*
 * Supplies the volumes and meshes the geometry tests work on. The volume builders return raw heap
 * pointers that carry no reference yet; a Ref takes the first one and gives it back at scope end.
 * Meshes are filled through one routine that ends by building the tree, so they can be queried as
 * soon as it returns.
 */
#pragma once
// Small builders of volumes and meshes shared by the geometry tests.
#include <random>
#include <vector>

#include "math/LinearVolumes.h"
#include "math/MeshVolume.h"
#include "math/SolidVolumes.h"

namespace mathtest {

constexpr float kPi = 3.14159265358979f;

// Holds one reference and releases it.
template <class T>
struct Ref {
  T* p = nullptr;
  // The object must not be null. A new volume starts uncounted, so this brings its count to 1.
  explicit Ref(T* object) : p(object) { p->AddRef(); }
  // A copy would release the same single reference twice.
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() {
    if (p) p->Release();
  }
  T* operator->() const { return p; }
  T* get() const { return p; }
};

inline cSphereVolume* Sphere(float r, const cVector3& c) { return new cSphereVolume(cSphere{r, c}); }
inline cAlignedBoxVolume* Box(const cVector3& h, const cVector3& c) { return new cAlignedBoxVolume(cAlignedBox{h, c}); }
inline cOrientedBoxVolume* OBox(const cVector3& h, const cVector3& c, const cQuaternion& q) {
  cOrientedBox b;
  b.mvHalfExtents = h;
  b.mvCenter = c;
  b.mqRotation = q;
  return new cOrientedBoxVolume(b);
}
// hh is half the height: around c, the base disc lies at z = -hh and the apex at z = +hh.
inline cAlignedConeVolume* Cone(float r, float hh, const cVector3& c) {
  return new cAlignedConeVolume(cAlignedCone{r, hh, c});
}
inline cOrientedConeVolume* OCone(float r, float hh, const cVector3& c, const cQuaternion& q) {
  cOrientedCone k;
  k.mfRadius = r;
  k.mfHalfHeight = hh;
  k.mvCenter = c;
  k.mqRotation = q;
  return new cOrientedConeVolume(k);
}

// Indices are read in threes; one or two left over are dropped. Vertex numbers are 16 bits wide,
// so more than 65536 vertices would wrap and overwrite the first ones.
inline void FillMesh(cMeshData& m, const std::vector<cVector3>& vertices, const std::vector<uint16>& indices) {
  m.Resize(static_cast<uint32>(vertices.size()), static_cast<uint32>(indices.size() / 3));
  for (size_t i = 0; i < vertices.size(); ++i) m.SetVertex(static_cast<uint16>(i), vertices[i]);
  for (size_t t = 0; t < indices.size() / 3; ++t)
    m.SetTriangle(static_cast<uint32>(t), indices[3 * t], indices[3 * t + 1], indices[3 * t + 2]);
  // Comes last, once all vertices and triangles are in place.
  m.BuildTree();
}

// A square of side 2s in the plane z = z0, centered at (cx, cy), two triangles.
inline cMeshVolume* Quad(float s, float z0, float cx = 0, float cy = 0) {
  cMeshVolume* v = new cMeshVolume();
  FillMesh(v->GetMeshData(), {{cx - s, cy - s, z0}, {cx + s, cy - s, z0}, {cx + s, cy + s, z0}, {cx - s, cy + s, z0}},
           {0, 1, 2, 0, 2, 3});
  return v;
}

// A random soup of small triangles inside the cube -extent..extent.
inline void RandomSoup(cMeshData& m, std::mt19937& rng, int count, float extent, float size) {
  std::uniform_real_distribution<float> pos(-extent, extent), off(-size, size);
  std::vector<cVector3> vertices;
  std::vector<uint16> indices;
  for (int t = 0; t < count; ++t) {
    const cVector3 c(pos(rng), pos(rng), pos(rng));
    for (int k = 0; k < 3; ++k) {
      indices.push_back(static_cast<uint16>(vertices.size()));
      vertices.push_back(c + cVector3(off(rng), off(rng), off(rng)));
    }
  }
  FillMesh(m, vertices, indices);
}

inline cTransform RigidPlacement(const cVector3& t, const cQuaternion& q) {
  cTransform p = cTransform::CenterFrame(t);
  p.SetRotation(q);
  return p;
}

}  // namespace mathtest
