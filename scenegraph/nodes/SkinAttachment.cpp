/*
 * Links the shapes and bone records of a skin's resource tree to a character's skeleton and undoes
 * that again. A cSkinExtension on the root is the shared record: attaching fills it with node and
 * shape pairs and with copied dynamics records, and material changes and detaching work from those
 * entries rather than searching the tree again. Skin and skeleton are matched by node name, with a
 * case rule that differs from step to step. The attribute and shape-node searches at the end stand
 * apart from skins.
 */
#include "scenegraph/nodes/SkinAttachment.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "persist/JQResourceKey.h"
#include "persist/JQResourceManager.h"
#include "scenegraph/core/SGNodeSearch.h"
#include "scenegraph/core/SGTransformNode.h"
#include "scenegraph/nodes/ResourceNode.h"
#include "scenegraph/nodes/ShapeRefNode.h"

namespace {

const char kBoneAdjust[] = "bone_adjust";
const char kDynamics[] = "kvDynamicsBehavior.s";
const char kIKBase[] = "IKTargetMorphBase";
const char kIKDelta[] = "IKTargetMorphDelta";

// The data-list access of an extension (no reference kept: the node holds it).
cIDataListAccess* Access(cINodeExtension* extension) {
  cIDataListAccess* access = nullptr;
  if (!extension || !extension->QueryInterface(kIIDDataListExtension, reinterpret_cast<void**>(&access)) || !access)
    return nullptr;
  // QueryInterface added a reference; it is given back at once, so the pointer is good only while
  // the extension stays on its node.
  access->Release();
  return access;
}

// The data-list extensions of a node with the name, in chain order.
std::vector<cINodeExtension*> Records(cObjectGraphNode* node, const char* name) {
  std::vector<cINodeExtension*> out;
  for (cINodeExtension* e = FindDataListExtension(node, name, nullptr); e; e = FindDataListExtension(node, name, e))
    out.push_back(e);
  return out;
}

bool SameName(const char* a, const char* b, bool ignoreCase) {
  // A missing name matches nothing, not even another missing name, so unnamed nodes are never
  // paired up.
  if (!a || !b) return false;
  return ignoreCase ? strcasecmp(a, b) == 0 : std::strcmp(a, b) == 0;
}

cTransformNode* AsTransform(cCompositionTreeNode* node) { return dynamic_cast<cTransformNode*>(node); }

cJQRefPtr<cTransformNodeCollector> CollectNamedNodes(cCompositionTreeNode* root, sint32 maskBit) {
  cJQRefPtr<cTransformNodeCollector> collector(new cTransformNodeCollector());
  collector->SetMaskBitFilter(maskBit);
  collector->Traverse(root);
  return collector;
}

cSkinExtension* NewSkinOn(cCompositionTreeNode* root, const char* skinName, uint32 skinType) {
  cJQRefPtr<cSkinExtension> skin(new cSkinExtension());
  // Name and type are set before the root gets the extension. If the root refuses it, the local
  // reference is the last one held here and goes on return.
  skin->SetName(skinName);
  skin->SetValue(skinType);
  if (!root->AddExtension(skin.get())) return nullptr;
  return skin.get();  // the root keeps it
}

// A detached copy of an extension with one reference for the caller.
cJQRefPtr<cExtension> CopyOf(cINodeExtension* extension) {
  cJQRefPtr<cExtension> copy;
  if (cINodeExtension* made = extension ? extension->Clone() : nullptr) copy = dynamic_cast<cExtension*>(made);
  return copy;
}

// A pair stores base-class pointers. PairNode and PairShape lead back to the full types by
// dynamic_cast and give null when an entry is empty or of another type, so callers test both.
void RecordPair(cSkinExtension* skin, cShapeRefNode* node, cShape* shape) {
  skin->AddPair(static_cast<cCompositionTreeNode*>(node), static_cast<cReferentNode*>(shape));
}

cShapeRefNode* PairNode(cSkinExtension* skin, uint32 i) {
  return dynamic_cast<cShapeRefNode*>(skin->GetPairFirst(i));
}
cShape* PairShape(cSkinExtension* skin, uint32 i) { return dynamic_cast<cShape*>(skin->GetPairSecond(i)); }

}  // namespace

