#include "ui/script/JQWinScriptKeys.h"
#include "ui/script/JQWinScriptKeyForms.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "framework/core/JQVariant.h"
#include "ui/script/JQWinScriptControlKeys.h"
#include "ui/window/JQWinMessage.h"

namespace {

struct sEntry {
  const char* name;
  uint32 value;
};
struct sBlock {
  const char* className;
  const char* secondClassName;
  uint32 clsid;
  const char* interfaceName;
  uint32 iid;
  const sEntry* entries;
  uint32 count;
};

#include "ui/script/JQWinScriptDictionary.inc"

// A map from ids in one sorted array: a record looks up its class and its
// reader, and a few dozen entries in a row take a few cache lines where a
// tree's nodes lie apart.
template <class V>
struct sIdMap {
  std::vector<std::pair<uint32, V>> entries;
  using tIt = typename std::vector<std::pair<uint32, V>>::iterator;
  tIt LowerBound(uint32 id) {
    return std::lower_bound(entries.begin(), entries.end(), id,
                            [](const std::pair<uint32, V>& e, uint32 key) { return e.first < key; });
  }
  tIt find(uint32 id) {
    const tIt it = LowerBound(id);
    return it != entries.end() && it->first == id ? it : entries.end();
  }
  tIt end() { return entries.end(); }
  auto begin() const { return entries.begin(); }
  auto end() const { return entries.end(); }
  // Adds the entry unless the id has one.
  void emplace(uint32 id, V value) {
    const tIt it = LowerBound(id);
    if (it == entries.end() || it->first != id) entries.insert(it, {id, value});
  }
  V& operator[](uint32 id) {
    tIt it = LowerBound(id);
    if (it == entries.end() || it->first != id) it = entries.insert(it, {id, V{}});
    return it->second;
  }
};

// The class maps: program-wide, filled by the first build, kept.
sIdMap<uint32>& ClassToInterface() {
  static sIdMap<uint32> map;
  return map;
}
sIdMap<tJQWinScriptClassReader>& InterfaceToReader() {
  static sIdMap<tJQWinScriptClassReader> map;
  return map;
}

// The custom window's class reader: it has no keys of its own.
void ReadCustomKeys(cIJQWin*, const JQTagAttributeViews&, bool) {}

cJQTagAttributeMap* gpDictionary = nullptr;
uint32 gnDictionaryHolders = 0;
// The last table built, with the module's own reference and its change count
// when built: a layout's records come and go as a whole, and building the 410
// names again for the next layout would give the same table. It is handed out
// again only while nobody changed its names.
cJQTagAttributeMap* gpBuiltDictionary = nullptr;
uint32 gnBuiltChanges = 0;

cIJQVariant* AsVariant(cIJQUnknown* object) {
  // Values in attribute lists are the tokenizer's variants; a defined object
  // of any other class is not a value the keys read. The tokenizer's own
  // class is recognised without the cost of a cross-cast.
  if (!object) return nullptr;
  if (typeid(*object) == typeid(cJQVariant)) return static_cast<cJQVariant*>(object);
  return dynamic_cast<cIJQVariant*>(object);
}

bool IsTextKind(uint16 kind) {
  return kind == (kVarArray | kVarChar) || kind == (kVarArray | kVarUtf8Char) || kind == kVarCString;
}

// The text of a value in place (a text held by pointer runs to its zero
// byte); false for values that are not texts.
bool VariantTextView(cIJQVariant* v, std::string_view* out) {
  if (!v) return false;
  const uint16 kind = v->GetType();
  if (kind == kVarCString) {
    const char* s = v->RawCString();
    *out = s ? std::string_view(s) : std::string_view();
    return true;
  }
  if (kind != (kVarArray | kVarChar) && kind != (kVarArray | kVarUtf8Char)) return false;
  const char* data = kind == (kVarArray | kVarChar) ? v->CharArray() : v->Utf8CharArray();
  *out = data ? std::string_view(data, v->GetCount()) : std::string_view();
  return true;
}

bool VariantText(cIJQVariant* v, cIJQString& out) {
  if (!v || !IsTextKind(v->GetType())) return false;
  if (v->GetType() == kVarCString) {
    const char* s = v->RawCString();
    out.AssignCString(s ? s : "");
    return true;
  }
  const char* data = v->GetType() == (kVarArray | kVarChar) ? v->CharArray()
                                                             : v->Utf8CharArray();
  out.AssignChars(data ? data : "", data ? v->GetCount() : 0);
  return true;
}

const char* SkipSpace(const char* p) {
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v') ++p;
  return p;
}

// Digits of one base at p; false when there is none. The value saturates.
bool ReadDigits(const char*& p, int base, uint64& value) {
  value = 0;
  const char* start = p;
  for (;; ++p) {
    int d;
    if (*p >= '0' && *p <= '9') d = *p - '0';
    else if (base == 16 && *p >= 'a' && *p <= 'f') d = *p - 'a' + 10;
    else if (base == 16 && *p >= 'A' && *p <= 'F') d = *p - 'A' + 10;
    else break;
    if (d >= base) break;
    if (value < (uint64(1) << 40)) value = value * uint64(base) + uint64(d);
  }
  return p != start;
}

}  // namespace

cIJQVariant* JQWinScriptVariant(cIJQUnknown* value) { return AsVariant(value); }
bool JQWinScriptVariantText(cIJQVariant* value, cIJQString& out) { return VariantText(value, out); }
bool JQWinScriptVariantTextView(cIJQVariant* value, std::string_view* out) {
  return out && VariantTextView(value, out);
}

// ---------------------------------------------------------------- value forms

namespace {

inline bool IsScanSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Decimal digits at p; false when there is none. The value saturates.
inline bool ReadDecimal(const unsigned char*& p, uint64& value) {
  unsigned d = unsigned(*p) - '0';
  if (d > 9) return false;
  value = 0;
  do {
    if (value < (uint64(1) << 40)) value = value * 10 + d;
    d = unsigned(*++p) - '0';
  } while (d <= 9);
  return true;
}

}  // namespace

