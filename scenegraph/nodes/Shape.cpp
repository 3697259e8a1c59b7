/*
 * Holds a shape as geometry levels sorted by level number, plus a map from subset names to
 * material, render group mask and value. Changes to levels or bindings lead to RebuildBindings,
 * which resolves the map into arrays with one entry per geometry part and derives bone poses and
 * pick meshes from the first level. SetLOD and RemoveLOD announce their change before and after
 * it, and HandleEvent turns each announcement into events for listeners. Read parses the stored
 * form into temporaries before it replaces anything, then loads geometry by name or reference and
 * keeps a single level.
 */
#include "scenegraph/nodes/Shape.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "persist/JQResourceKey.h"
#include "persist/JQResourceManager.h"
#include "scenegraph/core/SGLODSettings.h"
#include "scenegraph/geometry/DisplayList.h"
#include "scenegraph/geometry/GeometryDataContainer.h"
#include "scenegraph/geometry/GeometryNodeRenderData.h"
#include "scenegraph/materials/MaterialManager.h"
#include "scenegraph/nodes/NodeHelpers.h"

namespace {

// A negative value means that no answer was provided and IsLODEnabled decides; 0 switches levels
// of detail off and a positive value switches them on.
int gLODSwitchAnswer = -1;

bool IsResourcePartId(uint32 iid) {
  return iid == kIIDSGResource || iid == kIIDSGReadable || iid == kIIDSGWritable || iid == kIIDSGResourceRef ||
         iid == kIIDJQPersistResource;
}

constexpr uint32 kTypeIdBoolValue = 0x2C27F3DE;
constexpr cAttributeInfo kShapeInfos[] = {
    {kMsgGeometryNodeUpdated, "GeometryNodeUpdated", 1, kTypeIdAttributeValueNone, 2, 4},
    {kMsgHandleGeometryNodeUpdated, "HandleGeometryNodeUpdated", 1, kTypeIdAttributeValueNone, 1, 12},
    {kMsgMaterialBindingsUpdated, "MaterialBindingsUpdated", 1, kTypeIdBoolValue, 2, 8},
    {kMsgPartCountUpdated, "PartCountUpdated", 1, kTypeIdAttributeValueNone, 2, 8},
};

// The name handle a subset name is keyed by: lower-cased, -1 for none.
sint32 SubsetKey(const char* subsetName, cNameHandle& holder) {
  if (!subsetName || !*subsetName) return -1;
  // The handle lives in the caller's holder, which keeps the name interned while the number is
  // used as a key.
  holder.Assign(subsetName, false);
  return holder.Get();
}

uint32 PartCount(cGeometryNode* node) {
  const cGeometryRenderInfo* info = node ? node->GetRenderData().GetRenderInfo() : nullptr;
  // A missing node or missing render info counts as no parts, so loops over the parts are simply
  // skipped.
  return info ? info->mnPartCount : 0;
}

// Null stands for several cases alike: no material bound, no material manager, or a handle the
// manager does not know.
const char* MaterialNameOf(sint32 handle) {
  if (handle == -1) return nullptr;
  auto* manager = dynamic_cast<cMaterialManager*>(GetMaterialManager());
  if (!manager) return nullptr;
  cMaterialInfo info;
  const cMaterialInfo* found = manager->GetMaterialInfo(&info, handle);
  return found ? found->name : nullptr;
}

std::string NameText(const char* name, uint32 group) {
  cJQString text;
  WriteResourceNameText(text, name, group, nullptr);
  // The text is copied because its buffer ends with the local string.
  return text.ToChar() ? std::string(text.ToChar()) : std::string();
}

// The geometry node the resource manager holds under the name (as it stands,
// then as the text of group 0), with a reference; null when there is none.
cJQRefPtr<cGeometryNode> FindGeometry(const std::string& name, bool tryGroupText) {
  cIJQResourceManager* manager = SGResourceManager();
  cJQRefPtr<cGeometryNode> found;
  if (!manager) return found;
  cJQResourceKey key;
  ParseResourceName(key, name.c_str(), kClsidGeometryNode, nullptr);
  void* p = nullptr;
  // The second try covers resources registered under the full text of group 0. LoadLODVariants
  // turns it off and accepts just the exact name.
  if ((!manager->GetResource(key, kIIDGeometryNode, &p) || !p) && tryGroupText) {
    p = nullptr;
    ParseResourceName(key, NameText(name.c_str(), 0).c_str(), kClsidGeometryNode, nullptr);
    if (!manager->GetResource(key, kIIDGeometryNode, &p)) p = nullptr;
  }
  if (p) {
    found = static_cast<cGeometryNode*>(p);
    // GetResource added a reference and the smart pointer has taken its own, so this one is
    // returned. Releasing before the assignment could destroy the node.
    static_cast<cGeometryNode*>(p)->Release();
  }
  return found;
}

std::string LodName(const std::string& name, sint32 level) {
  std::string out;
  MakeLodName(name.c_str(), uint32(level), out);
  return out;
}

}  // namespace

bool SGShapesUseLODs() { return gLODSwitchAnswer >= 0 ? gLODSwitchAnswer != 0 : IsLODEnabled(nullptr); }
void SGShapesProvideLODSwitch(int answer) { gLODSwitchAnswer = answer; }

