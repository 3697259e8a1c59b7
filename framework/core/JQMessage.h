#pragma once
// Framework messages: a reference-counted message object of a 32-bit type with
// four data words and three held objects, the listener that handles one, and
// the flagged message (a message that writes itself to a stream and reads
// itself back; its stream part lives with the streams, see
// framework/util/JQFlaggedMessage.h).
//
// Data words carry pointers in this program, so they are pointer-sized in
// memory; the stream form of a flagged message stores their low 32 bits.
#include <atomic>
#include <cstdint>

#include "framework/core/JQUnknown.h"

constexpr uint32 kCLSIDJQMessage = 0x46DF45E7;
constexpr uint32 kIIDJQMessage = 0xA52294B4;
constexpr uint32 kIIDJQMessage2 = 0x65297976;  // also answered by a message
constexpr uint32 kCLSIDJQFlaggedMessage = 0xFA198BB2;
constexpr uint32 kIIDJQFlaggedMessage = 0x9B522635;

using JQMessageWord = uintptr_t;

// Flag bits of a message.
enum : uint8 {
  kJQMsgFlagType = 0x01,
  kJQMsgFlagData0 = 0x02,
  kJQMsgFlagData1 = 0x04,
  kJQMsgFlagData2 = 0x08,
  kJQMsgFlagData3 = 0x10,
  kJQMsgFlagObject3 = 0x20,
  kJQMsgFlagObject1 = 0x40,
  kJQMsgFlagObject2 = 0x80,
};

class cIJQMessage : public cIJQUnknown {
 public:
  // A new empty message of the same type, queried for `iid`.
  virtual bool CreateSameType(uint32 iid, void** out) = 0;
  virtual uint32 GetType() = 0;
  // Stores the type; the type flag tells whether it is not 0.
  virtual void SetType(uint32 type) = 0;
  virtual bool IsSameType(cIJQMessage* other) = 0;
  // This type < the other's, unsigned.
  virtual bool IsTypeBelow(cIJQMessage* other) = 0;
  virtual bool HasData0() = 0;
  virtual JQMessageWord GetData0() = 0;
  virtual void SetData0(JQMessageWord value) = 0;
  virtual bool HasData1() = 0;
  virtual JQMessageWord GetData1() = 0;
  virtual void SetData1(JQMessageWord value) = 0;
  virtual bool HasData2() = 0;
  virtual JQMessageWord GetData2() = 0;
  virtual void SetData2(JQMessageWord value) = 0;
  virtual bool HasData3() = 0;
  virtual JQMessageWord GetData3() = 0;
  virtual void SetData3(JQMessageWord value) = 0;
  virtual bool HasObject1() = 0;
  // False when object 1 is not set; else its QueryInterface.
  virtual bool QueryObject1(uint32 iid, void** out) = 0;
  // Holds the object by reference (null clears it).
  virtual void SetObject1(cIJQUnknown* object) = 0;
  virtual bool HasObject2() = 0;
  // The held pointer, no reference added.
  virtual cIJQUnknown* GetObject2() = 0;
  virtual void SetObject2(cIJQUnknown* object) = 0;
  virtual bool HasObject3() = 0;
  virtual bool QueryObject3(uint32 iid, void** out) = 0;
  virtual void SetObject3(cIJQUnknown* object) = 0;

 protected:
  ~cIJQMessage() = default;
};

class cIJQMessageListener : public cIJQUnknown {
 public:
  // Handles one message; the servers ignore the answer.
  virtual bool DoMessage(cIJQMessage* message) = 0;

 protected:
  ~cIJQMessageListener() = default;
};

// The standard message. Counting starts at 0; the Release that finds a count
// below 2 destroys it. The count is atomic: a worker thread that posts a
// message drops its reference while the main thread delivers and releases it.
class cJQMessage : public cIJQMessage {
 public:
  cJQMessage() = default;
  virtual ~cJQMessage();
  cJQMessage(const cJQMessage&) = delete;
  cJQMessage& operator=(const cJQMessage&) = delete;

  // Answers 1, kIIDJQMessage and kIIDJQMessage2 with itself.
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override;

