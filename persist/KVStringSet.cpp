/*
 * Holds lists of texts in several languages, with optional descriptions, and moves them between
 * memory and resource records. A language is read only when first asked for: LoadInto opens the
 * record through cKVResourceFile and ParseTexts picks that language out of several stored forms.
 * Edits work on the lists in memory, and Save loads whatever is still unread before writing all
 * languages in one form. Text indexes count from 1 and languages from 0, while records and the
 * locale service count languages from 1. The factories and cKVLocalizedString at the end reach
 * single texts by a key that packs list and entry together.
 */
#include "persist/KVStringSet.h"

#include <algorithm>
#include <cstring>

#include "framework/core/JQText.h"
#include "framework/util/JQLocale.h"
#include "persist/KVMemoryRecord.h"
#include "persist/KVResourceFile.h"

namespace {

sint32 gnLanguage = -2;  // not looked up yet

// Reads two bytes without a bounds check, so callers must make sure that both are there.
uint16 Le16(const uint8* p) { return uint16(p[0] | p[1] << 8); }

// The search resumes behind the inserted text, so a replacement is not itself replaced. The
// searched text must not be empty, or the loop would never end.
void ReplaceAll(std::string& s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
}

// Texts read from a record: UTF-8 as it is, anything else taken as
// Windows-1252; CR LF becomes CR; bullets become zero-width spaces in
// language 18.
cJQString ConvertText(const std::string& raw, sint32 language) {
  std::string text;
  if (JQIsValidUTF8(raw.data(), sint32(raw.size()))) {
    text = raw;
  } else {
    cJQString converted;
    JQConvertTextToUTF8(raw.data(), sint32(raw.size()), 1252, converted);
    text = converted.StdString();
  }
  ReplaceAll(text, "\r\n", "\r");
  // Language indexes start at 0 here, so this is the language that the 0xFFFD form stores as 19.
  if (language == 18) ReplaceAll(text, "\xE2\x80\xA2", "\xE2\x80\x8B");
  return cJQString(text.c_str(), uint32(text.size()));
}

// Takes its argument by value because it edits the bytes in place. Apart from the two replaced
// below, bytes above 0x7F pass through unconverted.
cJQString ConvertOldest(std::string raw) {
  for (char& c : raw) {
    if (uint8(c) == 0xA1) c = 'o';
    else if (uint8(c) == 0xD5) c = '\'';
  }
  ReplaceAll(raw, "\r\n", "\r");
  return cJQString(raw.c_str(), uint32(raw.size()));
}

// Texts and descriptions are stored zero-terminated: a string holding a zero
// byte keeps what comes before it, so that the entries after it still read.
uint32 FieldLength(const cJQString& s) {
  const void* zero = memchr(s.ToChar(), 0, s.Length());
  return zero ? uint32(static_cast<const char*>(zero) - s.ToChar()) : s.Length();
}

cIJQResourceManager* Manager() {
  cIKVPersistSystem* system = JQGetPersistSystem();
  return system ? system->GetResourceManager() : nullptr;
}

// GetStringRef returns a reference, so its "no text" answer needs an object that outlives the
// call.
const cJQString& EmptyString() {
  static const cJQString empty;
  return empty;
}

}  // namespace

// Asks the locale service once and keeps the answer. Id 2 gives index 1; ids 0 and 255, or no
// service, give index 0.
sint32 KVCurrentLanguageIndex() {
  if (gnLanguage == -2) {
    uint32 id = 1;
    cJQServicePtr<cIJQLocaleService> locale(kServiceIdLocale, kIIDJQLocaleService);
    if (locale) id = locale->GetLanguage();
    if (id == 0 || id == 255) id = 1;
    gnLanguage = sint32(id) - 1;
  }
  return gnLanguage;
}

// Replaces the kept index without a range check. Setting -2 makes the next query ask the locale
// service again.
void KVSetCurrentLanguageIndex(sint32 index) { gnLanguage = index; }

cKVStringSet::cKVStringSet() { mKey.mnType = kTypeTextList; }

bool cKVStringSet::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  // The internal id yields the concrete class, which CopyFrom and the factory's WriteResource rely
  // on when they cast the result.
  if (iid == kIIDKVStringSet || iid == kIIDKVStringSetInternal || iid == kIIDJQUnknown) {
    *out = this;
    AddRef();
    return true;
  }
  return cJQPersistResource::QueryInterface(iid, out);
}