cSkinExtension* GetNextSkinExtension(cObjectGraphNode* node, cSkinExtension* previous) {
  if (!node) return nullptr;
  cINodeExtension* start = nullptr;
  if (previous) {
    start = previous->GetNext();
    // A null start means the head of the chain, so going on after the last extension would begin
    // again and the callers' loops would not end.
    if (!start) return nullptr;
  }
  cISkin* skin = nullptr;
  if (!node->FindExtension(kIIDSkinExtension, reinterpret_cast<void**>(&skin), start) || !skin) return nullptr;
  skin->Release();  // the node keeps it
  return static_cast<cSkinExtension*>(skin);
}

cSkinExtension* FindSkinExtensionByName(cObjectGraphNode* node, const char* name) {
  for (cSkinExtension* s = GetNextSkinExtension(node, nullptr); s; s = GetNextSkinExtension(node, s))
    if (SameName(s->GetName(), name, true)) return s;
  return nullptr;
}

cSkinExtension* CreateSkinExtension(cCompositionTreeNode* root, const char* skinName, uint32 skinType,
                                    sint32 maskBit) {
  if (!root) return nullptr;
  cSkinExtension* skin = NewSkinOn(root, skinName, skinType);
  if (!skin) return nullptr;
  cJQRefPtr<cTransformNodeCollector> collected = CollectNamedNodes(root, maskBit);
  for (uint32 i = 0; i < collected->GetCollectedCount(); ++i) {
    auto* ref = dynamic_cast<cShapeRefNode*>(collected->GetCollected(i));
    if (!ref) continue;
    // One shape reference node gives as many pairs as it has shapes: three shapes make three pairs
    // with the same node.
    for (uint32 k = 0; k < ref->GetShapeCount(); ++k) RecordPair(skin, ref, ref->GetShape(k));
  }
  return skin;
}

cSkinExtension* AttachSkin(cCompositionTreeNode* root, const char* skinName, cResourceNode* skin, uint32 skinType,
                           sint32 maskBit) {
  if (!root) return nullptr;
  // Holds a reference to the caller's node for the length of the call; a node loaded below is held
  // the same way.
  cJQRefPtr<cResourceNode> source(skin);
  if (!source) {
    cIJQResourceManager* manager = SGResourceManager();
    if (!manager || !skinName) return nullptr;
    // The skin name "body" loads the resource "body_cres".
    const std::string resourceName = std::string(skinName) + "_cres";
    cJQResourceKey key;
    ParseResourceName(key, resourceName.c_str(), kClassResourceNode, nullptr);
    void* p = nullptr;
    if (!manager->GetResource(key, kIIDResourceNode, &p) || !p) return nullptr;
    // GetResource has already added a reference, so it is taken over here and not counted a second
    // time.
    source.Attach(static_cast<cResourceNode*>(p));
    skinType = source->GetUserData();
  }
  // Made only once the source is certain, so a failed load leaves the root as it was.
  cSkinExtension* extension = NewSkinOn(root, skinName, skinType);
  if (!extension) return nullptr;
  // The skeleton is collected before any shape is placed, so nodes made in the loop below are not
  // among the targets.
  cJQRefPtr<cTransformNodeCollector> collected = CollectNamedNodes(root, maskBit);

  cNodeRange range;
  source->GetSubtree(range, false, nullptr);
  for (; !range.AtEnd(); range.Next()) {
    cCompositionTreeNode* node = range.Get();
    const char* name = node->IsA(kIIDTransformNode) ? node->GetName() : nullptr;
    if (!name || !*name) continue;
    cShapeRefNode* from = FindShapeRefNodeInChildren(node);
    if (!from || from->GetShapeCount() == 0) continue;
    // Only the skin's side is lowered and the comparison is exact: a skin node "L_Hand" finds the
    // bone "l_hand" but not a bone spelled "L_Hand".
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    // The loop goes on after a match, so every collected bone of that name gets the shapes.
    for (uint32 i = 0; i < collected->GetCollectedCount(); ++i) {
      cCompositionTreeNode* target = collected->GetCollected(i);
      if (!SameName(target->GetName(), lower.c_str(), false)) continue;
      cShapeRefNode* to = FindShapeRefNodeInChildren(target);
      if (!to) {
        cJQRefPtr<cShapeRefNode> made(new cShapeRefNode());
        // When the bone refuses the new child, nothing is placed or recorded for it and the next
        // bone is tried.
        if (!target->AddChild(made.get())) continue;
        to = made.get();
      }
      for (uint32 k = 0; k < from->GetShapeCount(); ++k) {
        cShape* shape = from->GetShape(k);
        // The shape itself is added, not a copy, so the bone and the skin's resource tree share
        // it. That is why ApplySkinMaterial looks at the referrer count before changing one.
        to->AddShape(shape);
        RecordPair(extension, to, shape);
      }
    }
  }
  range.Clear();

  // With only this extension in the list, dynamics and IK records meant for skin types it does not
  // serve are passed over.
  cSkinExtension* const list[1] = {extension};
  ApplySkinBoneRecords(root, source.get(), list, 1, collected.get(), maskBit);
  return extension;
}

