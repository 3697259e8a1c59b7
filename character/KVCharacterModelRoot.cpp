// The description's work on its model tree: the tree made from the
// skeleton, the fat morphs set from the fitness, and a shape attached to the
// model through a skin extension of its own.
#include "anim/runtime/AnimFunctions.h"
#include "anim/runtime/ChoreoQueue.h"
#include "character/KVCharacterDescription.h"
#include "character/KVCharacterSearch.h"
#include "framework/core/JQAttributeValue.h"
#include "framework/core/JQCOM.h"
#include "framework/core/JQNodeIds.h"
#include "persist/KVPersistSystem.h"
#include "scenegraph/core/SGExtension.h"
#include "scenegraph/core/SGNodeCollectors.h"
#include "scenegraph/core/SGNodeSearch.h"
#include "scenegraph/nodes/ShapeRefNode.h"
#include "scenegraph/nodes/SkinAttachment.h"

namespace {

// Subtrees whose node has this mask bit set are left out of every search on
// a model tree.
constexpr sint32 kModelSearchMaskBit = 14;
// The temporary skin that gathers the shapes a skeleton comes with.
constexpr char kInitialSkinName[] = "initialskin";
constexpr uint32 kInitialSkinId = 1;
constexpr uint8 kLifeStageTeen = 4;
// A teen's upper arms swing about the Y axis.
constexpr const char* kTeenArmBones[] = {"l_upperarm", "r_upperarm"};
constexpr sint32 kAxisY = 1;
constexpr uint32 kFitnessFat = 2;

}  // namespace

void cKVCharacterDescription::CreateModelRoot(cCompositionTreeNode** out) {
  if (!out) return;
  *out = nullptr;
  cIKVPersistSystem* persist = JQGetPersistSystem();
  void* p = nullptr;
  if (!persist || !persist->GetResource(mSkeletonKey, kIIDCompositionTreeNode, &p, 0, 0) || !p) return;
  cJQRefPtr<cCompositionTreeNode> skeleton;
  skeleton.Attach(static_cast<cCompositionTreeNode*>(p));

  void* copy = nullptr;
  if (!skeleton->Clone(1, kIIDCompositionTreeNode, &copy, nullptr) || !copy) return;
  cJQRefPtr<cCompositionTreeNode> root;
  root.Attach(static_cast<cCompositionTreeNode*>(copy));

  // The shapes of the skeleton's own shape nodes come off; the nodes stay.
  DetachSkin(CreateSkinExtension(root.get(), kInitialSkinName, kInitialSkinId, kModelSearchMaskBit));

  if (mnAge == kLifeStageTeen) {
    for (const char* name : kTeenArmBones) {
      cTransformNode* arm = FindTransformNodeByName(name, root.get(), kModelSearchMaskBit);
      cIBoneData* bone = nullptr;
      if (!arm || !arm->FindExtension(kIIDBoneDataExtension, reinterpret_cast<void**>(&bone), nullptr) || !bone)
        continue;
      bone->SetAxisS(kAxisY);
      bone->Release();
    }
  }
  *out = root.Detach();
}

void cKVCharacterDescription::ApplyFatMorphs(cCompositionTreeNode* root) {
  if (!root) return;
  cIChoreoQueue* queue = GetChoreoQueueOf(root);
  if (!queue) return;
  const float fat = mnFitness == kFitnessFat ? 1.0f : 0.0f;
  queue->SetMorphWeight("_fat", fat, true);

  const cAttributeValueF1 value(fat);
  cAttributeNodeCollector* search = nullptr;  // made by the first call, shared by the second
  SetAttributeByName(root, kModelSearchMaskBit, kMorphWeight, "topmorphs", "fattop", &value, &search);
  SetAttributeByName(root, kModelSearchMaskBit, kMorphWeight, "botmorphs", "fatbot", &value, &search);
  if (search) search->Release();
}

void cKVCharacterDescription::AttachSkin(cCompositionTreeNode* root, cCompositionTreeNode* shapeSource, cShape* shape,
                                         uint32 skinId, const char* skinName, bool replace) {
  if (!root) return;
  if (replace) DetachSkinsOfType(root, skinId);

  cIJQCOM* com = JQCOMInstance();
  cISkin* made = nullptr;
  if (!com || !com->CreateObject(kClsidSkinExtension, kIIDSkinExtension, reinterpret_cast<void**>(&made)) || !made)
    return;
  cJQRefPtr<cSkinExtension> skin;
  skin.Attach(static_cast<cSkinExtension*>(made));
  if (!root->AddExtension(skin.get())) return;
  skin->SetName(skinName);
  skin->SetValue(skinId);

  cShapeRefNode* shapes = shapeSource ? FindShapeRefNode(shapeSource) : nullptr;
  if (!shapes || !shape) return;
  shapes->AddShape(shape);
  skin->AddPair(static_cast<cCompositionTreeNode*>(shapes), static_cast<cReferentNode*>(shape));
}
