// Seed inputs of the geometry targets, written by the geometry module's own
// writers:
//   scenegraph_indexed_mesh_records/ indexed mesh builder streams (an empty
//                                    builder, a textured quad, a skinned and
//                                    morphed mesh);
//   scenegraph_gmdc_records/,        containers the indexed mesh builder built
//   scenegraph_geometry_builders/,   (a textured quad, a skinned and morphed mesh);
//   scenegraph_geometry_device_build/
//   scenegraph_geometry_builder_streams/ the tangent space, alpha sort and
//                                    optimised builders' streams, each behind
//                                    the byte that picks its builder (0, 1, 2);
//   scenegraph_gmnd_records/         geometry node records framed as the
//                                    serializer stores them: old versions whose
//                                    builder lists hold an indexed mesh builder,
//                                    and the current version written by the node.
#include <filesystem>
#include <fstream>
#include <string>

#include "scenegraph/core/SGSystem.h"
#include "scenegraph/geometry/AlphaSortBuilder.h"
#include "scenegraph/geometry/IndexedMeshBuilder.h"
#include "scenegraph/geometry/OptimizedGeometryBuilder.h"
#include "scenegraph/geometry/TangentSpaceBuilder.h"
#include "fuzz/seeds/seed_writers.h"

namespace {

namespace fs = std::filesystem;

bool Put(const fs::path& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), std::streamsize(bytes.size()));
  return bool(f);
}

cIndexedMeshBuilder* Quad(bool deformed) {
  auto* b = new cIndexedMeshBuilder();
  b->AddRef();
  b->Begin(false);
  for (uint32 i = 0; i < 4; ++i) {
    b->AddPosition(cVector3(float(i & 1), float(i >> 1), 0));
    const float uv[2] = {float(i & 1), float(i >> 1)};
    b->AddTexCoord(uv, 0);
  }
  b->AddNormal(cVector3(0, 0, 1));
  const float white[4] = {1, 1, 1, 1};
  b->AddColor(white, 0);
  if (deformed) {
    b->SetBoneCount(2);
    b->AddBoneInfluence(0, 0, 0.5f);
    b->AddBoneInfluence(1, 3, 1.0f);
    b->SetMorphTargetCount(1);
    b->SetMorphTargetNames(0, "face", "blink");
    b->AddMorphPositionDelta(0, 2, cVector3(0, 0, 0.25f));
    b->AddMorphNormalDelta(0, 0, cVector3(0, 0.5f, 0));
  }
  b->SetGroupName("top");
  const uint32 corners[4] = {0, 1, 3, 2};
  b->BeginPolygon();
  b->AddIndices(kMeshListPositions | kMeshListTexCoords0, 4, corners, 0);
  b->AddNormalIndex(0);
  b->AddColorIndex(0, 0);
  b->EndPolygon();
  b->SetGroupName("edge");
  b->BeginPolygon();
  b->AddIndices(kMeshListPositions, 3, corners, 0);
  b->EndPolygon();
  b->End();
  return b;
}

template <class T>
std::string Stream(T* b) {
  cSGMemoryWriter out;
  b->Write(out);
  return out.mBytes;
}

// The byte that picks the builder in scenegraph_geometry_builder_streams, then its stream.
template <class T>
std::string Picked(char pick, T* b) {
  return std::string(1, pick) + Stream(b);
}

bool WriteBuilderStreams(const fs::path& dir) {
  cJQRefPtr<cTangentSpaceBuilder> tangents(new cTangentSpaceBuilder());
  cJQRefPtr<cAlphaSortBuilder> sort(new cAlphaSortBuilder());
  cJQRefPtr<cOptimizedGeometryBuilder> optimized(new cOptimizedGeometryBuilder());
  bool ok = Put(dir / "tangent_space_empty", Picked(0, tangents.get())) &&
            Put(dir / "alpha_sort_empty", Picked(1, sort.get())) &&
            Put(dir / "optimized_default", Picked(2, optimized.get()));
  tangents->AddTangentGroupName("top");
  tangents->AddTangentGroupName("edge");
  sort->SetAlphaSortGroup("top", 1);
  sort->SetAlphaSortGroup("glass", 0);
  optimized->SetOptimizationLevel(2);
  return ok && Put(dir / "tangent_space_groups", Picked(0, tangents.get())) &&
         Put(dir / "alpha_sort_groups", Picked(1, sort.get())) &&
         Put(dir / "optimized_level2", Picked(2, optimized.get()));
}

