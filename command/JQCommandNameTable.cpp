#include "command/JQCommandNameTable.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "command/JQCommandError.h"

namespace {
// A few freed key blocks kept for the next pool: a namespace made and removed
// again (one per material build) would otherwise take a 4 KB block from the
// heap and give it back every time. Never destroyed, so pools that outlive
// other static objects can still hand their blocks in.
class cSpareKeyBlocks {
 public:
  static cSpareKeyBlocks& Get() {
    static cSpareKeyBlocks* spare = new cSpareKeyBlocks;
    return *spare;
  }
  std::unique_ptr<char[]> Take() {
    std::lock_guard<std::mutex> lock(mMutex);
    if (!mnCount) return std::make_unique_for_overwrite<char[]>(cJQCommandStringPool::kBlockSize);
    return std::move(mBlocks[--mnCount]);
  }
  void Give(std::unique_ptr<char[]> block) {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mnCount < kMaxCount) mBlocks[mnCount++] = std::move(block);
  }

 private:
  static constexpr size_t kMaxCount = 8;
  std::mutex mMutex;
  std::unique_ptr<char[]> mBlocks[kMaxCount];
  size_t mnCount = 0;
};
}  // namespace

char* cJQCommandStringPool::Allocate(const char* text, uint32 length) {
  if (length > kBlockSize) {
    // A key that no block can hold gets a block of its own; the current block
    // stays the newest so that later small keys still go into its rest.
    sBlock block{std::make_unique_for_overwrite<char[]>(length), length};
    memcpy(block.data.get(), text, length);
    char* out = block.data.get();
    if (mBlocks.empty()) {
      mBlocks.push_back(std::move(block));
      mnUsed = kBlockSize;
    } else {
      mBlocks.insert(mBlocks.end() - 1, std::move(block));
    }
    return out;
  }
  if (mBlocks.empty() || mnUsed + length > kBlockSize) {
    // Every byte of a block is written before it is read: no zero fill.
    mBlocks.push_back(sBlock{cSpareKeyBlocks::Get().Take(), kBlockSize});
    mnUsed = 0;
  }
  char* out = mBlocks.back().data.get() + mnUsed;
  if (length) memcpy(out, text, length);
  mnUsed += length;
  return out;
}

bool cJQCommandStringPool::ReleaseLast(const char* text, uint32 length) {
  if (mBlocks.empty() || length > mnUsed) return false;
  if (text != mBlocks.back().data.get() + mnUsed - length) return false;
  mnUsed -= length;
  return true;
}

void cJQCommandStringPool::Clear() {
  for (sBlock& block : mBlocks)
    if (block.size == kBlockSize) cSpareKeyBlocks::Get().Give(std::move(block.data));
  mBlocks.clear();
  mnUsed = kBlockSize;
}

uint32 JQCommandNameHash(const char* key, uint32 length) {
  uint32 h = 0;
  for (uint32 i = 0; i < length; ++i) {
    uint32 t = h + static_cast<uint32>(static_cast<sint32>(static_cast<signed char>(key[i])));
    h = t < h ? t + 1 : t;
  }
  return h;
}

uint32 JQCommandNextPrime(uint32 count) {
  static const uint32 kPrimes[] = {53,       97,        193,       389,       769,       1543,      3079,
                                   6151,     12289,     24593,     49157,     98317,     196613,    393241,
                                   786433,   1572869,   3145739,   6291469,   12582917,  25165843,  50331653,
                                   100663319, 201326611, 402653189, 805306457, 1610612741, 3221225473u, 4294967291u};
  for (uint32 p : kPrimes)
    if (p >= count) return p;
  return 4294967291u;
}

void JQFoldCommandName(char* text, uint32 length) {
  for (uint32 i = 0; i < length; ++i) text[i] = static_cast<char>(text[i] & ~0x20);
}

