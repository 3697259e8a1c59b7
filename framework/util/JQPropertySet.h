#pragma once
// Property sets: property maps that are also persistable resources, stored in
// a package record in a compact binary form or in an XML form, and the
// serializers and the resource factory that read and write them.
#include "framework/core/JQUnknown.h"
#include "framework/util/JQPropertyMap.h"
#include "framework/util/JQResourceRecord.h"

class cJQIStream;
class cJQOStream;

constexpr uint32 kIIDJQPropertySerializer = 0xEBE701F3;
constexpr uint32 kCLSIDJQPropertySetFactory = 0xEBFEEC33;
constexpr uint32 kTypePropertySetStringXML = 0xEBFEE33F;
constexpr uint32 kTypePropertySetString = 0xEBFEE342;
constexpr uint32 kTypePropertySetUint32XML = 0xEBFEE345;
constexpr uint32 kTypePropertySetUint32 = 0xEBFEE349;
constexpr uint32 kPropertySetUint32Magic = 0x2bea4862;
constexpr uint32 kPropertySetStringMagic = 0xCBE750E0;

// Reads a map from a stream and writes it to one. `map` is the map interface
// of the serializer's kind (cIJQPropertyMapString* for the name-keyed
// serializers, cIJQPropertyMapUint32* for the id-keyed ones).
class cIJQPropertySerializer : public cIJQUnknown {
 public:
  virtual bool Read(cJQIStream& stream, cIJQUnknown* map) = 0;
  virtual bool Write(cJQOStream& stream, cIJQUnknown* map, bool binary) = 0;

 protected:
  ~cIJQPropertySerializer() = default;
};

// Serializer objects (count 0 at creation; the caller's AddRef governs them).
// Binary form: magic, version 2, count, entries in key order.
cIJQPropertySerializer* JQNewBinaryPropertySerializerString();
cIJQPropertySerializer* JQNewBinaryPropertySerializerUint32();
// XML form: one element per entry named by the value's type name.
cIJQPropertySerializer* JQNewXMLPropertySerializerString();
cIJQPropertySerializer* JQNewXMLPropertySerializerUint32();

// Name-keyed property set.
class cJQPropertySetString : public cJQPersistResource,
                             public cJQPropertyMapString,
                             public cIJQPropertySerializer {
 public:
  cJQPropertySetString() = default;
  ~cJQPropertySetString() override;
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cJQPersistResource::AddRef(); }
  uint32 Release() override { return cJQPersistResource::Release(); }
  // Detects the form (binary when the stream is a record starting with either
  // magic, else XML) and reads into `map` (null: this set).
  bool Read(cJQIStream& stream, cIJQUnknown* map) override;
  bool Write(cJQOStream& stream, cIJQUnknown* map, bool binary) override;
  cIJQPropertyMapString* Map() { return this; }

 private:
  cIJQPropertySerializer* mpXML = nullptr;
  cIJQPropertySerializer* mpBinary = nullptr;
};

// Id-keyed property set.
class cJQPropertySetUint32 : public cJQPersistResource,
                             public cJQPropertyMapUint32,
                             public cIJQPropertySerializer {
 public:
  cJQPropertySetUint32() = default;
  ~cJQPropertySetUint32() override;
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cJQPersistResource::AddRef(); }
  uint32 Release() override { return cJQPersistResource::Release(); }
  bool Read(cJQIStream& stream, cIJQUnknown* map) override;
  bool Write(cJQOStream& stream, cIJQUnknown* map, bool binary) override;
  cIJQPropertyMapUint32* Map() { return this; }

 private:
  cIJQPropertySerializer* mpXML = nullptr;
  cIJQPropertySerializer* mpBinary = nullptr;
};

// Creates the four property-set resource types and loads and saves them; the
// resource type decides the form written.
class cJQPropertySetFactory : public cIJQPersistResourceFactory {
 public:
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override;
  bool CreateAndLoad(cIJQUnknown* record, uint32 iid, void** out, uint32 arg1 = 0,
                     uint32 arg2 = 0) override;
  bool Create(uint32 type, uint32 iid, void** out, uint32 arg1 = 0, uint32 arg2 = 0) override;
  bool Load(cIJQUnknown* resource, cIJQUnknown* record) override;
  bool Save(cIJQUnknown* resource, cIJQUnknown* record) override;
  virtual ~cJQPropertySetFactory() = default;

 private:
  uint32 mnRefCount = 0;
};
