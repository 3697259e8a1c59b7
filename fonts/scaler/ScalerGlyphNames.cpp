/*
 * Answers two kinds of glyph name lookup. The fixed name table is searched through an index of its
 * own, which the first call of ScalerGlyphNameRow builds and later calls only read. A
 * cScalerNameTable belongs to one user: it is sized once from the expected number of names, filled
 * by inserts and then searched by key or by name. Both use linear probing with wrap-around and
 * stop at the first empty slot, so entries are not removed singly and some slot has to stay empty.
 * Name searches must hash exactly as the inserts did, which is why both go through NameHash.
 */
#include "fonts/scaler/ScalerGlyphNames.h"

#include <cstring>
#include <mutex>

// Row order matters, because ScalerGlyphNameRow answers the row number itself and the first 256
// rows stand at their Macintosh code. BuildRowSlots takes the length of each row's name, so the
// array must hold exactly kScalerGlyphNameCount filled rows: one row too few would leave a null
// name there.
const cScalerGlyphNameRow kScalerGlyphNames[kScalerGlyphNameCount] = {
    {".notdef", 0, -1, -1},
    {".SOH", 1, -1, -1},
    {".STX", 2, -1, -1},
    {".ETX", 3, -1, -1},
    {".EOT", 4, -1, -1},
    {".ENQ", 5, -1, -1},
    {".ACK", 6, -1, -1},
    {".BEL", 7, -1, -1},
    {".BS", 8, -1, -1},
    {".HT", 9, -1, -1},
    {".LF", 10, -1, -1},
    {".VT", 11, -1, -1},
    {".FF", 12, -1, -1},
    {"CR", 13, -1, -1},
    {".SO", 14, -1, -1},
    {".SI", 15, -1, -1},
    {".DLE", 16, -1, -1},
    {".DC1", 17, -1, -1},
    {".DC2", 18, -1, -1},
    {".DC3", 19, -1, -1},
    {".DC4", 20, -1, -1},
    {".NAK", 21, -1, -1},
    {".SYN", 22, -1, -1},
    {".ETB", 23, -1, -1},
    {".CAN", 24, -1, -1},
    {".EM", 25, -1, -1},
    {".SUB", 26, -1, -1},
    {".ESC", 27, -1, -1},
    {".FS", 28, -1, -1},
    {".ULL", 29, -1, -1},
    {".RS", 30, -1, -1},
    {".US", 31, -1, -1},
    {"space", 32, 32, 32},
    {"exclam", 33, 33, 33},
    {"quotedbl", 34, 34, 34},
    {"numbersign", 35, 35, 35},
    {"dollar", 36, 36, 36},
    {"percent", 37, 37, 37},
    {"ampersand", 38, 38, 38},
    {"quotesingle", 39, 169, -1},
    {"parenleft", 40, 40, 40},
    {"parenright", 41, 41, 41},
    {"asterisk", 42, 42, 42},
    {"plus", 43, 43, 43},
    {"comma", 44, 44, 44},
    {"hyphen", 45, 45, 173},
    {"period", 46, 46, 46},
    {"slash", 47, 47, 47},
    {"zero", 48, 48, 48},
    {"one", 49, 49, 49},
    {"two", 50, 50, 50},
    {"three", 51, 51, 51},
    {"four", 52, 52, 52},
    {"five", 53, 53, 53},
    {"six", 54, 54, 54},
    {"seven", 55, 55, 55},
    {"eight", 56, 56, 56},
    {"nine", 57, 57, 57},
    {"colon", 58, 58, 58},
    {"semicolon", 59, 59, 59},
    {"less", 60, 60, 60},
    {"equal", 61, 61, 61},
    {"greater", 62, 62, 62},
    {"question", 63, 63, 63},
    {"at", 64, 64, 64},
    {"A", 65, 65, 65},
    {"B", 66, 66, 66},
    {"C", 67, 67, 67},
    {"D", 68, 68, 68},
    {"E", 69, 69, 69},
    {"F", 70, 70, 70},
    {"G", 71, 71, 71},
    {"H", 72, 72, 72},
    {"I", 73, 73, 73},
    {"J", 74, 74, 74},
    {"K", 75, 75, 75},
    {"L", 76, 76, 76},
    {"M", 77, 77, 77},
    {"N", 78, 78, 78},
    {"O", 79, 79, 79},
    {"P", 80, 80, 80},
    {"Q", 81, 81, 81},
    {"R", 82, 82, 82},
    {"S", 83, 83, 83},
    {"T", 84, 84, 84},
    {"U", 85, 85, 85},
    {"V", 86, 86, 86},
    {"W", 87, 87, 87},
    {"X", 88, 88, 88},
    {"Y", 89, 89, 89},
    {"Z", 90, 90, 90},
    {"bracketleft", 91, 91, 91},
    {"backslash", 92, 92, 92},
    {"bracketright", 93, 93, 93},
    {"asciicircum", 94, 94, 94},
    {"underscore", 95, 95, 95},
    {"grave", 96, 193, 145},
    {"a", 97, 97, 97},
    {"b", 98, 98, 98},
    {"c", 99, 99, 99},
    {"d", 100, 100, 100},
    {"e", 101, 101, 101},
    {"f", 102, 102, 102},
    {"g", 103, 103, 103},
    {"h", 104, 104, 104},
    {"i", 105, 105, 105},
    {"j", 106, 106, 106},
    {"k", 107, 107, 107},
    {"l", 108, 108, 108},
    {"m", 109, 109, 109},
    {"n", 110, 110, 110},
    {"o", 111, 111, 111},
    {"p", 112, 112, 112},
    {"q", 113, 113, 113},
    {"r", 114, 114, 114},
    {"s", 115, 115, 115},
    {"t", 116, 116, 116},
    {"u", 117, 117, 117},
    {"v", 118, 118, 118},
    {"w", 119, 119, 119},
    {"x", 120, 120, 120},
    {"y", 121, 121, 121},
    {"z", 122, 122, 122},
    {"braceleft", 123, 123, 123},
    {"bar", 124, 124, 124},
    {"braceright", 125, 125, 125},
    {"asciitilde", 126, 126, 126},
    {".DEL", 127, -1, -1},
    {"Adieresis", 128, -1, 196},
    {"Aring", 129, -1, 197},
    {"Ccedilla", 130, -1, 199},
    {"Eacute", 131, -1, 201},
    {"Ntilde", 132, -1, 209},
    {"Odieresis", 133, -1, 214},
    {"Udieresis", 134, -1, 220},
    {"aacute", 135, -1, 225},
    {"agrave", 136, -1, 224},
    {"acircumflex", 137, -1, 226},
    {"adieresis", 138, -1, 228},
    {"atilde", 139, -1, 227},
    {"aring", 140, -1, 229},
    {"ccedilla", 141, -1, 231},
    {"eacute", 142, -1, 233},
    {"egrave", 143, -1, 232},
    {"ecircumflex", 144, -1, 234},
    {"edieresis", 145, -1, 235},
    {"iacute", 146, -1, 237},
    {"igrave", 147, -1, 236},
    {"icircumflex", 148, -1, 238},
    {"idieresis", 149, -1, 239},
    {"ntilde", 150, -1, 241},
    {"oacute", 151, -1, 243},
    {"ograve", 152, -1, 242},
    {"ocircumflex", 153, -1, 244},
    {"odieresis", 154, -1, 246},
    {"otilde", 155, -1, 245},
    {"uacute", 156, -1, 250},
    {"ugrave", 157, -1, 249},
    {"ucircumflex", 158, -1, 251},
    {"udieresis", 159, -1, 252},
    {"dagger", 160, 178, -1},
    {"degree", 161, -1, 176},
    {"cent", 162, 162, 162},
    {"sterling", 163, 163, 163},
    {"section", 164, 167, 167},
    {"bullet", 165, 183, -1},
    {"paragraph", 166, 182, 182},
    {"germandbls", 167, 251, 223},
    {"registered", 168, -1, 174},
    {"copyright", 169, -1, 169},
    {"trademark", 170, -1, -1},
    {"acute", 171, 194, 180},
    {"dieresis", 172, 200, 168},
    {"notequal", 173, -1, -1},
    {"AE", 174, 225, 198},
    {"Oslash", 175, 233, 216},
    {"infinity", 176, -1, -1},
    {"plusminus", 177, -1, 177},
    {"lessequal", 178, -11, -1},
    {"greaterequal", 179, -11, -1},
    {"yen", 180, 165, 165},
    {"mu", 181, -11, 181},
    {"partialdiff", 182, -11, -1},
    {"summation", 183, -11, -1},
    {"product", 184, -11, -1},
    {"pi", 185, -11, -1},
    {"integral", 186, -11, -1},
    {"ordfeminine", 187, 227, 170},
    {"ordmasculine", 188, 235, 186},
    {"Omega", 189, -11, -1},
    {"ae", 190, 241, 230},
    {"oslash", 191, 249, 248},
    {"questiondown", 192, 191, 191},
    {"exclamdown", 193, 161, 161},
    {"logicalnot", 194, -1, 172},
    {"radical", 195, -11, -1},
    {"florin", 196, 166, -1},
    {"approxequal", 197, -11, -1},
    {"Delta", 198, -11, -1},
    {"guillemotleft", 199, 171, 171},
    {"guillemotright", 200, 187, 187},
    {"ellipsis", 201, 188, -1},
    {"nbspace", 202, -11, -1},
    {"Agrave", 203, -1, 192},
    {"Atilde", 204, -1, 195},
    {"Otilde", 205, -1, 213},
    {"OE", 206, 234, -1},
    {"oe", 207, 250, -1},
    {"endash", 208, 177, -1},
    {"emdash", 209, 208, -1},
    {"quotedblleft", 210, 170, -1},
    {"quotedblright", 211, 186, -1},
    {"quoteleft", 212, 96, 96},
    {"quoteright", 213, 39, 39},
    {"divide", 214, -1, 247},
    {"lozenge", 215, -1, -1},
    {"ydieresis", 216, -1, 255},
    {"Ydieresis", 217, -1, -1},
    {"fraction", 218, 164, -1},
    {"currency", 219, 168, 164},
    {"guilsinglleft", 220, 172, -1},
    {"guilsinglright", 221, 173, -1},
    {"fi", 222, 174, -1},
    {"fl", 223, 175, -1},
    {"daggerdbl", 224, 179, -1},
    {"periodcentered", 225, 180, 183},
    {"quotesinglbase", 226, 184, -1},
    {"quotedblbase", 227, 185, -1},
    {"perthousand", 228, 189, -1},
    {"Acircumflex", 229, -1, 194},
    {"Ecircumflex", 230, -1, 202},
    {"Aacute", 231, -1, 193},
    {"Edieresis", 232, -1, 203},
    {"Egrave", 233, -1, 200},
    {"Iacute", 234, -1, 205},
    {"Icircumflex", 235, -1, 206},
    {"Idieresis", 236, -1, 207},
    {"Igrave", 237, -1, 204},
    {"Oacute", 238, -1, 211},
    {"Ocircumflex", 239, -1, 212},
    {"apple", 240, -1, -1},
    {"Ograve", 241, -1, 210},
    {"Uacute", 242, -1, 218},
    {"Ucircumflex", 243, -1, 219},
    {"Ugrave", 244, -1, 217},
    {"dotlessi", 245, 245, 144},
    {"circumflex", 246, 195, 147},
    {"tilde", 247, 196, 148},
    {"macron", 248, 197, 175},
    {"breve", 249, 198, 150},
    {"dotaccent", 250, 199, 151},
    {"ring", 251, 202, 154},
    {"cedilla", 252, 203, 184},
    {"hungarumlaut", 253, 205, 157},
    {"ogonek", 254, 206, 158},
    {"caron", 255, 207, 159},
    {"Lslash", -1, 232, -1},
    {"lslash", -1, 248, -1},
    {"Scaron", -1, -1, -1},
    {"scaron", -1, -1, -1},
    {"Zcaron", -1, -1, -1},
    {"zcaron", -1, -1, -1},
    {"brokenbar", -1, -1, 166},
    {"Eth", -1, -1, 208},
    {"eth", -1, -1, 240},
    {"Yacute", -1, -1, 221},
    {"yacute", -1, -1, 253},
    {"Thorn", -1, -1, 222},
    {"thorn", -1, -1, 254},
    {"minus", -1, -1, 45},
    {"multiply", -1, -1, 215},
    {"onesuperior", -1, -1, 185},
    {"twosuperior", -1, -1, 178},
    {"threesuperior", -1, -1, 179},
    {"onehalf", -1, -1, 189},
    {"onequarter", -1, -1, 188},
    {"threequarters", -1, -1, 190},
    {"franc", -1, -1, -1},
    {"Gbreve", -1, -1, -1},
    {"gbreve", -1, -1, -1},
    {"Idot", -1, -1, -1},
    {"Scedilla", -1, -1, -1},
    {"scedilla", -1, -1, -1},
    {"Cacute", -1, -1, -1},
    {"cacute", -1, -1, -1},
    {"Ccaron", -1, -1, -1},
    {"ccaron", -1, -1, -1},
    {"dmacron", -1, -1, -1},

};

