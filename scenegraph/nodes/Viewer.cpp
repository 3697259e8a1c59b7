/*
 * Reads a viewer record into a view, and reads, resolves and writes the lists of material names
 * that views carry. A viewer has two faces, the node and its resource part, which share one
 * reference count and pass interface requests to each other. Reading runs from ReadObject, or from
 * the resource part, into Read, which gathers names and numbers first and looks the materials up
 * last. The list functions also serve the records of viewer reference nodes.
 */
#include "scenegraph/nodes/Viewer.h"

#include <cstring>
#include <string>

#include "framework/core/JQString.h"
#include "persist/JQResourceKey.h"
#include "scenegraph/materials/MaterialManager.h"

namespace {

bool IsResourcePartId(uint32 iid) {
  return iid == kIIDSGResource || iid == kIIDSGReadable || iid == kIIDSGWritable || iid == kIIDSGResourceRef ||
         iid == kIIDJQPersistResource;
}

// A count of items of at least `minBytes` each that the record can hold;
// the stream is failed otherwise.
bool CountFits(cISGResourceReader& in, uint32 count, uint32 minBytes) {
  // The product is taken in 64 bits: 0x40000000 items of 4 bytes would wrap to 0 in 32 bits and
  // pass.
  if (uint64(count) * minBytes > in.BytesLeft()) {
    in.Fail();
    return false;
  }
  return true;
}

bool ReadFloats(cISGResourceReader& in, float* const* targets, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (!in.ReadFloat(*targets[i])) return false;
  return true;
}

}  // namespace

bool cViewer::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDViewer) {
    *out = this;
    AddRef();
    return true;
  }
  if (IsResourcePartId(iid)) return mResource.cSGResource::QueryInterface(iid, out);
  if (cObjectGraphNode::QueryInterface(iid, out)) return true;
  // The qualified call skips cResourcePart's override, which would send an unknown id straight
  // back here without end.
  return mResource.cSGResource::QueryInterface(iid, out);
}

bool cViewer::cResourcePart::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (IsResourcePartId(iid)) return cSGResource::QueryInterface(iid, out);
  return mViewer.QueryInterface(iid, out);
}

bool cViewer::Clone(uint32, uint32 iid, void** out, cCloneContext*) {
  if (!out) return false;
  *out = nullptr;
  cViewer* copy = new cViewer();
  // This reference keeps the copy alive through QueryInterface. Releasing it afterwards leaves the
  // caller's reference, or destroys the copy when the interface is refused.
  copy->AddRef();
  CopyObjectGraphInto(copy);
  copy->mView = mView;
  const bool ok = copy->QueryInterface(iid, out);
  copy->Release();
  return ok;
}

bool cViewer::ReadObject(cIJQPersistReader* reader) {
  if (!reader) return false;
  cSGSerializerInput in(reader);
  return Read(in, reader) && !in.Failed();
}

bool cViewer::Read(cISGResourceReader& in, cIJQPersistReader* reader) {
  cSGClassDescriptor d;
  if (!in.ReadClassDescriptor(d)) return false;
  const uint32 v = d.mnVersion;
  if (!mResource.ReadResourceBlock(in) || !ReadObjectGraph(in, reader)) return false;
  if (v < 17) {
    // Fields of old records that no longer mean anything.
    if (!in.Skip(4 + 5 * 4 + 4)) return false;
  }
  std::vector<std::pair<bool, std::string>> names;
  if (!SGReadViewMaterialNames(in, names)) return false;
  // Starts from the present view, so fields the record lacks, such as the eye transform, keep
  // their values.
  cViewerView view = mView;
  float* const floats[] = {&view.viewport.x,  &view.viewport.y,   &view.viewport.width, &view.viewport.height,
                           &view.subWindow.x, &view.subWindow.y,  &view.subWindow.width, &view.subWindow.height,
                           &view.nearClip,    &view.farClip,      &view.fov,            &view.pixelAspectRatio,
                           &view.depthMin,    &view.depthMax,     &view.projectionOffsetX, &view.projectionOffsetY};
  if (!ReadFloats(in, floats, 16)) return false;
  bool ortho = false;
  if (!in.ReadBool(ortho)) return false;
  if (ortho) view.projectionType = kViewProjectionOrthographic;
  float* const bounds[] = {&view.orthoLeft, &view.orthoRight, &view.orthoBottom, &view.orthoTop};
  if (!ReadFloats(in, bounds, 4) || in.Failed()) return false;

  // The whole record was read: the materials are looked up and the view
  // taken.
  view.viewMaterials = SGViewMaterialHandles(names, in.GetGroup());
  mView = std::move(view);
  return true;
}

bool SGReadViewMaterialNames(cISGResourceReader& in, std::vector<std::pair<bool, std::string>>& out) {
  uint32 n = 0;
  // An entry takes at least the byte of its bool, so a count of 1000 with 10 bytes left fails
  // before the list is allocated.
  if (!in.ReadUint32(n) || !CountFits(in, n, 1)) return false;
  out.assign(n, {false, std::string()});
  for (auto& entry : out) {
    if (!in.ReadBool(entry.first)) return false;
    if (entry.first && !in.ReadString(entry.second)) return false;
  }
  return !in.Failed();
}

std::vector<cMaterialHandle> SGViewMaterialHandles(const std::vector<std::pair<bool, std::string>>& names,
                                                   uint32 group) {
  // Sized like the names so that places are kept: with the second of three names absent, handle 1
  // stays empty and handle 2 belongs to the third name.
  std::vector<cMaterialHandle> handles(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    if (!names[i].first) continue;
    if (group == 0) {
      handles[i] = cMaterialHandle(names[i].second.c_str());
    } else {
      cJQString text;
      WriteResourceNameText(text, names[i].second.c_str(), group, nullptr);
      handles[i] = cMaterialHandle(text.ToChar() ? text.ToChar() : "");
    }
  }
  return handles;
}

bool SGWriteViewMaterialNames(cISGResourceWriter& out, const std::vector<cMaterialHandle>& handles) {
  if (!out.WriteUint32(uint32(handles.size()))) return false;
  // Without a cMaterialManager no handle can be named, and false is written for each.
  auto* manager = dynamic_cast<cMaterialManager*>(GetMaterialManager());
  for (const cMaterialHandle& h : handles) {
    const char* name = nullptr;
    // Declared outside the lookup so that a name held in it is still valid when it is written
    // below.
    cMaterialInfo info;
    if (manager && h.Get() != -1)
      if (const cMaterialInfo* found = manager->GetMaterialInfo(&info, h.Get())) name = found->name;
    if (!out.WriteBool(name != nullptr)) return false;
    if (!name) continue;
    // "*7!Steel" is written as "Steel"; "*Steel", having no "!", is written whole.
    if (name[0] == '*') {
      if (const char* bang = std::strchr(name, '!')) name = bang + 1;
    }
    if (!out.WriteString(name, uint32(std::strlen(name)))) return false;
  }
  return !out.Failed();
}

cIJQUnknown* SGNewViewer() { return static_cast<cObjectGraphNode*>(new cViewer()); }
