#pragma once
// The sound settings store: property sets of 32-bit ids kept as resources of
// the resource manager, one per table key ({0xEBFEE345, 0xAC31543D, table,
// 0}); the audio service makes one at its Start. Changes made through the
// default-table operations are announced as sound requests posted with this
// object.
#include <map>

#include "framework/util/JQResourceRecord.h"
#include "framework/util/KVAudioServiceIf.h"

class cIJQResourceManager;

constexpr uint32 kClsidKVSoundSettings = 0x9D4C6B95;
constexpr uint32 kSoundSettingsGroup = 0xAC31543D;
// Kinds of the notifications.
constexpr uint32 kSoundSettingsChanged = 0xAA232CF8;
constexpr uint32 kSoundSettingsDefaultSet = 0xCA232CF2;
constexpr uint32 kSoundSettingsDefaultRemoved = 0xCA232CFF;

class cKVSoundSettings final : public cIKVSoundSettings {
 public:
  // Takes the resource manager from the framework (may be missing).
  cKVSoundSettings();
  ~cKVSoundSettings();

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return mnCount.fetch_add(1) + 1; }
  uint32 Release() override;

  bool Load(uint32 table) override;
  bool Unload(uint32 table) override;
  bool IsLoaded(uint32 table) override;
  bool SetUint(uint32 table, uint32 id, uint32 value) override;
  bool SetValue(uint32 table, uint32 id, const AnyValue& value) override;
  bool GetValue(uint32 table, uint32 id, AnyValue& out) override;
  bool HasValue(uint32 table, uint32 id) override;
  bool SetDefaultUint(uint32 id, uint32 value) override;
  bool SetUint(uint32 id, uint32 value) override;
  bool SetValue(uint32 id, const AnyValue& value) override;
  bool GetValue(uint32 id, AnyValue& out) override;
  bool HasValue(uint32 id) override;
  bool RemoveDefaultValue(uint32 id) override;
  bool Notify(uint32 kind, uint32 w1, uint32 w2, uint32 w3, uint32 w4) override;

  static cJQResourceKey TableKey(uint32 table) { return {kTypePropertySetUint32XMLKey, kSoundSettingsGroup, table, 0}; }
  static constexpr uint32 kTypePropertySetUint32XMLKey = 0xEBFEE345;

 private:
  // The table's map interface through the resource manager (with a reference).
  class cIJQPropertyMapUint32* Table(uint32 table);

  std::atomic<uint32> mnCount{0};
  cIJQResourceManager* mpResources = nullptr;  // counted
  std::map<uint32, cJQPersistResource*> mTables;  // counted
};

cIJQUnknown* KVNewSoundSettingsObject();
