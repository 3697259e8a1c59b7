// Locked queues (message references and value records) and the queue registry.
#include <gtest/gtest.h>

#include <thread>

#include "framework/core/JQQueueRegistry.h"

namespace {

// The returned pointer holds a reference of its own, so a temporary passed straight to PushBack
// leaves the queue as the message's only holder.
cJQRefPtr<cIJQMessage> Message(uint32 type) {
  cJQRefPtr<cIJQMessage> m(JQNewMessage());
  m->SetType(type);
  return m;
}

// Reads the order by emptying the queue from the front and pushing the same message objects back
// in that order. Types are joined without a separator, so the text is only unambiguous for
// one-digit types.
std::string Types(cIJQMessageQueue& queue) {
  std::string text;
  cIJQMessage* m = nullptr;
  std::vector<cJQRefPtr<cIJQMessage>> taken;
  while (queue.PopFront(&m)) {
    text += std::to_string(m->GetType());
    taken.emplace_back();
    // PopFront hands its reference to the caller; the pointer takes it over and gives it back when
    // the vector goes, after the queue has its own again.
    taken.back().Attach(m);
  }
  for (auto& t : taken) queue.PushBack(t);
  return text;
}

TEST(MessageQueue, OrderRemovalAndReferences) {
  cJQRefPtr<cJQMessageQueue> queue(new cJQMessageQueue());
  auto tracked = Message(2);
  for (uint32 type : {1u, 3u, 1u}) queue->PushBack(Message(type));
  queue->PushFront(tracked);
  // Three: the test's pointer, the queue, and this AddRef itself, which the next line undoes.
  EXPECT_EQ(tracked.get()->AddRef(), 3u) << "the queue holds a reference";
  tracked.get()->Release();
  EXPECT_EQ(Types(*queue), "2131");
  EXPECT_EQ(queue->FrontType(), 2u);
  EXPECT_EQ(queue->BackType(), 1u);

  // From 2131 the rear 1 goes, giving 213; removing the first 1 would give 231.
  EXPECT_TRUE(queue->RemoveLastOfType(1));
  EXPECT_EQ(Types(*queue), "213");
  EXPECT_EQ(queue->RemoveAllOfType(9), 0u);
  EXPECT_EQ(Types(*queue), "213") << "removing nothing keeps the order";
  queue->PushBack(Message(1));
  // The argument was never queued: the match is by type, so both 1s of 2131 go.
  EXPECT_EQ(queue->RemoveAllLike(Message(1)), 2u);
  EXPECT_EQ(Types(*queue), "23");

  cIJQMessage* found = nullptr;
  ASSERT_TRUE(queue->TakeLike(tracked, &found));
  EXPECT_EQ(found, tracked.get());
  found->Release();
  EXPECT_EQ(Types(*queue), "3");
  EXPECT_FALSE(queue->ContainsType(2));
  EXPECT_EQ(queue->Clear(), 1u);
  // The pointer still has its old value from TakeLike, so the null check below shows that a failed
  // peek resets it.
  EXPECT_FALSE(queue->PeekFront(&found));
  EXPECT_EQ(found, nullptr);
  EXPECT_EQ(queue->FrontType(), 0u);
}

TEST(MessageQueue, BlockingPopWakesWhenSomethingArrives) {
  cJQRefPtr<cJQMessageQueue> queue(new cJQMessageQueue());
  cIJQMessage* received = nullptr;
  // The push may come before or during the wait, and both must end it. The join makes it sound to
  // read the result without a lock.
  std::thread consumer([&] { queue->WaitPopFront(&received); });
  queue->PushBack(Message(8));
  consumer.join();
  ASSERT_NE(received, nullptr);
  EXPECT_EQ(received->GetType(), 8u);
  received->Release();
  EXPECT_EQ(queue->Count(), 0u);
}

TEST(LockedQueue, RecordsByValue) {
  cJQRefPtr<cJQLockedQueue> queue(new cJQLockedQueue());
  EXPECT_EQ(queue->PopFrontType(), 0u) << "empty gives 0, as a record of type 0 would";
  cJQValueMessage a(1, 10), b(2, 20), c(1, 30);
  queue->PushBack(&a);
  queue->PushBack(&b);
  queue->PushBack(&c);
  queue->PushFront(&c);
  EXPECT_EQ(queue->Count(), 4u);
  EXPECT_FALSE(queue->RemoveLastOfType(1)) << "the last-of forms remove nothing";
  EXPECT_EQ(queue->Count(), 4u);
  // The queue is c, a, b, c; a shares c's type but not its word, so it stays.
  EXPECT_EQ(queue->RemoveAllEqual(&c), 2u);
  EXPECT_EQ(queue->RemoveAllOfType(7), 0u);
  ASSERT_NE(queue->FrontRecord(), nullptr);
  EXPECT_EQ(*queue->FrontRecord(), a);
  EXPECT_TRUE(queue->ContainsEqual(&b));
  EXPECT_FALSE(queue->RemoveFirstEqual(&c));
  cJQValueMessage out;
  ASSERT_TRUE(queue->PopBack(&out));
  EXPECT_EQ(out, b);
  EXPECT_EQ(queue->PopFrontType(), 1u);
  EXPECT_FALSE(queue->PopFront(&out));
  EXPECT_EQ(queue->BackRecord(), nullptr);

  std::thread producer([&] { queue->PushBack(&b); });
  EXPECT_EQ(queue->WaitPopFrontType(), 2u);
  producer.join();
}

TEST(MessageQueueRegistry, IdsAreUniqueAndQueuesAreHeldByReference) {
  cJQRefPtr<cJQMessageQueueRegistry> registry(new cJQMessageQueueRegistry());
  cJQRefPtr<cJQMessageQueue> first(new cJQMessageQueue());
  EXPECT_TRUE(registry->AddQueue(1, first));
  EXPECT_FALSE(registry->AddQueue(1, cJQRefPtr<cJQMessageQueue>(new cJQMessageQueue())));
  EXPECT_FALSE(registry->CreateQueue(1));
  EXPECT_TRUE(registry->CreateQueue(2));
  cIJQMessageQueue* found = nullptr;
  ASSERT_TRUE(registry->FindQueue(1, &found));
  EXPECT_EQ(found, first.get()) << "a refused id leaves the stored queue in place";
  found->Release();
  // As above, a failed lookup must overwrite the earlier pointer with null.
  EXPECT_FALSE(registry->FindQueue(3, &found));
  EXPECT_EQ(found, nullptr);
  EXPECT_EQ(registry->Count(), 2u);
  // Removing by queue drops the entry for id 1, so both a repeat and RemoveId(1) find nothing.
  EXPECT_TRUE(registry->RemoveQueue(first));
  EXPECT_FALSE(registry->RemoveQueue(first));
  EXPECT_FALSE(registry->RemoveId(1));
  EXPECT_TRUE(registry->RemoveId(2));
  EXPECT_EQ(registry->Count(), 0u);
}

}  // namespace
