// Region mixing: every face variant assembled region by region from two
// complete faces, the height difference of each blend-limit rule's two
// regions measured and, where it leaves the limits, pushed back by a
// correction region; one report line per rule.
#include <strings.h>

#include <cstdio>
#include <cstdlib>

#include "character/face/KVFaceResource.h"
#include "character/face/KVFaceSystem.h"
#include "scenegraph/nodes/Shape.h"

namespace {

// Records of the variant in group order.
std::vector<sKVFaceVertex*> RecordsOf(cKVFaceVariant& v) {
  std::vector<sKVFaceVertex*> out;
  for (auto& group : v.groups)
    for (sKVFaceVertex& r : group) out.push_back(&r);
  return out;
}

// The mean z of the records whose weight is at least 0.9; 0 without one.
float32 MeanHeight(const std::vector<sKVFaceVertex*>& records, const tKVFaceVector<float32>& weights) {
  float32 sum = 0.0f;
  uint32 count = 0;
  const size_t n = std::min(records.size(), weights.size());
  for (size_t i = 0; i < n; ++i)
    if (weights[i] >= 0.9f) {
      sum += records[i]->position[2];
      ++count;
    }
  return count ? sum / float32(count) : 0.0f;
}

// Adds amount x weight to the z of every record whose weight is at least 0.0001.
void Correct(const std::vector<sKVFaceVertex*>& records, const tKVFaceVector<float32>& weights, float32 amount) {
  const size_t n = std::min(records.size(), weights.size());
  for (size_t i = 0; i < n; ++i)
    if (weights[i] >= 0.0001f) records[i]->position[2] += amount * weights[i];
}

}  // namespace

void cKVFaceSystem::MixFaceRegions(cKVFaceResource* faceA, cKVFaceResource* faceB,
                                   const std::vector<std::string>& choices, std::vector<std::string>* report) {
  if (report) report->clear();
  // Region name -> whether face A is taken.
  tKVFaceNameMap<bool> fromA;
  for (const std::string& choice : choices) {
    const size_t comma = choice.find(',');
    const std::string name = choice.substr(0, comma);
    const long value = comma == std::string::npos ? 0 : std::strtol(choice.c_str() + comma + 1, nullptr, 10);
    fromA[name] = value == 1;
  }
  if (!faceA || !faceB) return;
  const auto rules = mpTables->rules;  // a copy: nothing below may change the rules under the walk
  std::vector<sint32> levels;
  for (sint32 gender = 0; gender <= 1; ++gender)
    for (sint32 age = 0; age <= 5; ++age) {
      cShape* neutral = GetNeutralFace(age, gender);
      if (!neutral) continue;
      neutral->GetLODs(levels);
      for (sint32 level : levels) {
        cKVFaceVariant* v = GetFaceVariant(age, gender, uint32(level));
        if (!v) continue;
        LoadVariantGeometry(*v);
        v->applied = 0;
        if (v->groups.empty()) continue;
        const uint32 code = cKVFaceResource::MakeCode(uint32(age), uint32(gender), uint32(level));
        const cKVFaceResource::tPositions* listA = faceA->FindPositions(code);
        const cKVFaceResource::tPositions* listB = faceB->FindPositions(code);
        if (!listA || !listB) continue;
        const std::vector<sKVFaceVertex*> records = RecordsOf(*v);
        tKVFaceNameMap<bool> mixed;

        // Mixes the region in once per variant: records the source covers
        // (entry 2i present) move toward the source by their weight.
        auto mix = [&](const std::string& region, const tKVFaceVector<float32>& weights) {
          if (!mixed.emplace(region, true).second) return;
          auto choice = fromA.find(region);
          const cKVFaceResource::tPositions& source = choice == fromA.end() || choice->second ? *listA : *listB;
          const size_t n = std::min(records.size(), weights.size());
          for (size_t i = 0; i < n && 2 * i < source.size(); ++i) {
            const float32 r = weights[i];
            if (!(r >= 0.001f)) continue;
            const sKVFacePoint& s = source[2 * i];
            float32* p = records[i]->position;
            p[0] = r * s.x + (1.0f - r) * p[0];
            p[1] = r * s.y + (1.0f - r) * p[1];
            p[2] = r * s.z + (1.0f - r) * p[2];
          }
        };

        for (const sKVBlendRule& rule : rules) {
          const tKVFaceVector<float32>* wF = GetRegionWeights(age, gender, uint32(level), rule.first.c_str());
          const tKVFaceVector<float32>* wS = GetRegionWeights(age, gender, uint32(level), rule.second.c_str());
          if (!wF || !wS) continue;
          mix(rule.first, *wF);
          mix(rule.second, *wS);
          const float32 d = MeanHeight(records, *wF) - MeanHeight(records, *wS);
          float32 lower = -9999.0f, upper = 9999.0f;
          if (mbBlendLimitsOn) GetBlendLimits(age, gender, rule.first.c_str(), rule.second.c_str(), &lower, &upper);
          sint32 kind = 2;
          if (d < lower) {
            const tKVFaceVector<float32>* wL =
                GetRegionWeights(age, gender, uint32(level), rule.lowerCorrection.c_str());
            if (!wL) continue;
            Correct(records, *wL, d - lower);
            kind = 0;
          } else if (d > upper) {
            if (const tKVFaceVector<float32>* wU =
                    GetRegionWeights(age, gender, uint32(level), rule.upperCorrection.c_str()))
              Correct(records, *wU, d - upper);
            kind = 1;
          }
          if (report) {
            const char* format = "%d,%d,%s,%s,%d,%f";
            const int length = std::snprintf(nullptr, 0, format, age, gender, rule.first.c_str(),
                                             rule.second.c_str(), kind, double(d));
            std::string line(size_t(length > 0 ? length : 0), '\0');
            std::snprintf(line.data(), line.size() + 1, format, age, gender, rule.first.c_str(), rule.second.c_str(),
                          kind, double(d));
            report->push_back(std::move(line));
          }
        }
        BuildTriangleData(*v);
        WriteVariantGeometry(age, gender, uint32(level));
      }
    }
}
