#include "framework/util/JQTagTokenizer.h"

#include <strings.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <atomic>
#include <bit>
#include <cstring>
#include <memory>

#include "framework/core/JQString.h"
#include "framework/core/JQVariant.h"
#include "framework/util/JQFile.h"
#include "framework/util/JQPropsText.h"
#include "framework/util/JQStream.h"

namespace {
cIJQResourceRecordOpener* gpRecordOpener = nullptr;

template <class T>
cJQRefPtr<T> Query(cIJQUnknown* object, uint32 iid) {
  cJQRefPtr<T> holder;
  void* p = nullptr;
  if (object && object->QueryInterface(iid, &p)) holder.Attach(static_cast<T*>(p));
  return holder;
}

// Decodes the five predefined entities; anything else stays as written.
std::string DecodeEntities(std::string_view in) {
  static const struct {
    const char* name;
    char c;
  } kEntities[] = {{"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
  std::string out;
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '&') {
      size_t semi = in.find(';', i + 1);
      // A name of 1 to 8 characters between '&' and the next ';'.
      if (semi != std::string::npos && semi - i - 1 <= 8) {
        std::string_view name = in.substr(i + 1, semi - i - 1);
        bool replaced = false;
        for (const auto& e : kEntities) {
          if (name == e.name) {
            out += e.c;
            i = semi;
            replaced = true;
            break;
          }
        }
        if (replaced) continue;
      }
    }
    out += in[i];
  }
  return out;
}
}  // namespace

void JQSetResourceRecordOpener(cIJQResourceRecordOpener* opener) { gpRecordOpener = opener; }
cIJQResourceRecordOpener* JQGetResourceRecordOpener() { return gpRecordOpener; }

// ---- attribute views ----

void cJQTagAttributeViews::Grow(size_t room) {
  std::unique_ptr<sJQTagAttributeView[]> bigger(new sJQTagAttributeView[room]);
  for (size_t i = 0; i < mnSize; ++i) bigger[i] = mp[i];
  mp = std::move(bigger);
  mnRoom = room;
}

JQTagAttributeViews JQTagAttributeViewsOf(const JQTagAttributeList& list) {
  JQTagAttributeViews views(list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    views[i].id = list[i].first;
    views[i].object = list[i].second.get();
    views[i].kind = views[i].object ? sJQTagAttributeView::kObject : sJQTagAttributeView::kNone;
  }
  return views;
}

void cIJQTagListHandler::TagCompleteViews(cJQTagTokenizer* tokenizer, uint32 tag, const JQTagAttributeViews&) {
  TagComplete(tokenizer, tag, tokenizer->AttributeList());
}

// ---- symbol table ----

namespace {
// Eight bytes with the ASCII capitals among them made small (other bytes,
// those from 0x80 up included, unchanged), in one go.
inline uint64 FoldCase8(uint64 x) {
  constexpr uint64 kHigh = 0x8080808080808080ull;
  const uint64 low7 = x & ~kHigh;
  const uint64 atLeastA = low7 + 0x3F3F3F3F3F3F3F3Full;  // high bit: byte >= 'A'
  const uint64 pastZ = low7 + 0x2525252525252525ull;     // high bit: byte > 'Z'
  const uint64 capital = atLeastA & ~pastZ & ~x & kHigh;
  return x | (capital >> 2);
}

// Up to eight bytes of a name as one word (the first byte lowest), the
// rest zero; a short part is read as two overlapping loads.
inline uint64 LoadPart(const char* p, size_t n) {
  if (n >= 8) {
    uint64 w;
    std::memcpy(&w, p, 8);
    return w;
  }
  if (n >= 4) {
    uint32 lo, hi;
    std::memcpy(&lo, p, 4);
    std::memcpy(&hi, p + n - 4, 4);
    return uint64(lo) | (uint64(hi) << (8 * (n - 4)));
  }
  if (n >= 2) {
    uint16 lo, hi;
    std::memcpy(&lo, p, 2);
    std::memcpy(&hi, p + n - 2, 2);
    return uint64(lo) | (uint64(hi) << (8 * (n - 2)));
  }
  return n ? uint64(static_cast<unsigned char>(p[0])) : 0;
}
}  // namespace

sJQTagName::sJQTagName(std::string_view name) : text(name) {
  // Eight letters at a time, case folded, each word mixed in by a multiply;
  // the first two folded words are kept for comparing.
  uint64 h = uint64(name.size()) * 0x9E3779B97F4A7C15ull;
  const char* p = name.data();
  size_t i = 0;
  for (size_t left = name.size(); left > 0; ++i) {
    const size_t n = left < 8 ? left : 8;
    const uint64 w = FoldCase8(LoadPart(p, n));
    if (i < 2) head[i] = w;
    h = (h ^ w) * 0xBF58476D1CE4E5B9ull;
    h ^= h >> 29;
    p += n;
    left -= n;
  }
  hash = size_t(h * 0x94D049BB133111EBull);
}

namespace {
// A name's first slot: the hash's high half folded into the low bits the mask keeps.
inline size_t HomeSlot(size_t hash, size_t mask) { return (hash ^ (hash >> 32)) & mask; }
inline bool StartsWithDigit(std::string_view text) { return !text.empty() && text[0] >= '0' && text[0] <= '9'; }
// The same for a word of the text (never empty).
inline bool WordStartsWithDigit(std::string_view word) { return uint8(word[0] - '0') < 10; }
}  // namespace

bool cJQTagAttributeMap::SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i += 8) {
    const size_t n = a.size() - i < 8 ? a.size() - i : 8;
    if (FoldCase8(LoadPart(a.data() + i, n)) != FoldCase8(LoadPart(b.data() + i, n))) return false;
  }
  return true;
}