cShape::cShape() { RebuildBindings(); }

// RemoveLOD also disconnects the shape from each geometry, so no later geometry event is sent to a
// destroyed shape.
cShape::~cShape() {
  while (!mLevels.empty()) RemoveLOD(mLevels.front().lod);
}

bool cShape::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDShape || iid == kIIDReferentNode) {
    *out = static_cast<cReferentNode*>(this);
    AddRef();
    return true;
  }
  if (IsResourcePartId(iid)) return mResource.cSGResource::QueryInterface(iid, out);
  if (cReferentNode::QueryInterface(iid, out)) return true;
  // The qualified call bypasses the override in cResourcePart. That override sends ids it does not
  // know back to the shape, so an unknown id would otherwise recurse without end.
  return mResource.cSGResource::QueryInterface(iid, out);
}

bool cShape::IsA(uint32 iid) { return iid == kIIDShape || cReferentNode::IsA(iid); }

const cAttributeInfoTable& cShape::GetAttributeInfoTable() {
  static const cAttributeInfoTable table(SGObjectGraphInfoTable(),
                                         {kShapeInfos[0], kShapeInfos[1], kShapeInfos[2], kShapeInfos[3]});
  return table;
}

void cShape::HandleEvent(uint32 eventId, uintptr_t p1, cAttributeValue* p2, cIJQAttributeObject* sender) {
  cReferentNode::HandleEvent(eventId, p1, p2, sender);
  // Any change in the level list can alter bounds, materials and part count, so all three are
  // reported. The argument 1 tells this bindings event from the one SetMaterialBinding sends with
  // 0.
  if (eventId == kMsgSubordinateListChanged) {
    SendEvent(kMsgBoundsUpdated, 0, nullptr);
    SendEvent(kMsgMaterialBindingsUpdated, 1, nullptr);
    SendEvent(kMsgPartCountUpdated, 0, nullptr);
  } else if (eventId == kMsgGeometryNodeUpdated) {
    // The rebuilt geometry may have another number of parts, so the arrays are sized anew before
    // the placing nodes are asked to take them up.
    RebuildBindings();
    // The nodes that place the shape take up the new parts, block and bounds.
    SendQuery(kMsgHandleGeometryNodeUpdated, 0, nullptr);
  }
}

// Kinds 0 and 2 stand before and after adding a level, 1 and 3 before and after removing one. The
// shape handles the event itself, so each of the four calls sends the three update events.
void cShape::Announce(uint32 kind) {
  cSubordinateListChangedValue change(kind);
  change.mnInterfaceId = kIIDGeometryNode;
  HandleEvent(kMsgSubordinateListChanged, 0, &change, this);
}

bool cShape::Clone(uint32, uint32 iid, void** out, cCloneContext*) {
  if (!out) return false;
  *out = nullptr;
  cShape* copy = new cShape();
  // This reference keeps the copy alive while it is built. The Release at the end leaves the one
  // QueryInterface gave to the caller, or destroys the copy if the interface is not supported.
  copy->AddRef();
  CopyObjectGraphInto(copy);
  // Bindings come before the levels, so that the rebuild inside SetLOD already finds them.
  copy->mBindings = mBindings;
  // The copy shares the geometry nodes with the original; SetLOD connects it to their update
  // events.
  for (const cShapeLOD& level : mLevels) copy->SetLOD(level.geometry.get(), level.lod);
  copy->mGeometryNames = mGeometryNames;
  copy->RebuildBindings();
  const bool ok = copy->QueryInterface(iid, out);
  copy->Release();
  return ok;
}

bool cShape::ReadObject(cIJQPersistReader* reader) {
  if (!reader) return false;
  cSGSerializerInput in(reader);
  return Read(in, reader) && !in.Failed();
}

bool cShape::WriteObject(cIJQPersistWriter* writer) {
  if (!writer) return false;
  cSGSerializerOutput out(writer);
  return Write(out, writer) && !out.Failed();
}

bool cShape::cResourcePart::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (IsResourcePartId(iid)) return cSGResource::QueryInterface(iid, out);
  return mShape.QueryInterface(iid, out);
}

// ---------------------------------------------------------------- bindings

cMaterialBinding& cShape::BindingFor(const char* subsetName) {
  // A subset without a binding gets an empty one, even when the caller just wants to clear
  // something. Use FindBinding to look without adding.
  cNameHandle holder;
  const sint32 key = SubsetKey(subsetName, holder);
  auto it = mBindings.find(key);
  if (it == mBindings.end()) {
    it = mBindings.emplace(key, cMaterialBinding{}).first;
    // The binding keeps the name interned so its number stays the key.
    it->second.subset = holder;
  }
  return it->second;
}

void cShape::BindWithoutRebuild(const char* materialName, const char* subsetName) {
  cMaterialBinding& binding = BindingFor(subsetName);
  // An empty name takes the material away but leaves the entry with its mask and value.
  binding.material = materialName && *materialName ? cMaterialHandle(materialName) : cMaterialHandle();
}

