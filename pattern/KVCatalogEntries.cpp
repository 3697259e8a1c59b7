/*
 * Turns catalog entries into named, typed properties and back, and moves those properties through
 * a binary stream. The entry classes share one base set of fields, so a derived WriteProperties,
 * ReadProperties or CopyFrom runs the base version first and then handles its own fields. On
 * writing, the entry fills a temporary property set which is then serialised; on reading, the set
 * is loaded first and reaches the entry only if the stream gave no error. Entry kinds are told
 * apart by interface id, and a successful QueryInterface on an entry adds a reference that the
 * receiver must release.
 */
#include "pattern/KVCatalogEntries.h"

#include <cstdio>

#include "framework/core/JQString.h"
#include "framework/util/JQAny.h"
#include "framework/util/JQPropertySet.h"
#include "framework/util/JQStream.h"

void KVPutStringProperty(cIJQPropertyMapString& set, const char* name, const std::string& v) {
  // Removing first means that no older value, perhaps of another type, is left under the name when
  // SetValue runs. The other put helpers follow the same order.
  set.RemoveValue(name);
  set.SetValue(name, AnyString(v.c_str(), uint32(v.size())));
}
void KVPutUintProperty(cIJQPropertyMapString& set, const char* name, uint32 v) {
  set.RemoveValue(name);
  set.SetValue(name, AnyUint32(v));
}
void KVPutFloatProperty(cIJQPropertyMapString& set, const char* name, float32 v) {
  set.RemoveValue(name);
  set.SetValue(name, AnyFloat32(v));
}
void KVPutSintProperty(cIJQPropertyMapString& set, const char* name, sint32 v) {
  set.RemoveValue(name);
  set.SetValue(name, AnySint32(v));
}
void KVPutBoolProperty(cIJQPropertyMapString& set, const char* name, bool v) {
  set.RemoveValue(name);
  set.SetValue(name, AnyBoolean(v));
}

// A value of another type than expected counts as missing.
bool KVGetStringProperty(cIJQPropertyMapString& set, const char* name, std::string& out) {
  AnyValue* v = set.FindValue(name);
  // On failure `out` keeps what it held. The ReadProperties methods depend on this: ignoring the
  // result keeps the field's old value, testing it lets them set a default.
  if (!v || v->GetTypeId() != kAnyTypeString) return false;
  cIJQString* s = static_cast<AnyString*>(v)->GetString();
  // A property that is present but holds no string object still counts as found and gives an empty
  // string.
  out = s ? s->ToChar() : "";
  return true;
}
bool KVGetUintProperty(cIJQPropertyMapString& set, const char* name, uint32& out) {
  AnyValue* v = set.FindValue(name);
  if (!v || v->GetTypeId() != kAnyTypeUint32) return false;
  out = static_cast<AnyUint32*>(v)->Get();
  return true;
}
bool KVGetFloatProperty(cIJQPropertyMapString& set, const char* name, float32& out) {
  // The type test is exact and nothing is converted, so a height stored as a uint32 is not found
  // here even though the number would fit.
  AnyValue* v = set.FindValue(name);
  if (!v || v->GetTypeId() != kAnyTypeFloat32) return false;
  out = static_cast<AnyFloat32*>(v)->Get();
  return true;
}
bool KVGetSintProperty(cIJQPropertyMapString& set, const char* name, sint32& out) {
  AnyValue* v = set.FindValue(name);
  if (!v || v->GetTypeId() != kAnyTypeSint32) return false;
  out = static_cast<AnySint32*>(v)->Get();
  return true;
}
bool KVGetBoolProperty(cIJQPropertyMapString& set, const char* name, bool& out) {
  AnyValue* v = set.FindValue(name);
  if (!v || v->GetTypeId() != kAnyTypeBoolean) return false;
  out = static_cast<AnyBoolean*>(v)->Get();
  return true;
}