cJQTagAttributeMap::sSlot* cJQTagAttributeMap::FindSlot(const sJQTagName& name) const {
  if (mnUsed == 0) return nullptr;
  const size_t mask = mSlots.size() - 1;
  // At least half the slots are free, so every probe path ends at one.
  for (size_t i = HomeSlot(name.hash, mask);; i = (i + 1) & mask) {
    const sSlot& slot = mSlots[i];
    if (!slot.object) {
      if (!slot.removed) return nullptr;
      continue;
    }
    // Names that agree in the hash, the length and the first sixteen letters
    // are compared further only when longer.
    if (slot.hash == name.hash && slot.head[0] == name.head[0] && slot.head[1] == name.head[1] &&
        slot.name.size() == name.text.size() &&
        (name.text.size() <= 16 || SameName(std::string_view(slot.name).substr(16), name.text.substr(16))))
      return const_cast<sSlot*>(&slot);
  }
}

void cJQTagAttributeMap::Rehash(size_t slots) {
  std::vector<sSlot> old = std::move(mSlots);
  mSlots.clear();
  mSlots.resize(slots);
  const size_t mask = slots - 1;
  for (sSlot& slot : old) {
    if (!slot.object) continue;
    size_t i = HomeSlot(slot.hash, mask);
    while (mSlots[i].object) i = (i + 1) & mask;
    mSlots[i] = std::move(slot);
  }
  mnRemoved = 0;
}

void cJQTagAttributeMap::Reserve(uint32 count) {
  size_t slots = 16;
  while (slots < size_t(count) * 2) slots *= 2;
  if (slots > mSlots.size()) Rehash(slots);
}

cIJQUnknown* cJQTagAttributeMap::Find(std::string_view name) const { return Find(sJQTagName(name)); }

cIJQUnknown* cJQTagAttributeMap::Find(const sJQTagName& name) const {
  const sSlot* slot = FindSlot(name);
  return slot ? slot->object : nullptr;
}

namespace {
std::atomic<uint64> gnNextTableSerial{0};
}  // namespace

std::atomic<uint64> cJQTagAttributeMap::gnAnyChange{0};

cJQTagAttributeMap::cJQTagAttributeMap() : mnSerial(++gnNextTableSerial) {}

cJQTagAttributeMap::~cJQTagAttributeMap() { Clear(); }

bool cJQTagAttributeMap::QueryInterface(uint32 iid, void** out) {
  if (iid != kIIDJQUnknown && iid != kIIDJQTagAttributeMap) return false;
  *out = static_cast<cIJQUnknown*>(this);
  AddRef();
  return true;
}

bool cJQTagAttributeMap::DefineValue(const char* name, uint32 value) {
  cJQRefPtr<cJQVariant> v(new cJQVariant(value));
  if (!DefineObject(name, v.get())) return false;
  FindSlot(sJQTagName(std::string_view(name)))->madeValue = v.get();
  return true;
}

cIJQUnknown* cJQTagAttributeMap::Find(const sJQTagName& name, cJQVariant** madeValue) const {
  const sSlot* slot = FindSlot(name);
  *madeValue = slot ? slot->madeValue : nullptr;
  return slot ? slot->object : nullptr;
}

bool cJQTagAttributeMap::DefineObject(const char* name, cIJQUnknown* object) {
  if (!name || !object) return false;
  const sJQTagName key{std::string_view(name)};
  if (FindSlot(key)) return false;
  if ((size_t(mnUsed) + mnRemoved + 1) * 2 > mSlots.size()) {
    // Grow, or only sweep the removed slots out when they fill the table.
    size_t slots = mSlots.empty() ? 16 : mSlots.size();
    while ((size_t(mnUsed) + 1) * 2 > slots) slots *= 2;
    Rehash(slots);
  }
  const size_t mask = mSlots.size() - 1;
  size_t i = HomeSlot(key.hash, mask);
  while (mSlots[i].object) i = (i + 1) & mask;
  sSlot& slot = mSlots[i];
  if (slot.removed) --mnRemoved;
  slot.hash = key.hash;
  slot.head[0] = key.head[0];
  slot.head[1] = key.head[1];
  slot.name.assign(name);
  slot.object = object;
  slot.madeValue = nullptr;
  slot.removed = false;
  ++mnUsed;
  if (StartsWithDigit(slot.name)) ++mnDigitNames;
  object->AddRef();
  ++mnChanges;
  gnAnyChange.fetch_add(1, std::memory_order_relaxed);
  return true;
}

bool cJQTagAttributeMap::Remove(const char* name) {
  if (!name) return false;
  sSlot* slot = FindSlot(sJQTagName(std::string_view(name)));
  if (!slot) return false;
  cIJQUnknown* object = slot->object;
  slot->object = nullptr;
  slot->madeValue = nullptr;
  slot->removed = true;
  if (StartsWithDigit(slot->name)) --mnDigitNames;
  slot->name.clear();
  --mnUsed;
  ++mnRemoved;
  object->Release();
  ++mnChanges;
  gnAnyChange.fetch_add(1, std::memory_order_relaxed);
  return true;
}

bool cJQTagAttributeMap::Lookup(const char* name, cIJQUnknown** out) {
  if (!name || !out) return false;
  cIJQUnknown* object = Find(sJQTagName(std::string_view(name)));
  if (!object) return false;
  *out = object;
  object->AddRef();
  return true;
}

bool cJQTagAttributeMap::Clear() {
  // The table is emptied before any object goes (a release may reach it).
  std::vector<sSlot> slots = std::move(mSlots);
  mSlots.clear();
  mnUsed = mnRemoved = mnDigitNames = 0;
  ++mnChanges;
  gnAnyChange.fetch_add(1, std::memory_order_relaxed);
  for (sSlot& slot : slots)
    if (slot.object) slot.object->Release();
  return true;
}

// ---- tokenizer ----

cJQTagTokenizer::cJQTagTokenizer() {
  auto* table = new cJQTagAttributeMap();
  table->AddRef();
  mTables.push_back(table);
  mAttributes.reserve(8);
  mViews.Resize(16);
  mViews.Clear();
  mMemo.resize(kMemoSets);
  NoteStack(true);
}

