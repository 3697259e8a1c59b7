#pragma once
// The three catalogue texts of one catalogue entry of a resource file: read
// from the older 'CATS' resource or the 'CTSS' text list, always written as
// the text list (the older resource is removed once the list is saved).
#include "framework/core/JQString.h"
#include "framework/core/JQUnknown.h"
#include "framework/util/JQResourceRecord.h"

class cKVResourceFile;

constexpr uint32 kCLSIDKVCatalogStrings = 0xFB7E1E6C;
constexpr uint32 kIIDKVCatalogStrings = 0xFB7E1E6B;
constexpr uint32 kTypeCATS = 0x43415453;
constexpr uint32 kTypeCTSS = 0x43545353;

// The texts of an older catalogue record's content (after its name header):
// the second text, then the first, each ending at its zero byte or at the end
// of the content; a text that does not start before the end stays empty.
void KVReadCatalogRecord(const uint8* data, uint32 size, cIJQString& second, cIJQString& first);

class cKVCatalogStrings final : public cJQUnknown {
 public:
  bool QueryInterface(uint32 iid, void** out) override;
  // 0, or -1 when neither form is found (all texts empty then).
  sint32 Load(cKVResourceFile* file, uint32 id);
  sint32 Save(cKVResourceFile* file, uint32 id);
  bool GetFirstText(cIJQString& out) { return Get(msFirst, out); }
  bool GetSecondText(cIJQString& out) { return Get(msSecond, out); }
  bool GetThirdText(cIJQString& out) { return Get(msThird, out); }
  bool SetFirstText(const cIJQString& t) { return Set(msFirst, t); }
  bool SetSecondText(const cIJQString& t) { return Set(msSecond, t); }
  bool SetThirdText(const cIJQString& t) { return Set(msThird, t); }

 private:
  static bool Get(const cJQString& s, cIJQString& out) {
    out.Assign(s);
    return true;
  }
  static bool Set(cJQString& s, const cIJQString& t) {
    s = t;
    return true;
  }
  cJQString msFirst, msThird, msSecond;
};

// A view on one text list counting texts from 0, in the default language.
constexpr uint32 kCLSIDKVStringList = 0x5B561442;
constexpr uint32 kIIDKVStringList = 0x3B56143A;

class cKVStringSet;

class cKVStringList final : public cJQPersistResource {
 public:
  cKVStringList();
  bool QueryInterface(uint32 iid, void** out) override;
  bool Clone(cKVStringList** out);
  sint32 Load(uint32 group, uint32 id);
  sint32 LoadFrom(cKVResourceFile* file, uint32 id);
  uint32 GetListGroup();
  uint16 GetId();
  const cJQString& GetTextRef(sint32 index);
  bool GetText(cIJQString& out, sint32 index);
  bool GetDescription(cIJQString& out, sint32 index);
  sint32 GetCount();
  sint32 LowerCaseAll();
  bool IsLowerCased() const { return mbLowerCased; }
  bool UsesCurrentLanguage() const { return false; }
  cKVStringSet* GetStringSet() { return mpSet; }

  // The persistable part: the key is {0x5B561442, group, id sign-extended,
  // 0} and cannot be changed.
  void GetKey(cJQResourceKey* out) override;
  bool SetKey(const cJQResourceKey&) override { return false; }
  uint32 GetType() override { return kCLSIDKVStringList; }
  uint32 GetGroup() override { return GetListGroup(); }
  uint32 GetInstance() override { return uint32(sint32(sint16(GetId()))); }
  bool SetType(uint32) override { return false; }
  bool SetGroup(uint32) override { return false; }
  bool SetInstance(uint32) override { return false; }

 private:
  ~cKVStringList() override;
  bool mbLowerCased = false;
  cKVStringSet* mpSet;
};
