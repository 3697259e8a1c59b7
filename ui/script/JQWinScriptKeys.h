#pragma once
// The keyword dictionary of "LEGACY" records (key ids and symbolic values in
// one case-insensitive table), the two program-wide class maps built with it,
// the key-reading operations every class reader shares, and the generic
// reader that applies the keys any window record may carry.
#include <string_view>

#include "framework/core/JQString.h"
#include "framework/core/JQVariant.h"
#include "framework/util/JQTagTokenizer.h"
#include "ui/script/JQWinScriptIf.h"

// Generic key ids.
enum : uint32 {
  kScriptKeyClsid = 0xFFFFFFFF,
  kScriptKeyIID = 0xFFFFFFFE,
  kScriptKeyID = 0x100,
  kScriptKeyArea = 0x101,
  kScriptKeyPos = 0x102,
  kScriptKeySize = 0x103,
  kScriptKeyFillColor = 0x104,
  kScriptKeyCaption = 0x105,
  kScriptKeyCaptionRes = 0x106,
  kScriptKeyTransparent = 0x107,
  kScriptKeyComments = 0x108,  // to 0x10F: the eight comment keys
  kScriptKeyWParam = 0x110,
  kScriptKeyFont = 0xF000,
  kScriptKeyWinFlagVisible = 0xF01A,
  kScriptKeyWinFlagEnabled = 0xF01B,
  kScriptKeyWinFlagMoveable = 0xF01C,
  kScriptKeyWinFlagSizeable = 0xF01D,
  kScriptKeyWinFlagSortable = 0xF01E,
  kScriptKeyWinFlagPbuff = 0xF01F,
  kScriptKeyWinFlagPbuffTrans = 0xF020,
  kScriptKeyWinFlagPbuffErase = 0xF021,
  kScriptKeyWinFlagPbuffVid = 0xF022,
  kScriptKeyWinFlagMouseTrans = 0xF023,
  kScriptKeyWinFlagIgnoreMouse = 0xF024,
  kScriptKeyWinFlagAcceptFocus = 0xF025,
  kScriptKeyWinFlagAlphaBlend = 0xF026,
  kScriptKeyWinFlagPremulAlpha = 0xF027,
  kScriptKeyWinFlagDelayedPlot = 0xF028,
  kScriptKeyWinFlagContainer = 0xF029,
  kScriptKeyWinFlagFadeEffects = 0xF02A,
};

// A class reader: applies a class's own keys; pass true before the window's
// Create, false after it (and after the window joined its parent).
using tJQWinScriptClassReader = void (*)(cIJQWin* window, const JQTagAttributeViews& list, bool beforeCreate);

// -- The dictionary: one shared table; each record holds a reference while
// it lives. Acquire builds it when no record holds it (and fills the class
// maps on the first build); Release drops one record's reference.
cJQTagAttributeMap* JQWinScriptAcquireDictionary();
void JQWinScriptReleaseDictionary();
// The shared table while a record holds it, else null (no reference added).
cJQTagAttributeMap* JQWinScriptDictionary();
// A new table with every entry, in the entering order (one reference).
cJQTagAttributeMap* JQWinScriptBuildDictionary();
// The number of names in the table built by JQWinScriptBuildDictionary.
uint32 JQWinScriptDictionarySize();

// -- The class maps.
// The interface of a class, 0 when the class has no block.
uint32 JQWinScriptInterfaceOfClass(uint32 clsid);
// The first class (ascending unsigned class id) whose interface is iid.
bool JQWinScriptClassOfInterface(uint32 iid, uint32* clsid);
// The class reader registered for an interface, null when none.
tJQWinScriptClassReader JQWinScriptReaderOfInterface(uint32 iid);
// Class readers join as their controls land; the first registration for an
// interface wins.
bool JQWinScriptRegisterClassReader(uint32 iid, tJQWinScriptClassReader reader);

