#pragma once
// Text lists: numbered texts in up to 44 languages, each with an optional
// description, plus a name; stored as 'STR#' records (64-byte name header,
// form 0xFFFD, then entries of language id, text and description). Loaded
// lazily, one language at a time; four older forms are read too.
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "framework/core/JQString.h"
#include "framework/util/JQResourceRecord.h"
#include "persist/JQPersistResource.h"
#include "persist/KVPersistSystem.h"

class cKVResourceFile;

constexpr uint32 kTypeTextList = 0x53545223;  // 'STR#'
constexpr uint32 kClsidKVStringSet = 0xDB4CB0F9;
constexpr uint32 kIIDKVStringSet = 0xFB4CB0DE;
constexpr uint32 kIIDKVStringSetInternal = 0xFB4CBAAB;
constexpr uint32 kClsidKVStringSetFactory = 0xDB4CB1E8;
constexpr uint32 kClsidKVTextEntryFactory = 0xDB5CB1AB;
constexpr uint32 kClsidKVDescriptionEntryFactory = 0xED45F777;
constexpr sint32 kLanguageCurrent = -1;
constexpr sint32 kLanguageCount = 44;
constexpr uint32 kMaxTextListEntries = 32767;

// The current language index (the locale service's language id - 1), looked
// up once; tests may set it.
sint32 KVCurrentLanguageIndex();
void KVSetCurrentLanguageIndex(sint32 index);

class cKVStringSet final : public cJQPersistResource {
 public:
  cKVStringSet();

  bool QueryInterface(uint32 iid, void** out) override;
  cJQPersistResource* AsPersistResource() { return this; }
  void CopyFrom(cIJQUnknown* other);
  sint32 GetCount(sint32 language);
  const cJQString& GetStringRef(sint32 index, sint32 language);
  bool GetString(cIJQString& out, sint32 index, sint32 language);
  void SetString(const cIJQString& text, sint32 index, sint32 language);
  void InsertText(const cIJQString& text, sint32 index);
  void RemoveString(sint32 index);
  bool GetDescription(cIJQString& out, sint32 index);
  void SetDescription(const cIJQString& text, sint32 index);
  void Attach(cKVResourceFile* file, uint32 id, uint32 type);
  bool Load() { return false; }
  bool LoadFrom(cKVResourceFile* file, uint32 id);
  // Writes through a resource file of the key's group; false when no segment
  // takes the list or the list cannot be written readably.
  bool Save();
  bool SaveTo(cKVResourceFile* file, uint32 id);
  void LoadAll();
  bool GetName(cIJQString& out);
  void SetName(const cIJQString& name);
  uint16 GetId() const { return uint16(mKey.mnInstance & 0xFFFF); }
  void SetId(uint16 id) { mKey.mnInstance = (mKey.mnInstance & 0xFFFF0000u) | id; }
  bool IsWritable();
  void SortByText();
  void ResetOrder();
  sint32 GetSortedIndex(sint32 position);
  void Clear();
  bool SetKey(const cJQResourceKey& key) override;
  uint32 GetGroup() override { return mKey.mnGroup; }
  bool SetGroup(uint32 group) override {
    mKey.mnGroup = group;
    return true;
  }

  // The record: name field and body. False (nothing written) for more than
  // 32,767 texts, which the count word cannot carry.
  bool WriteRecord(cJQOStream& out);
  // The body of a record whose name header is hidden (the memory record's
  // content), for one language.
  bool ParseTexts(const uint8* data, uint32 size, sint32 language, std::vector<cJQString>& out, bool descriptions);

 private:
  std::vector<cJQString>* LoadTexts(sint32 language);
  std::vector<cJQString>* LoadDescriptions();
  std::vector<cJQString>* LoadInto(std::map<sint8, std::vector<cJQString>>& map, sint32 language, bool descriptions);
  static sint32 Resolve(sint32 language) { return language == kLanguageCurrent ? KVCurrentLanguageIndex() : language; }

  cJQString msName;
  std::map<sint8, std::vector<cJQString>> mTexts;
  std::map<sint8, std::vector<cJQString>> mDescriptions;
  // Languages (descriptions flag, language) that the record's form cannot
  // give: asked again, they are not read again (which would also put the
  // stored name back over one set since).
  std::set<std::pair<bool, sint8>> mUnreadable;
  std::vector<uint32> mOrder;
};

class cKVStringSetFactory final : public cJQPersistResourceFactory {
 public:
  // Makes the list and gives it the record's key; texts are read on demand.
  bool LoadResource(cIJQUnknown* record, uint32 iid, void** out, uint32 a, uint32 b) override;
  bool CreateResource(uint32 type, uint32 iid, void** out) override;
  bool ReadResource(cIJQUnknown*, cIJQUnknown*) override { return false; }
  bool WriteResource(cIJQUnknown* resource, cIJQUnknown* record) override;
  bool ReadFromStream(cIJQUnknown*, cJQIStream&) override { return false; }
  bool WriteToStream(cIJQUnknown*, cJQOStream&) override { return false; }
};

// One entry of a text list (text or description) as a string resource,
// reached by the key {type, group, list number << 16 | entry, instance-high}.
class cKVTextEntryFactory final : public cJQPersistResourceFactory, public cIKVTextEntryFactory {
 public:
  explicit cKVTextEntryFactory(bool descriptions) : mbDescriptions(descriptions) {}
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cJQPersistResourceFactory::AddRef(); }
  uint32 Release() override { return cJQPersistResourceFactory::Release(); }
  bool LoadResource(cIJQUnknown*, uint32, void**, uint32, uint32) override { return false; }
  bool CreateResource(uint32, uint32, void**) override { return false; }
  bool ReadResource(cIJQUnknown*, cIJQUnknown*) override { return false; }
  bool WriteResource(cIJQUnknown*, cIJQUnknown*) override { return false; }
  bool ReadFromStream(cIJQUnknown*, cJQIStream&) override { return false; }
  bool WriteToStream(cIJQUnknown*, cJQOStream&) override { return false; }
  bool LoadByKey(const cJQResourceKey& key, uint32 iid, void** out, uint32 language, uint32 unused) override;

 private:
  bool mbDescriptions;
};

// A framework string filled from a text list entry in the current language.
class cKVLocalizedString : public cJQString {
 public:
  cKVLocalizedString() = default;
  cKVLocalizedString(uint16 list, uint16 entry, uint32 group, uint32 type);
  cKVLocalizedString(const cKVLocalizedString& other);
  cKVLocalizedString& operator=(const cKVLocalizedString& other);
  bool IsLoaded() const { return mbLoaded; }
  const cJQResourceKey& GetKey() const { return mKey; }

 private:
  void Load();
  cJQResourceKey mKey;
  bool mbLoaded = false;
  sint8 mnLanguage = 0;
};