sint32 JQWinScriptScan(const char* text, const char* form, sint32* values, sint32 maxValues) {
  if (!text || !form) return 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  sint32 count = 0;
  for (const char* f = form; *f;) {
    if (*f == '%' && (f[1] == 'd' || f[1] == 'u' || f[1] == 'x')) {
      if (count >= maxValues) return count;
      while (IsScanSpace(*p)) ++p;
      uint64 magnitude = 0;
      if (f[1] == 'x') {
        if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && std::isxdigit(p[2])) p += 2;
        const char* q = reinterpret_cast<const char*>(p);
        if (!ReadDigits(q, 16, magnitude)) return count;
        p = reinterpret_cast<const unsigned char*>(q);
        values[count++] = sint32(uint32(std::min<uint64>(magnitude, 0xFFFFFFFFull)));
      } else {
        bool negative = false;
        if (f[1] == 'd' && (*p == '-' || *p == '+')) negative = *p++ == '-';
        if (!ReadDecimal(p, magnitude)) return count;
        if (f[1] == 'u') {
          values[count++] = sint32(uint32(std::min<uint64>(magnitude, 0xFFFFFFFFull)));
        } else {
          // The magnitude is below 2^41: the sign and the clamp need no wider type.
          const sint64 number = negative ? -sint64(magnitude) : sint64(magnitude);
          values[count++] = sint32(std::max<sint64>(std::min<sint64>(number, 0x7FFFFFFF), -0x7FFFFFFFll - 1));
        }
      }
      f += 2;
    } else if (*f == ' ') {
      while (IsScanSpace(*p)) ++p;
      ++f;
    } else {
      if (*p != static_cast<unsigned char>(*f)) return count;
      ++p;
      ++f;
    }
  }
  return count;
}

sint32 JQWinScriptScanTupleView(std::string_view text, sint32* values, sint32 count) {
  // The text ends where the view ends (as at a zero byte); every read below
  // checks the end first.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* const end = p + text.size();
  if (count <= 0 || p == end || *p != '(') return 0;
  ++p;
  for (sint32 i = 0; i < count; ++i) {
    if (i > 0) {
      if (p == end || *p != ',') return i;
      ++p;
    }
    unsigned d;
    bool negative = false;
    if (p == end || (d = unsigned(*p) - '0') > 9) {
      // Blanks and a sign before the digits.
      while (p != end && IsScanSpace(*p)) ++p;
      if (p == end) return i;
      if (*p == '-' || *p == '+') {
        negative = *p == '-';
        if (++p == end) return i;
      }
      d = unsigned(*p) - '0';
      if (d > 9) return i;
    }
    // Up to nine digits fit 31 bits and are read without checks; a longer
    // number's magnitude saturates, and the value is clamped to 32 bits.
    uint32 small = d;
    const unsigned char* const quick = end - p > 9 ? p + 9 : end;
    for (++p; p != quick && (d = unsigned(*p) - '0') <= 9; ++p) small = small * 10 + d;
    if (p != quick || p == end || (d = unsigned(*p) - '0') > 9) {
      values[i] = negative ? -sint32(small) : sint32(small);
      continue;
    }
    uint64 magnitude = small;
    for (; p != end && (d = unsigned(*p) - '0') <= 9; ++p)
      if (magnitude < (uint64(1) << 40)) magnitude = magnitude * 10 + d;
    const sint64 number = negative ? -sint64(magnitude) : sint64(magnitude);
    values[i] = sint32(std::max<sint64>(std::min<sint64>(number, 0x7FFFFFFF), -0x7FFFFFFFll - 1));
  }
  return count;
}

namespace {

// The form "%d" or "%x" alone over a view, read in place (the same reading as
// the form scan's; a zero byte inside the view ends the number as anything
// else that is not a digit does).
sint32 ScanOneNumberView(std::string_view text, char kind, sint32* value) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* const end = p + text.size();
  while (p != end && IsScanSpace(*p)) ++p;
  uint64 magnitude = 0;
  if (kind == 'x') {
    if (end - p >= 3 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && std::isxdigit(p[2])) p += 2;
    const unsigned char* const start = p;
    for (; p != end; ++p) {
      unsigned d;
      if (*p >= '0' && *p <= '9') d = unsigned(*p - '0');
      else if (*p >= 'a' && *p <= 'f') d = unsigned(*p - 'a' + 10);
      else if (*p >= 'A' && *p <= 'F') d = unsigned(*p - 'A' + 10);
      else break;
      if (magnitude < (uint64(1) << 40)) magnitude = magnitude * 16 + d;
    }
    if (p == start) return 0;
    *value = sint32(uint32(std::min<uint64>(magnitude, 0xFFFFFFFFull)));
    return 1;
  }
  bool negative = false;
  if (p != end && (*p == '-' || *p == '+')) negative = *p++ == '-';
  unsigned d;
  if (p == end || (d = unsigned(*p) - '0') > 9) return 0;
  for (; p != end && (d = unsigned(*p) - '0') <= 9; ++p)
    if (magnitude < (uint64(1) << 40)) magnitude = magnitude * 10 + d;
  const sint64 number = negative ? -sint64(magnitude) : sint64(magnitude);
  *value = sint32(std::max<sint64>(std::min<sint64>(number, 0x7FFFFFFF), -0x7FFFFFFFll - 1));
  return 1;
}

}  // namespace

sint32 JQWinScriptScanView(std::string_view text, const char* form, sint32* values, sint32 maxValues) {
  // A single number (the grid's fields) is read in place.
  if (form && form[0] == '%' && (form[1] == 'd' || form[1] == 'x') && form[2] == 0)
    return maxValues >= 1 ? ScanOneNumberView(text, form[1], values) : 0;
  // The scan reads up to a zero byte: short texts get one on the stack.
  char local[256];
  if (text.size() < sizeof local) {
    std::memcpy(local, text.data(), text.size());
    local[text.size()] = 0;
    return JQWinScriptScan(local, form, values, maxValues);
  }
  const std::string copy(text);
  return JQWinScriptScan(copy.c_str(), form, values, maxValues);
}

