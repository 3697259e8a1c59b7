/*
 * Turns database records into reference-counted resources and back. A factory takes the key from a
 * record, creates an empty resource, gives it the key, has it filled and then hands out the
 * interface asked for. The base factory finds a stream on the record and leaves the format to the
 * derived class: text passes as one string, while the binary factory overrides the read and write
 * steps to move the raw bytes itself. Loading, reading and writing run under the factory's lock,
 * and each interface obtained by a query is released before the method returns.
 */
#include "persist/JQPersistResource.h"

#include <cstring>

bool cJQPersistResourceFactory::QueryInterface(uint32 iid, void** out) {
  if (!out || (iid != kIIDJQUnknown && iid != kIIDJQPersistResourceFactory)) return false;
  *out = static_cast<cIJQPersistResourceFactory*>(this);
  AddRef();
  return true;
}

uint32 cJQPersistResourceFactory::AddRef() { return ++mnRefCount; }

uint32 cJQPersistResourceFactory::Release() {
  // A failed exchange puts the current count into n, so the test for the last reference is
  // repeated on the fresh value. A count of 3 becomes 2 and 2 is returned; at 1, or at 0 when
  // nobody took a reference, the factory is deleted.
  uint32 n = mnRefCount.load();
  for (;;) {
    if (n <= 1) {
      delete this;
      return 0;
    }
    if (mnRefCount.compare_exchange_weak(n, n - 1)) return n - 1;
  }
}

bool cJQPersistResourceFactory::LoadResource(cIJQUnknown* recordObject, uint32 iid, void** out, uint32 a, uint32 b) {
  // ReadResource takes mLock again on this same thread, so the lock has to allow nested entry.
  cJQLockHolder hold(mLock);
  cIJQDBRecord* record = JQQuery<cIJQDBRecord>(recordObject, kIIDJQDBRecord);
  if (!record) return false;
  // Copied by value, because GetKey returns a pointer and the record is released on the next line.
  const cJQResourceKey key = *record->GetKey();
  record->Release();
  cJQPersistResource* resource = nullptr;
  bool made = (a == 0 && b == 0) ? CreateResource(key.mnType, kIIDJQPersistResource, reinterpret_cast<void**>(&resource))
                                 : CreateResourceEx(key.mnType, kIIDJQPersistResource,
                                                    reinterpret_cast<void**>(&resource), a, b);
  if (!made || !resource) return false;
  resource->SetKey(key);
  bool ok = false;
  // The query takes the caller's reference before the Release below drops the one from creation.
  // After a failed read or query that Release drops the only reference this method held.
  if (ReadResource(resource, recordObject)) ok = resource->QueryInterface(iid, out);
  resource->Release();
  return ok;
}

bool cJQPersistResourceFactory::ReadResource(cIJQUnknown* resource, cIJQUnknown* record) {
  cJQLockHolder hold(mLock);
  cJQIStream* stream = JQQuery<cJQIStream>(record, kIIDJQIStream);
  if (!stream) return false;
  bool ok = ReadFromStream(resource, *stream);
  stream->Release();
  return ok;
}

bool cJQPersistResourceFactory::WriteResource(cIJQUnknown* resource, cIJQUnknown* record) {
  cJQLockHolder hold(mLock);
  cJQOStream* stream = JQQuery<cJQOStream>(record, kIIDJQOStream);
  if (!stream) return false;
  bool ok = WriteToStream(resource, *stream) && !stream->HasError();
  stream->Release();
  return ok;
}

// ---------------------------------------------------------------- text resource

cKVTextResource::cKVTextResource() = default;

bool cKVTextResource::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDJQPersistResource) {
    *out = static_cast<cJQPersistResource*>(&mPart);
    // The string and the persist part are two faces of one object and share the count kept in
    // mPart, so a reference taken through one may be released through the other.
    mPart.AddRef();
    return true;
  }
  if (iid == kIIDJQUnknown || iid == kIIDJQString) {
    *out = static_cast<cIJQString*>(this);
    mPart.AddRef();
    return true;
  }
  return false;
}

bool cKVTextResource::cPart::QueryInterface(uint32 iid, void** out) { return mpOwner->QueryInterface(iid, out); }

