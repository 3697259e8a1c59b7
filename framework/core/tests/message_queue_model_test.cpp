// The locked queues and the queue registry against list and map models over
// seeded runs of every operation, comparing after each one its answer, the
// queue's whole order, every message's reference count and (for records) the
// pointers handed out by FrontRecord and BackRecord; then producers and
// consumers on several threads (run under ThreadSanitizer too) through the
// queues, the registry and both message servers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <list>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/core/JQMessageServer.h"
#include "framework/core/JQQueueRegistry.h"
#include "framework/core/JQValueMessageServer.h"

namespace message_queue_model {

// ---- cJQMessageQueue ----

// A pool of messages the run pushes (the same one may be queued several
// times); each is told apart by its data word 0.
struct sMessagePool {
  std::vector<cJQRefPtr<cJQMessage>> messages;
  explicit sMessagePool(std::mt19937& rng) {
    for (int i = 0; i < 8; ++i) {
      cJQRefPtr<cJQMessage> m(JQNewMessage());
      m->SetType(rng() % 4);
      m->SetData0(static_cast<JQMessageWord>(i));
      messages.push_back(m);
    }
  }
};

std::string Contents(const std::list<int>& model, const sMessagePool& pool) {
  std::string text;
  for (int i : model) text += std::to_string(pool.messages[i]->GetType()) + "#" + std::to_string(i) + " ";
  return text;
}

// Takes the queue's contents out and puts them back, keeping every count.
std::string Contents(cJQMessageQueue& queue) {
  std::vector<cIJQMessage*> taken;
  cIJQMessage* m = nullptr;
  while (queue.PopFront(&m)) taken.push_back(m);
  std::string text;
  for (cIJQMessage* t : taken) {
    text += std::to_string(t->GetType()) + "#" + std::to_string(t->GetData0()) + " ";
    queue.PushBack(t);
    t->Release();
  }
  return text;
}

TEST(MessageQueueModel, SeededOperationsMatchAListModel) {
  for (uint32 seed = 1; seed <= 300; ++seed) {
    std::mt19937 rng(seed);
    sMessagePool pool(rng);
    std::list<int> model;  // pool indices, front first
    cJQRefPtr<cJQMessageQueue> queue(new cJQMessageQueue());
    auto typeOf = [&](int i) { return pool.messages[i]->GetType(); };
    auto idOf = [](cIJQMessage* m) { return m ? static_cast<int>(m->GetData0()) : -1; };
    for (int step = 0; step < 120; ++step) {
      int op = static_cast<int>(rng() % 19);
      int pick = static_cast<int>(rng() % pool.messages.size());
      uint32 type = rng() % 5;  // type 4 is never queued
      cIJQMessage* like = pool.messages[pick].get();
      std::ostringstream where;
      where << "seed " << seed << " step " << step << " op " << op;
      auto firstOf = [&](uint32 t) {
        return std::find_if(model.begin(), model.end(), [&](int i) { return typeOf(i) == t; });
      };
      auto lastOf = [&](uint32 t) {
        auto r = std::find_if(model.rbegin(), model.rend(), [&](int i) { return typeOf(i) == t; });
        return r == model.rend() ? model.end() : std::prev(r.base());
      };
      cIJQMessage* out = nullptr;
      switch (op) {
        case 0:
        case 1:
          EXPECT_TRUE(queue->PushBack(like)) << where.str();
          model.push_back(pick);
          break;
        case 2:
          EXPECT_TRUE(queue->PushFront(like)) << where.str();
          model.push_front(pick);
          break;
        case 3:
        case 4: {
          auto it = op == 3 ? firstOf(type) : lastOf(type);
          EXPECT_EQ(op == 3 ? queue->RemoveFirstOfType(type) : queue->RemoveLastOfType(type), it != model.end())
              << where.str();
          if (it != model.end()) model.erase(it);
          break;
        }
        case 5:
        case 6: {
          auto it = op == 5 ? firstOf(like->GetType()) : lastOf(like->GetType());
          EXPECT_EQ(op == 5 ? queue->RemoveFirstLike(like) : queue->RemoveLastLike(like), it != model.end())
              << where.str();
          if (it != model.end()) model.erase(it);
          break;
        }
        case 7:
        case 8: {
          uint32 t = op == 7 ? type : like->GetType();
          auto n =
              static_cast<uint32>(std::count_if(model.begin(), model.end(), [&](int i) { return typeOf(i) == t; }));
          EXPECT_EQ(op == 7 ? queue->RemoveAllOfType(t) : queue->RemoveAllLike(like), n) << where.str();
          model.remove_if([&](int i) { return typeOf(i) == t; });
          break;
        }
        case 9:
          if (rng() % 4 == 0) {
            EXPECT_EQ(queue->Clear(), model.size()) << where.str();
            model.clear();
          }
          break;
        case 10:
          EXPECT_EQ(queue->FrontType(), model.empty() ? 0u : typeOf(model.front())) << where.str();
          EXPECT_EQ(queue->BackType(), model.empty() ? 0u : typeOf(model.back())) << where.str();
          break;
        case 11:
          EXPECT_EQ(queue->ContainsType(type), firstOf(type) != model.end()) << where.str();
          break;
        case 12:
        case 13: {
          bool front = op == 12;
          EXPECT_EQ(front ? queue->PeekFront(&out) : queue->PeekBack(&out), !model.empty()) << where.str();
          EXPECT_EQ(idOf(out), model.empty() ? -1 : (front ? model.front() : model.back())) << where.str();
          if (out) out->Release();
          break;
        }
        case 14: {
          auto it = firstOf(like->GetType());
          EXPECT_EQ(queue->FindLike(like, &out), it != model.end()) << where.str();
          EXPECT_EQ(idOf(out), it == model.end() ? -1 : *it) << where.str();
          if (out) out->Release();
          break;
        }
        case 15:
        case 16: {
          bool front = op == 15;
          EXPECT_EQ(front ? queue->PopFront(&out) : queue->PopBack(&out), !model.empty()) << where.str();
          EXPECT_EQ(idOf(out), model.empty() ? -1 : (front ? model.front() : model.back())) << where.str();
          if (out) out->Release();
          if (!model.empty()) front ? model.pop_front() : model.pop_back();
          break;
        }
        case 17: {
          auto it = firstOf(like->GetType());
          EXPECT_EQ(queue->TakeLike(like, &out), it != model.end()) << where.str();
          EXPECT_EQ(idOf(out), it == model.end() ? -1 : *it) << where.str();
          if (out) out->Release();
          if (it != model.end()) model.erase(it);
          break;
        }
        default:
          EXPECT_EQ(queue->Count(), model.size()) << where.str();
          break;
      }
      ASSERT_EQ(Contents(*queue), Contents(model, pool)) << where.str();
      // Each message: the pool's reference and one per queued copy.
      for (size_t i = 0; i < pool.messages.size(); ++i) {
        auto copies = static_cast<uint32>(std::count(model.begin(), model.end(), static_cast<int>(i)));
        ASSERT_EQ(pool.messages[i]->GetRefCount(), 1 + copies) << where.str() << " message " << i;
      }
    }
    queue.Clear();
    for (auto& m : pool.messages) EXPECT_EQ(m->GetRefCount(), 1u) << "seed " << seed << ": the queue released all";
  }
}

// ---- cJQLockedQueue ----

struct sNode {
  cJQValueMessage record;
  int id;  // the model's own name for this queued copy
};

TEST(LockedQueueModel, SeededOperationsMatchAListModel) {
  for (uint32 seed = 1; seed <= 300; ++seed) {
    std::mt19937 rng(seed);
    std::list<sNode> model;
    cJQRefPtr<cJQLockedQueue> queue(new cJQLockedQueue());
    // Pointers handed out by FrontRecord / BackRecord, by the copy they point
    // at: valid as long as that copy stays queued.
    std::map<int, const cJQValueMessage*> handedOut;
    int nextId = 0;
    auto randomRecord = [&] {
      // Small ranges, so that equal records are common.
      return cJQValueMessage(rng() % 3, rng() % 2, rng() % 2, 0);
    };
    for (int step = 0; step < 120; ++step) {
      int op = static_cast<int>(rng() % 20);
      cJQValueMessage record = randomRecord();
      uint32 type = record.mnType;
      std::ostringstream where;
      where << "seed " << seed << " step " << step << " op " << op;
      auto firstOf = [&](auto pred) { return std::find_if(model.begin(), model.end(), pred); };
      auto ofType = [&](const sNode& n) { return n.record.mnType == type; };
      auto equal = [&](const sNode& n) { return n.record == record; };
      cJQValueMessage out(99, 99, 99, 99);
      switch (op) {
        case 0:
        case 1:
          EXPECT_TRUE(queue->PushBack(&record)) << where.str();
          model.push_back({record, nextId++});
          break;
        case 2:
          EXPECT_TRUE(queue->PushFront(&record)) << where.str();
          model.push_front({record, nextId++});
          break;
        case 3: {
          auto it = firstOf(ofType);
          EXPECT_EQ(queue->RemoveFirstOfType(type), it != model.end()) << where.str();
          if (it != model.end()) model.erase(it);
          break;
        }
        case 4: {
          auto it = firstOf(equal);
          EXPECT_EQ(queue->RemoveFirstEqual(&record), it != model.end()) << where.str();
          if (it != model.end()) model.erase(it);
          break;
        }
        case 5:
          EXPECT_FALSE(queue->RemoveLastOfType(type)) << where.str();
          EXPECT_FALSE(queue->RemoveLastEqual(&record)) << where.str();
          break;
        case 6: {
          auto n = static_cast<uint32>(std::count_if(model.begin(), model.end(), ofType));
          EXPECT_EQ(queue->RemoveAllOfType(type), n) << where.str();
          model.remove_if(ofType);
          break;
        }
        case 7: {
          auto n = static_cast<uint32>(std::count_if(model.begin(), model.end(), equal));
          EXPECT_EQ(queue->RemoveAllEqual(&record), n) << where.str();
          model.remove_if(equal);
          break;
        }
        case 8:
          if (rng() % 4 == 0) {
            EXPECT_EQ(queue->Clear(), model.size()) << where.str();
            model.clear();
          }
          break;
        case 9:
          EXPECT_EQ(queue->FrontType(), model.empty() ? 0u : model.front().record.mnType) << where.str();
          EXPECT_EQ(queue->BackType(), model.empty() ? 0u : model.back().record.mnType) << where.str();
          break;
        case 10:
          EXPECT_EQ(queue->ContainsType(type), firstOf(ofType) != model.end()) << where.str();
          EXPECT_EQ(queue->ContainsEqual(&record), firstOf(equal) != model.end()) << where.str();
          break;
        case 11:
        case 12: {
          const cJQValueMessage* p = op == 11 ? queue->FrontRecord() : queue->BackRecord();
          if (model.empty()) {
            EXPECT_EQ(p, nullptr) << where.str();
          } else {
            const sNode& node = op == 11 ? model.front() : model.back();
            ASSERT_NE(p, nullptr) << where.str();
            EXPECT_EQ(*p, node.record) << where.str();
            handedOut[node.id] = p;
          }
          break;
        }
        case 13:
        case 14: {
          bool front = op == 13;
          uint32 expected = model.empty() ? 0 : (front ? model.front() : model.back()).record.mnType;
          EXPECT_EQ(front ? queue->PopFrontType() : queue->PopBackType(), expected) << where.str();
          if (!model.empty()) front ? model.pop_front() : model.pop_back();
          break;
        }
        case 15:
        case 16: {
          bool front = op == 15;
          EXPECT_EQ(front ? queue->PopFront(&out) : queue->PopBack(&out), !model.empty()) << where.str();
          if (!model.empty()) {
            EXPECT_EQ(out, (front ? model.front() : model.back()).record) << where.str();
            front ? model.pop_front() : model.pop_back();
          }
          break;
        }
        default:
          EXPECT_EQ(queue->Count(), model.size()) << where.str();
          break;
      }
      // Every pointer handed out still shows its record while that copy is
      // queued, whatever else was pushed or removed.
      for (auto it = handedOut.begin(); it != handedOut.end();) {
        auto node = std::find_if(model.begin(), model.end(), [&](const sNode& n) { return n.id == it->first; });
        if (node == model.end()) {
          it = handedOut.erase(it);
          continue;
        }
        ASSERT_EQ(*it->second, node->record) << where.str() << ": the pointer to queued copy " << it->first;
        ++it;
      }
      ASSERT_EQ(queue->Count(), model.size()) << where.str();
      ASSERT_EQ(queue->FrontType(), model.empty() ? 0u : model.front().record.mnType) << where.str();
      if (step % 10 != 9) continue;
      // Now and then the whole order, by taking everything out and putting
      // it back (new copies: the pointers handed out so far are let go).
      std::vector<cJQValueMessage> actual;
      cJQValueMessage r;
      while (queue->PopFront(&r)) actual.push_back(r);
      ASSERT_EQ(actual.size(), model.size()) << where.str();
      auto m = model.begin();
      for (size_t i = 0; i < actual.size(); ++i, ++m) ASSERT_EQ(actual[i], m->record) << where.str() << " at " << i;
      for (auto& a : actual) queue->PushBack(&a);
      handedOut.clear();
    }
  }
}

// The case behind the list: a pointer to the front record, then a record
// behind it removed and a new one pushed at the front.
TEST(LockedQueueModel, FrontRecordPointerOutlivesOtherRemovals) {
  cJQRefPtr<cJQLockedQueue> queue(new cJQLockedQueue());
  cJQValueMessage a(1, 10), b(2, 20), c(3, 30), d(4, 40);
  for (auto* r : {&a, &b, &c}) queue->PushBack(r);
  const cJQValueMessage* front = queue->FrontRecord();
  const cJQValueMessage* back = queue->BackRecord();
  EXPECT_TRUE(queue->RemoveFirstOfType(2));
  queue->PushFront(&d);
  queue->PushBack(&b);
  EXPECT_EQ(queue->RemoveAllEqual(&b), 1u);
  EXPECT_EQ(*front, a);
  EXPECT_EQ(*back, c);
}

// ---- The registry ----

// Reads a queue's reference count without changing it.
uint32 RefCountOf(cIJQMessageQueue* queue) {
  uint32 count = queue->AddRef() - 1;
  queue->Release();
  return count;
}

TEST(MessageQueueRegistryModel, SeededOperationsMatchAMapModel) {
  for (uint32 seed = 1; seed <= 300; ++seed) {
    std::mt19937 rng(seed);
    cJQRefPtr<cJQMessageQueueRegistry> registry(new cJQMessageQueueRegistry());
    std::vector<cJQRefPtr<cJQMessageQueue>> pool;
    for (int i = 0; i < 3; ++i) pool.emplace_back(new cJQMessageQueue());
    std::map<uint32, cIJQMessageQueue*> model;  // created queues are learnt at their first FindQueue
    std::map<uint32, bool> created;             // ids whose queue the registry made
    for (int step = 0; step < 80; ++step) {
      uint32 id = rng() % 6;
      cIJQMessageQueue* queue = pool[rng() % pool.size()].get();
      int op = static_cast<int>(rng() % 8);
      std::ostringstream where;
      where << "seed " << seed << " step " << step << " op " << op << " id " << id;
      bool present = model.count(id) != 0;
      cIJQMessageQueue* found = nullptr;
      switch (op) {
        case 0:
        case 1:
          EXPECT_EQ(registry->AddQueue(id, queue), !present) << where.str();
          if (!present) model[id] = queue;
          break;
        case 2:
          EXPECT_EQ(registry->CreateQueue(id), !present) << where.str();
          if (!present) {
            model[id] = nullptr;
            created[id] = true;
          }
          break;
        case 3:
        case 4:
          EXPECT_EQ(registry->FindQueue(id, &found), present) << where.str();
          if (present && model[id] == nullptr) model[id] = found;  // a created one
          EXPECT_EQ(found, present ? model[id] : nullptr) << where.str();
          if (found) found->Release();
          break;
        case 5: {
          auto it = std::find_if(model.begin(), model.end(), [&](auto& e) { return e.second == queue; });
          EXPECT_EQ(registry->RemoveQueue(queue), it != model.end()) << where.str();
          if (it != model.end()) model.erase(it);
          break;
        }
        case 6:
          EXPECT_EQ(registry->RemoveId(id), present) << where.str();
          model.erase(id);
          break;
        default:
          if (rng() % 3 == 0) {
            EXPECT_TRUE(registry->Clear()) << where.str();
            model.clear();
          }
          break;
      }
      ASSERT_EQ(registry->Count(), model.size()) << where.str();
      // A pool queue: the pool's reference and one per entry that holds it.
      for (auto& q : pool) {
        auto entries = static_cast<uint32>(
            std::count_if(model.begin(), model.end(), [&](auto& e) { return e.second == q.get(); }));
        ASSERT_EQ(RefCountOf(q.get()), 1 + entries) << where.str();
      }
    }
    registry.Clear();
    for (auto& q : pool) EXPECT_EQ(RefCountOf(q.get()), 1u) << "seed " << seed << ": the registry released all";
  }
}

// ---- Several threads ----

constexpr int kProducers = 3;
constexpr int kPerProducer = 400;

// Records from several producers (each holding the queue by a reference of
// its own while it pushes) reach the blocked consumers exactly once, each
// producer's records in the order it pushed them, and every reference is
// given back.
TEST(QueueThreadsModel, BlockedConsumersTakeEveryRecordOnceInProducerOrder) {
  cJQRefPtr<cJQLockedQueue> queue(new cJQLockedQueue());
  constexpr int kConsumers = 2;
  std::vector<std::vector<cJQValueMessage>> received(kConsumers);
  std::vector<std::thread> threads;
  for (int c = 0; c < kConsumers; ++c) {
    threads.emplace_back([&, c] {
      for (;;) {
        cJQValueMessage r;
        if (c == 0) {
          queue->WaitPopFront(&r);
        } else {
          queue->WaitPopBack(&r);
        }
        if (r.mnType == 9) return;  // the end mark
        received[c].push_back(r);
      }
    });
  }
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kPerProducer; ++i) {
        cJQRefPtr<cJQLockedQueue> mine(queue);
        cJQValueMessage r(1, static_cast<JQValueWord>(p), static_cast<JQValueWord>(i));
        mine->PushBack(&r);
      }
    });
  }
  for (auto& t : producers) t.join();
  // Once everything is taken, one end mark per consumer, each onto an empty
  // queue so that its push wakes a waiting consumer.
  for (int c = 0; c < kConsumers; ++c) {
    while (queue->Count() != 0) std::this_thread::yield();
    cJQValueMessage end(9);
    queue->PushBack(&end);
  }
  for (auto& t : threads) t.join();
  std::vector<int> seen(kProducers * kPerProducer, 0);
  for (int c = 0; c < kConsumers; ++c) {
    std::vector<int> last(kProducers, -1);
    for (const auto& r : received[c]) {
      ++seen[r.mnWord1 * kPerProducer + r.mnWord2];
      if (c == 0) {  // front pops see each producer's records in order
        EXPECT_GT(static_cast<int>(r.mnWord2), last[r.mnWord1]);
        last[r.mnWord1] = static_cast<int>(r.mnWord2);
      }
    }
  }
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), kProducers * kPerProducer);
  EXPECT_EQ(queue->Count(), 0u);
  EXPECT_EQ(queue->AddRef(), 2u) << "only this test's reference is left";
  queue->Release();
}

