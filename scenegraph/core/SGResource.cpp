/*
 * Stores scene-graph resources as little-endian bytes and ties each resource to its name, key,
 * segment and the resource manager's cache. The typed reads and writes are built on ReadBytes and
 * WriteBytes, which the stream and memory classes supply. Stream reader, stream writer and memory
 * reader keep a failure flag: after one failure each later call fails too, so a caller may test
 * once at the end. ReadObject and WriteObject wrap the persist serializer in such a reader or
 * writer and pass it to Read and Write. Renaming, rekeying and saving go through the manager under
 * mKey.
 */
#include "scenegraph/core/SGResource.h"

#include <cstring>

#include "framework/core/JQSystemService.h"
#include "persist/JQDBRecord.h"
#include "persist/JQResourceKey.h"
#include "persist/JQResourceManager.h"

namespace {

// Shifting byte by byte makes the stored order independent of the machine's own.
inline void PutLE32(uint8* p, uint32 v) {
  p[0] = uint8(v);
  p[1] = uint8(v >> 8);
  p[2] = uint8(v >> 16);
  p[3] = uint8(v >> 24);
}
inline uint32 GetLE32(const uint8* p) { return p[0] | uint32(p[1]) << 8 | uint32(p[2]) << 16 | uint32(p[3]) << 24; }

}  // namespace

// ---------------------------------------------------------------- writer

bool cISGResourceWriter::WriteUint32(uint32 v) {
  uint8 b[4];
  PutLE32(b, v);
  return WriteBytes(b, 4);
}

bool cISGResourceWriter::WriteFloat(float32 v) {
  uint32 bits;
  std::memcpy(&bits, &v, 4);
  return WriteUint32(bits);
}

// The length goes first, 7 bits a byte from the lowest, with the top bit set while more follow:
// 300 is written as 0xAC 0x02. Five bytes hold any 32-bit length, and the do loop writes one 0
// byte for an empty string.
bool cISGResourceWriter::WriteString(const char* text, uint32 length) {
  uint8 head[5];
  uint32 n = 0, v = length;
  do {
    head[n] = uint8(v & 0x7F);
    v >>= 7;
    if (v) head[n] |= 0x80;
    ++n;
  } while (v);
  if (!WriteBytes(head, n)) return false;
  return length == 0 || WriteBytes(text, length);
}

// A null text is stored as an empty string, so reading cannot tell the two apart.
bool cISGResourceWriter::WriteCString(const char* text) {
  return WriteString(text ? text : "", text ? uint32(std::strlen(text)) : 0);
}

bool cISGResourceWriter::WriteClassDescriptor(const cSGClassDescriptor& d) {
  return WriteString(d.msName.data(), uint32(d.msName.size())) && WriteUint32(d.mnClassId) &&
         WriteUint32(d.mnVersion);
}

// ---------------------------------------------------------------- reader

bool cISGResourceReader::ReadBool(bool& v) {
  uint8 b = 0;
  if (!ReadUint8(b)) return false;
  v = b != 0;
  return true;
}

// On failure v keeps its former value.
bool cISGResourceReader::ReadUint32(uint32& v) {
  uint8 b[4];
  if (!ReadBytes(b, 4)) return false;
  v = GetLE32(b);
  return true;
}

bool cISGResourceReader::ReadFloat(float32& v) {
  uint32 bits = 0;
  if (!ReadUint32(bits)) return false;
  std::memcpy(&v, &bits, 4);
  return true;
}

bool cISGResourceReader::ReadString(std::string& out) {
  out.clear();
  uint32 length = 0;
  // Reverses WriteString's length: 0xAC 0x02 gives 0x2C + (2 << 7) = 300. A fifth byte that still
  // announces another one is refused, since shift would pass 28.
  for (int shift = 0;; shift += 7) {
    uint8 b = 0;
    if (shift > 28 || !ReadUint8(b)) {
      Fail();
      return false;
    }
    length |= uint32(b & 0x7F) << shift;
    if (!(b & 0x80)) break;
  }
  // Checked before the resize, so that a damaged length is refused instead of allocating up to 4
  // GB, wherever the reader knows its end.
  if (length > BytesLeft()) {
    Fail();
    return false;
  }
  out.resize(length);
  return length == 0 || ReadBytes(out.data(), length);
}

bool cISGResourceReader::ReadClassDescriptor(cSGClassDescriptor& d) {
  return ReadString(d.msName) && ReadUint32(d.mnClassId) && ReadUint32(d.mnVersion);
}