uint32 cKVTextResource::cPart::Release() {
  // The part is a member of its owner, so the delete destroys this object too. The result is held
  // in a local and no member is touched afterwards.
  uint32 result = mnRefCount.fetch_sub(1) - 1;
  if (result == 0) delete mpOwner;
  return result;
}

bool cJQStringResourceFactory::CreateResource(uint32, uint32 iid, void** out) {
  auto* text = new cKVTextResource();
  // Holds the object during the query: if the query fails, the Release below deletes it, and if it
  // succeeds, the caller's reference is the one left.
  text->AddRef();
  bool ok = text->QueryInterface(iid, out);
  text->Release();
  return ok;
}

bool cJQStringResourceFactory::ReadFromStream(cIJQUnknown* resource, cJQIStream& stream) {
  cIJQString* text = JQQuery<cIJQString>(resource, kIIDJQString);
  if (!text) return false;
  bool ok = stream.ReadString(*text);
  text->Release();
  return ok;
}

bool cJQStringResourceFactory::WriteToStream(cIJQUnknown* resource, cJQOStream& stream) {
  cIJQString* text = JQQuery<cIJQString>(resource, kIIDJQString);
  if (!text) return false;
  bool ok = stream.WriteString(*text);
  text->Release();
  return ok;
}

// ---------------------------------------------------------------- binary resource

bool cJQBinaryResource::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDBinaryResource) {
    *out = static_cast<cIJQBinaryResource*>(this);
    AddRef();
    return true;
  }
  return cJQPersistResource::QueryInterface(iid, out);
}

bool cJQBinaryResource::SetData(const void* bytes, uint32 length) {
  if (!bytes || length == 0) {
    // Swapping with an empty vector gives the storage back, which clear() need not do.
    std::vector<uint8>().swap(mData);
    mnSize = 0;
    return true;
  }
  // The buffer grows but does not shrink here: after 100 bytes and then 40, mData still has 100
  // elements and mnSize is 40. The valid length is therefore mnSize, not mData.size().
  if (length > mData.size()) mData.resize(length);
  memcpy(mData.data(), bytes, length);
  mnSize = length;
  return true;
}

bool cJQBinaryResourceFactory::CreateResource(uint32, uint32 iid, void** out) {
  auto* resource = new cJQBinaryResource();
  resource->AddRef();
  bool ok = resource->QueryInterface(iid, out);
  resource->Release();
  return ok;
}

bool cJQBinaryResourceFactory::ReadResource(cIJQUnknown* resourceObject, cIJQUnknown* recordObject) {
  cJQLockHolder hold(mLock);
  cIJQBinaryResource* resource = JQQuery<cIJQBinaryResource>(resourceObject, kIIDBinaryResource);
  if (!resource) return false;
  bool ok = false;
  if (cIJQDBRecord* record = JQQuery<cIJQDBRecord>(recordObject, kIIDJQDBRecord)) {
    cJQIStream* stream = JQQuery<cJQIStream>(recordObject, kIIDJQIStream);
    const uint32 size = record->GetSize();
    // An empty record is a valid empty resource and succeeds even when no stream was obtained.
    if (size == 0) {
      ok = resource->SetData(nullptr, 0);
    } else if (stream) {
      // Read into a buffer first, so that a failed seek or read leaves the resource's earlier data
      // as it was.
      std::vector<uint8> buffer(size);
      if (record->SeekTo(0) && stream->ReadBytes(buffer.data(), size)) ok = resource->SetData(buffer.data(), size);
    }
    if (stream) stream->Release();
    record->Release();
  }
  resource->Release();
  return ok;
}

bool cJQBinaryResourceFactory::WriteResource(cIJQUnknown* resourceObject, cIJQUnknown* recordObject) {
  cJQLockHolder hold(mLock);
  cIJQBinaryResource* resource = JQQuery<cIJQBinaryResource>(resourceObject, kIIDBinaryResource);
  if (!resource) return false;
  bool ok = true;
  // An empty resource writes nothing and reports success without asking the record for a stream.
  if (resource->GetData() && resource->GetSize()) {
    cJQOStream* stream = JQQuery<cJQOStream>(recordObject, kIIDJQOStream);
    ok = stream && stream->WriteBytes(resource->GetData(), resource->GetSize());
    if (stream) stream->Release();
  }
  resource->Release();
  return ok;
}
