#pragma once
// The face system's interface (cIKVFaceSystem), its identifiers, the
// accessor that finds it, and the face allocator: a standard allocator whose
// blocks come from the face system's Allocate and Free, so that the bytes of
// every face-system container show in its current and peak byte counts.
#include <strings.h>

#include <cstdlib>
#include <limits>
#include <list>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "framework/core/JQUnknown.h"
#include "framework/util/JQResourceRecord.h"
#include "pattern/KVPatternHelpers.h"

constexpr uint32 kClsidFaceSystem = 0xEB7D6500;
constexpr uint32 kFaceSystemService = 0xEB7D6513;
constexpr uint32 kIIDFaceSystem = 0xCB7D64F8;
constexpr sint32 kFaceSystemPriority = -3000000;
constexpr uint32 kTypeFaceResource = 0xCCCEF852;
constexpr uint32 kFaceResourceFactoryId = 0x6CCEF9F2;
constexpr uint32 kDataFolderGameData = 0x8BD02253;
constexpr uint32 kDataFolderFaceInfoPackage = 0x8DED6280;
constexpr uint32 kTypeFaceData = 0x46414345;  // 'FACE'

// The number of age-gender places of the per-age tables (age indexes 0 to 5,
// gender indexes 0 and 1).
constexpr uint32 kFaceAgeGenderPlaces = 12;
// Age and gender indexes meaning "none".
constexpr sint32 kFaceNoAge = 6;
constexpr sint32 kFaceNoGender = 2;

// (age index AND 0x7F) shifted left by one, OR (gender index AND 1).
inline uint32 KVFaceAgeGenderKey(uint32 age, uint32 gender) { return ((age & 0x7F) << 1) | (gender & 1); }
// 0 to 5 become 1 shifted left by the index; any other value keeps its high
// 16 bits only.
inline uint32 AgeIndexToFlag(uint32 value) { return value <= 5 ? (1u << value) : (value & 0xFFFF0000u); }
// The low 16 bits as a signed number: 0x01, 0x02, 0x04, 0x10 and 0x20 give 0,
// 1, 2, 4 and 5; everything else (0x08 among them) gives 3.
inline sint32 AgeFlagToIndex(uint32 value) {
  switch (sint16(value & 0xFFFF)) {
    case 0x01: return 0;
    case 0x02: return 1;
    case 0x04: return 2;
    case 0x10: return 4;
    case 0x20: return 5;
    default: return 3;
  }
}

class cKVFaceResource;
class cShape;
class cJQDBSegment;
class cGeometryDataContainer;

// Names compare without regard to the case of ASCII letters.
struct cKVFaceNameLess {
  bool operator()(const std::string& a, const std::string& b) const { return strcasecmp(a.c_str(), b.c_str()) < 0; }
};

// Keys order by type, group, instance-high, instance, each unsigned.
struct cKVFaceKeyLess {
  bool operator()(const cJQResourceKey& a, const cJQResourceKey& b) const {
    if (a.mnType != b.mnType) return a.mnType < b.mnType;
    if (a.mnGroup != b.mnGroup) return a.mnGroup < b.mnGroup;
    if (a.mnInstanceHigh != b.mnInstanceHigh) return a.mnInstanceHigh < b.mnInstanceHigh;
    return a.mnInstance < b.mnInstance;
  }
};

class cIKVFaceSystem : public cIJQUnknown {
 public:
  // Groups of Purge.
  enum : uint32 { kPurgeShapes = 0x1, kPurgeResults = 0x2, kPurgeHistory = 0x4 };

