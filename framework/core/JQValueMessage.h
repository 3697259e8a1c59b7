#pragma once
// Value messages: 16-byte records {type, three words} that senders build on
// the stack and send or post by pointer; nothing about them is counted. The
// words carry pointers in this program (a clipboard, a window), so they are
// pointer-sized in memory.
#include <cstdint>

#include "framework/core/JQSystemService.h"
#include "framework/core/JQUnknown.h"

constexpr uint32 kValueMessageServerService = kServiceIdValueMessageServer;  // 0x64063387
constexpr uint32 kCLSIDJQValueMessageServer = 0x04063236;

using JQValueWord = uintptr_t;

struct cJQValueMessage {
  uint32 mnType = 0;  // 0 means none
  JQValueWord mnWord1 = 0;
  JQValueWord mnWord2 = 0;
  JQValueWord mnWord3 = 0;

  cJQValueMessage() = default;
  cJQValueMessage(uint32 type, JQValueWord word1 = 0, JQValueWord word2 = 0, JQValueWord word3 = 0)
      : mnType(type), mnWord1(word1), mnWord2(word2), mnWord3(word3) {}
  bool operator==(const cJQValueMessage& other) const {
    return mnType == other.mnType && mnWord1 == other.mnWord1 && mnWord2 == other.mnWord2 &&
           mnWord3 == other.mnWord3;
  }
  bool operator!=(const cJQValueMessage& other) const { return !(*this == other); }
};

class cIJQValueMessageListener : public cIJQUnknown {
 public:
  // The record belongs to the caller and is valid only during the call; the
  // answer is ignored by the server.
  virtual bool DoMessage(cJQValueMessage* message) = 0;

 protected:
  ~cIJQValueMessageListener() = default;
};

class cIJQValueMessageServer : public cIJQUnknown {
 public:
  // Delivers at once, on the calling thread, to the listeners of the record's
  // type (a record of type 0 reaches nobody).
  virtual bool Send(cJQValueMessage* message) = 0;
  // Queues a copy (front or back) for delivery on the main thread's tick.
  virtual bool Post(const cJQValueMessage* message, bool atFront) = 0;
  virtual bool AddListener(cIJQValueMessageListener* listener, uint32 type) = 0;
  virtual bool RemoveListener(cIJQValueMessageListener* listener, uint32 type) = 0;
  // Queues a copy for one listener (held by reference until delivered or
  // cancelled).
  virtual bool PostTo(const cJQValueMessage* message, cIJQValueMessageListener* listener) = 0;
  virtual bool CancelPostsTo(cIJQValueMessageListener* listener) = 0;
  virtual bool ProcessQueued(uint32 tick) = 0;
  virtual uint32 GetQueueSize() = 0;
  virtual bool SetDrainQueue(bool drain) = 0;

 protected:
  ~cIJQValueMessageServer() = default;
};

// The value-message server of the running framework (no reference added;
// valid while the framework holds the service); null without one.
cIJQValueMessageServer* JQGetValueMessageServer();
