#pragma once
// The compactor builder (cCompactorBuilder): renumbers the vertices of every
// linkage in the order its groups first use them, dropping vertices no group
// uses and, with splitting on (the default), giving each group its own run
// of vertex numbers where groups share vertices. Only the linkages' class
// index lists and the groups' indices change.
#include "scenegraph/geometry/GeometryNode.h"

constexpr uint32 kClsidCompactorBuilder = 0xDCDDA078;
constexpr uint32 kIIDCompactorBuilder = 0x1CDDA073;

class cCompactorBuilder final : public cGeometryBuilder {
 public:
  cCompactorBuilder() = default;

  static cSGClassDescriptor ClassDescriptor() { return {"cCompactorBuilder", kClsidCompactorBuilder, 1}; }
  // kIIDCompactorBuilder with a reference, then the builder's ids.
  bool QueryInterface(uint32 iid, void** out) override;
  const char* GetName() override { return "CompactorBuilder"; }
  // A linkage whose renumbering would need more than 65536 vertices is left
  // as it was, and the build logs it.
  bool Build(cGeometryDataContainer* container) override;
  // Not stored: a builder read back splits again.
  void SetSplitSharedVertices(bool on) { mbSplit = on; }
  bool GetSplitSharedVertices() const { return mbSplit; }

  bool Write(cISGResourceWriter& out);
  bool Read(cISGResourceReader& in);
  uint32 GetPersistClassId() override { return kClsidCompactorBuilder; }
  bool ReadObject(cIJQPersistReader* reader) override;
  bool WriteObject(cIJQPersistWriter* writer) override;

 private:
  ~cCompactorBuilder() override = default;
  bool mbSplit = true;
};
