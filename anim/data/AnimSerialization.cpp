/*
 * Moves animation data between objects and either a persist serializer or a resource stream. The
 * entry points at the end wrap the given source or sink in a cAnimReader or cAnimWriter, run the
 * object's own Read or Write on it, and report success only if that call returned true and the
 * wrapper has not failed. Resources also get their name and segment back after a failed read.
 * Without a persist serializer, object references and nested objects can be stored only as null.
 */
#include "anim/data/AnimSerialization.h"

// ---------------------------------------------------------------- writer

cAnimWriter::cAnimWriter(cIJQPersistWriter* writer) : mpWriter(writer) {
  mOwnSink.emplace(writer);
  mpSink = &*mOwnSink;
}

bool cAnimWriter::WriteObjectRef(cIJQPersistObject* object) {
  if (Failed()) return false;
  // Null becomes one zero byte, the marker ReadObjectRef expects when it has no persist reader.
  if (!mpWriter) return object ? Fail() : WriteUint8(0);
  return mpWriter->WriteReference(object) || Fail();
}

bool cAnimWriter::WriteObject(cIJQPersistObject* object) {
  if (Failed()) return false;
  // Here null takes four bytes, a zero class id, so the two null forms are not interchangeable.
  if (!mpWriter) return object ? Fail() : WriteUint32(0);
  return mpWriter->WriteNewObject(object) || Fail();
}

// ---------------------------------------------------------------- reader

cAnimReader::cAnimReader(cIJQPersistReader* reader) : mpReader(reader) {
  mOwnSource.emplace(reader);
  mpSource = &*mOwnSource;
}

bool cAnimReader::ReadInt32(sint32& v) {
  uint32 u = 0;
  if (!ReadUint32(u)) return false;
  v = sint32(u);
  return true;
}

bool cAnimReader::ReadString(cIJQString& out) {
  std::string text;
  // Reading into a local first leaves the caller's string as it was when the read fails.
  if (!ReadString(text)) return false;
  out.AssignChars(text.data(), uint32(text.size()));
  return true;
}

bool cAnimReader::ReadCount(uint32& count, uint32 minimumSize) {
  if (!ReadUint32(count)) return false;
  // Dividing avoids the overflow that count * minimumSize could hit. With 20 bytes left and a
  // minimum of 9, 20 / 9 gives 2, so a count of 3 fails before the caller loops over it.
  if (minimumSize && count > BytesLeft() / minimumSize) {
    Fail();
    return false;
  }
  return true;
}

bool cAnimReader::ReadObjectRef(uint32 iid, void** out) {
  *out = nullptr;
  if (Failed()) return false;
  if (!mpReader) {
    uint8 present = 0;
    if (!ReadUint8(present)) return false;
    if (present) Fail();
    return !Failed();
  }
  // The serializer's own reader refuses an index outside the record's tables
  // and reads an object of another kind as null.
  auto* checked = dynamic_cast<cJQPersistReader*>(mpReader);
  if (!(checked ? checked->ReadReferenceChecked(iid, out) : mpReader->ReadReference(iid, out))) {
    // A failed read may still have handed over an object; its reference is dropped so the caller
    // gets null and owns nothing.
    if (*out) static_cast<cIJQUnknown*>(*out)->Release();
    *out = nullptr;
    Fail();
  }
  return !Failed();
}

bool cAnimReader::ReadObject(uint32 iid, void** out) {
  *out = nullptr;
  if (Failed()) return false;
  if (!mpReader) {
    uint32 clsid = 0;
    if (!ReadUint32(clsid)) return false;
    if (clsid) Fail();
    return !Failed();
  }
  if (!mpReader->ReadNewObject(iid, out)) {
    if (*out) static_cast<cIJQUnknown*>(*out)->Release();
    *out = nullptr;
    Fail();
  }
  return !Failed();
}

// ---------------------------------------------------------------- resource base

bool cAnimResourceBase::ReadKeepingState(cAnimReader& in) {
  // The resource block sets the name and the home segment as it reads; a
  // record that fails later puts them back.
  const cNameHandle name = mName;
  const bool named = mbNamed;
  cJQDBSegment* segment = mpSegment;
  // This extra reference keeps the old segment alive while Read may replace it, and is released
  // only after SetSegment has had the chance to put it back.
  if (segment) segment->AddRef();
  const bool ok = Read(in) && !in.Failed();
  if (!ok) {
    mName = name;
    mbNamed = named;
    SetSegment(segment);
  }
  if (segment) segment->Release();
  return ok;
}

bool cAnimResourceBase::ReadObject(cIJQPersistReader* reader) {
  if (!reader) return false;
  cAnimReader in(reader);
  return ReadKeepingState(in);
}

bool cAnimResourceBase::WriteObject(cIJQPersistWriter* writer) {
  if (!writer) return false;
  cAnimWriter out(writer);
  return Write(out) && !out.Failed();
}

bool cAnimResourceBase::Read(cISGResourceReader& source) {
  cAnimReader in(source);
  return ReadKeepingState(in);
}

bool cAnimResourceBase::Write(cISGResourceWriter& sink) {
  cAnimWriter out(sink);
  return Write(out) && !out.Failed();
}

// ---------------------------------------------------------------- held objects

bool cAnimSerializable::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDJQUnknown || iid == kIIDSerializable || iid == kIIDSerializableObject || iid == GetInterfaceId()) {
    *out = static_cast<cIJQPersistObject*>(this);
    AddRef();
    return true;
  }
  return false;
}

// Unlike the resource path, nothing is put back here after a failure.
bool cAnimSerializable::ReadObject(cIJQPersistReader* reader) {
  if (!reader) return false;
  cAnimReader in(reader);
  return Read(in) && !in.Failed();
}

bool cAnimSerializable::WriteObject(cIJQPersistWriter* writer) {
  if (!writer) return false;
  cAnimWriter out(writer);
  return Write(out) && !out.Failed();
}