bool cSGStreamWriter::WriteBytes(const void* data, uint32 count) {
  if (mbFailed) return false;
  if (count == 0) return true;
  if (!mStream.WriteBytes(data, count) || mStream.HasError()) mbFailed = true;
  return !mbFailed;
}

cSGStreamReader::cSGStreamReader(cJQIStream& stream, cIJQDBRecord* record, uint32 group)
    : mStream(stream), mpRecord(record), mnGroup(group) {}

bool cSGStreamReader::ReadBytes(void* data, uint32 count) {
  if (mbFailed) return false;
  if (count == 0) return true;
  if (count > BytesLeft() || !mStream.ReadBytes(data, count) || mStream.HasError()) mbFailed = true;
  return !mbFailed;
}

bool cSGStreamReader::Skip(uint32 count) {
  if (mbFailed) return false;
  if (count == 0) return true;
  if (count > BytesLeft() || !mStream.Skip(count) || mStream.HasError()) mbFailed = true;
  return !mbFailed;
}

uint64 cSGStreamReader::BytesLeft() {
  // Without a record the end is unknown. The largest value lets every count pass the checks, and
  // only the stream's own errors stop a read.
  if (!mpRecord) return ~uint64(0);
  const uint32 size = mpRecord->GetSize(), pos = mpRecord->GetPosition();
  return pos < size ? size - pos : 0;
}

bool cSGMemoryReader::ReadBytes(void* data, uint32 count) {
  // Comparing with the remainder instead of testing mnPos + count avoids a wrap-around for a huge
  // count. A refused read moves nothing and makes all later ones fail.
  if (mbFailed || count > mnSize - mnPos) {
    mbFailed = true;
    return false;
  }
  if (count) std::memcpy(data, mpData + mnPos, count);
  mnPos += count;
  return true;
}

bool cSGMemoryReader::Skip(uint32 count) {
  if (mbFailed || count > mnSize - mnPos) {
    mbFailed = true;
    return false;
  }
  mnPos += count;
  return true;
}

bool cSGMemoryWriter::WriteBytes(const void* data, uint32 count) {
  mBytes.append(static_cast<const char*>(data), count);
  return true;
}

bool cSGStreamAdaptor::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  // The record stream interface comes from the wrapped stream, so the caller then works on that
  // one and not on the adaptor.
  if (iid == kIIDJQDBRecordStream) return mpWrapped && mpWrapped->QueryInterface(iid, out);
  return cJQIStream::QueryInterface(iid, out);
}

// ---------------------------------------------------------------- resource

cIJQResourceManager* SGResourceManager() {
  // The pointer returned is borrowed: callers must not release it, and the methods here look it up
  // afresh rather than store it.
  cIJQResourceManager* manager = nullptr;
  if (!JQLookupService(kResourceManagerService, kIIDResourceManager, reinterpret_cast<void**>(&manager)) || !manager)
    return nullptr;
  manager->Release();  // the service table keeps it alive
  return manager;
}

// `resource` must be a pointer to the serializable face, because the cast to it is unchecked. The
// dynamic_cast then turns away persistable resources that are not a cSGResource.
bool SGGetResourceNameOf(cIJQUnknown* resource, cIJQString& out) {
  if (!resource) return false;
  // The serializable face derives from the base interface alone, so the
  // pointer handed out under its id is that face.
  auto* sgResource = dynamic_cast<cSGResource*>(static_cast<cIJQPersistObject*>(resource)->GetPersistPart());
  if (!sgResource) return false;
  out.AssignCString(sgResource->GetResourceName());
  return true;
}

cSGResource::~cSGResource() {
  // Gives back the reference SetSegment took.
  if (mpSegment) mpSegment->Release();
}

bool cSGResource::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  // All four ids answer with the same face, which Compare relies on to recognise the resource.
  if (iid == kIIDSGResource || iid == kIIDSGReadable || iid == kIIDSGWritable || iid == kIIDSGResourceRef) {
    *out = GetPersistObject();
    AddRef();
    return true;
  }
  return cJQPersistResource::QueryInterface(iid, out);
}

bool cSGResource::ReadObject(cIJQPersistReader* reader) {
  if (!reader) return false;
  cSGSerializerInput in(reader);
  // Failed is asked as well, so an error that Read passed over still makes the load fail.
  return Read(in) && !in.Failed();
}

bool cSGResource::WriteObject(cIJQPersistWriter* writer) {
  if (!writer) return false;
  void* table = nullptr;
  // A writer that answers this interface gets no data from the resource, and the call still
  // succeeds. The Release gives back the reference QueryInterface added.
  if (writer->QueryInterface(kIIDJQPersistObjectTable, &table)) {
    static_cast<cIJQPersistWriter*>(table)->Release();
    return true;
  }
  cSGSerializerOutput out(writer);
  return Write(out) && !out.Failed();
}

