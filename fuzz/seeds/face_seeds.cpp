// Seed inputs of the face targets, written by our own container code:
//   face_variant_geometry/  geometry data containers of a small face: a quad
//                           of two triangles sharing an edge with positions,
//                           normals and texture coordinates, a triangle
//                           without normals, and a group of seven indices.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/seeds/seed_writers.h"
#include "scenegraph/core/SGSystem.h"
#include "scenegraph/geometry/GeometryDataContainer.h"

namespace {

namespace fs = std::filesystem;

bool Put(const fs::path& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), std::streamsize(bytes.size()));
  return bool(f);
}

struct SeedGroup {
  std::vector<float> positions, normals, coords;  // per vertex
  std::vector<uint16> indices;
};

std::string Container(const std::vector<SeedGroup>& groups) {
  cJQRefPtr<cGeometryDataContainer> c;
  c.Attach(static_cast<cGeometryDataContainer*>(SGCreateGeometryObject(kClsidGeometryDataContainer)));
  for (const SeedGroup& g : groups) {
    const uint32 n = uint32(g.positions.size() / 3);
    const uint32 linkage = c->AddLinkage();
    auto add = [&](uint32 usage, uint32 type, const std::vector<float>& values) {
      if (values.empty()) return;
      const uint32 e = c->AddElement(usage, 0, type, kGeomClassPosition);
      c->SetElementData(e, n, values.data(), uint32(values.size() * 4), nullptr, 0);
      c->AddLinkageElement(linkage, e);
    };
    add(kUsagePosition, kGeomFloat3, g.positions);
    add(kUsageNormal, kGeomFloat3, g.normals);
    add(kUsageTexCoord, kGeomFloat2, g.coords);
    c->SetLinkageVertexCount(linkage, n);
    const uint32 group = c->AddGroup(kGeomTriangleList, "face", linkage, 0);
    c->SetGroupVertexIndices(group, g.indices.data(), uint32(g.indices.size()));
  }
  cSGMemoryWriter out;
  return c->Write(out) ? out.mBytes : std::string();
}

bool WriteFaceSeeds(const fs::path& out) {
  std::error_code ec;
  const fs::path dir = out / "face_variant_geometry";
  fs::create_directories(dir, ec);
  const SeedGroup quad{{0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0},
                       {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1},
                       {0.1f, 0.1f, 0.2f, 0.1f, 0.1f, 0.2f, 0.2f, 0.2f},
                       {0, 1, 2, 2, 1, 3}};
  SeedGroup bare = quad;
  bare.normals.clear();
  bare.indices = {0, 1, 2};
  SeedGroup odd = quad;
  odd.indices = {0, 1, 2, 0, 1, 3, 3};
  const std::string face = Container({quad, bare, odd}), single = Container({quad});
  return !face.empty() && !single.empty() && Put(dir / "face", face) && Put(dir / "quad", single);
}

}  // namespace

JQ_SEED_WRITER(WriteFaceSeeds);
