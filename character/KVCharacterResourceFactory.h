#pragma once
// The one resource factory of the three character resource types: character
// descriptions, character catalogue entries and character property-set
// resources. A record of each is a name-keyed property set (binary form
// written; binary or XML read) whose resource keys live in a companion key
// list of the same group, instance and instance-high.
#include "character/KVCharacterCatalogEntry.h"
#include "character/KVCharacterDescription.h"
#include "character/KVCharacterPropertySetResource.h"

constexpr uint32 kClsidCharacterResourceFactory = 0x8C4F2CAA;

class cKVCharacterResourceFactory final : public cIJQPersistResourceFactory {
 public:
  cKVCharacterResourceFactory() = default;
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override;
  bool CreateAndLoad(cIJQUnknown* record, uint32 iid, void** out, uint32 a = 0, uint32 b = 0) override {
    return CreateFromRecord(record, iid, out, a, b);
  }
  bool Create(uint32 type, uint32 iid, void** out, uint32 a = 0, uint32 b = 0) override {
    return CreateResource(type, iid, out, a, b);
  }
  bool Load(cIJQUnknown* resource, cIJQUnknown* record) override { return LoadResource(resource, record); }
  bool Save(cIJQUnknown* resource, cIJQUnknown* record) override { return SaveResource(resource, record); }

  // Makes the resource of the record's key type and reads it from the
  // record; the asked interface of it in `out`. False (nothing handed out)
  // when the type is not one of the three or the record cannot be read.
  bool CreateFromRecord(cIJQUnknown* record, uint32 iid, void** out, uint32 a = 0, uint32 b = 0);
  // An empty resource of one of the three types, its key's type set; false
  // for any other type.
  bool CreateResource(uint32 type, uint32 iid, void** out, uint32 a = 0, uint32 b = 0);
  // Fills the resource from the record's property set with the key list of
  // the resource's key (when there is one). False when the record is no
  // input stream, the set cannot be read, the resource's type is not one of
  // the three, or a description's list names a position past its key list.
  bool LoadResource(cIJQUnknown* resource, cIJQUnknown* record);
  // Writes the resource's property set (binary form) into the record, its
  // keys into the key list of its key (made when missing), which is saved
  // first into the record's segment and the segment flushed. False, with
  // nothing written into the record, when the key list cannot be saved.
  bool SaveResource(cIJQUnknown* resource, cIJQUnknown* record);

  // Whether the type is one of the three.
  static bool IsCharacterType(uint32 type);
  // The three types, in the order the character system registers them.
  static const uint32 kTypes[3];

 private:
  ~cKVCharacterResourceFactory() = default;
  uint32 mnRefCount = 0;
};