// Producers that look their queue up in the registry for every message
// (adding and dropping a reference each time) while another thread adds and
// removes other entries, and a consumer that blocks on the queue: every
// message arrives once and every reference is given back.
TEST(QueueThreadsModel, RegistryQueueSharedByThreads) {
  cJQRefPtr<cJQMessageQueueRegistry> registry(new cJQMessageQueueRegistry());
  ASSERT_TRUE(registry->CreateQueue(1));
  cIJQMessageQueue* shared = nullptr;
  ASSERT_TRUE(registry->FindQueue(1, &shared));
  std::atomic<bool> producing{true};
  std::vector<std::thread> threads;
  for (int p = 0; p < kProducers; ++p) {
    threads.emplace_back([&, p] {
      for (int i = 0; i < kPerProducer; ++i) {
        cIJQMessageQueue* queue = nullptr;
        if (!registry->FindQueue(1, &queue)) continue;
        cJQRefPtr<cIJQMessage> m(JQNewMessage());
        m->SetType(2);
        m->SetData0(static_cast<JQMessageWord>(p * kPerProducer + i));
        queue->PushBack(m);
        queue->Release();
      }
    });
  }
  std::thread churn([&] {
    for (uint32 n = 0; producing; ++n) {
      uint32 id = 10 + n % 4;
      if (n % 2 == 0) {
        registry->CreateQueue(id);
      } else {
        registry->RemoveId(id);
      }
    }
  });
  std::vector<int> seen(kProducers * kPerProducer, 0);
  for (int i = 0; i < kProducers * kPerProducer; ++i) {
    cIJQMessage* m = nullptr;
    shared->WaitPopFront(&m);
    ++seen[m->GetData0()];
    m->Release();
  }
  for (auto& t : threads) t.join();
  producing = false;
  churn.join();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), kProducers * kPerProducer);
  EXPECT_EQ(RefCountOf(shared), 2u) << "the registry's and this test's";
  shared->Release();
}

