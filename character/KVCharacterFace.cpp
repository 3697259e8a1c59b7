// The face put onto a character's model: a copy of the model root without
// the body's skin extensions and the animation outlets, the face system's
// neutral face placed on its shape node, the attachment bones of the mouth
// and the glasses fitted to the face, and one further copy per shape bound to
// the face.
#include "anim/runtime/ChoreoInterfaces.h"
#include "character/KVCharacterDescription.h"
#include "character/KVCharacterSearch.h"
#include "character/face/KVFaceSystemIf.h"
#include "framework/core/JQNodeIds.h"
#include "math/MathTypes.h"
#include "scenegraph/core/SGExtension.h"
#include "scenegraph/core/SGNodeSearch.h"
#include "scenegraph/core/SGTransformNode.h"
#include "scenegraph/nodes/ResourceNode.h"
#include "scenegraph/nodes/Shape.h"
#include "scenegraph/nodes/ShapeRefNode.h"
#include "scenegraph/nodes/SkinAttachment.h"

// Named, so that the module's batched build keeps these apart.
namespace kvfaceattach {

constexpr sint32 kModelSearchMaskBit = 14;
// The body's parts that the face model goes without, in the order taken off.
constexpr const char* kRemovedSkins[] = {"face", "body", "top", "bottom", "hair"};

struct sGrip {
  const char* region;
  const char* bone;
};
constexpr sGrip kGrips[] = {{"mouth", "mouth_grip"}, {"eyes", "glasses_grip"}};

// A copy of the node and its subtree through its clone operation (one
// reference, held); empty when the clone fails.
template <class T>
cJQRefPtr<T> CloneAs(cObjectGraphNode* node, uint32 iid) {
  cJQRefPtr<T> held;
  void* p = nullptr;
  if (node && node->Clone(1, iid, &p, nullptr) && p) held.Attach(static_cast<T*>(p));
  return held;
}

// The node's resource-node face, or null.
cResourceNode* AsResourceNode(cCompositionTreeNode* node) { return dynamic_cast<cResourceNode*>(node); }

// Takes the animation outlets off every node of the tree.
void RemoveAnimationOutlets(cCompositionTreeNode* root) {
  std::vector<cCompositionTreeNode*> nodes;
  GatherTreeNodes(root, nodes);
  std::vector<cINodeExtension*> outlets;
  for (cCompositionTreeNode* node : nodes) {
    outlets.clear();
    for (cINodeExtension* e = node->GetFirstExtension(); e; e = e->GetNext()) {
      void* p = nullptr;
      if (e->QueryInterface(kIIDChannelUberOutlet, &p) && p) {
        static_cast<cIJQUnknown*>(p)->Release();
        outlets.push_back(e);
      }
    }
    for (cINodeExtension* e : outlets) node->RemoveExtension(e);
  }
}

// The "bone_adjust" data list that moves the grip's bone onto the face point.
void AddGripAdjustment(cIKVFaceSystem& face, sint32 stage, sint32 gender, const sGrip& grip,
                       cCompositionTreeNode* root) {
  float32 point[3] = {0, 0, 0};
  if (!face.GetRegionOffset(stage, gender, grip.region, point)) return;
  cTransformNode* bone = FindTransformNodeByName(grip.bone, root, kModelSearchMaskBit);
  if (!bone) return;
  const char* name = bone->GetName();
  cJQRefPtr<cDataListExtension> adjust(new cDataListExtension());
  adjust->SetListName("bone_adjust");
  adjust->SetString("bone_adjust_bone_tag", name ? name : grip.bone);

  const cRigidTransform& local = bone->GetLocal();
  float32 t[3] = {local.mvTranslation.x, local.mvTranslation.y, local.mvTranslation.z};
  float32 r[4] = {local.mqRotation.x, local.mqRotation.y, local.mqRotation.z, local.mqRotation.w};
  face.GetBaseFaceNodeTransform(uint32(stage), uint32(gender), name ? name : grip.bone, t, r);

  // The face point is in the model's frame; the bone's translation is in its
  // parent's, reached by turning the point back by the parent's rotation.
  cRigidTransform parent;
  if (cCompositionTreeNode* up = bone->GetParent()) up->GetWorldTransform(parent);
  cVector3 offset(point[0], point[1], point[2]);
  parent.mqRotation.Conjugate().RotateVector(offset);
  t[0] += offset.x;
  t[1] += offset.y;
  t[2] += offset.z;
  adjust->SetVector3f("bone_adjust_translation", t);
  adjust->SetQuaternionf("bone_adjust_rotation", r);
  root->AddExtension(adjust.get());
}

// A further copy of the prepared model carrying the shape, with the value.
cJQRefPtr<cResourceNode> ModelWithShape(cResourceNode* model, cShape* shape, uint32 value) {
  cJQRefPtr<cResourceNode> copy = CloneAs<cResourceNode>(model, kIIDResourceNode);
  if (!copy) return copy;
  if (shape) {
    cJQRefPtr<cShape> own = CloneAs<cShape>(shape, kIIDShape);
    BindToFirstShapeNode(static_cast<cCompositionTreeNode*>(copy.get()), own.get());
  }
  copy->SetUserData(value);
  return copy;
}

}  // namespace kvfaceattach

bool cKVCharacterDescription::AttachFace(uint32 lifeStage, uint32 genderFlag, std::vector<cCompositionTreeNode*>* out) {
  using namespace kvfaceattach;
  cIKVFaceSystem* face = GetFaceSystem();
  if (!face || !out) return false;
  const sint32 stage = sint32(lifeStage), gender = sint32(genderFlag);

  cCompositionTreeNode* made = nullptr;
  CreateModelRoot(&made);
  cJQRefPtr<cCompositionTreeNode> root;
  root.Attach(made);
  cResourceNode* model = AsResourceNode(root.get());
  if (!model) return false;

  // The face goes on the model's first child, made a shape node when it is
  // not one, emptied of the shapes it places.
  cShapeRefNode* shapes = dynamic_cast<cShapeRefNode*>(model->GetFirstChild());
  if (!shapes) {
    cJQRefPtr<cShapeRefNode> fresh(new cShapeRefNode());
    model->AddChild(fresh.get());
    shapes = fresh.get();
  }
  while (shapes->GetShapeCount() > 0) shapes->RemoveShape(shapes->GetShape(0));

  for (const char* name : kRemovedSkins) {
    if (cSkinExtension* skin = FindSkinExtensionByName(model, name)) model->RemoveExtension(skin);
  }
  RemoveAnimationOutlets(model);

  cJQRefPtr<cResourceNode> faceModel = ModelWithShape(model, face->GetNeutralFace(stage, gender), 0);
  if (!faceModel) return false;
  for (const sGrip& grip : kGrips) AddGripAdjustment(*face, stage, gender, grip, faceModel.get());
  out->push_back(faceModel.Detach());

  std::vector<cJQRefPtr<cShape>> bound;
  std::vector<uint32> categories;
  face->ListBoundShapes(stage, gender, &bound, &categories);
  for (size_t i = 0; i < bound.size(); ++i) {
    cJQRefPtr<cResourceNode> copy = ModelWithShape(model, bound[i].get(), i < categories.size() ? categories[i] : 0);
    if (copy) out->push_back(copy.Detach());
  }
  return true;
}