void cShape::SetMaterialBinding(const char* materialName, const char* subsetName) {
  BindWithoutRebuild(materialName, subsetName);
  RebuildBindings();
  SendEvent(kMsgMaterialBindingsUpdated, 0, nullptr);
}

void cShape::SetMaterialForAllSubsets(const char* materialName) {
  for (size_t l = 0; l < mLevels.size(); ++l) {
    cGeometryNode* node = mLevels[l].geometry.get();
    const uint32 parts = PartCount(node);
    for (uint32 c = 0; c < parts; ++c) {
      const char* subset = node->GetRenderData().GetPartMaterialName(c);
      // Parts without a subset name are passed over. Each call rebuilds the arrays and sends an
      // event, also when several parts share a subset.
      if (subset && *subset) SetMaterialBinding(materialName, subset);
    }
  }
}

void cShape::AddRenderGroup(const char* groupName, const char* subsetName) {
  cISGRenderGroupRegistry* registry = SGNodesRenderGroups();
  const uint32 index = registry && groupName ? registry->GetIndex(groupName) : 0;
  // Without a registry or a name the index is 0, which selects bit 0. The index is wrapped to stay
  // in the 32-bit mask: index 5 gives 0x20, and index 33 shares bit 1 with index 1.
  AddRenderGroupMask(1u << (index & 31), subsetName);
}

void cShape::AddRenderGroupMask(uint32 mask, const char* subsetName) {
  BindingFor(subsetName).mask |= mask;
  RebuildBindings();
}

void cShape::RemoveRenderGroup(const char* groupName, const char* subsetName) {
  cISGRenderGroupRegistry* registry = SGNodesRenderGroups();
  const uint32 index = registry && groupName ? registry->GetIndex(groupName) : 0;
  RemoveRenderGroupMask(1u << (index & 31), subsetName);
}

void cShape::RemoveRenderGroupMask(uint32 mask, const char* subsetName) {
  // Clears the given bits and leaves the others: a mask of 6 without 2 becomes 4.
  BindingFor(subsetName).mask &= ~mask;
  RebuildBindings();
}

void cShape::SetBindingValue(uint32 value, const char* subsetName) {
  BindingFor(subsetName).value = value;
  RebuildBindings();
}

const cMaterialBinding* cShape::FindBinding(const char* subsetName) const {
  cNameHandle holder;
  auto it = mBindings.find(SubsetKey(subsetName, holder));
  return it == mBindings.end() ? nullptr : &it->second;
}

const char* cShape::GetMaterialBindingName(const char* subsetName) {
  const cMaterialBinding* binding = FindBinding(subsetName);
  return binding ? MaterialNameOf(binding->material.Get()) : nullptr;
}

// Resolves the bindings for each part of each level. It must run after any change to mBindings,
// mLevels or the geometry, since the per-part arrays are copies that do not follow by themselves.
void cShape::RebuildBindings() {
  for (cShapeLOD& level : mLevels) {
    cGeometryNode* node = level.geometry.get();
    const uint32 parts = PartCount(node);
    // Each part starts without a material, handle -1, and keeps that if no binding matches. Empty
    // group settings mean that no part of the level has a mask or value.
    level.materials.assign(parts, cMaterialHandle());
    level.materialIds.assign(parts, -1);
    level.groupSettings.clear();
    for (uint32 c = 0; c < parts; ++c) {
      const cNameHandle* name = node->GetRenderData().GetPartMaterialHandle(c);
      auto it = name ? mBindings.find(name->Get()) : mBindings.end();
      const char* text = name ? name->GetString() : nullptr;
      // An unbound part whose material name contains "lod" or "LOD" is bound to the material of
      // that same name: a part named "wall_lod1" gets the material "wall_lod1". The spelling "Lod"
      // does not match.
      if (it == mBindings.end() && text && *text && (std::strstr(text, "lod") || std::strstr(text, "LOD"))) {
        const std::string copy(text);
        // SetMaterialBinding would call this method again, hence the variant without a rebuild.
        // The new entry stays in mBindings, so Write stores it as well.
        BindWithoutRebuild(copy.c_str(), copy.c_str());
        it = mBindings.find(name->Get());
      }
      if (it == mBindings.end()) continue;
      level.materials[c] = it->second.material;
      level.materialIds[c] = it->second.material.Get();
      if (it->second.mask || it->second.value) {
        // The array is made when the first part needs it, and then for all parts, so that the part
        // number can index it. With 4 parts of which just part 2 has a mask, the other three hold
        // default settings.
        if (level.groupSettings.empty()) level.groupSettings.assign(parts, cShapeGroupSetting{});
        level.groupSettings[c] = {it->second.mask, it->second.value};
      }
    }
  }
  std::fill(std::begin(mSummary), std::end(mSummary), 0u);
  // Levels are sorted, so the counts come from the lowest level number; they stay 0 when there is
  // no geometry.
  if (!mLevels.empty() && mLevels[0].geometry) {
    const cGeometryRenderInfo* info = mLevels[0].geometry->GetRenderData().GetRenderInfo();
    mSummary[0] = info->mnPartCount;
    mSummary[1] = info->mnMorphNameCount;
    mSummary[2] = info->mnTransformCount;
  }
  RebuildBoneData();
}

