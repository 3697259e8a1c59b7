#pragma once
// The optimised geometry builder (cOptimizedGeometryBuilder): reorders the
// triangles of every drawable group for the device's vertex cache and, where
// groups do not share vertices, renumbers each group's vertices in the order
// the new triangles first use them; every linkage such a group uses is
// rewritten as plain per-vertex (class-3) elements with its class index
// arrays emptied. How far it goes is its optimisation level (default 2):
// 0 converts only, 1 also reorders triangles, 2 also moves vertices.
#include "scenegraph/geometry/GeometryNode.h"

constexpr uint32 kClsidOptimizedGeometryBuilder = 0x4D87DF09;
constexpr uint32 kIIDOptimizedGeometryBuilder = 0x4D87DEFA;

class cOptimizedGeometryBuilder final : public cGeometryBuilder {
 public:
  cOptimizedGeometryBuilder() = default;

  static cSGClassDescriptor ClassDescriptor() {
    return {"cOptimizedGeometryBuilder", kClsidOptimizedGeometryBuilder, 1};
  }
  // kIIDOptimizedGeometryBuilder with a reference, then the builder's ids.
  bool QueryInterface(uint32 iid, void** out) override;
  const char* GetName() override { return "OptimizedGeometryBuilder"; }
  bool Build(cGeometryDataContainer* container) override;

  sint32 SetOptimizationLevel(sint32 level) { return mnLevel = level; }
  sint32 GetOptimizationLevel() const { return mnLevel; }

  // The level is stored in 16 bits and read back sign-extended.
  bool Write(cISGResourceWriter& out);
  bool Read(cISGResourceReader& in);
  uint32 GetPersistClassId() override { return kClsidOptimizedGeometryBuilder; }
  bool ReadObject(cIJQPersistReader* reader) override;
  bool WriteObject(cIJQPersistWriter* writer) override;

 private:
  ~cOptimizedGeometryBuilder() override = default;
  sint32 mnLevel = 2;
};