bool cKVStringSet::SetKey(const cJQResourceKey& keyIn) {
  cJQResourceKey key = keyIn;
  if (key.mnType == 0) key.mnType = kTypeTextList;
  // Lists read under the old key would otherwise pass for the new record's. Setting the same key
  // again keeps unsaved edits.
  if (!(key == mKey)) Clear();
  mKey = key;
  return true;
}

void cKVStringSet::Clear() {
  mTexts.clear();
  mDescriptions.clear();
  // Cleared with the lists, so that languages that failed under one key are tried again under the
  // next.
  mUnreadable.clear();
}

// Appends either the texts or the descriptions of one language to out. False means that the
// record's form cannot supply this language, and LoadInto then stops trying. Apart from records
// under two bytes, data that breaks off early still gives true, with the entries read so far.
bool cKVStringSet::ParseTexts(const uint8* data, uint32 size, sint32 language, std::vector<cJQString>& out,
                              bool descriptions) {
  if (size < 2) return language == 0 || !descriptions ? false : false;
  uint32 pos = 0;
  auto readZ = [&](std::string& s) {
    const uint32 start = pos;
    while (pos < size && data[pos] != 0) ++pos;
    s.assign(reinterpret_cast<const char*>(data + start), pos - start);
    if (pos < size) ++pos;  // a missing terminator ends the text at the end of the record
  };
  const uint16 tag = Le16(data);
  // The three forms differ in what an entry holds: 0xFFFD has a language byte, a text and a
  // description, 0xFFFE a text and a description, 0xFFFF only a text. The bytes FD FF 01 00 01 48
  // 69 00 00 are one entry: stored language 1, text "Hi", empty description.
  if (tag == 0xFFFD || tag == 0xFFFE || tag == 0xFFFF) {
    // Without a language byte the entries belong to language 0 alone.
    if (tag != 0xFFFD && language != 0) return false;
    if (size < 4 || (descriptions && tag == 0xFFFF)) return true;  // this form stores no descriptions
    // The count is signed, so a stored 0xFFFF becomes -1 and then 0. The loop also stops at the
    // end of the data, whatever the count says.
    sint32 count = sint16(Le16(data + 2));
    if (count < 0) count = 0;
    pos = 4;
    for (sint32 i = 0; i < count && pos < size; ++i) {
      sint32 lang = 0;
      // Stored languages start at 1. A stored 0 becomes -1 and matches no language.
      if (tag == 0xFFFD) lang = sint32(data[pos++]) - 1;
      std::string text, description;
      readZ(text);
      if (tag != 0xFFFF) readZ(description);
      // Entries have no fixed length, so those of other languages must be read in full before they
      // can be passed over.
      if (lang != language) continue;
      if (descriptions) out.emplace_back(description.c_str(), uint32(description.size()));
      else out.push_back(ConvertText(text, language));
    }
    return true;
  }
  // This form groups its entries by language. Its language byte is compared as it stands, without
  // the minus 1 of the 0xFFFD form.
  if (tag == 0xFFF6) {
    pos = 2;
    auto u8 = [&](uint32& v) {
      if (pos + 1 > size) return false;
      v = data[pos++];
      return true;
    };
    auto u16 = [&](uint32& v) {
      if (pos + 2 > size) return false;
      v = Le16(data + pos);
      pos += 2;
      return true;
    };
    // Stream strings: the length in 7-bit groups, lowest first, bit 7 set on
    // every byte but the last (at most five groups for 32 bits), then the bytes.
    auto str = [&](std::string& s) {
      uint32 n = 0;
      for (int group = 0;; ++group) {
        if (group == 5 || pos >= size) return false;
        const uint8 byte = data[pos++];
        // The bytes AC 02 give 0x2C + (2 << 7) = 300.
        n |= uint32(byte & 0x7F) << (7 * group);
        if ((byte & 0x80) == 0) {
          // The fifth group is shifted by 28, so only its low four bits fit into 32; a length with
          // higher bits set is refused.
          if (group == 4 && (byte & 0x70) != 0) return false;
          break;
        }
      }
      // pos never passes size, so the subtraction cannot wrap. Comparing this way also avoids an
      // overflow in pos + n.
      if (n > size - pos) return false;
      s.assign(reinterpret_cast<const char*>(data + pos), n);
      pos += n;
      return true;
    };
    uint32 groups = 0;
    if (!u16(groups)) return true;
    for (uint32 g = 0; g < groups; ++g) {
      uint32 lang = 0, n = 0;
      if (!u8(lang) || !u16(n)) return true;
      for (uint32 i = 0; i < n; ++i) {
        uint32 skip;
        std::string text, description;
        // Two bytes in front of each text are read and ignored.
        if (!u8(skip) || !u8(skip) || !str(text) || !str(description)) return true;
        if (sint32(lang) != language) continue;
        if (descriptions) out.emplace_back(description.c_str(), uint32(description.size()));
        else out.push_back(ConvertText(text, language));
      }
      // The first group for the language ends the search; groups after it are not read.
      if (sint32(lang) == language) break;
    }
    return true;
  }
  // The oldest form: a big-endian count, then length-prefixed texts.
  if (language != 0) return false;
  if (descriptions) return true;
  // The bytes 00 02 02 48 69 01 78 hold two texts, "Hi" and "x".
  const uint32 count = uint32(data[0]) << 8 | data[1];
  pos = 2;
  for (uint32 i = 0; i < count && pos < size; ++i) {
    const uint32 length = data[pos];
    ++pos;
    // A length that reaches past the record is cut to the bytes present, so the last text may be
    // short.
    const uint32 n = std::min<uint32>(length, size - pos);
    out.push_back(ConvertOldest(std::string(reinterpret_cast<const char*>(data + pos), n)));
    pos += n;
  }
  return true;
}

