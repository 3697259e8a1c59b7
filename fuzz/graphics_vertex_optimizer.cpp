// The index-list optimiser with arbitrary 16-bit index lists (geometry from packages): a list it
// accepts must keep its triangles (as a set), and with the vertex order every new index must map
// back through the remap onto the old triangles, all within the list's own index range.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "graphics/device/JQGraphic4VertexBufferOptimizer.h"

namespace {
std::vector<uint64_t> Sorted(const std::vector<uint16>& list) {
  std::vector<uint64_t> t;
  for (size_t i = 0; i + 2 < list.size(); i += 3)
    t.push_back(uint64_t(list[i]) << 32 | uint64_t(list[i + 1]) << 16 | list[i + 2]);
  std::sort(t.begin(), t.end());
  return t;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool vertices = data[0] & 1;
  ++data, --size;
  std::vector<uint16> list(size / 2);
  if (!list.empty()) std::memcpy(list.data(), data, list.size() * 2);
  list.resize(list.size() / 3 * 3);
  const uint32 triangles = static_cast<uint32>(list.size() / 3);
  const std::vector<uint16> before = list;
  if (!vertices) {
    if (!OptimizeIndexList(triangles, list.data())) {
      if (list != before) std::abort();
    } else if (Sorted(list) != Sorted(before)) {
      std::abort();
    }
    return 0;
  }
  const uint16 lo = list.empty() ? 0 : *std::min_element(list.begin(), list.end());
  const uint16 hi = list.empty() ? 0 : *std::max_element(list.begin(), list.end());
  std::vector<sint32> remap(uint32(hi) - lo + 1, -1);
  uint32 outTriangles = 0, outVertices = 0;
  if (!OptimizeIndexListAndVertices(triangles, list.data(), remap.data(), &outTriangles, &outVertices)) return 0;
  if (outTriangles != triangles || outVertices != remap.size()) std::abort();
  std::vector<uint16> back;
  for (uint16 i : list) {
    if (i < lo || i > hi) std::abort();
    back.push_back(static_cast<uint16>(remap[i - lo]));
  }
  if (Sorted(back) != Sorted(before)) std::abort();
  return 0;
}
