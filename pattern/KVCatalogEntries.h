#pragma once
// Catalogue entries: small persistable resources that announce a buildable
// floor, wall, roof, fence, prvh or terrain paint. Each is stored as one
// package record holding a name-keyed property set in its binary form; the
// entry factory makes, reads and writes them for the resource manager.
#include <functional>
#include <string>

#include "framework/util/JQPropertyMap.h"
#include "persist/JQPersistResource.h"

constexpr uint32 kIIDPatternCatalogEntry = 0xAC8CE8F0;
constexpr uint32 kIIDFloorWallCatalogEntry = 0xCCA8E918;
constexpr uint32 kIIDRoofCatalogEntry = 0xACA8EA02;
constexpr uint32 kIIDFenceCatalogEntry = 0x2CB230AA;
constexpr uint32 kIIDPrvhCatalogEntry = 0x6D619371;
constexpr uint32 kIIDTerrainPaintCatalogEntry = 0x4DCADB79;

constexpr uint32 kTypeFloorWallEntry = 0xCCA8E925;
constexpr uint32 kTypeRoofEntry = 0xACA8EA06;
constexpr uint32 kTypeFenceEntry = 0x2CB230B8;
constexpr uint32 kTypePrvhEntry = 0x6D619378;
constexpr uint32 kTypeTerrainPaintEntry = 0x4DCADB7E;
constexpr uint32 kTypeStringSet = 0x53545223;  // 'STR#'

enum : sint32 {
  kEntryKindNone = 0,
  kEntryKindFloor = 1,
  kEntryKindWall = 2,
  kEntryKindRoof = 3,
  kEntryKindFence = 4,
  kEntryKindPrvh = 5,
  kEntryKindTerrainPaint = 6,
};

// The record type of an entry kind (0 to 2 share the floor-or-wall type); 0
// for a kind above 6.
uint32 KVEntryTypeForKind(sint32 kind);
bool KVIsEntryType(uint32 type);

// Typed values of the stored records' property sets. A put replaces the
// value under the name; a get answers false (out unchanged) when the name is
// missing or holds a value of another type.
void KVPutStringProperty(cIJQPropertyMapString& set, const char* name, const std::string& v);
void KVPutUintProperty(cIJQPropertyMapString& set, const char* name, uint32 v);
void KVPutSintProperty(cIJQPropertyMapString& set, const char* name, sint32 v);
void KVPutFloatProperty(cIJQPropertyMapString& set, const char* name, float32 v);
void KVPutBoolProperty(cIJQPropertyMapString& set, const char* name, bool v);
bool KVGetStringProperty(cIJQPropertyMapString& set, const char* name, std::string& out);
bool KVGetUintProperty(cIJQPropertyMapString& set, const char* name, uint32& out);
bool KVGetSintProperty(cIJQPropertyMapString& set, const char* name, sint32& out);
bool KVGetFloatProperty(cIJQPropertyMapString& set, const char* name, float32& out);
bool KVGetBoolProperty(cIJQPropertyMapString& set, const char* name, bool& out);

// "%srestypeid", "%sgroupid" and "%sid" of a key (instance-high is not stored).
void WriteResourceKeyProperties(const cJQResourceKey& key, const char* prefix, cIJQPropertyMapString& set);
// Copies each of the three words present as an AnyUint32; others are kept.
void ReadResourceKeyProperties(cJQResourceKey& key, const char* prefix, cIJQPropertyMapString& set);

class cKVPatternCatalogEntry : public cJQPersistResource {
 public:
  // 1, 0x456B8F1D and 0xAC8CE8F0 give the entry itself.
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 Release() override;

  cJQResourceKey GetKey() const { return mKey; }
  using cJQPersistResource::GetKey;
  const cJQResourceKey& GetStringSetKey() const { return mStringSetKey; }
  void SetStringSetKey(const cJQResourceKey& key) { mStringSetKey = key; }
  sint32 GetKind() const { return mnKind; }
  const std::string& GetName() const { return msName; }
  const std::string& GetDescription() const { return msDescription; }
  float32 GetNicenessMultiplier() const { return mfNiceness; }
  float32 GetCrapScore() const { return mfCrapScore; }
  uint32 GetGuid() const { return mnGuid; }
  uint32 GetVersion() const { return mnVersion; }
  uint32 GetDeprecated() const { return mnDeprecated; }
  uint32 GetCost() const { return mnCost; }

  void SetKind(sint32 kind) { mnKind = kind; }
  void SetName(const char* text) { msName = text ? text : ""; }
  void SetDescription(const char* text) { msDescription = text ? text : ""; }
  void SetGuid(uint32 v) { mnGuid = v; }
  void SetVersion(uint32 v) { mnVersion = v; }
  void SetCost(uint32 v) { mnCost = v; }
  void SetDeprecated(uint32 v) { mnDeprecated = v; }
  void SetNicenessMultiplier(float32 v) { mfNiceness = v; }
  void SetCrapScore(float32 v) { mfCrapScore = v; }

  virtual void WriteProperties(cIJQPropertyMapString& set);
  // False only when nothing could be read (no set).
  virtual bool ReadProperties(cIJQPropertyMapString& set);
  virtual void CopyFrom(cKVPatternCatalogEntry* other);
  // The kind interface of the entry's class.
  virtual uint32 GetKindInterface() const = 0;

 protected:
  cKVPatternCatalogEntry() = default;
  ~cKVPatternCatalogEntry() override = default;