cJQTagTokenizer::~cJQTagTokenizer() {
  if (mpValue) mpValue->Release();
  mpValue = nullptr;
  ClearAttributes();
  for (sValuePool* pool : {&mNumbers, &mTexts, &mLongTexts})
    for (cJQVariant* v : pool->values) v->Release();
  SetHandler(nullptr);
  for (cIJQUnknown* handler : mRetiredHandlers) handler->Release();
  for (cJQTagAttributeMap* t : mTables) t->Release();
  if (mpUser) mpUser->Release();
}

bool cJQTagTokenizer::QueryInterface(uint32 iid, void** out) {
  if (iid != kIIDJQUnknown && iid != kIIDJQTagTokenizer) return false;
  *out = static_cast<cIJQUnknown*>(this);
  AddRef();
  return true;
}

bool cJQTagTokenizer::SetHandler(cIJQUnknown* handler) {
  for (cIJQUnknown* old : {static_cast<cIJQUnknown*>(mpDocument), static_cast<cIJQUnknown*>(mpTag),
                           static_cast<cIJQUnknown*>(mpList)}) {
    if (!old) continue;
    if (mnState != 0)
      mRetiredHandlers.push_back(old);
    else
      old->Release();
  }
  mpDocument = nullptr;
  mpTag = nullptr;
  mpList = nullptr;
  if (handler) {
    void* p = nullptr;
    if (handler->QueryInterface(kIIDJQTagDocumentHandler, &p))
      mpDocument = static_cast<cIJQTagDocumentHandler*>(p);
    if (handler->QueryInterface(kIIDJQTagHandler, &p)) mpTag = static_cast<cIJQTagHandler*>(p);
    if (handler->QueryInterface(kIIDJQTagListHandler, &p))
      mpList = static_cast<cIJQTagListHandler*>(p);
  }
  mpTextHandler = mpDocument && mpDocument->TakesText() ? mpDocument : nullptr;
  mpAttributeHandler = mpTag && mpTag->TakesAttributes() ? mpTag : nullptr;
  mbViews = mpList && mpList->TakesViews() && !mpAttributeHandler;
  return true;
}

bool cJQTagTokenizer::SetUserObject(cIJQUnknown* object) {
  if (object) object->AddRef();
  if (mpUser) mpUser->Release();
  mpUser = object;
  return true;
}

bool cJQTagTokenizer::ParseText(const cIJQString& text) { return ParseMarkup(text.ToChar()); }

namespace {
// A text is read followed by its terminator and fifteen more bytes, so that
// sixteen bytes can be looked at in one go from any place up to its end.
constexpr size_t kPadding = 16;
}  // namespace

bool cJQTagTokenizer::ParseFile(const char* path) {
  if (!path) return false;
  cJQRefPtr<cJQFile> file(new cJQFile(path));
  if (!file->Exists() || !file->Open(kJQFileRead, kJQFileOpenExisting, kJQFileShareRead))
    return false;
  uint32 size = file->GetSize();
  if (size == 0xFFFFFFFF) return false;
  // An empty file is an empty text (read as such, not refused).
  std::string bytes(size_t(size) + kPadding, '\0');
  if (size != 0 && !file->Read(bytes.data(), size)) return false;
  file->Close();
  return ParsePadded(bytes.c_str());
}

bool cJQTagTokenizer::ParseMarkup(const char* text) {
  if (mnState != 0 || !text) return false;
  // Read from a copy with the padding after it (the text may end anywhere,
  // say right before a page that cannot be read).
  const size_t length = std::strlen(text);
  mReadText.resize(length + kPadding);
  std::memcpy(mReadText.data(), text, length);
  std::memset(mReadText.data() + length, 0, kPadding);
  const bool ok = ParsePadded(mReadText.data());
  KeepReadTextSmall();
  return ok;
}

void cJQTagTokenizer::KeepReadTextSmall() {
  // An unusually large text does not keep its buffer.
  constexpr size_t kMostKeptText = size_t(1) << 20;
  if (mReadText.capacity() > kMostKeptText) std::vector<char>().swap(mReadText);
}

bool cJQTagTokenizer::ParseResource(const cJQResourceKey& key) {
  if (!gpRecordOpener) return false;
  // A script's handlers cannot parse another one with this tokenizer (and
  // the kept text must not change under the one being read).
  if (mnState != 0) return false;
  if (gpRecordOpener->ReadRecordText(key, mReadText) && !mReadText.empty() && mReadText.back() == '\0') {
    mReadText.resize(mReadText.size() + kPadding - 1);
    const bool ok = ParsePadded(mReadText.data());
    KeepReadTextSmall();
    return ok;
  }
  cIJQUnknown* record = nullptr;
  if (!gpRecordOpener->OpenRecord(key, &record, 0) || !record) return false;
  // The record's bytes and the padding after them (the bytes are read over,
  // not first cleared).
  std::unique_ptr<char[]> bytes;
  bool ok = false;
  {
    auto stream = Query<cIJQDBRecord>(record, kIIDJQDBRecordStream);
    auto in = Query<cJQIStream>(record, kIIDJQIStream);
    if (stream && in) {
      const uint32 size = stream->GetSize();
      bytes = std::make_unique_for_overwrite<char[]>(size_t(size) + kPadding);
      std::memset(bytes.get() + size, 0, kPadding);
      ok = stream->SeekTo(0) && (size == 0 || in->ReadBytes(bytes.get(), size));
    }
  }
  gpRecordOpener->CloseRecord(key, record);
  record->Release();
  return ok && ParsePadded(bytes.get());
}

bool cJQTagTokenizer::DefineValue(const char* name, uint32 value) {
  return mTables.back()->DefineValue(name, value);
}
bool cJQTagTokenizer::DefineObject(const char* name, cIJQUnknown* object) {
  return mTables.back()->DefineObject(name, object);
}
bool cJQTagTokenizer::Undefine(const char* name) { return mTables.back()->Remove(name); }
bool cJQTagTokenizer::ClearSymbols() { return mTables.back()->Clear(); }

