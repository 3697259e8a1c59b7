#pragma once
// A system service that keeps named message queues under 32-bit ids.
#include <map>

#include "framework/core/JQQueue.h"
#include "framework/core/JQSystemService.h"

constexpr uint32 kMessageQueueRegistryService = 0x64FA8434;
constexpr uint32 kCLSIDJQMessageQueueRegistry = 0x452294DF;
constexpr uint32 kIIDJQMessageQueueRegistry = 0x652294BC;
constexpr sint32 kJQMessageQueueRegistryPriority = 5000000;

class cIJQMessageQueueRegistry : public cIJQUnknown {
 public:
  // The queue with a reference; null and false when the id is not registered.
  virtual bool FindQueue(uint32 id, cIJQMessageQueue** out) = 0;
  // Stores the queue by reference; false when the id is taken.
  virtual bool AddQueue(uint32 id, cIJQMessageQueue* queue) = 0;
  // Stores a new empty queue; false when the id is taken.
  virtual bool CreateQueue(uint32 id) = 0;
  // Removes the first entry that holds this queue.
  virtual bool RemoveQueue(cIJQMessageQueue* queue) = 0;
  virtual bool RemoveId(uint32 id) = 0;
  virtual bool Clear() = 0;
  virtual uint32 Count() = 0;

 protected:
  ~cIJQMessageQueueRegistry() = default;
};

class cJQMessageQueueRegistry : public cJQSystemService, public cIJQMessageQueueRegistry {
 public:
  cJQMessageQueueRegistry() : cJQSystemService(kMessageQueueRegistryService, kJQMessageQueueRegistryPriority) {}
  ~cJQMessageQueueRegistry() override = default;

  bool QueryInterface(uint32 iid, void** out) override;
  JQ_SERVICE_REFCOUNT()

  bool FindQueue(uint32 id, cIJQMessageQueue** out) override;
  bool AddQueue(uint32 id, cIJQMessageQueue* queue) override;
  bool CreateQueue(uint32 id) override;
  bool RemoveQueue(cIJQMessageQueue* queue) override;
  bool RemoveId(uint32 id) override;
  bool Clear() override;
  uint32 Count() override;

 private:
  cJQCriticalSection mLock;
  std::map<uint32, cJQRefPtr<cIJQMessageQueue>> mQueues;
};
