/*
 * Implements what all segment kinds share: reference counting, teardown, the cache segment, the
 * key translator and the locked entry points. A public record operation takes the lock and holds
 * it until the matching Do* operation returns, so Do* code runs with the lock already held and can
 * call other Do* operations directly. When the last reference goes, the segment is closed, shut
 * down and deleted, in that order.
 */
#include "persist/JQDBSegment.h"

#include "persist/JQDBRecord.h"

bool cJQDBSegment::QueryInterface(uint32 iid, void** out) {
  if (iid == kIIDJQUnknown || iid == kIIDJQDBSegment) {
    *out = static_cast<cJQDBSegment*>(this);
    AddRef();
    return true;
  }
  return false;
}

uint32 cJQDBSegment::AddRef() { return uint32(mnRefCount.fetch_add(1) + 1); }

uint32 cJQDBSegment::Release() {
  // fetch_sub yields the count before the decrement: from 2, n is 1 and is returned; from 1, n is
  // 0 and destruction begins.
  const sint32 n = mnRefCount.fetch_sub(1) - 1;
  if (n != 0) return uint32(n);
  // References taken and dropped while destroying must not destroy again.
  mnRefCount.store(1);
  // With the count back at 1, a paired AddRef and Release during teardown goes 1, 2, 1 and never
  // reaches 0.
  Destroy();
  return 0;
}

void cJQDBSegment::Destroy() {
  // Closing has to happen before the delete: IsOpen and Close are supplied by the derived kind,
  // whose part is already gone when the base destructor runs.
  if (IsOpen()) Close();
  Shutdown();
  delete this;
}

cJQDBSegment::~cJQDBSegment() {
  // Shutdown nulls both pointers, so what it has released is not released again here.
  if (mpKeyTranslator) mpKeyTranslator->Release();
  if (mpCacheSegment) mpCacheSegment->Release();
}

bool cJQDBSegment::Shutdown() {
  if (mpKeyTranslator) {
    auto* t = mpKeyTranslator;
    // The member is cleared before the release, so code that the release calls back into finds no
    // translator rather than a dying one.
    mpKeyTranslator = nullptr;
    t->Release();
  }
  if (mpCacheSegment) {
    auto* c = mpCacheSegment;
    mpCacheSegment = nullptr;
    c->Release();
  }
  return true;
}

void cJQDBSegment::SetCacheSegment(cJQDBSegment* segment) {
  if (segment == mpCacheSegment) return;
  // The new segment is referenced and stored before the old one is released, so the member never
  // points at a segment whose reference was given up.
  if (segment) segment->AddRef();
  auto* old = mpCacheSegment;
  mpCacheSegment = segment;
  if (old) old->Release();
}

uint32 cJQDBSegment::GetRecordCount(cIJQKeyFilter* filter) {
  cJQLockHolder<> lock(mLock);
  return DoGetRecordCount(filter);
}
uint32 cJQDBSegment::GetKeyList(cJQResourceKeyList* out, cIJQKeyFilter* filter) {
  cJQLockHolder<> lock(mLock);
  return DoGetKeyList(out, filter);
}
bool cJQDBSegment::HasRecord(const cJQResourceKey& key) {
  cJQLockHolder<> lock(mLock);
  return DoHasRecord(key);
}
uint32 cJQDBSegment::GetRecordSize(const cJQResourceKey& key) {
  cJQLockHolder<> lock(mLock);
  return DoGetRecordSize(key);
}
bool cJQDBSegment::OpenRecord(const cJQResourceKey& key, cJQDBRecord** out, uint32 access) {
  cJQLockHolder<> lock(mLock);
  return DoOpenRecord(key, out, access);
}
bool cJQDBSegment::CreateRecord(const cJQResourceKey& key, cJQDBRecord** out) {
  cJQLockHolder<> lock(mLock);
  return DoCreateRecord(key, out);
}
bool cJQDBSegment::CloseRecord(cJQDBRecord* record) {
  cJQLockHolder<> lock(mLock);
  return DoCloseRecord(record);
}
bool cJQDBSegment::AbortRecord(cJQDBRecord* record) {
  cJQLockHolder<> lock(mLock);
  return DoAbortRecord(record);
}
bool cJQDBSegment::DeleteRecord(const cJQResourceKey& key) {
  cJQLockHolder<> lock(mLock);
  return DoDeleteRecord(key);
}
uint32 cJQDBSegment::ReadRecord(const cJQResourceKey& key, void* buffer, uint32& size) {
  cJQLockHolder<> lock(mLock);
  return DoReadRecord(key, buffer, size);
}
bool cJQDBSegment::WriteRecord(const cJQResourceKey& key, const void* data, uint32 size) {
  cJQLockHolder<> lock(mLock);
  return DoWriteRecord(key, data, size);
}
uint32 cJQDBSegment::GetStamp() {
  cJQLockHolder<> lock(mLock);
  return DoGetStamp();
}
bool cJQDBSegment::GetRecordStamp(const cJQResourceKey& key, uint32& stamp) {
  cJQLockHolder<> lock(mLock);
  return DoGetRecordStamp(key, stamp);
}
void cJQDBSegment::SetKeyTranslator(cIJQDBKeyTranslator* translator) {
  cJQLockHolder<> lock(mLock);
  DoSetKeyTranslator(translator);
}
bool cJQDBSegment::GetKeyTranslator(cIJQDBKeyTranslator** out) {
  cJQLockHolder<> lock(mLock);
  return DoGetKeyTranslator(out);
}

bool cJQDBSegment::DoGetRecordStamp(const cJQResourceKey& key, uint32& stamp) {
  // By default a record that exists has stamp 0; for a missing key the call fails and stamp keeps
  // its value.
  if (!DoHasRecord(key)) return false;
  stamp = 0;
  return true;
}

void cJQDBSegment::DoSetKeyTranslator(cIJQDBKeyTranslator* translator) {
  if (translator == mpKeyTranslator) return;
  if (translator) translator->AddRef();
  auto* old = mpKeyTranslator;
  mpKeyTranslator = translator;
  if (old) old->Release();
}

bool cJQDBSegment::DoGetKeyTranslator(cIJQDBKeyTranslator** out) {
  if (!mpKeyTranslator || !out) return false;
  *out = mpKeyTranslator;
  // The caller receives its own reference and must release it.
  mpKeyTranslator->AddRef();
  return true;
}

void cJQDBSegment::KeyToStored(const cJQResourceKey& in, cJQResourceKey& out) {
  // The key passes through unchanged both without a translator and when the translator returns
  // false; in that case the assignment also replaces whatever it left in out.
  if (!mpKeyTranslator || !mpKeyTranslator->ToStored(in, out)) out = in;
}

void cJQDBSegment::KeyFromStored(const cJQResourceKey& in, cJQResourceKey& out) {
  // Same fallback as KeyToStored, in the opposite direction.
  if (!mpKeyTranslator || !mpKeyTranslator->FromStored(in, out)) out = in;
}