bool ApplySkinBoneRecords(cCompositionTreeNode* root, cResourceNode* skin, cSkinExtension* const* skins,
                          uint32 skinCount, cTransformNodeCollector* collected, sint32 maskBit) {
  if (!root || !skin || !collected || !skins || skinCount == 0) return false;
  const uint32 targetCount = collected->GetCollectedCount();

  // Bone adjustments.
  for (cINodeExtension* record : Records(skin, kBoneAdjust)) {
    cIDataListAccess* data = Access(record);
    cJQString tag;
    if (!data || !data->GetString("bone_adjust_bone_tag", tag)) continue;
    for (uint32 i = 0; i < targetCount; ++i) {
      cTransformNode* target = AsTransform(collected->GetCollected(i));
      // The tag must match the bone's name letter for letter, unlike the two steps below, which
      // ignore case.
      if (!target || !SameName(target->GetName(), tag.ToChar(), false)) continue;
      float t[3];
      float q[4] = {0, 0, 0, 1};
      // Translation and rotation are set independently, so a record with only one of them leaves
      // the bone's other value alone.
      if (data->GetVector3f("bone_adjust_translation", t)) target->SetTranslation({t[0], t[1], t[2]});
      if (data->GetQuaternionf("bone_adjust_rotation", q)) target->SetRotation({q[0], q[1], q[2], q[3]});
      // An adjustment goes to the first bone of the name only.
      break;
    }
  }

  cNodeKindFilter kindFilter(kIIDTransformNode);
  cNodeKindMaskFilter maskFilter(uint32(maskBit), kIIDTransformNode);
  // A mask bit of 0 or more selects the filter that also checks the mask; a negative one selects
  // by node kind alone. Both filters live outside the block below, so they outlast the range that
  // uses them.
  cNodeFilter* filter = maskBit >= 0 ? static_cast<cNodeFilter*>(&maskFilter) : &kindFilter;
  std::vector<cCompositionTreeNode*> sources;
  {
    cNodeRange range;
    skin->GetSubtree(range, false, filter);
    for (; !range.AtEnd(); range.Next()) sources.push_back(range.Get());
  }

  // Dynamics behaviours: a copy for each skeleton node of the name, kept by
  // the first skin of the record's type so that detaching removes it.
  for (cCompositionTreeNode* source : sources) {
    const char* name = source->GetName();
    if (!name || !*name) continue;
    const std::vector<cINodeExtension*> records = Records(source, kDynamics);
    if (records.empty()) continue;
    for (uint32 i = 0; i < targetCount; ++i) {
      cTransformNode* target = AsTransform(collected->GetCollected(i));
      if (!target || !SameName(target->GetName(), name, true)) continue;
      for (cINodeExtension* record : records) {
        cIDataListAccess* data = Access(record);
        sint32 type = 0;
        if (!data || !data->GetSint32("DynamicsBehaviorSkinType", type)) continue;
        // Takes the first listed skin of the record's type: with skins of types 1, 3 and 3, a
        // record of type 3 goes to the second. Without such a skin the record is not copied and
        // its rest pose is not applied.
        cSkinExtension* keeper = nullptr;
        for (uint32 k = 0; k < skinCount && !keeper; ++k)
          if (skins[k] && skins[k]->GetValue() == uint32(type)) keeper = skins[k];
        if (!keeper) continue;
        cJQRefPtr<cExtension> copy = CopyOf(record);
        if (!copy) continue;
        // DetachSkin goes through these objects to find what to take off the bones, so a copy put
        // on a bone without this entry would stay there after the skin is gone.
        keeper->AddObject(static_cast<cINodeExtension*>(copy.get()));
        target->AddExtension(copy.get());
        float t[3];
        float q[4] = {0, 0, 0, 1};
        // The rest pose overwrites the bone's transform. When several records apply to one bone,
        // the last one that has the value decides.
        if (data->GetVector3f("DynamicsBehaviorRestTrans", t)) target->SetTranslation({t[0], t[1], t[2]});
        if (data->GetQuaternionf("DynamicsBehaviorRestRot", q)) target->SetRotation({q[0], q[1], q[2], q[3]});
      }
    }
  }

  // IK targets: the skeleton nodes' own records are replaced by copies of
  // the source node's base record and its deltas.
  for (cCompositionTreeNode* source : sources) {
    cINodeExtension* base = FindDataListExtension(source, kIKBase, nullptr);
    cIDataListAccess* data = Access(base);
    sint32 s = 0;
    // A source node without a base record that names a skin type is skipped whole, its deltas
    // included.
    if (!data || !data->GetSint32("IKTargetMorphSkinType", s)) continue;
    const char* name = source->GetName();
    const std::vector<cINodeExtension*> deltas = Records(source, kIKDelta);
    for (uint32 k = 0; k < skinCount; ++k) {
      if (!skins[k]) continue;
      const uint32 t = skins[k]->GetValue();
      // A record of type 7 serves skins of types 7 and 3 but not 8; a record of type 3 serves only
      // type 3.
      if (!(t == uint32(s) || (t == 3 && (s == 7 || s == 8)))) continue;
      for (uint32 i = 0; i < targetCount; ++i) {
        cCompositionTreeNode* target = collected->GetCollected(i);
        if (!SameName(target->GetName(), name, true)) continue;
        // Old records go before the copies come, so applying twice, or for two matching skins,
        // leaves one set on the bone and not two.
        RemoveDataListExtensions(target, kIKBase);
        RemoveDataListExtensions(target, kIKDelta);
        if (cJQRefPtr<cExtension> copy = CopyOf(base)) target->AddExtension(copy.get());
        for (cINodeExtension* delta : deltas)
          if (cJQRefPtr<cExtension> copy = CopyOf(delta)) target->AddExtension(copy.get());
      }
    }
  }
  return true;
}

