// The face resource's stored form, each measurement next to an anchor in
// the same run; the ratio is of their medians.
//
// - The shared vector table over 72,000 vectors (12 codes of 6,000, many
//   repeats and near repeats) next to an exact-match std::unordered_map
//   de-duplication of the same vectors (goal: within 3x; the tolerance
//   search must not be quadratic).
// - Read of a written record (12 codes over a 3,000-record neutral face)
//   next to a memcpy of its bytes (goal: within 5x). The goal is for the
//   decoding: Read is timed with the face system's variants absent, so that
//   the conversion has no records to match; the time with the variants
//   present (decoding plus matching 36,000 records by texture coordinate) is
//   reported beside it, and so is a memcpy of as many bytes as the decoded
//   lists hold (six times the record's: 12 bytes per vector against a
//   2-byte index).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "character/face/KVFaceResource.h"
#include "character/face/KVFaceSystem.h"
#include "scenegraph/geometry/GeometryDataContainer.h"
#include "scenegraph/geometry/GeometryNode.h"
#include "scenegraph/materials/NameTable.h"
#include "scenegraph/nodes/Shape.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

// 12 codes of 6,000 vectors: coordinates on a 0.01 grid (repeating), every
// seventh nudged by 0.00003 (a near repeat).
std::vector<sKVFacePoint> Vectors() {
  std::vector<sKVFacePoint> out;
  for (uint32 code = 0; code < 12; ++code)
    for (uint32 i = 0; i < 6000; ++i) {
      sKVFacePoint v{float((i * 7 + code) % 400) * 0.01f, float(i % 150) * 0.01f, float(code % 3) * 0.5f};
      if (i % 7 == 0) v.x += 0.00003f;
      out.push_back(v);
    }
  return out;
}

void BM_SharedTable72000(benchmark::State& state) {
  const std::vector<sKVFacePoint> vectors = Vectors();
  struct sKey {
    uint32 x, y, z;
    bool operator==(const sKey&) const = default;
  };
  struct sHash {
    size_t operator()(const sKey& k) const {
      return size_t((uint64(k.x) * 0x9E3779B97F4A7C15ull) ^ (uint64(k.y) * 0xC2B2AE3D27D4EB4Full) ^
                    (uint64(k.z) * 0x165667B19E3779F9ull));
    }
  };
  std::vector<double> tables, anchors;
  size_t shared = 0, exact = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto t0 = std::chrono::steady_clock::now();
    {
      std::unordered_map<sKey, uint32, sHash> seen;
      std::vector<uint16> indices;
      indices.reserve(vectors.size());
      for (const sKVFacePoint& v : vectors) {
        sKey k;
        std::memcpy(&k.x, &v.x, 4), std::memcpy(&k.y, &v.y, 4), std::memcpy(&k.z, &v.z, 4);
        indices.push_back(uint16(seen.emplace(k, uint32(seen.size())).first->second));
      }
      exact = seen.size();
      benchmark::DoNotOptimize(indices.data());
    }
    anchors.push_back(Seconds(t0));
    state.ResumeTiming();
    t0 = std::chrono::steady_clock::now();
    {
      cKVFaceVectorTable table;
      std::vector<uint16> indices;
      indices.reserve(vectors.size());
      for (const sKVFacePoint& v : vectors) indices.push_back(uint16(table.Add(v)));
      shared = table.Vectors().size();
      benchmark::DoNotOptimize(indices.data());
    }
    const double t = Seconds(t0);
    state.SetIterationTime(t);
    tables.push_back(t);
  }
  const double table = Median(tables), anchor = Median(anchors);
  state.counters["shared"] = double(shared);
  state.counters["exact_distinct"] = double(exact);
  state.counters["anchor_us"] = anchor * 1e6;
  state.counters["ratio_vs_anchor"] = anchor > 0 ? table / anchor : 0;
}
BENCHMARK(BM_SharedTable72000)->UseManualTime()->Unit(benchmark::kMicrosecond);

