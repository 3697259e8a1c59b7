#pragma once
// cSGObject: the scene graph's attribute-object base for objects behind a
// virtual base: the count word carries the has-links flag in bit 31, events go
// to the objects linked in the connection registry, and the last release
// removes every link of the object before it is destroyed. Objects stored
// inside a resource reach the persist serializer through their serializable
// face.
#include "framework/core/JQAttributeObject.h"
#include "persist/JQPersistSerializer.h"

class cSGObject : public cJQAttributeObject {
 public:
  cSGObject() = default;
  // The face through which the persist serializer numbers, reads and writes
  // the object; its reference count is the object's. Classes with stored
  // data answer the serializable interface ids with it.
  cIJQPersistObject* GetPersistObject() { return &mPersistFace; }
  // The object's own data; none by default.
  virtual bool ReadObject(cIJQPersistReader*) { return true; }
  virtual bool WriteObject(cIJQPersistWriter*) { return true; }
  // The class id written in front of an embedded object; 0 for none.
  virtual uint32 GetPersistClassId() { return 0; }
  // The persistable resource that stores the object; none by default.
  virtual cIJQPersistObject* GetOwnerResource() { return nullptr; }

 private:
  class cPersistFace final : public cIJQPersistObject {
   public:
    explicit cPersistFace(cSGObject& owner) : mOwner(owner) {}
    bool QueryInterface(uint32 iid, void** out) override { return mOwner.QueryInterface(iid, out); }
    uint32 AddRef() override { return mOwner.AddRef(); }
    uint32 Release() override { return mOwner.Release(); }
    bool ReadObject(cIJQPersistReader* reader) override { return mOwner.ReadObject(reader); }
    uint32 GetPersistClassId() override { return mOwner.GetPersistClassId(); }
    bool WriteObject(cIJQPersistWriter* writer) override { return mOwner.WriteObject(writer); }
    cIJQPersistObject* GetOwnerResource() override { return mOwner.GetOwnerResource(); }
    cJQPersistResource* GetPersistPart() override {
      cIJQPersistObject* owner = mOwner.GetOwnerResource();
      return owner ? owner->GetPersistPart() : nullptr;
    }
    // Saving an object saves the resource that stores it.
    bool SaveToSegment() override {
      cIJQPersistObject* owner = mOwner.GetOwnerResource();
      return owner && owner->SaveToSegment();
    }

   private:
    cSGObject& mOwner;
  };
  cPersistFace mPersistFace{*this};
};