int JQCommandNameOrder(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  for (size_t i = a.size(); i-- > 0;) {
    signed char x = static_cast<signed char>(a[i]), y = static_cast<signed char>(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

void cJQCommandEnumTable::Build(const sJQCommandEnumEntry* list) {
  mEntries.clear();
  for (; list && list->name; ++list) mEntries.emplace_back(list->name, list->value);
  std::stable_sort(mEntries.begin(), mEntries.end(),
                   [](const auto& a, const auto& b) { return JQCommandNameOrder(a.first, b.first) < 0; });
}

bool cJQCommandEnumTable::Find(const char* name, sint32* value) const {
  std::string_view key(name);
  auto it = std::lower_bound(mEntries.begin(), mEntries.end(), key,
                             [](const auto& e, std::string_view k) { return JQCommandNameOrder(e.first, k) < 0; });
  if (it == mEntries.end() || it->first != key) return false;
  if (value) *value = it->second;
  return true;
}

sint32 cJQCommandEnumTable::Get(const char* name) const {
  sint32 value = 0;
  if (!Find(name, &value)) throw nJQCommandParser::cError("Unknown enum '%s'", name);
  return value;
}

cJQString JQPopToken(cJQString& text, const char* separators) {
  std::string_view view(text.ToChar(), text.Length());
  size_t at = (separators && *separators) ? view.find_first_of(separators) : std::string_view::npos;
  if (at == std::string_view::npos) {
    cJQString whole(text);
    text = "";
    return whole;
  }
  cJQString head(text.ToChar(), static_cast<uint32>(at));
  cJQString rest(text.ToChar() + at + 1, static_cast<uint32>(view.size() - at - 1));
  text = rest;
  return head;
}

cJQCommandNamespace::~cJQCommandNamespace() {
  mChildren.ForEach([](auto& n) { delete n.value; });
}

cJQCommandNamespace* cJQCommandNamespace::FindChild(const char* name, uint32 length) const {
  auto* n = mChildren.Find(name, length);
  return n ? n->value : nullptr;
}

cJQCommandNamespace* cJQCommandNamespace::FindOrCreateChild(const char* name, uint32 length) {
  if (auto* n = mChildren.Find(name, length)) return n->value;
  char* key = mKeyPool.Allocate(name, length);
  mnLiveKeyBytes += length;
  auto* n = mChildren.FindOrInsert(key, length);
  n->value = mpSpareChild ? mpSpareChild.release() : new cJQCommandNamespace;
  return n->value;
}

void cJQCommandNamespace::SetVariable(const char* name, uint32 length, const char* value) {
  if (auto* n = mVariables.Find(name, length)) {
    n->value = value;
    return;
  }
  char* key = mKeyPool.Allocate(name, length);
  mnLiveKeyBytes += length;
  mVariables.FindOrInsert(key, length)->value = value;
}

const char* cJQCommandNamespace::FindVariable(const char* name, uint32 length) const {
  auto* n = mVariables.Find(name, length);
  return n ? n->value.c_str() : nullptr;
}

const char* cJQCommandNamespace::FindVariableHashed(const char* name, uint32 length, uint32 hash) const {
  auto* n = mVariables.FindHashed(name, length, hash);
  return n ? n->value.c_str() : nullptr;
}

void cJQCommandNamespace::Clear(bool force) {
  std::vector<std::pair<std::string, cJQCommandNamespace*>> kept;
  mChildren.ForEach([&](auto& n) {
    if (force || n.value->mnUseCount == 0) {
      delete n.value;
    } else {
      n.value->Clear(false);
      kept.emplace_back(std::string(n.key, n.length), n.value);
    }
  });
  mChildren.Clear();
  mVariables.Clear();
  mKeyPool.Clear();
  mnDeadKeyBytes = mnLiveKeyBytes = 0;
  for (auto& [name, child] : kept) {
    char* key = mKeyPool.Allocate(name.data(), static_cast<uint32>(name.size()));
    mnLiveKeyBytes += name.size();
    mChildren.FindOrInsert(key, static_cast<uint32>(name.size()))->value = child;
  }
}

bool cJQCommandNamespace::RemoveChild(const char* name, uint32 length) {
  auto* n = mChildren.Find(name, length);
  if (!n) return false;
  cJQCommandNamespace* child = n->value;
  // Kept only with the tables' first bucket counts, so that its variables are listed in the
  // order a new namespace's are.
  const size_t fresh = JQCommandNextPrime(kTableSizeHint);
  if (mpSpareChild || child->mVariables.GetBucketCount() != fresh || child->mChildren.GetBucketCount() != fresh) {
    delete child;
  } else {
    child->Clear(true);
    child->mnUseCount = 0;
    mpSpareChild.reset(child);
  }
  const char* key = n->key;
  mChildren.Erase(name, length);
  // The name's room goes back to the pool: at once when it is the newest key
  // (a child made and removed again, the usual case), else the pool is
  // rebuilt once removed names take more room than a block and the live keys.
  mnLiveKeyBytes -= length;
  if (!mKeyPool.ReleaseLast(key, length)) {
    mnDeadKeyBytes += length;
    if (mnDeadKeyBytes > cJQCommandStringPool::kBlockSize && mnDeadKeyBytes > mnLiveKeyBytes) CompactKeys();
  }
  return true;
}

void cJQCommandNamespace::CompactKeys() {
  // Table order depends only on the key bytes, which stay the same: only the
  // nodes' key pointers move to the new pool.
  cJQCommandStringPool pool;
  mVariables.ForEach([&](auto& n) { n.key = pool.Allocate(n.key, n.length); });
  mChildren.ForEach([&](auto& n) { n.key = pool.Allocate(n.key, n.length); });
  std::swap(mKeyPool, pool);
  mnDeadKeyBytes = 0;
}

cJQCommandNamespace* cJQCommandNamespace::FindPath(const char* path, cJQCommandNamespace** parent, std::string* leaf) {
  const char* colon = strchr(path, ':');
  uint32 length = colon ? static_cast<uint32>(colon - path) : static_cast<uint32>(strlen(path));
  cJQCommandNamespace* child = FindChild(path, length);
  if (!child) return nullptr;
  if (colon && colon[1]) return child->FindPath(colon + 1, parent, leaf);
  if (parent) *parent = this;
  if (leaf) leaf->assign(path, length);
  return child;
}
