/*
 * Keeps a scene-graph node supplied with geometry and turns it into device data. The container is
 * the one held, else the one the resource manager finds by key, else the product of the builder
 * chain. Rebuild takes it through the device build, lets it go when it can be had again, and then
 * tells the listeners; builder messages, changed flags, a new device and the end of a read lead
 * there. Storing goes through a nested resource part that shares the node's reference count.
 */
#include "scenegraph/geometry/GeometryNode.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "framework/core/JQSystemService.h"
#include "framework/util/JQAny.h"
#include "framework/util/JQPropertyMap.h"
#include "framework/util/JQPropertyService.h"
#include "persist/JQResourceKey.h"
#include "persist/JQResourceManager.h"
#include "graphics/JQGraphic4Events.h"
#include "graphics/device/JQGraphic4System.h"
#include "scenegraph/core/SGProgramProperties.h"
#include "scenegraph/geometry/GeometryNodeRenderData.h"
#include "scenegraph/geometry/ProcessDeformationsBuilder.h"

namespace {

constexpr uint32 kIIDSerializableFace = 0x5B0AAA74;

bool CheckIntegrityAfterBuilders() { return SGProgramBoolProperty("geomCheckGeomDataIntegrity"); }

// The ids the node's resource part answers: the serializable faces and the
// persistable part.
bool IsResourcePartId(uint32 iid) {
  // Splits the interface ids between the node and its resource part: the node hands these to the
  // part, and the part hands the rest back to the node. Both sides must test with this one list,
  // since an id that each took for the other's would send QueryInterface back and forth without
  // end.
  return iid == kIIDSGResource || iid == kIIDSGReadable || iid == kIIDSGWritable || iid == kIIDSGResourceRef ||
         iid == kIIDJQPersistResource;
}

constexpr const char* kNodeSuffix = "_gmnd";
constexpr const char* kContainerSuffix = "_gmdc";

}  // namespace

// ---------------------------------------------------------------- builder

bool cGeometryBuilder::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDGeometryBuilder) {
    *out = this;
    AddRef();
    return true;
  }
  if (iid == kIIDSerializableFace) {
    *out = GetPersistObject();
    AddRef();
    return true;
  }
  return cSGObject::QueryInterface(iid, out);
}

const cAttributeInfoTable& cGeometryBuilder::GetAttributeInfoTable() {
  static const cAttributeInfoTable table(JQAttributeObjectInfoTable(),
                                         {{kMsgGeometryBuilderChanged, "BuildGeometry"}});
  return table;
}

// The owner comes first: a posted kMsgGeometryBuilderChanged makes the node rebuild within this
// call, so the builder's own listeners hear of the change after the node has dealt with it.
// Without an owner only those listeners are told.
void cGeometryBuilder::PostToOwner(uint32 type, uintptr_t p1, cAttributeValue* p2) {
  if (mpOwner) mpOwner->HandleEvent(type, p1, p2, this);
  SendEvent(type, p1, p2);
}

// ---------------------------------------------------------------- node

cGeometryNode::cGeometryNode() : mpRenderData(new cGeometryNodeRenderData(*this)) {
  if (cJQGraphic4System* system = JQGraphic4GetCurrentSystem())
    system->Connect(kMsgCurrentDeviceEvent, this, kMsgCurrentDeviceEvent);
}

// Builders hold a plain pointer to their owner and may outlive the node through other references,
// so they are detached before it goes.
cGeometryNode::~cGeometryNode() { ClearBuilders(); }

void cGeometryNode::BuildDeviceData(cGeometryDataContainer* container) {
  mpRenderData->Build(container, mnFlags, cGeometryNodeRenderData::CurrentDevice());
}

bool cGeometryNode::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (IsResourcePartId(iid)) return mResource.QueryInterface(iid, out);
  if (iid == kIIDGeometryNode || iid == kIIDGeometryNodeNoRef) {
    *out = this;
    if (iid == kIIDGeometryNode) AddRef();
    return true;
  }
  // The node owns its render data, so the reference that keeps the interface alive is counted on
  // the node.
  if (iid == kIIDRenderData) {
    *out = GetDrawData();
    AddRef();
    return true;
  }
  return cObjectGraphNode::QueryInterface(iid, out);
}

