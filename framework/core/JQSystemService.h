#pragma once
// System services: long-lived objects with a 32-bit service id and a priority
// that the framework registers, starts in priority bands, ticks, idles and
// stops; the holder that looks a service up by service id and interface id;
// and the cached accessors built on it.
//
// A service with an interface of its own:
//
//   class cMyService : public cJQSystemService, public cIJQMyService {
//    public:
//     cMyService() : cJQSystemService(kMyServiceId, kMyPriority) {}
//     bool QueryInterface(uint32 iid, void** out) override {
//       if (iid == kIIDMyService) { *out = static_cast<cIJQMyService*>(this); AddRef(); return true; }
//       return cJQSystemService::QueryInterface(iid, out);
//     }
//     JQ_SERVICE_REFCOUNT()   // AddRef/Release of the service base
//     ...
//   };
#include "framework/core/JQUnknown.h"

constexpr uint32 kIIDJQSystemService = 0x287FB697;

// Priority bands: the system band is kJQSystemBandLowest and above (started
// highest first), the application band kJQAppBandHighest down to
// kJQAppBandLowest, the late band below that. Stops run in reverse order.
constexpr sint32 kJQSystemBandLowest = -1999999;
constexpr sint32 kJQAppBandHighest = -2000000;
constexpr sint32 kJQAppBandLowest = -2999999;
constexpr sint32 kJQPriorityCOM = 10000000;
constexpr sint32 kJQPriorityAllocator = 9000000;
constexpr sint32 kJQPriorityApp = -2000000;

class cIJQSystemService : public cIJQUnknown {
 public:
  virtual uint32 GetServiceId() = 0;
  virtual void SetServiceId(uint32 id) = 0;
  virtual sint32 GetPriority() = 0;
  virtual bool IsRunning() = 0;
  virtual void SetRunning(bool running) = 0;
  virtual bool Start() = 0;
  virtual bool Stop() = 0;
  virtual bool Tick(uint32 passNumber) = 0;
  virtual bool Idle(uint32 idlePassNumber) = 0;
  virtual sint32 GetTickPriority() = 0;

 protected:
  ~cIJQSystemService() = default;
};

// The base of every service: locked counting (the object deletes itself at
// its last Release), the service id, the priority, the tick priority (equal to
// the priority unless given) and the running flag. Start, Stop, Tick and Idle
// answer true and do nothing.
class cJQSystemService : public cIJQSystemService, public cJQUnknownMT {
 public:
  cJQSystemService(uint32 serviceId, sint32 priority)
      : mnServiceId(serviceId), mnPriority(priority), mnTickPriority(priority) {}
  cJQSystemService(uint32 serviceId, sint32 priority, sint32 tickPriority)
      : mnServiceId(serviceId), mnPriority(priority), mnTickPriority(tickPriority) {}
  ~cJQSystemService() override = default;

  // Answers kIIDJQSystemService with the service; other ids go to the
  // reference-count part, which answers kIIDJQUnknown.
  bool QueryInterface(uint32 iid, void** out) override {
    if (iid == kIIDJQSystemService) {
      *out = static_cast<cIJQSystemService*>(this);
      AddRef();
      return true;
    }
    return cJQUnknownMT::QueryInterface(iid, out);
  }
  uint32 AddRef() override { return cJQUnknownMT::AddRef(); }
  uint32 Release() override { return cJQUnknownMT::Release(); }

  uint32 GetServiceId() override { return mnServiceId; }
  void SetServiceId(uint32 id) override { mnServiceId = id; }
  sint32 GetPriority() override { return mnPriority; }
  bool IsRunning() override { return mbRunning; }
  void SetRunning(bool running) override { mbRunning = running; }
  bool Start() override { return true; }
  bool Stop() override { return true; }
  bool Tick(uint32) override { return true; }
  bool Idle(uint32) override { return true; }
  sint32 GetTickPriority() override { return mnTickPriority; }

 protected:
  uint32 mnServiceId;
  sint32 mnPriority;
  sint32 mnTickPriority;
  bool mbRunning = false;
};

// For a service class that adds interfaces of its own: routes AddRef and
// Release of every interface to the service base.
#define JQ_SERVICE_REFCOUNT()                                            \
  uint32 AddRef() override { return cJQSystemService::AddRef(); }       \
  uint32 Release() override { return cJQSystemService::Release(); }

// Looks a service up through the framework (LookupService) when one is set.
// Null when there is no framework or no such service. Releases the reference
// when it goes.
template <class T>
class cJQServicePtr : public cJQRefPtr<T> {
 public:
  cJQServicePtr(uint32 serviceId, uint32 iid);
};

