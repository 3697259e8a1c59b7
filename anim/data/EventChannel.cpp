/*
 * Holds timed event keys, each a time, an id and a text of named parameters, and the lists that
 * keep them. The template implements reference-counted storage and the stream format for plain
 * lists and channels alike; the channel adds insertion by time, and its time searches rely on that
 * order. Its search methods all hand over to two free functions that work on the key list
 * interface alone. Reads collect into locals first, so a failed read leaves the key or list as it
 * was.
 */
#include "anim/data/EventChannel.h"

#include "anim/data/ChannelType.h"

#include <cmath>
#include <strings.h>

#include "scenegraph/core/SGNodeSearch.h"

cIJQUnknown* NewEventKey() { return static_cast<cIJQPersistObject*>(new cEventKey()); }
cIJQUnknown* NewEventKeyList() { return static_cast<cIJQPersistObject*>(new cEventKeyList()); }
cIJQUnknown* NewEventChannel() { return static_cast<cIJQPersistObject*>(new cEventChannel()); }
cIJQUnknown* NewNullEventHandler() { return static_cast<cIEventHandler*>(new cNullEventHandler()); }

// Skips blanks, takes one optional sign, then stops at the first character that is no digit: "
// -12ab" gives -12. Text without digits, null included, succeeds with 0. On failure `out` is
// untouched.
bool ParseEventNumber(const char* text, sint32& out) {
  const char* p = text ? text : "";
  while (*p == ' ' || *p == '\t') ++p;
  bool negative = false;
  if (*p == '-' || *p == '+') negative = *p++ == '-';
  // Bounded: past 2^31 the value cannot be a signed 32-bit number.
  sint64 value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    if (value > 0x80000000LL) return false;
  }
  if (negative) value = -value;
  // The loop lets 2147483648 through because its negative fits; without a minus sign that one
  // value is turned down here.
  if (value > 0x7FFFFFFFLL) return false;
  out = sint32(value);
  return true;
}

// ---------------------------------------------------------------- key

cIEventKey* cEventKey::Clone() const {
  cEventKey* key = new cEventKey();
  key->mfTime = mfTime;
  key->mnEventId = mnEventId;
  key->mText = mText;
  return key;
}

void cEventKey::SetParameter(const char* name, const char* value) {
  cJQString text(mText.c_str());
  SetKeyValueInText(text, name, value, '\n');
  mText.assign(text.Data(), text.Length());
}

void cEventKey::GetParameter(const char* name, cIJQString& out) const {
  GetKeyValueFromText(mText.c_str(), name, out, '\n');
}

bool cEventKey::Write(cAnimWriter& out) {
  return out.WriteClassDescriptor(GetClassDescriptor()) && out.WriteFloat(mfTime) && out.WriteInt32(mnEventId) &&
         out.WriteString(mText.data(), uint32(mText.size()));
}

bool cEventKey::Read(cAnimReader& in) {
  cClassDescriptor d;
  float32 time = 0.0f;
  sint32 id = 0;
  std::string text;
  if (!in.ReadClassDescriptor(d) || !in.ReadFloat(time) || !in.ReadInt32(id) || !in.ReadString(text)) return false;
  // A time that is not a number compares with no other: a channel could not
  // keep the key in time order, and every stretch of clip time would take it.
  if (std::isnan(time)) return false;
  mfTime = time;
  mnEventId = id;
  mText.swap(text);
  return true;
}

// ---------------------------------------------------------------- lists

template <class Base>
void cEventKeyListImpl<Base>::AppendEventKey(cIEventKey* key) {
  // A null key is ignored; otherwise the list takes its own reference. No time is compared here,
  // so the caller answers for the order.
  if (!key) return;
  key->AddRef();
  mKeys.push_back(key);
}

template <class Base>
void cEventKeyListImpl<Base>::InsertEventKeyAt(cIEventKey* key, uint32 index) {
  if (!key) return;
  key->AddRef();
  // An index past the end appends: with 3 keys, index 7 inserts at 3.
  mKeys.insert(mKeys.begin() + (index < mKeys.size() ? index : mKeys.size()), key);
}

