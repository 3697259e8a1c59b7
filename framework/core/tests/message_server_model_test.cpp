// Both message servers against a reference model, over seeded lives:
// scripted listeners that send, post, post to one listener, cancel,
// register, unregister (themselves and others) and drop listeners from inside
// their handlers, nested tick passes, and destructors that unregister
// themselves, register others or drop others while the server releases them.
// After every step of a life the delivered sequence, the destructions and
// every count (listeners per type, posted and directed queue sizes, live
// listeners, live messages) are compared with the model's.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "framework/core/JQMessageServer.h"
#include "framework/core/JQValueMessageServer.h"

namespace message_server_model {

constexpr int kListeners = 5;
constexpr uint32 kTypes = 4;                // message and listener types 0..3
constexpr uint32 kDestructorTypeBase = 10;  // a destructor registers another listener for 10 + its own index
constexpr int kMaxNesting = 3;              // handlers reacting inside handlers

enum class eOp { kSend, kPost, kPostTo, kCancel, kAdd, kRemove, kRemoveSelf, kDrop, kProcess, kDrain };

struct sOp {
  eOp op;
  uint32 type = 0;
  int who = 0;
  bool flag = false;  // Post: at the front; Drain: the flag
};

struct sReaction {
  uint32 when;  // the message type that triggers it
  sOp op;
  int times;  // how often it fires in one life
};

struct sScript {
  std::vector<sOp> registrations;
  std::vector<sReaction> reactions[kListeners];
  std::vector<sOp> onDestroy[kListeners];
  std::vector<sOp> driver;
};

std::string Describe(const sOp& op) {
  static const char* names[] = {"Send",   "Post",       "PostTo", "Cancel",  "Add",
                                "Remove", "RemoveSelf", "Drop",   "Process", "Drain"};
  std::ostringstream text;
  text << names[static_cast<int>(op.op)] << "(type " << op.type << ", L" << op.who << (op.flag ? ", flag" : "") << ")";
  return text.str();
}

// The callers' side of a life, the same for the real servers and the model:
// operations by listener index, the world's own reference to each listener,
// and what a listener does with a message and when it is destroyed.
class cWorld {
 public:
  explicit cWorld(const sScript& script) : mScript(script) {
    for (int i = 0; i < kListeners; ++i) mFired[i].assign(script.reactions[i].size(), 0);
  }
  virtual ~cWorld() = default;

  virtual void Send(uint32 type, int id) = 0;
  virtual void Post(uint32 type, int id, bool front) = 0;
  virtual void PostTo(uint32 type, int id, int who) = 0;
  virtual void Cancel(int who) = 0;
  virtual void Add(int who, uint32 type) = 0;
  virtual void Remove(int who, uint32 type) = 0;
  virtual void Drop(int who) = 0;  // the world's own reference
  virtual void Process() = 0;
  virtual void SetDrain(bool drain) = 0;

  // Operations on a listener are made only while it lives (a caller may
  // name a listener it does not hold, as an owner names its part); only the
  // world's own reference can be dropped.
  void Run(const sOp& op) {
    bool live = mbLive[op.who];
    switch (op.op) {
      case eOp::kSend:
        Send(op.type, mnNextId++);
        break;
      case eOp::kPost:
        Post(op.type, mnNextId++, op.flag);
        break;
      case eOp::kPostTo:
        if (live) PostTo(op.type, mnNextId++, op.who);
        break;
      case eOp::kCancel:
        if (live) Cancel(op.who);
        break;
      case eOp::kAdd:
        if (live) Add(op.who, op.type);
        break;
      case eOp::kRemove:
        if (live) Remove(op.who, op.type);
        break;
      case eOp::kRemoveSelf:
        Remove(op.who, op.type);
        break;  // from the listener's own destructor
      case eOp::kDrop:
        if (mbHeld[op.who]) {
          mbHeld[op.who] = false;
          Drop(op.who);
        }
        break;
      case eOp::kProcess:
        Process();
        break;
      case eOp::kDrain:
        SetDrain(op.flag);
        break;
    }
  }

  void Heard(int who, uint32 type, int id) {
    log.push_back("L" + std::to_string(who) + ":" + std::to_string(type) + "#" + std::to_string(id) +
                  (mbLive[who] ? "" : "(dead)"));
    if (mnNesting >= kMaxNesting) return;
    ++mnNesting;
    const auto& reactions = mScript.reactions[who];
    for (size_t i = 0; i < reactions.size(); ++i) {
      if (reactions[i].when != type || mFired[who][i] >= reactions[i].times) continue;
      ++mFired[who][i];
      Run(reactions[i].op);
    }
    --mnNesting;
  }

