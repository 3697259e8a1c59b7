/*
 * Loads, releases and saves the components of an owner, keeping no state of its own between calls.
 * The owner's package, found through PackageOf, supplies the group for component keys and the
 * segment that is checked on load and written on save. Saving runs in a fixed order: prepare until
 * settled, commit, then write the owner.
 */
#include "common/services/KVPackageComponentManager.h"

#include "framework/core/JQCOM.h"
#include "persist/KVPersistSegmentIf.h"
#include "persist/KVPersistSystem.h"

namespace {

cJQRefPtr<cIKVPersistSegment> PackageOf(cIKVPackageComponentOwner* owner) {
  cJQRefPtr<cIKVPersistSegment> package;
  void* p = nullptr;
  // Attach takes over the reference QueryInterface added; a null owner or one without the
  // interface gives an empty pointer.
  if (owner && owner->QueryInterface(kIIDKVPersistSegment, &p) && p)
    package.Attach(static_cast<cIKVPersistSegment*>(p));
  return package;
}

}  // namespace

bool cKVPackageComponentManager::QueryInterface(uint32 iid, void** out) {
  if (iid != kIIDJQUnknown && iid != kIIDKVPackageComponentManager) return false;
  *out = this;
  AddRef();
  return true;
}

bool cKVPackageComponentManager::GetComponent(cIKVPackageComponentOwner* owner, uint32 type, uint32 iid,
                                              void** out) {
  cJQRefPtr<cIKVPersistSegment> package = PackageOf(owner);
  if (!package || !out) return false;
  const uint32 group = package->GetOwnGroup();
  const cJQResourceKey key{type, group, 1, 0};
  cJQDBSegment* segment = package->GetSegment();
  // Without this check, the fallback below would create a component for a type the package has no
  // record of.
  if (!segment || !segment->HasRecord(key)) return false;
  cJQRefPtr<cIKVPackageComponent> component;
  cIKVPersistSystem* persist = JQGetPersistSystem();
  if (!persist || !persist->GetResource(key, kIIDKVPackageComponent, component.AsOutVoid()) || !component) {
    cIJQCOM* com = JQCOMInstance();
    if (com) com->CreateObject(type, kIIDKVPackageComponent, component.AsOutVoid());
  }
  if (!component) return false;
  // Key, owner and group are set before the caller's interface is requested, so the caller
  // receives a component already bound to its owner.
  component->SetKey(key);
  component->SetOwner(owner);
  component->SetGroup(group);
  return component->QueryInterface(iid, out);
}

bool cKVPackageComponentManager::ReleaseComponents(cIKVPackageComponentOwner* owner) {
  if (!owner) return false;
  std::vector<cIKVPackageComponent*> components;
  owner->GetComponents(components);
  bool ok = true;
  for (cIKVPackageComponent* c : components)
    if (!c->ReleaseComponent(owner)) ok = false;
  return ok;
}

bool cKVPackageComponentManager::SaveComponents(cIKVPackageComponentOwner* owner) {
  if (!owner) return false;
  std::vector<cIKVPackageComponent*> components;
  owner->GetComponents(components);
  // A component that never stops reporting a change would hold the save
  // forever: after the pass limit the save fails instead.
  bool settled = false;
  // One change makes all components prepare again. If only the first pass reports a change, the
  // second settles the loop; a change still reported in pass 64 fails the save before any commit.
  for (uint32 pass = 0; pass < kKVComponentPreparePassLimit && !settled; ++pass) {
    settled = true;
    for (cIKVPackageComponent* c : components)
      if (c->Prepare(owner)) settled = false;
  }
  if (!settled) return false;
  bool ok = true;
  // A failed commit does not stop the others or the owner's save; it only turns the result false.
  for (cIKVPackageComponent* c : components)
    if (!c->Commit(owner)) ok = false;
  cIKVPersistSystem* persist = JQGetPersistSystem();
  cJQRefPtr<cIKVPersistSegment> package = PackageOf(owner);
  if (persist && package) {
    cJQResourceKey key;
    owner->GetKey(key);
    // SaveResource gets no key, so the owner must carry its final one beforehand. Only the high
    // instance survives: a key with instance 5 and high instance 7 becomes instance 1, high
    // instance 7.
    owner->SetKey(cJQResourceKey{owner->GetResourceType(), package->GetOwnGroup(), 1, key.mnInstanceHigh});
    void* p = nullptr;
    cJQRefPtr<cJQPersistResource> resource;
    if (owner->QueryInterface(kIIDJQPersistResource, &p) && p) resource.Attach(static_cast<cJQPersistResource*>(p));
    if (!resource || !persist->SaveResource(resource.get(), package->GetSegment())) ok = false;
  }
  return ok;
}

cIJQUnknown* KVNewPackageComponentManager() { return new cKVPackageComponentManager(); }