template <class Base>
void cEventKeyListImpl<Base>::RemoveEventKey(uint32 index) {
  if (index >= mKeys.size()) return;
  cIEventKey* key = mKeys[index];
  // The entry leaves the list before the release, which may destroy the key, so the list never
  // holds a dead pointer.
  mKeys.erase(mKeys.begin() + index);
  key->Release();
}

template <class Base>
void cEventKeyListImpl<Base>::RemoveEventKeysFrom(uint32 index) {
  while (mKeys.size() > index) {
    cIEventKey* key = mKeys.back();
    mKeys.pop_back();
    key->Release();
  }
}

template <class Base>
sint32 cEventKeyListImpl<Base>::FindEventKey(const cIEventKey* key, uint32 start) const {
  // Compares pointers, not contents: an equal clone is not found.
  for (size_t i = start; i < mKeys.size(); ++i)
    if (mKeys[i] == key) return sint32(i);
  return -1;
}

template <class Base>
bool cEventKeyListImpl<Base>::WriteKeys(cAnimWriter& out) {
  // The list's own descriptor is written for channels too, so a channel record holds two
  // descriptors, the channel's and then this one, before the count. ReadKeys expects the same
  // layout.
  if (!out.WriteClassDescriptor({"cEventKeyList", kClsidEventKeyList, 1}) || !out.WriteUint32(uint32(mKeys.size())))
    return false;
  for (cIEventKey* key : mKeys)
    if (!out.WriteObject(key)) return false;
  return true;
}

template <class Base>
bool cEventKeyListImpl<Base>::ReadKeys(cAnimReader& in) {
  cClassDescriptor d;
  uint32 count = 0;
  // A key is at least its class id.
  if (!in.ReadClassDescriptor(d) || !in.ReadCount(count, 4)) return false;
  std::vector<cJQRefPtr<cIEventKey>> keys;
  // The count comes from the stream, so the memory reserved up front is capped; a longer list
  // grows as its keys really arrive.
  keys.reserve(count < 256 ? count : 256);
  for (uint32 i = 0; i < count; ++i) {
    void* p = nullptr;
    if (!in.ReadObject(kIIDEventKey, &p)) return false;
    cJQRefPtr<cIEventKey> key;
    key.Attach(AnimFace<cIEventKey>(p));
    // An entry without a key: the list would hold nothing to sort or search.
    if (!key) {
      in.Fail();
      return false;
    }
    keys.push_back(key);
  }
  if (in.Failed()) return false;
  ClearEventKeys();
  // Goes through AddEventKey rather than a plain append, so a channel sorts keys that were stored
  // out of order. The list takes its own references here; the temporary ones end with `keys`.
  for (auto& key : keys) this->AddEventKey(key.get());
  return true;
}

// The template's bodies live in this source file, so each base in use must be instantiated here; a
// further one would fail to link without its own line.
template class cEventKeyListImpl<cIEventKeyList>;
template class cEventKeyListImpl<cIEventChannel>;

// ---------------------------------------------------------------- channel

bool cEventChannel::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDEventKeyList) {
    *out = static_cast<cIJQPersistObject*>(this);
    AddRef();
    return true;
  }
  return cAnimSerializable::QueryInterface(iid, out);
}

bool cEventChannel::Write(cAnimWriter& out) {
  return out.WriteClassDescriptor(GetClassDescriptor()) && WriteKeys(out);
}

bool cEventChannel::Read(cAnimReader& in) {
  cClassDescriptor d;
  return in.ReadClassDescriptor(d) && ReadKeys(in);
}

void cEventChannel::AddEventKey(cIEventKey* key) {
  if (!key) return;
  const float32 t = key->GetTime();
  // Keys mostly arriving in time order take this short way without a search.
  if (mKeys.empty() || mKeys.back()->GetTime() <= t) {
    AppendEventKey(key);
    return;
  }
  // Stops at the first later key, so equal times keep the order of adding: a key at 2 added to
  // times 1, 2, 2, 5 goes in at index 3.
  uint32 i = 0;
  while (i < mKeys.size() && mKeys[i]->GetTime() <= t) ++i;
  InsertEventKeyAt(key, i);
}

