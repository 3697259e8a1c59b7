#pragma once
// The package component manager: loads, releases and saves the components of
// an owner object that lives in a package. A component of type T belonging to
// an owner is the resource (T, the package's group, 1, 0) in the owner's
// package and answers the component interface. The program defines no
// component class; the manager is the contract for modules that do.
#include <vector>

#include "framework/core/JQUnknown.h"
#include "framework/util/JQResourceRecord.h"

constexpr uint32 kClassKVPackageComponentManager = 0x4DB5C310;
constexpr uint32 kIIDKVPackageComponentManager = 0x6DB5BF23;
constexpr uint32 kIIDKVPackageComponent = 0x6DB5BF2E;
// A component that still reports a change after this many preparation passes
// fails the save.
constexpr uint32 kKVComponentPreparePassLimit = 64;

class cIKVPackageComponentOwner;

// What a component offers the manager.
class cIKVPackageComponent : public cIJQUnknown {
 public:
  virtual void SetKey(const cJQResourceKey& key) = 0;
  virtual void SetOwner(cIKVPackageComponentOwner* owner) = 0;
  virtual void SetGroup(uint32 group) = 0;
  // True while the preparation still changed something.
  virtual bool Prepare(cIKVPackageComponentOwner* owner) = 0;
  virtual bool Commit(cIKVPackageComponentOwner* owner) = 0;
  virtual bool ReleaseComponent(cIKVPackageComponentOwner* owner) = 0;

 protected:
  ~cIKVPackageComponent() = default;
};

// What an owner offers: its components, its resource type and its key; its
// package is the product segment interface it answers (0x3B2271BB), and it
// is saved as the persistable resource it answers.
class cIKVPackageComponentOwner : public cIJQUnknown {
 public:
  // The components (no references added).
  virtual void GetComponents(std::vector<cIKVPackageComponent*>& out) = 0;
  virtual uint32 GetResourceType() = 0;
  virtual void GetKey(cJQResourceKey& out) = 0;
  virtual void SetKey(const cJQResourceKey& key) = 0;

 protected:
  ~cIKVPackageComponentOwner() = default;
};

class cKVPackageComponentManager final : public cJQUnknown {
 public:
  // 1 and 0x6DB5BF23.
  bool QueryInterface(uint32 iid, void** out) override;

  // The component of the type: the stored resource, else a new object of the
  // type's class; given the key, the owner and the group, then asked for
  // `iid`. False when the owner has no package or its package no record of
  // the type.
  virtual bool GetComponent(cIKVPackageComponentOwner* owner, uint32 type, uint32 iid, void** out);
  // Every component's release step; true when all returned true.
  virtual bool ReleaseComponents(cIKVPackageComponentOwner* owner);
  // Preparation passes until one reports no change (at most
  // kKVComponentPreparePassLimit, else false), every commit step, then the
  // owner saved into its package.
  virtual bool SaveComponents(cIKVPackageComponentOwner* owner);
};

// The class factory: a new manager (count 0).
cIJQUnknown* KVNewPackageComponentManager();