// A listener counting on any thread.
class cCountingListener final : public cIJQMessageListener, public cIJQValueMessageListener {
 public:
  bool QueryInterface(uint32, void**) override { return false; }
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override {
    uint32 left = --mnRefCount;
    if (left == 0) delete this;
    return left;
  }
  bool DoMessage(cIJQMessage*) override {
    ++mnHeard;
    return true;
  }
  bool DoMessage(cJQValueMessage*) override {
    ++mnHeard;
    return true;
  }
  std::atomic<int> mnHeard{0};

 private:
  std::atomic<uint32> mnRefCount{0};
};

// Counts the messages alive on any thread (set as a message's object 1).
class cLiveCounter final : public cIJQUnknown {
 public:
  explicit cLiveCounter(std::atomic<int>* live) : mpLive(live) { ++*mpLive; }
  ~cLiveCounter() { --*mpLive; }
  bool QueryInterface(uint32, void**) override { return false; }
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override {
    uint32 left = --mnRefCount;
    if (left == 0) delete this;
    return left;
  }

 private:
  std::atomic<int>* mpLive;
  std::atomic<uint32> mnRefCount{0};
};

// Worker threads hand messages to the main thread by posting (to everyone
// and to one listener) and register and unregister listeners of their own,
// while the main thread runs the tick pass: each message is delivered once
// and none is left alive.
TEST(QueueThreadsModel, WorkersPostWhileTheMainThreadDelivers) {
  cJQRefPtr<cJQMessageServer> server(new cJQMessageServer());
  cJQRefPtr<cCountingListener> everyone(new cCountingListener());
  cJQRefPtr<cCountingListener> one(new cCountingListener());
  cJQRefPtr<cCountingListener> cancelled(new cCountingListener());  // its posts are cancelled now and then
  server->AddListener(everyone, 5);
  std::atomic<int> live{0};
  std::vector<std::thread> threads;
  for (int p = 0; p < kProducers; ++p) {
    threads.emplace_back([&, p] {
      cJQRefPtr<cCountingListener> own(new cCountingListener());
      for (int i = 0; i < kPerProducer; ++i) {
        cJQRefPtr<cIJQMessage> m(JQNewMessage());
        m->SetType(5);
        m->SetObject1(cJQRefPtr<cLiveCounter>(new cLiveCounter(&live)).get());
        if (i % 2 == 0)
          server->Post(m, p == 0 && i % 8 == 0);
        else
          server->PostTo(m, one);
        if (i % 16 == 0) server->AddListener(own, 6);
        if (i % 16 == 8) server->RemoveListener(own, 6);
        if (p == 1) {
          server->PostTo(m, cancelled);
          if (i % 4 == 3) server->CancelPostsTo(cancelled);
        }
      }
    });
  }
  constexpr int kPosted = kProducers * kPerProducer / 2;
  while (everyone->mnHeard < kPosted || one->mnHeard < kPosted) server->ProcessQueued(0);
  for (auto& t : threads) t.join();
  server->ProcessQueued(0);
  EXPECT_EQ(everyone->mnHeard, kPosted);
  EXPECT_EQ(one->mnHeard, kPosted);
  EXPECT_LE(cancelled->mnHeard, kPerProducer);  // how many were cancelled depends on the timing
  EXPECT_EQ(server->DirectedCount(), 0u);
  EXPECT_EQ(live, 0);
  EXPECT_EQ(server->ListenerCount(6), 0u);
}