// Returns the list from the map, reading it from the record on the first request. The pointer
// stays valid while other languages are added, because a std::map does not move its entries, but
// not after Clear.
std::vector<cJQString>* cKVStringSet::LoadInto(std::map<sint8, std::vector<cJQString>>& map, sint32 language,
                                               bool descriptions) {
  language = Resolve(language);
  if (language < 0 || language >= kLanguageCount) return nullptr;
  auto found = map.find(sint8(language));
  if (found != map.end()) return &found->second;
  // Group 0 means that the set belongs to no record, so only lists already in memory exist. Texts
  // and descriptions that failed to parse are remembered separately.
  if (mKey.mnGroup == 0 || mUnreadable.count({descriptions, sint8(language)})) return nullptr;
  std::vector<cJQString>& list = map[sint8(language)];
  cJQRefPtr<cKVResourceFile> file(new cKVResourceFile());
  file->Open(mKey.mnGroup, 4);
  cKVMemoryRecord* record = nullptr;
  // When the record cannot be opened, the empty list stays in the map, and later calls return it
  // without trying again.
  if (!file->OpenResource(mKey.mnType, mKey.mnInstance, &record) || !record) return nullptr;
  cJQString name;
  // Each read from the record replaces the name in memory, which is why SetName loads everything
  // before it changes the name.
  if (record->GetName(name)) msName = name;
  const bool ok = ParseTexts(record->GetData(), record->GetSize(), language, list, descriptions);
  record->Release();
  if (!ok) {
    // The entry was added before parsing and has to go, or a failed language would look like an
    // empty one.
    map.erase(sint8(language));
    mUnreadable.insert({descriptions, sint8(language)});
    return nullptr;
  }
  return &list;
}

std::vector<cJQString>* cKVStringSet::LoadTexts(sint32 language) { return LoadInto(mTexts, language, false); }
// Only the descriptions of language 0 are ever loaded, and they serve the other languages too.
std::vector<cJQString>* cKVStringSet::LoadDescriptions() { return LoadInto(mDescriptions, 0, true); }

// A language with no texts (not in the record, or emptied) counts as language
// 0, whose texts GetString then falls back to.
sint32 cKVStringSet::GetCount(sint32 language) {
  if (std::vector<cJQString>* t = LoadTexts(language))
    if (!t->empty()) return sint32(t->size());
  if (std::vector<cJQString>* t = LoadTexts(0)) return sint32(t->size());
  return 0;
}