  bool CreateSameType(uint32 iid, void** out) override;
  uint32 GetType() override { return mnType; }
  void SetType(uint32 type) override;
  bool IsSameType(cIJQMessage* other) override { return other->GetType() == mnType; }
  bool IsTypeBelow(cIJQMessage* other) override { return mnType < other->GetType(); }
  bool HasData0() override { return (mnFlags & kJQMsgFlagData0) != 0; }
  JQMessageWord GetData0() override { return mWords[0]; }
  void SetData0(JQMessageWord value) override { SetWord(0, value); }
  bool HasData1() override { return (mnFlags & kJQMsgFlagData1) != 0; }
  JQMessageWord GetData1() override { return mWords[1]; }
  void SetData1(JQMessageWord value) override { SetWord(1, value); }
  bool HasData2() override { return (mnFlags & kJQMsgFlagData2) != 0; }
  JQMessageWord GetData2() override { return mWords[2]; }
  void SetData2(JQMessageWord value) override { SetWord(2, value); }
  bool HasData3() override { return (mnFlags & kJQMsgFlagData3) != 0; }
  JQMessageWord GetData3() override { return mWords[3]; }
  void SetData3(JQMessageWord value) override { SetWord(3, value); }
  bool HasObject1() override { return (mnFlags & kJQMsgFlagObject1) != 0; }
  bool QueryObject1(uint32 iid, void** out) override;
  void SetObject1(cIJQUnknown* object) override { SetObject(mpObject1, kJQMsgFlagObject1, object); }
  bool HasObject2() override { return (mnFlags & kJQMsgFlagObject2) != 0; }
  cIJQUnknown* GetObject2() override { return mpObject2; }
  void SetObject2(cIJQUnknown* object) override { SetObject(mpObject2, kJQMsgFlagObject2, object); }
  bool HasObject3() override { return (mnFlags & kJQMsgFlagObject3) != 0; }
  bool QueryObject3(uint32 iid, void** out) override;
  void SetObject3(cIJQUnknown* object) override { SetObject(mpObject3, kJQMsgFlagObject3, object); }

  // Raw access for readers that restore a message as stored: the flag bits
  // and the type go in unchanged (no flag is derived from them).
  uint8 GetFlags() const { return mnFlags; }
  void SetRaw(uint8 flags, uint32 type) {
    mnFlags = flags;
    mnType = type;
  }
  uint32 GetRefCount() const { return mnRefCount.load(); }

 private:
  void SetWord(int index, JQMessageWord value) {
    mWords[index] = value;
    mnFlags = static_cast<uint8>(mnFlags | (kJQMsgFlagData0 << index));
  }
  void SetObject(cIJQUnknown*& slot, uint8 bit, cIJQUnknown* object);

  std::atomic<uint32> mnRefCount{0};
  uint8 mnFlags = 0;
  uint32 mnType = 0;
  JQMessageWord mWords[4] = {};
  cIJQUnknown* mpObject1 = nullptr;
  cIJQUnknown* mpObject2 = nullptr;
  cIJQUnknown* mpObject3 = nullptr;
};

// A new message, count 0 (the first QueryInterface or AddRef gives it its
// first reference).
cJQMessage* JQNewMessage();

class cIJQStreamObject;  // framework/util/JQStream.h

// The flagged message's own interface (kIIDJQFlaggedMessage).
class cIJQFlaggedMessage : public cIJQUnknown {
 public:
  // The object's stream-object part, no reference added.
  virtual cIJQStreamObject* GetStreamObject() = 0;
  virtual uint8 GetFlag() = 0;
  virtual void SetFlag(uint8 flag) = 0;

 protected:
  ~cIJQFlaggedMessage() = default;
};

// The flagged message is made by the module that has the streams; it installs
// its factory here (a new object with count 0 at its message interface), and
// the framework-core director's class kCLSIDJQFlaggedMessage creates through
// it. Without a factory that class creates nothing.
using tJQFlaggedMessageFactory = cIJQMessage* (*)();
void JQSetFlaggedMessageFactory(tJQFlaggedMessageFactory factory);
tJQFlaggedMessageFactory JQGetFlaggedMessageFactory();
