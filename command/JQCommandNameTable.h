#pragma once
// Name tables (hash from a counted text to a value), the string pool that
// stores their keys, case folding of command names, enumeration tables and
// the token splitter JQPopToken.
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/core/JQString.h"
#include "framework/core/JQTypes.h"

// Storage for key texts in 4096-byte blocks. A key longer than a block gets a
// block of its own size.
class cJQCommandStringPool {
 public:
  static constexpr uint32 kBlockSize = 4096;
  // Copies the text (no terminator) and gives its address in the pool.
  char* Allocate(const char* text, uint32 length);
  void Clear();
  size_t GetBlockCount() const { return mBlocks.size(); }

 private:
  std::vector<std::unique_ptr<char[]>> mBlocks;
  uint32 mnUsed = kBlockSize;  // a new pool counts as full
};

uint32 JQCommandNameHash(const char* key, uint32 length);
// The bucket count for a table asked to hold `count` entries: the first prime
// of the growth sequence not below it.
uint32 JQCommandNextPrime(uint32 count);
// Clears bit 0x20 of every byte (command names of a parser that ignores case).
void JQFoldCommandName(char* text, uint32 length);

// Hash table from a counted key (not owned) to a value. New entries go to
// the front of their bucket; iteration runs bucket by bucket, front to back.
template <class V>
class cJQCommandNameTable {
 public:
  struct Node {
    const char* key;
    uint32 length;
    V value;
    Node* next;
  };

  explicit cJQCommandNameTable(uint32 sizeHint = 50) : mBuckets(JQCommandNextPrime(sizeHint), nullptr) {}
  ~cJQCommandNameTable() { Clear(); }
  cJQCommandNameTable(const cJQCommandNameTable&) = delete;
  cJQCommandNameTable& operator=(const cJQCommandNameTable&) = delete;

  Node* Find(const char* key, uint32 length) const {
    for (Node* n = mBuckets[JQCommandNameHash(key, length) % mBuckets.size()]; n; n = n->next)
      if (n->length == length && std::string_view(n->key, length) == std::string_view(key, length)) return n;
    return nullptr;
  }
  // Finds or inserts the key (the caller provides stable key storage).
  Node* FindOrInsert(const char* key, uint32 length, bool* inserted = nullptr) {
    if (Node* n = Find(key, length)) {
      if (inserted) *inserted = false;
      return n;
    }
    if (mnCount + 1 > mBuckets.size()) Grow(mnCount + 1);
    size_t b = JQCommandNameHash(key, length) % mBuckets.size();
    mBuckets[b] = new Node{key, length, V(), mBuckets[b]};
    ++mnCount;
    if (inserted) *inserted = true;
    return mBuckets[b];
  }
  bool Erase(const char* key, uint32 length) {
    Node** link = &mBuckets[JQCommandNameHash(key, length) % mBuckets.size()];
    for (; *link; link = &(*link)->next) {
      Node* n = *link;
      if (n->length == length && std::string_view(n->key, length) == std::string_view(key, length)) {
        *link = n->next;
        delete n;
        --mnCount;
        return true;
      }
    }
    return false;
  }
  void Clear() {
    for (Node*& head : mBuckets) {
      while (head) {
        Node* n = head;
        head = n->next;
        delete n;
      }
    }
    mnCount = 0;
  }
  template <class F>
  void ForEach(F&& f) const {
    for (Node* head : mBuckets)
      for (Node* n = head; n; n = n->next) f(*n);
  }
  size_t GetCount() const { return mnCount; }
  size_t GetBucketCount() const { return mBuckets.size(); }

 private:
  void Grow(size_t hint) {
    size_t size = JQCommandNextPrime(static_cast<uint32>(hint));
    if (size <= mBuckets.size()) return;
    std::vector<Node*> buckets(size, nullptr);
    for (Node*& head : mBuckets) {
      while (head) {
        Node* n = head;
        head = n->next;
        size_t b = JQCommandNameHash(n->key, n->length) % size;
        n->next = buckets[b];
        buckets[b] = n;
      }
    }
    mBuckets.swap(buckets);
  }

  std::vector<Node*> mBuckets;
  size_t mnCount = 0;
};

struct sJQCommandEnumEntry {
  const char* name;
  sint32 value;
};

// Name to value, sorted by name length, then bytes from the last to the first.
class cJQCommandEnumTable {
 public:
  cJQCommandEnumTable() = default;
  // A list ended by an entry without a name.
  explicit cJQCommandEnumTable(const sJQCommandEnumEntry* list) { Build(list); }
  void Build(const sJQCommandEnumEntry* list);
  bool Find(const char* name, sint32* value) const;
  // Throws "Unknown enum '%s'".
  sint32 Get(const char* name) const;
  size_t GetCount() const { return mEntries.size(); }

 private:
  std::vector<std::pair<std::string, sint32>> mEntries;
};

// Name order of enumeration tables and macro definitions: shorter first, then
// signed bytes compared from the last character to the first.
int JQCommandNameOrder(std::string_view a, std::string_view b);

// Gives the text before the first separator character; the text keeps what
// follows the separator. No separator (or none given): the whole text.
cJQString JQPopToken(cJQString& text, const char* separators);

// A variable namespace: variables, owned children, their key pool.
class cJQCommandNamespace {
 public:
  cJQCommandNamespace() : mVariables(50), mChildren(50) {}
  ~cJQCommandNamespace();
  cJQCommandNamespace(const cJQCommandNamespace&) = delete;
  cJQCommandNamespace& operator=(const cJQCommandNamespace&) = delete;

  cJQCommandNamespace* FindOrCreateChild(const char* name, uint32 length);
  cJQCommandNamespace* FindChild(const char* name, uint32 length) const;
  void SetVariable(const char* name, uint32 length, const char* value);
  const char* FindVariable(const char* name, uint32 length) const;
  // Destroys children that are not in use (all with force), clears the ones
  // kept, removes every variable and empties the key pool but for the kept
  // children's keys.
  void Clear(bool force);
  // Destroys the child of that name with everything below it.
  bool RemoveChild(const char* name, uint32 length);
  // The namespace named by the path (split at ':'), or null.
  cJQCommandNamespace* FindPath(const char* path, cJQCommandNamespace** parent, std::string* leaf);

  cJQCommandNameTable<std::string> mVariables;
  cJQCommandNameTable<cJQCommandNamespace*> mChildren;
  cJQCommandStringPool mKeyPool;
  sint32 mnUseCount = 0;
};