namespace {

// Indexed by mnKind. Slot 0 is null, so code that turns a slot into a std::string or compares it
// with one must stay within 1 to 6.
const char* const kKindNames[7] = {nullptr, "floor", "wall", "roof", "fence", "prvh", "terrainPaint"};

// Gives `other` as a T, or null when it is null or of another kind. CopyFrom uses it to decide
// whether the fields of its own class can be copied too.
template <class T>
T* KindOf(cKVPatternCatalogEntry* other, uint32 iid) {
  void* p = nullptr;
  if (!other || !other->QueryInterface(iid, &p)) return nullptr;
  // The cast back from void* is valid because AnswerKind and the base QueryInterface both store a
  // cKVPatternCatalogEntry pointer. Storing a derived pointer there instead would break this where
  // the two addresses differ.
  auto* e = static_cast<cKVPatternCatalogEntry*>(p);
  e->Release();  // the caller holds `other`
  // The id has already matched; the dynamic_cast still gives null if the object that answered is
  // not really a T.
  return dynamic_cast<T*>(e);
}

// Answers one interface id for a derived class. On a mismatch it touches neither `out` nor the
// count, so the caller can go on to the base QueryInterface and a success still adds exactly one
// reference.
bool AnswerKind(cKVPatternCatalogEntry* self, uint32 kindIid, uint32 iid, void** out) {
  if (iid != kindIid) return false;
  *out = self;
  self->AddRef();
  return true;
}

}  // namespace

// Several kinds can share one entry class: 1 (floor) and 2 (wall) both give kTypeFloorWallEntry,
// as does 0. Kinds outside 0 to 6, such as -1 or 7, give 0.
uint32 KVEntryTypeForKind(sint32 kind) {
  switch (kind) {
    case 0:
    case 1:
    case 2:
      return kTypeFloorWallEntry;
    case 3:
      return kTypeRoofEntry;
    case 4:
      return kTypeFenceEntry;
    case 5:
      return kTypePrvhEntry;
    case 6:
      return kTypeTerrainPaintEntry;
    default:
      return 0;
  }
}

// Must list the same types as the switch in KVNewCatalogEntry. A type added only there could be
// created, but ReadResource and WriteResource would refuse its records.
bool KVIsEntryType(uint32 type) {
  return type == kTypeFloorWallEntry || type == kTypeRoofEntry || type == kTypeFenceEntry || type == kTypePrvhEntry ||
         type == kTypeTerrainPaintEntry;
}

// Stores a key as three uint32 properties whose names start with the prefix, so that several keys
// fit in one set. The prefix "stringset" gives "stringsetrestypeid", "stringsetgroupid" and
// "stringsetid".
void WriteResourceKeyProperties(const cJQResourceKey& key, const char* prefix, cIJQPropertyMapString& set) {
  char name[128];
  // snprintf cuts the name at 127 characters plus the terminator, so a prefix must be short enough
  // for the endings to stay distinct.
  std::snprintf(name, sizeof name, "%srestypeid", prefix);
  KVPutUintProperty(set, name, key.mnType);
  std::snprintf(name, sizeof name, "%sgroupid", prefix);
  KVPutUintProperty(set, name, key.mnGroup);
  std::snprintf(name, sizeof name, "%sid", prefix);
  KVPutUintProperty(set, name, key.mnInstance);
}

// The three parts are looked up separately and a missing one is left as it was, so the caller
// decides the fallback by what it puts in `key` beforehand.
void ReadResourceKeyProperties(cJQResourceKey& key, const char* prefix, cIJQPropertyMapString& set) {
  char name[128];
  std::snprintf(name, sizeof name, "%srestypeid", prefix);
  KVGetUintProperty(set, name, key.mnType);
  std::snprintf(name, sizeof name, "%sgroupid", prefix);
  KVGetUintProperty(set, name, key.mnGroup);
  std::snprintf(name, sizeof name, "%sid", prefix);
  KVGetUintProperty(set, name, key.mnInstance);
}

// ---------------------------------------------------------------- base

bool cKVPatternCatalogEntry::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDJQUnknown || iid == kIIDJQPersistResource || iid == kIIDPatternCatalogEntry) {
    *out = this;
    AddRef();
    return true;
  }
  return false;
}

uint32 cKVPatternCatalogEntry::Release() {
  const uint32 count = mnRefCount.load();
  if (count <= 1) {
    delete this;
    return 0;
  }
  return mnRefCount.fetch_sub(1) - 1;
}