bool cJQTagTokenizer::PushSymbols(cJQTagAttributeMap* table) {
  if (!table) return false;
  table->AddRef();
  mTables.push_back(table);
  // A record's dictionary pushed and popped again goes back and forth
  // between two stacks, one table apart: the links between such stacks find
  // them without comparing their tables.
  const uint64 top = table->Serial();
  for (uint32 i = 0; i < mMemoStacks.size(); ++i) {
    const sMemoStack& stack = mMemoStacks[i];
    if (stack.below == mnMemoStack && stack.top == top) {
      EnterStack(i);
      return true;
    }
  }
  NoteStack(true);
  return true;
}

bool cJQTagTokenizer::PopSymbols() {
  if (mTables.size() <= 1) return false;
  mTables.back()->Release();
  mTables.pop_back();
  if (const uint32 below = mMemoStacks[mnMemoStack].below; below != ~0u)
    EnterStack(below);
  else
    NoteStack(false);
  return true;
}

namespace {
// What a byte is inside a tag: a byte of a word, or one of those that end a
// word (the terminator, blanks, '"', '<', '>' and '='). The three bytes that
// are tokens of their own have the number of their token's kind.
enum eTagByte : uint8 { kWordByte = 0, kTerminatorByte = 1, kOpenByte = 2, kCloseByte = 3, kEqualsByte = 4,
                        kBlankByte = 5, kQuoteByte = 6 };
struct sTagBytes {
  uint8 of[256] = {};
  constexpr sTagBytes() {
    of[0] = kTerminatorByte;
    for (unsigned char c : {' ', '\t', '\n', '\r'}) of[c] = kBlankByte;
    of[uint8('"')] = kQuoteByte;
    of[uint8('<')] = kOpenByte;
    of[uint8('>')] = kCloseByte;
    of[uint8('=')] = kEqualsByte;
  }
};
constexpr sTagBytes kTagBytes;
inline uint8 TagByte(char c) { return kTagBytes.of[static_cast<unsigned char>(c)]; }
inline bool EndsWord(char c) { return TagByte(c) != kWordByte; }

#if defined(__SSE2__)
// The bytes of sixteen that may end a word: those up to '"' (the blanks and
// the terminator among them) and '<' to '?'. The table decides: '!', '?'
// and the control bytes other than blanks do not end one.
inline uint32 WordEndCandidates(__m128i bytes) {
  const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8('"')), bytes);
  const __m128i angle = _mm_cmpeq_epi8(_mm_and_si128(bytes, _mm_set1_epi8(char(0xFC))), _mm_set1_epi8('<'));
  return uint32(_mm_movemask_epi8(_mm_or_si128(low, angle)));
}
#endif

// The first byte from p on that ends a word (the terminator does, so there
// always is one), sixteen bytes looked at in one go (the text is padded).
inline const char* WordEnd(const char* p) {
#if defined(__SSE2__)
  for (;; p += 16) {
    for (uint32 candidates = WordEndCandidates(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
         candidates != 0; candidates &= candidates - 1) {
      const char* c = p + __builtin_ctz(candidates);
      if (EndsWord(*c)) return c;
    }
  }
#else
  while (!EndsWord(*p)) ++p;
  return p;
#endif
}

// A word of up to sixteen bytes, zero padded (its first half the low word
// and its second the high one, as LoadPart reads them): its sixteen bytes
// are read in one go and the bytes past the word masked off (the text is
// padded).
#if defined(__SSE2__)
using WordKey = __m128i;
inline WordKey MakeWordKey(const char* p, size_t n) {
  // Sixteen bytes of 0xFF and sixteen of zero: the sixteen from 16 - n on
  // keep the first n bytes.
  alignas(32) static constexpr uint8 kKeep[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  return _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(kKeep + 16 - n)));
}
inline uint64 KeyLow(WordKey key) { return uint64(_mm_cvtsi128_si64(key)); }
inline uint64 KeyHigh(WordKey key) { return uint64(_mm_cvtsi128_si64(_mm_unpackhi_epi64(key, key))); }
// Whether two words, sixteen-byte aligned, hold the key.
inline bool SameKey(const uint64* head, WordKey key) {
  return _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(head)), key)) == 0xFFFF;
}
#else
struct WordKey {
  uint64 low, high;
};
inline WordKey MakeWordKey(const char* p, size_t n) {
  return {LoadPart(p, n < 8 ? n : 8), n > 8 ? LoadPart(p + 8, n - 8) : 0};
}
inline uint64 KeyLow(WordKey key) { return key.low; }
inline uint64 KeyHigh(WordKey key) { return key.high; }
inline bool SameKey(const uint64* head, WordKey key) { return ((head[0] ^ key.low) | (head[1] ^ key.high)) == 0; }
#endif

// The first byte from p on that is kStop or the terminator; with kAmpersand,
// *ampersand tells whether an '&' comes before it. Sixteen bytes are looked
// at in one go (the text is padded).
template <char kStop, bool kAmpersand>
inline const char* ScanTo(const char* p, bool* ampersand) {
#if defined(__SSE2__)
  uint32 seen = 0;  // '&' bytes before the end
  for (;; p += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const uint32 end = uint32(_mm_movemask_epi8(
        _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(kStop)), _mm_cmpeq_epi8(bytes, _mm_setzero_si128()))));
    uint32 amps = 0;
    if constexpr (kAmpersand) amps = uint32(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('&'))));
    if (end != 0) {
      if constexpr (kAmpersand) *ampersand = (seen | (amps & ((end & -end) - 1))) != 0;
      return p + __builtin_ctz(end);
    }
    seen |= amps;
  }
#else
  const char* end = strchrnul(p, kStop);
  if constexpr (kAmpersand) *ampersand = std::memchr(p, '&', size_t(end - p)) != nullptr;
  return end;
#endif
}
}  // namespace