// ---------------------------------------------------------------- dictionary

cJQTagAttributeMap* JQWinScriptBuildDictionary() {
  auto* map = new cJQTagAttributeMap();
  map->AddRef();
  map->Reserve(512);
  for (const sEntry& e : kGenericEntries) map->DefineValue(e.name, e.value);
  auto& classes = ClassToInterface();
  auto& readers = InterfaceToReader();
  // Readers of the value, list, file-browser and grid controls (the blocks'
  // empty entries below then leave them in place).
  JQWinScriptRegisterValueReaders();
  JQWinScriptRegisterListReaders();
  JQWinScriptRegisterBrowserReader();
  JQWinScriptRegisterGridReader();
  for (const sBlock& block : kBlocks) {
    map->DefineValue(block.className, block.clsid);
    if (block.secondClassName) map->DefineValue(block.secondClassName, block.clsid);
    map->DefineValue(block.interfaceName, block.iid);
    classes.emplace(block.clsid, block.iid);
    // A reader registered before the build keeps its entry.
    readers.emplace(block.iid, block.clsid == kJQWinCustomClassID ? &ReadCustomKeys : nullptr);
    for (uint32 i = 0; i < block.count; ++i) map->DefineValue(block.entries[i].name, block.entries[i].value);
  }
  // The class readers of the text, button, bitmap, option-group, generic
  // and folders controls join the interface-to-reader map.
  JQWinScriptRegisterTextClassReaders();
  JQWinScriptRegisterButtonClassReaders();
  return map;
}

uint32 JQWinScriptDictionarySize() {
  cJQRefPtr<cJQTagAttributeMap> map;
  map.Attach(JQWinScriptBuildDictionary());
  uint32 count = 0;
  auto countName = [&](const char* name) {
    cIJQUnknown* object = nullptr;
    if (!map->Lookup(name, &object)) return;
    object->Release();
    // Count each name once (a name entered twice keeps its first entry).
    if (map->Remove(name)) ++count;
  };
  for (const sEntry& e : kGenericEntries) countName(e.name);
  for (const sBlock& block : kBlocks) {
    countName(block.className);
    if (block.secondClassName) countName(block.secondClassName);
    countName(block.interfaceName);
    for (uint32 i = 0; i < block.count; ++i) countName(block.entries[i].name);
  }
  return count;
}

cJQTagAttributeMap* JQWinScriptAcquireDictionary() {
  if (gnDictionaryHolders == 0 || !gpDictionary) {
    if (gpBuiltDictionary && gpBuiltDictionary->ChangeCount() == gnBuiltChanges) {
      gpBuiltDictionary->AddRef();
      gpDictionary = gpBuiltDictionary;
    } else {
      if (gpBuiltDictionary) gpBuiltDictionary->Release();
      gpDictionary = JQWinScriptBuildDictionary();
      gpDictionary->AddRef();
      gpBuiltDictionary = gpDictionary;
      gnBuiltChanges = gpDictionary->ChangeCount();
    }
    gnDictionaryHolders = 1;
    return gpDictionary;
  }
  gpDictionary->AddRef();
  ++gnDictionaryHolders;
  return gpDictionary;
}

void JQWinScriptReleaseDictionary() {
  if (gnDictionaryHolders == 0 || !gpDictionary) return;
  cJQTagAttributeMap* map = gpDictionary;
  if (--gnDictionaryHolders == 0) gpDictionary = nullptr;
  map->Release();
}

cJQTagAttributeMap* JQWinScriptDictionary() { return gnDictionaryHolders ? gpDictionary : nullptr; }

uint32 JQWinScriptInterfaceOfClass(uint32 clsid) {
  auto& map = ClassToInterface();
  auto it = map.find(clsid);
  return it == map.end() ? 0 : it->second;
}

bool JQWinScriptClassOfInterface(uint32 iid, uint32* clsid) {
  for (const auto& [c, i] : ClassToInterface()) {
    if (i != iid) continue;
    if (clsid) *clsid = c;
    return true;
  }
  return false;
}

tJQWinScriptClassReader JQWinScriptReaderOfInterface(uint32 iid) {
  auto& map = InterfaceToReader();
  auto it = map.find(iid);
  return it == map.end() ? nullptr : it->second;
}

bool JQWinScriptRegisterClassReader(uint32 iid, tJQWinScriptClassReader reader) {
  if (!reader) return false;
  auto& map = InterfaceToReader();
  auto it = map.find(iid);
  if (it != map.end() && it->second) return false;
  map[iid] = reader;
  return true;
}

// ---------------------------------------------------------------- key operations

cJQWinScriptRecordKeys::cJQWinScriptRecordKeys(const JQTagAttributeViews& list)
    : mpList(&list), mpOuter(tpCurrent) {
  // Backwards, so that each bit's first entry is written last (no branch on
  // whether the bit was set).
  for (size_t i = list.size(); i-- > 0;) {
    const uint32 id = list[i].id;
    const uint32 bit = Bit(id);
    mBits[bit >> 6] |= uint64(1) << (bit & 63);
    mFirst[bit] = i < 256 ? uint8(i) : 0;
    if (const int generic = GenericBit(id); generic >= 0) mGeneric |= uint64(1) << generic;
  }
  tpCurrent = this;
}

uint64 cJQWinScriptRecordKeys::GenericKeys(const JQTagAttributeViews& list) {
  // The record being read has them already.
  if (const cJQWinScriptRecordKeys* keys = tpCurrent; keys && keys->mpList == &list) return keys->mGeneric;
  uint64 bits = 0;
  for (const sJQTagAttributeView& entry : list)
    if (const int generic = GenericBit(entry.id); generic >= 0) bits |= uint64(1) << generic;
  return bits;
}

cJQWinScriptRecordKeys::~cJQWinScriptRecordKeys() { tpCurrent = mpOuter; }