  void Destroyed(int who) {
    log.push_back("~L" + std::to_string(who) + (mbLive[who] ? "" : "(twice)"));
    mbLive[who] = false;
    if (mbTearingDown) return;
    for (const auto& op : mScript.onDestroy[who]) Run(op);
  }

  // Listeners released at one point (the end of a send) may go in any
  // order: runs of destructions are compared as sets.
  std::vector<std::string> NormalizedLog() const {
    std::vector<std::string> out = log;
    for (size_t i = 0; i < out.size();) {
      size_t j = i;
      while (j < out.size() && out[j][0] == '~') ++j;
      std::sort(out.begin() + i, out.begin() + j);
      i = j == i ? i + 1 : j;
    }
    return out;
  }

  std::vector<std::string> log;
  bool mbHeld[kListeners] = {true, true, true, true, true};
  bool mbLive[kListeners] = {true, true, true, true, true};
  bool mbTearingDown = false;

 private:
  const sScript& mScript;
  std::vector<int> mFired[kListeners];
  int mnNesting = 0;
  int mnNextId = 1;
};

// ---- The real servers ----

class cTracker final : public cIJQUnknown {
 public:
  explicit cTracker(int* live) : mpLive(live) { ++*mpLive; }
  ~cTracker() { --*mpLive; }
  bool QueryInterface(uint32, void**) override { return false; }
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override {
    if (mnRefCount < 2) {
      delete this;
      return 0;
    }
    return --mnRefCount;
  }

 private:
  int* mpLive;
  uint32 mnRefCount = 0;
};

class cLifeListener final : public cIJQMessageListener, public cIJQValueMessageListener {
 public:
  cLifeListener(cWorld* world, int who) : mpWorld(world), mnWho(who) {}
  ~cLifeListener() { mpWorld->Destroyed(mnWho); }
  bool QueryInterface(uint32, void**) override { return false; }
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override {
    if (mnRefCount < 2) {
      delete this;
      return 0;
    }
    return --mnRefCount;
  }
  bool DoMessage(cIJQMessage* message) override {
    mpWorld->Heard(mnWho, message->GetType(), static_cast<int>(message->GetData0()));
    return true;
  }
  bool DoMessage(cJQValueMessage* message) override {
    mpWorld->Heard(mnWho, message->mnType, static_cast<int>(message->mnWord1));
    return true;
  }

 private:
  cWorld* mpWorld;
  int mnWho;
  uint32 mnRefCount = 0;
};

class cRealWorld final : public cWorld {
 public:
  cRealWorld(const sScript& script, bool value) : cWorld(script), mbValue(value) {
    if (value)
      mValue = new cJQValueMessageServer();
    else
      mObject = new cJQMessageServer();
    for (int i = 0; i < kListeners; ++i) {
      mRaw[i] = new cLifeListener(this, i);
      mHeldRefs[i] = mRaw[i];
    }
  }
  ~cRealWorld() override { TearDown(); }

  void TearDown() {
    mbTearingDown = true;
    for (auto& held : mHeldRefs) held.Clear();
    mObject.Clear();
    mValue.Clear();
  }

  void Send(uint32 type, int id) override {
    if (mbValue) {
      cJQValueMessage record(type, static_cast<JQValueWord>(id));
      mValue->Send(&record);
    } else {
      mObject->Send(Make(type, id));
    }
  }
  void Post(uint32 type, int id, bool front) override {
    if (mbValue) {
      cJQValueMessage record(type, static_cast<JQValueWord>(id));
      mValue->Post(&record, front);
    } else {
      mObject->Post(Make(type, id), front);
    }
  }
  void PostTo(uint32 type, int id, int who) override {
    if (mbValue) {
      cJQValueMessage record(type, static_cast<JQValueWord>(id));
      mValue->PostTo(&record, mRaw[who]);
    } else {
      mObject->PostTo(Make(type, id), mRaw[who]);
    }
  }
  void Cancel(int who) override {
    if (mbValue)
      mValue->CancelPostsTo(mRaw[who]);
    else
      mObject->CancelPostsTo(mRaw[who]);
  }
  void Add(int who, uint32 type) override {
    if (mbValue)
      mValue->AddListener(mRaw[who], type);
    else
      mObject->AddListener(mRaw[who], type);
  }
  void Remove(int who, uint32 type) override {
    if (mbValue)
      mValue->RemoveListener(mRaw[who], type);
    else
      mObject->RemoveListener(mRaw[who], type);
  }
  void Drop(int who) override { mHeldRefs[who].Clear(); }
  void Process() override {
    if (mbValue)
      mValue->ProcessQueued(0);
    else
      mObject->ProcessQueued(0);
  }
  void SetDrain(bool drain) override {
    if (mbValue)
      mValue->SetDrainQueue(drain);
    else
      mObject->SetDrainQueue(drain);
  }