void cKVPatternCatalogEntry::WriteProperties(cIJQPropertyMapString& set) {
  // Kind 0 and kinds out of range have no name, so no "type" is put in the set. Reading such a
  // record leaves mnKind unchanged.
  if (mnKind >= 1 && mnKind <= 6) KVPutStringProperty(set, "type", kKindNames[mnKind]);
  KVPutStringProperty(set, "name", msName);
  KVPutStringProperty(set, "description", msDescription);
  KVPutUintProperty(set, "guid", mnGuid);
  KVPutUintProperty(set, "cost", mnCost);
  KVPutUintProperty(set, "deprecated", mnDeprecated);
  // The written version is fixed at 2 and does not come from mnVersion. An entry that was read
  // without a version holds 0 but is still written as 2.
  KVPutUintProperty(set, "version", 2);
  KVPutFloatProperty(set, "nicenessmultiplier", mfNiceness);
  KVPutFloatProperty(set, "crapscore", mfCrapScore);
  WriteResourceKeyProperties(mKey, "resource", set);
  WriteResourceKeyProperties(mStringSetKey, "stringset", set);
}

bool cKVPatternCatalogEntry::ReadProperties(cIJQPropertyMapString& set) {
  std::string type;
  if (KVGetStringProperty(set, "type", type)) {
    // Starts at 1 because comparing a std::string with the null in slot 0 is undefined. An unknown
    // name, or one in different case such as "Roof", matches nothing and leaves mnKind alone.
    for (sint32 k = 1; k <= 6; ++k)
      if (type == kKindNames[k]) mnKind = k;  // compared with case
  }
  // These four have no default: if the property is absent, the entry keeps the value it had before
  // the read.
  KVGetStringProperty(set, "name", msName);
  KVGetStringProperty(set, "description", msDescription);
  KVGetUintProperty(set, "guid", mnGuid);
  KVGetUintProperty(set, "cost", mnCost);
  // From here a missing property resets the field, so an entry that is read a second time does not
  // carry over the old value. The neutral multiplier is 1, the other defaults are 0.
  if (!KVGetUintProperty(set, "deprecated", mnDeprecated)) mnDeprecated = 0;
  if (!KVGetUintProperty(set, "version", mnVersion)) mnVersion = 0;
  if (!KVGetFloatProperty(set, "nicenessmultiplier", mfNiceness)) mfNiceness = 1.0f;
  if (!KVGetFloatProperty(set, "crapscore", mfCrapScore)) mfCrapScore = 0.0f;
  // Reading into a new key rather than into mKey means that a missing part takes the starting
  // value of cJQResourceKey, not a part of the entry's former key.
  cJQResourceKey key;
  ReadResourceKeyProperties(key, "resource", set);
  SetKey(key);
  cJQResourceKey strings;
  ReadResourceKeyProperties(strings, "stringset", set);
  mStringSetKey = strings;
  // Absent properties are not an error, so this succeeds whatever the set holds. That is why the
  // derived versions can ignore the result of this call.
  return true;
}

// Copies the shared fields but not mnRefCount, which counts the holders of this object and has
// nothing to do with the source.
void cKVPatternCatalogEntry::CopyFrom(cKVPatternCatalogEntry* other) {
  if (!other) return;
  msName = other->msName;
  mnKind = other->mnKind;
  msDescription = other->msDescription;
  mnGuid = other->mnGuid;
  mnVersion = other->mnVersion;
  mnCost = other->mnCost;
  mfNiceness = other->mfNiceness;
  mfCrapScore = other->mfCrapScore;
  mnDeprecated = other->mnDeprecated;
  mKey = other->mKey;
  mStringSetKey = other->mStringSetKey;
}

// ---------------------------------------------------------------- floor or wall

bool cKVFloorWallCatalogEntry::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  // The class's own id is tried first, then the ids common to all entries. If neither matches, the
  // result is false and `out` is not written.
  return AnswerKind(this, kIIDFloorWallCatalogEntry, iid, out) || cKVPatternCatalogEntry::QueryInterface(iid, out);
}

void cKVFloorWallCatalogEntry::WriteProperties(cIJQPropertyMapString& set) {
  cKVPatternCatalogEntry::WriteProperties(set);
  KVPutStringProperty(set, "material", msMaterial);
  KVPutStringProperty(set, "subsort", msSubsort);
  KVPutStringProperty(set, "surfacetype", msSurfaceType);
  KVPutFloatProperty(set, "routingcost", mfRoutingCost);
  KVPutUintProperty(set, "brightness", mnBrightness);
  KVPutUintProperty(set, "showincatalog", mnShowInCatalog);
  KVPutStringProperty(set, "filename", msFilename);
}

