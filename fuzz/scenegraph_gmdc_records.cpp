// Loads geometry data container ("_gmdc") records from arbitrary bytes: a
// container that reads must hold only indices inside what they index, and
// must write again and read back the same, and every element lookup, range,
// gather and filtered list must run over it without reading past an array.
#include <cstddef>
#include <cstdint>

#include "scenegraph/core/SGSystem.h"
#include "scenegraph/geometry/GeometryDataContainer.h"
#include "scenegraph/geometry/GeometryElementAccess.h"
#include "scenegraph/materials/NameTable.h"

namespace {
cGeometryDataContainer* Make() {
  return static_cast<cGeometryDataContainer*>(SGCreateGeometryObject(kClsidGeometryDataContainer));
}

// Steps a clone of the range's begin, so the range itself is left as it was. The loop ends on
// equality with mEnd, not on an order test: an empty range makes no step, and an end that stepping
// never meets would show up as a hang.
template <class T>
void Walk(const cGeomElementRange<T>& r) {
  volatile float sink = 0;
  cJQRefPtr<cGeomElementAccessor<T>> it;
  it.Attach(r.mBegin->Clone());
  for (; !it->Equals(*r.mEnd); it->Next()) {
    const T v = it->Get();
    sink = sink + float(sizeof v);
  }
  (void)sink;
}

// Every lookup over every linkage, one slot past its list and one linkage
// past the container included.
void Access(cGeometryDataContainer* c) {
  for (uint32 l = 0; l <= c->GetLinkageCount(); ++l) {
    // The linkage one past the end has no info to ask for, so its slot count is 0 and the loop
    // below still probes it once, at slot 0. A real linkage with 3 elements is probed at slots 0
    // to 3.
    const uint32 slots = l < c->GetLinkageCount() ? uint32(c->GetLinkageInfo(l).mEltArrayIndices.size()) : 0;
    for (uint32 s = 0; s <= slots; ++s) {
      cGeomElementDescriptor d;
      GetGeometryElement(d, c, l, s);
      // A negative index means no element was found. One found by slot must also be found by its
      // own usage, usage index and data type, though the search may give another index.
      if (d.mnIndex >= 0 && FindGeometryElementIndex(c, l, d.mnUsage, d.mnUsageIndex, d.mnDataType) < 0)
        __builtin_trap();
      cGeomElementRange1 r1;
      MakeElementRange1(r1, c, l, s);
      Walk(r1);
      cGeomElementRange2 r2;
      MakeElementRange2(r2, c, l, s);
      Walk(r2);
      cGeomElementRange3 r3;
      MakeElementRange3(r3, c, l, s);
      Walk(r3);
      cGeomElementRange4 r4;
      MakeElementRange4(r4, c, l, s);
      Walk(r4);
      cGeomElementRange5 r5;
      MakeElementRange5(r5, c, l, s);
      Walk(r5);
      std::vector<uint16> at;
      std::vector<float> floats;
      std::vector<cVector3> vectors;
      GatherElementFloats(c, l, s, at, floats);
      GatherElementVectors(c, l, s, at, vectors);
    }
  }
  cGeomElementIndexList elements;
  BuildElementIndexList(elements, c, kGeomAnyUsage, kGeomAny, kGeomAny, kGeomAny);
  for (uint32 i = 0; i < elements.Count(); ++i) elements.GetDescriptor(i);
  cGeomGroupIndexList groups;
  BuildGroupIndexList(groups, c, kGeomAny, nullptr, kGeomAny);
  // With every filter open, the list must hold each group exactly once.
  if (groups.Count() != c->GetGroupCount()) __builtin_trap();
  for (uint32 i = 0; i < groups.Count(); ++i) {
    const cGeomGroup& g = groups.GetGroup(i);
    cGeomGroupIndexList named;
    BuildGroupIndexList(named, c, g.mnLinkage, g.msName.c_str(), g.mnPrimitiveType);
    // The search gets the name as a C string, which stops at the first zero byte: "a\0b" is looked
    // up as "a" and may match nothing, so such names are exempt.
    if (named.Count() == 0 && g.msName.find('\0') == std::string::npos) __builtin_trap();
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The initialiser runs on the first call only; later inputs in the same process share this
  // setup.
  static bool started = [] {
    SGMaterialsInstall();
    NameTableInstance().Init();
    return true;
  }();
  (void)started;
  cJQRefPtr<cGeometryDataContainer> c;
  c.Attach(Make());
  cSGMemoryReader reader(data, size);
  if (!c->Read(reader)) {
    // A failed read must leave nothing behind, even when it fails midway.
    if (c->GetElementCount() || c->GetLinkageCount() || c->GetGroupCount()) __builtin_trap();
    return 0;
  }
  for (uint32 g = 0; g < c->GetGroupCount(); ++g) {
    const cGeomGroup& group = c->GetGroupInfo(g);
    // This comes before the vertex check because that check uses mnLinkage to fetch the linkage.
    // With 4 vertices there, indices 0 to 3 pass and 4 traps.
    if (group.mnLinkage >= c->GetLinkageCount()) __builtin_trap();
    for (uint16 v : group.mVertexIndices)
      if (v >= c->GetLinkageInfo(group.mnLinkage).mnVertexCount) __builtin_trap();
  }
  for (uint32 l = 0; l < c->GetLinkageCount(); ++l)
    for (uint16 e : c->GetLinkageInfo(l).mEltArrayIndices)
      if (e >= c->GetElementCount()) __builtin_trap();
  Access(c.get());
  cSGMemoryWriter out;
  if (!c->Write(out)) __builtin_trap();
  cJQRefPtr<cGeometryDataContainer> back;
  back.Attach(Make());
  cSGMemoryReader again(reinterpret_cast<const uint8*>(out.mBytes.data()), out.mBytes.size());
  if (!back->Read(again)) __builtin_trap();
  cSGMemoryWriter out2;
  back->Write(out2);
  // Two written forms are compared, not the input, which may hold bytes after the record.
  if (out2.mBytes != out.mBytes) __builtin_trap();
  return 0;
}