  size_t ListenerCount(uint32 type) { return mbValue ? mValue->ListenerCount(type) : mObject->ListenerCount(type); }
  uint32 QueueSize() { return mbValue ? mValue->GetQueueSize() : mObject->GetQueueSize(); }
  size_t DirectedCount() { return mbValue ? mValue->DirectedCount() : mObject->DirectedCount(); }

  int mnLiveMessages = 0;  // object messages only

 private:
  cJQRefPtr<cIJQMessage> Make(uint32 type, int id) {
    cJQRefPtr<cIJQMessage> message(JQNewMessage());
    message->SetType(type);
    message->SetData0(static_cast<JQMessageWord>(id));
    message->SetObject1(cJQRefPtr<cTracker>(new cTracker(&mnLiveMessages)).get());
    return message;
  }

  bool mbValue;
  cJQRefPtr<cJQMessageServer> mObject;
  cJQRefPtr<cJQValueMessageServer> mValue;
  cLifeListener* mRaw[kListeners];
  cJQRefPtr<cLifeListener> mHeldRefs[kListeners];
};

// ---- The model ----

class cModelWorld final : public cWorld {
 public:
  cModelWorld(const sScript& script, bool value) : cWorld(script), mbValue(value) {
    for (int& r : mnRefs) r = 1;  // the world's own
  }

  void Send(uint32 type, int id) override { Deliver({type, id}); }
  void Post(uint32 type, int id, bool front) override {
    if (front)
      mPosted.push_front({type, id});
    else
      mPosted.push_back({type, id});
  }
  void PostTo(uint32 type, int id, int who) override {
    mDirected.push_back({who, {type, id}});
    ++mnRefs[who];
  }
  // Removes every pair of the listener; pairs taken out of a running batch
  // shrink it, so that later pairs do not move into it.
  void Cancel(int who) override {
    int dropped = 0;
    int position = 0;
    for (auto it = mDirected.begin(); it != mDirected.end();) {
      if (it->who == who) {
        if (position < mnBatch) --mnBatch;
        it = mDirected.erase(it);
        ++dropped;
      } else {
        ++it;
        ++position;
      }
    }
    while (dropped-- > 0) Release(who);
  }
  void Add(int who, uint32 type) override {
    if (mnDepth != 0) {
      mPending.push_back({true, who, type});
      ++mnRefs[who];
      return;
    }
    mnDepth = 1;
    Insert(who, type);
    mnDepth = 0;
    Replay();
  }
  void Remove(int who, uint32 type) override {
    if (mnDepth != 0) {
      mPending.push_back({false, who, type});
      return;
    }
    mnDepth = 1;
    Erase(who, type);  // a release here runs with the depth raised
    mnDepth = 0;
    Replay();
  }
  void Drop(int who) override { Release(who); }
  void Process() override {
    uint64 limit = mnDelivered + mPosted.size();
    while (!mPosted.empty()) {
      sMsg message = mPosted.front();
      mPosted.pop_front();
      ++mnDelivered;
      Deliver(message);
      if (!mbDrain && mnDelivered >= limit) break;
    }
    if (!mDirected.empty()) DeliverDirected();
  }
  void SetDrain(bool drain) override { mbDrain = drain; }

  size_t ListenerCount(uint32 type) const {
    auto it = mTable.find(type);
    return it == mTable.end() ? 0 : it->second.size();
  }
  size_t QueueSize() const { return mPosted.size(); }
  size_t DirectedCount() const { return mDirected.size(); }

 private:
  struct sMsg {
    uint32 type;
    int id;
  };
  struct sDirected {
    int who;
    sMsg message;
  };
  struct sPending {
    bool add;
    int who;
    uint32 type;
  };