namespace {

// A number of an attribute that holds an object (a defined one, or a list's
// value).
inline bool ObjectUInt(cIJQUnknown* object, uint32* out) {
  if (object && typeid(*object) == typeid(cJQVariant)) {
    // The tokenizer's own values are read without virtual calls.
    const cJQVariant* v = static_cast<const cJQVariant*>(object);
    if (v->cJQVariant::GetType() != kVarUint32) return false;
    if (out) *out = v->cJQVariant::RawUint32();
    return true;
  }
  cIJQVariant* v = AsVariant(object);
  if (!v || v->GetType() != kVarUint32) return false;
  if (out) *out = v->RawUint32();
  return true;
}

inline bool ObjectTextView(cIJQUnknown* object, std::string_view* out) {
  if (object && typeid(*object) == typeid(cJQVariant)) {
    const cJQVariant* v = static_cast<const cJQVariant*>(object);
    const uint16 kind = v->cJQVariant::GetType();
    if (kind == (kVarArray | kVarChar) || kind == (kVarArray | kVarUtf8Char)) {
      const char* data = kind == (kVarArray | kVarChar) ? v->cJQVariant::CharArray() : v->cJQVariant::Utf8CharArray();
      *out = data ? std::string_view(data, v->cJQVariant::GetCount()) : std::string_view();
      return true;
    }
    if (kind == kVarCString) {
      const char* text = v->cJQVariant::RawCString();
      *out = text ? std::string_view(text) : std::string_view();
      return true;
    }
    return false;
  }
  return VariantTextView(AsVariant(object), out);
}

}  // namespace

bool JQWinScriptAttributeUInt(const sJQTagAttributeView& attribute, uint32* out) {
  if (attribute.kind == sJQTagAttributeView::kNumber) {
    if (out) *out = attribute.number;
    return true;
  }
  return attribute.kind == sJQTagAttributeView::kObject && ObjectUInt(attribute.object, out);
}

bool JQWinScriptAttributeTextView(const sJQTagAttributeView& attribute, std::string_view* out) {
  if (attribute.kind == sJQTagAttributeView::kText) {
    *out = attribute.text;
    return true;
  }
  return attribute.kind == sJQTagAttributeView::kObject && ObjectTextView(attribute.object, out);
}

bool JQWinScriptAttributeText(const sJQTagAttributeView& attribute, cIJQString& out) {
  if (attribute.kind == sJQTagAttributeView::kText) {
    out.AssignChars(attribute.text.data(), uint32(attribute.text.size()));
    return true;
  }
  return attribute.kind == sJQTagAttributeView::kObject && VariantText(AsVariant(attribute.object), out);
}

namespace nJQWinScriptKeyScans {

bool UInt(const JQTagAttributeViews& list, uint32 key, uint32* out, size_t start) {
  for (const sJQTagAttributeView *a = list.begin() + start, *end = list.end(); a != end; ++a) {
    if (a->id != key) continue;
    if (a->kind == sJQTagAttributeView::kNumber) {
      if (out) *out = a->number;
      return true;
    }
    if (a->kind == sJQTagAttributeView::kObject && ObjectUInt(a->object, out)) return true;
  }
  return false;
}

bool TextView(const JQTagAttributeViews& list, uint32 key, std::string_view* out, size_t start) {
  for (const sJQTagAttributeView *a = list.begin() + start, *end = list.end(); a != end; ++a) {
    if (a->id != key) continue;
    if (a->kind == sJQTagAttributeView::kText) {
      *out = a->text;
      return true;
    }
    if (a->kind == sJQTagAttributeView::kObject && ObjectTextView(a->object, out)) return true;
  }
  return false;
}

bool HasKey(const JQTagAttributeViews& list, uint32 key, size_t start) {
  for (const sJQTagAttributeView *a = list.begin() + start, *end = list.end(); a != end; ++a)
    if (a->id == key) return true;
  return false;
}

bool Color(const JQTagAttributeViews& list, uint32 key, uint8* r, uint8* g, uint8* b, size_t start) {
  std::string_view text;
  if (!TextView(list, key, &text, start)) return false;
  sint32 v[3];
  if (JQWinScriptScanTupleView(text, v, 3) != 3) return false;
  if (r) *r = uint8(v[0]);
  if (g) *g = uint8(v[1]);
  if (b) *b = uint8(v[2]);
  return true;
}

bool Pair(const JQTagAttributeViews& list, uint32 key, sint32* a, sint32* b, size_t start) {
  std::string_view text;
  if (!TextView(list, key, &text, start)) return false;
  sint32 v[2];
  if (JQWinScriptScanTupleView(text, v, 2) != 2) return false;
  if (a) *a = v[0];
  if (b) *b = v[1];
  return true;
}

bool Rect(const JQTagAttributeViews& list, uint32 key, cJQRect* rect, size_t start) {
  std::string_view text;
  if (!TextView(list, key, &text, start)) return false;
  sint32 v[4];
  if (JQWinScriptScanTupleView(text, v, 4) != 4) return false;
  if (rect) *rect = cJQRect{v[0], v[1], v[2], v[3]};
  return true;
}

}  // namespace nJQWinScriptKeyScans

bool JQWinScriptGetString(const JQTagAttributeViews& list, uint32 key, cIJQString& out) {
  // Callers mostly pass a new string, and most keys asked for are absent: an
  // empty string is left as it is.
  if (out.Length() != 0) out.AssignCString("");
  size_t start;
  if (!cJQWinScriptRecordKeys::Locate(list, key, &start)) return false;
  for (const sJQTagAttributeView *a = list.begin() + start, *end = list.end(); a != end; ++a)
    if (a->id == key && JQWinScriptAttributeText(*a, out)) return true;
  return false;
}

