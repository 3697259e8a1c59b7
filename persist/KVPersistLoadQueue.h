#pragma once
// Reads resources ahead of need on a thread of its own: requests carry a
// priority (smaller first), a time-out and a hold time; the worker finds the
// segment holding each key and reads the record (a package record as its
// stored bytes) and queues the resources a record links to; the main thread,
// within a time budget per tick, decompresses, makes resources through their
// factories, caches them and keeps the ones asked for.
#include <list>
#include <memory>
#include <vector>

#include "framework/core/JQCriticalSection.h"
#include "framework/core/JQThread.h"
#include "framework/util/JQResourceRecord.h"
#include "persist/JQDBRecord.h"

constexpr uint32 kClsidKVPersistSpecLoader = 0x8CCF489D;
constexpr uint32 kIIDKVPersistSpecLoader = 0x6CCF488D;
constexpr uint32 kIIDKVRawRecordStream = 0xCDB88C9A;

class cIJQResourceManager;

// A record stream over the stored bytes of a package record, read-only: a
// read past the end fails and sets the error flag, writes always fail.
class cKVRawRecordStream final : public cJQDBRecordStream {
 public:
  // `storedSize` bytes of buffer; the record's size once decompressed.
  cKVRawRecordStream(const cJQResourceKey& key, uint32 storedSize, uint32 uncompressedSize, bool compressed);

  bool QueryInterface(uint32 iid, void** out) override;
  bool ReadBytes(void* buffer, uint32 count) override;
  bool WriteBytes(const void* data, uint32 count) override;
  uint32 GetSize() override { return mnStoredSize; }
  uint32 GetPosition() override { return mnPosition; }
  // Clamped to the stored size.
  bool SeekTo(uint32 position) override;
  bool SeekBy(sint32 delta) override;

  uint8* GetBuffer() { return mBuffer.data(); }
  uint32 GetStoredSize() const { return mnStoredSize; }
  uint32 GetUncompressedSize() const { return mnUncompressedSize; }
  bool IsCompressed() const { return mbCompressed; }

 private:
  ~cKVRawRecordStream() override = default;

  uint32 mnPosition = 0;
  std::vector<uint8> mBuffer;
  uint32 mnStoredSize;
  uint32 mnUncompressedSize;
  bool mbCompressed;
};

// Reads the table of file links that a followed resource record begins with:
// u32 n (when its top 16 bits are 0xFFFF, its low 16 bits are a version and
// the count follows), then n links {group (unused), instance, instance-high
// (version 1 and up only), type}. The links are appended as keys in `group`.
// A short record ends the table with the links read so far (false).
bool KVReadFileLinkTable(cJQDBRecordStream& stream, uint32 group, std::vector<cJQResourceKey>& out);

class cKVPersistSpecLoader final : public cJQUnknownMT {
 public:
  using tClock = uint32 (*)();

  cKVPersistSpecLoader();
  ~cKVPersistSpecLoader() override;

  bool QueryInterface(uint32 iid, void** out) override;
  // Without the thread, passes run through RunPass (tests).
  bool Start(bool withThread = true);
  bool Stop();
  bool RequestLoad(const cJQResourceKey& key, bool keep, bool followLinks, uint32 priority, uint32 timeout,
                   uint32 hold);
  bool CancelRequest(const cJQResourceKey& key);
  bool IsLoaded(const cJQResourceKey& key);
  bool IsPending(const cJQResourceKey& key);
  bool TakeLoaded(const cJQResourceKey& key, uint32 iid, void** out, uint32 a, uint32 b, bool* fromLoader);
  bool Tick();
  void CancelAll();
  bool GetStatistics(uint32* taken, uint32* discarded, uint32* cancelled, uint32* notRequested);

  // The manager used (the resource manager service when not set) and the
  // millisecond clock (the process clock when not set). Texture keys named by
  // resources read with their links are requested through the manager's
  // persistence-system face; a manager without one gets them requested here
  // (time-out and hold time both the request's time-out, as that face passes).
  void SetManager(cIJQResourceManager* manager) { mpManager = manager; }
  void SetClock(tClock clock) { mClock = clock; }
  // One worker pass and one hand-out, for tests that run without the thread.
  bool RunPass();
  bool HandOut(uint32 now, uint32 budget);

  struct sRequest;
  struct sWorker;

 private:
  cIJQResourceManager* Manager();
  uint32 Now() const { return mClock ? mClock() : JQClock(); }
  static uint32 ThreadBody(void* worker);
  void RequestTextures(cIJQResourceManager* manager, cIJQUnknown* resource, uint32 timeout);

  std::shared_ptr<sWorker> mpWorker;
  std::list<sRequest>* mpKept;
  cJQThread* mpThread = nullptr;
  bool mbStarted = false;
  uint32 mnLastTick = 0;
  bool mbTicked = false;
  float mfAverage = 33.333332f;
  uint32 mnTaken = 0, mnDiscarded = 0, mnCancelled = 0, mnNotRequested = 0;
  cIJQResourceManager* mpManager = nullptr;
  tClock mClock = nullptr;
};