// The typed value of an attribute (null for none or another object), and its
// text when it holds one.
cIJQVariant* JQWinScriptVariant(cIJQUnknown* value);
bool JQWinScriptVariantText(cIJQVariant* value, cIJQString& out);
// The text of a value without a copy (valid while the value lives and is
// not changed); false for values that are not texts.
bool JQWinScriptVariantTextView(cIJQVariant* value, std::string_view* out);
// The same for an attribute as read: its number (a number variant's), its
// text (a text variant's, in place) and its text as a string.
bool JQWinScriptAttributeUInt(const sJQTagAttributeView& attribute, uint32* out);
bool JQWinScriptAttributeTextView(const sJQTagAttributeView& attribute, std::string_view* out);
bool JQWinScriptAttributeText(const sJQTagAttributeView& attribute, cIJQString& out);

// The keys of the record being read, for the key operations below: while
// it lives (on this thread), a look-up in that list for a key the record does
// not carry answers at once instead of scanning the list. A class reader asks
// for every key its class knows, most of them absent. The list must not
// change while it lives.
class cJQWinScriptRecordKeys {
 public:
  explicit cJQWinScriptRecordKeys(const JQTagAttributeViews& list);
  ~cJQWinScriptRecordKeys();
  cJQWinScriptRecordKeys(const cJQWinScriptRecordKeys&) = delete;
  cJQWinScriptRecordKeys& operator=(const cJQWinScriptRecordKeys&) = delete;
  // False only when the list is the record's and it has no entry of the key.
  static bool MayHold(const JQTagAttributeViews& list, uint32 key) {
    size_t start = 0;
    return Locate(list, key, &start);
  }
  // The same, and where a scan for the key may start: no entry before
  // *start has the key (for the record's list, the first entry whose key
  // shares the key's bit, most often the key's own first entry; else 0).
  static bool Locate(const JQTagAttributeViews& list, uint32 key, size_t* start) {
    const cJQWinScriptRecordKeys* keys = tpCurrent;
    *start = 0;
    if (!keys || keys->mpList != &list) return true;
    const uint32 bit = Bit(key);
    if ((keys->mBits[bit >> 6] >> (bit & 63) & 1) == 0) return false;
    *start = keys->mFirst[bit];
    return true;
  }

  // The generic keys (the ids 0x100 to 0x110 and the window-flag switches
  // 0xF01A to 0xF02A) one bit each: bit GenericBit(key) is set when the list
  // has an entry of the key.
  static int GenericBit(uint32 key) {
    if (key - 0x100u <= 0x10u) return int(key - 0x100u);
    if (key - 0xF01Au <= 0x10u) return 32 + int(key - 0xF01Au);
    return -1;
  }
  static uint64 GenericKeys(const JQTagAttributeViews& list);

 private:
  static uint32 Bit(uint32 key) { return (key * 0x9E3779B1u) >> 23; }  // 0 .. 511
  // The record being read on this thread, its list and the masks of its keys.
  // The modules are linked into programs (never loaded at run time), so the
  // variable is reached straight from the thread pointer: every key look-up
  // reads it, and the general form costs a call at each of them.
  __attribute__((tls_model("initial-exec"))) static constinit inline thread_local const cJQWinScriptRecordKeys*
      tpCurrent = nullptr;
  const JQTagAttributeViews* mpList;
  const cJQWinScriptRecordKeys* mpOuter;
  uint64 mBits[8] = {};
  uint64 mGeneric = 0;
  // For each set bit, the first entry whose key has the bit (0 for an entry
  // past 255, where a scan starts over); entries of unset bits are not read.
  uint8 mFirst[512];
};