void DetachSkin(cSkinExtension* skin) {
  if (!skin) return;
  // Taking the extension off its owner at the end may drop the last other reference, so one is
  // held until the function returns.
  cJQRefPtr<cSkinExtension> hold(skin);
  // Counting down keeps the indices still to be visited valid while entries are removed. A count
  // of 2 visits 1 and then 0, and a count of 0 visits nothing.
  for (uint32 i = skin->GetPairCount(); i-- > 0;) {
    // Node and shape are held before the pair goes, since the pair may be what keeps them alive.
    cJQRefPtr<cShapeRefNode> node(PairNode(skin, i));
    cJQRefPtr<cShape> shape(PairShape(skin, i));
    skin->RemovePair(i);
    if (node && shape && node->HasShape(shape.get())) node->RemoveShape(shape.get());
  }
  for (uint32 i = skin->GetObjectCount(); i-- > 0;) {
    cINodeExtension* record = nullptr;
    cIJQUnknown* object = skin->GetObject(i);
    if (object && object->QueryInterface(kIIDExtension, reinterpret_cast<void**>(&record)) && record) {
      // The copy is taken off its bone while the reference from QueryInterface still holds it; the
      // Release below gives that reference back.
      if (cObjectGraphNode* owner = record->GetOwner()) owner->RemoveExtension(record);
      record->Release();
    }
    skin->RemoveObject(i);
  }
  if (cObjectGraphNode* owner = skin->GetOwner()) owner->RemoveExtension(skin);
}

void DetachSkinsOfType(cObjectGraphNode* node, uint32 skinType) {
  // DetachSkin changes the chain being walked, so the matches are collected first and held by
  // reference until each has been detached.
  std::vector<cJQRefPtr<cSkinExtension>> matching;
  for (cSkinExtension* s = GetNextSkinExtension(node, nullptr); s; s = GetNextSkinExtension(node, s))
    if (s->GetValue() == skinType) matching.emplace_back(s);
  for (auto& s : matching) DetachSkin(s.get());
}