// Fills the rest poses and pick meshes from the first level. The old ones are dropped first, so
// pointers handed out by GetRenderInfo are valid until the next rebuild at most.
void cShape::RebuildBoneData() {
  mRest.clear();
  mPickMeshes.clear();
  mPickMeshPointers.clear();
  if (mLevels.empty() || !mLevels[0].geometry) return;
  cGeometryNodeRenderData& data = mLevels[0].geometry->GetRenderData();
  const cGeometryRenderInfo* info = data.GetRenderInfo();
  // Bone j at rest sits at its bind transform; relative to bone 0 that is
  // bind[j] followed by the inverse of bind[0].
  if (info->mpTransforms && info->mnTransformCount) {
    cRigidTransform inverse0 = info->mpTransforms[0];
    inverse0.Invert();
    for (uint32 j = 0; j < info->mnTransformCount; ++j) {
      cRigidTransform rest = info->mpTransforms[j];
      // Bone 0 ends up at the identity. Without rotation, a bone 0 at x = 2 and a bone 1 at x = 5
      // give rest positions 0 and 3.
      rest.Concatenate(inverse0);
      mRest.push_back(rest);
    }
  }
  // The collision meshes as pick volumes with their search trees.
  const cGeometrySkinInfo* skin = data.GetSkinInfo();
  bool any = false;
  for (uint32 i = 0; skin->mpMeshes && i < skin->mnMeshCount; ++i) {
    const cGeometryMesh* mesh = skin->mpMeshes[i];
    cJQRefPtr<cMeshVolume> volume;
    // Vertex numbers are passed as uint16, so 65536 vertices, numbered 0 to 65535, are the most a
    // mesh can have here.
    if (mesh && !mesh->mIndices.empty() && mesh->mVertices.size() <= 0x10000u) {
      volume = new cMeshVolume();
      cMeshData& m = volume->GetMeshData();
      m.Resize(uint32(mesh->mVertices.size()), uint32(mesh->mIndices.size() / 3));
      for (size_t v = 0; v < mesh->mVertices.size(); ++v) m.SetVertex(uint16(v), mesh->mVertices[v]);
      // Left-over indices are ignored, in step with the division above: 7 indices make 2
      // triangles, since t = 6 already fails the test.
      for (size_t t = 0; t + 2 < mesh->mIndices.size(); t += 3)
        m.SetTriangle(uint32(t / 3), mesh->mIndices[t], mesh->mIndices[t + 1], mesh->mIndices[t + 2]);
      m.BuildTree();
      any = true;
    }
    // A mesh that cannot be used still adds a null entry, so that the position in the list remains
    // the mesh number. Users of the pick meshes must expect null among them.
    mPickMeshes.push_back(volume);
  }
  // If no mesh was usable, the list of nulls is dropped and GetRenderInfo reports no pick meshes.
  if (!any) {
    mPickMeshes.clear();
    return;
  }
  for (const auto& v : mPickMeshes) mPickMeshPointers.push_back(v.get());
}

void cShape::GetRenderInfo(cShapeRenderInfo& out) const {
  // The pointers filled in below refer to storage of the shape and its geometry; the caller must
  // not free them or keep them across a change. Without levels the counts are 0 and the pointers
  // keep their defaults.
  out = cShapeRenderInfo{};
  out.partCount = mSummary[0];
  out.morphCount = mSummary[1];
  out.boneCount = mSummary[2];
  out.levelCount = uint32(mLevels.size());
  if (mLevels.empty()) return;
  if (!mLevels[0].materialIds.empty()) out.materials = mLevels[0].materialIds.data();
  if (mLevels[0].geometry) out.inverseBind = mLevels[0].geometry->GetRenderData().GetRenderInfo()->mpInverseTransforms;
  out.rest = mRest.empty() ? nullptr : mRest.data();
  out.pickMeshes = mPickMeshPointers.empty() ? nullptr : mPickMeshPointers.data();
  out.pickMeshCount = uint32(mPickMeshPointers.size());
}

void cShape::GetMaterialBindings(cJQIteratorRange& out) {
  out.Clear();
  cIJQIterator* begin = new cMaterialBindingIterator(mBindings.begin());
  cIJQIterator* end = new cMaterialBindingIterator(mBindings.end());
  if (!begin || !end) {
    // If one iterator is missing, the other is released and the range stays empty.
    if (begin) begin->Release();
    if (end) end->Release();
    return;
  }
  // The reference goes with the iterators into the range and is not released here; it keeps the
  // shape, and with it the map they walk, alive.
  AddRef();
  out.Attach(static_cast<cReferentNode*>(this), begin, end);
}

// ---------------------------------------------------------------- levels