// Tries the asked language, then language 0. An empty text in another language counts as missing,
// but an empty one in language 0 is returned as it is. The reference lasts only until the list it
// points into changes.
const cJQString& cKVStringSet::GetStringRef(sint32 index, sint32 language) {
  language = Resolve(language);
  for (sint32 lang : {language, 0}) {
    std::vector<cJQString>* t = LoadTexts(lang);
    if (!t || index < 1 || index > sint32(t->size())) continue;
    const cJQString& s = (*t)[size_t(index - 1)];
    if (lang == language && lang != 0 && s.IsEmpty()) continue;
    return s;
  }
  return EmptyString();
}

// Follows the same fallback as GetStringRef, but copies the text and returns false when neither
// language has the index. Then out is left alone.
bool cKVStringSet::GetString(cIJQString& out, sint32 index, sint32 language) {
  language = Resolve(language);
  for (sint32 lang : {language, 0}) {
    std::vector<cJQString>* t = LoadTexts(lang);
    if (!t || index < 1 || index > sint32(t->size())) continue;
    const cJQString& s = (*t)[size_t(index - 1)];
    if (lang == language && lang != 0 && s.IsEmpty()) continue;
    out.Assign(s);
    return true;
  }
  return false;
}

void cKVStringSet::SetString(const cIJQString& text, sint32 index, sint32 language) {
  if (index < 1) return;
  language = Resolve(language);
  if (language < 0 || language >= kLanguageCount) return;
  std::vector<cJQString>* t = LoadTexts(language);
  // A language without texts starts as a copy of language 0, so that setting one entry does not
  // leave a list with only that entry filled.
  if (!t || t->empty()) {
    std::vector<cJQString> base;
    if (language != 0)
      if (std::vector<cJQString>* zero = LoadTexts(0)) base = *zero;
    mTexts[sint8(language)] = base;
    t = &mTexts[sint8(language)];
  }
  if (sint32(t->size()) < index) {
    // Setting index 5 in a list of two texts grows it to four, then adds the new one. The gap is
    // empty, so GetString shows language 0 there.
    t->resize(size_t(index - 1));
    t->push_back(cJQString(text));
  } else {
    (*t)[size_t(index - 1)] = cJQString(text);
  }
}

void cKVStringSet::InsertText(const cIJQString& text, sint32 index) {
  if (index < 1) return;
  // Every language must be in memory before entries shift. One read later would still have the
  // record's old numbering.
  for (sint32 lang = 0; lang < kLanguageCount; ++lang) LoadTexts(lang);
  std::vector<cJQString>& zero = mTexts[0];
  if (sint32(zero.size()) < index - 1) zero.resize(size_t(index - 1));
  zero.insert(zero.begin() + (index - 1), cJQString(text));
  for (auto& entry : mTexts) {
    if (entry.first == 0) continue;
    std::vector<cJQString>& t = entry.second;
    while (sint32(t.size()) < index - 1) t.push_back(zero[t.size()]);
    t.insert(t.begin() + (index - 1), cJQString(text));
  }
  std::vector<cJQString>* d = LoadDescriptions();
  if (!d) d = &mDescriptions[0];
  if (sint32(d->size()) < index - 1) d->resize(size_t(index - 1));
  // An empty description goes in at the same place, so that later descriptions stay with their
  // texts.
  d->insert(d->begin() + (index - 1), cJQString());
}

void cKVStringSet::RemoveString(sint32 index) {
  if (index < 1) return;
  // Loads all languages first for the same reason as InsertText. Lists too short to hold the index
  // are left unchanged.
  for (sint32 lang = 0; lang < kLanguageCount; ++lang) LoadTexts(lang);
  for (auto& entry : mTexts)
    if (sint32(entry.second.size()) >= index) entry.second.erase(entry.second.begin() + (index - 1));
  if (std::vector<cJQString>* d = LoadDescriptions())
    if (sint32(d->size()) >= index) d->erase(d->begin() + (index - 1));
}

bool cKVStringSet::GetDescription(cIJQString& out, sint32 index) {
  std::vector<cJQString>* d = LoadDescriptions();
  if (!d || index < 1 || index > sint32(d->size())) return false;
  out.Assign((*d)[size_t(index - 1)]);
  return true;
}

// A list that is too short is extended with empty descriptions up to the index.
void cKVStringSet::SetDescription(const cIJQString& text, sint32 index) {
  if (index < 1) return;
  std::vector<cJQString>* d = LoadDescriptions();
  if (!d) d = &mDescriptions[0];
  if (sint32(d->size()) < index) d->resize(size_t(index));
  (*d)[size_t(index - 1)] = cJQString(text);
}