// Inlined into ParsePadded, its only caller: it runs once per token.
__attribute__((always_inline)) inline bool cJQTagTokenizer::NextToken(const char*& read, bool textMode, Kind& kind, std::string_view& token) {
  const char* p = read;
  if (textMode && *p && *p != '<') {
    const char* start = p;
    p = ScanTo<'<', false>(p, nullptr);
    token = std::string_view(start, size_t(p - start));
    kind = kText;
    read = p;
    return true;
  }
  // One look at the table tells a byte's token, a word's (the most common)
  // first.
  uint8 byte;
  while ((byte = TagByte(*p)) == kBlankByte) ++p;
  if (byte == kWordByte) [[likely]] {
    const char* start = p;
    p = WordEnd(p);
    token = std::string_view(start, size_t(p - start));
    kind = kWord;
  } else if (byte == kQuoteByte) {
    ++p;
    if (!*p) {
      read = p;
      return false;
    }
    const char* start = p;
    bool ampersand;
    p = ScanTo<'"', true>(p, &ampersand);
    const std::string_view raw(start, size_t(p - start));
    if (!ampersand) [[likely]] {
      token = raw;
    } else {
      mDecoded = DecodeEntities(raw);
      token = mDecoded;
    }
    if (*p == '"') ++p;
    kind = kText;
  } else if (byte == kTerminatorByte) {
    read = p;
    return false;
  } else {
    // '<', '>' or '=': the byte's number is its kind.
    static_assert(int(kOpenByte) == int(kOpen) && int(kCloseByte) == int(kClose) && int(kEqualsByte) == int(kEquals));
    kind = Kind(byte);
    token = std::string_view(p, 1);
    ++p;
  }
  read = p;
  return true;
}

__attribute__((always_inline)) inline bool cJQTagTokenizer::Lookup(std::string_view text, cIJQUnknown** out) {
  cIJQUnknown* object = FindSymbol(text);
  if (!object) return false;
  object->AddRef();
  *out = object;
  return true;
}

__attribute__((always_inline)) inline uintptr_t cJQTagTokenizer::FindSymbolFound(std::string_view text) const {
  // A number is looked up only in tables that hold names beginning with a
  // digit (most hold none, and numbers are most of what scripts write).
  const bool number = WordStartsWithDigit(text);
  if (number && !StackHasDigitNames()) return 0;
  if (text.size() > 16) [[unlikely]]
    return FindFoundInTables(text, number);
  // The word's bytes pick and match the entry (a word written in another
  // letter case has an entry of its own).
  const WordKey key = MakeWordKey(text.data(), text.size());
  const uint64 head0 = KeyLow(key), head1 = KeyHigh(key);
  const uint64 mix = (head0 ^ std::rotl(head1, 7)) * 0xBF58476D1CE4E5B9ull;
  // Two entries per hash: a script's few dozen names then rarely push one
  // another out. A new entry goes first, the one it displaces second.
  sMemo* const set = mMemo[size_t(mix >> 56) & (kMemoSets - 1)].way;
  const uint64 when = cJQTagAttributeMap::AnyChangeCount() * kMemoStacks + mnMemoStack;
  for (size_t way = 0; way < 2; ++way) {
    const sMemo& memo = set[way];
    if (memo.when == when && SameKey(memo.head, key)) [[likely]]
      return memo.found;
  }
  return FindAndRemember(text, number, set, head0, head1, when);
}

__attribute__((always_inline)) inline cIJQUnknown* cJQTagTokenizer::FindSymbol(std::string_view text, cJQVariant** madeValue) const {
  const uintptr_t found = FindSymbolFound(text);
  if (found & 1) {
    cJQVariant* const made = reinterpret_cast<cJQVariant*>(found - 1);
    *madeValue = made;
    return made;
  }
  *madeValue = nullptr;
  return reinterpret_cast<cIJQUnknown*>(found);
}

// Out of line and apart from the reading code: once a script's names are in
// the memo this runs only for a name not seen before.
__attribute__((noinline, cold)) uintptr_t cJQTagTokenizer::FindAndRemember(std::string_view text, bool number,
                                                                            sMemo* set, uint64 head0, uint64 head1,
                                                                            uint64 when) const {
  const uintptr_t found = FindFoundInTables(text, number);
  set[1] = set[0];
  sMemo& memo = set[0];
  memo.head[0] = head0;
  memo.head[1] = head1;
  memo.when = when;
  memo.found = found;
  return found;
}

__attribute__((noinline)) uintptr_t cJQTagTokenizer::FindFoundInTables(std::string_view text, bool number) const {
  cJQVariant* made = nullptr;
  cIJQUnknown* object = FindInTables(text, number, &made);
  return made ? reinterpret_cast<uintptr_t>(made) | 1 : reinterpret_cast<uintptr_t>(object);
}

bool cJQTagTokenizer::FindDigitNames() const {
  mbDigitNames = false;
  for (const cJQTagAttributeMap* table : mTables) mbDigitNames = mbDigitNames || table->HasDigitNames();
  mnDigitNamesChanges = cJQTagAttributeMap::AnyChangeCount();
  const sMemoStack& stack = mMemoStacks[mnMemoStack];
  stack.digitNames = mbDigitNames;
  stack.digitNamesChanges = mnDigitNamesChanges;
  return mbDigitNames;
}

void cJQTagTokenizer::NoteStack(bool pushed) {
  const uint32 before = mnMemoStack;
  uint32 found = ~0u;
  auto same = [&](const std::vector<uint64>& serials) {
    if (serials.size() != mTables.size()) return false;
    for (size_t i = 0; i < serials.size(); ++i)
      if (serials[i] != mTables[i]->Serial()) return false;
    return true;
  };
  for (uint32 i = 0; i < mMemoStacks.size() && found == ~0u; ++i)
    if (same(mMemoStacks[i].serials)) found = i;
  if (found == ~0u) {
    if (mMemoStacks.size() >= kMemoStacks) {
      // Forget every stack and every entry made over one.
      mMemoStacks.clear();
      for (sMemoSet& set : mMemo) set = sMemoSet();
    }
    sMemoStack stack;
    stack.serials.reserve(mTables.size());
    for (const cJQTagAttributeMap* table : mTables) stack.serials.push_back(table->Serial());
    stack.top = stack.serials.back();
    mMemoStacks.push_back(std::move(stack));
    found = uint32(mMemoStacks.size() - 1);
  }
  // Linked only when both stacks are still known (not forgotten just now).
  if (before < mMemoStacks.size() && before != found) {
    if (pushed && mMemoStacks[found].serials.size() == mMemoStacks[before].serials.size() + 1)
      mMemoStacks[found].below = before;
    else if (!pushed && mMemoStacks[before].serials.size() == mMemoStacks[found].serials.size() + 1)
      mMemoStacks[before].below = found;
  }
  EnterStack(found);
}

