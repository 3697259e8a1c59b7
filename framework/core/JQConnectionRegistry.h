#pragma once
// The connection registry: the program-wide store of event links between
// attribute objects. A link {source, source event id, target, target event id}
// is kept twice, in the source's outgoing set and in the target's incoming
// set; both sets are updated before "ConnectionChanged" reaches the two ends,
// so an end that looks at the registry from its notice sees the new state.
// An object loses all its links at its last release. Main thread only.
#include <algorithm>
#include <unordered_map>
#include <vector>

#include "framework/core/JQAttributeObjectIf.h"
#include "framework/core/JQDirector.h"
#include "framework/core/JQSystemService.h"

constexpr uint32 kConnectionRegistryService = 0x5B1E896F;
constexpr sint32 kJQConnectionRegistryPriority = 5000001;
constexpr uint32 kIIDJQConnectionService = 0x1B1E895A;
constexpr uint32 kIIDJQConnectionRegistry = 0xBB254040;
constexpr uint32 kCLSIDJQConnectionRegistry = 0x3B1E8967;
constexpr uint32 kJQConnectionModuleDirectorID = 0x3B1E8612;

// The value of "ConnectionChanged": state 0 linked, 1 unlinked.
class cJQConnectionChangedValue : public cAttributeValue {
 public:
  uint32 mnState = 0;
  cIJQAttributeObject* mpSource = nullptr;
  cIJQAttributeObject* mpTarget = nullptr;
  uint32 mnSourceEventId = 0;
  uint32 mnTargetEventId = 0;

  bool Assign(const cAttributeValue& other) override;
  uint32 GetTypeId() const override { return kTypeIdConnectionChangedValue; }
  uint32 GetObjectSize() const override { return sizeof(cJQConnectionChangedValue); }
  uint32 GetDataSize() const override { return 20; }
  cAttributeValue* CloneInto(void* memory) override { return JQCloneAttributeValueInto(this, memory); }
};

// One end of a link as seen from the other: {other object, other event id}.
struct sJQConnectionEnd {
  cIJQAttributeObject* other = nullptr;
  uint32 otherEventId = 0;
};

class cIJQConnectionCursor : public cIJQUnknown {
 public:
  virtual bool Clone(cIJQConnectionCursor** out) = 0;
  virtual bool Equals(cIJQConnectionCursor* other) = 0;
  // {0, 0} at the end.
  virtual void Get(sJQConnectionEnd* out) = 0;
  virtual void Next() = 0;

 protected:
  ~cIJQConnectionCursor() = default;
};

// A range over the links of one object and event id, taken when asked (later
// changes of the registry do not move it).
struct sJQConnectionRange {
  cJQRefPtr<cIJQUnknown> range;
  cJQRefPtr<cIJQConnectionCursor> begin;
  cJQRefPtr<cIJQConnectionCursor> end;
};

class cIJQConnectionRegistry : public cIJQUnknown {
 public:
  // Every object argument is turned into its attribute-object pointer
  // (kIIDJQAttributeObjectNoRef) first.
  virtual bool Connect(cIJQUnknown* source, uint32 sourceEventId, cIJQUnknown* target, uint32 targetEventId) = 0;
  // Removes the first matching link.
  virtual bool Disconnect(cIJQUnknown* source, uint32 sourceEventId, cIJQUnknown* target, uint32 targetEventId) = 0;
  virtual bool DisconnectAll(cIJQUnknown* object) = 0;
  virtual bool HasOutgoing(cIJQUnknown* object) = 0;
  virtual bool HasIncoming(cIJQUnknown* object) = 0;
  virtual uint32 CountOutgoing(cIJQUnknown* object, uint32 eventId) = 0;
  virtual uint32 CountIncoming(cIJQUnknown* object, uint32 eventId) = 0;
  virtual void GetOutgoing(sJQConnectionRange* out, cIJQUnknown* object, uint32 eventId) = 0;
  virtual void GetIncoming(sJQConnectionRange* out, cIJQUnknown* object, uint32 eventId) = 0;
  virtual bool IsConnected(cIJQUnknown* source, uint32 sourceEventId, cIJQUnknown* target, uint32 targetEventId) = 0;

 protected:
  ~cIJQConnectionRegistry() = default;
};

class cJQConnectionRegistry : public cIJQConnectionRegistry {
 public:
  cJQConnectionRegistry() = default;
  ~cJQConnectionRegistry();
  cJQConnectionRegistry(const cJQConnectionRegistry&) = delete;
  cJQConnectionRegistry& operator=(const cJQConnectionRegistry&) = delete;

