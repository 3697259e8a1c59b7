/*
 * Implements two ordered maps, keyed by name or by id, that own clones of the values put in.
 * Setting an existing key assigns into the stored object, so pointers to it handed out earlier
 * still point at it. A walk starts with GetFirst and goes on with GetNext, remembering the last
 * key instead of an iterator. There is one cursor per map, so two walks at once disturb each
 * other; GetEntries avoids that.
 */
#include "framework/util/JQPropertyMap.h"

#include <cstring>

#include "framework/core/JQString.h"

namespace {
// Folds by adding 32 ('A' 65 becomes 'a' 97), independent of locale; bytes above 127 stay as they
// are.
inline unsigned char Fold(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }
}  // namespace

// When one name is a prefix of the other, the shorter sorts first: "Size" and "sizes" agree over
// four characters, then 4 < 5 gives -1.
int JQPropertyNameLess::Compare(const char* a, size_t na, const char* b, size_t nb) {
  size_t n = na < nb ? na : nb;
  for (size_t i = 0; i < n; ++i) {
    // Equal bytes are equal folded: only a difference needs the fold.
    if (a[i] == b[i]) continue;
    unsigned char ca = Fold(static_cast<unsigned char>(a[i]));
    unsigned char cb = Fold(static_cast<unsigned char>(b[i]));
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  return na < nb ? -1 : (na > nb ? 1 : 0);
}

// ---- name-keyed map ----

cJQPropertyMapString::~cJQPropertyMapString() {
  // The map holds raw pointers, so the values must be deleted by hand.
  for (auto& e : mEntries) delete e.second;
}

// An unknown id leaves *out unwritten; on success the caller owns one reference.
bool cJQPropertyMapString::QueryInterface(uint32 iid, void** out) {
  if (iid == kIIDJQUnknown || iid == kIIDJQPropertyMapString) {
    *out = static_cast<cIJQPropertyMapString*>(this);
    AddRef();
    return true;
  }
  return false;
}

uint32 cJQPropertyMapString::Release() {
  // The count starts at 0, so a release without any AddRef also destroys the object instead of
  // wrapping below zero. The object must therefore come from new unless a derived class overrides
  // this.
  if (mnRefCount <= 1) {
    delete this;
    return 0;
  }
  return --mnRefCount;
}

bool cJQPropertyMapString::SetValue(const char* key, const AnyValue& value) {
  if (!key) return false;
  const std::string_view name(key);
  auto it = mEntries.lower_bound(name);
  // lower_bound gives the first key not less than the name; if the name isn't less than it either,
  // the two are equal. The same position then serves as the insertion hint. An existing key keeps
  // its spelling: setting "SIZE" over "Size" changes just the value.
  if (it == mEntries.end() || mEntries.key_comp()(name, it->first)) {
    mEntries.emplace_hint(it, name, value.Clone());
    return true;
  }
  return it->second->Assign(value);
}

bool cJQPropertyMapString::RemoveValue(const char* key) {
  if (!key) return false;
  auto it = mEntries.find(std::string_view(key));
  if (it == mEntries.end()) return false;
  // Erasing drops just the pointer, so the value is deleted first.
  delete it->second;
  mEntries.erase(it);
  return true;
}

void cJQPropertyMapString::Clear() {
  for (auto& e : mEntries) delete e.second;
  mEntries.clear();
  // GetNext now fails until GetFirst starts a new walk.
  mbCursor = false;
}

// Common step of GetFirst and GetNext. Reaching the end switches the cursor off, so entries added
// afterwards need a new GetFirst to be seen.
bool cJQPropertyMapString::Emit(Entries::iterator it, cIJQString* key, AnyValue** value) {
  if (it == mEntries.end()) {
    mbCursor = false;
    return false;
  }
  mCursor = it->first;
  mbCursor = true;
  key->AssignChars(it->first.data(), static_cast<uint32>(it->first.size()));
  *value = it->second;
  return true;
}

bool cJQPropertyMapString::GetFirst(cIJQString* key, AnyValue** value) {
  if (!key || !value) return false;
  return Emit(mEntries.begin(), key, value);
}

// Continues at the first key after the remembered one: with "a" and "c", removing "a" after
// visiting it still leads to "c". A key added behind the cursor is not met.
bool cJQPropertyMapString::GetNext(cIJQString* key, AnyValue** value) {
  if (!key || !value || !mbCursor) return false;
  // The cursor is kept as a key, so removing its entry cannot leave it dangling.
  return Emit(mEntries.upper_bound(mCursor), key, value);
}

AnyValue* cJQPropertyMapString::GetValue(const char* key) {
  if (!key) return nullptr;
  auto it = mEntries.find(std::string_view(key));
  return it == mEntries.end() ? nullptr : it->second;
}

// A missing key returns false and leaves dest alone.
bool cJQPropertyMapString::CopyValue(const char* key, AnyValue& dest) {
  AnyValue* v = GetValue(key);
  return v && dest.Assign(*v);
}

bool cJQPropertyMapString::HasValue(const char* key) { return GetValue(key) != nullptr; }

void cJQPropertyMapString::CopyFrom(cIJQPropertyMapString& other) {
  // Without this test, Clear would empty the source before it is read.
  if (&other == static_cast<cIJQPropertyMapString*>(this)) return;
  Clear();
  cJQString key;
  AnyValue* value = nullptr;
  // Uses the other map's own cursor, so a walk in progress there is lost.
  for (bool ok = other.GetFirst(&key, &value); ok; ok = other.GetNext(&key, &value))
    mEntries.emplace(std::string(key.Data(), key.Length()), value->Clone());
}

AnyValue* cJQPropertyMapString::GetOrAddValue(const char* key, const AnyValue& value) {
  if (!key) return nullptr;
  const std::string_view name(key);
  auto it = mEntries.lower_bound(name);
  // An equal key ends the search here, and the given value is ignored.
  if (it != mEntries.end() && !mEntries.key_comp()(name, it->first)) return it->second;
  return mEntries.emplace_hint(it, name, value.Clone())->second;
}

// ---- id-keyed map ----

cJQPropertyMapUint32::~cJQPropertyMapUint32() {
  for (auto& e : mEntries) delete e.second;
}

bool cJQPropertyMapUint32::QueryInterface(uint32 iid, void** out) {
  if (iid == kIIDJQUnknown || iid == kIIDJQPropertyMapUint32) {
    *out = static_cast<cIJQPropertyMapUint32*>(this);
    AddRef();
    return true;
  }
  return false;
}

uint32 cJQPropertyMapUint32::Release() {
  // Same rule as in the name-keyed map: a count of 0 or 1 ends the object.
  if (mnRefCount <= 1) {
    delete this;
    return 0;
  }
  return --mnRefCount;
}

bool cJQPropertyMapUint32::SetValue(uint32 key, const AnyValue& value) {
  auto it = mEntries.find(key);
  if (it == mEntries.end()) {
    mEntries.emplace(key, value.Clone());
    return true;
  }
  // The stored object stays in place, and its Assign decides whether the value is taken.
  return it->second->Assign(value);
}

bool cJQPropertyMapUint32::RemoveValue(uint32 key) {
  auto it = mEntries.find(key);
  if (it == mEntries.end()) return false;
  delete it->second;
  mEntries.erase(it);
  return true;
}

void cJQPropertyMapUint32::Clear() {
  for (auto& e : mEntries) delete e.second;
  mEntries.clear();
  mbCursor = false;
}

// Id 0 is a valid key, so a separate flag, not the cursor's value, tells whether a walk is active.
bool cJQPropertyMapUint32::GetFirst(uint32* key, AnyValue** value) {
  if (!key || !value) return false;
  auto it = mEntries.begin();
  if (it == mEntries.end()) {
    mbCursor = false;
    return false;
  }
  mCursor = it->first;
  mbCursor = true;
  *key = it->first;
  *value = it->second;
  return true;
}

bool cJQPropertyMapUint32::GetNext(uint32* key, AnyValue** value) {
  if (!key || !value || !mbCursor) return false;
  // The remembered id need not exist any more: with 5 and 9, removing 5 after visiting it still
  // leads to 9.
  auto it = mEntries.upper_bound(mCursor);
  if (it == mEntries.end()) {
    mbCursor = false;
    return false;
  }
  mCursor = it->first;
  *key = it->first;
  *value = it->second;
  return true;
}

AnyValue* cJQPropertyMapUint32::GetValue(uint32 key) {
  auto it = mEntries.find(key);
  return it == mEntries.end() ? nullptr : it->second;
}

bool cJQPropertyMapUint32::CopyValue(uint32 key, AnyValue& dest) {
  AnyValue* v = GetValue(key);
  return v && dest.Assign(*v);
}

void cJQPropertyMapUint32::CopyFrom(cIJQPropertyMapUint32& other) {
  // Copying a map onto itself must not reach Clear, which would delete the values to be copied.
  if (&other == static_cast<cIJQPropertyMapUint32*>(this)) return;
  Clear();
  uint32 key = 0;
  AnyValue* value = nullptr;
  for (bool ok = other.GetFirst(&key, &value); ok; ok = other.GetNext(&key, &value))
    mEntries.emplace(key, value->Clone());
}

AnyValue* cJQPropertyMapUint32::GetOrAddValue(uint32 key, const AnyValue& value) {
  auto it = mEntries.find(key);
  if (it != mEntries.end()) return it->second;
  // emplace returns an iterator and a flag; the key is known to be absent, so the iterator is the
  // new entry.
  return mEntries.emplace(key, value.Clone()).first->second;
}