// The scans of the list behind the key operations below (which skip them
// for a key the record being read does not carry).
// Each scan starts at entry `start`, before which no entry has the key.
namespace nJQWinScriptKeyScans {
bool UInt(const JQTagAttributeViews& list, uint32 key, uint32* out, size_t start);
bool TextView(const JQTagAttributeViews& list, uint32 key, std::string_view* out, size_t start);
bool HasKey(const JQTagAttributeViews& list, uint32 key, size_t start);
bool Color(const JQTagAttributeViews& list, uint32 key, uint8* r, uint8* g, uint8* b, size_t start);
bool Pair(const JQTagAttributeViews& list, uint32 key, sint32* a, sint32* b, size_t start);
bool Rect(const JQTagAttributeViews& list, uint32 key, cJQRect* rect, size_t start);
}  // namespace nJQWinScriptKeyScans

// -- Shared key operations. "First" is the first occurrence that holds a
// value of the needed kind. The record is read as views (the tokenizer's own,
// or JQTagAttributeViewsOf a list); the forms taking a list read its views.
inline bool JQWinScriptGetUInt(const JQTagAttributeViews& list, uint32 key, uint32* out) {
  size_t start;
  return cJQWinScriptRecordKeys::Locate(list, key, &start) && nJQWinScriptKeyScans::UInt(list, key, out, start);
}
inline bool JQWinScriptGetInt(const JQTagAttributeViews& list, uint32 key, sint32* out) {
  uint32 value = 0;
  if (!JQWinScriptGetUInt(list, key, &value)) return false;
  if (out) *out = sint32(value);
  return true;
}
bool JQWinScriptGetString(const JQTagAttributeViews& list, uint32 key, cIJQString& out);
// The first text occurrence without a copy (valid while the list lives).
inline bool JQWinScriptGetTextView(const JQTagAttributeViews& list, uint32 key, std::string_view* out) {
  size_t start;
  return cJQWinScriptRecordKeys::Locate(list, key, &start) && nJQWinScriptKeyScans::TextView(list, key, out, start);
}
inline bool JQWinScriptHasKey(const JQTagAttributeViews& list, uint32 key) {
  size_t start;
  return cJQWinScriptRecordKeys::Locate(list, key, &start) && nJQWinScriptKeyScans::HasKey(list, key, start);
}
inline bool JQWinScriptGetColor(const JQTagAttributeViews& list, uint32 key, uint8* r, uint8* g, uint8* b) {
  size_t start;
  return cJQWinScriptRecordKeys::Locate(list, key, &start) && nJQWinScriptKeyScans::Color(list, key, r, g, b, start);
}
inline bool JQWinScriptGetPair(const JQTagAttributeViews& list, uint32 key, sint32* a, sint32* b) {
  size_t start;
  return cJQWinScriptRecordKeys::Locate(list, key, &start) && nJQWinScriptKeyScans::Pair(list, key, a, b, start);
}
inline bool JQWinScriptGetRect(const JQTagAttributeViews& list, uint32 key, cJQRect* rect) {
  size_t start;
  return cJQWinScriptRecordKeys::Locate(list, key, &start) && nJQWinScriptKeyScans::Rect(list, key, rect, start);
}

// A (key, window flag) pair of a flag table; the table ends with key 0.
struct sJQWinScriptFlag {
  uint32 key;
  uint32 bit;
};
// For each pair: a key present as a number sets the bit when the number is
// exactly 1 and clears it otherwise. Returns the flags.
uint32 JQWinScriptApplyFlagTable(const sJQWinScriptFlag* table, const JQTagAttributeViews& list, uint32 flags);

// Property stores of the class readers (the property ids are offsets of n,
// so that n = 0, 1, 2 name a class's first, second and third font or image).
bool JQWinScriptSetUIntProperty(cIJQWin* window, uint32 value, uint32 n);
bool JQWinScriptSetStringProperty(cIJQWin* window, const cIJQString& text, uint32 n);
bool JQWinScriptSetPairProperty(uint32 a, cIJQWin* window, uint32 b, uint32 n);
// A uint32 property under its own id.
bool JQWinScriptStoreUIntProperty(cIJQWin* window, uint32 id, uint32 value);
// A boolean property under its own id (a value shared with other windows:
// stored values are replaced, never changed in place).
bool JQWinScriptStoreBoolProperty(cIJQWin* window, uint32 id, bool value);
// Property readers: true only when the property holds a value of the kind.
bool JQWinScriptGetUIntProperty(cIJQWin* window, uint32 id, uint32* out);
bool JQWinScriptGetStringProperty(cIJQWin* window, uint32 id, cIJQString& out);
// A byte-array property of exactly `size` bytes.
bool JQWinScriptGetBytesProperty(cIJQWin* window, uint32 id, void* out, uint32 size);

