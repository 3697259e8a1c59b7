#pragma once
// The process deformations builder (cProcessDeformationsBuilder): turns the
// sparse bone-weight and morph-delta channels the indexed mesh builder
// leaves in a container into the per-vertex elements skinned and morphed
// drawing uses ("blendidx" and "weights"; "posdelta", "normdelta" and
// "targetidx"), splits the groups of skinned linkages into pieces of fewer
// than 60 bones with their own bone palettes, and removes the source
// channels. The thresholds and per-vertex maximums are the settings
// "geomBoneInfluenceThreshold", "geomMaxBoneInfluencesPerVertex",
// "geomMorphTargetDeltaThreshold" and "geomMaxMorphTargetDeltasPerVertex".
#include <vector>

#include "scenegraph/geometry/GeometryNode.h"

constexpr uint32 kClsidProcessDeformationsBuilder = 0x5CE7E026;

class cProcessDeformationsBuilder final : public cGeometryBuilder {
 public:
  cProcessDeformationsBuilder() = default;

  static cSGClassDescriptor ClassDescriptor() {
    return {"cProcessDeformationsBuilder", kClsidProcessDeformationsBuilder, 1};
  }
  // kIIDProcessDeformationsBuilder with a reference, then the builder's ids.
  bool QueryInterface(uint32 iid, void** out) override;
  const char* GetName() override { return "ProcessDeformationsBuilder"; }
  bool Build(cGeometryDataContainer* container) override;

  // The stored form: the class header and the builder base block.
  bool Write(cISGResourceWriter& out);
  bool Read(cISGResourceReader& in);
  uint32 GetPersistClassId() override { return kClsidProcessDeformationsBuilder; }
  bool ReadObject(cIJQPersistReader* reader) override;
  bool WriteObject(cIJQPersistWriter* writer) override;

 private:
  ~cProcessDeformationsBuilder() override = default;
};

// Bone-palette partitioning: rebuilds the linkages and groups of `target`
// (whose linkages and groups are empty) from `source`, a clone taken before,
// whose `marked` linkages carry "blendidx" and "weights" elements; the other
// linkages are copied once with their groups. `savedElements` holds every
// source linkage's element list as it was before the conversion.
void SGPartitionBonePalettes(const cGeometryDataContainer& source,
                             const std::vector<std::vector<uint16>>& savedElements, const std::vector<bool>& marked,
                             cGeometryDataContainer& target);
