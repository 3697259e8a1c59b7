#pragma once
// Resource factories: the base that the resource manager creates, loads and
// writes resources through, the string-resource factory and the binary
// resource with its factory. The persistable-resource base cJQPersistResource
// and the factory interface live in framework/util/JQResourceRecord.h; the
// interface's four operations map onto LoadResource, CreateResourceEx,
// ReadResource and WriteResource here.
#include <atomic>
#include <vector>

#include "framework/core/JQCriticalSection.h"
#include "framework/core/JQString.h"
#include "framework/util/JQResourceRecord.h"
#include "framework/util/JQStream.h"

constexpr uint32 kClsidStringResourceFactory = 0x00436EB4;
constexpr uint32 kClsidBinaryResourceFactory = 0x0A63DF8C;
constexpr uint32 kClsidBinaryResource = 0x4C56F767;
constexpr uint32 kIIDBinaryResource = 0xCA63D8E9;

class cJQPersistResourceFactory : public cIJQPersistResourceFactory {
 public:
  cJQPersistResourceFactory() = default;
  cJQPersistResourceFactory(const cJQPersistResourceFactory&) = delete;
  cJQPersistResourceFactory& operator=(const cJQPersistResourceFactory&) = delete;

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override;
  // Deletes the factory at a count of 1 or less.
  uint32 Release() override;

  // The factory interface.
  bool CreateAndLoad(cIJQUnknown* record, uint32 iid, void** out, uint32 a, uint32 b) override {
    return LoadResource(record, iid, out, a, b);
  }
  bool Create(uint32 type, uint32 iid, void** out, uint32 a, uint32 b) override {
    return CreateResourceEx(type, iid, out, a, b);
  }
  bool Load(cIJQUnknown* resource, cIJQUnknown* record) override { return ReadResource(resource, record); }
  bool Save(cIJQUnknown* resource, cIJQUnknown* record) override { return WriteResource(resource, record); }

  // Makes a resource from a record: creates it, gives it the record's key and
  // reads it; a resource that fails to read is released and never handed out.
  virtual bool LoadResource(cIJQUnknown* record, uint32 iid, void** out, uint32 a, uint32 b);
  virtual bool CreateResourceEx(uint32 type, uint32 iid, void** out, uint32, uint32) {
    return CreateResource(type, iid, out);
  }
  // Through the record's stream interface, under the factory lock.
  virtual bool ReadResource(cIJQUnknown* resource, cIJQUnknown* record);
  virtual bool WriteResource(cIJQUnknown* resource, cIJQUnknown* record);
  bool LoadResourceSimple(cIJQUnknown* record, uint32 iid, void** out) { return LoadResource(record, iid, out, 0, 0); }

  virtual bool CreateResource(uint32 type, uint32 iid, void** out) = 0;
  virtual bool ReadFromStream(cIJQUnknown* resource, cJQIStream& stream) = 0;
  virtual bool WriteToStream(cIJQUnknown* resource, cJQOStream& stream) = 0;

  uint32 GetRefCount() const { return mnRefCount.load(); }

 protected:
  virtual ~cJQPersistResourceFactory() = default;

  // Counted without the factory lock: the resource manager takes a reference
  // while it holds its own lock, and a factory calls the manager while it holds
  // the factory lock, so taking the factory lock here would close a cycle.
  std::atomic<uint32> mnRefCount{0};
  cJQCriticalSection mLock;
};

// A framework string that is also a persistable resource.
class cKVTextResource : public cJQString {
 public:
  cKVTextResource();
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return mPart.AddRef(); }
  uint32 Release() override { return mPart.Release(); }
  cJQPersistResource* GetPersistPart() { return &mPart; }

 private:
  class cPart final : public cJQPersistResource {
   public:
    explicit cPart(cKVTextResource* owner) : mpOwner(owner) {}
    bool QueryInterface(uint32 iid, void** out) override;
    uint32 Release() override;

   private:
    cKVTextResource* mpOwner;
  };
  friend class cPart;
  ~cKVTextResource() override = default;
  cPart mPart{this};
};

// Makes cKVTextResource objects; reads and writes the text as one string.
class cJQStringResourceFactory final : public cJQPersistResourceFactory {
 public:
  bool CreateResource(uint32 type, uint32 iid, void** out) override;
  bool ReadFromStream(cIJQUnknown* resource, cJQIStream& stream) override;
  bool WriteToStream(cIJQUnknown* resource, cJQOStream& stream) override;
};

class cIJQBinaryResource : public cIJQUnknown {
 public:
  virtual bool SetData(const void* bytes, uint32 length) = 0;
  virtual const uint8* GetData() = 0;
  virtual uint32 GetSize() = 0;

 protected:
  ~cIJQBinaryResource() = default;
};

// One block of raw bytes.
class cJQBinaryResource final : public cJQPersistResource, public cIJQBinaryResource {
 public:
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cJQPersistResource::AddRef(); }
  uint32 Release() override { return cJQPersistResource::Release(); }
  bool SetData(const void* bytes, uint32 length) override;
  const uint8* GetData() override { return mnSize ? mData.data() : nullptr; }
  uint32 GetSize() override { return mnSize; }

 private:
  std::vector<uint8> mData;
  uint32 mnSize = 0;
};

// Reads and writes the record's bytes themselves rather than through a stream.
class cJQBinaryResourceFactory final : public cJQPersistResourceFactory {
 public:
  bool CreateResource(uint32 type, uint32 iid, void** out) override;
  bool ReadResource(cIJQUnknown* resource, cIJQUnknown* record) override;
  bool WriteResource(cIJQUnknown* resource, cIJQUnknown* record) override;
  bool ReadFromStream(cIJQUnknown*, cJQIStream&) override { return false; }
  bool WriteToStream(cIJQUnknown*, cJQOStream&) override { return false; }
};

// Asks an object for an interface; null (nothing held) when it does not answer.
template <class T>
T* JQQuery(cIJQUnknown* object, uint32 iid) {
  void* p = nullptr;
  if (!object || !object->QueryInterface(iid, &p)) return nullptr;
  return static_cast<T*>(p);
}