// Asks the framework for a service; false without a framework. On success
// *out holds a reference for the caller.
bool JQLookupService(uint32 serviceId, uint32 iid, void** out);

template <class T>
cJQServicePtr<T>::cJQServicePtr(uint32 serviceId, uint32 iid) {
  T* p = nullptr;
  if (JQLookupService(serviceId, iid, reinterpret_cast<void**>(&p))) this->Attach(p);
}

// The service table's generation: it changes whenever a service is
// registered or unregistered or another framework is installed, so that
// cached accessors never hand out a service that has left the table. Read
// inline: hot paths check it on every call.
extern std::atomic<uint32> gJQServiceTableGeneration;
inline uint32 JQServiceTableGeneration() { return gJQServiceTableGeneration.load(std::memory_order_acquire); }
void JQBumpServiceTableGeneration();

// A cached accessor: a call keeps what the lookup found, a plain pointer (no
// reference) or none, together with the table's generation, and looks the
// service up again once the table has changed (a service that comes later
// is registered, which changes the table).
//
//   cIJQFoo* JQGetFoo() { static sJQServiceCache<cIJQFoo> cache; return JQCachedService(cache, kFooId, kIIDFoo); }
template <class T>
struct sJQServiceCache {
  T* mpService = nullptr;
  uint32 mnGeneration = 0;
  bool mbLookedUp = false;
};

template <class T>
T* JQCachedService(sJQServiceCache<T>& cache, uint32 serviceId, uint32 iid) {
  const uint32 generation = JQServiceTableGeneration();
  if (!cache.mbLookedUp || cache.mnGeneration != generation) {
    cJQServicePtr<T> holder(serviceId, iid);
    cache.mpService = holder.get();
    cache.mnGeneration = generation;
    cache.mbLookedUp = true;
  }
  return cache.mpService;
}

// Service and interface ids of the services reached through holders and
// cached accessors across the program.
constexpr uint32 kServiceIdValueMessageServer = 0x64063387, kIIDJQValueMessageServer = 0xC1085722;
constexpr uint32 kServiceIdMessageServer = 0x04FA845B, kIIDJQMessageServer = 0x652294C7;
constexpr uint32 kServiceIdSpy = 0x8BF5E368, kIIDJQSpy = 0x8BF5E36D;
constexpr uint32 kServiceIdProduct = 0x8414A2C2, kIIDProductService = 0x6054A2FB;
constexpr uint32 kServiceIdGraphicsCanvas = 0xC416025C, kIIDGraphicsCanvas = 0x0073283C;
constexpr uint32 kServiceIdResourceManager = 0x056B906E, kIIDJQResourceManager = 0x656B8EFC;
constexpr uint32 kServiceIdWinMgr = 0xA417445E, kIIDJQWinMgr = 0x000005A4;
constexpr uint32 kServiceIdWinCtrlMgr = 0xC2C2EB0F, kIIDJQWinCtrlMgr = 0x22C2EB1F;
constexpr uint32 kServiceIdAudio = 0x23CECBA0, kIIDAudioService = 0x106077D2;
constexpr uint32 kServiceIdFontManager = 0x20673960, kIIDFontManager = 0x00673960;
constexpr uint32 kServiceIdDirectory = 0x2073215D, kIIDJQDirectoryService = 0xE0203660;
constexpr uint32 kServiceIdLocale = 0x441E5070, kIIDJQLocaleService = 0x0054B7D5;
constexpr uint32 kServiceIdSoundFile = 0x1AF85BFB, kIIDSoundFileService = 0x3AF85BB7;
constexpr uint32 kServiceIdAllocator = 0x3ae4bea3, kIIDJQAllocator = 0x3ae4beab;
constexpr uint32 kIIDPersistProduct = 0x9AF5E924;  // on kServiceIdResourceManager
constexpr uint32 kServiceIdGraphicsOutputWindow = 0xFB6372EE, kIIDGraphicsOutputWindow = 0x5B637209;
constexpr uint32 kServiceIdUIScriptManager = 0x5A356E15, kIIDUIScriptManager = 0xFA3562FA;
constexpr uint32 kServiceIdPatternCatalog = 0x8C8CC5ED, kIIDPatternCatalog = 0x4C8CC5AB;
constexpr uint32 kServiceIdLog = 0x09B69C4E, kIIDJQLogService = 0x09B69C46;
constexpr uint32 kServiceIdDictionary = 0x25076B9E, kIIDJQDictionary = 0xA237613C;
constexpr uint32 kServiceIdPackageRegistry = 0x0DC7057A, kIIDPackageRegistry = 0xCDB467AE;
