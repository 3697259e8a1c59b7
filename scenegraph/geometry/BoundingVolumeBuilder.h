#pragma once
// The bounding volume builder (cBoundingVolumeBuilder): gives a container
// its collision geometry, one mesh of the whole model's triangles, or, for a
// skinned model, one mesh per bone of the triangles that bone dominates, in
// that bone's space. It may be limited to groups of listed names.
#include <string>
#include <vector>

#include "scenegraph/geometry/GeometryNode.h"

constexpr uint32 kClsidBoundingVolumeBuilder = 0x1CFECEB8;
constexpr uint32 kIIDBoundingVolumeBuilder = 0x3CFECEB2;

class cBoundingVolumeBuilder final : public cGeometryBuilder {
 public:
  cBoundingVolumeBuilder() = default;

  static cSGClassDescriptor ClassDescriptor() { return {"cBoundingVolumeBuilder", kClsidBoundingVolumeBuilder, 2}; }
  // kIIDBoundingVolumeBuilder with a reference, then the builder's ids.
  bool QueryInterface(uint32 iid, void** out) override;
  const char* GetName() override { return "BoundingVolumeBuilder"; }
  bool Build(cGeometryDataContainer* container) override;

  // A name equal to a present one without regard to ASCII case is not added.
  void AddBoundingGroupName(const char* name);
  void SetNamedGroupsOnly(bool on) { mbNamedOnly = on; }
  bool HasBoundingGroupName(const char* name) const;
  bool GetNamedGroupsOnly() const { return mbNamedOnly; }
  const std::vector<std::string>& GetNames() const { return mNames; }

  // Stored at version 2 (flag and names); a version-1 stream ends after the
  // base block and leaves no names and the flag cleared.
  bool Write(cISGResourceWriter& out);
  bool Read(cISGResourceReader& in);
  uint32 GetPersistClassId() override { return kClsidBoundingVolumeBuilder; }
  bool ReadObject(cIJQPersistReader* reader) override;
  bool WriteObject(cIJQPersistWriter* writer) override;

 private:
  ~cBoundingVolumeBuilder() override = default;
  bool mbNamedOnly = false;
  std::vector<std::string> mNames;  // in set order (case-insensitive)
};
