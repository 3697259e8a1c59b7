/*
 * Loads and stores the three texts of a catalogue entry, and offers a view on a string set that
 * counts from 0. Loading tries the older record in the given file first and then asks the
 * persistence system for the text list; saving writes the list and then removes the record, so the
 * next load reaches the list. The view passes its work to a cKVStringSet, which counts texts from
 * 1, always in language 0.
 */
#include "persist/KVCatalogStrings.h"

#include "persist/KVResourceFile.h"
#include "persist/KVStringSet.h"

// The bytes "ab", 0, "cd" (size 5) give second = "ab", step over the zero to position 3, and give
// first = "cd". With only "ab", 0 (size 3) the position equals the size and first stays empty.
void KVReadCatalogRecord(const uint8* bytes, uint32 size, cIJQString& second, cIJQString& first) {
  const char* data = reinterpret_cast<const char*>(bytes);
  uint32 pos = 0;
  auto next = [&](cIJQString& out) {
    const uint32 start = pos;
    while (pos < size && data[pos] != 0) ++pos;
    out.AssignChars(data + start, pos - start);
    if (pos < size) ++pos;
  };
  second.AssignCString("");
  first.AssignCString("");
  if (size == 0) return;
  next(second);
  if (pos < size) next(first);
}

bool cKVCatalogStrings::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDKVCatalogStrings) {
    *out = this;
    AddRef();
    return true;
  }
  return cJQUnknown::QueryInterface(iid, out);
}

sint32 cKVCatalogStrings::Load(cKVResourceFile* file, uint32 id) {
  msFirst.Clear();
  msSecond.Clear();
  msThird.Clear();
  cKVMemoryRecord* record = nullptr;
  // The older record wins when both forms exist. It holds no third text, so msThird stays empty on
  // this path.
  if (file && file->OpenResource(kTypeCATS, id, &record) && record) {
    KVReadCatalogRecord(record->GetData(), record->GetSize(), msSecond, msFirst);
    record->Release();
    return 0;
  }
  cIKVPersistSystem* system = JQGetPersistSystem();
  cKVStringSet* set = nullptr;
  // The list is keyed by the low 16 bits of the id, while the older record uses all of it: 0x12345
  // looks for list 0x2345.
  if (!system || !file ||
      !system->GetResource({kTypeCTSS, file->GetGroup(), id & 0xFFFF, 0}, kIIDKVStringSet,
                           reinterpret_cast<void**>(&set), 0, 0) ||
      !set)
    return -1;
  set->GetString(msFirst, 1, kLanguageCurrent);
  set->GetString(msSecond, 2, kLanguageCurrent);
  set->GetString(msThird, 3, kLanguageCurrent);
  set->Release();
  return 0;
}

sint32 cKVCatalogStrings::Save(cKVResourceFile* file, uint32 id) {
  if (!file) return 0;
  cIKVPersistSystem* system = JQGetPersistSystem();
  const cJQResourceKey key{kTypeCTSS, file->GetGroup(), id & 0xFFFF, 0};
  cKVStringSet* set = nullptr;
  if (!system || !system->GetResource(key, kIIDKVStringSet, reinterpret_cast<void**>(&set), 0, 0) || !set) {
    // The AddRef gives a new set the one reference that a fetched set also carries, so the single
    // Release below fits both cases.
    set = new cKVStringSet();
    set->AddRef();
    set->SetKey(key);
  }
  set->SetString(msFirst, 1, kLanguageCurrent);
  set->SetString(msSecond, 2, kLanguageCurrent);
  set->SetString(msThird, 3, kLanguageCurrent);
  // Language 0 gets a copy too, because readers such as cKVStringList ask for that language only.
  if (KVCurrentLanguageIndex() != 0) {
    set->SetString(msFirst, 1, 0);
    set->SetString(msSecond, 2, 0);
    set->SetString(msThird, 3, 0);
  }
  const bool saved = set->Save();
  set->Release();
  // The older record goes only once its texts are stored in the list: a list
  // that could not be written leaves it as the one copy of the texts.
  cKVMemoryRecord* old = nullptr;
  if (saved && file->OpenResource(kTypeCATS, id, &old) && old) {
    file->RemoveResource(old);
    old->Release();
  }
  return 0;
}

// ---------------------------------------------------------------- string lists

cKVStringList::cKVStringList() : mpSet(new cKVStringSet()) { mpSet->AddRef(); }

cKVStringList::~cKVStringList() { mpSet->Release(); }

bool cKVStringList::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDKVStringList || iid == kIIDJQUnknown) {
    *out = this;
    AddRef();
    return true;
  }
  return cJQPersistResource::QueryInterface(iid, out);
}

bool cKVStringList::Clone(cKVStringList** out) {
  if (!out) return false;
  auto* copy = new cKVStringList();
  copy->AddRef();
  copy->mpSet->CopyFrom(mpSet);
  *out = copy;
  return true;
}

sint32 cKVStringList::Load(uint32 group, uint32 id) {
  cJQRefPtr<cKVResourceFile> file(new cKVResourceFile());
  const sint32 r = file->Open(group, 4);
  if (r != 0) return r;
  return LoadFrom(file.get(), id);
}

sint32 cKVStringList::LoadFrom(cKVResourceFile* file, uint32 id) {
  // Newly loaded texts are not lower-cased yet; a flag left true would make LowerCaseAll return
  // without touching them.
  mbLowerCased = false;
  return mpSet->LoadFrom(file, id) ? 1 : 0;
}

uint32 cKVStringList::GetListGroup() { return mpSet->GetGroup(); }
uint16 cKVStringList::GetId() { return mpSet->GetId(); }

void cKVStringList::GetKey(cJQResourceKey* out) { *out = {kCLSIDKVStringList, GetGroup(), GetInstance(), 0}; }

const cJQString& cKVStringList::GetTextRef(sint32 index) { return mpSet->GetStringRef(sint32(sint16(index + 1)), 0); }

bool cKVStringList::GetText(cIJQString& out, sint32 index) { return mpSet->GetString(out, sint32(sint16(index + 1)), 0); }

bool cKVStringList::GetDescription(cIJQString& out, sint32 index) {
  return mpSet->GetDescription(out, sint32(sint16(index + 1)));
}

sint32 cKVStringList::GetCount() { return mpSet->GetCount(0); }

sint32 cKVStringList::LowerCaseAll() {
  if (mbLowerCased) return 1;
  const sint32 count = GetCount();
  // Runs from 1 because it calls the set directly, without the +1 that GetText applies.
  for (sint32 i = 1; i <= count; ++i) {
    cJQString text;
    if (!mpSet->GetString(text, i, 0)) continue;
    text.MakeLower();
    mpSet->SetString(text, i, 0);
  }
  mbLowerCased = true;
  return count;
}