bool JQWinScriptGetUInt(const JQTagAttributeList& list, uint32 key, uint32* out) {
  return JQWinScriptGetUInt(JQTagAttributeViewsOf(list), key, out);
}
bool JQWinScriptGetInt(const JQTagAttributeList& list, uint32 key, sint32* out) {
  return JQWinScriptGetInt(JQTagAttributeViewsOf(list), key, out);
}
bool JQWinScriptGetString(const JQTagAttributeList& list, uint32 key, cIJQString& out) {
  return JQWinScriptGetString(JQTagAttributeViewsOf(list), key, out);
}
bool JQWinScriptGetTextView(const JQTagAttributeList& list, uint32 key, std::string_view* out) {
  return JQWinScriptGetTextView(JQTagAttributeViewsOf(list), key, out);
}
bool JQWinScriptHasKey(const JQTagAttributeList& list, uint32 key) {
  return JQWinScriptHasKey(JQTagAttributeViewsOf(list), key);
}
bool JQWinScriptGetColor(const JQTagAttributeList& list, uint32 key, uint8* r, uint8* g, uint8* b) {
  return JQWinScriptGetColor(JQTagAttributeViewsOf(list), key, r, g, b);
}
bool JQWinScriptGetPair(const JQTagAttributeList& list, uint32 key, sint32* a, sint32* b) {
  return JQWinScriptGetPair(JQTagAttributeViewsOf(list), key, a, b);
}
bool JQWinScriptGetRect(const JQTagAttributeList& list, uint32 key, cJQRect* rect) {
  return JQWinScriptGetRect(JQTagAttributeViewsOf(list), key, rect);
}

uint32 JQWinScriptApplyFlagTable(const sJQWinScriptFlag* table, const JQTagAttributeViews& list, uint32 flags) {
  for (const sJQWinScriptFlag* f = table; f && f->key != 0; ++f) {
    uint32 value = 0;
    if (!JQWinScriptGetUInt(list, f->key, &value)) continue;
    flags = value == 1 ? (flags | f->bit) : (flags & ~f->bit);
  }
  return flags;
}

// ---------------------------------------------------------------- properties

namespace {

bool StoreVariant(cIJQWin* window, uint32 id, cJQVariant* value) {
  cJQRefPtr<cJQVariant> hold(value);
  return window && window->SetProperty(id, value);
}

bool StoreBytes(cIJQWin* window, uint32 id, const void* data, uint32 size) {
  auto* v = new cJQVariant();
  v->SetByteArray(static_cast<const uint8*>(data), size);
  return StoreVariant(window, id, v);
}

// Most records have no comments and no caption resource: their windows share
// one value each instead of a fresh one per window. Nothing changes a stored
// property's value in place (a new store replaces it), so sharing is safe.
cJQVariant* NoComments() {
  static cJQVariant* value = [] {
    static const char kNoComments[8] = {};  // eight empty texts
    auto* v = new cJQVariant();
    v->AddRef();
    v->SetCharArray(kNoComments, uint32(sizeof kNoComments));
    return v;
  }();
  return value;
}

cJQVariant* NoCaptionRes() {
  static cJQVariant* value = [] {
    static const uint32 kNone[2] = {0, 0};
    auto* v = new cJQVariant();
    v->AddRef();
    v->SetByteArray(reinterpret_cast<const uint8*>(kNone), uint32(sizeof kNone));
    return v;
  }();
  return value;
}

bool StoreShared(cIJQWin* window, uint32 id, cJQVariant* value) {
  if (!window) return false;
  // A value with too many holders: the window gets a copy of its own.
  if (!value->CanShare()) return StoreVariant(window, id, new cJQVariant(*value));
  return window->SetProperty(id, value);
}

cJQRefPtr<cIJQVariant> PropertyVariant(cIJQWin* window, uint32 id) {
  cJQRefPtr<cIJQVariant> out;
  cIJQUnknown* object = nullptr;
  if (!window || !window->GetProperty(id, &object) || !object) return out;
  void* p = nullptr;
  if (object->QueryInterface(kIIDJQVariant, &p)) out.Attach(static_cast<cIJQVariant*>(p));
  object->Release();
  return out;
}

}  // namespace

bool JQWinScriptSetUIntProperty(cIJQWin* window, uint32 value, uint32 n) {
  return StoreVariant(window, n - 0x055C417Bu, new cJQVariant(value));
}

bool JQWinScriptSetStringProperty(cIJQWin* window, const cIJQString& text, uint32 n) {
  return StoreVariant(window, n - 0x055C417Bu, new cJQVariant(text));
}

bool JQWinScriptSetPairProperty(uint32 a, cIJQWin* window, uint32 b, uint32 n) {
  const uint32 pair[2] = {a, b};
  return StoreBytes(window, n - 0x255C47A0u, pair, sizeof pair);
}

namespace {

// The same few numbers (a layout's class and interface ids) are stored on
// window after window: windows share one value per number, kept in a small
// table by the number's hash, four values to a hash (the newest first; a
// layout's ids, a class's id and its interface's next to each other, do not
// push one another out). A number not found there, or found in a value with
// too many holders, puts a new value first; the windows that hold a value
// pushed out keep it.
cJQVariant* SharedUInt(uint32 value) {
  constexpr int kWays = 4;
  // Each entry keeps its number beside the value: a set is matched without
  // reading the values it holds.
  struct sEntry {
    uint32 number;
    cJQVariant* value;
  };
  static sEntry table[64][kWays] = {};
  sEntry* const set = table[(value * 0x9E3779B1u) >> 26];
  for (int way = 0; way < kWays; ++way)
    if (set[way].value && set[way].number == value && set[way].value->CanShare())
      return set[way].value;
  auto* v = new cJQVariant(value);
  v->AddRef();  // the table's
  if (set[kWays - 1].value) set[kWays - 1].value->Release();
  for (int way = kWays - 1; way > 0; --way) set[way] = set[way - 1];
  set[0] = {value, v};
  return v;
}

}  // namespace

bool JQWinScriptStoreBoolProperty(cIJQWin* window, uint32 id, bool value) {
  // Two values serve every window (as the no-comments value does).
  static cJQVariant* const values[2] = {[] {
                                          auto* v = new cJQVariant(false);
                                          v->AddRef();
                                          return v;
                                        }(),
                                        [] {
                                          auto* v = new cJQVariant(true);
                                          v->AddRef();
                                          return v;
                                        }()};
  return StoreShared(window, id, values[value ? 1 : 0]);
}