void cShape::SetLOD(cGeometryNode* node, sint32 lod) {
  if (!node) return;
  // Setting the same geometry again changes nothing and sends no events.
  for (const cShapeLOD& level : mLevels)
    if (level.lod == lod && level.geometry.get() == node) return;
  // Another geometry at this level is removed first, so a level number occurs once in the list.
  RemoveLOD(lod);
  Announce(0);
  cShapeLOD level;
  level.lod = lod;
  level.geometry = node;
  level.renderData = node->GetDrawData();
  mLevels.push_back(std::move(level));
  // Much code relies on this order: mLevels[0] supplies counts, bones and bounds, and front and
  // back are taken as the lowest and highest level.
  std::stable_sort(mLevels.begin(), mLevels.end(),
                   [](const cShapeLOD& a, const cShapeLOD& b) { return a.lod < b.lod; });
  // The shape hears when the geometry rebuilds.
  node->Connect(kMsgGeometryNodeUpdated, this, kMsgGeometryNodeUpdated);
  // The arrays are rebuilt before the closing announcement, so listeners that react to it read the
  // new state.
  RebuildBindings();
  Announce(2);
}

void cShape::RemoveLOD(sint32 lod) {
  auto it = std::find_if(mLevels.begin(), mLevels.end(), [&](const cShapeLOD& l) { return l.lod == lod; });
  if (it == mLevels.end()) return;
  Announce(1);
  // This reference keeps the geometry alive past the erase, which gives up the one held by the
  // level. The shape is disconnected while the entry still exists.
  cJQRefPtr<cGeometryNode> node = it->geometry;
  if (node) node->Disconnect(kMsgGeometryNodeUpdated, this, kMsgGeometryNodeUpdated);
  mLevels.erase(it);
  RebuildBindings();
  Announce(3);
}

cGeometryNode* cShape::GetLODGeometry(sint32 lod) const {
  for (const cShapeLOD& level : mLevels)
    if (level.lod == lod) return level.geometry.get();
  return nullptr;
}

uint32 cShape::GetLODs(std::vector<sint32>& out) const {
  out.clear();
  for (const cShapeLOD& level : mLevels) out.push_back(level.lod);
  return uint32(out.size());
}

void cShape::GetActiveLOD(std::vector<sint32>& out) const {
  out.clear();
  if (mLevels.empty()) return;
  // Picks the level that SelectLOD would keep: with levels 0 and 2 loaded, 2 when levels of detail
  // are in use and 0 otherwise. A single level is reported either way.
  out.push_back(mLevels.size() >= 2 && SGShapesUseLODs() ? mLevels.back().lod : mLevels.front().lod);
}

void cShape::SelectLOD(bool useLODs) {
  if (mLevels.size() < 2) return;
  // Keeps the highest level number when levels of detail are used and the lowest otherwise. From
  // 0, 1 and 2, true leaves 2 and false leaves 0.
  if (useLODs) {
    while (mLevels.size() > 1) RemoveLOD(mLevels.front().lod);
  } else {
    while (mLevels.size() > 1) RemoveLOD(mLevels.back().lod);
  }
}

// Switches a loaded shape to the present setting. Fewer than two known geometry names leave
// nothing to switch to.
void cShape::ApplyLODSetting() {
  if (mGeometryNames.size() < 2) return;
  const bool use = SGShapesUseLODs();
  // The value -1 stands for no level loaded. A lowest level of 0 already suits the switched-off
  // setting, and a higher one suits the switched-on setting; in those cases nothing is reloaded.
  const sint32 first = mLevels.empty() ? -1 : mLevels.front().lod;
  if (first == 0) {
    if (use) {
      ReloadLODsByName();
      SelectLOD(true);
    }
  } else if (!use || first == -1) {
    ReloadLODsByName();
    SelectLOD(use);
  }
}

void cShape::ReloadLODsByName() {
  if (mGeometryNames.size() < 2) return;
  // A copy is walked because SetLOD sends events during the loop, and their handlers might touch
  // the member list.
  const std::vector<sGeometryName> names = mGeometryNames;
  for (const sGeometryName& entry : names)
    if (cJQRefPtr<cGeometryNode> node = FindGeometry(entry.name, true)) SetLOD(node.get(), entry.lod);
}

void cShape::AddBounds(cBoundingBox& box) const {
  if (mLevels.empty() || !mLevels[0].geometry) {
    // A shape without geometry adds the origin, so that the box still receives a point.
    box.ExtendByPoint(cVector3{0, 0, 0});
    return;
  }
  const cGeometrySkinInfo* skin = mLevels[0].geometry->GetRenderData().GetSkinInfo();
  for (uint32 i = 0; skin->mpBoneBounds && i < skin->mnBoneBoundsCount; ++i) {
    const cBoundingBox& b = skin->mpBoneBounds[i];
    // A minimum above the maximum on some axis marks an empty box; including it would widen the
    // result with meaningless corners.
    if (b.mvMin.x > b.mvMax.x || b.mvMin.y > b.mvMax.y || b.mvMin.z > b.mvMax.z) continue;
    box.ExtendByBox(b);
  }
}

