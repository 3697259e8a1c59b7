#pragma once
// The one resource factory of the nine descriptor types: makes them, reads
// them from a record's property set (binary or XML) and writes them back,
// with their resource keys in a companion key list of the same group,
// instance and instance-high.
#include "character/skins/KVFaceDescriptors.h"

constexpr uint32 kClsidCharacterDescriptorFactory = 0x0C4C6CA4;

class cKVCharacterDescriptorFactory final : public cIJQPersistResourceFactory {
 public:
  // `writeXML`: the form written by SaveResource (false: binary).
  explicit cKVCharacterDescriptorFactory(bool writeXML = false) : mbWriteXML(writeXML) {}
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override;
  bool CreateAndLoad(cIJQUnknown* record, uint32 iid, void** out, uint32 a = 0, uint32 b = 0) override;
  bool Create(uint32 type, uint32 iid, void** out, uint32 a = 0, uint32 b = 0) override;
  bool Load(cIJQUnknown* resource, cIJQUnknown* record) override;
  bool Save(cIJQUnknown* resource, cIJQUnknown* record) override;

  // The names the Parts of the catalogue use for the same operations.
  bool CreateFromRecord(cIJQUnknown* record, uint32 iid, void** out, uint32 a = 0, uint32 b = 0) {
    return CreateAndLoad(record, iid, out, a, b);
  }
  bool CreateResource(uint32 type, uint32 iid, void** out, uint32 a = 0, uint32 b = 0) {
    return Create(type, iid, out, a, b);
  }
  bool LoadResource(cIJQUnknown* resource, cIJQUnknown* record) { return Load(resource, record); }
  bool SaveResource(cIJQUnknown* resource, cIJQUnknown* record) { return Save(resource, record); }

  bool GetWriteXML() const { return mbWriteXML; }
  void SetWriteXML(bool xml) { mbWriteXML = xml; }

  // Whether the type is one of the nine descriptor types.
  static bool IsDescriptorType(uint32 type);
  // The nine types, in table order.
  static const uint32 kTypes[9];

 private:
  ~cKVCharacterDescriptorFactory() = default;
  // Reads the record's property set and the key list of its key into the
  // descriptor (null: false after the reads, as for a resource that is no
  // descriptor).
  bool LoadDescriptor(cKVCharacterDescriptor* descriptor, cIJQUnknown* record, const cJQResourceKey& key);
  uint32 mnRefCount = 0;
  bool mbWriteXML;
};
