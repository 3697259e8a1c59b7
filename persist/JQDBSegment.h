#pragma once
// The database segment: a store of records named by resource keys. Every
// segment kind derives from cJQDBSegment, which owns the shared state
// (reference count, re-entrant lock, cache segment, key translator) and whose
// public record operations take the lock and forward to the protected Do*
// operation a kind supplies.
#include <atomic>
#include <vector>

#include "framework/core/JQCriticalSection.h"
#include "framework/core/JQString.h"
#include "framework/core/JQUnknown.h"
#include "framework/util/JQResourceRecord.h"

constexpr uint32 kIIDJQDBSegment = 0x656B8F0C;
constexpr uint32 kIIDJQKeyFilter = 0x8865CD89;

// The key order of every key-ordered map: type, group, instance-high, instance.
struct cJQResourceKeyLess {
  bool operator()(const cJQResourceKey& a, const cJQResourceKey& b) const {
    if (a.mnType != b.mnType) return a.mnType < b.mnType;
    if (a.mnGroup != b.mnGroup) return a.mnGroup < b.mnGroup;
    if (a.mnInstanceHigh != b.mnInstanceHigh) return a.mnInstanceHigh < b.mnInstanceHigh;
    return a.mnInstance < b.mnInstance;
  }
};

struct cJQResourceKeyHash {
  size_t operator()(const cJQResourceKey& k) const {
    uint64 h = k.mnInstance;
    h = h * 0x9E3779B97F4A7C15ull ^ k.mnType;
    h = h * 0x9E3779B97F4A7C15ull ^ k.mnGroup;
    h = h * 0x9E3779B97F4A7C15ull ^ k.mnInstanceHigh;
    return size_t(h ^ (h >> 29));
  }
};

using cJQResourceKeyList = std::vector<cJQResourceKey>;

// A reference-counted key predicate.
class cIJQKeyFilter : public cIJQUnknown {
 public:
  virtual bool Match(const cJQResourceKey& key) = 0;

 protected:
  ~cIJQKeyFilter() = default;
};

// Maps keys between their in-memory form and the form stored in a segment.
// `in` and `out` may be the same object.
class cIJQDBKeyTranslator : public cIJQUnknown {
 public:
  virtual bool ToStored(const cJQResourceKey& in, cJQResourceKey& out) = 0;
  virtual bool FromStored(const cJQResourceKey& in, cJQResourceKey& out) = 0;

 protected:
  ~cIJQDBKeyTranslator() = default;
};

class cJQDBRecord;

class cJQDBSegment : public cIJQUnknown {
 public:
  cJQDBSegment() = default;
  cJQDBSegment(const cJQDBSegment&) = delete;
  cJQDBSegment& operator=(const cJQDBSegment&) = delete;

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override;
  // Destroys the segment exactly once when the count reaches 0.
  uint32 Release() override;

  virtual bool Init() = 0;
  // Releases the key translator and the cache segment.
  virtual bool Shutdown();
  virtual bool Open(bool read, bool write) = 0;
  virtual bool SetOpenMode(bool read, bool write) = 0;
  virtual bool IsOpen() = 0;
  virtual bool IsOpenForWrite() = 0;
  virtual bool Close() = 0;
  virtual bool Flush() = 0;
  virtual void GetPath(cJQString& out) = 0;
  virtual bool SetPath(const cJQString& path) = 0;
  bool Lock() {
    mLock.Lock();
    return true;
  }
  bool Unlock() {
    mLock.Unlock();
    return true;
  }
  virtual uint32 GetGroupId() = 0;
  virtual bool SetGroupId(const uint32* group) = 0;
  void SetCacheSegment(cJQDBSegment* segment);
  cJQDBSegment* GetCacheSegment() const { return mpCacheSegment; }

  // Locked forwarders.
  uint32 GetRecordCount(cIJQKeyFilter* filter = nullptr);
  uint32 GetKeyList(cJQResourceKeyList* out, cIJQKeyFilter* filter = nullptr);
  bool HasRecord(const cJQResourceKey& key);
  uint32 GetRecordSize(const cJQResourceKey& key);
  bool OpenRecord(const cJQResourceKey& key, cJQDBRecord** out, uint32 access);
  bool CreateRecord(const cJQResourceKey& key, cJQDBRecord** out);
  // Virtual so that a product segment can act on committed writes.
  virtual bool CloseRecord(cJQDBRecord* record);
  bool AbortRecord(cJQDBRecord* record);
  bool DeleteRecord(const cJQResourceKey& key);
  uint32 ReadRecord(const cJQResourceKey& key, void* buffer, uint32& size);
  bool WriteRecord(const cJQResourceKey& key, const void* data, uint32 size);
  uint32 GetStamp();
  bool GetRecordStamp(const cJQResourceKey& key, uint32& stamp);
  void SetKeyTranslator(cIJQDBKeyTranslator* translator);
  bool GetKeyTranslator(cIJQDBKeyTranslator** out);

  // Key translation helpers (identity without a translator).
  void KeyToStored(const cJQResourceKey& in, cJQResourceKey& out);
  void KeyFromStored(const cJQResourceKey& in, cJQResourceKey& out);

  cJQCriticalSection& GetLock() { return mLock; }

 protected:
  virtual ~cJQDBSegment();
  // Called by Release at count 0: closes and shuts down, then deletes.
  virtual void Destroy();

  virtual bool DoHasRecord(const cJQResourceKey& key) = 0;
  virtual uint32 DoGetRecordSize(const cJQResourceKey& key) = 0;
  virtual bool DoOpenRecord(const cJQResourceKey& key, cJQDBRecord** out, uint32 access) = 0;
  virtual bool DoCreateRecord(const cJQResourceKey& key, cJQDBRecord** out) = 0;
  virtual bool DoCloseRecord(cJQDBRecord* record) = 0;
  virtual bool DoAbortRecord(cJQDBRecord* record) = 0;
  virtual bool DoDeleteRecord(const cJQResourceKey& key) = 0;
  virtual uint32 DoReadRecord(const cJQResourceKey& key, void* buffer, uint32& size) = 0;
  virtual bool DoWriteRecord(const cJQResourceKey& key, const void* data, uint32 size) = 0;
  virtual uint32 DoGetRecordCount(cIJQKeyFilter* filter) = 0;
  virtual uint32 DoGetKeyList(cJQResourceKeyList* out, cIJQKeyFilter* filter) = 0;
  virtual uint32 DoGetStamp() { return 0; }
  virtual bool DoGetRecordStamp(const cJQResourceKey& key, uint32& stamp);
  virtual void DoSetKeyTranslator(cIJQDBKeyTranslator* translator);
  virtual bool DoGetKeyTranslator(cIJQDBKeyTranslator** out);

  std::atomic<sint32> mnRefCount{0};
  cJQCriticalSection mLock;
  cJQDBSegment* mpCacheSegment = nullptr;
  cIJQDBKeyTranslator* mpKeyTranslator = nullptr;
};