TEST(QueueThreadsModel, WorkersPostRecordsWhileTheMainThreadDelivers) {
  cJQRefPtr<cJQValueMessageServer> server(new cJQValueMessageServer());
  cJQRefPtr<cCountingListener> everyone(new cCountingListener());
  cJQRefPtr<cCountingListener> one(new cCountingListener());
  server->AddListener(everyone, 5);
  std::vector<std::thread> threads;
  for (int p = 0; p < kProducers; ++p) {
    threads.emplace_back([&] {
      for (int i = 0; i < kPerProducer; ++i) {
        cJQValueMessage r(5, static_cast<JQValueWord>(i));
        if (i % 2 == 0)
          server->Post(&r, i % 8 == 0);
        else
          server->PostTo(&r, one);
      }
    });
  }
  constexpr int kPosted = kProducers * kPerProducer / 2;
  while (everyone->mnHeard < kPosted || one->mnHeard < kPosted) server->ProcessQueued(0);
  for (auto& t : threads) t.join();
  EXPECT_EQ(everyone->mnHeard, kPosted);
  EXPECT_EQ(one->mnHeard, kPosted);
  EXPECT_EQ(server->GetQueueSize(), 0u);
  EXPECT_EQ(server->DirectedCount(), 0u);
}

}  // namespace message_queue_model
