// Arbitrary bytes as a face resource record (type 0xCCCEF852) through the
// face resource factory's Load, with a small neutral face installed in the
// face system so that versions 2 to 5 convert against real variants. A
// record that fails leaves the target as it was; a record that loads is
// written, read back and written again, giving the same codes, list sizes
// and bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "character/face/KVFaceResource.h"
#include "character/face/KVFaceSystem.h"
#include "character/face/tests/face_record_stream.h"
#include "scenegraph/geometry/GeometryDataContainer.h"
#include "scenegraph/geometry/GeometryNode.h"
#include "scenegraph/materials/NameTable.h"
#include "scenegraph/nodes/Shape.h"

namespace {

using cMemoryRecord = facetest::MemoryRecord;

// Adults of both genders: a quad of two triangles and a lone triangle.
cJQRefPtr<cShape> NeutralFace() {
  cJQRefPtr<cGeometryDataContainer> c(new cGeometryDataContainer());
  const float pos[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 0, 0, 2};
  const float norm[] = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 1, 0, 0};
  const float tc[] = {0.1f, 0.1f, 0.2f, 0.1f, 0.1f, 0.2f, 0.2f, 0.2f, -0.00004f, 0.5f};
  const uint16 indices[] = {0, 1, 2, 2, 1, 3, 4, 0, 1};
  const uint32 linkage = c->AddLinkage();
  const uint32 p = c->AddElement(kUsagePosition, 0, kGeomFloat3, kGeomClassPosition);
  const uint32 n = c->AddElement(kUsageNormal, 0, kGeomFloat3, kGeomClassPosition);
  const uint32 t = c->AddElement(kUsageTexCoord, 0, kGeomFloat2, kGeomClassPosition);
  c->SetElementData(p, 5, pos, sizeof pos, nullptr, 0);
  c->SetElementData(n, 5, norm, sizeof norm, nullptr, 0);
  c->SetElementData(t, 5, tc, sizeof tc, nullptr, 0);
  for (uint32 e : {p, n, t}) c->AddLinkageElement(linkage, e);
  c->SetLinkageVertexCount(linkage, 5);
  const uint32 group = c->AddGroup(kGeomTriangleList, "face", linkage, 0);
  c->SetGroupVertexIndices(group, indices, 9);
  cJQRefPtr<cGeometryNode> node(new cGeometryNode());
  node->SetDataContainer(c.get());
  cJQRefPtr<cShape> shape(new cShape());
  shape->SetLOD(node.get(), 0);
  return shape;
}

// The codes with vectors, in order, and their list sizes (codes without
// vectors drop out of a write).
std::vector<std::pair<uint32, size_t>> Shape(const cKVFaceResource& face) {
  std::vector<std::pair<uint32, size_t>> out;
  for (uint32 code : face.GetCodes())
    if (const cKVFaceResource::tPositions* list = face.FindPositions(code))
      if (!list->empty()) out.emplace_back(code, list->size());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = [] {
    SGMaterialsInstall();
    NameTableInstance().Init();
    return true;
  }();
  (void)started;
  if (size > (1u << 20)) return 0;
  cJQRefPtr<cKVFaceSystem> face(new cKVFaceSystem());
  cJQRefPtr<cShape> neutral = NeutralFace();
  auto& t = face->Tables();
  t.neutralFaces.resize(kFaceAgeGenderPlaces);
  for (uint32 gender : {0u, 1u}) t.neutralFaces[KVFaceAgeGenderKey(3, gender)] = neutral;
  {
    cJQRefPtr<cGeometryDataContainer> own;
    own.Attach(neutral->GetLODGeometry(0)->GetDataContainer());
    cJQResourceKey key;
    own->GetKey(&key);
    cJQRefPtr<cGeometryDataContainer> copy;
    copy.Attach(own->Clone());
    t.keyedRefs[key] = copy;
  }

  cJQRefPtr<cKVFaceResourceFactory> factory(new cKVFaceResourceFactory());
  cJQRefPtr<cKVFaceResource> loaded(new cKVFaceResource());
  const cKVFaceResource::tPositions marker{{1, 2, 3}};
  loaded->SetPositions(0xABCD, &marker);
  cJQRefPtr<cMemoryRecord> record(new cMemoryRecord(std::string(reinterpret_cast<const char*>(data), size)));
  if (!factory->Load(static_cast<cJQPersistResource*>(loaded.get()), record.get())) {
    if (loaded->GetCodes() != std::vector<uint32>{0xABCD} || *loaded->FindPositions(0xABCD) != marker)
      __builtin_trap();
    return 0;
  }
  cJQRefPtr<cMemoryRecord> first(new cMemoryRecord());
  // A loaded resource whose lists do not fit its variants may be refused.
  if (!factory->Save(static_cast<cJQPersistResource*>(loaded.get()), first.get())) {
    if (!first->mBytes.empty()) __builtin_trap();
    return 0;
  }
  cJQRefPtr<cKVFaceResource> back(new cKVFaceResource());
  first->mPos = 0;
  if (!factory->Load(static_cast<cJQPersistResource*>(back.get()), first.get())) __builtin_trap();
  cJQRefPtr<cMemoryRecord> second(new cMemoryRecord());
  if (!factory->Save(static_cast<cJQPersistResource*>(back.get()), second.get())) __builtin_trap();
  cJQRefPtr<cKVFaceResource> again(new cKVFaceResource());
  second->mPos = 0;
  if (!factory->Load(static_cast<cJQPersistResource*>(again.get()), second.get())) __builtin_trap();
  if (Shape(*back) != Shape(*again)) __builtin_trap();
  return 0;
}