bool cKVFloorWallCatalogEntry::ReadProperties(cIJQPropertyMapString& set) {
  // The base runs first to fill the shared fields; the rest reads only what this class adds.
  cKVPatternCatalogEntry::ReadProperties(set);
  KVGetStringProperty(set, "material", msMaterial);
  KVGetStringProperty(set, "subsort", msSubsort);
  KVGetStringProperty(set, "surfacetype", msSurfaceType);
  KVGetFloatProperty(set, "routingcost", mfRoutingCost);
  KVGetUintProperty(set, "brightness", mnBrightness);
  KVGetUintProperty(set, "showincatalog", mnShowInCatalog);
  // Unlike the fields above, a missing file name is cleared, so a name from an earlier read cannot
  // stay behind.
  if (!KVGetStringProperty(set, "filename", msFilename)) msFilename.clear();
  return true;
}

void cKVFloorWallCatalogEntry::CopyFrom(cKVPatternCatalogEntry* other) {
  cKVPatternCatalogEntry::CopyFrom(other);
  // If the source is of another kind, for example a roof, only the shared fields copied by the
  // base call change, and the floor and wall fields keep their values. A null source changes
  // nothing.
  if (auto* o = KindOf<cKVFloorWallCatalogEntry>(other, kIIDFloorWallCatalogEntry)) {
    msSubsort = o->msSubsort;
    msSurfaceType = o->msSurfaceType;
    mnShowInCatalog = o->mnShowInCatalog;
    mnBrightness = o->mnBrightness;
    mfRoutingCost = o->mfRoutingCost;
    msMaterial = o->msMaterial;
    msFilename = o->msFilename;
  }
}

// ---------------------------------------------------------------- roof

bool cKVRoofCatalogEntry::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  return AnswerKind(this, kIIDRoofCatalogEntry, iid, out) || cKVPatternCatalogEntry::QueryInterface(iid, out);
}

void cKVRoofCatalogEntry::WriteProperties(cIJQPropertyMapString& set) {
  cKVPatternCatalogEntry::WriteProperties(set);
  KVPutStringProperty(set, "texturetop", msTextureTop);
  KVPutStringProperty(set, "texturetopbump", msTextureTopBump);
  KVPutStringProperty(set, "textureunder", msTextureUnder);
  KVPutStringProperty(set, "textureedges", msTextureEdges);
  KVPutStringProperty(set, "texturetrim", msTextureTrim);
  KVPutUintProperty(set, "mayusebump", mnMayUseBump);
}

bool cKVRoofCatalogEntry::ReadProperties(cIJQPropertyMapString& set) {
  cKVPatternCatalogEntry::ReadProperties(set);
  // None of the roof properties has a default here. A record that lacks "texturetrim", for
  // example, leaves msTextureTrim as it was.
  KVGetStringProperty(set, "texturetop", msTextureTop);
  KVGetStringProperty(set, "texturetopbump", msTextureTopBump);
  KVGetStringProperty(set, "textureunder", msTextureUnder);
  KVGetStringProperty(set, "textureedges", msTextureEdges);
  KVGetStringProperty(set, "texturetrim", msTextureTrim);
  KVGetUintProperty(set, "mayusebump", mnMayUseBump);
  return true;
}

void cKVRoofCatalogEntry::CopyFrom(cKVPatternCatalogEntry* other) {
  cKVPatternCatalogEntry::CopyFrom(other);
  if (auto* o = KindOf<cKVRoofCatalogEntry>(other, kIIDRoofCatalogEntry)) {
    msTextureTop = o->msTextureTop;
    msTextureTopBump = o->msTextureTopBump;
    msTextureUnder = o->msTextureUnder;
    msTextureEdges = o->msTextureEdges;
    msTextureTrim = o->msTextureTrim;
    mnMayUseBump = o->mnMayUseBump;
  }
}

// ---------------------------------------------------------------- fence