cIRenderData* cGeometryNode::GetDrawData() { return mpRenderData.get(); }

bool cGeometryNode::IsA(uint32 iid) { return iid == kIIDGeometryNode || cObjectGraphNode::IsA(iid); }

const cAttributeInfoTable& cGeometryNode::GetAttributeInfoTable() {
  static const cAttributeInfoTable table(SGObjectGraphInfoTable(),
                                         {{kMsgGeometryNodeUpdated, "GeometryNodeUpdated"},
                                          {kMsgHandleGeometryNodeUpdated, "HandleGeometryNodeUpdated"},
                                          {kMsgGeometryBuilderChanged, "BuildGeometry"},
                                          {kMsgCurrentDeviceEvent, "CurrentDeviceEvent"}});
  return table;
}

void cGeometryNode::HandleEvent(uint32 eventId, uintptr_t p1, cAttributeValue* p2, cIJQAttributeObject* sender) {
  if (eventId == kMsgGeometryBuilderChanged) {
    Rebuild();
    return;
  }
  if (eventId == kMsgCurrentDeviceEvent) {
    if (p2 && p2->GetTypeId() == kTypeIdDeviceEventData &&
        static_cast<cJQGraphic4DeviceEventData*>(p2)->data.kind == 1 && cGeometryNodeRenderData::CurrentDevice()) {
      // OnDeviceCreated is needed in addition to Rebuild: it clears mbFailed, which the reset
      // inside the build leaves set and which would keep the software path closed on the new
      // device.
      mpRenderData->OnDeviceCreated();
      Rebuild();
    }
    return;
  }
  cObjectGraphNode::HandleEvent(eventId, p1, p2, sender);
}

bool cGeometryNode::Clone(uint32 mode, uint32 iid, void** out, cCloneContext*) {
  if (!out) return false;
  *out = nullptr;
  cJQRefPtr<cGeometryNode> copy(new cGeometryNode());
  // The copy shares the container with this node instead of duplicating it, and the flags are set
  // directly because SetFlags would start a rebuild. The copy has no device data until its own
  // Rebuild runs.
  if (mode != 2) {
    CopyObjectGraphInto(copy.get());
    copy->mnFlags = mnFlags;
    copy->mContainer = mContainer;
    copy->mContainerKey = mContainerKey;
  }
  return copy->QueryInterface(iid, out);
}

void cGeometryNode::SetFlags(uint32 flags) {
  if (flags == mnFlags) return;
  mnFlags = flags;
  Rebuild();
}

void cGeometryNode::AddGeometryBuilder(cGeometryBuilder* builder) {
  if (!builder) return;
  mBuilders.emplace_back(builder);
  builder->SetOwner(this);
}

void cGeometryNode::ClearBuilders() {
  for (auto& b : mBuilders) b->SetOwner(nullptr);
  mBuilders.clear();
}

bool cGeometryNode::HasBuilder(uint32 iid, void** out) {
  for (auto& b : mBuilders)
    if (b->QueryInterface(iid, out)) return true;
  return false;
}

void cGeometryNode::RemoveContext(void* context) {
  auto it = std::find(mContexts.begin(), mContexts.end(), context);
  if (it != mContexts.end()) mContexts.erase(it);
}

// With the key cleared and no builders, this container is the sole source of geometry and
// ApplyDropPolicy keeps it. With builders present, the next Rebuild uses it once and drops it.
// Nothing is rebuilt here.
void cGeometryNode::SetDataContainer(cGeometryDataContainer* container) {
  mContainer = container;
  mContainerKey = cJQResourceKey{};
}

cGeometryDataContainer* cGeometryNode::GetDataContainer() {
  EnsureContainer();
  cGeometryDataContainer* result = mContainer.get();
  // The caller's reference is taken before the drop policy runs, since the node's may be the last
  // one. With builders and no key, a further call can run the whole chain again.
  if (result) result->AddRef();
  ApplyDropPolicy();
  return result;
}