bool JQWinScriptStoreUIntProperty(cIJQWin* window, uint32 id, uint32 value) {
  return window && window->SetProperty(id, SharedUInt(value));
}

bool JQWinScriptGetUIntProperty(cIJQWin* window, uint32 id, uint32* out) {
  cJQRefPtr<cIJQVariant> v = PropertyVariant(window, id);
  if (!v || v->GetType() != kVarUint32) return false;
  if (out) *out = v->RawUint32();
  return true;
}

bool JQWinScriptGetStringProperty(cIJQWin* window, uint32 id, cIJQString& out) {
  cJQRefPtr<cIJQVariant> v = PropertyVariant(window, id);
  return v && VariantText(v.get(), out);
}

bool JQWinScriptGetBytesProperty(cIJQWin* window, uint32 id, void* out, uint32 size) {
  cJQRefPtr<cIJQVariant> v = PropertyVariant(window, id);
  if (!v || v->GetType() != kVarBytes || v->GetCount() != size) return false;
  uint32 length = size;
  return v->GetBytes(out, &length) && length == size;
}

// ---------------------------------------------------------------- the generic reader

namespace {

// "wparam" type names and their kinds.
const struct {
  const char* name;
  uint16 kind;
} kParamTypes[] = {
    {"bool", kVarBool},       {"uint8", kVarUint8},     {"sint8", kVarSint8},   {"uint16", kVarUint16},
    {"sint16", kVarSint16},   {"uint32", kVarUint32},   {"sint32", kVarSint32}, {"uint64", kVarUint64},
    {"sint64", kVarSint64},   {"float32", kVarFloat32}, {"float64", kVarFloat64}, {"string", kVarCString},
};

// True when the whole text is a number of the kind (integers in range).
bool ConvertsTo(const std::string& raw, uint16 kind) {
  const char* s = SkipSpace(raw.c_str());
  std::string text(s);
  while (!text.empty() && std::strchr(" \t\r\n", text.back())) text.pop_back();
  if (text.empty()) return false;
  if (kind == kVarBool) return true;
  if (kind == kVarFloat32 || kind == kVarFloat64) {
    char* end = nullptr;
    errno = 0;
    double d = std::strtod(text.c_str(), &end);
    return end && *end == 0 && errno == 0 && std::isfinite(d);
  }
  const bool isSigned = kind == kVarSint8 || kind == kVarSint16 || kind == kVarSint32 || kind == kVarSint64;
  const char* p = text.c_str();
  bool negative = false;
  int base = 10;
  if (isSigned && (*p == '-' || *p == '+')) negative = *p++ == '-';
  if (!isSigned && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    base = 16;
    p += 2;
  }
  if (!*p) return false;
  unsigned __int128 value = 0;
  for (; *p; ++p) {
    int d;
    if (*p >= '0' && *p <= '9') d = *p - '0';
    else if (base == 16 && std::isxdigit(static_cast<unsigned char>(*p))) d = std::tolower(*p) - 'a' + 10;
    else return false;
    value = value * unsigned(base) + unsigned(d);
    if (value > (unsigned __int128)(~uint64(0))) return false;
  }
  unsigned __int128 limit = 0;
  switch (kind) {
    case kVarUint8: limit = 0xFF; break;
    case kVarUint16: limit = 0xFFFF; break;
    case kVarUint32: limit = 0xFFFFFFFFu; break;
    case kVarUint64: limit = ~uint64(0); break;
    case kVarSint8: limit = negative ? 0x80 : 0x7F; break;
    case kVarSint16: limit = negative ? 0x8000 : 0x7FFF; break;
    case kVarSint32: limit = negative ? 0x80000000u : 0x7FFFFFFFu; break;
    case kVarSint64: limit = negative ? (uint64(1) << 63) : ~uint64(0) >> 1; break;
    default: return false;
  }
  return value <= limit;
}

// The id text of a "wparam": automatic base (0x hexadecimal, leading 0 octal).
bool ParamId(const std::string& text, uint32* out) {
  const char* p = SkipSpace(text.c_str());
  int base = 10;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    base = 16;
    p += 2;
  } else if (p[0] == '0') {
    base = 8;
  }
  uint64 value = 0;
  bool any = false;
  for (;; ++p) {
    int d;
    if (*p >= '0' && *p <= '9') d = *p - '0';
    else if (base == 16 && std::isxdigit(static_cast<unsigned char>(*p))) d = std::tolower(*p) - 'a' + 10;
    else break;
    if (d >= base) break;
    any = true;
    value = value * uint64(base) + uint64(d);
    if (value > 0xFFFFFFFFull) return false;
  }
  if (!any) return false;
  *out = uint32(value);
  return true;
}

void ApplyParam(cIJQWin* window, const std::string& text) {
  const size_t first = text.find(',');
  const std::string idText = text.substr(0, first);
  const std::string rest = first == std::string::npos ? std::string() : text.substr(first + 1);
  const size_t second = rest.find(',');
  const std::string typeName = rest.substr(0, second);
  const std::string valueText = second == std::string::npos ? std::string() : rest.substr(second + 1);
  uint32 id = 0;
  if (!ParamId(idText, &id) || id == 0 || typeName.empty()) return;
  // A number needs its text; a text may be empty (the writer writes an empty
  // text property as "id,string,"), as long as the second comma is there.
  if (valueText.empty() && (typeName != "string" || second == std::string::npos)) return;
  // Scripts give typed values only to the ids kept for them.
  if (id < kWinPropScriptUserFirst || id > kWinPropScriptUserLast) return;
  for (const auto& t : kParamTypes) {
    if (typeName != t.name) continue;
    if (t.kind == kVarCString) {
      StoreVariant(window, id, new cJQVariant(valueText.c_str()));
      return;
    }
    if (!ConvertsTo(valueText, t.kind)) return;
    auto* v = new cJQVariant();
    if (!v->SetFromText(cJQString(valueText.c_str()), t.kind)) {
      cJQRefPtr<cJQVariant> drop(v);
      return;
    }
    StoreVariant(window, id, v);
    return;
  }
}

}  // namespace