// Resource keys (16 bytes: type, group, instance, a fourth word) held as byte
// arrays, shared by the class readers and the record writer.
// Stores the key under the id; nothing for a null window.
void JQWinScriptSetKeyProperty(cIJQWin* window, uint32 id, const void* key16);
// True and the 16 bytes when the property holds exactly 16 bytes.
bool JQWinScriptGetKeyProperty(cIJQWin* window, uint32 id, void* key16);
// Record `index` of a byte-array property read as 16-byte records.
bool JQWinScriptGetKeyAt(cIJQWin* window, uint32 id, sint32 index, void* key16);
// Inserts a record before `index` (0 .. count); a missing property becomes a
// one-record array whatever the index. False for an index out of range.
bool JQWinScriptInsertKeyAt(cIJQWin* window, uint32 id, sint32 index, const void* key16);
// The first two words of the numbered pair property n (an array value).
bool JQWinScriptGetPairProperty(cIJQWin* window, uint32 n, uint32* first, uint32* second);

// Text and image lookups of script values (through the script manager: its
// resource provider, else the tool's own packages).
bool JQWinScriptGetText(uint32 group, uint32 instance, cIJQString& out);
// The UI image {kTypeUIImage, group, instance, 0} with a reference, or null.
cIJQDrawSurface* JQWinScriptGetUIImage(uint32 group, uint32 instance);

// The generic reader, called before (pass true) and after (pass false) the
// window's Create.
void JQWinScriptReadGeneric(cIJQWin* window, const JQTagAttributeViews& list, bool beforeCreate);

// The key operations over an attribute list (each reads the list's views).
bool JQWinScriptGetUInt(const JQTagAttributeList& list, uint32 key, uint32* out);
bool JQWinScriptGetInt(const JQTagAttributeList& list, uint32 key, sint32* out);
bool JQWinScriptGetString(const JQTagAttributeList& list, uint32 key, cIJQString& out);
bool JQWinScriptGetTextView(const JQTagAttributeList& list, uint32 key, std::string_view* out);
bool JQWinScriptHasKey(const JQTagAttributeList& list, uint32 key);
bool JQWinScriptGetColor(const JQTagAttributeList& list, uint32 key, uint8* r, uint8* g, uint8* b);
bool JQWinScriptGetPair(const JQTagAttributeList& list, uint32 key, sint32* a, sint32* b);
bool JQWinScriptGetRect(const JQTagAttributeList& list, uint32 key, cJQRect* rect);

// -- Value forms. Scans `text` with a form: "%d" an optionally signed decimal
// number, "%u" an unsigned one, "%x" hexadecimal digits with an optional
// "0x" (each skips white space before it), a blank any amount of white space,
// any other character itself. Numbers beyond 32 bits are cut to the nearest
// 32-bit value. Returns how many numbers were read before the first mismatch.
sint32 JQWinScriptScan(const char* text, const char* form, sint32* values, sint32 maxValues);
// The same over a text that need not end with a zero byte (a zero byte
// inside it still ends the scan).
sint32 JQWinScriptScanView(std::string_view text, const char* form, sint32* values, sint32 maxValues);
// The same as JQWinScriptScanView with the form "(%d,%d,...)" of `count`
// numbers (or "( %d, %d, ...)": a number skips the blanks before it anyway),
// read in one pass.
sint32 JQWinScriptScanTupleView(std::string_view text, sint32* values, sint32 count);