void cGeometryNode::EnsureContainer() {
  if (mContainer) return;
  if (mContainerKey.mnType != 0) {
    if (cIJQResourceManager* manager = SGResourceManager()) {
      void* p = nullptr;
      if (manager->GetResource(mContainerKey, kIIDGeometryDataContainer, &p) && p)
        mContainer.Attach(static_cast<cGeometryDataContainer*>(p));
    }
    // A key that cannot be resolved ends the search: the builders are not tried in its place, and
    // Rebuild then does nothing.
    return;
  }
  if (mBuilders.empty()) return;
  cJQRefPtr<cGeometryDataContainer> fresh;
  fresh.Attach(static_cast<cGeometryDataContainer*>(SGCreateGeometryObject(kClsidGeometryDataContainer)));
  if (!fresh) return;
  RunBuilders(fresh.get());
  mContainer = fresh;
}

void cGeometryNode::RunBuilders(cGeometryDataContainer* container) {
  const bool check = CheckIntegrityAfterBuilders();
  // A builder may post to the node while it runs; the chain is walked over a
  // copy so that a change to it cannot invalidate the walk.
  const std::vector<cJQRefPtr<cGeometryBuilder>> chain = mBuilders;
  // Chain order matters because each builder works on what the earlier ones left. Checking after
  // each one ties a broken container to the builder that ran last; the copied references also keep
  // a builder alive that is removed meanwhile.
  for (const auto& b : chain) {
    b->Build(container);
    if (check) container->CheckIntegrity();
  }
}

void cGeometryNode::ApplyDropPolicy() {
  if (mContainerKey.mnType != 0 || !mBuilders.empty()) mContainer.Clear();
}

void cGeometryNode::Rebuild() {
  EnsureContainer();
  if (!mContainer) return;
  BuildDeviceData(mContainer.get());
  ApplyDropPolicy();
  SendEvent(kMsgGeometryNodeUpdated, 0, nullptr);
  SendQuery(kMsgHandleGeometryNodeUpdated, 0, nullptr);
}

// ---------------------------------------------------------------- stored form

bool cGeometryNode::cResourcePart::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (IsResourcePartId(iid)) return cSGResource::QueryInterface(iid, out);
  return mNode.QueryInterface(iid, out);
}

bool cGeometryNode::cResourcePart::ReadObject(cIJQPersistReader* reader) {
  if (!reader) return false;
  cSGSerializerInput in(reader);
  return mNode.Read(in, reader) && !in.Failed();
}

bool cGeometryNode::cResourcePart::WriteObject(cIJQPersistWriter* writer) {
  if (!writer) return false;
  // Both passes of the writer (numbering and writing) run the whole write:
  // the numbering pass learns the extensions and the container from it.
  cSGSerializerOutput out(writer);
  return mNode.Write(out, writer) && !out.Failed();
}