namespace {

// The generic keys a record carries, one bit each (the ids 0x100 to 0x110 and
// the window-flag switches 0xF01A to 0xF02A): one pass over the record (made
// when the record's keys were noted), so that the many keys a record leaves
// out cost no scan of their own.
struct sGenericKeys {
  static_assert(kScriptKeyID == 0x100 && kScriptKeyWParam == 0x110 && kScriptKeyWinFlagVisible == 0xF01A &&
                kScriptKeyWinFlagFadeEffects == 0xF02A);
  uint64 bits = 0;
  static int Bit(uint32 key) { return cJQWinScriptRecordKeys::GenericBit(key); }
  explicit sGenericKeys(const JQTagAttributeViews& list) : bits(cJQWinScriptRecordKeys::GenericKeys(list)) {}
  bool Has(uint32 key) const {
    const int b = Bit(key);
    return b >= 0 && (bits >> b & 1) != 0;
  }
  bool HasComments() const { return (bits >> (kScriptKeyComments - kScriptKeyID) & 0xFF) != 0; }
  bool HasFlagSwitches() const { return (bits >> 32) != 0; }
};

}  // namespace

namespace {

// The parts of the generic reader that most records do not use, kept out of
// its common path (which runs twice for every record of a layout).
__attribute__((noinline, cold)) void ReadFlagSwitches(cIJQWin* window, const JQTagAttributeViews& list,
                                                      const sGenericKeys& keys, const sJQWinScriptFlag* table,
                                                      bool skipNoBit) {
  uint32 number = 0;
  for (const sJQWinScriptFlag* f = table; f->key; ++f)
    if (keys.Has(f->key) && JQWinScriptGetUInt(list, f->key, &number) && (f->bit || !skipNoBit))
      window->SetFlag(f->bit, number != 0);
}

__attribute__((noinline, cold)) void ReadPosAndSize(cIJQWin* window, const JQTagAttributeViews& list,
                                                    const sGenericKeys& keys) {
  sint32 a = 0, b = 0;
  if (keys.Has(kScriptKeyPos) && JQWinScriptGetPair(list, kScriptKeyPos, &a, &b)) window->MoveTo(a, b);
  if (keys.Has(kScriptKeySize) && JQWinScriptGetPair(list, kScriptKeySize, &a, &b)) window->SetSize(a, b);
}

__attribute__((noinline, cold)) void ReadCaptionKeys(cIJQWin* window, const JQTagAttributeViews& list,
                                                     const sGenericKeys& keys) {
  cJQString text;
  if (keys.Has(kScriptKeyCaption) && JQWinScriptGetString(list, kScriptKeyCaption, text)) window->SetCaption(text);

  sint32 ref[2] = {0, 0};
  if (keys.Has(kScriptKeyCaptionRes) && JQWinScriptGetString(list, kScriptKeyCaptionRes, text)) {
    JQWinScriptScan(text.ToChar(), "{%x,%x}", ref, 2);
    cJQString caption;
    if (JQWinScriptGetText(uint32(ref[0]), uint32(ref[1]), caption)) window->SetCaption(caption);
    const uint32 key[4] = {kTypeUIText, uint32(ref[0]), uint32(ref[1]), 0};
    StoreBytes(window, kWinPropCaptionResKey, key, sizeof key);
  }
  const uint32 pair[2] = {uint32(ref[0]), uint32(ref[1])};
  if (pair[0] == 0 && pair[1] == 0) StoreShared(window, kWinPropCaptionRes, NoCaptionRes());
  else StoreBytes(window, kWinPropCaptionRes, pair, sizeof pair);
}

// The eight comment texts, each ended by a zero byte.
__attribute__((noinline, cold)) void StoreComments(cIJQWin* window, const JQTagAttributeViews& list,
                                                   const sGenericKeys& keys) {
  cJQString text;
  std::string comments;
  for (uint32 key = kScriptKeyComments; key < kScriptKeyComments + 8; ++key) {
    if (keys.Has(key) && JQWinScriptGetString(list, key, text)) comments.append(text.ToChar(), text.Length());
    comments.push_back('\0');
  }
  auto* v = new cJQVariant();
  v->SetCharArray(comments.data(), uint32(comments.size()));
  StoreVariant(window, kWinPropComments, v);
}

__attribute__((noinline, cold)) void ApplyParams(cIJQWin* window, const JQTagAttributeViews& list) {
  for (const sJQTagAttributeView& a : list) {
    if (a.id != kScriptKeyWParam) continue;
    cJQString text;
    if (!JQWinScriptAttributeText(a, text)) continue;
    ApplyParam(window, std::string(text.ToChar(), text.Length()));
  }
}

}  // namespace