// Without a file the group is 0, so nothing will be read. SetKey turns a type of 0 into the text
// list type.
void cKVStringSet::Attach(cKVResourceFile* file, uint32 id, uint32 type) {
  SetKey({type, file ? file->GetGroup() : 0, id & 0xFFFF, 0});
}

bool cKVStringSet::LoadFrom(cKVResourceFile* file, uint32 id) {
  Attach(file, id, mKey.mnType);
  return Load();
}

// Needed before a save or a copy, because both take only what is in the maps and would lose
// languages not yet read.
void cKVStringSet::LoadAll() {
  for (sint32 lang = 0; lang < kLanguageCount; ++lang) LoadTexts(lang);
  LoadDescriptions();
  // Rebuilt from its zero-terminated characters, so anything behind a zero byte is dropped.
  msName = cJQString(msName.ToChar());
}

bool cKVStringSet::GetName(cIJQString& out) {
  // The name is in the same record as the texts, so loading language 0 fetches it.
  LoadTexts(0);
  out.Assign(msName);
  return true;
}

void cKVStringSet::SetName(const cIJQString& name) {
  // Loading afterwards would overwrite the new name with the stored one.
  LoadAll();
  msName = name;
}

bool cKVStringSet::IsWritable() {
  cIKVPersistSystem* system = JQGetPersistSystem();
  cJQDBSegment* s = nullptr;
  // Asks about the segment that the system would pick for this key. The reference it hands out is
  // released below.
  if (!system || !system->FindBestSegment(mKey, kIIDJQDBSegment, reinterpret_cast<void**>(&s)) || !s) return false;
  bool ok = system->IsSegmentWritable(s);
  s->Release();
  return ok;
}

// Writes the name header and then the 0xFFFD form, whichever form the record was read from. It
// covers only the languages in memory, so unread ones must be loaded beforehand.
bool cKVStringSet::WriteRecord(cJQOStream& out) {
  uint32 total = 0;
  for (auto& entry : mTexts) total += uint32(entry.second.size());
  // Tested before the first byte goes out. ParseTexts reads the count back as a signed 16-bit
  // number, so a limit above 32767 would make a full set read as empty.
  if (total > kMaxTextListEntries) return false;
  char name[kKVResourceNameSize];
  KVMakeResourceNameHeader(msName, name);
  if (!out.WriteBytes(name, kKVResourceNameSize)) return false;
  cKVMemoryRecord* body = new cKVMemoryRecord();
  body->AddRef();
  bool ok = true;
  auto put16 = [&](uint16 v) {
    uint8 b[2] = {uint8(v), uint8(v >> 8)};
    ok = ok && body->Write(b, 2);
  };
  put16(0xFFFD);
  put16(uint16(total));
  const std::vector<cJQString>* zeroDescriptions = nullptr;
  auto d0 = mDescriptions.find(0);
  if (d0 != mDescriptions.end()) zeroDescriptions = &d0->second;
  for (auto& entry : mTexts) {
    auto own = mDescriptions.find(entry.first);
    // A language without descriptions of its own is written with those of language 0.
    const std::vector<cJQString>* descriptions = own != mDescriptions.end() ? &own->second : zeroDescriptions;
    for (size_t i = 0; i < entry.second.size(); ++i) {
      // The stored language starts at 1, and ParseTexts takes the 1 off again.
      const uint8 lang = uint8(entry.first + 1);
      const cJQString& text = entry.second[i];
      const uint8 zero = 0;
      ok = ok && body->Write(&lang, 1) && body->Write(text.ToChar(), FieldLength(text)) && body->Write(&zero, 1);
      if (descriptions && i < descriptions->size())
        ok = ok && body->Write((*descriptions)[i].ToChar(), FieldLength((*descriptions)[i]));
      // This terminator is written even when there is no description; without it the next entry's
      // language byte would be read as description text.
      ok = ok && body->Write(&zero, 1);
    }
  }
  ok = ok && out.WriteBytes(body->GetData(), body->GetSize());
  body->Release();
  return ok;
}