namespace {

// The table's own name index: 521 slots (a prime above twice the rows) of row + 1.
constexpr uint32 kRowSlots = 521;
// Static storage starts as zeros and zero means an empty slot, which is why row + 1 is stored and
// not the row. The 288 rows leave 233 of the 521 slots empty, so an unsuccessful search reaches a
// zero.
uint16 gRowSlots[kRowSlots];
// The first search builds the index; threads that arrive meanwhile wait in call_once and then see
// the finished slots, so reading needs no lock.
std::once_flag gRowSlotsOnce;

// FNV-1a over length bytes, reduced to a slot number. The uint8 cast keeps a byte above 127 from
// being sign-extended, which would otherwise make the slot depend on whether char is signed. The
// name needs no terminating zero.
uint32 RowHash(const char* name, uint32 length) {
  uint32 h = 2166136261u;
  for (uint32 i = 0; i < length; ++i) h = (h ^ uint8(name[i])) * 16777619u;
  return h % kRowSlots;
}

// Files the rows in ascending order. If two rows had the same name, the later one would land
// further along the same probe path and the search would answer the earlier one.
void BuildRowSlots() {
  for (sint32 row = 0; row < kScalerGlyphNameCount; ++row) {
    const char* name = kScalerGlyphNames[row].name;
    uint32 h = RowHash(name, uint32(std::strlen(name)));
    while (gRowSlots[h] != 0) h = h + 1 == kRowSlots ? 0 : h + 1;
    // The largest stored value is 288, for row 287, well within 16 bits.
    gRowSlots[h] = uint16(row + 1);
  }
}

// A filter for small factors and no full primality test: 289, which is 17 times 17, passes. The
// factors 2, 3, 5 and 7 are refused even as the number itself, while 11 and 13 are accepted as
// themselves and refused as factors of larger numbers.
bool IsPrimeEnough(sint32 s) {
  if (s % 2 == 0 || s % 3 == 0 || s % 5 == 0 || s % 7 == 0) return false;
  if (s > 11 && s % 11 == 0) return false;
  if (s > 13 && s % 13 == 0) return false;
  return true;
}

// Reads the name as a number in base 256 modulo slots. Reducing after each byte keeps h below
// slots, so the 64-bit product cannot overflow however long the name is. With 11 slots, "AB" gives
// 65 % 11 = 10, then (10 * 256 + 66) % 11 = 8.
sint32 NameHash(const char* name, uint32 length, sint32 slots) {
  sint64 h = 0;
  for (uint32 i = 0; i < length; ++i) {
    h = (h * 256 + sint8(name[i])) % slots;
    // Bytes count as signed, so one above 127 can make the remainder negative; adding slots brings
    // it back into 0 to slots - 1.
    if (h < 0) h += slots;
  }
  return sint32(h);
}

// The remainder takes the sign of the key in C++, so a negative key needs the correction: -5 with
// 11 slots gives -5 and then slot 6.
sint32 KeySlot(sint16 key, sint32 slots) {
  sint32 h = sint32(key) % slots;
  return h < 0 ? h + slots : h;
}

}  // namespace

