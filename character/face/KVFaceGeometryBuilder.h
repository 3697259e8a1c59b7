#pragma once
// The face geometry builder: a geometry builder that builds nothing (the
// container passes through its step unchanged) and carries face data with
// the geometry node: for each age index 0 to 5 and gender 0 to 1 a list of
// point lists, two values and three small levels kept within their ranges.
#include <vector>

#include "character/face/KVFaceSystemIf.h"
#include "scenegraph/geometry/GeometryNode.h"

constexpr uint32 kClsidFaceGeometryBuilder = 0x2B70B86E;
constexpr uint32 kIIDFaceGeometryBuilder = 0x0B70B850;

using tKVFacePointList = std::vector<sKVFacePoint>;
using tKVFacePointLists = std::vector<tKVFacePointList>;

// The builder's face interface (reached through QueryInterface with
// kIIDFaceGeometryBuilder; the reference added is the builder's).
class cIKVFaceGeometryBuilder {
 public:
  // The gender comes before the age index in both list operations. A pair
  // without a record changes nothing (set) or answers null (get).
  virtual void SetPointLists(const tKVFacePointLists& lists, sint32 gender, sint32 age) = 0;
  virtual tKVFacePointLists* GetPointLists(sint32 gender, sint32 age) = 0;
  virtual void SetValueA(sint32 value) = 0;
  virtual void SetValueB(sint32 value) = 0;
  // Each answers the value stored: level 1 within 1..5, level 2 within 0..6,
  // level 3 within 0..3.
  virtual uint8 SetLevel1(uint8 value) = 0;
  virtual uint8 SetLevel2(uint8 value) = 0;
  virtual uint8 SetLevel3(uint8 value) = 0;
  virtual uint8 GetLevel1() = 0;
  virtual uint8 GetLevel2() = 0;
  virtual uint8 GetLevel3() = 0;
  virtual sint32 GetValueA() = 0;

 protected:
  ~cIKVFaceGeometryBuilder() = default;
};

class cKVFaceGeometryBuilder final : public cGeometryBuilder, public cIKVFaceGeometryBuilder {
 public:
  // Twelve records (0,0), (0,1), (1,0) ... (5,1) with no point lists; level 1
  // is 1, the rest 0.
  cKVFaceGeometryBuilder();

  static cSGClassDescriptor ClassDescriptor() { return {"cKVFaceGeometryBuilder", kClsidFaceGeometryBuilder, 2}; }
  static const char* GetNameSuffix() { return "_fcbd"; }
  // kIIDFaceGeometryBuilder with the face interface and a reference, then the
  // builder's ids.
  bool QueryInterface(uint32 iid, void** out) override;
  const char* GetName() override { return "FaceGeometryBuilder"; }
  // Leaves the container as it is.
  bool Build(cGeometryDataContainer*) override { return true; }

  void SetPointLists(const tKVFacePointLists& lists, sint32 gender, sint32 age) override;
  tKVFacePointLists* GetPointLists(sint32 gender, sint32 age) override;
  void SetValueA(sint32 value) override { mnValueA = value; }
  void SetValueB(sint32 value) override { mnValueB = value; }
  uint8 SetLevel1(uint8 value) override { return mnLevel1 = value == 0 ? 1 : (value > 5 ? 5 : value); }
  uint8 SetLevel2(uint8 value) override { return mnLevel2 = value > 6 ? 6 : value; }
  uint8 SetLevel3(uint8 value) override { return mnLevel3 = value > 3 ? 3 : value; }
  uint8 GetLevel1() override { return mnLevel1; }
  uint8 GetLevel2() override { return mnLevel2; }
  uint8 GetLevel3() override { return mnLevel3; }
  sint32 GetValueA() override { return mnValueA; }
  sint32 GetValueB() const { return mnValueB; }

  // Only the builder's header and the base block are stored.
  bool Write(cISGResourceWriter& out);
  bool Read(cISGResourceReader& in);
  uint32 GetPersistClassId() override { return kClsidFaceGeometryBuilder; }
  bool ReadObject(cIJQPersistReader* reader) override;
  bool WriteObject(cIJQPersistWriter* writer) override;

 private:
  ~cKVFaceGeometryBuilder() override = default;
  struct sRecord {
    sint32 age;
    sint32 gender;
    tKVFacePointLists lists;
  };
  sRecord* FindRecord(sint32 gender, sint32 age);

  std::vector<sRecord> mRecords;
  sint32 mnValueA = 0;
  sint32 mnValueB = 0;
  uint8 mnLevel1 = 1;
  uint8 mnLevel2 = 0;
  uint8 mnLevel3 = 0;
};

// The class factory: a new builder (count 0).
cIJQUnknown* KVNewFaceGeometryBuilderObject();