bool cKVFenceCatalogEntry::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  return AnswerKind(this, kIIDFenceCatalogEntry, iid, out) || cKVPatternCatalogEntry::QueryInterface(iid, out);
}

void cKVFenceCatalogEntry::WriteProperties(cIJQPropertyMapString& set) {
  cKVPatternCatalogEntry::WriteProperties(set);
  KVPutStringProperty(set, "rail", msRail);
  KVPutStringProperty(set, "diagrail", msDiagRail);
  KVPutStringProperty(set, "post", msPost);
  KVPutFloatProperty(set, "height", mfHeight);
  KVPutUintProperty(set, "showincatalog", mnShowInCatalog);
  KVPutUintProperty(set, "maywalkover", mnMayWalkOver);
}

bool cKVFenceCatalogEntry::ReadProperties(cIJQPropertyMapString& set) {
  cKVPatternCatalogEntry::ReadProperties(set);
  KVGetStringProperty(set, "rail", msRail);
  KVGetStringProperty(set, "diagrail", msDiagRail);
  KVGetStringProperty(set, "post", msPost);
  KVGetFloatProperty(set, "height", mfHeight);
  KVGetUintProperty(set, "showincatalog", mnShowInCatalog);
  // The one fence property with a fallback: without it the field becomes 0 instead of keeping the
  // value of an earlier read.
  if (!KVGetUintProperty(set, "maywalkover", mnMayWalkOver)) mnMayWalkOver = 0;
  return true;
}

void cKVFenceCatalogEntry::CopyFrom(cKVPatternCatalogEntry* other) {
  cKVPatternCatalogEntry::CopyFrom(other);
  // A field added to the fence class must be added in here as well as to the property methods, or
  // copies will silently keep their old value for it.
  if (auto* o = KindOf<cKVFenceCatalogEntry>(other, kIIDFenceCatalogEntry)) {
    msRail = o->msRail;
    msDiagRail = o->msDiagRail;
    msPost = o->msPost;
    mnShowInCatalog = o->mnShowInCatalog;
    mnMayWalkOver = o->mnMayWalkOver;
    mfHeight = o->mfHeight;
  }
}

// ---------------------------------------------------------------- prvh

bool cKVPrvhCatalogEntry::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  return AnswerKind(this, kIIDPrvhCatalogEntry, iid, out) || cKVPatternCatalogEntry::QueryInterface(iid, out);
}

void cKVPrvhCatalogEntry::WriteProperties(cIJQPropertyMapString& set) {
  cKVPatternCatalogEntry::WriteProperties(set);
  KVPutStringProperty(set, "modelname", msModelName);
  KVPutUintProperty(set, "placementsurface", mnPlacementSurface);
  KVPutUintProperty(set, "showincatalog", mnShowInCatalog);
  KVPutUintProperty(set, "allowedinlot", mnAllowedInLot);
  KVPutUintProperty(set, "removeonlotplop", mnRemoveOnLotPlop);
  KVPutUintProperty(set, "allowedonroad", mnAllowedOnRoad);
  KVPutStringProperty(set, "sort", msSort);
  KVPutUintProperty(set, "thumbnailgroupid", mnThumbnailGroupId);
  KVPutUintProperty(set, "thumbnailinstanceid", mnThumbnailInstanceId);
}

bool cKVPrvhCatalogEntry::ReadProperties(cIJQPropertyMapString& set) {
  cKVPatternCatalogEntry::ReadProperties(set);
  KVGetStringProperty(set, "modelname", msModelName);
  KVGetStringProperty(set, "sort", msSort);
  KVGetUintProperty(set, "placementSurface", mnPlacementSurface);
  KVGetUintProperty(set, "showincatalog", mnShowInCatalog);
  KVGetUintProperty(set, "allowedinlot", mnAllowedInLot);
  KVGetUintProperty(set, "removeonlotplop", mnRemoveOnLotPlop);
  KVGetUintProperty(set, "thumbnailinstanceid", mnThumbnailInstanceId);
  KVGetUintProperty(set, "thumbnailgroupid", mnThumbnailGroupId);
  // A record without this property sets the field to 0, whatever the entry held before.
  if (!KVGetUintProperty(set, "allowedonroad", mnAllowedOnRoad)) mnAllowedOnRoad = 0;
  return true;
}

