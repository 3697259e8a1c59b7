/*
 * Stores each distinct name once and gives it a small integer handle. Intern hashes the text,
 * looks in the bucket for that hash and makes an entry only when none matches; the same entry
 * pointer then sits in a bucket, for search by text, and in mHandles, for access by number. Init
 * must run first, since until then Intern returns -1 and every handle counts as invalid.
 * References are counted by hand through AddRefHandle and ReleaseHandle, and the last release
 * deletes the entry and frees its number for another name.
 */
#include "scenegraph/materials/NameTable.h"

#include <algorithm>
#include <cstdint>

#include "framework/util/JQHash.h"

namespace {

// Bucket counts, each roughly double the one before, so that growing stays rare.
const uint32 kPrimes[] = {53,     97,     193,     389,     769,     1543,     3079,     6151,     12289,
                          24593,  49157,  98317,   196613,  393241,  786433,   1572869,  3145739,  6291469,
                          12582917, 25165843, 50331653, 100663319, 201326611, 402653189, 805306457, 1610612741};

uint32 PrimeAtLeast(size_t n) {
  for (uint32 p : kPrimes)
    if (p >= n) return p;
  // Beyond the largest prime the table keeps that size and its buckets just get longer.
  return kPrimes[sizeof kPrimes / sizeof kPrimes[0] - 1];
}

uint32 HashOf(const cJQString& s) { return HashBytes(s.Data(), s.Length(), 0); }

}  // namespace

cNameTable::cNameTable() {
  mBuckets.resize(PrimeAtLeast(50));
  mHandles.reserve(200);
  mFree.reserve(100);
}

cNameTable::~cNameTable() { Shutdown(); }

bool cNameTable::QueryInterface(uint32 iid, void** out) {
  if (!out || (iid != kIIDJQUnknown && iid != kIIDNameTable)) return false;
  *out = static_cast<cINameTable*>(this);
  return true;
}

// The buckets serve as the owners here: each entry is deleted once through its bucket, and
// mHandles is only cleared. The bucket array keeps its size, so the table can be used again after
// Init.
void cNameTable::Shutdown() {
  for (auto& bucket : mBuckets) {
    for (Entry* e : bucket) delete e;
    bucket.clear();
  }
  mnEntries = 0;
  mHandles.clear();
  mFree.clear();
  mbInitialized = false;
}

cNameTable::Entry* cNameTable::Valid(sint32 handle) const {
  if (!mbInitialized || handle < 0 || size_t(handle) >= mHandles.size()) return nullptr;
  // A freed slot holds null, so a released handle fails here like one out of range.
  return mHandles[size_t(handle)];
}

cNameTable::Entry* cNameTable::Find(const cJQString& text, uint32 hash) const {
  for (Entry* e : mBuckets[hash % mBuckets.size()])
    if (e->mnHash == hash && e->msText.Length() == text.Length() && e->msText.Equals(text, true)) return e;
  return nullptr;
}

void cNameTable::Grow(size_t entries) {
  // Keeps at most one entry per bucket on average: the 54th entry exceeds the first 53 buckets and
  // moves the table to 97.
  if (entries <= mBuckets.size()) return;
  std::vector<std::vector<Entry*>> buckets(PrimeAtLeast(entries));
  // Entries are redistributed by their stored hash, so pointers and handles stay valid.
  for (auto& bucket : mBuckets)
    for (Entry* e : bucket) buckets[e->mnHash % buckets.size()].push_back(e);
  mBuckets.swap(buckets);
}

// Returns the existing handle or makes a new one, and -1 for null or empty text. Without keepCase,
// "Foo" and "foo" share a handle. A new entry starts with a count of 0, so a caller that keeps the
// handle must call AddRefHandle.
sint32 cNameTable::Intern(const char* text, bool keepCase) {
  if (!mbInitialized || !text || !*text) return -1;
  cJQString key(text);
  if (!keepCase) key.MakeLower();
  const uint32 hash = HashOf(key);
  if (Entry* e = Find(key, hash)) return e->mnHandle;
  sint32 handle;
  if (mFree.empty()) {
    handle = sint32(mHandles.size());
    mHandles.push_back(nullptr);
  } else {
    handle = mFree.back();
    mFree.pop_back();
  }
  // Growing comes before the bucket index is computed, because the index depends on the bucket
  // count.
  Grow(mnEntries + 1);
  auto* e = new Entry();
  e->mnHash = hash;
  e->mnHandle = handle;
  e->msText = key;
  mBuckets[hash % mBuckets.size()].push_back(e);
  ++mnEntries;
  mHandles[size_t(handle)] = e;
  return handle;
}