void cShape::AddBoneBounds(cBoundingBox& box, const cRigidTransform& root, uint32 boneCount,
                           const cRigidTransform* bones) const {
  if (mLevels.empty() || !mLevels[0].geometry) {
    box.ExtendByPoint(cVector3{0, 0, 0});
    return;
  }
  const cGeometrySkinInfo* skin = mLevels[0].geometry->GetRenderData().GetSkinInfo();
  // Just bones with both a box and a transform count: 5 boxes and 3 transforms use the first 3.
  // Without transforms the box stays as it was.
  const uint32 count = bones && skin->mpBoneBounds ? std::min(skin->mnBoneBoundsCount, boneCount) : 0;
  for (uint32 i = 0; i < count; ++i) {
    const cBoundingBox& b = skin->mpBoneBounds[i];
    if (b.mvMin.x > b.mvMax.x || b.mvMin.y > b.mvMax.y || b.mvMin.z > b.mvMax.z) continue;
    // The bone's transform is applied first and the root's after it.
    cRigidTransform place = bones[i];
    place.Concatenate(root);
    // The low three bits choose maximum or minimum for x, y and z. Corner 5, binary 101, takes
    // maximum x, minimum y and maximum z. All eight are needed because a rotation can make any of
    // them the outermost.
    for (uint32 corner = 0; corner < 8; ++corner) {
      cVector3 p{corner & 1 ? b.mvMax.x : b.mvMin.x, corner & 2 ? b.mvMax.y : b.mvMin.y,
                 corner & 4 ? b.mvMax.z : b.mvMin.z};
      place.TransformPoint(p);
      box.ExtendByPoint(p);
    }
  }
}

// ---------------------------------------------------------------- stored form

bool cShape::Write(cISGResourceWriter& out, cIJQPersistWriter* writer) {
  if (!(out.WriteClassDescriptor(ClassDescriptor()) && mResource.WriteResourceBlock(out) &&
        WriteReferent(out, writer) && out.WriteUint32(uint32(mLODLevels.size()))))
    return false;
  for (sint32 level : mLODLevels)
    if (!out.WriteSint32(level)) return false;
  if (!out.WriteUint32(uint32(mLevels.size()))) return false;
  for (const cShapeLOD& level : mLevels) {
    cGeometryNode* node = level.geometry.get();
    const char* name = node ? node->GetResourcePart().GetResourceName() : nullptr;
    // A named geometry is stored by name and saved as a resource of its own; an unnamed one goes
    // into this stream as an object reference and therefore needs the writer. A missing geometry
    // becomes a null reference.
    const bool named = name && *name;
    if (!out.WriteUint32(uint32(level.lod)) || !out.WriteBool(named)) return false;
    if (named) {
      if (!out.WriteCString(name)) return false;
      // A name whose geometry could not be saved would lead nowhere.
      if (!node->GetResourcePart().SaveToSegment()) return false;
    } else if (!writer || !writer->WriteObjectRef(node ? node->GetResourcePart().GetPersistObject() : nullptr)) {
      return false;
    }
  }
  if (!out.WriteUint32(uint32(mBindings.size()))) return false;
  cISGRenderGroupRegistry* registry = SGNodesRenderGroups();
  for (const auto& [key, binding] : mBindings) {
    const char* subset = binding.subset.GetString();
    const char* material = MaterialNameOf(binding.material.Get());
    // A name that starts with '*' loses everything up to its first '!': "*abc!wood" is stored as
    // "wood". Without a '!' it is written whole.
    if (material && material[0] == '*')
      if (const char* bang = std::strchr(material, '!')) material = bang + 1;
    uint32 bits = 0;
    // Counts the set bits, which is the number of group names that follow: a mask of 5 gives 2.
    // Read relies on this count.
    for (uint32 i = 0; i < 32; ++i) bits += (binding.mask >> i) & 1;
    // The binding without a subset is written with an empty name, which SubsetKey maps back to -1
    // on reading. The flag for a full mask lets Read restore bits that have no registered group
    // name.
    if (!out.WriteCString(subset ? subset : "") || !out.WriteCString(material ? material : "") ||
        !out.WriteBool(binding.mask == 0xFFFFFFFFu) || !out.WriteUint32(bits))
      return false;
    for (uint32 i = 0; i < 32; ++i) {
      if (!((binding.mask >> i) & 1)) continue;
      // A bit without a registered name is written as an empty name.
      const char* group = registry ? registry->GetName(i) : nullptr;
      if (!out.WriteCString(group ? group : "")) return false;
    }
    if (!out.WriteUint32(binding.value)) return false;
  }
  return !out.Failed();
}

namespace {

// What a stored shape holds, read in full before anything is applied.
struct sStoredEntry {
  sint32 lod = 0;
  bool named = false;
  std::string name;
  cJQRefPtr<cGeometryNode> node;
};
struct sStoredBinding {
  std::string subset, material;
  bool all = false;
  std::vector<std::string> groups;
  uint32 value = 0;
};

// A count of items of at least `minBytes` each that the stream can hold.
bool CountFits(cISGResourceReader& in, uint32 count, uint32 minBytes) {
  // The product is formed in 64 bits: 0x40000001 items of 4 bytes would wrap to 4 in 32 bits and
  // pass. The check comes before containers are sized by the count, so a damaged count cannot
  // cause a huge allocation.
  if (uint64(count) * minBytes > in.BytesLeft()) {
    in.Fail();
    return false;
  }
  return true;
}

}  // namespace