sint32 ScalerGlyphNameRow(const char* name, uint32 length) {
  std::call_once(gRowSlotsOnce, BuildRowSlots);
  for (uint32 h = RowHash(name, length);; h = h + 1 == kRowSlots ? 0 : h + 1) {
    const uint16 entry = gRowSlots[h];
    // The build probed in the same order, so a name that is filed would have been met before the
    // first empty slot. This is also the loop's only way out for an unknown name.
    if (entry == 0) return -1;
    const char* candidate = kScalerGlyphNames[entry - 1].name;
    // strncmp compares just length characters, which alone would let "A" match "AE". The zero test
    // at candidate[length] demands that the table's name ends there too.
    if (std::strncmp(candidate, name, length) == 0 && candidate[length] == 0) return entry - 1;
  }
}

// Gives roughly five slots for three names, enough for n distinct keys and the slot that must stay
// empty. For n = 100, s is (67 + 102) / 2 = 84 and slots starts at 171, a multiple of 3, so 173 is
// taken. For n = 0 the start is 5, and 5, 7 and 9 are refused, leaving 11 as the smallest table.
sint32 ScalerNameTableSlotCount(sint32 n) {
  if (n < 0) n = 0;
  const sint32 s = ((2 * n + 3) / 3 + n + 2) / 2;
  // Twice s plus 3 is odd, and steps of 2 keep it odd, so even candidates do not come up.
  sint32 slots = 2 * s + 3;
  while (!IsPrimeEnough(slots)) slots += 2;
  return slots;
}

