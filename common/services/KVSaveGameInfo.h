#pragma once
// The save-game information record: numbered values (texts and unsigned
// numbers) that describe the program which wrote a save, kept in a
// name-keyed property set under the decimal text of each id, stored as a
// property-set resource (type 0xEBFEE342) in a package, and printable as text
// under "===== Save Game Info =====". Made by class id; the tool itself
// creates none.
#include <vector>

#include "framework/core/JQString.h"
#include "framework/core/JQUnknown.h"
#include "framework/util/JQPropertyMap.h"

constexpr uint32 kClassKVSaveGameInfo = 0xCDCBE0E3;
constexpr uint32 kIIDKVSaveGameInfo = 0xCDCBE0DD;
constexpr uint32 kTypeKVSaveGameInfo = 0xEBFEE342;

enum : uint32 {
  kSaveGameInfoAppName = 0,
  kSaveGameInfoAppVersion = 1,
  kSaveGameInfoLanguage = 2,
};

class cKVSaveGameInfo final : public cJQUnknown {
 public:
  cKVSaveGameInfo() = default;
  // 1 and 0xCDCBE0DD.
  bool QueryInterface(uint32 iid, void** out) override;

  // Ids 0, 1 and 2 from the application, the version texts and the locale
  // service; nothing without an application object.
  virtual void FillStandard();
  virtual void SetUint(uint32 id, uint32 value);
  virtual void SetString(uint32 id, const char* value);
  virtual bool GetUint(uint32 id, uint32& out);
  virtual bool GetString(uint32 id, cIJQString& out);
  virtual void GetIds(std::vector<uint32>& out);
  // Appends the heading and one line per value to `out`; nothing at all for
  // an empty record.
  virtual void WriteText(cIJQString& out);
  // Stores the set as the resource (0xEBFEE342, group, instance, 0) through
  // the persistence system; false without it.
  virtual bool Save(uint32 group, uint32 instance);
  // Replaces the set by a copy of the stored one; false (and no set) when
  // missing.
  virtual bool Load(uint32 group, uint32 instance);

 private:
  ~cKVSaveGameInfo() override;
  // The set, made empty on first need; null when it cannot be had.
  cIJQPropertyMapString* Set();
  cIJQPropertyMapString* mpSet = nullptr;
};

// The class factory: a new empty record (count 0).
cIJQUnknown* KVNewSaveGameInfo();