  void Release(int who) {
    if (--mnRefs[who] == 0) Destroyed(who);
  }
  void Insert(int who, uint32 type) {
    auto& list = mTable[type];
    if (std::find(list.begin(), list.end(), who) != list.end()) return;
    list.push_back(who);
    ++mnRefs[who];
  }
  void Erase(int who, uint32 type) {
    auto it = mTable.find(type);
    if (it == mTable.end()) return;
    auto found = std::find(it->second.begin(), it->second.end(), who);
    if (found == it->second.end()) return;
    it->second.erase(found);
    if (it->second.empty()) mTable.erase(it);
    Release(who);
  }
  // Deferred registrations made while the depth was raised, each through the
  // normal path once the depth is back to 0.
  void Replay() {
    if (mbReplaying) return;
    mbReplaying = true;
    while (mnDepth == 0 && !mPending.empty()) {
      sPending p = mPending.front();
      mPending.pop_front();
      if (p.add) {
        Add(p.who, p.type);
        Release(p.who);
      } else {
        Remove(p.who, p.type);
      }
    }
    mbReplaying = false;
  }
  // At the start of a send: every pending change in order, also those made
  // by destructors while these are applied.
  void ApplyPending() {
    if (mPending.empty()) return;
    ++mnDepth;
    while (!mPending.empty()) {
      sPending p = mPending.front();
      mPending.pop_front();
      if (p.add) {
        Insert(p.who, p.type);
        Release(p.who);
      } else {
        Erase(p.who, p.type);
      }
    }
    --mnDepth;
  }
  // Send: the exact type's listeners, then (object messages of a type other
  // than 0) those of type 0, each held during the delivery. The value server
  // releases each listener after its call, the object server all at the end.
  void Deliver(sMsg message) {
    ApplyPending();
    std::vector<int> collected;
    auto append = [&](uint32 type) {
      auto it = mTable.find(type);
      if (it != mTable.end()) collected.insert(collected.end(), it->second.begin(), it->second.end());
    };
    if (!mbValue || message.type != 0) append(message.type);
    if (!mbValue && message.type != 0) append(0);
    for (int who : collected) ++mnRefs[who];
    for (int who : collected) {
      Heard(who, message.type, message.id);
      if (mbValue) Release(who);
    }
    if (!mbValue)
      for (int who : collected) Release(who);
  }
  // A batch is the pairs queued when it began; a nested pass continues it.
  void DeliverDirected() {
    if (mnBatch <= 0) {
      mnBatch = static_cast<int>(mDirected.size());
      if (mnBatch <= 0) {
        --mnBatch;
        return;
      }
    }
    while (mnBatch > 0) {
      --mnBatch;
      if (mDirected.empty()) continue;
      sDirected entry = mDirected.front();
      mDirected.pop_front();
      Heard(entry.who, entry.message.type, entry.message.id);
      Release(entry.who);
    }
    --mnBatch;
  }

  bool mbValue;
  int mnRefs[kListeners];
  std::map<uint32, std::vector<int>> mTable;
  std::deque<sPending> mPending;
  int mnDepth = 0;
  bool mbReplaying = false;
  std::deque<sMsg> mPosted;
  uint64 mnDelivered = 0;
  bool mbDrain = true;
  std::deque<sDirected> mDirected;
  int mnBatch = 0;
};

// ---- Lives ----

sOp RandomOp(std::mt19937& rng, bool inHandler) {
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32>(n)); };
  sOp op{eOp::kSend};
  // Now and then a type that only destructors register listeners for.
  op.type = pick(6) == 0 ? kDestructorTypeBase + static_cast<uint32>(pick(kListeners))
                         : static_cast<uint32>(pick(static_cast<int>(kTypes)));
  op.who = pick(kListeners);
  op.flag = pick(3) == 0;
  int roll = pick(100);
  if (roll < 15)
    op.op = eOp::kSend;
  else if (roll < 32)
    op.op = eOp::kPost;
  else if (roll < 42)
    op.op = eOp::kPostTo;
  else if (roll < (inHandler ? 54 : 46))
    op.op = eOp::kCancel;
  else if (roll < 58) {
    op.op = eOp::kAdd;
    op.type = static_cast<uint32>(pick(static_cast<int>(kTypes)));
  } else if (roll < 72)
    op.op = eOp::kRemove;
  else if (roll < 82)
    op.op = eOp::kDrop;
  else if (roll < 97 || inHandler)
    op.op = eOp::kProcess;
  else
    op.op = eOp::kDrain;
  return op;
}

