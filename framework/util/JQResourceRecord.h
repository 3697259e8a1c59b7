#pragma once
// The small part of the package database and the resource system that the
// property sets, token streams and tag tokenizer rely on. The package
// database implements cIJQDBRecord on its record streams (which also answer
// the input and output stream interfaces); the resource system derives its
// persistable resources from cJQPersistResource.
#include <atomic>

#include "framework/core/JQUnknown.h"

constexpr uint32 kIIDJQDBRecord = 0xE56B8F03;
constexpr uint32 kIIDJQDBRecordStream = 0xC56B8F08;
constexpr uint32 kIIDJQPersistResource = 0x456B8F1D;
constexpr uint32 kIIDJQPersistResourceFactory = 0xA56B8F17;

struct cJQResourceKey {
  uint32 mnType = 0;
  uint32 mnGroup = 0;
  uint32 mnInstance = 0;
  uint32 mnInstanceHigh = 0;
  bool operator==(const cJQResourceKey&) const = default;
};

// An open record of a package. The record stream that answers this interface
// also answers kIIDJQIStream and kIIDJQOStream; its counted strings are a
// 32-bit length followed by the bytes.
class cIJQDBRecord : public cIJQUnknown {
 public:
  // The record's key, valid while the record is open.
  virtual const cJQResourceKey* GetKey() = 0;
  virtual uint32 GetSize() = 0;
  // Makes the data exactly size bytes long, keeping the position.
  virtual bool SetSize(uint32 size) = 0;
  virtual uint32 GetPosition() = 0;
  // True when the absolute position was reached.
  virtual bool SeekTo(uint32 position) = 0;

 protected:
  ~cIJQDBRecord() = default;
};

// Base of persistable resources: an interlocked count and the resource key.
class cJQPersistResource : public cIJQUnknown {
 public:
  bool QueryInterface(uint32 iid, void** out) override {
    if (iid == kIIDJQUnknown || iid == kIIDJQPersistResource) {
      *out = static_cast<cJQPersistResource*>(this);
      AddRef();
      return true;
    }
    return false;
  }
  uint32 AddRef() override { return mnRefCount.fetch_add(1) + 1; }
  uint32 Release() override {
    uint32 result = mnRefCount.fetch_sub(1) - 1;
    if (result == 0) delete this;
    return result;
  }
  virtual void GetKey(cJQResourceKey* out) { *out = mKey; }
  virtual bool SetKey(const cJQResourceKey& key) {
    mKey = key;
    return true;
  }
  virtual uint32 GetType() { return mKey.mnType; }
  virtual uint32 GetGroup() { return mKey.mnGroup; }
  virtual uint32 GetInstance() { return mKey.mnInstance; }
  virtual bool SetType(uint32 type) {
    mKey.mnType = type;
    return true;
  }
  virtual bool SetGroup(uint32 group) {
    mKey.mnGroup = group;
    return true;
  }
  virtual bool SetInstance(uint32 instance) {
    mKey.mnInstance = instance;
    return true;
  }
  virtual uint32 GetRefCount() { return mnRefCount.load(); }
  virtual ~cJQPersistResource() = default;

 protected:
  std::atomic<uint32> mnRefCount{0};
  cJQResourceKey mKey;
};

// The interface through which the resource manager creates, loads and saves
// resources of a type. The two trailing arguments belong to the resource
// manager; factories that do not need them ignore them.
class cIJQPersistResourceFactory : public cIJQUnknown {
 public:
  virtual bool CreateAndLoad(cIJQUnknown* record, uint32 iid, void** out, uint32 arg1 = 0,
                             uint32 arg2 = 0) = 0;
  virtual bool Create(uint32 type, uint32 iid, void** out, uint32 arg1 = 0, uint32 arg2 = 0) = 0;
  virtual bool Load(cIJQUnknown* resource, cIJQUnknown* record) = 0;
  virtual bool Save(cIJQUnknown* resource, cIJQUnknown* record) = 0;

 protected:
  ~cIJQPersistResourceFactory() = default;
};
