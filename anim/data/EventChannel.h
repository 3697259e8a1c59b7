#pragma once
// Timed events of an animation: a key is a time (ticks of one millisecond),
// an event id and a text of "name=value" entries each ending in a line feed.
// A key list keeps keys in the order given; an event channel keeps them in
// time order (equal times in order of arrival) and answers the searches the
// runtime uses to find the events of a stretch of time, of an event id or of
// a parameter value. The null event handler takes events and does nothing.
#include <string>
#include <vector>

#include "anim/data/AnimSerialization.h"
#include "framework/core/JQFixedBlockPool.h"

constexpr uint32 kClsidEventKey = 0x3B427765;
constexpr uint32 kIIDEventKey = 0x5B42776D;
constexpr uint32 kClsidEventKeyList = 0x9B427BF9;
constexpr uint32 kIIDEventKeyList = 0xBB427BFE;
constexpr uint32 kClsidEventChannel = 0xBB426C5D;
constexpr uint32 kIIDEventChannel = 0xFB426C63;
constexpr uint32 kClsidNullEventHandler = 0xDB4265EC;
constexpr uint32 kIIDEventHandler = 0x3B4265F2;

class cIEventKey : public cAnimSerializable {
 public:
  // A new key with the same time, event id and text, without a reference.
  virtual cIEventKey* Clone() const = 0;
  virtual void SetTime(float32 time) = 0;
  virtual void SetEventId(sint32 id) = 0;
  // Null makes it empty.
  virtual void SetParameterText(const char* text) = 0;
  // Replaces every entry of the name (without regard to case) in its place,
  // or appends one; a null value removes the name's entries.
  virtual void SetParameter(const char* name, const char* value) = 0;
  virtual float32 GetTime() const = 0;
  virtual sint32 GetEventId() const = 0;
  virtual const char* GetParameterText() const = 0;
  // The value of the name's first entry; empty when there is none.
  virtual void GetParameter(const char* name, cIJQString& out) const = 0;

 protected:
  ~cIEventKey() override = default;
};

class cIEventKeyList : public cAnimSerializable {
 public:
  // No reference added; the index must be below the count.
  virtual cIEventKey* GetEventKey(uint32 index) const = 0;
  // Takes a reference: a plain list appends, a channel inserts in time
  // order. Null is ignored.
  virtual void AddEventKey(cIEventKey* key) = 0;
  // Later keys move down; the key is released. Indexes past the end do
  // nothing.
  virtual void RemoveEventKey(uint32 index) = 0;
  // That key and every later one.
  virtual void RemoveEventKeysFrom(uint32 index) = 0;
  virtual void ClearEventKeys() = 0;
  // The first index at or after `start` holding that very key, else -1.
  virtual sint32 FindEventKey(const cIEventKey* key, uint32 start) const = 0;
  virtual uint32 GetEventKeyCount() const = 0;

 protected:
  ~cIEventKeyList() override = default;
};

class cIEventChannel : public cIEventKeyList {
 public:
  // The holding resource (no reference); null when unheld.
  virtual void SetOwner(cIJQPersistObject* owner) = 0;
  virtual cIJQPersistObject* GetOwner() const = 0;
  // With n keys: 0 when empty; n when the last key is at or before t; else
  // the first index at or after `start` whose time is after t (n when none).
  // `start` is taken as unsigned, so a negative one gives n.
  virtual sint32 FindFirstKeyAfter(float32 time, sint32 start) const = 0;
  // The same with "at or after" for "after" (n when the last key is before t).
  virtual sint32 FindFirstKeyAtOrAfter(float32 time, sint32 start) const = 0;
  // Forward: the first index at or after `start` (a negative start is 0)
  // whose key has the id; backward: walking down from min(start, n - 1) to 0.
  // -1 when none matches.
  virtual sint32 FindKeyByEventId(sint32 id, sint32 start, bool backward) const = 0;
  // Also the parameter equal to the text, without regard to case.
  virtual sint32 FindKeyByTextParameter(sint32 id, const char* name, const char* text, sint32 start,
                                        bool backward) const = 0;
  // Also the parameter read as a decimal integer (leading blanks and a sign
  // allowed; no digits reads as 0) equal to the number; a value beyond 32
  // bits matches nothing.
  virtual sint32 FindKeyByNumberParameter(sint32 id, const char* name, sint32 number, sint32 start,
                                          bool backward) const = 0;

 protected:
  ~cIEventChannel() override = default;
};

// What the clip event controller hands the events of a pass to: the seventh
// argument is the key list and the eighth the first key to handle.
class cIEventHandler : public cIJQUnknown {
 public:
  virtual void HandleEvents(cIJQUnknown* source, cIJQUnknown* entry, uint32 word0, uint32 word1, float32 time0,
                            float32 time1, cIEventKeyList* keys, uint32 start, uint32 flags) = 0;

 protected:
  ~cIEventHandler() = default;
};

// One key per block of the class's pool.
class cEventKey final : public cIEventKey {
  JQ_FIXED_BLOCK_POOL(cEventKey, 128)

 public:
  static constexpr uint32 kVersion = 5;

  cClassDescriptor GetClassDescriptor() const override { return {"cEventKey", kClsidEventKey, kVersion}; }
  uint32 GetInterfaceId() const override { return kIIDEventKey; }
  bool Read(cAnimReader& in) override;
  bool Write(cAnimWriter& out) override;