sScript MakeScript(uint32 seed) {
  std::mt19937 rng(seed);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32>(n)); };
  sScript script;
  for (int who = 0; who < kListeners; ++who) {
    for (int n = 1 + pick(2); n > 0; --n)
      script.registrations.push_back({eOp::kAdd, static_cast<uint32>(pick(static_cast<int>(kTypes))), who});
    for (int n = pick(4); n > 0; --n)
      script.reactions[who].push_back(
          {static_cast<uint32>(pick(static_cast<int>(kTypes))), RandomOp(rng, true), 1 + pick(2)});
    for (int n = pick(3); n > 0; --n) {
      int other = (who + 1 + pick(kListeners - 1)) % kListeners;
      switch (pick(3)) {
        case 0:
          script.onDestroy[who].push_back({eOp::kRemoveSelf, static_cast<uint32>(pick(static_cast<int>(kTypes))), who});
          break;
        case 1:
          script.onDestroy[who].push_back({eOp::kAdd, kDestructorTypeBase + static_cast<uint32>(who), other});
          break;
        default:
          script.onDestroy[who].push_back({eOp::kDrop, 0, other});
          break;
      }
    }
  }
  for (int n = 20 + pick(40); n > 0; --n) script.driver.push_back(RandomOp(rng, false));
  return script;
}

std::string Tail(const std::vector<std::string>& log, size_t from) {
  std::string text;
  for (size_t i = from; i < log.size(); ++i) text += log[i] + " ";
  return text;
}

// Runs one life on the real server and on the model side by side; returns
// the first difference, or an empty text.
std::string RunLife(uint32 seed, bool value) {
  sScript script = MakeScript(seed);
  cRealWorld real(script, value);
  cModelWorld model(script, value);
  for (const auto& op : script.registrations) {
    real.Run(op);
    model.Run(op);
  }
  size_t compared = 0;
  for (size_t step = 0; step < script.driver.size(); ++step) {
    const sOp& op = script.driver[step];
    real.Run(op);
    model.Run(op);
    std::ostringstream where;
    where << "seed " << seed << " step " << step << " " << Describe(op) << ": ";
    auto realLog = real.NormalizedLog();
    auto modelLog = model.NormalizedLog();
    if (realLog != modelLog)
      return where.str() + "delivered\n  real:  " + Tail(realLog, compared) + "\n  model: " + Tail(modelLog, compared);
    compared = realLog.size();
    for (uint32 type : {0u, 1u, 2u, 3u}) {
      if (real.ListenerCount(type) != model.ListenerCount(type))
        return where.str() + "listeners of type " + std::to_string(type) + " " +
               std::to_string(real.ListenerCount(type)) + " vs " + std::to_string(model.ListenerCount(type));
    }
    for (uint32 who = 0; who < kListeners; ++who) {
      uint32 type = kDestructorTypeBase + who;
      if (real.ListenerCount(type) != model.ListenerCount(type))
        return where.str() + "listeners of type " + std::to_string(type);
    }
    if (real.QueueSize() != model.QueueSize())
      return where.str() + "queue size " + std::to_string(real.QueueSize()) + " vs " +
             std::to_string(model.QueueSize());
    if (real.DirectedCount() != model.DirectedCount())
      return where.str() + "directed " + std::to_string(real.DirectedCount()) + " vs " +
             std::to_string(model.DirectedCount());
    for (int who = 0; who < kListeners; ++who)
      if (real.mbLive[who] != model.mbLive[who]) return where.str() + "life of L" + std::to_string(who);
    if (!value && real.mnLiveMessages != static_cast<int>(model.QueueSize() + model.DirectedCount()))
      return where.str() + "live messages " + std::to_string(real.mnLiveMessages);
  }
  // Once the world and the server let go, nothing is left.
  real.TearDown();
  for (int who = 0; who < kListeners; ++who)
    if (real.mbLive[who]) return "seed " + std::to_string(seed) + ": L" + std::to_string(who) + " outlived the server";
  if (real.mnLiveMessages != 0) return "seed " + std::to_string(seed) + ": messages outlived the server";
  for (const auto& entry : real.log)
    if (entry.find('(') != std::string::npos) return "seed " + std::to_string(seed) + ": " + entry;
  return "";
}

TEST(MessageServerModel, SeededLivesMatchTheModel) {
  for (bool value : {false, true}) {
    int failures = 0;
    for (uint32 seed = 1; seed <= 3000 && failures < 3; ++seed) {
      std::string difference = RunLife(seed, value);
      if (!difference.empty()) {
        ++failures;
        ADD_FAILURE() << (value ? "value server, " : "object server, ") << difference;
      }
    }
  }
}

}  // namespace message_server_model