cIJQUnknown* cJQTagTokenizer::FindInTables(std::string_view text, bool number, cJQVariant** madeValue) const {
  *madeValue = nullptr;
  const sJQTagName name(text);
  for (auto it = mTables.rbegin(); it != mTables.rend(); ++it) {
    if (number && !(*it)->HasDigitNames()) continue;
    if (cIJQUnknown* object = (*it)->Find(name, madeValue)) return object;
  }
  return nullptr;
}

__attribute__((always_inline)) inline cIJQUnknown* cJQTagTokenizer::FindSymbol(std::string_view text) const {
  cJQVariant* made = nullptr;
  return FindSymbol(text, &made);
}

namespace {
// A word that is not only up to nine decimal digits, read as
// JQPropsParseUint32 reads the word alone (the text after it is not looked
// at).
__attribute__((noinline)) uint32 ParseOtherNumberWord(std::string_view word) {
  char buffer[64];
  if (word.size() < sizeof buffer) {
    std::memcpy(buffer, word.data(), word.size());
    buffer[word.size()] = '\0';
    return JQPropsParseUint32(buffer);
  }
  return JQPropsParseUint32(std::string(word).c_str());
}

// A word that begins with a digit read as a number, as JQPropsParseUint32
// reads the word alone. Up to nine decimal digits and nothing else, the
// common case, cannot overflow and read the same directly (a hexadecimal
// "0x" is not all digits).
inline uint32 ParseNumberWord(std::string_view word) {
  if (word.size() <= 9) {
    uint32 value = 0;
    size_t i = 0;
    for (; i < word.size(); ++i) {
      const uint32 digit = uint8(word[i] - '0');
      if (digit > 9) break;
      value = value * 10 + digit;
    }
    if (i == word.size()) return value;
  }
  return ParseOtherNumberWord(word);
}
}  // namespace

namespace {
// The number an object defined under a name holds, through its variant
// interface (out of line: the names scripts use for numbers are values a
// table made, read in place): the number with bit 32 set, or 0 when the
// object holds none (returned in a register, so that the caller's number
// stays in one too).
__attribute__((noinline, cold)) uint64 ObjectNumber(cIJQUnknown* object) {
  auto variant = Query<cIJQVariant>(object, kIIDJQVariant);
  if (!variant || variant->GetType() != kVarUint32) return 0;
  return (uint64(1) << 32) | variant->Uint32Value();
}
}  // namespace

__attribute__((always_inline)) inline bool cJQTagTokenizer::ResolveNumber(std::string_view word, uint32& number) {
  // The tables hold the object while the number is read from it.
  cJQVariant* made = nullptr;
  if (cIJQUnknown* object = FindSymbol(word, &made)) {
    if (made) {
      // A value the table made is a plain variant: read without the
      // interface query (as it reads now: whoever holds it may change it).
      if (made->cJQVariant::GetType() != kVarUint32) return false;
      number = made->cJQVariant::RawUint32();
      return true;
    }
    const uint64 held = ObjectNumber(object);
    number = uint32(held);
    return held != 0;
  }
  if (!WordStartsWithDigit(word)) return false;
  number = ParseNumberWord(word);
  return true;
}

namespace {
// A text longer than this goes back to a spare that held a long text: a
// variant keeps its buffer for a text that fills at least half of it, so
// short and long texts taking turns in one spare would each need a new one.
constexpr uint32 kLongText = 40;
}  // namespace

__attribute__((always_inline)) inline cJQVariant* cJQTagTokenizer::NewValue(bool text, size_t length) {
  // A value of the other length is not taken: the pools grow to what the
  // texts of a tag need, and then make no new buffers.
  sValuePool& pool = !text ? mNumbers : (length > kLongText ? mLongTexts : mTexts);
  cJQVariant* v;
  if (pool.used < pool.values.size()) {
    v = pool.values[pool.used];
  } else {
    v = MakeVariant();
    pool.values.push_back(v);
  }
  ++pool.used;
  v->cJQVariant::AddRef();  // the caller's
  return v;
}

cJQVariant* cJQTagTokenizer::MakeVariant() {
  auto* v = new cJQVariant();
  v->cJQVariant::AddRef();  // the tokenizer's own
  return v;
}

__attribute__((always_inline)) inline cIJQUnknown* cJQTagTokenizer::MakeValue(Kind kind, std::string_view token) {
  if (kind == kWord) {
    cIJQUnknown* object = nullptr;
    if (Lookup(token, &object)) return object;
    if (WordStartsWithDigit(token)) {
      cJQVariant* v = NewValue(false);
      v->StoreUint32(ParseNumberWord(token));
      return v;
    }
  }
  cJQVariant* v = NewValue(true, token.size());
  v->StoreCharArray(token.data(), uint32(token.size()));
  return v;
}

