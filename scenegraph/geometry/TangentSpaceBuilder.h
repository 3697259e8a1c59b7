#pragma once
// The tangent space builder (cTangentSpaceBuilder): gives the linkages of
// named triangle groups a per-vertex tangent element, from the area-weighted
// texture frames (texture set 0) of the groups' triangles, orthonormalised
// against each vertex's normal.
#include <string>
#include <vector>

#include "scenegraph/geometry/GeometryNode.h"

constexpr uint32 kClsidTangentSpaceBuilder = 0x5D054225;
constexpr uint32 kIIDTangentSpaceBuilder = 0xDD054220;

class cTangentSpaceBuilder final : public cGeometryBuilder {
 public:
  cTangentSpaceBuilder() = default;

  static cSGClassDescriptor ClassDescriptor() { return {"cTangentSpaceBuilder", kClsidTangentSpaceBuilder, 2}; }
  // kIIDTangentSpaceBuilder with a reference, then the builder's ids.
  bool QueryInterface(uint32 iid, void** out) override;
  const char* GetName() override { return "TangentSpaceBuilder"; }
  // Triangles whose indices fall outside the linkage or its elements are
  // skipped.
  bool Build(cGeometryDataContainer* container) override;

  // A name equal to a present one without regard to ASCII case is not added.
  void AddTangentGroupName(const char* name);
  const std::vector<std::string>& GetNames() const { return mNames; }

  // The names in set order; Read adds the stored names to the present ones.
  bool Write(cISGResourceWriter& out);
  bool Read(cISGResourceReader& in);
  uint32 GetPersistClassId() override { return kClsidTangentSpaceBuilder; }
  bool ReadObject(cIJQPersistReader* reader) override;
  bool WriteObject(cIJQPersistWriter* writer) override;

 private:
  ~cTangentSpaceBuilder() override = default;
  std::vector<std::string> mNames;  // in set order (case-insensitive)
};
