#include "net/http/WKHostResolver.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "framework/core/JQString.h"
#include "framework/core/JQThread.h"
#include "net/http/WKSocket.h"
#include "net/http/WKSocketAddress.h"
#include "platform/net/JQWinSock.h"

namespace {

struct sCacheEntry {
  uint32 address;
  uint32 lifetime;
  uint64 stored;
};

struct sPending {
  cWKHostResolver* resolver = nullptr;  // holds a reference
  uint32 id = 0;
  cJQString name;
  cIJQMessageListener* listener = nullptr;  // holds a reference
};

struct sSlot {
  cJQThread* thread = nullptr;
  bool idle = false;
  bool wake = false;
  bool stop = false;
};

struct sResolverState {
  std::mutex lock;
  std::condition_variable changed;  // work queued, a thread woken or ended
  std::map<std::string, sCacheEntry> cache;
  std::list<sPending> pending;
  uint32 lastId = 0;
  sSlot slots[kWKLookupThreads];
  // Threads that have ended on their own and are still to be joined.
  std::vector<cJQThread*> ended;
};

// Never destroyed: a look-up thread still busy when the program ends may
// use it after the static objects have gone.
sResolverState& State() {
  static sResolverState* state = new sResolverState;
  return *state;
}

std::atomic<tWKSecondsClock> gClock{nullptr};

// A lifetime is time that has passed: the monotonic clock, which setting the
// calendar clock leaves alone.
uint64 Now() {
  if (tWKSecondsClock clock = gClock.load()) return clock();
  return WKMonotonicSeconds();
}

std::string Lower(const char* text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

uint32 NextIdLocked(sResolverState& st) { return ++st.lastId; }

// The name look-up: true with an address to connect to. An answer of
// 0.0.0.0 (what a hosts file that blocks a name gives) names no host: on this
// system a connect to it reaches the local machine, so it is not found.
bool LookUp(const char* name, uint32* address) {
  uint32 found = 0;
  if (nJQWin::JQGetHostAddress(name, &found) != 0 || found == 0) return false;
  *address = found;
  return true;
}

void ReleaseRecord(sPending& record) {
  if (record.listener) record.listener->Release();
  if (record.resolver) record.resolver->Release();
  record.listener = nullptr;
  record.resolver = nullptr;
}

void JoinEnded(std::vector<cJQThread*>& threads) {
  for (cJQThread* thread : threads) {
    thread->Join();
    delete thread;
  }
  threads.clear();
}

void CacheLocked(sResolverState& st, const char* host, uint32 address, uint32 lifetime) {
  st.cache[Lower(host)] = sCacheEntry{address, lifetime ? lifetime : kWKAddressLifetime, Now()};
}

uint32 LookupThread(void* userData) {
  const size_t index = reinterpret_cast<uintptr_t>(userData);
  sResolverState& st = State();
  std::unique_lock lk(st.lock);
  sSlot& slot = st.slots[index];
  while (!slot.stop) {
    if (st.pending.empty()) {
      size_t inUse = 0;
      for (const sSlot& s : st.slots) inUse += s.thread ? 1 : 0;
      if (inUse > 1) break;
      // Idle: wait until new work wakes this thread (a wake given before the
      // wait starts is kept in the flag, so none is lost).
      slot.idle = true;
      st.changed.wait(lk, [&] { return slot.wake || slot.stop; });
      slot.idle = false;
      slot.wake = false;
      continue;
    }
    sPending record = std::move(st.pending.front());
    st.pending.pop_front();
    lk.unlock();
    if (record.listener) {
      uint32 address = 0;
      if (LookUp(record.name.ToChar(), &address)) {
        std::lock_guard cacheLock(st.lock);
        CacheLocked(st, record.name.ToChar(), address, kWKAddressLifetime);
      }
      cJQRefPtr<cJQMessage> message(JQNewMessage());
      message->SetType(kMsgHostResolved);
      message->SetData1(address);
      message->SetData2(reinterpret_cast<JQMessageWord>(&record.name));
      record.listener->DoMessage(message);
    }
    ReleaseRecord(record);
    lk.lock();
  }
  // Ending: the slot is freed and the thread object waits to be joined.
  st.ended.push_back(slot.thread);
  slot.thread = nullptr;
  slot.idle = false;
  slot.wake = false;
  st.changed.notify_all();
  return 0;
}

// Makes sure a look-up thread will take the queued work (under the lock):
// wakes an idle one, or starts one in a free slot; with all three busy, one of
// them takes it.
void EnsureThreadLocked(sResolverState& st) {
  for (sSlot& slot : st.slots) {
    if (slot.thread && slot.idle) {
      slot.idle = false;
      slot.wake = true;
      st.changed.notify_all();
      return;
    }
  }
  for (size_t i = 0; i < kWKLookupThreads; ++i) {
    sSlot& slot = st.slots[i];
    if (slot.thread) continue;
    auto* thread = new cJQThread;
    slot.thread = thread;
    slot.stop = false;
    slot.idle = false;
    slot.wake = false;
    thread->SetName("HostLookup");
    if (!thread->Start(LookupThread, reinterpret_cast<void*>(static_cast<uintptr_t>(i)))) {
      slot.thread = nullptr;
      delete thread;
      continue;
    }
    return;
  }
}

// Ends the look-up threads when the program ends.
struct sExitGuard {
  ~sExitGuard() { cWKHostResolver::WaitForLookupThreads(-1); }
} gExitGuard;

}  // namespace

void WKSetResolverClock(tWKSecondsClock clock) { gClock.store(clock); }

uint32 cWKHostResolver::Release() {
  uint32 result = mnRefCount.fetch_sub(1) - 1;
  if (result == 0) delete this;
  return result;
}

sint32 cWKHostResolver::Resolve(const char* host, uint32* lookupId, cIJQMessageListener* listener, uint32* address) {
  if (address) *address = 0;
  if (!host) return kWKResolveFailed;
  sResolverState& st = State();
  if (IsDottedAddress(host)) {
    // Texts inet_addr takes but the text-to-address rule does not (numbers in
    // hexadecimal) convert to the all-ones value, which is no address.
    uint32 value = AddressFromText(host);
    if (value == nJQWin::JQ_INADDR_NONE) value = 0;
    {
      std::lock_guard lk(st.lock);
      uint32 id = NextIdLocked(st);
      if (lookupId) *lookupId = id;
    }
    if (address) *address = value;
    return value != 0 ? kWKResolveAddress : kWKResolveFailed;
  }
  const std::string key = Lower(host);
  std::vector<cJQThread*> ended;
  {
    std::lock_guard lk(st.lock);
    auto it = st.cache.find(key);
    if (it != st.cache.end()) {
      // Fresh while younger than its lifetime; one stored at a later moment
      // than the clock now reads (a clock set back) is not.
      const uint64 now = Now();
      if (now >= it->second.stored && now - it->second.stored < it->second.lifetime) {
        if (address) *address = it->second.address;
        uint32 id = NextIdLocked(st);
        if (lookupId) *lookupId = id;
        return kWKResolveAddress;
      }
      st.cache.erase(it);
    }
    if (listener) {
      sPending record;
      record.id = NextIdLocked(st);
      record.name = host;
      record.resolver = this;
      AddRef();
      record.listener = listener;
      listener->AddRef();
      if (lookupId) *lookupId = record.id;
      st.pending.push_back(std::move(record));
      ended.swap(st.ended);
      EnsureThreadLocked(st);
    }
  }
  if (listener) {
    JoinEnded(ended);
    return kWKResolveQueued;
  }
  uint32 found = 0;
  const bool ok = LookUp(host, &found);
  std::lock_guard lk(st.lock);
  uint32 id = NextIdLocked(st);
  if (lookupId) *lookupId = id;
  if (!ok) return kWKResolveFailed;
  if (address) *address = found;
  CacheLocked(st, host, found, kWKAddressLifetime);
  return kWKResolveAddress;
}

void cWKHostResolver::CacheAddress(const char* host, uint32 address, uint32 lifetimeSeconds) {
  if (!host) return;
  sResolverState& st = State();
  std::lock_guard lk(st.lock);
  CacheLocked(st, host, address, lifetimeSeconds);
}

bool cWKHostResolver::CancelLookup(uint32 lookupId) {
  sResolverState& st = State();
  sPending record;
  {
    std::lock_guard lk(st.lock);
    auto it = st.pending.begin();
    while (it != st.pending.end() && it->id != lookupId) ++it;
    if (it == st.pending.end()) return false;
    record = std::move(*it);
    st.pending.erase(it);
  }
  ReleaseRecord(record);
  return true;
}

sint32 cWKHostResolver::WaitForLookupThreads(sint32 seconds) {
  sResolverState& st = State();
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  sint32 endedCount = 0;
  {
    std::lock_guard lk(st.lock);
    for (sSlot& slot : st.slots) slot.stop = true;
    st.changed.notify_all();
  }
  for (;;) {
    std::vector<cJQThread*> ended;
    bool anyLeft;
    {
      std::unique_lock lk(st.lock);
      auto noneLeft = [&] {
        for (const sSlot& slot : st.slots)
          if (slot.thread) return false;
        return true;
      };
      // A pass: give the threads up to 250 ms to end.
      st.changed.wait_for(lk, std::chrono::milliseconds(250), noneLeft);
      ended.swap(st.ended);
      anyLeft = !noneLeft();
    }
    endedCount += static_cast<sint32>(ended.size());
    JoinEnded(ended);
    if (seconds < 0 || !anyLeft) break;
    if (Clock::now() - start >= std::chrono::seconds(seconds)) break;
  }
  std::lock_guard lk(st.lock);
  for (sSlot& slot : st.slots) slot.stop = false;
  return endedCount;
}