bool cKVStringSet::Save() {
  LoadAll();
  cIKVPersistSystem* system = JQGetPersistSystem();
  cJQDBSegment* s = nullptr;
  if (!system || !system->FindBestSegment(mKey, kIIDJQDBSegment, reinterpret_cast<void**>(&s)) || !s) return false;
  // Only the existence of a segment matters here, since AddResource makes its own choice.
  s->Release();
  // The body alone; the resource file puts the name header in front.
  cKVMemoryRecord* whole = new cKVMemoryRecord();
  whole->AddRef();
  bool ok = WriteRecord(*whole);
  cKVMemoryRecord* record = new cKVMemoryRecord();
  record->AddRef();
  // A successful WriteRecord has produced at least 68 bytes, the header plus tag and count, so the
  // subtraction cannot wrap.
  if (ok) ok = record->Write(whole->GetData() + 64, whole->GetSize() - 64);
  whole->Release();
  if (ok) {
    cJQRefPtr<cKVResourceFile> file(new cKVResourceFile());
    file->Open(mKey.mnGroup, 0);
    // The result of Open is not needed, because AddResource checks for a writable segment itself.
    ok = file->AddResource(record, mKey.mnType, mKey.mnInstance, msName, 1) == 0;
    file->Close(false);
  }
  record->Release();
  return ok;
}

bool cKVStringSet::SaveTo(cKVResourceFile* file, uint32 id) {
  Attach(file, id, mKey.mnType);
  return Save();
}

void cKVStringSet::CopyFrom(cIJQUnknown* otherObject) {
  cKVStringSet* other = JQQuery<cKVStringSet>(otherObject, kIIDKVStringSetInternal);
  if (!other) return;
  // The source may have read only some languages so far; loading the rest makes the copy complete.
  other->LoadAll();
  msName = other->msName;
  mTexts = other->mTexts;
  mDescriptions = other->mDescriptions;
  mUnreadable.clear();
  mKey.mnType = 0;
  // With group 0 the copy reads nothing from the source's record and lives on its lists alone
  // until it gets a key.
  mKey.mnGroup = 0;
  mKey.mnInstance = 0;
  other->Release();
}

void cKVStringSet::ResetOrder() {
  const sint32 count = GetCount(0);
  // Slot 0 is a filler, so that positions count from 1 like text indexes. Three texts give the
  // slots 0, 1, 2, 3.
  mOrder.resize(size_t(count > 0 ? count + 1 : 1));
  for (size_t i = 0; i < mOrder.size(); ++i) mOrder[i] = uint32(i);
}

// A bubble sort over mOrder that leaves the texts where they are. Neighbours are swapped only when
// the second is strictly smaller, so equal texts keep their order and the loop comes to an end.
void cKVStringSet::SortByText() {
  ResetOrder();
  auto text = [&](uint32 index) {
    cJQString s;
    GetString(s, sint32(index), kLanguageCurrent);
    return s.StdString();
  };
  bool swapped = true;
  while (swapped) {
    swapped = false;
    for (size_t p = 1; p + 1 < mOrder.size(); ++p) {
      const std::string a = text(mOrder[p]), b = text(mOrder[p + 1]);
      // Unsigned bytes; on an equal prefix the shorter text first.
      if (std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end(),
                                       [](char x, char y) { return uint8(x) < uint8(y); })) {
        std::swap(mOrder[p], mOrder[p + 1]);
        swapped = true;
      }
    }
  }
}

// Before any sort the table is empty, so the first call builds the plain order and returns the
// position itself. A position outside the table does the same and so discards an earlier sort.
sint32 cKVStringSet::GetSortedIndex(sint32 position) {
  if (position >= 0 && position < sint32(mOrder.size())) return sint32(mOrder[size_t(position)]);
  ResetOrder();
  return position;
}

// ---------------------------------------------------------------- factories

bool cKVStringSetFactory::LoadResource(cIJQUnknown* recordObject, uint32 iid, void** out, uint32, uint32) {
  cIJQDBRecord* record = JQQuery<cIJQDBRecord>(recordObject, kIIDJQDBRecord);
  if (!record) return false;
  auto* set = new cKVStringSet();
  set->AddRef();
  // Only the key is taken from the record; the texts are read when first asked for.
  set->SetKey(*record->GetKey());
  record->Release();
  bool ok = set->QueryInterface(iid, out);
  // Gives back the reference taken above. After a successful query the caller's own reference
  // keeps the set alive; otherwise the set is deleted here.
  set->Release();
  return ok;
}