// The slot count is fixed here and the table does not grow later, so nameCount should cover the
// keys to be inserted. Names without a key need no slot; the zeroed overflow fields let the first
// such insert allocate that list.
cScalerNameTable* ScalerNewNameTable(cScalerMemory* memory, sint32 nameCount, ScalerNameCallback callback,
                                     void* user) {
  auto* t = static_cast<cScalerNameTable*>(ScalerAlloc(memory, sizeof(cScalerNameTable)));
  std::memset(static_cast<void*>(t), 0, sizeof *t);
  t->memory = memory;
  t->callback = callback;
  t->user = user;
  t->nameCount = nameCount;
  t->slotCount = ScalerNameTableSlotCount(nameCount);
  t->slots = static_cast<sint16*>(ScalerAlloc(memory, uint32(t->slotCount) * 2 * sizeof(sint16)));
  // Empty is the pair (-1, -1). Zeros would read as key 0 with value 0 and would end no probe.
  for (sint32 i = 0; i < t->slotCount * 2; ++i) t->slots[i] = -1;
  return t;
}

// The name copies go first because their pointers lie in the overflow array, and the table itself
// goes last. The callback's user pointer belongs to the caller and is left alone.
void ScalerDeleteNameTable(cScalerNameTable* t) {
  if (!t) return;
  cScalerMemory* m = t->memory;
  for (sint32 i = 0; i < t->overflowCount; ++i) ScalerFree(m, t->overflow[i].name);
  ScalerFree(m, t->overflow);
  ScalerFree(m, t->slots);
  ScalerFree(m, t);
}