// A node record of an old version whose builder list holds one embedded
// indexed mesh builder: the record frame, the node's blocks and the list.
std::string OldNodeRecord(uint32 version, const std::string& builder) {
  cSGMemoryWriter w;
  w.WriteUint32(0xFFFF0001);
  w.WriteUint32(0);
  w.WriteUint32(1);
  w.WriteUint32(kClsidGeometryNode);
  w.WriteClassDescriptor({"cGeometryNode", kClsidGeometryNode, version});
  w.WriteClassDescriptor({"cObjectGraphNode", 0, 4});
  w.WriteUint32(0);
  w.WriteCString("");
  w.WriteClassDescriptor({"cSGResource", 0, 2});
  w.WriteCString("seed_gmnd");
  if (version == 6)
    for (int i = 0; i < 3; ++i) w.WriteBool(false);
  w.WriteUint32(1);
  w.WriteUint32(kClsidIndexedMeshBuilder);
  w.WriteBytes(builder.data(), uint32(builder.size()));
  return w.mBytes;
}

}  // namespace

bool WriteGeometrySeeds(const fs::path& out) {
  std::error_code ec;
  const fs::path mesh = out / "scenegraph_indexed_mesh_records", node = out / "scenegraph_gmnd_records";
  fs::create_directories(mesh, ec);
  fs::create_directories(out / "scenegraph_gmdc_records", ec);
  fs::create_directories(out / "scenegraph_geometry_builders", ec);
  fs::create_directories(out / "scenegraph_geometry_device_build", ec);
  fs::create_directories(out / "scenegraph_geometry_builder_streams", ec);
  fs::create_directories(node, ec);
  cJQRefPtr<cIndexedMeshBuilder> empty(new cIndexedMeshBuilder());
  cJQRefPtr<cIndexedMeshBuilder> quad, deformed;
  quad.Attach(Quad(false));
  deformed.Attach(Quad(true));
  const std::string quadBytes = Stream(quad.get());
  bool ok = Put(mesh / "empty", Stream(empty.get())) && Put(mesh / "quad", quadBytes) &&
            Put(mesh / "skinned_morphed", Stream(deformed.get())) &&
            Put(node / "v3_inline_builder", OldNodeRecord(3, quadBytes)) &&
            Put(node / "v6_inline_builder", OldNodeRecord(6, Stream(deformed.get())));
  for (auto* b : {quad.get(), deformed.get()}) {
    cJQRefPtr<cGeometryDataContainer> c;
    c.Attach(static_cast<cGeometryDataContainer*>(SGCreateGeometryObject(kClsidGeometryDataContainer)));
    cSGMemoryWriter built;
    const char* name = b == quad.get() ? "built_quad" : "built_skinned_morphed";
    ok = ok && c && b->Build(c.get()) && c->Write(built) && Put(out / "scenegraph_gmdc_records" / name, built.mBytes) &&
         Put(out / "scenegraph_geometry_builders" / name, built.mBytes) &&
         Put(out / "scenegraph_geometry_device_build" / name, built.mBytes);
  }
  ok = ok && WriteBuilderStreams(out / "scenegraph_geometry_builder_streams");
  // The current version as the node writes it, its container referenced.
  cJQRefPtr<cGeometryNode> current(new cGeometryNode());
  current->AddGeometryBuilder(quad.get());
  current->SetFlags(kGeometryNodeShowVectors);
  current->GetResourcePart().SetResourceName("seed_gmnd", nullptr);
  cSGMemoryWriter record;
  if (SGWriteResourceRecord(&current->GetResourcePart(), record)) ok = ok && Put(node / "v12", record.mBytes);
  current->ClearBuilders();
  return ok;
}
JQ_SEED_WRITER(WriteGeometrySeeds);