  sint32 mnKind = 0;
  std::string msName;
  std::string msDescription;
  uint32 mnGuid = 0;
  uint32 mnVersion = 0;
  uint32 mnCost = 0;
  uint32 mnDeprecated = 0;
  float32 mfNiceness = 1.0f;
  float32 mfCrapScore = 0.0f;
  cJQResourceKey mStringSetKey;
};

class cKVFloorWallCatalogEntry final : public cKVPatternCatalogEntry {
 public:
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 GetKindInterface() const override { return kIIDFloorWallCatalogEntry; }
  void WriteProperties(cIJQPropertyMapString& set) override;
  bool ReadProperties(cIJQPropertyMapString& set) override;
  void CopyFrom(cKVPatternCatalogEntry* other) override;

  std::string msMaterial, msSurfaceType, msSubsort, msFilename;
  uint32 mnShowInCatalog = 1;
  uint32 mnBrightness = 0;
  float32 mfRoutingCost = 0.0f;
};

class cKVRoofCatalogEntry final : public cKVPatternCatalogEntry {
 public:
  cKVRoofCatalogEntry() { mnKind = kEntryKindRoof; }
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 GetKindInterface() const override { return kIIDRoofCatalogEntry; }
  void WriteProperties(cIJQPropertyMapString& set) override;
  bool ReadProperties(cIJQPropertyMapString& set) override;
  void CopyFrom(cKVPatternCatalogEntry* other) override;

  std::string msTextureTop, msTextureTopBump, msTextureUnder, msTextureEdges, msTextureTrim;
  uint32 mnMayUseBump = 1;
};

class cKVFenceCatalogEntry final : public cKVPatternCatalogEntry {
 public:
  cKVFenceCatalogEntry() { mnKind = kEntryKindFence; }
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 GetKindInterface() const override { return kIIDFenceCatalogEntry; }
  void WriteProperties(cIJQPropertyMapString& set) override;
  bool ReadProperties(cIJQPropertyMapString& set) override;
  void CopyFrom(cKVPatternCatalogEntry* other) override;

  std::string msRail, msDiagRail, msPost;
  uint32 mnShowInCatalog = 1;
  uint32 mnMayWalkOver = 0;
  float32 mfHeight = 0.0f;
};

class cKVPrvhCatalogEntry final : public cKVPatternCatalogEntry {
 public:
  cKVPrvhCatalogEntry() { mnKind = kEntryKindPrvh; }
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 GetKindInterface() const override { return kIIDPrvhCatalogEntry; }
  void WriteProperties(cIJQPropertyMapString& set) override;
  bool ReadProperties(cIJQPropertyMapString& set) override;
  void CopyFrom(cKVPatternCatalogEntry* other) override;

  std::string msModelName, msSort;
  uint32 mnPlacementSurface = 0, mnAllowedInLot = 0, mnAllowedOnRoad = 0, mnRemoveOnLotPlop = 0;
  uint32 mnShowInCatalog = 1, mnThumbnailGroupId = 0, mnThumbnailInstanceId = 0;
};

class cKVTerrainPaintCatalogEntry final : public cKVPatternCatalogEntry {
 public:
  cKVTerrainPaintCatalogEntry() { mnKind = kEntryKindTerrainPaint; }
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 GetKindInterface() const override { return kIIDTerrainPaintCatalogEntry; }
  void WriteProperties(cIJQPropertyMapString& set) override;
  bool ReadProperties(cIJQPropertyMapString& set) override;
  void CopyFrom(cKVPatternCatalogEntry* other) override;

  std::string msTextureName, msSoundSuffix;
  uint32 mnShowInCatalog = 1;
  uint32 mnBrushWidth = 3;
};

// A new entry of the class for a record type (count 0), or null.
cKVPatternCatalogEntry* KVNewCatalogEntry(uint32 type);

constexpr uint32 kClsidPatternCatalogEntryFactory = 0xACA74F79;

// Makes, reads and writes the five entry types.
class cKVPatternCatalogEntryFactory final : public cJQPersistResourceFactory {
 public:
  bool CreateResource(uint32 type, uint32 iid, void** out) override;
  bool ReadResource(cIJQUnknown* resource, cIJQUnknown* record) override;
  bool WriteResource(cIJQUnknown* resource, cIJQUnknown* record) override;
  bool ReadFromStream(cIJQUnknown* resource, cJQIStream& stream) override;
  bool WriteToStream(cIJQUnknown* resource, cJQOStream& stream) override;
};

// The stored bytes of an entry (a binary name-keyed property set) and back;
// used by the factory and by tests and tools that check records.
bool KVWriteEntryBytes(cKVPatternCatalogEntry* entry, cJQOStream& stream);
bool KVReadEntryBytes(cKVPatternCatalogEntry* entry, cJQIStream& stream);

// Records kept as a binary name-keyed property set (catalogue entries, model
// materials): `put` fills a fresh set, which is written whole; false on a
// write error. The read takes a set only when it reads whole and hands it to
// `take` (its result); otherwise `take` is not called and the result is false.
bool KVWritePropertyRecordBytes(cJQOStream& stream, const std::function<void(cIJQPropertyMapString&)>& put);
bool KVReadPropertyRecordBytes(cJQIStream& stream, const std::function<bool(cIJQPropertyMapString&)>& take);

// The type of a database record's key (0 without a record or key).
uint32 KVRecordType(cIJQUnknown* record);