__attribute__((always_inline)) inline void cJQTagTokenizer::MakeView(Kind kind, std::string_view token) {
  // What MakeValue would make, kept as written (the objects defined under
  // words counted as the list would count them).
  sJQTagAttributeView& view = mViews.back();
  if (kind == kWord) {
    if (const uintptr_t found = FindSymbolFound(token)) {
      NoteObjectView(mViews.size() - 1);
      view.kind = sJQTagAttributeView::kObject;
      if (found & 1) {
        // A value a table made: counted without a virtual call.
        cJQVariant* const made = reinterpret_cast<cJQVariant*>(found - 1);
        made->cJQVariant::AddRef();
        view.object = made;
      } else {
        cIJQUnknown* const object = reinterpret_cast<cIJQUnknown*>(found);
        object->AddRef();
        view.object = object;
      }
      return;
    }
    if (WordStartsWithDigit(token)) {
      view.kind = sJQTagAttributeView::kNumber;
      view.number = ParseNumberWord(token);
      return;
    }
  }
  view.kind = sJQTagAttributeView::kText;
  view.text = token;
  // A text with its entities replaced lies in mDecoded until the next one:
  // the tag keeps a copy.
  if (token.data() == mDecoded.data()) [[unlikely]]
    view.text = mDecodedTexts.emplace_back(token);
}

cIJQUnknown* cJQTagTokenizer::ValueOfView(const sJQTagAttributeView& view) {
  switch (view.kind) {
    case sJQTagAttributeView::kNumber: {
      cJQVariant* v = NewValue(false);
      v->StoreUint32(view.number);
      return v;
    }
    case sJQTagAttributeView::kText: {
      cJQVariant* v = NewValue(true, view.text.size());
      v->StoreCharArray(view.text.data(), uint32(view.text.size()));
      return v;
    }
    case sJQTagAttributeView::kObject:
      view.object->AddRef();
      return view.object;
    default:
      return nullptr;
  }
}

const JQTagAttributeList& cJQTagTokenizer::AttributeList() {
  if (mbTagViews && !mbListMade) {
    mbListMade = true;
    mAttributes.clear();
    for (const sJQTagAttributeView& view : mViews) {
      const JQTagAttributeList::value_type entry(view.id, nullptr);
      mAttributes.push_back(entry);
      mAttributes.back().second.Attach(ValueOfView(view));
    }
  }
  return mAttributes;
}

void cJQTagTokenizer::CommitViewToHandler() {
  // A handler that takes attributes one by one was set during the tag: it
  // gets the value object, and the list later holds the same one.
  sJQTagAttributeView& view = mViews.back();
  if (view.kind == sJQTagAttributeView::kNumber || view.kind == sJQTagAttributeView::kText) {
    cIJQUnknown* made = ValueOfView(view);  // the view's reference
    NoteObjectView(mViews.size() - 1);
    view.kind = sJQTagAttributeView::kObject;
    view.object = made;
    view.number = 0;
    view.text = {};
  }
  const uint32 id = view.id;
  cIJQUnknown* const value = view.kind == sJQTagAttributeView::kObject ? view.object : nullptr;
  mpAttributeHandler->Attribute(this, id, value);
}

__attribute__((always_inline)) inline void cJQTagTokenizer::ClearViews() {
  const size_t count = mViews.size();
  mViews.Clear();
  // Only the views noted as holding an object are looked at.
  if (mbManyObjectViews) [[unlikely]] {
    for (size_t i = 0; i < count; ++i)
      if (mViews[i].kind == sJQTagAttributeView::kObject) ReleaseView(mViews[i]);
    mbManyObjectViews = false;
  } else {
    for (uint64 objects = mnObjectViews; objects != 0; objects &= objects - 1) {
      sJQTagAttributeView& view = mViews[size_t(std::countr_zero(objects))];
      if (view.kind == sJQTagAttributeView::kObject) ReleaseView(view);
    }
  }
  mnObjectViews = 0;
  if (!mDecodedTexts.empty()) [[unlikely]]
    mDecodedTexts.clear();
}

__attribute__((always_inline)) inline void cJQTagTokenizer::Recycle(sValuePool& pool, uint16 kind) {
  // A value only the tokenizer still holds is kept for a later one of its
  // kind; a value a handler kept is left to it. A text keeps its buffer (the
  // next text set into it is copied there, mostly without a new allocation)
  // and a number its kind; a value a handler made of another kind is
  // emptied. Those kept keep their order, ahead of the ones not handed out.
  constexpr size_t kMaxSpare = 64;
  cJQVariant** const values = pool.values.data();
  const size_t used = pool.used;
  size_t kept = 0;
  for (size_t i = 0; i < used; ++i) {
    cJQVariant* const v = values[i];
    if (v->GetRefCount() == 1 && kept < kMaxSpare) {
      if (v->cJQVariant::GetType() != kind) v->Clear();
      values[kept++] = v;
    } else {
      v->Release();
    }
  }
  if (kept != used) pool.values.erase(pool.values.begin() + kept, pool.values.begin() + used);
  pool.used = 0;
}

__attribute__((always_inline)) inline void cJQTagTokenizer::RecycleValues() {
  if (mNumbers.used) Recycle(mNumbers, kVarUint32);
  if (mTexts.used) Recycle(mTexts, kVarArray | kVarChar);
  if (mLongTexts.used) Recycle(mLongTexts, kVarArray | kVarChar);
}

template <bool kViews>
__attribute__((always_inline)) inline void cJQTagTokenizer::CommitAttribute() {
  if (!mbPending) return;
  if constexpr (kViews) {
    // The attribute's view is in place already.
    mbPending = false;
    if (mpAttributeHandler) [[unlikely]]
      CommitViewToHandler();
    return;
  }
  // The list takes over the value's reference.
  cIJQUnknown* value = mpValue;
  mpValue = nullptr;
  mbPending = false;
  // Copied in from an empty entry (push_back's room check and copy are
  // inline; an empty holder's copy adds no reference).
  const JQTagAttributeList::value_type entry(mnAttribute, nullptr);
  mAttributes.push_back(entry);
  mAttributes.back().second.Attach(value);
  if (mpAttributeHandler) mpAttributeHandler->Attribute(this, mnAttribute, value);
}

template <bool kViews>
void cJQTagTokenizer::EndTagIfOpen() {
  if (!mbTagOpen) return;
  if (mpTag) mpTag->EndTag(this, mnTag);
  if (mpList) {
    if constexpr (kViews)
      mpList->TagCompleteViews(this, mnTag, mViews);
    else
      mpList->TagComplete(this, mnTag, mAttributes);
  }
  mbTagOpen = false;
}