// Finds keys that were inserted without a name, since the probe starts at the key's own slot.
// After a miss lastSlot is the slot where the search ended. A search for -1 fails, because the
// insert sends that key to the overflow list.
bool ScalerNameTableFindKey(cScalerNameTable* t, sint16 key, sint16* value) {
  sint32 h = KeySlot(key, t->slotCount);
  for (sint32 probes = 0; probes < t->slotCount; ++probes) {
    t->lastSlot = h;
    const sint16 k = t->slots[2 * h];
    // Both halves must be -1: a real key may carry the value -1 and still occupies its slot.
    if (k == -1 && t->slots[2 * h + 1] == -1) return false;
    if (k == key) {
      if (value) *value = t->slots[2 * h + 1];
      return true;
    }
    if (++h == t->slotCount) h = 0;
  }
  return false;
}

// The slots hold no names, so the callback has to decide whether the glyph behind a key bears this
// one. With a null callback the slots yield nothing and only the overflow list can match. lastSlot
// keeps the last slot probed even when the overflow list gives the answer.
bool ScalerNameTableFindName(cScalerNameTable* t, const char* name, uint32 length, sint16* value) {
  sint32 h = NameHash(name, length, t->slotCount);
  for (sint32 probes = 0; probes < t->slotCount; ++probes) {
    t->lastSlot = h;
    const sint16 k = t->slots[2 * h];
    // Leaves the loop and not the function, because a name without a key can still be in the
    // overflow list.
    if (k == -1 && t->slots[2 * h + 1] == -1) break;
    if (t->callback && t->callback(t->user, name, length, k)) {
      if (value) *value = t->slots[2 * h + 1];
      return true;
    }
    if (++h == t->slotCount) h = 0;
  }
  for (sint32 i = 0; i < t->overflowCount; ++i) {
    const cScalerNameOverflow& o = t->overflow[i];
    // Comparing lengths first keeps memcmp inside both buffers. Of two equal names in the list,
    // the one inserted first is found.
    if (o.length == length && std::memcmp(o.name, name, length) == 0) {
      if (value) *value = o.value;
      return true;
    }
  }
  return false;
}

