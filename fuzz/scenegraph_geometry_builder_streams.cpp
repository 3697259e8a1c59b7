// Reads the stored forms of the tangent space, alpha sort and optimised
// geometry builders from arbitrary bytes (the first byte picks the builder);
// a stream that reads must write again.
#include <cstddef>
#include <cstdint>

#include "scenegraph/core/SGSystem.h"
#include "scenegraph/geometry/AlphaSortBuilder.h"
#include "scenegraph/geometry/OptimizedGeometryBuilder.h"
#include "scenegraph/geometry/TangentSpaceBuilder.h"

namespace {
template <class T>
void Run(const uint8_t* data, size_t size) {
  cJQRefPtr<T> b(new T());
  cSGMemoryReader in(data, size);
  if (!b->Read(in)) return;
  cSGMemoryWriter out;
  if (!b->Write(out)) __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  switch (data[0] % 3) {
    case 0: Run<cTangentSpaceBuilder>(data + 1, size - 1); break;
    case 1: Run<cAlphaSortBuilder>(data + 1, size - 1); break;
    default: Run<cOptimizedGeometryBuilder>(data + 1, size - 1); break;
  }
  return 0;
}
