// The base face meshes: one composition tree per age and gender, loaded once
// and kept until Shutdown, searched for the attachment nodes of the face.
#include "character/face/KVFaceSystem.h"
#include "framework/core/JQNodeIds.h"
#include "persist/JQResourceKey.h"
#include "persist/KVPersistSystem.h"
#include "scenegraph/core/SGNodeSearch.h"
#include "scenegraph/core/SGTransformNode.h"

namespace {

// Finds a named node in the base face mesh of an age and gender and copies out its local
// transform. The age and gender select a resource name, its key looks up the tree in
// mpTables->baseMeshes, and a tree not yet there is loaded through the persistence system. The
// outputs are written only once the node is found, so a false result leaves them untouched.
constexpr uint32 kTypeResourceNode = 0xE519C933;
// Subtrees of this mask bit are not searched.
constexpr sint32 kBaseMeshSkipBit = 14;

// Ages 0 and 1 ignore the gender; age 3 and values above 4 take the default pair, so age 3 with
// gender 1 gives "afFace".
const char* BaseMeshName(uint32 age, uint32 gender) {
  const bool female = gender == 1;
  switch (age) {
    case 0: return "puFace";
    case 1: return "cuFace";
    case 2: return female ? "tfFace" : "tmFace";
    case 4: return female ? "efFace" : "emFace";
    default: return female ? "afFace" : "amFace";
  }
}

}  // namespace

bool cKVFaceSystem::GetBaseFaceNodeTransform(uint32 age, uint32 gender, const char* name, float32* translation,
                                             float32* rotation) {
  cIKVPersistSystem* persistRaw = nullptr;
  if (!JQLookupService(kResourceManagerService, kIIDPersistSystem, reinterpret_cast<void**>(&persistRaw)) ||
      !persistRaw)
    return false;
  cJQRefPtr<cIKVPersistSystem> persist;
  persist.Attach(persistRaw);

  const std::string resourceName = std::string(BaseMeshName(age, gender)) + "_cres";
  cJQResourceKey key;
  ParseResourceName(key, resourceName.c_str(), kTypeResourceNode, nullptr);
  auto& cache = mpTables->baseMeshes;
  auto found = cache.find(key);
  if (found == cache.end()) {
    void* p = nullptr;
    // A failed load is not cached, so the next call tries again.
    if (!persist->GetResource(key, kIIDCompositionTreeNode, &p) || !p) return false;
    cJQRefPtr<cCompositionTreeNode> mesh;
    mesh.Attach(static_cast<cCompositionTreeNode*>(p));
    found = cache.emplace(key, std::move(mesh)).first;
  }
  // The name is checked after the load, so a null name still fills the cache.
  if (!found->second || !name) return false;
  cTransformNode* node = FindTransformNodeByName(name, found->second.get(), kBaseMeshSkipBit);
  if (!node) return false;
  const cRigidTransform& local = node->GetLocal();
  if (translation) {
    translation[0] = local.mvTranslation.x;
    translation[1] = local.mvTranslation.y;
    translation[2] = local.mvTranslation.z;
  }
  if (rotation) {
    rotation[0] = local.mqRotation.x;
    rotation[1] = local.mqRotation.y;
    rotation[2] = local.mqRotation.z;
    rotation[3] = local.mqRotation.w;
  }
  return true;
}
