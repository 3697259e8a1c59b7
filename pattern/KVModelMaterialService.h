#pragma once
// The model material service: the game's model material records, which say
// for an object (a 32-bit object id) and one of its models (a resource-node
// name) which material a mesh subset of that model uses in a given object
// state. The records ("modelMaterial", one name-keyed property set in binary
// form each) live in "materials.package" of the catalogue's "Materials/" data
// folder or, without that package, as one ".matle" file per record in the
// folder. The service loads them into two indexes (by object id and model
// name, and by model name) and answers queries with optional subset and
// creator filters. The program registers the class; nothing in the tool
// creates the service.
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "framework/core/JQMessage.h"
#include "framework/core/JQMessageServer.h"
#include "framework/core/JQSystemService.h"
#include "framework/util/JQPropertyMap.h"
#include "pattern/KVPatternHelpers.h"
#include "persist/JQPersistResource.h"
#include "persist/JQResourceManager.h"

constexpr uint32 kClsidModelMaterialService = 0x8C6965A7;
constexpr uint32 kModelMaterialService = 0xAC6965BC;
constexpr uint32 kIIDModelMaterialService = 0x6C69658C;
constexpr sint32 kModelMaterialServicePriority = -3000000;
constexpr uint32 kTypeModelMaterial = 0x4C697E5A;
constexpr uint32 kIIDModelMaterialEntry = 0x2C696643;
constexpr uint32 kIIDModelMaterial = 0x4C697E55;
constexpr uint32 kClsidModelMaterialFactory = 0xAC9124D3;
constexpr uint32 kModelMaterialDefaultGroup = 0x8C6965AC;
constexpr uint32 kMsgReloadModelMaterials = 0xCDE2CC2D;
// "Materials/" under "Catalog/" (the resource folder's "Materials/" is
// another folder, kDataFolderMaterials).
constexpr uint32 kDataFolderCatalogMaterials = 0x6C69AC4A;

// The record base: name, kind, creator and flags over the persistable
// resource (its key).
class cKVModelMaterialEntry : public cJQPersistResource {
 public:
  // 1, 0x456B8F1D and kIIDModelMaterialEntry give the record.
  bool QueryInterface(uint32 iid, void** out) override;

  cJQResourceKey GetKey() const { return mKey; }
  using cJQPersistResource::GetKey;
  uint32 GetReferenceCount() { return GetRefCount(); }
  sint32 GetKind() const { return mnKind; }
  const std::string& GetName() const { return msName; }
  const cKVGuid& GetCreator() const { return mCreator; }
  uint32 GetFlags() const { return mnFlags; }
  void SetName(const char* name) { msName = name ? name : ""; }
  void SetKind(sint32 kind) { mnKind = kind; }
  void SetCreator(const cKVGuid& creator) { mCreator = creator; }
  void SetFlags(uint32 flags) { mnFlags = flags; }

  // "type" ("none" for kind 0), "flags", "name", "creator" (GUID text).
  virtual void WriteProperties(cIJQPropertyMapString& set);
  // Each value present with its type is taken, the others stay; "type" is
  // not read. A "creator" text is read as identifier text (KVParseGuidString).
  virtual bool ReadProperties(cIJQPropertyMapString& set);
  virtual void CopyFrom(const cKVModelMaterialEntry& other);

 protected:
  cKVModelMaterialEntry() = default;
  ~cKVModelMaterialEntry() override = default;

  std::string msName;
  sint32 mnKind = 0;
  cKVGuid mCreator;
  uint32 mnFlags = 0;
};

class cKVModelMaterial final : public cKVModelMaterialEntry {
 public:
  cKVModelMaterial() { mnKind = 1; }
  // kIIDModelMaterial gives the record too; the rest go to the base.
  bool QueryInterface(uint32 iid, void** out) override;

  cKVModelMaterialEntry* GetEntry() { return this; }
  uint32 GetObjectGUID() const { return mnObjectGUID; }
  const std::string& GetModelName() const { return msModelName; }
  const std::string& GetSubsetName() const { return msSubsetName; }
  bool IsDefaultMaterial() const { return mbDefaultMaterial; }
  uint32 GetMaterialStateFlags() const { return mnMaterialStateFlags; }
  sint32 GetObjectStateIndex() const { return mnObjectStateIndex; }
  const cKVGuid& GetFamily() const { return mFamily; }
  // The names are equal without regard to case, or the families are equal.
  bool IsSameMaterial(const cKVModelMaterial& other) const;

  void SetObjectGUID(uint32 v) { mnObjectGUID = v; }
  void SetModelName(const char* v) { msModelName = v ? v : ""; }
  void SetSubsetName(const char* v) { msSubsetName = v ? v : ""; }
  void SetDefaultMaterial(bool v) { mbDefaultMaterial = v; }
  void SetMaterialStateFlags(uint32 v) { mnMaterialStateFlags = v; }
  void SetObjectStateIndex(sint32 v) { mnObjectStateIndex = v; }
  void SetFamily(const cKVGuid& v) { mFamily = v; }

  // The base's values, then "type" ("modelMaterial" for kind 1),
  // "objectGUID", "modelName", "materialStateFlags", "objectStateIndex",
  // "family", "subsetName", "defaultMaterial".
  void WriteProperties(cIJQPropertyMapString& set) override;
  // A missing "defaultMaterial" reads as false; other missing values stay.
  bool ReadProperties(cIJQPropertyMapString& set) override;
  void CopyFrom(const cKVModelMaterialEntry& other) override;

