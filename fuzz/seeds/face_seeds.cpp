// Seed inputs of the face targets, written by our own container code:
//   face_variant_geometry/  geometry data containers of a small face: a quad
//                           of two triangles sharing an edge with positions,
//                           normals and texture coordinates, a triangle
//                           without normals, and a group of seven indices;
//   face_resource_records/  face resource records written by hand: version 1
//                           with an empty and a filled code, version 2
//                           offsets, version 5 offset and coordinate pairs
//                           sharing table entries, for the adult face code.
#include <cstring>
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

// Little-endian record bytes.
struct Record {
  std::string bytes;
  Record& U32(uint32 v) {
    for (int i = 0; i < 4; ++i) bytes += char(v >> (8 * i) & 0xFF);
    return *this;
  }
  Record& U16(uint16 v) {
    bytes += char(v & 0xFF), bytes += char(v >> 8);
    return *this;
  }
  Record& Vec(float x, float y, float z) {
    for (float f : {x, y, z}) {
      uint32 w;
      std::memcpy(&w, &f, 4);
      U32(w);
    }
    return *this;
  }
};

constexpr uint32 kKeyTag = 0x6B657965, kIndexTag = 0x6D737472, kEndTag = 0x64617461;
constexpr uint32 kAdultCode = 0x00000003;  // age 3, gender 0, level 0

bool WriteRecordSeeds(const fs::path& dir) {
  Record v1;
  v1.U32(1).U32(2).U32(kAdultCode).U32(0x103).U32(kKeyTag).U32(0).U32(2).Vec(1, 2, 3).Vec(4, 5, 6).U32(kEndTag);
  Record v2;
  v2.U32(2).U32(1).U32(kAdultCode).U32(kKeyTag).U16(2).Vec(0, 0, 0).Vec(0, 0, 0.5f).U32(kIndexTag).U16(9);
  for (uint16 i : {1, 0, 0, 1, 0, 0, 1, 0, 0}) v2.U16(i);
  v2.U32(kEndTag);
  // Pairs of offset and coordinate over the seed face's texture coordinates.
  Record v5;
  v5.U32(5).U32(2).U32(kAdultCode).U32(0x100 | kAdultCode).U32(kKeyTag).U16(6);
  v5.Vec(0, 0, 0.5f).Vec(0.1f, 0.1f, 0).Vec(0, 0, 0).Vec(0.2f, 0.1f, 0).Vec(0.1f, 0.2f, 0).Vec(-0.00004f, 0.5f, 0);
  v5.U32(kIndexTag).U16(8);
  for (uint16 i : {0, 1, 2, 3, 2, 4, 0, 5}) v5.U16(i);
  v5.U16(0).U32(kEndTag);
  return Put(dir / "v1", v1.bytes) && Put(dir / "v2", v2.bytes) && Put(dir / "v5", v5.bytes);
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
  fs::create_directories(out / "face_resource_records", ec);
  return !face.empty() && !single.empty() && Put(dir / "face", face) && Put(dir / "quad", single) &&
         WriteRecordSeeds(out / "face_resource_records");
}

}  // namespace

JQ_SEED_WRITER(WriteFaceSeeds);