  cIEventKey* Clone() const override;
  void SetTime(float32 time) override { mfTime = time; }
  void SetEventId(sint32 id) override { mnEventId = id; }
  void SetParameterText(const char* text) override { mText = text ? text : ""; }
  void SetParameter(const char* name, const char* value) override;
  float32 GetTime() const override { return mfTime; }
  sint32 GetEventId() const override { return mnEventId; }
  const char* GetParameterText() const override { return mText.c_str(); }
  void GetParameter(const char* name, cIJQString& out) const override;

 private:
  ~cEventKey() override = default;

  float32 mfTime = 0.0f;
  sint32 mnEventId = 0;
  std::string mText;
};

// The key operations both list classes share, over the interface `Base`.
template <class Base>
class cEventKeyListImpl : public Base {
 public:
  cIEventKey* GetEventKey(uint32 index) const override { return mKeys[index]; }
  void RemoveEventKey(uint32 index) override;
  void RemoveEventKeysFrom(uint32 index) override;
  void ClearEventKeys() override { RemoveEventKeysFrom(0); }
  sint32 FindEventKey(const cIEventKey* key, uint32 start) const override;
  uint32 GetEventKeyCount() const override { return uint32(mKeys.size()); }

  // Both take a reference.
  virtual void AppendEventKey(cIEventKey* key);
  virtual void InsertEventKeyAt(cIEventKey* key, uint32 index);

 protected:
  ~cEventKeyListImpl() override { ClearEventKeys(); }
  // The list's stored form: descriptor {"cEventKeyList", ..., 1}, the count
  // and each key inline. Reading adds the keys through AddEventKey (a channel
  // sorts them) once the whole list has read; a key stored as class id 0 or
  // a count beyond the bytes left fails the read.
  bool ReadKeys(cAnimReader& in);
  bool WriteKeys(cAnimWriter& out);

  std::vector<cIEventKey*> mKeys;
};

class cEventKeyList final : public cEventKeyListImpl<cIEventKeyList> {
 public:
  static constexpr uint32 kVersion = 1;

  cClassDescriptor GetClassDescriptor() const override { return {"cEventKeyList", kClsidEventKeyList, kVersion}; }
  uint32 GetInterfaceId() const override { return kIIDEventKeyList; }
  bool Read(cAnimReader& in) override { return ReadKeys(in); }
  bool Write(cAnimWriter& out) override { return WriteKeys(out); }
  void AddEventKey(cIEventKey* key) override { AppendEventKey(key); }

 private:
  ~cEventKeyList() override = default;
};

class cEventChannel final : public cEventKeyListImpl<cIEventChannel> {
 public:
  static constexpr uint32 kVersion = 1;

  // 1, the two serializable ids, kIIDEventKeyList and kIIDEventChannel.
  bool QueryInterface(uint32 iid, void** out) override;
  cClassDescriptor GetClassDescriptor() const override { return {"cEventChannel", kClsidEventChannel, kVersion}; }
  uint32 GetInterfaceId() const override { return kIIDEventChannel; }
  // Its descriptor, then the key list's form; the owner is not stored.
  bool Read(cAnimReader& in) override;
  bool Write(cAnimWriter& out) override;
  void AddEventKey(cIEventKey* key) override;

  void SetOwner(cIJQPersistObject* owner) override { SetHolder(owner); }
  cIJQPersistObject* GetOwner() const override { return GetHolder(); }
  sint32 FindFirstKeyAfter(float32 time, sint32 start) const override;
  sint32 FindFirstKeyAtOrAfter(float32 time, sint32 start) const override;
  sint32 FindKeyByEventId(sint32 id, sint32 start, bool backward) const override;
  sint32 FindKeyByTextParameter(sint32 id, const char* name, const char* text, sint32 start,
                                bool backward) const override;
  sint32 FindKeyByNumberParameter(sint32 id, const char* name, sint32 number, sint32 start,
                                  bool backward) const override;

 private:
  ~cEventChannel() override = default;
};

// The searches of an event channel over the keys of any list in time order:
// the first key after (or at or after) a time, and the first key of an id
// that also has the text (or number) as the named parameter when one is
// given.
sint32 EventKeysFindFirstAfter(const cIEventKeyList& keys, float32 time, sint32 start, bool atOrAfter);
sint32 EventKeysFind(const cIEventKeyList& keys, sint32 id, sint32 start, bool backward, const char* name,
                     const char* text, const sint32* number);

class cNullEventHandler final : public cJQUnknown, public cIEventHandler {
 public:
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cJQUnknown::AddRef(); }
  uint32 Release() override { return cJQUnknown::Release(); }
  // Fetches each key from `start` to the end and its event id; nothing else.
  void HandleEvents(cIJQUnknown* source, cIJQUnknown* entry, uint32 word0, uint32 word1, float32 time0,
                    float32 time1, cIEventKeyList* keys, uint32 start, uint32 flags) override;

 private:
  ~cNullEventHandler() override = default;
};

// A parameter text read as a decimal integer: optional blanks and sign, then
// digits (none reads as 0). False when the value does not fit 32 signed bits.
bool ParseEventNumber(const char* text, sint32& out);

cIJQUnknown* NewEventKey();
cIJQUnknown* NewEventKeyList();
cIJQUnknown* NewEventChannel();
cIJQUnknown* NewNullEventHandler();
