/*
 * Sets up a fixed table of point lists by age and gender, finds entries in it by linear search,
 * and streams the builder. ReadObject and WriteObject wrap a persist stream and pass it to Read
 * and Write, which must keep the same order: class header, then base block.
 */
#include "character/face/KVFaceGeometryBuilder.h"

#include "scenegraph/core/SGResource.h"

cIJQUnknown* KVNewFaceGeometryBuilderObject() { return static_cast<cGeometryBuilder*>(new cKVFaceGeometryBuilder()); }

cKVFaceGeometryBuilder::cKVFaceGeometryBuilder() {
  mRecords.reserve(kFaceAgeGenderPlaces);
  for (sint32 age = 0; age <= 5; ++age)
    for (sint32 gender = 0; gender <= 1; ++gender) mRecords.push_back({age, gender, {}});
}

bool cKVFaceGeometryBuilder::QueryInterface(uint32 iid, void** out) {
  if (out && iid == kIIDFaceGeometryBuilder) {
    *out = static_cast<cIKVFaceGeometryBuilder*>(this);
    AddRef();
    return true;
  }
  return cGeometryBuilder::QueryInterface(iid, out);
}

cKVFaceGeometryBuilder::sRecord* cKVFaceGeometryBuilder::FindRecord(sint32 gender, sint32 age) {
  for (sRecord& r : mRecords)
    if (r.age == age && r.gender == gender) return &r;
  return nullptr;
}

void cKVFaceGeometryBuilder::SetPointLists(const tKVFacePointLists& lists, sint32 gender, sint32 age) {
  sRecord* record = FindRecord(gender, age);
  if (!record) return;
  // Copying first leaves the record intact if allocation throws, and works even when the argument
  // is the record's own list.
  tKVFacePointLists copy(lists);
  record->lists.swap(copy);
}

tKVFacePointLists* cKVFaceGeometryBuilder::GetPointLists(sint32 gender, sint32 age) {
  sRecord* record = FindRecord(gender, age);
  // The pointer stays valid for the builder's lifetime, since mRecords never grows after
  // construction; a later SetPointLists changes what it points to.
  return record ? &record->lists : nullptr;
}

bool cKVFaceGeometryBuilder::Write(cISGResourceWriter& out) {
  return out.WriteClassDescriptor(ClassDescriptor()) && WriteBaseBlock(out) && !out.Failed();
}

bool cKVFaceGeometryBuilder::Read(cISGResourceReader& in) {
  cSGClassDescriptor header;
  return in.ReadClassDescriptor(header) && ReadBaseBlock(in) && !in.Failed();
}

bool cKVFaceGeometryBuilder::ReadObject(cIJQPersistReader* reader) {
  if (!reader) return false;
  cSGSerializerInput in(reader);
  return Read(in);
}

bool cKVFaceGeometryBuilder::WriteObject(cIJQPersistWriter* writer) {
  if (!writer) return false;
  cSGSerializerOutput out(writer);
  return Write(out);
}