bool cKVStringSetFactory::CreateResource(uint32 type, uint32 iid, void** out) {
  auto* set = new cKVStringSet();
  set->AddRef();
  // A new set has group 0, so it stays empty until it is given texts or a key.
  set->SetKey({type, 0, 0, 0});
  bool ok = set->QueryInterface(iid, out);
  set->Release();
  return ok;
}

bool cKVStringSetFactory::WriteResource(cIJQUnknown* resource, cIJQUnknown* record) {
  cKVStringSet* set = JQQuery<cKVStringSet>(resource, kIIDKVStringSetInternal);
  cJQOStream* stream = JQQuery<cJQOStream>(record, kIIDJQOStream);
  bool ok = set && stream && set->WriteRecord(*stream);
  // Either query may have failed on its own, so each pointer is tested before its release.
  if (set) set->Release();
  if (stream) stream->Release();
  return ok;
}

bool cKVTextEntryFactory::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDKVTextEntryFactory) {
    *out = static_cast<cIKVTextEntryFactory*>(this);
    AddRef();
    return true;
  }
  return cJQPersistResourceFactory::QueryInterface(iid, out);
}

// Takes the packed instance apart: 0x00120003 means entry 3 of list 0x12. The list is fetched
// through the resource manager, and one text is copied into a new object for the caller.
bool cKVTextEntryFactory::LoadByKey(const cJQResourceKey& key, uint32 iid, void** out, uint32 language, uint32) {
  cIJQResourceManager* manager = Manager();
  if (!manager) return false;
  cKVStringSet* set = nullptr;
  if (!manager->GetResource({kTypeTextList, key.mnGroup, key.mnInstance >> 16, key.mnInstanceHigh}, kIIDKVStringSet,
                            reinterpret_cast<void**>(&set), 0, 0) ||
      !set)
    return false;
  auto* text = new cKVTextResource();
  text->AddRef();
  const sint32 index = sint32(key.mnInstance & 0xFFFF);
  // The language argument counts from 1 and GetString from 0, hence the minus 1. Descriptions do
  // not depend on the language.
  bool ok = mbDescriptions ? set->GetDescription(*text, index) : set->GetString(*text, index, sint32(language) - 1);
  if (ok) ok = text->QueryInterface(iid, out);
  text->Release();
  set->Release();
  return ok;
}

// ---------------------------------------------------------------- localized strings

cKVLocalizedString::cKVLocalizedString(uint16 list, uint16 entry, uint32 group, uint32 type)
    : mKey{type, group, uint32(list) << 16 | entry, 0} {
  // The instance in the key holds the list above the entry, so list 5 and entry 2 give 0x00050002,
  // the layout that LoadByKey splits.
  Load();
}

// Copies the text already found, without a new lookup.
cKVLocalizedString::cKVLocalizedString(const cKVLocalizedString& other)
    : cJQString(other), mKey(other.mKey), mbLoaded(other.mbLoaded), mnLanguage(other.mnLanguage) {}

cKVLocalizedString& cKVLocalizedString::operator=(const cKVLocalizedString& other) {
  if (this == &other) return *this;
  cJQString::operator=(other);
  mKey = other.mKey;
  mbLoaded = other.mbLoaded;
  mnLanguage = other.mnLanguage;
  return *this;
}

void cKVLocalizedString::Load() {
  mbLoaded = false;
  cIJQResourceManager* manager = Manager();
  cIJQString* text = nullptr;
  if (!manager ||
      !manager->GetResource(mKey, kIIDJQString, reinterpret_cast<void**>(&text), uint32(uint8(mnLanguage)), 0) ||
      !text) {
    // A failed lookup leaves an empty text and mbLoaded false, so an earlier text does not linger.
    AssignCString("");
    return;
  }
  mbLoaded = true;
  // Copied before the resource is released, because its characters may go with it.
  std::string s(text->ToChar(), text->Length());
  text->Release();
  // Done for every language here, whereas ConvertText does it only for language 18.
  ReplaceAll(s, "\xE2\x80\xA2", "\xE2\x80\x8B");
  AssignChars(s.c_str(), uint32(s.size()));
}