// A neutral face of 1,000 triangles (3,000 records) on a grid of texture
// coordinates, installed for all twelve ages and genders.
void InstallNeutralFaces(cKVFaceSystem& face) {
  cJQRefPtr<cGeometryDataContainer> c(new cGeometryDataContainer());
  std::vector<float> pos, norm, tc;
  std::vector<uint16> indices;
  for (uint32 i = 0; i < 1600; ++i) {
    const float x = float(i % 40), y = float(i / 40);
    pos.insert(pos.end(), {x, y, 0.1f * x});
    norm.insert(norm.end(), {0, 0, 1});
    tc.insert(tc.end(), {x / 40.0f, y / 40.0f});
  }
  for (uint32 q = 0; q < 500; ++q) {
    const uint16 v = uint16((q / 39) * 40 + q % 39);
    indices.insert(indices.end(), {v, uint16(v + 1), uint16(v + 40), uint16(v + 1), uint16(v + 41), uint16(v + 40)});
  }
  const uint32 linkage = c->AddLinkage();
  const uint32 p = c->AddElement(kUsagePosition, 0, kGeomFloat3, kGeomClassPosition);
  const uint32 n = c->AddElement(kUsageNormal, 0, kGeomFloat3, kGeomClassPosition);
  const uint32 t = c->AddElement(kUsageTexCoord, 0, kGeomFloat2, kGeomClassPosition);
  c->SetElementData(p, 1600, pos.data(), uint32(pos.size() * 4), nullptr, 0);
  c->SetElementData(n, 1600, norm.data(), uint32(norm.size() * 4), nullptr, 0);
  c->SetElementData(t, 1600, tc.data(), uint32(tc.size() * 4), nullptr, 0);
  for (uint32 e : {p, n, t}) c->AddLinkageElement(linkage, e);
  c->SetLinkageVertexCount(linkage, 1600);
  const uint32 group = c->AddGroup(kGeomTriangleList, "face", linkage, 0);
  c->SetGroupVertexIndices(group, indices.data(), uint32(indices.size()));
  cJQRefPtr<cGeometryNode> node(new cGeometryNode());
  node->SetDataContainer(c.get());
  cJQRefPtr<cShape> shape(new cShape());
  shape->SetLOD(node.get(), 0);
  auto& tables = face.Tables();
  tables.neutralFaces.assign(kFaceAgeGenderPlaces, shape);
  cJQResourceKey key;
  c->GetKey(&key);
  cJQRefPtr<cGeometryDataContainer> copy;
  copy.Attach(c->Clone());
  tables.keyedRefs[key] = copy;
}

void BM_ReadWrittenRecord(benchmark::State& state) {
  static bool started = [] {
    SGMaterialsInstall();
    NameTableInstance().Init();
    return true;
  }();
  (void)started;
  cJQRefPtr<cKVFaceSystem> face(new cKVFaceSystem());
  InstallNeutralFaces(*face);
  // Absolute lists: each record at its base moved by one of a few offsets.
  cJQRefPtr<cKVFaceResource> source(new cKVFaceResource());
  for (uint32 code = 0; code < 12; ++code) {
    cKVFaceVariant* v = face->GetFaceVariant(sint32(code / 2), sint32(code & 1), 0);
    cKVFaceResource::tPositions list;
    uint32 k = 0;
    for (const auto& g : v->groups)
      for (const sKVFaceVertex& r : g) {
        const float dz = float(k++ % 5) * 0.25f;
        list.push_back({r.base[0], r.base[1], r.base[2] + dz});
        list.push_back({0, 0, 1});
      }
    source->SetPositions(cKVFaceResource::MakeCode(code / 2, code & 1, 0), &list);
  }
  std::string bytes;
  if (!KVWriteFaceResourceBytes(*source, bytes)) {
    state.SkipWithError("the record could not be written");
    return;
  }
  // With the variants present: decoding and matching.
  std::vector<double> matched;
  for (int i = 0; i < 5; ++i) {
    cJQRefPtr<cKVFaceResource> target(new cKVFaceResource());
    const auto t0 = std::chrono::steady_clock::now();
    KVReadFaceResourceBytes(*target, reinterpret_cast<const uint8*>(bytes.data()), bytes.size());
    matched.push_back(Seconds(t0));
  }
  face->DropFaceVariants();
  face->Tables().neutralFaces.clear();

  std::vector<uint8> copy(bytes.size());
  // The decoded lists are larger than the record (12 bytes per vector
  // against 2 per index): a copy of that many bytes is reported as well.
  size_t vectorCount = 0;
  for (uint32 code : source->GetCodes()) vectorCount += source->FindPositions(code)->size();
  std::vector<uint8> decodedFrom(vectorCount * 12, 1), decodedTo(vectorCount * 12);
  std::vector<double> reads, anchors, decodedAnchors;
  for (auto _ : state) {
    state.PauseTiming();
    auto t0 = std::chrono::steady_clock::now();
    std::memcpy(copy.data(), bytes.data(), bytes.size());
    benchmark::DoNotOptimize(copy.data());
    anchors.push_back(Seconds(t0));
    t0 = std::chrono::steady_clock::now();
    std::memcpy(decodedTo.data(), decodedFrom.data(), decodedTo.size());
    benchmark::DoNotOptimize(decodedTo.data());
    decodedAnchors.push_back(Seconds(t0));
    cJQRefPtr<cKVFaceResource> target(new cKVFaceResource());
    state.ResumeTiming();
    t0 = std::chrono::steady_clock::now();
    const bool ok = KVReadFaceResourceBytes(*target, reinterpret_cast<const uint8*>(bytes.data()), bytes.size());
    const double t = Seconds(t0);
    benchmark::DoNotOptimize(ok);
    state.SetIterationTime(t);
    reads.push_back(t);
  }
  const double read = Median(reads), anchor = Median(anchors);
  state.counters["bytes"] = double(bytes.size());
  state.counters["anchor_us"] = anchor * 1e6;
  state.counters["ratio_vs_anchor"] = anchor > 0 ? read / anchor : 0;
  state.counters["with_matching_us"] = Median(matched) * 1e6;
  const double decodedAnchor = Median(decodedAnchors);
  state.counters["decoded_copy_us"] = decodedAnchor * 1e6;
  state.counters["ratio_vs_decoded_copy"] = decodedAnchor > 0 ? read / decodedAnchor : 0;
}
BENCHMARK(BM_ReadWrittenRecord)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