template <bool kViews>
__attribute__((always_inline)) inline void cJQTagTokenizer::ClearTagAttributes() {
  if constexpr (kViews) {
    ClearViews();
    mbListMade = false;
  }
  mAttributes.clear();
  RecycleValues();
}

void cJQTagTokenizer::ClearAttributes() {
  ClearViews();
  mbListMade = false;
  mAttributes.clear();
  RecycleValues();
}

bool cJQTagTokenizer::Abort() {
  if (mnState == 0) return false;
  mbAborted = true;
  return true;
}

bool cJQTagTokenizer::ParsePadded(const char* text) {
  // A list handler that takes views gets them for every tag of the text (one
  // set during the text that takes none gets the list they make).
  return mbViews ? ParseTags<true>(text) : ParseTags<false>(text);
}

template <bool kViews>
bool cJQTagTokenizer::ParseTags(const char* text) {
  if (mnState != 0 || !text) return false;
  mbTagViews = kViews;
  // The state and the read position live in locals (registers) while the
  // text is read: handlers see only that a text is being read (mnState not
  // 0), and a nested parse is refused, so neither is looked at from outside.
  const char* read = text;
  sint32 state = 1;
  mnState = 1;
  mbTagOpen = false;
  mbPending = false;
  mbAborted = false;
  if (mpDocument) mpDocument->StartDocument(this);
  Kind kind;
  std::string_view token;
  while (!mbAborted && NextToken(read, state == 1, kind, token)) {
    if (state == 10) [[unlikely]]
      break;
    switch (state) {
      case 1:
        if (kind == kText || kind == kWord) {
          if (mpTextHandler) [[unlikely]] {
            // Mostly the same few blanks between one tag and the next.
            if (mText.View() != token) mText.AssignChars(token.data(), static_cast<uint32>(token.size()));
            mpTextHandler->Text(this, mText);
          }
        } else if (kind == kOpen) {
          state = 2;
        } else {
          state = 10;
        }
        break;
      case 2:
        if (kind == kWord) {
          uint32 number = 0;
          if (ResolveNumber(token, number)) {
            mnTag = number;
            mbTagOpen = true;
            if (mpTag) mpTag->BeginTag(this, mnTag);
            ClearTagAttributes<kViews>();
            state = 3;
          } else {
            state = 6;
          }
        } else if (kind == kClose) {
          state = 1;
        } else {
          state = 10;
        }
        break;
      case 3:
      case 4:
      attributeOrEnd:
        if (kind == kWord) {
          CommitAttribute<kViews>();
          uint32 number = 0;
          if (ResolveNumber(token, number)) {
            if constexpr (!kViews) mnAttribute = number;  // a view holds its own
            mbPending = true;
            if constexpr (kViews) mViews.Add(number);
            state = 4;
            // The "=" that mostly follows a name is taken here, as the next
            // token would take it (after blanks; not once a handler aborted).
            const char* p = read;
            while (TagByte(*p) == kBlankByte) ++p;
            if (*p == '=' && !mbAborted) {
              read = p + 1;
              state = 5;
              // And so is the value after it (no handler runs in between):
              // as state 5 takes the next token.
              if (!NextToken(read, false, kind, token)) goto textEnded;
              if (kind == kText || kind == kWord) {
                // mpValue (and the pending view) is empty: the name's
                // CommitAttribute took the one before.
                if constexpr (kViews)
                  MakeView(kind, token);
                else
                  mpValue = MakeValue(kind, token);
                state = 3;
                // The next token, mostly the next name or the tag's end, is
                // read in state 3 here, as the loop would read it.
                if (mbAborted || !NextToken(read, false, kind, token)) goto textEnded;
                goto attributeOrEnd;
              } else {
                state = 10;
              }
            }
          } else {
            state = 7;
          }
        } else if (kind == kClose) {
          CommitAttribute<kViews>();
          EndTagIfOpen<kViews>();
          state = 1;
        } else if (kind == kEquals && state == 4) {
          state = 5;
        } else {
          state = 10;
        }
        break;
      case 5: [[unlikely]]  // the value after a "=" the name's fast path did not take
        if (kind == kText || kind == kWord) {
          if constexpr (kViews) {
            // The pending attribute's view (state 5 follows its name).
            ReleaseView(mViews.back());
            MakeView(kind, token);
          } else {
            if (mpValue) mpValue->Release();
            mpValue = MakeValue(kind, token);
          }
          state = 3;
        } else {
          state = 10;
        }
        break;
      case 6: [[unlikely]]
        if (kind == kClose) state = 1;
        break;
      case 7: [[unlikely]]
        if (kind == kWord) {
          uint32 number = 0;
          if (ResolveNumber(token, number)) {
            if constexpr (!kViews) mnAttribute = number;  // a view holds its own
            mbPending = true;
            if constexpr (kViews) mViews.Add(number);
            state = 4;
          }
        } else if (kind == kClose) {
          EndTagIfOpen<kViews>();
          state = 1;
        } else if (kind == kEquals) {
          state = 8;
        } else {
          state = 10;
        }
        break;
      case 8: [[unlikely]]
        state = (kind == kText || kind == kWord) ? 3 : 10;
        break;
      default:
        break;
    }
  }
textEnded:
  // An unusually long text between tags does not keep its buffer.
  constexpr size_t kMostKeptText = size_t(1) << 16;
  if (mText.StdString().capacity() > kMostKeptText) mText = cJQString();
  if (mpValue) mpValue->Release();
  mpValue = nullptr;
  mbPending = false;
  ClearTagAttributes<kViews>();
  bool success = state != 10 && !mbAborted;
  if (mpDocument) mpDocument->EndDocument(this, success);
  mnState = 0;
  mbAborted = false;
  if (!mRetiredHandlers.empty()) {
    std::vector<cIJQUnknown*> retired;
    retired.swap(mRetiredHandlers);
    for (cIJQUnknown* handler : retired) handler->Release();
  }
  return success;
}