bool ApplySkinMaterial(cSkinExtension* skin, const char* materialName, const char* subsetName) {
  if (!skin) return false;
  for (uint32 i = 0; i < skin->GetPairCount(); ++i) {
    cShapeRefNode* node = PairNode(skin, i);
    cJQRefPtr<cShape> shape(PairShape(skin, i));
    if (!node || !shape || !node->HasShape(shape.get())) continue;
    // A shape with one referrer is changed in place. With two or more, changing it would show on
    // the other users too, so this node gets its own copy; if the copy fails, the shape is left as
    // it is.
    if (shape->GetReferrerCount() >= 2) {
      // The shape answers kIIDShape with its referent-layer pointer.
      void* copy = nullptr;
      if (!shape->Clone(1, kIIDShape, &copy, nullptr) || !copy) continue;
      cJQRefPtr<cShape> held;
      held.Attach(static_cast<cShape*>(static_cast<cReferentNode*>(copy)));
      node->RemoveShape(shape.get());
      node->AddShape(held.get());
      // The pair must name the copy, or DetachSkin would look for the old shape, not find it on
      // the node and leave the copy behind.
      skin->SetPairSecond(i, static_cast<cReferentNode*>(held.get()));
      shape = held;
    }
    if (subsetName)
      shape->SetMaterialBinding(materialName, subsetName);
    else
      shape->SetMaterialForAllSubsets(materialName);
  }
  skin->SetText(materialName, subsetName);
  return true;
}

sint32 FindAttributeIndex(cCompositionTreeNode* node, uint32 attributeId, const char* group, const char* name) {
  if (!node) return -1;
  sAttributeBindingRange range;
  node->GetAttributeIndexRange(range, attributeId);
  if (!range.current || !range.end) return -1;
  // The index is the position from the start of the range: with bindings (a, x), (a, y) and (b,
  // y), asking for group b and name y gives 2.
  for (sint32 i = 0; !range.current->Equals(range.end.get()); ++i, range.current->Next()) {
    const char* g = nullptr;
    const char* n = nullptr;
    range.current->Get(&g, &n);
    if (SameName(n, name, true) && SameName(g, group, true)) return i;
  }
  return -1;
}

bool SetAttributeByName(cCompositionTreeNode* root, sint32 maskBit, uint32 attributeId, const char* group,
                        const char* name, const cAttributeValue* value, cAttributeNodeCollector** cache) {
  if (!cache) return false;
  bool fresh = false;
  if (!*cache) {
    auto* collector = new cAttributeNodeCollector();
    collector->AddRef();
    collector->SetMaskBitFilter(maskBit);
    *cache = collector;
    fresh = true;
  }
  cAttributeNodeCollector* collector = *cache;
  // A new collector is always filled, even if its initial id happens to equal the one asked for.
  // Root and mask bit matter only when filling, so a cache belongs to one root and one mask.
  if (fresh || collector->GetAttributeId() != attributeId) {
    collector->ClearCollected();
    collector->SetAttributeId(attributeId);
    if (root) collector->Traverse(root);
  }
  bool taken = false;
  for (uint32 i = 0; i < collector->GetCollectedCount(); ++i) {
    cCompositionTreeNode* node = collector->GetCollected(i);
    // The index is looked up for each node, because the same binding can stand at different
    // positions in different nodes.
    const sint32 index = FindAttributeIndex(node, attributeId, group, name);
    if (index >= 0 && node->SetAttribute(attributeId, uint32(index), value)) taken = true;
  }
  return taken;
}

cShapeRefNode* FindShapeRefNodeInChildren(cCompositionTreeNode* node) {
  if (!node) return nullptr;
  if (auto* self = dynamic_cast<cShapeRefNode*>(node)) return self;
  for (cCompositionTreeNode* c = node->GetFirstChild(); c; c = c->GetNextSibling())
    if (auto* ref = dynamic_cast<cShapeRefNode*>(c)) return ref;
  return nullptr;
}

cShapeRefNode* FindShapeRefNodeDeep(cCompositionTreeNode* node) {
  // The order of the recursive definition, with a stack of the nodes whose
  // children are still to be looked at.
  std::vector<cCompositionTreeNode*> pending;
  if (node) pending.push_back(node);
  while (!pending.empty()) {
    cCompositionTreeNode* n = pending.back();
    pending.pop_back();
    std::vector<cCompositionTreeNode*> children;
    for (cCompositionTreeNode* c = n->GetFirstChild(); c; c = c->GetNextSibling()) {
      if (auto* ref = dynamic_cast<cShapeRefNode*>(c)) return ref;
      children.push_back(c);
    }
    // Pushed in reverse so that the first child is popped first and its whole subtree is searched
    // before the second child's. A direct child that matches still wins over a deeper match under
    // an earlier sibling.
    pending.insert(pending.end(), children.rbegin(), children.rend());
  }
  return nullptr;
}

cShapeRefNode* FindShapeRefNode(cCompositionTreeNode* node) {
  // A null node passes through: the cast gives null and the deep search starts with nothing
  // pending.
  if (auto* self = dynamic_cast<cShapeRefNode*>(node)) return self;
  return FindShapeRefNodeDeep(node);
}
