#include "scenegraph/geometry/GeometryNode.h"

#include <algorithm>

#include "framework/core/JQSystemService.h"
#include "framework/util/JQAny.h"
#include "framework/util/JQPropertyMap.h"
#include "framework/util/JQPropertyService.h"
#include "persist/JQResourceManager.h"

namespace {

constexpr uint32 kIIDSerializableFace = 0x5B0AAA74;

bool CheckIntegrityAfterBuilders() {
  cIJQPropertyMapString* props = nullptr;
  if (!JQLookupService(kPropertyService, kIIDJQPropertyMapString, reinterpret_cast<void**>(&props)) || !props)
    return false;
  AnyBoolean check(false);
  props->CopyValue("geomCheckGeomDataIntegrity", check);
  props->Release();
  return check.Get();
}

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

void cGeometryBuilder::PostToOwner(uint32 type, uintptr_t p1, cAttributeValue* p2) {
  if (mpOwner) mpOwner->HandleEvent(type, p1, p2, this);
  SendEvent(type, p1, p2);
}

// ---------------------------------------------------------------- node

cGeometryNode::~cGeometryNode() { ClearBuilders(); }

bool cGeometryNode::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDGeometryNode || iid == kIIDGeometryNodeNoRef) {
    *out = this;
    if (iid == kIIDGeometryNode) AddRef();
    return true;
  }
  return cObjectGraphNode::QueryInterface(iid, out);
}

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
  cObjectGraphNode::HandleEvent(eventId, p1, p2, sender);
}

bool cGeometryNode::Clone(uint32 mode, uint32 iid, void** out, cCloneContext*) {
  if (!out) return false;
  *out = nullptr;
  cJQRefPtr<cGeometryNode> copy(new cGeometryNode());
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

void cGeometryNode::SetDataContainer(cGeometryDataContainer* container) {
  mContainer = container;
  mContainerKey = cJQResourceKey{};
}

cGeometryDataContainer* cGeometryNode::GetDataContainer() {
  EnsureContainer();
  cGeometryDataContainer* result = mContainer.get();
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