// Reads versions 1 to 8. Until the temporaries are complete, a failure leaves levels and bindings
// untouched, though the resource block and the object graph have been read into the shape by then.
bool cShape::Read(cISGResourceReader& in, cIJQPersistReader* reader) {
  cSGClassDescriptor d;
  if (!in.ReadClassDescriptor(d) || d.mnVersion < 1 || d.mnVersion > 8) {
    in.Fail();
    return false;
  }
  const uint32 v = d.mnVersion;
  if (!mResource.ReadResourceBlock(in)) return false;
  if (!(v >= 5 ? ReadReferent(in, reader) : ReadObjectGraph(in, reader))) return false;

  std::deque<sint32> lodLevels;
  uint32 n = 0;
  if (v >= 7) {
    if (!in.ReadUint32(n) || !CountFits(in, n, 4)) return false;
    for (uint32 i = 0; i < n; ++i) {
      uint32 level = 0;
      if (!in.ReadUint32(level)) return false;
      lodLevels.push_back(sint32(level));
    }
  }
  uint32 m = 0;
  // The smallest size of an entry depends on the version: from 8 on a level number and a flag make
  // 5 bytes, in 6 and 7 the level number makes 4, and before that 1 is assumed.
  if (!in.ReadUint32(m) || !CountFits(in, m, v >= 8 ? 5 : v >= 6 ? 4 : 1)) return false;
  std::vector<sStoredEntry> entries(m);
  for (sStoredEntry& e : entries) {
    uint32 lod = 0;
    // Older versions store no level number, so their entries get level 0.
    if (v >= 6 && !in.ReadUint32(lod)) return false;
    e.lod = sint32(lod);
    if (v >= 8 && !in.ReadBool(e.named)) return false;
    if (e.named) {
      if (!in.ReadString(e.name)) return false;
    } else {
      void* p = nullptr;
      if (!reader || !reader->ReadReference(kIIDGeometryNode, &p)) {
        in.Fail();
        return false;
      }
      // A null reference is not an error; the entry stays without a node and is sorted out below.
      if (p) {
        e.node = static_cast<cGeometryNode*>(p);
        static_cast<cGeometryNode*>(p)->Release();
      }
    }
  }
  uint32 k = 0;
  if (!in.ReadUint32(k) || !CountFits(in, k, 7)) return false;
  std::vector<sStoredBinding> bindings(k);
  for (sStoredBinding& b : bindings) {
    uint32 g = 0;
    if (!in.ReadString(b.subset) || !in.ReadString(b.material) || !in.ReadBool(b.all) || !in.ReadUint32(g) ||
        !CountFits(in, g, 1))
      return false;
    b.groups.resize(g);
    for (std::string& group : b.groups)
      if (!in.ReadString(group)) return false;
    if (!in.ReadUint32(b.value)) return false;
  }
  if (in.Failed()) return false;

  // Everything was read: the shape takes it.
  while (!mLevels.empty()) RemoveLOD(mLevels.front().lod);
  mBindings.clear();
  mGeometryNames.clear();
  mLODLevels = std::move(lodLevels);
  if (mLODLevels.empty()) mLODLevels.push_back(kDefaultLODLevel);
  // Stored names are completed with the group of the resource being read, so the shape finds
  // geometry and materials of its own group.
  const uint32 group = in.GetGroup();
  const bool use = SGShapesUseLODs();
  // Index i walks the stored entries, while b numbers those that count and m is their total. For a
  // node, null and another node, the null lowers m from 3 to 2 and b back to 0, so the last entry
  // gets number 1.
  for (uint32 b = 0, i = 0; i < entries.size(); ++i, ++b) {
    sStoredEntry& e = entries[i];
    if (e.named) {
      const std::string text = NameText(e.name.c_str(), group);
      // The name is recorded even if LoadNamedEntry passes the entry over, because ApplyLODSetting
      // may need to load it later.
      mGeometryNames.push_back({text, e.lod});
      LoadNamedEntry(text, use, m, e.lod, b, group);
      continue;
    }
    if (e.node) {
      const char* name = e.node->GetResourcePart().GetResourceName();
      if (name && *name) mGeometryNames.push_back({name, e.lod});
      SetLOD(e.node.get(), e.lod);
    } else if (b > 0) {
      --b;
      --m;
    }
    // A lone entry does not list its other levels, so they are searched by name. A null node or
    // one without a name adds nothing.
    if (m == 1) LoadLODVariants(e.node.get());
  }
  SelectLOD(use);
  for (const sStoredBinding& b : bindings) {
    const char* subset = b.subset.c_str();
    if (!b.material.empty())
      SetMaterialBinding(group == 0 ? b.material.c_str() : NameText(b.material.c_str(), group).c_str(), subset);
    // An empty name stands for a mask bit that had no registered group when
    // it was written: it names no group, so it is not registered as one
    // (that would take the next free index and set that bit instead).
    for (const std::string& name : b.groups) {
      if (name.empty())
        AddRenderGroupMask(0, subset);
      else
        AddRenderGroup(name.c_str(), subset);
    }
    // Comes after the group names, so a full mask is complete even where single bits had no name.
    if (b.all) AddRenderGroupMask(0xFFFFFFFFu, subset);
    if (b.value) SetBindingValue(b.value, subset);
  }
  RebuildBindings();
  return true;
}

