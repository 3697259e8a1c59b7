/*
 * Keeps tables of sound settings as resources of the resource manager and reads and writes their
 * values by id. Load creates a table, caches it and holds a reference in mTables; value access
 * goes through Table, which asks the manager each time and does not look in mTables. The overloads
 * without a table number use the default table, and their writes also post a notice through the
 * audio service.
 */
#include "sound/KVSoundSettings.h"

#include "framework/util/JQPropertyMap.h"
#include "persist/JQResourceManager.h"

cKVSoundSettings::cKVSoundSettings() {
  JQLookupService(kResourceManagerService, kIIDResourceManager, reinterpret_cast<void**>(&mpResources));
}

cKVSoundSettings::~cKVSoundSettings() {
  // The tables' references go first, while the manager that made the sets is still held.
  for (auto& [table, set] : mTables) set->Release();
  mTables.clear();
  if (mpResources) mpResources->Release();
}

bool cKVSoundSettings::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid != kIIDJQUnknown && iid != kIIDSoundSettings) return false;
  *out = static_cast<cIKVSoundSettings*>(this);
  AddRef();
  return true;
}

uint32 cKVSoundSettings::Release() {
  const uint32 left = mnCount.fetch_sub(1) - 1;
  if (left == 0) delete this;
  return left;
}

bool cKVSoundSettings::Load(uint32 table) {
  if (!mpResources) return false;
  const cJQResourceKey key = TableKey(table);
  cJQPersistResource* set = nullptr;
  if (!mpResources->CreateByFactory(key, kIIDJQPersistResource, reinterpret_cast<void**>(&set), 0, 0) || !set)
    return false;
  set->SetKey(key);
  // When the caches refuse the set, its reference is given back and an entry from an earlier Load
  // stays in mTables.
  if (!mpResources->AddToCaches(key, set)) {
    set->Release();
    return false;
  }
  auto it = mTables.find(table);
  // Loading a table again releases the set held before, so mTables keeps one reference per table
  // number.
  if (it != mTables.end()) {
    it->second->Release();
    it->second = set;
  } else {
    mTables.emplace(table, set);
  }
  return true;
}

bool cKVSoundSettings::Unload(uint32 table) {
  auto it = mTables.find(table);
  if (it != mTables.end()) {
    it->second->Release();
    mTables.erase(it);
  }
  // Uncaching is tried even for a table that mTables does not hold, and the result tells of the
  // cache alone.
  return mpResources && mpResources->UncacheResource(TableKey(table));
}

bool cKVSoundSettings::IsLoaded(uint32 table) { return mpResources && mpResources->IsResourceCached(TableKey(table)); }

// The map comes with a reference that the caller must release; null means no manager or no such
// resource.
cIJQPropertyMapUint32* cKVSoundSettings::Table(uint32 table) {
  if (!mpResources) return nullptr;
  cIJQPropertyMapUint32* map = nullptr;
  if (!mpResources->GetResource(TableKey(table), kIIDJQPropertyMapUint32, reinterpret_cast<void**>(&map))) return nullptr;
  return map;
}

bool cKVSoundSettings::SetUint(uint32 table, uint32 id, uint32 value) { return SetValue(table, id, AnyUint32(value)); }

bool cKVSoundSettings::SetValue(uint32 table, uint32 id, const AnyValue& value) {
  cIJQPropertyMapUint32* map = Table(table);
  if (!map) return false;
  const bool ok = map->SetValue(id, value);
  map->Release();
  return ok;
}

bool cKVSoundSettings::GetValue(uint32 table, uint32 id, AnyValue& out) {
  cIJQPropertyMapUint32* map = Table(table);
  if (!map) return false;
  const bool ok = map->CopyValue(id, out);
  map->Release();
  return ok;
}

bool cKVSoundSettings::HasValue(uint32 table, uint32 id) {
  cIJQPropertyMapUint32* map = Table(table);
  if (!map) return false;
  const bool ok = map->HasValue(id);
  map->Release();
  return ok;
}

// Set on the default table, then announced with the value and the id.
bool cKVSoundSettings::SetDefaultUint(uint32 id, uint32 value) {
  // The three-argument SetUint posts nothing, so only one notice goes out. SetDefaultUint(7, 50)
  // posts 50 as the first word and 7 as the second, while the other notices carry the id first.
  const bool ok = SetUint(kSoundSettingsDefaultTable, id, value);
  Notify(kSoundSettingsDefaultSet, value, id, 0, 0);
  return ok;
}

bool cKVSoundSettings::SetUint(uint32 id, uint32 value) { return SetValue(id, AnyUint32(value)); }

bool cKVSoundSettings::SetValue(uint32 id, const AnyValue& value) {
  const bool ok = SetValue(kSoundSettingsDefaultTable, id, value);
  // Posted even when the write failed; only the return value tells the difference.
  Notify(kSoundSettingsChanged, id, 0, 0, 0);
  return ok;
}

bool cKVSoundSettings::GetValue(uint32 id, AnyValue& out) { return GetValue(kSoundSettingsDefaultTable, id, out); }

bool cKVSoundSettings::HasValue(uint32 id) { return HasValue(kSoundSettingsDefaultTable, id); }

// Removed from the default table, then announced with the id.
bool cKVSoundSettings::RemoveDefaultValue(uint32 id) {
  // A missing table is passed over: the notice still goes out and the result is still true.
  if (cIJQPropertyMapUint32* map = Table(kSoundSettingsDefaultTable)) {
    map->RemoveValue(id);
    map->Release();
  }
  Notify(kSoundSettingsDefaultRemoved, id, 0, 0, 0);
  return true;
}

bool cKVSoundSettings::Notify(uint32 kind, uint32 w1, uint32 w2, uint32 w3, uint32 w4) {
  cIKVAudioService* audio = JQGetAudioService();
  if (!audio) return false;
  return audio->Post(kind, static_cast<cIKVSoundSettings*>(this), w1, w2, w3, w4);
}

cIJQUnknown* KVNewSoundSettingsObject() { return static_cast<cIKVSoundSettings*>(new cKVSoundSettings()); }