// Needs keys in ascending time and a start of 0 or more; the key count means none was found. For
// times 1, 2, 2, 5 and time 2 from start 0, the result is 3, or 1 with `atOrAfter`.
sint32 EventKeysFindFirstAfter(const cIEventKeyList& keys, float32 time, sint32 start, bool atOrAfter) {
  const uint32 n = keys.GetEventKeyCount();
  if (n == 0) return 0;
  auto past = [&](float32 t) { return atOrAfter ? t >= time : t > time; };
  // In a sorted list the last key decides whether a search can succeed at all.
  if (!past(keys.GetEventKey(n - 1)->GetTime())) return sint32(n);
  for (uint32 i = uint32(start); i < n; ++i)
    if (past(keys.GetEventKey(i)->GetTime())) return sint32(i);
  return sint32(n);
}

sint32 EventKeysFind(const cIEventKeyList& keys, sint32 id, sint32 start, bool backward, const char* name,
                     const char* text, const sint32* number) {
  // The id must match first; with neither text nor number given it is enough. Text is compared
  // without regard to case and wins over a number; numbers compare by value, so "007" matches 7.
  auto matches = [&](const cIEventKey* key) {
    if (key->GetEventId() != id) return false;
    if (!text && !number) return true;
    cJQString value;
    key->GetParameter(name, value);
    if (text) return strcasecmp(value.ToChar() ? value.ToChar() : "", text) == 0;
    sint32 parsed = 0;
    return ParseEventNumber(value.ToChar(), parsed) && parsed == *number;
  };
  const sint32 n = sint32(keys.GetEventKeyCount());
  if (backward) {
    // A start past the end begins at the last key, and a negative one finds nothing; the forward
    // search instead raises a negative start to 0. The index is signed so that counting down can
    // end below 0.
    for (sint32 i = start < n - 1 ? start : n - 1; i >= 0; --i)
      if (matches(keys.GetEventKey(uint32(i)))) return i;
  } else {
    for (sint32 i = start > 0 ? start : 0; i < n; ++i)
      if (matches(keys.GetEventKey(uint32(i)))) return i;
  }
  return -1;
}

sint32 cEventChannel::FindFirstKeyAfter(float32 time, sint32 start) const {
  return EventKeysFindFirstAfter(*this, time, start, false);
}

sint32 cEventChannel::FindFirstKeyAtOrAfter(float32 time, sint32 start) const {
  return EventKeysFindFirstAfter(*this, time, start, true);
}

sint32 cEventChannel::FindKeyByEventId(sint32 id, sint32 start, bool backward) const {
  return EventKeysFind(*this, id, start, backward, nullptr, nullptr, nullptr);
}

sint32 cEventChannel::FindKeyByTextParameter(sint32 id, const char* name, const char* text, sint32 start,
                                             bool backward) const {
  // Null becomes an empty text because a null would switch the parameter test off and match on the
  // id alone.
  return EventKeysFind(*this, id, start, backward, name, text ? text : "", nullptr);
}

sint32 cEventChannel::FindKeyByNumberParameter(sint32 id, const char* name, sint32 number, sint32 start,
                                               bool backward) const {
  return EventKeysFind(*this, id, start, backward, name, nullptr, &number);
}

// ---------------------------------------------------------------- null handler

bool cNullEventHandler::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDJQUnknown || iid == kIIDEventHandler) {
    *out = static_cast<cIEventHandler*>(this);
    AddRef();
    return true;
  }
  return false;
}

void cNullEventHandler::HandleEvents(cIJQUnknown*, cIJQUnknown*, uint32, uint32, float32, float32,
                                     cIEventKeyList* keys, uint32 start, uint32) {
  if (!keys) return;
  // Runs to the end of the list, not to the unnamed last argument, and discards each id, so the
  // keys have no effect.
  for (uint32 i = start; i < keys->GetEventKeyCount(); ++i) {
    cIEventKey* key = keys->GetEventKey(i);
    if (key) (void)key->GetEventId();
  }
}