void cShape::LoadNamedEntry(const std::string& text, bool useLODs, uint32 m, sint32 lod, uint32 b, uint32 group) {
  if (m >= 2) {
    // With several stored entries just one is loaded: number 1 when levels of detail are in use,
    // otherwise number 0.
    if (b != (useLODs ? 1u : 0u)) return;
    mLODLevels.assign(1, lod);
  } else {
    // The names of possible variants are noted without checking that they exist; ReloadLODsByName
    // skips those it cannot find.
    for (sint32 level : std::deque<sint32>(mLODLevels))
      if (level != 0 && level <= kLODLevelMax) mGeometryNames.push_back({NameText(LodName(text, level).c_str(), group), level});
    if (!useLODs) mLODLevels.assign(1, lod);
  }
  // Level 0 goes to the front and the walk runs backwards, so it is the last resort. A list of 1
  // and 2 is tried as 2, 1, 0, and the first geometry found ends the search.
  mLODLevels.push_front(0);
  for (auto it = mLODLevels.rbegin(); it != mLODLevels.rend(); ++it) {
    const sint32 level = *it;
    if (level > kLODLevelMax || level < 0) continue;
    // A lone entry gets the variant name for each level tried. With several entries the stored
    // name already belongs to one level and is used unchanged.
    const std::string candidate = m == 1 ? LodName(text, level) : text;
    if (cJQRefPtr<cGeometryNode> node = FindGeometry(candidate, true)) {
      SetLOD(node.get(), level);
      return;
    }
  }
}

void cShape::LoadLODVariants(cGeometryNode* node) {
  const char* name = node ? node->GetResourcePart().GetResourceName() : nullptr;
  if (!name || !*name) return;
  const std::string base(name);
  // Unlike LoadNamedEntry, this loads each variant it finds; SelectLOD in Read then reduces them
  // to one. The copy keeps the loop independent of handlers called by SetLOD.
  for (sint32 level : std::deque<sint32>(mLODLevels)) {
    if (level > kLODLevelMax || level < 0) continue;
    const std::string candidate = LodName(base, level);
    if (cJQRefPtr<cGeometryNode> found = FindGeometry(candidate, false)) {
      mGeometryNames.push_back({candidate, level});
      SetLOD(found.get(), level);
    }
  }
}

static_assert(sizeof(cShapeGroupSetting) == 2 * sizeof(uint32), "group settings are {mask, value} pairs");
static_assert(sizeof(cMaterialBindingIterator) <= kJQSmallBlockSize, "binding iterators live in small blocks");

void cShape::GetMorphTargetName(uint32 index, const char*& group, const char*& name) const {
  // Both names are cleared first, so a shape without geometry yields null for each.
  group = name = nullptr;
  if (mLevels.empty() || !mLevels[0].geometry) return;
  cGeometryNodeRenderData& data = mLevels[0].geometry->GetRenderData();
  group = data.GetMorphGroupName(index);
  name = data.GetMorphChannelName(index);
}

void cShape::PrepareMaterials(const char* subsetName) {
  // A null subset name leaves -1, which matches every part. A name without a binding prepares
  // nothing.
  sint32 wanted = -1;
  if (subsetName) {
    const cMaterialBinding* binding = FindBinding(subsetName);
    if (!binding) return;
    wanted = binding->material.Get();
  }
  for (const cShapeLOD& level : mLevels) {
    if (!level.geometry) continue;
    for (uint32 c = 0; c < level.materialIds.size(); ++c)
      if (wanted == -1 || level.materialIds[c] == wanted)
        PrepareMaterialFormats(&level.geometry->GetRenderData(), c, level.materialIds[c]);
  }
}

void PrepareMaterialFormats(cIRenderData* geometry, uint32 part, sint32 materialHandle) {
  if (materialHandle == -1 || !geometry) return;
  const cGeometryRenderPartInfo* info = geometry->GetPart(part);
  auto* manager = dynamic_cast<cMaterialManager*>(GetMaterialManager());
  if (!info || !manager) return;
  cShaderKey key;
  const uint32 format = info->mpFormat ? info->mpFormat->GetId() & 0x7F : 0;
  // The feature bits take bits 0 to 2 and the 7-bit format id follows from bit 3: features 5 and
  // format 2 give 5 + 16 = 21. A part without a format uses id 0.
  key.w[2] = (info->mnFeatureBits & 7u) | (format << 3);
  // The returned shader is not needed here. The loop below goes over the shaders the manager lists
  // for the material, not just the one for this key.
  manager->GetShader(materialHandle, key, false, 0, 0);
  for (const auto& [shaderKey, shader] : manager->GetShaders(materialHandle)) {
    const cShaderLayerInfo* layer = shader ? shader->GetLayerInfo() : nullptr;
    // The geometry is prepared per shader, since each layer states for itself whether it wants
    // software vertex data. Shaders without a layer or without passes are skipped.
    if (layer && layer->mnPassCount) geometry->PrepareFor(layer->mbSoftwareVertexData);
  }
}

// No reference is added here, so the caller takes the first one, as Clone does right after
// creating its copy.
cIJQUnknown* SGNewShape() { return static_cast<cReferentNode*>(new cShape()); }
