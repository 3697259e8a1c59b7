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
  cJQCommandStringPool() = default;
  ~cJQCommandStringPool() { Clear(); }
  cJQCommandStringPool(cJQCommandStringPool&&) = default;
  cJQCommandStringPool& operator=(cJQCommandStringPool&&) = default;
  // Copies the text (no terminator) and gives its address in the pool.
  char* Allocate(const char* text, uint32 length);
  // Gives back the room of a text this pool allocated when it is the last
  // one in the newest block (the next text reuses it); false otherwise.
  bool ReleaseLast(const char* text, uint32 length);
  void Clear();
  size_t GetBlockCount() const { return mBlocks.size(); }

 private:
  struct sBlock {
    std::unique_ptr<char[]> data;
    uint32 size;
  };
  std::vector<sBlock> mBlocks;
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
// The bucket array is allocated by the first insert, so that an empty table
// (most namespaces have no children) costs no allocation.
template <class V>
class cJQCommandNameTable {
 public:
  struct Node {
    const char* key;
    uint32 length;
    V value;
    Node* next;
  };

  explicit cJQCommandNameTable(uint32 sizeHint = 50) : mnBucketCount(JQCommandNextPrime(sizeHint)) {}
  ~cJQCommandNameTable() { Clear(); }
  cJQCommandNameTable(const cJQCommandNameTable&) = delete;
  cJQCommandNameTable& operator=(const cJQCommandNameTable&) = delete;

  Node* Find(const char* key, uint32 length) const {
    return mBuckets ? FindHashed(key, length, JQCommandNameHash(key, length)) : nullptr;
  }
  // Find with the key's JQCommandNameHash already computed (one hash serves
  // look-ups of the same key in several tables).
  Node* FindHashed(const char* key, uint32 length, uint32 hash) const {
    if (!mBuckets) return nullptr;
    for (Node* n = mBuckets[hash % mnBucketCount]; n; n = n->next)
      if (n->length == length && std::string_view(n->key, length) == std::string_view(key, length)) return n;
    return nullptr;
  }
  // Finds or inserts the key (the caller provides stable key storage).
  Node* FindOrInsert(const char* key, uint32 length, bool* inserted = nullptr) {
    uint32 hash = JQCommandNameHash(key, length);
    if (Node* n = FindHashed(key, length, hash)) {
      if (inserted) *inserted = false;
      return n;
    }
    if (!mBuckets) mBuckets = std::make_unique<Node*[]>(mnBucketCount);
    if (mnCount + 1 > mnBucketCount) Grow(mnCount + 1);
    size_t b = hash % mnBucketCount;
    mBuckets[b] = new Node{key, length, V(), mBuckets[b]};
    ++mnCount;
    if (inserted) *inserted = true;
    return mBuckets[b];
  }
  bool Erase(const char* key, uint32 length) {
    if (!mBuckets) return false;
    Node** link = &mBuckets[JQCommandNameHash(key, length) % mnBucketCount];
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
    if (!mnCount) return;
    for (size_t b = 0; b < mnBucketCount; ++b) {
      while (Node* n = mBuckets[b]) {
        mBuckets[b] = n->next;
        delete n;
      }
    }
    mnCount = 0;
  }
  template <class F>
  void ForEach(F&& f) const {
    if (!mBuckets) return;
    for (size_t b = 0; b < mnBucketCount; ++b)
      for (Node* n = mBuckets[b]; n; n = n->next) f(*n);
  }
  size_t GetCount() const { return mnCount; }
  size_t GetBucketCount() const { return mnBucketCount; }

 private:
  void Grow(size_t hint) {
    size_t size = JQCommandNextPrime(static_cast<uint32>(hint));
    if (size <= mnBucketCount) return;
    auto buckets = std::make_unique<Node*[]>(size);
    for (size_t b = 0; b < mnBucketCount; ++b) {
      while (Node* n = mBuckets[b]) {
        mBuckets[b] = n->next;
        size_t to = JQCommandNameHash(n->key, n->length) % size;
        n->next = buckets[to];
        buckets[to] = n;
      }
    }
    mBuckets = std::move(buckets);
    mnBucketCount = size;
  }

  std::unique_ptr<Node*[]> mBuckets;  // mnBucketCount heads, or null while empty
  size_t mnBucketCount;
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
  // The size hint of a new namespace's two tables.
  static constexpr uint32 kTableSizeHint = 50;
  cJQCommandNamespace() : mVariables(kTableSizeHint), mChildren(kTableSizeHint) {}
  ~cJQCommandNamespace();
  cJQCommandNamespace(const cJQCommandNamespace&) = delete;
  cJQCommandNamespace& operator=(const cJQCommandNamespace&) = delete;

  cJQCommandNamespace* FindOrCreateChild(const char* name, uint32 length);
  cJQCommandNamespace* FindChild(const char* name, uint32 length) const;
  void SetVariable(const char* name, uint32 length, const char* value);
  const char* FindVariable(const char* name, uint32 length) const;
  // FindVariable with the name's JQCommandNameHash already computed (a name
  // looked up in several namespaces is hashed once).
  const char* FindVariableHashed(const char* name, uint32 length, uint32 hash) const;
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

 private:
  // Copies the keys of both tables into a fresh pool, dropping the room of
  // removed children's names.
  void CompactKeys();

  // The last child removed, emptied, for the next child made: a namespace made and removed
  // again per run (a material build's) keeps its tables' room.
  std::unique_ptr<cJQCommandNamespace> mpSpareChild;
  // Bytes of the key pool that belong to removed children's names.
  size_t mnDeadKeyBytes = 0;
  // Bytes of the keys in use.
  size_t mnLiveKeyBytes = 0;
};