  virtual void Purge(uint32 groups) = 0;
  virtual void* Allocate(uint32 size) = 0;
  virtual void Free(void* block, uint32 size) = 0;
  virtual uint32 GetCurrentBytes() = 0;
  virtual uint32 GetPeakBytes() = 0;
  virtual void LoadFaceData(const char* path) = 0;
  virtual void StoreNamedShapes(cKVFaceResource* face, const char* name) = 0;
  virtual void RemoveNamedShapes(const char* name) = 0;
  virtual void ResetFace() = 0;
  virtual void ClearFaceData() = 0;
  virtual const char* GetStateText() = 0;
  virtual void SaveSnapshot(sint32 id) = 0;
  virtual void RestoreSnapshot(sint32 id) = 0;
  virtual void Undo(bool keepForRedo) = 0;
  virtual void Redo() = 0;
  virtual void ClearHistory() = 0;
  virtual void ZeroOverlayWeights(sint32 subtype, sint32 bin) = 0;
  virtual uint32 GetBlendStackSize() = 0;
  virtual uint32 GetRedoStackSize() = 0;
  // Does nothing.
  virtual void Reserved5(uint32, uint32, uint32, uint32, uint32) = 0;
  virtual void BuildFaceVariants(sint32 age, sint32 gender, bool all) = 0;
  virtual const char* BuildSkinMaterial(sint32 age, sint32 gender, sint32 rebuild) = 0;
  virtual const char* BuildCustomFaceMaterial(const char* source, cJQDBSegment* segment, const char* name,
                                              uint32 group, uint32 unused) = 0;
  virtual void ApplyMaterialAppearance(const char* materialName, bool clearFirst) = 0;
  virtual void ExportFaceVariants(cKVFaceResource* face) = 0;
  virtual void WriteVariantGeometry(sint32 age, sint32 gender, uint32 level) = 0;
  virtual void PushHistoryMarker() = 0;
  virtual void SetOverlay(const char* family, bool on) = 0;
  virtual bool IsOverlayFamilyOn(sint32 age, sint32 gender, const char* family) = 0;
  virtual void PushNeutralFaceEntry(const char* name) = 0;
  virtual void ApplyArchetype(const char* name, float32 weightChange) = 0;
  virtual void ApplyModifier(const char* name, float32 value) = 0;
  virtual float32 GetModifierWeight(const char* name) = 0;
  virtual float32 GetArchetypeWeight(const char* name) = 0;
  virtual cShape* GetNeutralFace(sint32 age, sint32 gender) = 0;
  virtual void ListBoundShapes(sint32 age, sint32 gender, std::vector<cJQRefPtr<cShape>>* shapes,
                               std::vector<uint32>* categories) = 0;
  virtual void SetSkinTone(const cKVGuid& key) = 0;
  virtual const cKVGuid& GetSkinTone() = 0;
  virtual void MixFaceRegions(cKVFaceResource* faceA, cKVFaceResource* faceB, const std::vector<std::string>& choices,
                              std::vector<std::string>* report) = 0;
  virtual void AddBlendLimit(uint32 age, uint32 gender, const char* first, const char* second, float32 lower,
                             float32 upper) = 0;
  virtual void GetBlendLimits(sint32 age, sint32 gender, const char* first, const char* second, float32* minOut,
                              float32* maxOut) = 0;
  virtual void ListBlendRules(std::vector<std::string>* out) = 0;
  virtual void SetBlendLimitsEnabled(bool on) = 0;
  virtual void SetLimitCheckEnabled(bool on) = 0;
  virtual bool IsLimitCheckEnabled() = 0;
  virtual bool IsLimitApplicable(sint32 value) = 0;
  virtual void SetHairTone(const cKVGuid& key) = 0;
  virtual const cKVGuid& GetHairTone() = 0;
  virtual void ConvertToStoredForm(cKVFaceResource* source, cKVFaceResource* target) = 0;
  virtual void ConvertVersion2(cKVFaceResource* source, cKVFaceResource* target) = 0;
  virtual void ConvertMatched(cKVFaceResource* source, cKVFaceResource* target, uint32 version) = 0;
  // Does nothing.
  virtual void Reserved4(uint32, uint32, uint32, uint32) = 0;
  virtual bool GetRegionOffset(sint32 age, sint32 gender, const char* region, float32* offset) = 0;
  virtual bool GetBaseFaceNodeTransform(uint32 age, uint32 gender, const char* name, float32* translation,
                                        float32* rotation) = 0;

 protected:
  ~cIKVFaceSystem() = default;
};

// The face interface without a reference added: the pointer the constructor
// of the service published, else the service found through the framework.
// Null once the service is destroyed and no other is registered.
cIKVFaceSystem* GetFaceSystem();
// The service sets and clears the pointer GetFaceSystem hands out.
void KVSetFaceSystemCache(cIKVFaceSystem* system);
cIKVFaceSystem* KVGetFaceSystemCache();

// The face allocator: n elements of T are n x sizeof(T) bytes of the face
// system's Allocate, returned through its Free. Without a face system the
// blocks come from the heap directly. Never hands a container a null block:
// a failed allocation or a size past 32 bits throws std::bad_alloc.
template <class T>
class tKVFaceAllocator {
 public:
  using value_type = T;
  tKVFaceAllocator() noexcept = default;
  template <class U>
  tKVFaceAllocator(const tKVFaceAllocator<U>&) noexcept {}  // NOLINT(google-explicit-constructor)

  T* allocate(size_t n) {
    if (n > std::numeric_limits<uint32>::max() / sizeof(T)) throw std::bad_alloc();
    const uint32 size = uint32(n * sizeof(T));
    cIKVFaceSystem* system = GetFaceSystem();
    void* block = system ? system->Allocate(size) : std::malloc(size ? size : 1);
    if (!block) throw std::bad_alloc();
    return static_cast<T*>(block);
  }
  void deallocate(T* block, size_t n) noexcept {
    if (!block) return;
    cIKVFaceSystem* system = GetFaceSystem();
    if (system) system->Free(block, uint32(n * sizeof(T)));
    else std::free(block);
  }
  template <class U>
  bool operator==(const tKVFaceAllocator<U>&) const noexcept {
    return true;
  }
};

template <class T>
using tKVFaceVector = std::vector<T, tKVFaceAllocator<T>>;
template <class K, class V, class Less = std::less<K>>
using tKVFaceMap = std::map<K, V, Less, tKVFaceAllocator<std::pair<const K, V>>>;
template <class V>
using tKVFaceNameMap = tKVFaceMap<std::string, V, cKVFaceNameLess>;

// A position or offset of three floats.
struct sKVFacePoint {
  float32 x = 0.0f, y = 0.0f, z = 0.0f;
  bool operator==(const sKVFacePoint&) const = default;
};

// One rule of the face data: four region names.
struct sKVBlendRule {
  std::string first, second, upperCorrection, lowerCorrection;
};

// Kinds of blend entries.
enum : sint32 { kBlendNeutralFace = 0, kBlendArchetype = 1, kBlendModifier = 2, kBlendOverlay = 3, kBlendMarker = 5 };

// One entry of the blend stack: what was done to the face.
struct sKVBlendEntry {
  std::string name;
  sint32 kind = 0;
  uint32 reserved = 0;
  float32 value = 0.0f;
  tKVFaceVector<float32> weights;
};

// The face system's working copy of the neutral face for one age, gender and
// level of detail (KVFaceVariant.h).
class cKVFaceVariant;

// Per level of detail, a list of points.
using tKVFaceShapeSet = tKVFaceMap<sint32, tKVFaceVector<sKVFacePoint>>;