// Fields are read strictly in stream order, and the version tests say whether a field is there at
// all. Version 12 has the object graph, the resource block, the vector flag and the container
// reference. Version 5 has the graph, the resource block and a builder list, then 12 skipped bytes
// and a reference if the node is named and came from a package.
bool cGeometryNode::Read(cISGResourceReader& in, cIJQPersistReader* reader) {
  if (!reader) return false;
  cSGClassDescriptor d;
  if (!in.ReadClassDescriptor(d)) return false;
  const uint32 version = d.mnVersion;
  if (!ReadObjectGraph(in, reader) || !mResource.ReadResourceBlock(in)) return false;
  if (version >= 7) {
    bool showVectors = false;
    if (!in.ReadBool(showVectors)) return false;
    if (showVectors) mnFlags |= kGeometryNodeShowVectors;
  }
  if (version == 11 && !in.Skip(2)) return false;
  if (version == 6) {
    bool ignored = false;
    for (int i = 0; i < 3; ++i)
      if (!in.ReadBool(ignored)) return false;
  }
  if (version < 9) {
    uint32 count = 0;
    if (!in.ReadUint32(count)) return false;
    // Every embedded object starts with its u32 class id.
    if (count > in.BytesLeft() / 4) {
      in.Fail();
      return false;
    }
    std::vector<cJQRefPtr<cGeometryBuilder>> builders;
    for (uint32 i = 0; i < count; ++i) {
      // Only objects that answer the builder interface are taken: anything
      // else fails the read.
      void* p = nullptr;
      if (!reader->ReadNewObject(kIIDGeometryBuilder, &p)) {
        in.Fail();
        return false;
      }
      if (!p) continue;  // stored as none
      cJQRefPtr<cGeometryBuilder> b;
      b.Attach(static_cast<cGeometryBuilder*>(p));
      builders.push_back(b);
    }
    // Attached after the whole list was read, so a failure half way leaves the node's chain as it
    // was.
    for (auto& b : builders) AddGeometryBuilder(b.get());
  }
  // Streams below version 4 processed deformations in the device build
  // without a builder: those nodes get the process-deformations builder
  // appended when no builder of theirs answers it.
  if (version < 4) {
    void* found = nullptr;
    if (HasBuilder(kIIDProcessDeformationsBuilder, &found)) {
      static_cast<cGeometryBuilder*>(found)->Release();
    } else {
      cJQRefPtr<cProcessDeformationsBuilder> deformations(new cProcessDeformationsBuilder());
      AddGeometryBuilder(deformations.get());
    }
  }

  const char* name = mResource.GetResourceName();
  const bool named = name && *name;
  const bool inPackage = mResource.GetSegment() != nullptr || in.GetGroup() != 0;
  const bool hasContainer = version >= 8 || (version >= 5 && named && inPackage);
  if (!hasContainer) {
    Rebuild();
    return !in.Failed();
  }
  if (version < 10 && !in.Skip(12)) return false;
  mContainer.Clear();
  void* p = nullptr;
  // A reference of another type does not answer the container interface and
  // fails here; a missing one (stored as none, or naming a resource that
  // cannot be loaded) would leave a node without its geometry and fails too.
  if (!reader->ReadReference(kIIDGeometryDataContainer, &p) || !p) {
    in.Fail();
    return false;
  }
  mContainer.Attach(static_cast<cGeometryDataContainer*>(p));
  mContainer->GetKey(&mContainerKey);
  if (CheckIntegrityAfterBuilders()) mContainer->CheckIntegrity();
  // The container just read is in place, so EnsureContainer returns at once and the builders of
  // older streams do not run. ClearBuilders follows because the stored container replaces them as
  // the source.
  Rebuild();
  ClearBuilders();
  return !in.Failed();
}

bool cGeometryNode::Write(cISGResourceWriter& out, cIJQPersistWriter* writer) {
  if (!writer) return false;
  // A first write names the container and fills mContainerKey below. The container stays held, so
  // the writer's second pass finds the key, skips the naming and refers to the same object.
  if (mContainerKey.mnType == 0) {
    if (!mContainer) {
      mContainer.Attach(static_cast<cGeometryDataContainer*>(SGCreateGeometryObject(kClsidGeometryDataContainer)));
      if (!mContainer) return false;
      RunBuilders(mContainer.get());
    }
    // The container is named after the node: the node's suffix (the last
    // five characters of a longer name) replaced by the container's.
    std::string name = mResource.GetResourceName() ? mResource.GetResourceName() : "";
    // Only the length of the suffix is used. The name chair_gmnd is cut to chair and becomes
    // chair_gmdc; a name of five characters or fewer is kept whole and extended.
    const size_t suffixLength = std::strlen(kNodeSuffix);
    if (name.size() > suffixLength) name.resize(name.size() - suffixLength);
    name += kContainerSuffix;
    // A container cached earlier under this name is removed so that the key does not bring back
    // the old geometry.
    const cJQResourceKey key = ResourceKeyFromName(name.c_str(), kClsidGeometryDataContainer, nullptr);
    if (cIJQResourceManager* manager = SGResourceManager())
      if (manager->IsResourceCached(key)) manager->UncacheResource(key);
    if (!mContainer->SetResourceName(name.c_str(), mResource.GetSegment())) return false;
  } else if (!mContainer) {
    EnsureContainer();
    // The key names a container the resource manager cannot provide: a null
    // reference would lose the geometry, so nothing is written.
    if (!mContainer) return false;
  }
  mContainer->GetKey(&mContainerKey);
  mContainer->SetModified(true);
  // This order must match Read at version 12; a new field needs a higher number in ClassDescriptor
  // and a version test in Read.
  return out.WriteClassDescriptor(ClassDescriptor()) && WriteObjectGraph(out, writer) &&
         mResource.WriteResourceBlock(out) && out.WriteBool((mnFlags & kGeometryNodeShowVectors) != 0) &&
         writer->WriteObjectRef(mContainer->GetPersistObject()) && !out.Failed();
}