void cKVPrvhCatalogEntry::CopyFrom(cKVPatternCatalogEntry* other) {
  cKVPatternCatalogEntry::CopyFrom(other);
  // The source must answer the prvh id for these fields to be copied; otherwise the entry keeps
  // its own model name, flags and thumbnail ids.
  if (auto* o = KindOf<cKVPrvhCatalogEntry>(other, kIIDPrvhCatalogEntry)) {
    msModelName = o->msModelName;
    msSort = o->msSort;
    mnPlacementSurface = o->mnPlacementSurface;
    mnAllowedInLot = o->mnAllowedInLot;
    mnAllowedOnRoad = o->mnAllowedOnRoad;
    mnRemoveOnLotPlop = o->mnRemoveOnLotPlop;
    mnShowInCatalog = o->mnShowInCatalog;
    mnThumbnailGroupId = o->mnThumbnailGroupId;
    mnThumbnailInstanceId = o->mnThumbnailInstanceId;
  }
}

// ---------------------------------------------------------------- terrain paint

bool cKVTerrainPaintCatalogEntry::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  return AnswerKind(this, kIIDTerrainPaintCatalogEntry, iid, out) || cKVPatternCatalogEntry::QueryInterface(iid, out);
}

void cKVTerrainPaintCatalogEntry::WriteProperties(cIJQPropertyMapString& set) {
  cKVPatternCatalogEntry::WriteProperties(set);
  // The key is spelled "texturetname" in ReadProperties too. Values are found by name, so changing
  // it in one place, or for records already stored, would lose the texture name.
  KVPutStringProperty(set, "texturetname", msTextureName);
  KVPutStringProperty(set, "soundsuffix", msSoundSuffix);
  KVPutUintProperty(set, "showincatalog", mnShowInCatalog);
  KVPutUintProperty(set, "brushwidth", mnBrushWidth);
}

bool cKVTerrainPaintCatalogEntry::ReadProperties(cIJQPropertyMapString& set) {
  cKVPatternCatalogEntry::ReadProperties(set);
  KVGetStringProperty(set, "texturetname", msTextureName);
  KVGetStringProperty(set, "soundsuffix", msSoundSuffix);
  KVGetUintProperty(set, "showincatalog", mnShowInCatalog);
  KVGetUintProperty(set, "brushwidth", mnBrushWidth);
  return true;
}

void cKVTerrainPaintCatalogEntry::CopyFrom(cKVPatternCatalogEntry* other) {
  cKVPatternCatalogEntry::CopyFrom(other);
  if (auto* o = KindOf<cKVTerrainPaintCatalogEntry>(other, kIIDTerrainPaintCatalogEntry)) {
    msTextureName = o->msTextureName;
    msSoundSuffix = o->msSoundSuffix;
    mnShowInCatalog = o->mnShowInCatalog;
    mnBrushWidth = o->mnBrushWidth;
  }
}

// ---------------------------------------------------------------- factory

cKVPatternCatalogEntry* KVNewCatalogEntry(uint32 type) {
  // The entry is returned as constructed, with no AddRef and no type set; CreateResource does
  // both. An unknown type gives null, which the caller must test for.
  switch (type) {
    case kTypeFloorWallEntry:
      return new cKVFloorWallCatalogEntry();
    case kTypeRoofEntry:
      return new cKVRoofCatalogEntry();
    case kTypeFenceEntry:
      return new cKVFenceCatalogEntry();
    case kTypePrvhEntry:
      return new cKVPrvhCatalogEntry();
    case kTypeTerrainPaintEntry:
      return new cKVTerrainPaintCatalogEntry();
    default:
      return nullptr;
  }
}

// Fills a temporary set through `put` and serialises it. The callback keeps this independent of
// entries, so other property records can use the same path.
bool KVWritePropertyRecordBytes(cJQOStream& stream, const std::function<void(cIJQPropertyMapString&)>& put) {
  cJQRefPtr<cJQPropertySetString> set(new cJQPropertySetString());
  put(*set->Map());
  // Both tests count: Write must report success and the stream must hold no error afterwards.
  return set->Write(stream, nullptr, true) && !stream.HasError();
}

