#pragma once
// The scene graph's store of interned names: one statically allocated table
// of (hash, text) entries with reference counts, reached by signed handles
// that are reused most-recently-freed first.
#include <memory>
#include <vector>

#include "framework/core/JQString.h"
#include "scenegraph/core/SGCore.h"
#include "framework/core/JQIteratorRange.h"

class cNameTable final : public cINameTable {
 public:
  cNameTable();
  ~cNameTable();
  cNameTable(const cNameTable&) = delete;
  cNameTable& operator=(const cNameTable&) = delete;

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return 1; }
  uint32 Release() override { return 1; }

  void Init() override { mbInitialized = true; }
  void Shutdown() override;
  sint32 Intern(const char* text, bool keepCase) override;
  void AddRefHandle(sint32 handle) override;
  void ReleaseHandle(sint32 handle) override;
  const char* GetString(sint32 handle) override;
  uint32 GetLength(sint32 handle) override;
  uint32 GetHash(sint32 handle) override;
  uint32 GetCRC(sint32 handle) override;

  // A range over the live handles in ascending order (Current() gives the
  // handle number): the begin enumerator stands on the lowest live handle,
  // the end enumerator at the handle vector's size. Enumerators read the live
  // vector, so entries deleted meanwhile are skipped, and the end is the
  // vector's size as it is when compared (a walk ends also after the table
  // grew or was shut down under it). A place whose enumerator could not be
  // made is null.
  void Enumerate(cJQIteratorRange& out);
  uint32 GetBucketCount() const { return uint32(mBuckets.size()); }
  uint32 GetRefCount(sint32 handle) const;

 private:
  friend class cNameTableIterator;
  // The first number at or above `from` whose slot holds an entry, or the
  // vector's size.
  sint32 NextLive(sint32 from) const;

  struct Entry {
    uint32 mnRefCount = 0;
    uint32 mnHash = 0;
    uint32 mnCRC = 0;
    sint32 mnHandle = -1;
    cJQString msText;
  };
  Entry* Valid(sint32 handle) const;
  Entry* Find(const cJQString& text, uint32 hash) const;
  void Grow(size_t entries);

  bool mbInitialized = false;
  std::vector<std::vector<Entry*>> mBuckets;
  size_t mnEntries = 0;
  std::vector<Entry*> mHandles;
  std::vector<sint32> mFree;
};

// The process-wide table.
cNameTable& NameTableInstance();
// SGMaterialsInstall, which hands the table to the scene-graph core, lives in
// the module's director header.
#include "scenegraph/materials/SGMaterialsDirector.h"