void JQWinScriptReadGeneric(cIJQWin* window, const JQTagAttributeViews& list, bool beforeCreate) {
  if (!window) return;
  uint32 number = 0;
  const sGenericKeys keys(list);
  if (beforeCreate) {
    // The defaults, in this order (one call site for all of them).
    static const struct {
      uint32 bit;
      bool on;
    } kDefaults[] = {{winflag_visible, true},     {winflag_pbuff, true},         {winflag_sortable, false},
                     {winflag_pbufftrans, true},  {winflag_pbufferase, true},    {winflag_alphablend, false},
                     {winflag_premulalpha, false}, {winflag_acceptfocus, true}};
    for (const auto& d : kDefaults) window->SetFlag(d.bit, d.on);
    static const sJQWinScriptFlag kBefore[] = {
        {kScriptKeyWinFlagVisible, winflag_visible},         {kScriptKeyWinFlagMoveable, winflag_moveable},
        {kScriptKeyWinFlagSizeable, 0},                      {kScriptKeyWinFlagSortable, winflag_sortable},
        {kScriptKeyWinFlagAcceptFocus, winflag_acceptfocus}, {kScriptKeyWinFlagAlphaBlend, winflag_alphablend},
        {kScriptKeyWinFlagPremulAlpha, winflag_premulalpha}, {kScriptKeyWinFlagMouseTrans, winflag_mousetrans},
        {kScriptKeyWinFlagIgnoreMouse, winflag_ignoremouse}, {kScriptKeyWinFlagDelayedPlot, winflag_delayedplot},
        {kScriptKeyWinFlagContainer, winflag_container},     {kScriptKeyWinFlagFadeEffects, winflag_fadeeffects},
        {0, 0}};
    // A switch without a window flag (sizeable) is read and sets nothing.
    if (keys.HasFlagSwitches()) ReadFlagSwitches(window, list, keys, kBefore, true);

    if (keys.Has(kScriptKeyID) && JQWinScriptGetUInt(list, kScriptKeyID, &number)) window->SetID(number);

    std::string_view area;
    if (keys.Has(kScriptKeyArea) && JQWinScriptGetTextView(list, kScriptKeyArea, &area)) {
      sint32 v[4];
      if (JQWinScriptScanTupleView(area, v, 4) == 4)
        window->SetAreaRect(cJQRect{v[0], v[1], v[2], v[3]});
    } else if (keys.Has(kScriptKeyPos) || keys.Has(kScriptKeySize)) {
      ReadPosAndSize(window, list, keys);
    }

    uint8 r = 0, g = 0, bl = 0;
    if (keys.Has(kScriptKeyFillColor) && JQWinScriptGetColor(list, kScriptKeyFillColor, &r, &g, &bl))
      window->SetFillColor(r, g, bl);

    if (keys.Has(kScriptKeyCaption) || keys.Has(kScriptKeyCaptionRes))
      ReadCaptionKeys(window, list, keys);
    else
      StoreShared(window, kWinPropCaptionRes, NoCaptionRes());

    if (keys.Has(kScriptKeyTransparent)) window->SetFlag(winflag_pbufftrans, true);

    // Eight empty texts for a record without comments.
    if (!keys.HasComments()) {
      StoreShared(window, kWinPropComments, NoComments());
      return;
    }
    StoreComments(window, list, keys);
    return;
  }

  static const sJQWinScriptFlag kAfter[] = {{kScriptKeyWinFlagEnabled, winflag_enabled},
                                            {kScriptKeyWinFlagPbuff, winflag_pbuff},
                                            {kScriptKeyWinFlagPbuffTrans, winflag_pbufftrans},
                                            {kScriptKeyWinFlagPbuffErase, winflag_pbufferase},
                                            {0, 0}};
  if (keys.HasFlagSwitches()) ReadFlagSwitches(window, list, keys, kAfter, false);

  if (keys.Has(kScriptKeyWParam)) ApplyParams(window, list);
}

// ---------------------------------------------------------------- resource-key properties

namespace {

// The byte size and data of an array value; false for scalars, texts held by
// pointer and objects.
bool KeyArrayBytes(cIJQVariant* v, const uint8** data, uint32* size) {
  if (!v || (v->GetType() & kVarArray) == 0) return false;
  const uint16 kind = v->GetType();
  const uint32 element = kind == kVarBytes ? 1 : JQVariantElementSize(kind);
  if (element == 0) return false;
  *size = v->GetCount() * element;
  *data = v->ByteArray();
  return *size == 0 || *data != nullptr;
}

}  // namespace

void JQWinScriptSetKeyProperty(cIJQWin* window, uint32 id, const void* key16) {
  if (!window || !key16) return;
  StoreBytes(window, id, key16, 16);
}

bool JQWinScriptGetKeyProperty(cIJQWin* window, uint32 id, void* key16) {
  cJQRefPtr<cIJQVariant> v = PropertyVariant(window, id);
  const uint8* data = nullptr;
  uint32 size = 0;
  if (!KeyArrayBytes(v.get(), &data, &size) || size != 16) return false;
  if (key16) std::memcpy(key16, data, 16);
  return true;
}

bool JQWinScriptGetKeyAt(cIJQWin* window, uint32 id, sint32 index, void* key16) {
  cJQRefPtr<cIJQVariant> v = PropertyVariant(window, id);
  if (!v || v->GetType() != kVarBytes) return false;
  const uint32 count = v->GetCount() / 16;
  if (index < 0 || uint32(index) >= count) return false;
  if (key16) std::memcpy(key16, v->ByteArray() + uint32(index) * 16, 16);
  return true;
}

bool JQWinScriptInsertKeyAt(cIJQWin* window, uint32 id, sint32 index, const void* key16) {
  if (!window || !key16) return false;
  cJQRefPtr<cIJQVariant> v = PropertyVariant(window, id);
  if (!v) {
    StoreBytes(window, id, key16, 16);
    return true;
  }
  const uint8* data = nullptr;
  uint32 size = 0;
  if (!KeyArrayBytes(v.get(), &data, &size)) size = 0;
  const uint32 count = size / 16;
  if (index < 0 || uint32(index) > count) return false;
  // The work array stays on the stack below 32 records.
  uint8 local[31 * 16];
  std::vector<uint8> heap;
  uint8* work = local;
  if (count + 1 >= 32) {
    heap.resize(size_t(count + 1) * 16);
    work = heap.data();
  }
  const uint32 before = uint32(index) * 16;
  if (before) std::memcpy(work, data, before);
  std::memcpy(work + before, key16, 16);
  if (count * 16 > before) std::memcpy(work + before + 16, data + before, count * 16 - before);
  // A new value: the one stored may be shared with other windows.
  StoreBytes(window, id, work, (count + 1) * 16);
  return true;
}

bool JQWinScriptGetPairProperty(cIJQWin* window, uint32 n, uint32* first, uint32* second) {
  cJQRefPtr<cIJQVariant> v = PropertyVariant(window, n - 0x255C47A0u);
  const uint8* data = nullptr;
  uint32 size = 0;
  // The pair needs two whole words: a shorter array is not a pair.
  if (!KeyArrayBytes(v.get(), &data, &size) || size < 8) return false;
  uint32 words[2];
  std::memcpy(words, data, 8);
  if (first) *first = words[0];
  if (second) *second = words[1];
  return true;
}