bool KVReadPropertyRecordBytes(cJQIStream& stream, const std::function<bool(cIJQPropertyMapString&)>& take) {
  // Records are always stored in the binary form.
  cJQRefPtr<cJQPropertySetString> set(new cJQPropertySetString());
  cJQRefPtr<cIJQPropertySerializer> binary(JQNewBinaryPropertySerializerString());
  // `take` runs only after the whole set was read, so a failed or broken read leaves the receiving
  // object untouched.
  if (!binary->Read(stream, set->Map()) || stream.HasError()) return false;
  return take(*set->Map());
}

bool KVWriteEntryBytes(cKVPatternCatalogEntry* entry, cJQOStream& stream) {
  // A null entry gives false before anything is written. Capturing the raw pointer is enough
  // because the callback is run before this call returns.
  return entry && KVWritePropertyRecordBytes(stream, [entry](cIJQPropertyMapString& set) { entry->WriteProperties(set); });
}

bool KVReadEntryBytes(cKVPatternCatalogEntry* entry, cJQIStream& stream) {
  // With a null entry nothing is taken from the stream. Otherwise the result is false if either
  // the stream or ReadProperties fails.
  return entry &&
         KVReadPropertyRecordBytes(stream, [entry](cIJQPropertyMapString& set) { return entry->ReadProperties(set); });
}

// Finds the type in a record's key. The result is 0 when the object offers no cIJQDBRecord
// interface or the record has no key.
uint32 KVRecordType(cIJQUnknown* record) {
  cIJQDBRecord* r = JQQuery<cIJQDBRecord>(record, kIIDJQDBRecord);
  if (!r) return 0;
  const cJQResourceKey* key = r->GetKey();
  // The type is copied out before Release, because the key pointer comes from the record and may
  // not outlive the reference.
  const uint32 type = key ? key->mnType : 0;
  r->Release();
  return type;
}

bool cKVPatternCatalogEntryFactory::CreateResource(uint32 type, uint32 iid, void** out) {
  cKVPatternCatalogEntry* entry = KVNewCatalogEntry(type);
  if (!entry) return false;
  // Holds the entry while it is queried. On success QueryInterface has added the caller's own
  // reference, and the Release below drops only this one. On failure, which includes a null `out`,
  // that Release is what frees the new entry.
  entry->AddRef();
  entry->SetType(type);
  const bool ok = entry->QueryInterface(iid, out);
  entry->Release();
  return ok;
}

// Gives the resource as an entry with a reference added, which the caller must release, or null if
// it is null or not a catalog entry.
static cKVPatternCatalogEntry* EntryOf(cIJQUnknown* resource) {
  void* p = nullptr;
  if (!resource || !resource->QueryInterface(kIIDPatternCatalogEntry, &p)) return nullptr;
  return static_cast<cKVPatternCatalogEntry*>(p);
}

bool cKVPatternCatalogEntryFactory::ReadResource(cIJQUnknown* resource, cIJQUnknown* record) {
  // The record's type is checked before the general factory code runs, so a record of a foreign
  // type is refused without being read into the resource.
  if (!KVIsEntryType(KVRecordType(record))) return false;
  return cJQPersistResourceFactory::ReadResource(resource, record);
}

bool cKVPatternCatalogEntryFactory::WriteResource(cIJQUnknown* resource, cIJQUnknown* record) {
  // The same check guards writing: the record's key must already carry one of the entry types.
  if (!KVIsEntryType(KVRecordType(record))) return false;
  return cJQPersistResourceFactory::WriteResource(resource, record);
}

bool cKVPatternCatalogEntryFactory::ReadFromStream(cIJQUnknown* resource, cJQIStream& stream) {
  cKVPatternCatalogEntry* entry = EntryOf(resource);
  if (!entry) return false;
  // The result is kept in a variable so that the reference from EntryOf is released whether or not
  // the read worked.
  const bool ok = KVReadEntryBytes(entry, stream);
  entry->Release();
  return ok;
}

bool cKVPatternCatalogEntryFactory::WriteToStream(cIJQUnknown* resource, cJQOStream& stream) {
  // A resource that is not a catalog entry ends here with nothing written to the stream and no
  // reference to give back.
  cKVPatternCatalogEntry* entry = EntryOf(resource);
  if (!entry) return false;
  const bool ok = KVWriteEntryBytes(entry, stream);
  entry->Release();
  return ok;
}