  // Answers 1 and kIIDJQConnectionRegistry; counting does nothing (a static
  // object).
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return 1; }
  uint32 Release() override { return 1; }

  bool Connect(cIJQUnknown* source, uint32 sourceEventId, cIJQUnknown* target, uint32 targetEventId) override;
  bool Disconnect(cIJQUnknown* source, uint32 sourceEventId, cIJQUnknown* target, uint32 targetEventId) override;
  bool DisconnectAll(cIJQUnknown* object) override;
  bool HasOutgoing(cIJQUnknown* object) override;
  bool HasIncoming(cIJQUnknown* object) override;
  uint32 CountOutgoing(cIJQUnknown* object, uint32 eventId) override;
  uint32 CountIncoming(cIJQUnknown* object, uint32 eventId) override;
  void GetOutgoing(sJQConnectionRange* out, cIJQUnknown* object, uint32 eventId) override;
  void GetIncoming(sJQConnectionRange* out, cIJQUnknown* object, uint32 eventId) override;
  bool IsConnected(cIJQUnknown* source, uint32 sourceEventId, cIJQUnknown* target, uint32 targetEventId) override;

  // For senders: appends the listeners linked under an event id to `out`, in
  // set order; and a number that changes with every link made or broken.
  void AppendOutgoing(cIJQAttributeObject* object, uint32 eventId, std::vector<sJQConnectionEnd>& out);
  uint64 GetGeneration() const { return mnGeneration; }
  // IsConnected on attribute-object pointers as they are (no query: the
  // target may be gone).
  bool IsLinked(cIJQAttributeObject* source, uint32 sourceEventId, cIJQAttributeObject* target,
                uint32 targetEventId) const;
  // Number of objects with links of each direction.
  size_t OutgoingObjects() const { return mOutgoing.size(); }
  size_t IncomingObjects() const { return mIncoming.size(); }

 private:
  struct sLink {
    uint32 eventId;
    cIJQAttributeObject* other;
    uint32 otherEventId;
  };
  struct sByEventId {
    bool operator()(const sLink& a, const sLink& b) const { return a.eventId < b.eventId; }
  };
  // Sorted by event id; links of one id in the order they were made.
  using tLinks = std::vector<sLink>;
  using tMap = std::unordered_map<cIJQAttributeObject*, tLinks>;
  static std::pair<tLinks::const_iterator, tLinks::const_iterator> EventLinks(const tLinks& links, uint32 eventId) {
    return std::equal_range(links.begin(), links.end(), sLink{eventId, nullptr, 0}, sByEventId());
  }
  // The outgoing links of an object (null when it has none), remembered for
  // the next call from the same object while no link changes.
  const tLinks* OutgoingOf(cIJQAttributeObject* object);

  static bool RemoveLink(tMap& map, cIJQAttributeObject* key, uint32 eventId, cIJQAttributeObject* other,
                         uint32 otherEventId);
  static uint32 Count(const tMap& map, cIJQAttributeObject* key, uint32 eventId);
  static void Range(const tMap& map, sJQConnectionRange* out, cIJQAttributeObject* key, uint32 eventId);
  void Notify(uint32 state, cIJQAttributeObject* source, uint32 sourceEventId, cIJQAttributeObject* target,
              uint32 targetEventId);

  tMap mOutgoing{50};
  tMap mIncoming{50};
  uint64 mnGeneration = 0;
  cIJQAttributeObject* mpLastSource = nullptr;
  const tLinks* mpLastLinks = nullptr;
  uint64 mnLastGeneration = ~uint64(0);
};

// The program-wide registry, built on first use; null once it has been
// destroyed at exit.
cJQConnectionRegistry* JQGetConnectionRegistry();
// The attribute-object pointer of an object (no reference kept), or null.
cIJQAttributeObject* JQAttributeObjectOf(cIJQUnknown* object);

class cIJQConnectionService : public cIJQUnknown {
 public:
  // The registry, no reference added.
  virtual cIJQConnectionRegistry* GetRegistry() = 0;

 protected:
  ~cIJQConnectionService() = default;
};

class cJQConnectionRegistryService : public cJQSystemService, public cIJQConnectionService {
 public:
  cJQConnectionRegistryService() : cJQSystemService(kConnectionRegistryService, kJQConnectionRegistryPriority) {}
  bool QueryInterface(uint32 iid, void** out) override;
  JQ_SERVICE_REFCOUNT()
  cIJQConnectionRegistry* GetRegistry() override { return JQGetConnectionRegistry(); }
};

// The module's director: registers the service, the event bridge and the
// mouse-gesture binder; its start creates the service and registers it with
// the framework.
class cJQConnectionModuleDirector : public cJQCOMDirector {
 public:
  cJQConnectionModuleDirector();
  uint32 GetDirectorId() override { return kJQConnectionModuleDirectorID; }
  bool OnStart(cIJQCOM* com) override;
};
cJQConnectionModuleDirector* JQGetConnectionModuleDirector();