bool cSGResource::Read(cISGResourceReader& in) { return ReadResourceBlock(in); }

bool cSGResource::Write(cISGResourceWriter& out) { return WriteResourceBlock(out); }

bool cSGResource::WriteResourceBlock(cISGResourceWriter& out) {
  return out.WriteClassDescriptor({"cSGResource", 0, 2}) && out.WriteString(mName.GetString(), mName.GetLength());
}

// Descriptor and name are both read before anything changes, so a failed read leaves name and
// segment as they were. The segment is searched by mKey, which therefore has to be set before the
// block is read.
bool cSGResource::ReadResourceBlock(cISGResourceReader& in) {
  cSGClassDescriptor d;
  std::string name;
  if (!in.ReadClassDescriptor(d) || !in.ReadString(name)) return false;
  mName.Release();
  mName.Assign(name.c_str(), true);
  mbNamed = true;
  SetSegment(nullptr);
  if (cIJQResourceManager* manager = SGResourceManager()) {
    cJQDBSegment* segment = nullptr;
    if (manager->FindSegmentWithKey(mKey, &segment) && segment) {
      SetSegment(segment);
      // SetSegment holds its own reference; this drops the one that came with the search.
      segment->Release();
    }
  }
  return true;
}

bool cSGResource::SetSegment(cJQDBSegment* segment) {
  if (segment == mpSegment) return true;
  // The new segment is referenced and stored before the old one is released, so mpSegment does not
  // point at a released segment meanwhile.
  if (segment) segment->AddRef();
  cJQDBSegment* old = mpSegment;
  mpSegment = segment;
  if (old) old->Release();
  return true;
}

bool cSGResource::Rename(const char* name, cJQDBSegment* segment, const uint32* group) {
  mName.Release();
  mName.Assign(name, true);
  SetSegment(segment);
  cIJQResourceManager* manager = SGResourceManager();
  // Has to come before SetKey: the cache entry is filed under the old key, which is lost
  // afterwards.
  if (mbNamed && manager) manager->UncacheResource(mKey);
  mbNamed = mName.IsValid();
  // Without a segment the new name is kept, but the resource is not registered under it and the
  // answer is false.
  if (!mbNamed || !segment) return false;
  cJQResourceKey key;
  // The class id serves as the key's type; a group given by the caller replaces the one the name
  // yields.
  ParseResourceName(key, mName.GetString(), GetClassDescriptor().mnClassId, nullptr);
  if (group) key.mnGroup = *group;
  SetKey(key);
  return manager && manager->AddResourceAs(key, this);
}

bool cSGResource::SetResourceName(const char* name, cJQDBSegment* segment) { return Rename(name, segment, nullptr); }

bool cSGResource::SetResourceNameInGroup(const char* name, uint32 group, cJQDBSegment* segment) {
  return Rename(name, segment, &group);
}

// Gives the resource a key without a text name. It counts as named from then on, so it can be
// saved, and its segment stays as it is.
bool cSGResource::SetResourceKey(uint32 group, uint32 instance) {
  cIJQResourceManager* manager = SGResourceManager();
  if (mbNamed && manager) manager->UncacheResource(mKey);
  mName.Release();
  mKey.mnType = GetClassDescriptor().mnClassId;
  mKey.mnGroup = group;
  mKey.mnInstance = instance;
  mbNamed = true;
  return manager && manager->AddResourceAs(mKey, this);
}

bool cSGResource::SaveToSegment() {
  // A resource without a key cannot be saved, while an unmodified one succeeds without asking the
  // manager.
  if (!mbNamed) return false;
  if (!mbModified) return true;
  cIJQResourceManager* manager = SGResourceManager();
  if (!manager || !manager->SaveResourceToSegment(this, mKey, mpSegment)) return false;
  // Only a save that went through makes the resource clean again.
  mbModified = false;
  return true;
}

// Tests identity, not order: 0 for this very resource, -1 for null and for everything else. The
// reference is dropped before the comparison because only the address is used.
sint32 cSGResource::Compare(cIJQUnknown* other) {
  void* p = nullptr;
  if (!other || !other->QueryInterface(kIIDSGWritable, &p) || !p) return -1;
  static_cast<cIJQPersistObject*>(p)->Release();
  return p == static_cast<void*>(GetPersistObject()) ? 0 : -1;
}

sint32 cSGResource::GetRecordSize() {
  // -1 means that there is no segment or no key to look the record up with.
  if (!mpSegment || !mbNamed) return -1;
  return sint32(mpSegment->GetRecordSize(mKey));
}
