#pragma once
// Host names to IPv4 addresses for the HTTP client. Every client owns one
// resolver; the address cache, the queue of pending look-ups and up to three
// look-up threads are process-wide and shared by all resolvers, under one
// lock. Without a listener a name is looked up on the calling thread (or
// taken from the cache while fresh); with one, the look-up is queued for a
// look-up thread and the answer is delivered as kMsgHostResolved by calling
// the listener's DoMessage on that thread.
//
// kMsgHostResolved: data word 2 (Data1) = the address in network byte order
// (0 when the name was not found, or found at 0.0.0.0), data word 3 (Data2) =
// the host name, a cJQString* that lives for the call only.
#include <atomic>

#include "framework/core/JQMessage.h"
#include "framework/core/JQTypes.h"

constexpr uint32 kMsgHostResolved = 0x43544312;
// Seconds a resolved name is reused without a new look-up.
constexpr uint32 kWKAddressLifetime = 1800;
constexpr uint32 kWKLookupThreads = 3;

// Results of Resolve.
enum eWKResolveResult : sint32 {
  kWKResolveFailed = 0,
  kWKResolveAddress = 1,
  kWKResolveQueued = 2,
};

class cWKHostResolver {
 public:
  cWKHostResolver() = default;
  virtual ~cWKHostResolver() = default;
  virtual bool Start() {
    mbStarted = true;
    return true;
  }
  virtual bool Stop() {
    mbStarted = false;
    return true;
  }
  // Interlocked: queued look-ups hold the resolver on the look-up threads.
  virtual uint32 AddRef() { return mnRefCount.fetch_add(1) + 1; }
  virtual uint32 Release();

  // A dotted address is converted (never cached, never looked up): result 1
  // unless it is 0 or the text converts to no address (hexadecimal parts).
  // A cached name younger than its lifetime gives its address: 1. With a
  // listener the look-up is queued: 2. Otherwise the name is looked up here:
  // 0 (address 0) when not found or found at 0.0.0.0, else 1 and the address
  // is cached.
  // Every resolution gets the next look-up id. Names compare without regard
  // to case.
  sint32 Resolve(const char* host, uint32* lookupId, cIJQMessageListener* listener, uint32* address);

  bool IsStarted() const { return mbStarted; }

  // Stores or refreshes a cache entry; lifetime 0 means kWKAddressLifetime.
  static void CacheAddress(const char* host, uint32 address, uint32 lifetimeSeconds);
  // Removes a pending look-up (its listener and resolver references are
  // released); true when it was pending.
  static bool CancelLookup(uint32 lookupId);
  // Ends the look-up threads: every thread is told to stop, idle ones are
  // woken, and the threads that end are joined. With -1 one pass of 250 ms;
  // else passes until no thread is left or the seconds have passed. Returns
  // the number of threads that ended. Also run when the program ends.
  static sint32 WaitForLookupThreads(sint32 seconds);

 private:
  bool mbStarted = false;
  std::atomic<uint32> mnRefCount{0};
};

// The resolver's clock, seconds (WKMonotonicSeconds unless a test sets its
// own; null restores it).
using tWKSecondsClock = uint64 (*)();
void WKSetResolverClock(tWKSecondsClock clock);