 private:
  ~cKVModelMaterial() override = default;

  uint32 mnObjectGUID = 0;
  std::string msModelName;
  std::string msSubsetName;
  bool mbDefaultMaterial = false;
  uint32 mnMaterialStateFlags = 0;
  sint32 mnObjectStateIndex = -1;
  cKVGuid mFamily;
};

// The stored bytes of a record (a binary name-keyed property set) and back.
// A read that fails (no property set) changes nothing.
bool KVWriteModelMaterialBytes(cKVModelMaterialEntry* record, cJQOStream& stream);
bool KVReadModelMaterialBytes(cKVModelMaterialEntry* record, cJQIStream& stream);

// Makes model material records for type kTypeModelMaterial only, and reads
// and writes them through their property sets; records of other types are
// refused.
class cKVModelMaterialFactory final : public cJQPersistResourceFactory {
 public:
  bool CreateResource(uint32 type, uint32 iid, void** out) override;
  bool ReadResource(cIJQUnknown* resource, cIJQUnknown* record) override;
  bool WriteResource(cIJQUnknown* resource, cIJQUnknown* record) override;
  bool ReadFromStream(cIJQUnknown* resource, cJQIStream& stream) override;
  bool WriteToStream(cIJQUnknown* resource, cJQOStream& stream) override;
};

// The lower-cased model name with "_cres" appended unless it already ends so.
std::string KVNormalizeModelName(const char* name);

// Found records, each with a reference.
using tKVModelMaterialList = std::vector<cJQRefPtr<cKVModelMaterial>>;

class cIKVModelMaterialService : public cIJQUnknown {
 public:
  // Completes the record's key (fresh instance when 0, the default group when
  // 0, the type from its kind) and saves it into the segment (given, else the
  // one holding the key, else the records' segment); the save's result. The
  // segment is not flushed and the record is not indexed.
  virtual bool FileNewRecord(cKVModelMaterialEntry* record, cJQDBSegment* segment) = 0;
  // Takes the record out of the indexes and deletes it from its segment.
  virtual bool DeleteRecord(cKVModelMaterial* record) = 0;
  // Indexes every model material record of the open segments (LoadAll) or
  // of one segment; the number newly indexed.
  virtual uint32 LoadAll() = 0;
  virtual uint32 LoadFromSegment(cJQDBSegment* segment) = 0;
  virtual void Clear() = 0;
  virtual void FindByModel(tKVModelMaterialList& out, const char* model, const char* subset,
                           const cKVGuid* creator) = 0;
  // Object id 0 lists every indexed record that passes the filters.
  virtual void FindByObject(tKVModelMaterialList& out, uint32 objectId, const char* model, const char* subset,
                            const cKVGuid* creator) = 0;
  virtual void IndexRecord(cKVModelMaterial* record) = 0;

 protected:
  ~cIKVModelMaterialService() = default;
};

class cKVModelMaterialService final : public cJQSystemService,
                                      public cIKVModelMaterialService,
                                      public cIJQMessageListener {
 public:
  // Without a manager, the framework's resource manager service is used.
  explicit cKVModelMaterialService(cIJQResourceManager* manager = nullptr);
  bool QueryInterface(uint32 iid, void** out) override;
  JQ_SERVICE_REFCOUNT()

  // Registers the record factory, opens the records' segment and listens for
  // the reload message; false without a resource manager or without any
  // "materials.package" or "Materials/" folder. A "materials.package" is
  // opened on demand for reading only (the persistence system lists it
  // itself); a folder of ".matle" files for reading and writing, and it joins
  // the resource manager.
  bool Start() override;
  bool Stop() override;
  // The reload message runs LoadAll; others are ignored.
  bool DoMessage(cIJQMessage* message) override;

  bool FileNewRecord(cKVModelMaterialEntry* record, cJQDBSegment* segment) override;
  bool DeleteRecord(cKVModelMaterial* record) override;
  uint32 LoadAll() override;
  uint32 LoadFromSegment(cJQDBSegment* segment) override;
  void Clear() override;
  void FindByModel(tKVModelMaterialList& out, const char* model, const char* subset,
                   const cKVGuid* creator) override;
  void FindByObject(tKVModelMaterialList& out, uint32 objectId, const char* model, const char* subset,
                    const cKVGuid* creator) override;
  void IndexRecord(cKVModelMaterial* record) override;

  cJQDBSegment* GetRecordsSegment() const { return mpSegment.get(); }
  uint32 GetIndexedCount() const { return mnCount; }

 private:
  using tList = std::vector<cJQRefPtr<cKVModelMaterial>>;
  using tListPtr = std::shared_ptr<tList>;
  using tByName = std::map<std::string, tListPtr>;  // normalised (lower-case) names

  ~cKVModelMaterialService() override;
  cIJQResourceManager* Manager();
  bool OpenRecordsSegment(cIJQResourceManager* manager);
  uint32 LoadKeys(cIJQResourceManager* manager, const cJQResourceKeyList& keys, cJQDBSegment* segment);
  static void AppendMatches(tKVModelMaterialList& out, const tList& list, const char* subset,
                            const cKVGuid* creator);

  cIJQResourceManager* mpManager;
  uint32 mnCount = 0;
  cJQRefPtr<cJQDBSegment> mpSegment;
  std::map<uint32, tByName> mByObject;
  tByName mByModel;
  tJQMessageTypeSet mTypes;
  bool mbListening = false;
};

// The class factory: a new service (count 0) as its system-service interface.
cIJQUnknown* KVNewModelMaterialService();
