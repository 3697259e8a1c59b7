#pragma once
// The alpha sort builder (cAlphaSortBuilder): orders the triangles of named
// blended groups once, by a camera-independent rule on their planes, and
// stamps each sorted group's flags word (its alpha sort group) with the
// value the builder's table gives its name.
#include <map>
#include <string>
#include <strings.h>
#include <vector>

#include "scenegraph/geometry/GeometryNode.h"

constexpr uint32 kClsidAlphaSortBuilder = 0xAC689A41;
constexpr uint32 kIIDAlphaSortBuilder = 0xAC689A34;

// Orders by name without regard to ASCII case.
struct cNoCaseLess {
  bool operator()(const std::string& a, const std::string& b) const { return strcasecmp(a.c_str(), b.c_str()) < 0; }
};

// The triangle order of `n` triangles (corner positions and corner keys,
// three per triangle): a topological order of the plane constraints that
// breaks cycles. Exposed for tests and benchmarks.
std::vector<uint32> AlphaSortTriangles(const std::vector<cVector3>& corners, const std::vector<uint32>& keys);

class cAlphaSortBuilder final : public cGeometryBuilder {
 public:
  cAlphaSortBuilder() = default;

  static cSGClassDescriptor ClassDescriptor() { return {"cAlphaSortBuilder", kClsidAlphaSortBuilder, 1}; }
  // kIIDAlphaSortBuilder with a reference, then the builder's ids.
  bool QueryInterface(uint32 iid, void** out) override;
  const char* GetName() override { return "AlphaSortBuilder"; }
  bool Build(cGeometryDataContainer* container) override;

  // Adds the entry or replaces its value (names differing only in case are
  // one entry).
  void SetAlphaSortGroup(const char* name, sint32 flags);
  const std::map<std::string, sint32, cNoCaseLess>& GetTable() const { return mTable; }

  // Read adds the stored entries to the table (a stored name replaces an
  // entry of that name).
  bool Write(cISGResourceWriter& out);
  bool Read(cISGResourceReader& in);
  uint32 GetPersistClassId() override { return kClsidAlphaSortBuilder; }
  bool ReadObject(cIJQPersistReader* reader) override;
  bool WriteObject(cIJQPersistWriter* writer) override;

 private:
  ~cAlphaSortBuilder() override = default;
  std::map<std::string, sint32, cNoCaseLess> mTable;
};