void cNameTable::AddRefHandle(sint32 handle) {
  if (Entry* e = Valid(handle)) ++e->mnRefCount;
}

void cNameTable::ReleaseHandle(sint32 handle) {
  Entry* e = Valid(handle);
  if (!e || --e->mnRefCount != 0) return;
  auto& bucket = mBuckets[e->mnHash % mBuckets.size()];
  for (size_t i = 0; i < bucket.size(); ++i)
    if (bucket[i] == e) {
      bucket.erase(bucket.begin() + sint64(i));
      break;
    }
  --mnEntries;
  delete e;
  mHandles[size_t(handle)] = nullptr;
  mFree.push_back(handle);
}

const char* cNameTable::GetString(sint32 handle) {
  Entry* e = Valid(handle);
  return e ? e->msText.ToChar() : "";
}

uint32 cNameTable::GetLength(sint32 handle) {
  Entry* e = Valid(handle);
  return e ? e->msText.Length() : 0;
}

uint32 cNameTable::GetHash(sint32 handle) {
  Entry* e = Valid(handle);
  return e ? e->mnHash : 0;
}

uint32 cNameTable::GetCRC(sint32 handle) {
  Entry* e = Valid(handle);
  if (!e) return 0;
  // The CRC is worked out on first request and kept; 0 stands for not yet computed.
  if (e->mnCRC == 0 && e->msText.Length()) e->mnCRC = HashStringCRC32(e->msText.ToChar(), true);
  return e->mnCRC;
}

uint32 cNameTable::GetRefCount(sint32 handle) const {
  Entry* e = Valid(handle);
  return e ? e->mnRefCount : 0;
}

sint32 cNameTable::NextLive(sint32 from) const {
  size_t i = size_t(std::max<sint32>(from, 0));
  while (i < mHandles.size() && !mHandles[i]) ++i;
  return sint32(i);
}

// An enumerator of the name table's live handles, in a small pooled block.
// A position at or past the handle vector's length is the end, and the end
// enumerator stands at that length as it is now: a walk ends when it runs
// off the vector, also after entries were appended behind the length the
// walk started with or after the table was shut down meanwhile.
class cNameTableIterator final : public cJQPooledIterator {
 public:
  static constexpr sint32 kAtEnd = INT32_MAX;
  cNameTableIterator(const cNameTable* table, sint32 position) : mnHandle(position), mpTable(table) {}
  cIJQIterator* Clone() override { return new cNameTableIterator(mpTable, mnHandle); }
  bool Equals(cIJQIterator* other) override {
    auto* o = dynamic_cast<cNameTableIterator*>(other);
    return o && o->Get() == Get();
  }
  uintptr_t Current() override { return uintptr_t(Get()); }
  // Clamping to the current size makes kAtEnd and a walker that ran off the end compare equal:
  // with 10 slots both give 10.
  sint32 Get() const { return std::min(mnHandle, sint32(mpTable->mHandles.size())); }
  void Next() override {
    // The bounds test also keeps mnHandle + 1 from overflowing when the position is kAtEnd.
    if (size_t(mnHandle) < mpTable->mHandles.size()) mnHandle = mpTable->NextLive(mnHandle + 1);
  }

 private:
  sint32 mnHandle;
  const cNameTable* mpTable;
};
static_assert(sizeof(cNameTableIterator) <= kJQSmallBlockSize, "enumerators live in small blocks");

void cNameTable::Enumerate(cJQIteratorRange& out) {
  AddRef();
  out.Attach(static_cast<cINameTable*>(this), new cNameTableIterator(this, NextLive(0)),
             new cNameTableIterator(this, cNameTableIterator::kAtEnd));
}

cNameTable& NameTableInstance() {
  static cNameTable table;
  return table;
}

