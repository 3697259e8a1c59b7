#pragma once
// Framework messages as the property service, the crash handler and the
// logging service use them: a reference-counted message of a 32-bit type with
// data words and held objects, and the listener that handles one. Data words
// carry pointers in this program, so they are pointer-sized in memory.
#include <cstdint>

#include "framework/core/JQUnknown.h"

constexpr uint32 kCLSIDJQMessage = 0x46DF45E7;
constexpr uint32 kIIDJQMessage = 0xA52294B4;
constexpr uint32 kIIDJQMessage2 = 0x65297976;  // also answered by a message

using JQMessageWord = uintptr_t;

class cIJQMessage : public cIJQUnknown {
 public:
  virtual bool CreateSameType(uint32 iid, void** out) = 0;
  virtual uint32 GetType() = 0;
  virtual void SetType(uint32 type) = 0;
  virtual bool IsSameType(cIJQMessage* other) = 0;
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
  virtual bool QueryObject1(uint32 iid, void** out) = 0;
  virtual void SetObject1(cIJQUnknown* object) = 0;
  virtual bool HasObject2() = 0;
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
  virtual bool DoMessage(cIJQMessage* message) = 0;

 protected:
  ~cIJQMessageListener() = default;
};

// A new, empty message (count 0, no flags) for senders of these subsystems.
cIJQMessage* JQNewPlainMessage();