// A key must be inserted with the same name each time, or without one each time. Otherwise its
// probe may start elsewhere, meet an empty slot first and file the key a second time.
bool ScalerNameTableInsert(cScalerNameTable* t, sint16 key, sint16 value, const char* name, uint32 length,
                           uint16 glyph) {
  cScalerMemory* m = t->memory;
  if (key == -1) {
    if (!name) return false;
    if (t->overflowCount == t->overflowCapacity) {
      // Capacity goes 8, 16, 32 and so on. The entries are copied with their name pointers, so
      // just the old array is freed and the names live on in the new one.
      const sint32 capacity = t->overflowCapacity ? t->overflowCapacity * 2 : 8;
      auto* grown = static_cast<cScalerNameOverflow*>(ScalerAlloc(m, uint32(capacity) * sizeof(cScalerNameOverflow)));
      if (t->overflowCount) std::memcpy(grown, t->overflow, size_t(t->overflowCount) * sizeof(cScalerNameOverflow));
      ScalerFree(m, t->overflow);
      t->overflow = grown;
      t->overflowCapacity = capacity;
    }
    // The list keeps its own copy, so the caller's buffer may go away after the call; the extra
    // byte holds the terminating zero.
    auto* copy = static_cast<char*>(ScalerAlloc(m, length + 1));
    std::memcpy(copy, name, length);
    copy[length] = 0;
    t->overflow[t->overflowCount++] = {copy, length, value, glyph};
    return true;
  }
  // Names filed by a key hash by their name, so the probe for a key starts
  // where a search by name will look: at the name's hash when the name is
  // given, else at the key's own slot.
  sint32 h = name ? NameHash(name, length, t->slotCount) : KeySlot(key, t->slotCount);
  for (sint32 probes = 0; probes < t->slotCount; ++probes) {
    const sint16 k = t->slots[2 * h];
    // An update leaves filled unchanged and works in a full table too, because the key is tested
    // before the empty slot and its limit.
    if (k == key) {
      t->slots[2 * h + 1] = value;
      return true;
    }
    if (k == -1 && t->slots[2 * h + 1] == -1) {
      // One slot always stays empty so that every probe ends.
      if (t->filled + 1 >= t->slotCount) return false;
      t->slots[2 * h] = key;
      t->slots[2 * h + 1] = value;
      t->lastSlot = h;
      ++t->filled;
      return true;
    }
    if (++h == t->slotCount) h = 0;
  }
  return false;
}
