// A reference of the nine descriptor types, written from their description
// and kept apart from the classes: each type's kind, type text and interface,
// the entries it writes and reads with their value types, widths and
// defaults, its resource keys with the precedence between explicit entries
// and key-list positions, overrides and images. The real classes are driven
// over seeded values and seeded property sets (entries missing, of another
// value type, named in another case) and compared field by field with the
// reference; CopyFrom runs between every pair of types; the factory makes,
// saves and loads every type through packages our own writer made. Records
// are compared byte for byte with a binary form encoded here: what a save
// writes (and the key list it stores) is the form of the reference's
// entries, the encoded forms of seeded sets load as the reference reads
// them, newer versions and forms cut anywhere are refused, and
// CreateFromRecord makes the record type's class for its ids only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "character/skins/tests/support/SkinCatalogTestSupport.h"
#include "framework/util/JQAny.h"
#include "framework/util/JQPropertySet.h"
#include "persist/KVMemoryRecord.h"

namespace {

using namespace kvskintest;
using Set = cJQPropertyMapString;
using D = cKVCharacterDescriptor;
using Rng = std::mt19937;

// ---------------------------------------------------------------- values

enum Kind { kU8, kU16, kU32, kFloat, kText, kGuid, kKey };

struct Value {
  uint32 n = 0;
  float32 f = 0.0f;
  std::string s;
  cKVGuid g{0, 0, 0, 0};
  cJQResourceKey k{};
};

bool SameFloat(float32 a, float32 b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool Same(Kind kind, const Value& a, const Value& b) {
  switch (kind) {
    case kFloat:
      return SameFloat(a.f, b.f);
    case kText:
      return a.s == b.s;
    case kGuid:
      return a.g == b.g;
    case kKey:
      return a.k == b.k;
    default:
      return a.n == b.n;
  }
}

std::string Hex(uint32 v) {
  char b[16];
  std::snprintf(b, sizeof b, "%X", v);
  return b;
}

std::string Show(Kind kind, const Value& v) {
  switch (kind) {
    case kFloat:
      return std::to_string(v.f);
    case kText:
      return '"' + v.s + '"';
    case kGuid:
      return "{" + Hex(v.g.d0) + "," + Hex(v.g.d1) + "," + Hex(v.g.d2) + "," + Hex(v.g.d3) + "}";
    case kKey:
      return "[" + Hex(v.k.mnType) + "," + Hex(v.k.mnGroup) + "," + Hex(v.k.mnInstance) + "," +
             Hex(v.k.mnInstanceHigh) + "]";
    default:
      return Hex(v.n);
  }
}

uint32 WidthMask(Kind kind) { return kind == kU8 ? 0xFFu : kind == kU16 ? 0xFFFFu : 0xFFFFFFFFu; }

// ---------------------------------------------------------------- the reference of the types

// One field: its entry (for a key, the prefix of its explicit entries; the
// position entry is the prefix followed by "keyidx"), its kind, how the real
// class shows and takes it, and its value after construction.
struct Field {
  std::string name;
  Kind kind;
  std::function<Value(D&)> get;
  std::function<void(D&, const Value&)> set;
  Value initial;
};

template <class T>
using Ret = std::remove_cv_t<std::remove_reference_t<T>>;

#define JQ_NUM(Class, I, entry, kind, Get, Put)                                                   \
  Field {                                                                                         \
    entry, kind,                                                                                  \
        [](D& d) {                                                                                \
          Value v;                                                                                \
          v.n = dynamic_cast<I&>(d).Get();                                                        \
          return v;                                                                               \
        },                                                                                        \
        [](D& d, const Value& v) {                                                                \
          dynamic_cast<Class&>(d).Put(static_cast<Ret<decltype(std::declval<I&>().Get())>>(v.n)); \
        },                                                                                        \
    {}                                                                                            \
  }
#define JQ_GUID(Class, I, entry, Get, Put)                                 \
  Field {                                                                  \
    entry, kGuid,                                                          \
        [](D& d) {                                                         \
          Value v;                                                         \
          v.g = dynamic_cast<I&>(d).Get();                                 \
          return v;                                                        \
        },                                                                 \
        [](D& d, const Value& v) { dynamic_cast<Class&>(d).Put(v.g); }, {} \
  }
#define JQ_TEXT(Class, I, entry, Get, Put)                                         \
  Field {                                                                          \
    entry, kText,                                                                  \
        [](D& d) {                                                                 \
          Value v;                                                                 \
          v.s = dynamic_cast<I&>(d).Get();                                         \
          return v;                                                                \
        },                                                                         \
        [](D& d, const Value& v) { dynamic_cast<Class&>(d).Put(v.s.c_str()); }, {} \
  }
// The key getters of the skin and overlay interfaces copy into the caller's key.
#define JQ_KEY(Class, I, prefix, Get, Put)                                 \
  Field {                                                                  \
    prefix, kKey,                                                          \
        [](D& d) {                                                         \
          Value v;                                                         \
          cJQResourceKey k{0xEE, 0xEE, 0xEE, 0xEE};                        \
          v.k = dynamic_cast<I&>(d).Get(k);                                \
          EXPECT_EQ(k, v.k) << "the key getter fills the caller's key";    \
          return v;                                                        \
        },                                                                 \
        [](D& d, const Value& v) { dynamic_cast<Class&>(d).Put(v.k); }, {} \
  }
// The face interfaces hand out the stored key itself.
#define JQ_FACEKEY(Class, I)                                                       \
  Field {                                                                          \
    "shape", kKey,                                                                 \
        [](D& d) {                                                                 \
          Value v;                                                                 \
          v.k = dynamic_cast<I&>(d).GetShapeKey();                                 \
          return v;                                                                \
        },                                                                         \
        [](D& d, const Value& v) { dynamic_cast<Class&>(d).SetShapeKey(v.k); }, {} \
  }
#define JQ_FLOAT(Class, I, entry, Get, Put, start)                           \
  Field {                                                                    \
    entry, kFloat,                                                           \
        [](D& d) {                                                           \
          Value v;                                                           \
          v.f = dynamic_cast<I&>(d).Get();                                   \
          return v;                                                          \
        },                                                                   \
        [](D& d, const Value& v) { dynamic_cast<Class&>(d).Put(v.f); }, [] { \
          Value v;                                                           \
          v.f = start;                                                       \
          return v;                                                          \
        }()                                                                  \
  }

// How a type reads its keys when a set holds both forms.
enum KeyRule {
  kNoKeys,
  kChainedExplicitFirst,  // skin, mesh overlay: "resourcerestypeid" decides; one key filled for every prefix
  kPositionWins,          // texture overlay: the explicit key, then a valid position over it
  kOwnExplicitFirst,      // the face types: "shaperestypeid" decides
};

struct TypeRef {
  const char* label;
  uint32 type, kind, iid;
  const char* text;
  KeyRule rule;
  std::vector<Field> fields;  // keys in the order the writer adds them to the list
  bool overrides = false, images = false, proxyFromFamily = false;
  std::function<D*()> make;
};

const std::vector<Field>& BaseFields() {
  static const std::vector<Field> fields = {
      {"age",
       kU8,
       [](D& d) {
         Value v;
         v.n = d.GetAge();
         return v;
       },
       [](D& d, const Value& v) { d.SetAge(uint8(v.n)); },
       {}},
      {"gender",
       kU8,
       [](D& d) {
         Value v;
         v.n = d.GetGender();
         return v;
       },
       [](D& d, const Value& v) { d.SetGender(uint8(v.n)); },
       {}},
      {"species",
       kU8,
       [](D& d) {
         Value v;
         v.n = d.GetSpecies();
         return v;
       },
       [](D& d, const Value& v) { d.SetSpecies(uint8(v.n)); },
       {}},
      {"flags",
       kU32,
       [](D& d) {
         Value v;
         v.n = d.GetFlags();
         return v;
       },
       [](D& d, const Value& v) { d.SetFlags(v.n); },
       {}},
      {"genetic",
       kFloat,
       [](D& d) {
         Value v;
         v.f = d.GetGenetic();
         return v;
       },
       [](D& d, const Value& v) { d.SetGenetic(v.f); },
       {}},
      {"name",
       kText,
       [](D& d) {
         Value v;
         v.s = d.GetName();
         return v;
       },
       [](D& d, const Value& v) { d.SetName(v.s.c_str()); },
       {}},
      {"creator",
       kGuid,
       [](D& d) {
         Value v;
         v.g = d.GetCreator();
         return v;
       },
       [](D& d, const Value& v) { d.SetCreator(v.g); },
       {}},
  };
  return fields;
}

const std::vector<TypeRef>& Types() {
  using Skin = cKVSkinDescriptor;
  using ISkin = cIKVSkinDescriptor;
  using Tone = cKVSkinToneDescriptor;
  using ITone = cIKVSkinToneDescriptor;
  using Hair = cKVHairToneDescriptor;
  using IHair = cIKVHairToneDescriptor;
  using Tex = cKVTextureOverlayDescriptor;
  using ITex = cIKVTextureOverlayDescriptor;
  using Mesh = cKVMeshOverlayDescriptor;
  using IMesh = cIKVMeshOverlayDescriptor;
  using Neutral = cKVFaceNeutralDescriptor;
  using INeutral = cIKVFaceNeutralDescriptor;
  using Region = cKVFaceRegionDescriptor;
  using IRegion = cIKVFaceRegionDescriptor;
  using Arch = cKVFaceArchetypeDescriptor;
  using IArch = cIKVFaceArchetypeDescriptor;
  using Mod = cKVFaceModifierDescriptor;
  using IMod = cIKVFaceModifierDescriptor;
  static const std::vector<TypeRef> types = {
      {"skin",
       0xEBCF3E27,
       1,
       0xEBCF3E20,
       "skin",
       kChainedExplicitFirst,
       {JQ_GUID(Skin, ISkin, "family", GetFamily, SetFamily),
        JQ_GUID(Skin, ISkin, "skintone", GetSkinTone, SetSkinTone),
        JQ_GUID(Skin, ISkin, "hairtone", GetHairTone, SetHairTone),
        JQ_NUM(Skin, ISkin, "outfit", kU8, GetOutfit, SetOutfit),
        JQ_NUM(Skin, ISkin, "category", kU16, GetCategory, SetCategory),
        JQ_NUM(Skin, ISkin, "shoe", kU32, GetShoe, SetShoe),
        JQ_NUM(Skin, ISkin, "fitness", kU32, GetFitness, SetFitness),
        JQ_KEY(Skin, ISkin, "resource", GetResourceKey, SetResourceKey),
        JQ_KEY(Skin, ISkin, "shape", GetShapeKey, SetShapeKey)},
       true,
       false,
       false,
       [] { return new Skin(); }},
      {"skin tone",
       0x4C158081,
       2,
       0x4C15807C,
       "skintone",
       kNoKeys,
       {JQ_GUID(Tone, ITone, "family", GetFamily, SetFamily), JQ_TEXT(Tone, ITone, "preview", GetPreview, SetPreview)},
       false,
       false,
       false,
       [] { return new Tone(); }},
      {"hair tone",
       0x8C1580B5,
       3,
       0x8C1580AE,
       "hairtone",
       kNoKeys,
       {JQ_GUID(Hair, IHair, "family", GetFamily, SetFamily), JQ_GUID(Hair, IHair, "proxy", GetProxy, SetProxy),
        JQ_TEXT(Hair, IHair, "preview", GetPreview, SetPreview)},
       false,
       false,
       true,
       [] { return new Hair(); }},
      {"texture overlay",
       0x2C1FD8A1,
       4,
       0x2C1FD89D,
       "textureoverlay",
       kPositionWins,
       {JQ_NUM(Tex, ITex, "subtype", kU32, GetSubtype, SetSubtype), JQ_GUID(Tex, ITex, "family", GetFamily, SetFamily),
        JQ_GUID(Tex, ITex, "skintone", GetSkinTone, SetSkinTone),
        JQ_GUID(Tex, ITex, "hairtone", GetHairTone, SetHairTone), JQ_NUM(Tex, ITex, "layer", kU32, GetLayer, SetLayer),
        JQ_NUM(Tex, ITex, "bin", kU32, GetBin, SetBin), JQ_NUM(Tex, ITex, "outfit", kU8, GetOutfit, SetOutfit),
        JQ_NUM(Tex, ITex, "category", kU16, GetCategory, SetCategory),
        JQ_KEY(Tex, ITex, "material", GetMaterialKey, SetMaterialKey)},
       false,
       false,
       false,
       [] { return new Tex(); }},
      {"mesh overlay",
       0x0C1FE246,
       5,
       0x0C1FE23E,
       "meshoverlay",
       kChainedExplicitFirst,
       {JQ_NUM(Mesh, IMesh, "subtype", kU32, GetSubtype, SetSubtype),
        JQ_GUID(Mesh, IMesh, "family", GetFamily, SetFamily),
        JQ_GUID(Mesh, IMesh, "skintone", GetSkinTone, SetSkinTone),
        JQ_GUID(Mesh, IMesh, "hairtone", GetHairTone, SetHairTone), JQ_NUM(Mesh, IMesh, "bin", kU32, GetBin, SetBin),
        JQ_NUM(Mesh, IMesh, "category", kU16, GetCategory, SetCategory),
        JQ_KEY(Mesh, IMesh, "resource", GetResourceKey, SetResourceKey),
        JQ_KEY(Mesh, IMesh, "shape", GetShapeKey, SetShapeKey),
        JQ_KEY(Mesh, IMesh, "maskresource", GetMaskResourceKey, SetMaskResourceKey),
        JQ_KEY(Mesh, IMesh, "maskshape", GetMaskShapeKey, SetMaskShapeKey)},
       true,
       false,
       false,
       [] { return new Mesh(); }},
      {"face neutral",
       0x6C93B566,
       6,
       0x6C93B561,
       "faceneutral",
       kOwnExplicitFirst,
       {JQ_FACEKEY(Neutral, INeutral)},
       false,
       false,
       false,
       [] { return new Neutral(); }},
      {"face region",
       0x8C93BF6C,
       7,
       0x6C93BF64,
       "faceregion",
       kOwnExplicitFirst,
       {JQ_FACEKEY(Region, IRegion), JQ_GUID(Region, IRegion, "family", GetFamily, SetFamily)},
       false,
       false,
       false,
       [] { return new Region(); }},
      {"face archetype",
       0x8C93E35C,
       8,
       0x8C93E358,
       "facearchetype",
       kOwnExplicitFirst,
       {JQ_FACEKEY(Arch, IArch), JQ_GUID(Arch, IArch, "family", GetFamily, SetFamily)},
       false,
       false,
       false,
       [] { return new Arch(); }},
      {"face modifier",
       0x0C93E3DE,
       9,
       0x0C93E3DA,
       "facemodifier",
       kOwnExplicitFirst,
       {JQ_FACEKEY(Mod, IMod), JQ_GUID(Mod, IMod, "family", GetFamily, SetFamily),
        JQ_NUM(Mod, IMod, "groupindex", kU32, GetGroupIndex, SetGroupIndex),
        JQ_NUM(Mod, IMod, "compareage", kU16, GetCompareAge, SetCompareAge),
        JQ_NUM(Mod, IMod, "comparegender", kU16, GetCompareGender, SetCompareGender),
        JQ_FLOAT(Mod, IMod, "positivescale", GetPositiveScale, SetPositiveScale, 1.0f),
        JQ_FLOAT(Mod, IMod, "negativescale", GetNegativeScale, SetNegativeScale, 1.0f),
        JQ_FLOAT(Mod, IMod, "positivelimit", GetPositiveLimit, SetPositiveLimit, 1.5f),
        JQ_FLOAT(Mod, IMod, "negativelimit", GetNegativeLimit, SetNegativeLimit, -1.5f)},
       false,
       true,
       false,
       [] { return new Mod(); }},
  };
  return types;
}

// Ids every descriptor answers with its base interface.
constexpr uint32 kBaseIds[] = {1, 0x456B8F1D, 0x8C1571D6};

// ---------------------------------------------------------------- a descriptor's state

struct Override {
  uint32 shape = 0;
  std::string subset;
  cJQResourceKey key{};
};

struct State {
  std::vector<Value> base, own;
  std::vector<Override> overrides;
  std::vector<uint32> images;
  uint32 kind = 0;
  cJQResourceKey key{};
};

State Initial(const TypeRef& t) {
  State s;
  for (const Field& f : BaseFields()) s.base.push_back(f.initial);
  for (const Field& f : t.fields) s.own.push_back(f.initial);
  s.kind = t.kind;
  s.key = {t.type, 0, 0, 0};
  return s;
}

tKVOverrideList OverridesOf(D& d) {
  tKVOverrideList list;
  if (auto* skin = dynamic_cast<cKVSkinDescriptor*>(&d)) skin->GetOverrides(list);
  if (auto* mesh = dynamic_cast<cKVMeshOverlayDescriptor*>(&d)) mesh->GetOverrides(list);
  return list;
}

State Observe(const TypeRef& t, D& d) {
  State s;
  for (const Field& f : BaseFields()) s.base.push_back(f.get(d));
  for (const Field& f : t.fields) s.own.push_back(f.get(d));
  for (cKVDescriptorOverride* o : OverridesOf(d)) {
    cJQResourceKey k;
    s.overrides.push_back({o->GetShape(), o->GetSubset(), o->GetResourceKey(k)});
  }
  if (auto* mod = dynamic_cast<cKVFaceModifierDescriptor*>(&d)) {
    for (uint32 i = 0; i < mod->GetImageCount(); ++i) s.images.push_back(mod->GetImage(i));
    EXPECT_EQ(mod->GetImage(mod->GetImageCount()), 0u) << "past the count";
  }
  s.kind = d.GetKind();
  d.GetKey(&s.key);
  return s;
}

// Sets every field of a new descriptor of the type.
void Apply(const TypeRef& t, D& d, const State& s) {
  for (size_t i = 0; i < BaseFields().size(); ++i) BaseFields()[i].set(d, s.base[i]);
  for (size_t i = 0; i < t.fields.size(); ++i) t.fields[i].set(d, s.own[i]);
  for (const Override& o : s.overrides) {
    cKVDescriptorOverride given;
    given.AddRef();
    given.SetShape(o.shape);
    given.SetSubset(o.subset.c_str());
    given.SetResourceKey(o.key);
    if (auto* skin = dynamic_cast<cKVSkinDescriptor*>(&d)) skin->AddOverride(given);
    if (auto* mesh = dynamic_cast<cKVMeshOverlayDescriptor*>(&d)) mesh->AddOverride(given);
  }
  if (auto* mod = dynamic_cast<cKVFaceModifierDescriptor*>(&d)) {
    mod->ClearImages();
    for (uint32 i = 0; i < s.images.size(); ++i) mod->SetImage(i, s.images[i]);
  }
  d.SetKey(s.key);
}

void ExpectState(const TypeRef& t, const State& expected, const State& got) {
  for (size_t i = 0; i < BaseFields().size(); ++i) {
    const Field& f = BaseFields()[i];
    EXPECT_TRUE(Same(f.kind, expected.base[i], got.base[i]))
        << f.name << ": expected " << Show(f.kind, expected.base[i]) << ", got " << Show(f.kind, got.base[i]);
  }
  for (size_t i = 0; i < t.fields.size(); ++i) {
    const Field& f = t.fields[i];
    EXPECT_TRUE(Same(f.kind, expected.own[i], got.own[i]))
        << f.name << ": expected " << Show(f.kind, expected.own[i]) << ", got " << Show(f.kind, got.own[i]);
  }
  EXPECT_EQ(expected.kind, got.kind) << "kind";
  EXPECT_EQ(expected.key, got.key) << "key";
  ASSERT_EQ(expected.overrides.size(), got.overrides.size()) << "overrides";
  for (size_t i = 0; i < expected.overrides.size(); ++i) {
    EXPECT_EQ(expected.overrides[i].shape, got.overrides[i].shape) << "override " << i;
    EXPECT_EQ(expected.overrides[i].subset, got.overrides[i].subset) << "override " << i;
    EXPECT_EQ(expected.overrides[i].key, got.overrides[i].key) << "override " << i;
  }
  EXPECT_EQ(expected.images, got.images) << "images";
}

// ---------------------------------------------------------------- seeded values

const char* const kTexts[] = {
    "", "a", "Skin Name", "in <xml> & \"quotes\"", "caf\xC3\xA9", "two  spaces", "line\nbreak", "x"};

float32 RandomFloat(Rng& rng) {
  static const float32 odd[] = {0.0f, 1.0f, -1.5f, 0.1f, 1e-30f, 3.4e38f, -123.456f, 0.333333f, 1.17549435e-38f};
  if (rng() % 2) return odd[rng() % 9];
  for (;;) {  // any finite float by its bits
    uint32 bits = rng();
    float32 f;
    std::memcpy(&f, &bits, sizeof f);
    if (std::isfinite(f)) return f;
  }
}

cJQResourceKey RandomKey(Rng& rng) {
  // From a small pool, so that equal keys meet in one list.
  const uint32 n = rng() % 6;
  if (n == 0) return {};
  return {0x1000 + n, 0x2000 + n * 3, 0x3000 + n * 5, n % 2 ? 0u : 0x4000 + n};
}

cKVGuid RandomGuid(Rng& rng) {
  if (rng() % 4 == 0) return {0, 0, 0, 0};
  return {uint32(rng()), uint32(rng()), uint32(rng()), uint32(rng())};
}

Value RandomValue(Kind kind, Rng& rng) {
  Value v;
  switch (kind) {
    case kFloat:
      v.f = RandomFloat(rng);
      break;
    case kText:
      v.s = kTexts[rng() % 8];
      break;
    case kGuid:
      v.g = RandomGuid(rng);
      break;
    case kKey:
      v.k = RandomKey(rng);
      break;
    default:
      v.n = uint32(rng()) & WidthMask(kind);
      break;
  }
  return v;
}

State RandomState(const TypeRef& t, Rng& rng) {
  State s = Initial(t);
  for (size_t i = 0; i < BaseFields().size(); ++i) s.base[i] = RandomValue(BaseFields()[i].kind, rng);
  for (size_t i = 0; i < t.fields.size(); ++i) s.own[i] = RandomValue(t.fields[i].kind, rng);
  if (t.overrides)
    for (uint32 n = rng() % 4; n > 0; --n) s.overrides.push_back({uint32(rng()), kTexts[rng() % 8], RandomKey(rng)});
  if (t.images)
    for (uint32 n = rng() % 5; n > 0; --n) s.images.push_back(rng() % 3 ? uint32(rng()) : 0u);
  s.key = {t.type, uint32(0x7F000000u + rng() % 16), uint32(1 + rng() % 1000), rng() % 2 ? 0u : uint32(rng())};
  return s;
}

// ---------------------------------------------------------------- entries

// One entry as the reference sees it.
struct Entry {
  uint32 type = 0;  // a value type id (kAnyType...)
  uint32 n = 0;
  float32 f = 0.0f;
  std::string s;
  bool b = false;
};

Entry U32(uint32 n) { return {kAnyTypeUint32, n, 0.0f, {}, false}; }
Entry F32(float32 f) { return {kAnyTypeFloat32, 0, f, {}, false}; }
Entry Str(std::string s) { return {kAnyTypeString, 0, 0.0f, std::move(s), false}; }

std::string GuidText(const cKVGuid& g) {
  cJQString text;
  cKVGuid::ToString(g, text);
  return text.StdString();
}

// Entries by their lower-case names.
using Entries = std::map<std::string, Entry>;

Entries EntriesOf(Set& set) {
  Entries out;
  for (const auto& [name, value] : set.GetEntries()) {
    Entry e;
    e.type = value->GetTypeId();
    if (e.type == kAnyTypeUint32)
      e.n = static_cast<AnyUint32*>(value)->Get();
    else if (e.type == kAnyTypeFloat32)
      e.f = static_cast<AnyFloat32*>(value)->Get();
    else if (e.type == kAnyTypeString)
      e.s = static_cast<AnyString*>(value)->GetText();
    else
      ADD_FAILURE() << name << " holds a value type no descriptor writes";
    out[name] = e;
  }
  return out;
}

std::string Num(const char* format, uint32 i) {
  char b[64];
  std::snprintf(b, sizeof b, format, unsigned(i));
  return b;
}

uint32 Position(cJQResourceKeyList& list, const cJQResourceKey& key) {
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i] == key) return uint32(i);
  list.push_back(key);
  return uint32(list.size() - 1);
}

// What WriteProperties puts into an empty set, and the list after it.
Entries ReferenceWrite(const TypeRef& t, const State& s, cJQResourceKeyList* list) {
  Entries e;
  if (s.kind == 0) e["type"] = Str("none");
  e["age"] = U32(s.base[0].n);
  e["gender"] = U32(s.base[1].n);
  e["species"] = U32(s.base[2].n);
  e["flags"] = U32(s.base[3].n);
  e["genetic"] = F32(s.base[4].f);
  e["name"] = Str(s.base[5].s);
  e["creator"] = Str(GuidText(s.base[6].g));
  if (s.kind == t.kind) e["type"] = Str(t.text);
  for (size_t i = 0; i < t.fields.size(); ++i) {
    const Field& f = t.fields[i];
    const Value& v = s.own[i];
    switch (f.kind) {
      case kFloat:
        e[f.name] = F32(v.f);
        break;
      case kText:
        e[f.name] = Str(v.s);
        break;
      case kGuid:
        e[f.name] = Str(GuidText(v.g));
        break;
      case kKey:
        e[f.name + "keyidx"] = U32(list ? Position(*list, v.k) : 0);
        break;
      default:
        e[f.name] = U32(v.n);
        break;
    }
  }
  if (t.overrides) {
    e["numoverrides"] = U32(uint32(s.overrides.size()));
    for (uint32 i = 0; i < s.overrides.size(); ++i) {
      e[Num("override%ushape", i)] = U32(s.overrides[i].shape);
      e[Num("override%usubset", i)] = Str(s.overrides[i].subset);
      e[Num("override%uresourcekeyidx", i)] = U32(list ? Position(*list, s.overrides[i].key) : 0);
    }
  }
  if (t.images) {
    e["numimages"] = U32(uint32(s.images.size()));
    for (uint32 i = 0; i < s.images.size(); ++i) e[Num("image%uid", i)] = U32(s.images[i]);
  }
  return e;
}

void ExpectEntries(const Entries& expected, const Entries& got) {
  for (const auto& [name, e] : expected) {
    auto it = got.find(name);
    if (it == got.end()) {
      ADD_FAILURE() << "missing entry " << name;
      continue;
    }
    EXPECT_EQ(it->second.type, e.type) << name;
    if (e.type == kAnyTypeFloat32)
      EXPECT_TRUE(SameFloat(it->second.f, e.f)) << name << ": " << it->second.f;
    else
      EXPECT_EQ(it->second.n, e.n) << name;
    EXPECT_EQ(it->second.s, e.s) << name;
  }
  for (const auto& [name, e] : got)
    if (!expected.count(name)) ADD_FAILURE() << "unexpected entry " << name;
}

// ---------------------------------------------------------------- the reference reader

// A seeded property set: the entries by lower-case name (what the reference
// reads) and the same entries under seeded spellings (what the class reads).
struct SeededSet {
  Entries entries;
  Set set;
};

class Reader {
 public:
  Reader(const Entries& e, const cJQResourceKeyList* list) : mE(e), mList(list) {}
  bool Has(const std::string& name) const { return mE.count(name) != 0; }
  std::optional<uint32> U(const std::string& name) const {
    auto it = mE.find(name);
    if (it == mE.end() || it->second.type != kAnyTypeUint32) return std::nullopt;
    return it->second.n;
  }
  std::optional<float32> F(const std::string& name) const {
    auto it = mE.find(name);
    if (it == mE.end() || it->second.type != kAnyTypeFloat32) return std::nullopt;
    return it->second.f;
  }
  std::optional<std::string> S(const std::string& name) const {
    auto it = mE.find(name);
    if (it == mE.end() || it->second.type != kAnyTypeString) return std::nullopt;
    return it->second.s;
  }
  // Guid texts of the seeded sets are the stored form (any case, braces or
  // not), or eight hex digits alone, which set only the first word.
  bool Guid(const std::string& name, cKVGuid& io) const {
    auto text = S(name);
    if (!text) return false;
    std::string digits;
    for (char c : *text)
      if (c != '-' && c != '{' && c != '}') digits += c;
    uint32* words[4] = {&io.d0, &io.d1, &io.d2, &io.d3};
    for (size_t w = 0; w < 4 && (w + 1) * 8 <= digits.size(); ++w)
      *words[w] = uint32(std::stoul(digits.substr(w * 8, 8), nullptr, 16));
    return true;
  }
  void Explicit(const std::string& prefix, cJQResourceKey& k) const {
    if (auto v = U(prefix + "restypeid")) k.mnType = *v;
    if (auto v = U(prefix + "groupid")) k.mnGroup = *v;
    if (auto v = U(prefix + "id")) k.mnInstance = *v;
  }
  bool Listed(const std::string& name, cJQResourceKey& k) const {
    auto v = U(name);
    if (!mList || !v || *v >= mList->size()) return false;
    k = (*mList)[*v];
    return true;
  }

 private:
  const Entries& mE;
  const cJQResourceKeyList* mList;
};

State ReferenceRead(const TypeRef& t, State s, const Entries& entries, const cJQResourceKeyList* list) {
  Reader r(entries, list);
  for (size_t i = 0; i < BaseFields().size(); ++i) {
    const Field& f = BaseFields()[i];
    Value& v = s.base[i];
    if (f.kind == kFloat) {
      if (auto x = r.F(f.name)) v.f = *x;
    } else if (f.kind == kText) {
      if (auto x = r.S(f.name)) v.s = *x;
    } else if (f.kind == kGuid) {
      r.Guid(f.name, v.g);
    } else if (auto x = r.U(f.name)) {
      v.n = *x & WidthMask(f.kind);
    }
  }
  // The type's own fields; keys are read by the type's rule below.
  for (size_t i = 0; i < t.fields.size(); ++i) {
    const Field& f = t.fields[i];
    Value& v = s.own[i];
    switch (f.kind) {
      case kFloat:
        if (auto x = r.F(f.name)) v.f = *x;
        break;
      case kText:
        if (auto x = r.S(f.name)) v.s = *x;
        break;
      case kGuid:
        if (f.name != "proxy") r.Guid(f.name, v.g);
        break;
      case kKey:
        break;
      default:
        if (auto x = r.U(f.name)) v.n = *x & WidthMask(f.kind);
    }
  }
  if (t.proxyFromFamily) {
    Value& proxy = s.own[1];
    if (!r.Guid("proxy", proxy.g)) proxy.g = s.own[0].g;
  }
  std::vector<Value*> keys;
  std::vector<std::string> prefixes;
  for (size_t i = 0; i < t.fields.size(); ++i)
    if (t.fields[i].kind == kKey) {
      keys.push_back(&s.own[i]);
      prefixes.push_back(t.fields[i].name);
    }
  switch (t.rule) {
    case kChainedExplicitFirst:
      if (r.Has(prefixes[0] + "restypeid")) {
        cJQResourceKey k{};
        for (size_t i = 0; i < keys.size(); ++i) {
          r.Explicit(prefixes[i], k);
          keys[i]->k = k;
        }
      } else {
        for (size_t i = 0; i < keys.size(); ++i) r.Listed(prefixes[i] + "keyidx", keys[i]->k);
      }
      break;
    case kPositionWins:
      if (r.Has("materialrestypeid")) {
        cJQResourceKey k{};
        r.Explicit("material", k);
        keys[0]->k = k;
      }
      r.Listed("materialkeyidx", keys[0]->k);
      break;
    case kOwnExplicitFirst:
      if (r.Has("shaperestypeid")) {
        cJQResourceKey k{};
        r.Explicit("shape", k);
        keys[0]->k = k;
      } else {
        r.Listed("shapekeyidx", keys[0]->k);
      }
      break;
    case kNoKeys:
      break;
  }
  if (t.overrides)
    if (auto count = r.U("numoverrides"))
      for (uint32 i = 0; i < *count; ++i) {
        Override o;
        if (auto x = r.U(Num("override%ushape", i))) o.shape = *x;
        if (auto x = r.S(Num("override%usubset", i))) o.subset = *x;
        if (!r.Listed(Num("override%uresourcekeyidx", i), o.key)) r.Explicit(Num("override%uresource", i), o.key);
        s.overrides.push_back(o);
      }
  if (t.images) {
    s.images.clear();
    if (auto count = r.U("numimages"))
      for (uint32 i = 0; i < *count; ++i)
        if (auto id = r.U(Num("image%uid", i))) {
          if (s.images.size() <= i) s.images.resize(i + 1, 0);
          s.images[i] = *id;
        }
  }
  return s;
}

// ---------------------------------------------------------------- seeded sets

std::string RandomCase(const std::string& name, Rng& rng) {
  std::string out = name;
  if (rng() % 2)
    for (char& c : out)
      if (c >= 'a' && c <= 'z' && rng() % 2) c = char(c - 32);
  return out;
}

std::string RandomGuidText(Rng& rng) {
  std::string text = GuidText(RandomGuid(rng));
  switch (rng() % 4) {
    case 0:
      return text;
    case 1:
      for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
      return text;
    case 2:
      return "{" + text + "}";
    default:
      return text.substr(0, 8);
  }
}

// The entry's own value type, or (one time in five) another.
Entry RandomEntry(uint32 type, Rng& rng, bool guid = false) {
  if (rng() % 5 == 0) {
    switch (rng() % 4) {
      case 0:
        if (type != kAnyTypeString) return Str("12");
        break;
      case 1:
        if (type != kAnyTypeUint32) return U32(7);
        break;
      case 2:
        return {kAnyTypeSint32, 3, 0.0f, {}, false};
      default:
        return {kAnyTypeBoolean, 1, 0.0f, {}, true};
    }
  }
  if (type == kAnyTypeFloat32) return F32(RandomFloat(rng));
  if (type == kAnyTypeString) return Str(guid ? RandomGuidText(rng) : kTexts[rng() % 8]);
  return U32(uint32(rng()));
}

AnyValue* NewValue(const Entry& e) {
  switch (e.type) {
    case kAnyTypeUint32:
      return new AnyUint32(e.n);
    case kAnyTypeFloat32:
      return new AnyFloat32(e.f);
    case kAnyTypeString:
      return new AnyString(e.s.c_str());
    case kAnyTypeSint32:
      return new AnySint32(sint32(e.n));
    default:
      return new AnyBoolean(e.b);
  }
}

// Every entry a type reads, each present two times in three, with a few
// foreign entries beside them (so that counts of up to four images or
// overrides never exceed the set's size).
void Seed(const TypeRef& t, Rng& rng, size_t listSize, SeededSet& out) {
  auto maybe = [&](const std::string& name, uint32 type, bool guid = false) {
    if (rng() % 3) out.entries[name] = RandomEntry(type, rng, guid);
  };
  auto position = [&](const std::string& name) {
    if (rng() % 3)
      out.entries[name] = rng() % 6 ? U32(uint32(rng() % (listSize + 2))) : RandomEntry(kAnyTypeUint32, rng);
  };
  auto keyEntries = [&](const std::string& prefix) {
    // The explicit entries are rarer, so that the positions are read too.
    if (rng() % 2) maybe(prefix + "restypeid", kAnyTypeUint32);
    maybe(prefix + "groupid", kAnyTypeUint32);
    maybe(prefix + "id", kAnyTypeUint32);
    position(prefix + "keyidx");
  };
  for (const Field& f : BaseFields())
    maybe(f.name,
          f.kind == kFloat                     ? kAnyTypeFloat32
          : f.kind == kText || f.kind == kGuid ? kAnyTypeString
                                               : kAnyTypeUint32,
          f.kind == kGuid);
  for (const Field& f : t.fields) {
    if (f.kind == kKey)
      keyEntries(f.name);
    else if (f.name == "proxy") {
      if (rng() % 2) out.entries["proxy"] = Str(RandomGuidText(rng));
    } else
      maybe(f.name,
            f.kind == kFloat                     ? kAnyTypeFloat32
            : f.kind == kText || f.kind == kGuid ? kAnyTypeString
                                                 : kAnyTypeUint32,
            f.kind == kGuid);
  }
  if (t.overrides) {
    if (rng() % 4) out.entries["numoverrides"] = rng() % 6 ? U32(uint32(rng() % 4)) : Str("2");
    for (uint32 i = 0; i < 4; ++i) {
      maybe(Num("override%ushape", i), kAnyTypeUint32);
      maybe(Num("override%usubset", i), kAnyTypeString);
      keyEntries(Num("override%uresource", i));
    }
  }
  if (t.images) {
    if (rng() % 4) out.entries["numimages"] = rng() % 6 ? U32(uint32(rng() % 5)) : F32(3.0f);
    for (uint32 i = 0; i < 5; ++i) maybe(Num("image%uid", i), kAnyTypeUint32);
  }
  out.entries["type"] = Str(rng() % 2 ? "skin" : "facemodifier");  // never read
  for (int i = 0; i < 5; ++i) out.entries[Num("unrelated%u", i)] = U32(i);
  for (const auto& [name, e] : out.entries) {
    std::unique_ptr<AnyValue> v(NewValue(e));
    out.set.SetValue(RandomCase(name, rng).c_str(), *v);
  }
}

// ---------------------------------------------------------------- the descriptors alone

cJQRefPtr<D> New(const TypeRef& t) { return cJQRefPtr<D>(t.make()); }

// An override's reference count (its interface has no getter): one added and let go.
uint32 Count(cKVDescriptorOverride* o) {
  o->AddRef();
  return o->Release();
}

// A new object of every type shows the reference's defaults, answers the
// reference's interfaces, and a fresh one writes the reference's entries.
TEST(DescriptorModel, FreshDescriptorsMatchTheReference) {
  for (const TypeRef& t : Types()) {
    SCOPED_TRACE(t.label);
    auto d = New(t);
    State expected = Initial(t);
    expected.key = {};
    ExpectState(t, expected, Observe(t, *d));
    Set set;
    cJQResourceKeyList list;
    d->WriteProperties(set, &list);
    cJQResourceKeyList refList;
    ExpectEntries(ReferenceWrite(t, expected, &refList), EntriesOf(set));
    EXPECT_EQ(list, refList);

    // Interfaces: the base ids give the base interface, the own id the
    // type-specific one; every other descriptor's id, the override's and an
    // unknown id are refused, through either interface.
    void* typedOut = nullptr;
    ASSERT_TRUE(d->QueryInterface(t.iid, &typedOut) && typedOut);
    auto* typed = static_cast<cIKVDescriptorTypeInterface*>(typedOut);
    EXPECT_EQ(typed->GetDescriptor(), d.get());
    EXPECT_EQ(d->GetRefCount(), 2u);
    std::vector<uint32> refused = {kIIDDescriptorOverride, 0, 0xA56B8F17, t.type};
    for (const TypeRef& other : Types())
      if (&other != &t) refused.push_back(other.iid);
    for (cIJQUnknown* face : {static_cast<cIJQUnknown*>(d.get()), static_cast<cIJQUnknown*>(typed)}) {
      for (uint32 iid : kBaseIds) {
        void* p = nullptr;
        ASSERT_TRUE(face->QueryInterface(iid, &p)) << iid;
        EXPECT_EQ(p, static_cast<void*>(d.get())) << iid;
        static_cast<D*>(p)->Release();
      }
      void* own = nullptr;
      ASSERT_TRUE(face->QueryInterface(t.iid, &own));
      EXPECT_EQ(own, typedOut);
      typed->Release();
      for (uint32 iid : refused) {
        void* p = reinterpret_cast<void*>(uintptr_t(0x10));
        EXPECT_FALSE(face->QueryInterface(iid, &p)) << std::hex << iid;
        EXPECT_EQ(p, reinterpret_cast<void*>(uintptr_t(0x10)));
      }
    }
    EXPECT_EQ(d->GetRefCount(), 2u);
    typed->Release();
  }
}

// Seeded values written with a shared key list give the reference's entries
// and positions, and read back into a new descriptor of the type give every
// field again.
TEST(DescriptorModel, SeededValuesWriteAndReadBackAsTheReferenceSays) {
  for (const TypeRef& t : Types()) {
    SCOPED_TRACE(t.label);
    Rng rng(0xC0FFEE ^ t.type);
    cJQResourceKeyList list, refList;
    for (int round = 0; round < 200; ++round) {
      SCOPED_TRACE(round);
      State s = RandomState(t, rng);
      auto d = New(t);
      Apply(t, *d, s);
      ExpectState(t, s, Observe(t, *d));
      Set set;
      // Half the rounds without a key list: every position is 0.
      const bool withList = round % 4 != 3;
      d->WriteProperties(set, withList ? &list : nullptr);
      ExpectEntries(ReferenceWrite(t, s, withList ? &refList : nullptr), EntriesOf(set));
      ASSERT_EQ(list, refList);
      if (!withList) continue;
      auto back = New(t);
      back->ReadProperties(set, &list);
      State expected = s;
      expected.key = {};  // a new object made directly has the zero key, and the key is never read
      ExpectState(t, expected, Observe(t, *back));
      if (HasFatalFailure() || HasFailure()) return;
    }
  }
}

// Seeded sets with entries missing, of other value types and spelled in
// other cases, with positions in and out of the list and both key forms,
// read into descriptors holding seeded values, with and without a list.
TEST(DescriptorModel, SeededSetsReadAsTheReferenceSays) {
  for (const TypeRef& t : Types()) {
    SCOPED_TRACE(t.label);
    Rng rng(0x5EED ^ t.kind);
    for (int round = 0; round < 400; ++round) {
      SCOPED_TRACE(round);
      cJQResourceKeyList list;
      for (uint32 n = rng() % 5; n > 0; --n) list.push_back(RandomKey(rng));
      const bool withList = rng() % 4 != 0;
      SeededSet seeded;
      Seed(t, rng, list.size(), seeded);
      State start = RandomState(t, rng);
      auto d = New(t);
      Apply(t, *d, start);
      const cJQResourceKeyList before = list;
      d->ReadProperties(seeded.set, withList ? &list : nullptr);
      const State expected = ReferenceRead(t, start, seeded.entries, withList ? &before : nullptr);
      ExpectState(t, expected, Observe(t, *d));
      EXPECT_EQ(list, before) << "reading never changes the list";
      // The factory's loads read through the flat view of the set: the same.
      auto viewed = New(t);
      Apply(t, *viewed, start);
      kvdescriptor::cReadView view(seeded.set);
      viewed->ReadProperties(view, withList ? &list : nullptr);
      ExpectState(t, expected, Observe(t, *viewed));
      if (HasFailure()) return;
    }
  }
}

// CopyFrom between every pair of types, the base class among them: the base
// fields, the kind and the key always; the type's own fields (overrides
// copied deeply, images index by index) only from its own class, the region
// and the archetype not from each other; never a shared override.
TEST(DescriptorModel, CopyFromEveryTypeIntoEveryType) {
  TypeRef base{"base", 0, 0, 0x8C1571D6, "none", kNoKeys, {}, false, false, false, [] { return new D(); }};
  std::vector<const TypeRef*> all = {&base};
  for (const TypeRef& t : Types()) all.push_back(&t);
  Rng rng(0xC091);
  for (const TypeRef* from : all)
    for (const TypeRef* to : all) {
      SCOPED_TRACE(std::string(from->label) + " into " + to->label);
      State source = RandomState(*from, rng), target = RandomState(*to, rng);
      if (from == &base) source.kind = 0;
      auto src = New(*from), dst = New(*to);
      Apply(*from, *src, source);
      Apply(*to, *dst, target);
      // One of the target's own overrides, held here to see it let go.
      tKVOverrideList old = OverridesOf(*dst);
      cJQRefPtr<cKVDescriptorOverride> watched(old.empty() ? nullptr : old[0]);
      dst->CopyFrom(*src);

      State expected = target;
      expected.base = source.base;
      expected.kind = source.kind;
      expected.key = source.key;
      if (from == to && from != &base) {
        expected.own = source.own;
        expected.overrides = source.overrides;
        expected.images = source.images;
      }
      ExpectState(*to, expected, Observe(*to, *dst));
      tKVOverrideList mine = OverridesOf(*dst), theirs = OverridesOf(*src);
      for (cKVDescriptorOverride* o : mine)
        for (cKVDescriptorOverride* p : theirs) EXPECT_NE(o, p) << "an override shared by both";
      if (watched) {
        EXPECT_EQ(Count(watched.get()), from == to ? 1u : 2u) << "the replaced list is released";
      }

      // The copy stands alone: the source changed and gone leaves it as it was.
      const State copied = Observe(*to, *dst);
      for (cKVDescriptorOverride* o : theirs) o->SetSubset("changed");
      src.Clear();
      ExpectState(*to, copied, Observe(*to, *dst));
      // The copy writes "type" as its kind says: "none" for 0, its own text
      // only for its own kind.
      if (to != &base) {
        Set out;
        cJQResourceKeyList list, refList;
        dst->WriteProperties(out, &list);
        ExpectEntries(ReferenceWrite(*to, copied, &refList), EntriesOf(out));
      }
      if (HasFailure()) return;
    }
}

// ---------------------------------------------------------------- the factory and records

class DescriptorRecords : public SkinCatalogFixture {
 protected:
  void SetUp() override {
    SkinCatalogFixture::SetUp();
    cIJQPersistResourceFactory* f = nullptr;
    ASSERT_TRUE(mPersist->GetFactoryForType(kTypeSkin, &f) && f);
    mFactory.Attach(dynamic_cast<cKVCharacterDescriptorFactory*>(f));
    ASSERT_TRUE(mFactory);
  }
  void TearDown() override {
    mFactory.Clear();
    SkinCatalogFixture::TearDown();
  }
  cJQRefPtr<D> Create(const TypeRef& t) {
    void* p = nullptr;
    cJQRefPtr<D> held;
    if (mFactory->CreateResource(t.type, kIIDCharacterDescriptor, &p) && p) held.Attach(static_cast<D*>(p));
    return held;
  }
  cJQRefPtr<D> Load(const cJQResourceKey& key) {
    void* p = nullptr;
    cJQRefPtr<D> held;
    if (mPersist->GetResource(key, kIIDCharacterDescriptor, &p, 0, 0) && p) held.Attach(static_cast<D*>(p));
    return held;
  }
  static cJQResourceKey ListKey(cJQResourceKey key) {
    key.mnType = kTypeKVResourceKeyList;
    return key;
  }
  cJQRefPtr<cKVCharacterDescriptorFactory> mFactory;
};

// CreateResource: the nine types only, each for the base ids and its own
// interface id alone; the object has the type's key word, one reference and
// the reference's defaults.
TEST_F(DescriptorRecords, CreateResourceAnswersAsTheReferenceSays) {
  std::vector<uint32> iids(std::begin(kBaseIds), std::end(kBaseIds));
  for (const TypeRef& t : Types()) iids.push_back(t.iid);
  iids.push_back(kIIDDescriptorOverride);
  for (const TypeRef& t : Types()) {
    SCOPED_TRACE(t.label);
    for (uint32 iid : iids) {
      void* sentinel = reinterpret_cast<void*>(uintptr_t(0x10));
      void* out = sentinel;
      const bool expected = iid == t.iid || iid == 1 || iid == 0x456B8F1D || iid == 0x8C1571D6;
      ASSERT_EQ(mFactory->CreateResource(t.type, iid, &out), expected) << std::hex << iid;
      if (!expected) {
        EXPECT_EQ(out, sentinel);
        continue;
      }
      auto* face = static_cast<cIJQUnknown*>(out);
      void* base = nullptr;
      ASSERT_TRUE(face->QueryInterface(kIIDCharacterDescriptor, &base));
      cJQRefPtr<D> d;
      d.Attach(static_cast<D*>(base));
      face->Release();
      EXPECT_EQ(d->GetRefCount(), 1u);
      State fresh = Initial(t);
      ExpectState(t, fresh, Observe(t, *d));
    }
  }
  for (uint32 type : {0u, 1u, 0x6C93BF64u, kTypeKVResourceKeyList, 0xEBCF3E20u}) {
    void* out = nullptr;
    EXPECT_FALSE(mFactory->CreateResource(type, kIIDCharacterDescriptor, &out)) << std::hex << type;
    EXPECT_EQ(out, nullptr);
  }
}

// Seeded descriptors of every type, the nine types of one instance sharing
// one key list, saved into a package by our own writer in binary and in XML
// form, closed, and read back by the catalogue's load: every field as saved.
TEST_F(DescriptorRecords, SeededRecordsThroughPackagesReadBackEqual) {
  Rng rng(0xFAC7);
  struct Saved {
    const TypeRef* t;
    State s;
  };
  std::vector<Saved> saved;
  std::vector<cJQRefPtr<D>> held;
  for (bool xml : {false, true}) {
    std::vector<kvskintest::Entry> entries;
    for (uint32 instance = 1; instance <= 6; ++instance)
      for (const TypeRef& t : Types()) {
        State s = RandomState(t, rng);
        s.key = {t.type, kSkinCatalogGroup, instance + (xml ? 100 : 0), instance % 2 ? 0u : 0x55u};
        auto d = Create(t);
        ASSERT_TRUE(d);
        Apply(t, *d, s);
        entries.push_back({s.key, d.get()});
        held.push_back(d);
        saved.push_back({&t, s});
      }
    mFactory->SetWriteXML(xml);
    ASSERT_TRUE(WriteCatalogPackage(BaseSkins() + (xml ? "ModelXml.package" : "Model.package"), entries));
  }
  mFactory->SetWriteXML(false);
  held.clear();
  mPersist->PurgeCaches();
  EXPECT_EQ(mCatalog->GetCategoryCount(), 11);  // the first load opens the packages
  for (const Saved& entry : saved) {
    SCOPED_TRACE(std::string(entry.t->label) + " " + std::to_string(entry.s.key.mnInstance));
    auto back = Load(entry.s.key);
    ASSERT_TRUE(back);
    ExpectState(*entry.t, entry.s, Observe(*entry.t, *back));
    if (HasFailure()) return;
  }
}

// Two descriptors of one instance written into a package the resource
// manager does not list (a package being made): the second save finds the
// key list the first stored in that package and appends to it, so that both
// read back their keys.
TEST_F(DescriptorRecords, ASharedKeyListInAPackageBeingWrittenKeepsItsPositions) {
  auto overlay = Create(Types()[3]);
  auto skin = Create(Types()[0]);
  ASSERT_TRUE(overlay && skin);
  dynamic_cast<cKVTextureOverlayDescriptor&>(*overlay).SetMaterialKey({1, 1, 1, 1});
  dynamic_cast<cKVSkinDescriptor&>(*skin).SetResourceKey({2, 2, 2, 2});
  dynamic_cast<cKVSkinDescriptor&>(*skin).SetShapeKey({3, 3, 3, 3});
  const cJQResourceKey overlayKey{kTypeTextureOverlay, kSkinCatalogGroup, 7, 0};
  const cJQResourceKey skinKey{kTypeSkin, kSkinCatalogGroup, 7, 0};
  ASSERT_TRUE(WriteCatalogPackage(BaseSkins() + "Made.package", {{overlayKey, overlay.get()}, {skinKey, skin.get()}}));
  overlay.Clear();
  skin.Clear();
  mPersist->PurgeCaches();
  EXPECT_EQ(mCatalog->GetCategoryCount(), 11);
  auto overlayBack = Load(overlayKey);
  auto skinBack = Load(skinKey);
  ASSERT_TRUE(overlayBack && skinBack);
  cJQResourceKey k;
  EXPECT_EQ(dynamic_cast<cKVTextureOverlayDescriptor&>(*overlayBack).GetMaterialKey(k), (cJQResourceKey{1, 1, 1, 1}));
  EXPECT_EQ(dynamic_cast<cKVSkinDescriptor&>(*skinBack).GetResourceKey(k), (cJQResourceKey{2, 2, 2, 2}));
  EXPECT_EQ(dynamic_cast<cKVSkinDescriptor&>(*skinBack).GetShapeKey(k), (cJQResourceKey{3, 3, 3, 3}));
  void* p = nullptr;
  ASSERT_TRUE(mPersist->GetResource(ListKey(skinKey), kIIDKVResourceKeyList, &p, 0, 0) && p);
  cJQRefPtr<cKVResourceKeyList> list;
  list.Attach(static_cast<cKVResourceKeyList*>(static_cast<cJQPersistResource*>(p)));
  EXPECT_EQ(list->GetKeys(), (cJQResourceKeyList{{1, 1, 1, 1}, {2, 2, 2, 2}, {3, 3, 3, 3}}));
}

// Three descriptors of one instance share one key list; removing them one by
// one keeps the list while any of them is stored (the others still read
// their keys) and deletes it with the last. The instance 0x486D keeps its
// list whatever is removed.
TEST_F(DescriptorRecords, ASharedKeyListLivesAsLongAsADescriptorOfItsInstance) {
  Rng rng(0x486D);
  std::map<uint32, std::vector<std::pair<const TypeRef*, State>>> stored;
  std::vector<kvskintest::Entry> entries;
  std::vector<cJQRefPtr<D>> held;
  for (uint32 instance : {0x20u, 0x486Du})
    for (size_t i : {0u, 4u, 8u}) {  // skin, mesh overlay, face modifier
      const TypeRef& t = Types()[i];
      State s = RandomState(t, rng);
      s.key = {t.type, kSkinCatalogGroup, instance, 0};
      auto d = Create(t);
      Apply(t, *d, s);
      entries.push_back({s.key, d.get()});
      held.push_back(d);
      stored[instance].push_back({&t, s});
    }
  ASSERT_TRUE(WriteCatalogPackage(BaseSkins() + "Shared.package", entries));
  held.clear();
  mPersist->PurgeCaches();
  EXPECT_EQ(mCatalog->GetCategoryCount(), 11);
  for (auto& [instance, left] : stored) {
    SCOPED_TRACE(instance);
    const cJQResourceKey listKey = ListKey(left[0].second.key);
    cJQDBSegment* holder = nullptr;
    ASSERT_TRUE(mPersist->FindSegmentWithKey(left[0].second.key, &holder) && holder);
    cJQRefPtr<cJQDBSegment> segment;
    segment.Attach(holder);
    while (!left.empty()) {
      mPersist->PurgeCaches();
      auto gone = Load(left.front().second.key);
      ASSERT_TRUE(gone);
      ASSERT_TRUE(mCatalog->RemoveDescriptor(gone.get()));
      left.erase(left.begin());
      EXPECT_EQ(segment->HasRecord(listKey), !left.empty() || instance == 0x486D) << left.size() << " left";
      mPersist->PurgeCaches();
      for (const auto& [t, s] : left) {
        auto back = Load(s.key);
        ASSERT_TRUE(back);
        ExpectState(*t, s, Observe(*t, *back));
      }
    }
  }
}

// LoadResource and SaveResource answer false for what they cannot do, and
// then change nothing: the descriptor keeps its fields, no record and no key
// list is written.
TEST_F(DescriptorRecords, LoadAndSaveFailuresChangeNothing) {
  auto segment = AddPackageSegment("Game/Res/Catalog/Skins/Failures.package");
  ASSERT_TRUE(segment);
  const TypeRef& tone = Types()[1];
  Rng rng(0xFA11);
  const State seeded = RandomState(tone, rng);
  auto d = Create(tone);
  Apply(tone, *d, seeded);
  cJQRefPtr<cKVResourceKeyList> notADescriptor(new cKVResourceKeyList());

  // A good record of the tone's own entries, to load from.
  cJQRefPtr<cJQPropertySetString> good(new cJQPropertySetString());
  good->SetValue("name", AnyString("loaded"));
  cJQRefPtr<cKVMemoryRecord> bytes(new cKVMemoryRecord());
  ASSERT_TRUE(good->Write(*bytes, nullptr, true));
  const std::string binary(reinterpret_cast<char*>(bytes->GetData()), bytes->GetSize());
  struct LoadCase {
    const char* what;
    uint32 recordType;
    std::string content;
    bool descriptor, loads;
  } loads[] = {
      {"a record of its own type", tone.type, binary, true, true},
      {"a record of another descriptor type", kTypeSkin, binary, true, true},
      {"a record type outside the nine", kTypeKVResourceKeyList, binary, true, false},
      {"an unreadable record", tone.type, binary.substr(0, binary.size() - 1), true, false},
      {"a resource that is no descriptor", tone.type, binary, false, false},
  };
  for (const LoadCase& c : loads) {
    SCOPED_TRACE(c.what);
    auto target = Create(tone);
    Apply(tone, *target, seeded);
    cJQRefPtr<cKVMemoryRecord> record(new cKVMemoryRecord());
    record->SetKey({c.recordType, kSkinCatalogGroup, 0x77, 0});
    record->Write(c.content.data(), uint32(c.content.size()));
    record->SeekTo(0);
    cIJQUnknown* resource = c.descriptor
                                ? static_cast<cIJQUnknown*>(target.get())
                                : static_cast<cIJQUnknown*>(static_cast<cJQPersistResource*>(notADescriptor.get()));
    EXPECT_EQ(mFactory->LoadResource(resource, static_cast<cIJQDBRecord*>(record.get())), c.loads);
    State expected = seeded;
    if (c.loads) expected.base[5].s = "loaded";
    ExpectState(tone, expected, Observe(tone, *target));
  }
  EXPECT_FALSE(mFactory->LoadResource(d.get(), nullptr));

  struct SaveCase {
    const char* what;
    uint32 recordType;
    bool descriptor, saves;
  } saves[] = {
      {"a record type outside the nine", 0x12345678, true, false},
      {"a resource that is no descriptor", tone.type, false, false},
      {"a descriptor into a record of its type", tone.type, true, true},
  };
  uint32 instance = 0x100;
  for (const SaveCase& c : saves) {
    SCOPED_TRACE(c.what);
    const cJQResourceKey key{c.recordType, kSkinCatalogGroup, ++instance, 0};
    cJQDBRecord* record = nullptr;
    ASSERT_TRUE(segment->CreateRecord(key, &record) && record);
    cIJQUnknown* resource = c.descriptor
                                ? static_cast<cIJQUnknown*>(d.get())
                                : static_cast<cIJQUnknown*>(static_cast<cJQPersistResource*>(notADescriptor.get()));
    const bool saved = mFactory->SaveResource(resource, static_cast<cIJQDBRecord*>(record));
    EXPECT_EQ(saved, c.saves);
    EXPECT_EQ(record->GetSize() > 0, c.saves) << "the record holds only what a save wrote";
    if (saved)
      segment->CloseRecord(record);
    else
      segment->AbortRecord(record);
    record->Release();
    EXPECT_EQ(segment->HasRecord(ListKey(key)), c.saves) << "the key list is stored only with its record";
  }
}

// ---------------------------------------------------------------- the records byte for byte

// The binary form of a name-keyed set, written here on its own: magic,
// version, count, then per entry the value type id, the name (length and
// bytes) and the value, all little-endian; entries in the order given.
void Word32(std::string& out, uint32 v) {
  for (int i = 0; i < 4; ++i) out += char((v >> (8 * i)) & 0xFF);
}

struct FormEntry {
  std::string name;
  Entry value;
};

std::string EncodeForm(const std::vector<FormEntry>& entries, uint16 version = 2) {
  std::string out;
  Word32(out, 0xCBE750E0);
  out += char(version & 0xFF), out += char(version >> 8);
  Word32(out, uint32(entries.size()));
  for (const FormEntry& e : entries) {
    Word32(out, e.value.type);
    Word32(out, uint32(e.name.size()));
    out += e.name;
    switch (e.value.type) {
      case kAnyTypeString:
        Word32(out, uint32(e.value.s.size()));
        out += e.value.s;
        break;
      case kAnyTypeFloat32: {
        uint32 bits = 0;
        std::memcpy(&bits, &e.value.f, sizeof bits);
        Word32(out, bits);
        break;
      }
      case kAnyTypeBoolean:
        out += char(e.value.b ? 1 : 0);
        break;
      default:  // AnyUint32, AnySint32
        Word32(out, e.value.n);
        break;
    }
  }
  return out;
}

// The writer's entries are all lower case: the map's order is their byte order.
std::vector<FormEntry> InOrder(const Entries& entries) {
  std::vector<FormEntry> out;
  for (const auto& [name, e] : entries) out.push_back({name, e});
  return out;
}

// A seeded set's entries under the spellings the set holds.
std::vector<FormEntry> SpelledAsIn(Set& set, const Entries& byLowerName, Rng& rng) {
  std::vector<FormEntry> out;
  for (const auto& [name, value] : set.GetEntries()) {
    std::string lower = name;
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    out.push_back({name, byLowerName.at(lower)});
  }
  std::shuffle(out.begin(), out.end(), rng);  // the reader does not depend on the order
  return out;
}

std::string RecordBytes(cJQDBRecord& record) {
  std::string bytes(record.GetSize(), '\0');
  EXPECT_TRUE(record.SeekTo(0));
  if (!bytes.empty()) {
    EXPECT_TRUE(record.Read(bytes.data(), uint32(bytes.size())));
  }
  return bytes;
}

class DescriptorBytes : public DescriptorRecords {
 protected:
  cJQRefPtr<cKVMemoryRecord> Record(const cJQResourceKey& key, const std::string& bytes) {
    cJQRefPtr<cKVMemoryRecord> record(new cKVMemoryRecord());
    record->SetKey(key);
    record->Write(bytes.data(), uint32(bytes.size()));
    record->SeekTo(0);
    return record;
  }
  // The key list as the segment stores it, read from its record.
  static cJQResourceKeyList StoredList(cJQDBSegment& segment, const cJQResourceKey& key) {
    cJQRefPtr<cKVResourceKeyList> list(new cKVResourceKeyList());
    cJQDBRecord* record = nullptr;
    if (!segment.OpenRecord(ListKey(key), &record, 1) || !record) {
      ADD_FAILURE() << "no key list stored";
      return {};
    }
    void* p = nullptr;
    cJQRefPtr<cJQIStream> stream;
    if (static_cast<cIJQDBRecord*>(record)->QueryInterface(kIIDJQIStream, &p) && p)
      stream.Attach(static_cast<cJQIStream*>(p));
    EXPECT_TRUE(stream && list->Read(*stream));
    stream.Clear();
    segment.CloseRecord(record);
    record->Release();
    return list->GetKeys();
  }
};

// Seeded descriptors of every type, several types per instance so that
// they share and grow one key list, saved by the factory into a package
// record: the record is, byte for byte, the form the reference's entries
// make, and the stored key list is the reference's. Then seeded sets (names
// in any case, entries missing or of another value type, in any order),
// encoded here under versions 0 to 2, load into descriptors that already
// hold seeded values exactly as the reference reads them with that list.
TEST_F(DescriptorBytes, SavedRecordsAreTheReferenceFormAndTheFormLoadsAsTheReferenceReads) {
  // A package of the catalogue's folder, written here and opened by the
  // catalogue afterwards, so that the resource manager finds its key lists.
  const std::string path = BaseSkins() + "Bytes.package";
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  cJQRefPtr<cJQDBSegmentPackedFile> segment(new cJQDBSegmentPackedFile());
  segment->Init();
  segment->SetPath(cJQString(path.c_str()));
  ASSERT_TRUE(segment->Open(true, true));
  Rng rng(0xB17E5);
  std::map<uint32, cJQResourceKeyList> lists;  // the reference's list per instance
  constexpr uint32 kInstances = 5;
  int saved = 0;
  for (uint32 round = 0; round < 4; ++round)
    for (const TypeRef& t : Types()) {
      const uint32 instance = 0x500 + uint32(rng() % kInstances);
      State s = RandomState(t, rng);
      if (rng() % 8 == 0) s.kind = 0;  // written with "type" "none"
      s.key = {t.type, kSkinCatalogGroup, instance + round * 0x10000, 0};
      SCOPED_TRACE(std::string(t.label) + " round " + std::to_string(round));
      auto d = Create(t);
      ASSERT_TRUE(d);
      Apply(t, *d, s);
      d->SetKind(s.kind);
      cJQResourceKeyList& list = lists[s.key.mnInstance];
      const std::string expected = EncodeForm(InOrder(ReferenceWrite(t, s, &list)));

      cJQDBRecord* record = nullptr;
      ASSERT_TRUE(segment->CreateRecord(s.key, &record) && record);
      ASSERT_TRUE(mFactory->SaveResource(d.get(), static_cast<cIJQDBRecord*>(record)));
      const std::string got = RecordBytes(*record);
      segment->CloseRecord(record);
      record->Release();
      EXPECT_EQ(got.size(), expected.size());
      EXPECT_TRUE(got == expected) << "the record differs from the reference form";
      EXPECT_EQ(StoredList(*segment, s.key), list) << "the stored key list";
      ++saved;
      if (HasFailure()) return;
    }
  EXPECT_EQ(saved, 36);
  ASSERT_TRUE(segment->Flush());
  segment->Close();
  segment->Shutdown();
  mPersist->PurgeCaches();
  EXPECT_EQ(mCatalog->GetCategoryCount(), 11);  // the first use opens the package

  for (const auto& [instance, list] : lists)
    for (const TypeRef& t : Types())
      for (uint16 version : {uint16(0), uint16(1), uint16(2)}) {
        SCOPED_TRACE(std::string(t.label) + " version " + std::to_string(version));
        SeededSet seeded;
        Seed(t, rng, list.size(), seeded);
        const cJQResourceKey key{t.type, kSkinCatalogGroup, instance, 0};
        auto record = Record(key, EncodeForm(SpelledAsIn(seeded.set, seeded.entries, rng), version));
        auto target = Create(t);
        State before = RandomState(t, rng);
        before.key = key;
        Apply(t, *target, before);
        ASSERT_TRUE(mFactory->LoadResource(target.get(), static_cast<cIJQDBRecord*>(record.get())));
        ExpectState(t, ReferenceRead(t, before, seeded.entries, &list), Observe(t, *target));
        if (HasFailure()) return;
      }
}

// A form of a version above 2, or cut anywhere before its end, fails the
// load of every type and leaves the descriptor as it was; the whole form
// loads, and bytes after it are not read.
TEST_F(DescriptorBytes, NewerVersionsAndCutFormsAreRefusedForEveryType) {
  Rng rng(0xC07);
  for (const TypeRef& t : Types()) {
    SCOPED_TRACE(t.label);
    State written = RandomState(t, rng);
    const std::vector<FormEntry> form = InOrder(ReferenceWrite(t, written, nullptr));
    const cJQResourceKey key{t.type, kSkinCatalogGroup, 0x9000 + t.kind, 0};
    State before = RandomState(t, rng);
    before.key = key;
    auto loadInto = [&](const std::string& bytes) {
      auto target = Create(t);
      Apply(t, *target, before);
      auto record = Record(key, bytes);
      const bool loaded = mFactory->LoadResource(target.get(), static_cast<cIJQDBRecord*>(record.get()));
      return std::make_pair(loaded, Observe(t, *target));
    };
    for (uint16 version : {uint16(3), uint16(0x100), uint16(0xFFFF)}) {
      auto [loaded, state] = loadInto(EncodeForm(form, version));
      EXPECT_FALSE(loaded) << "version " << version;
      ExpectState(t, before, state);
    }
    const std::string whole = EncodeForm(form);
    for (size_t cut = 0; cut < whole.size(); ++cut) {
      auto [loaded, state] = loadInto(whole.substr(0, cut));
      EXPECT_FALSE(loaded) << "cut at " << cut << " of " << whole.size();
      ExpectState(t, before, state);
      if (HasFailure()) return;
    }
    // Without a key list the positions are ignored: the keys stay as they were.
    const State expected = ReferenceRead(t, before, ReferenceWrite(t, written, nullptr), nullptr);
    for (const std::string& bytes : {whole, whole + std::string("\x01\x02\x03", 3)}) {
      auto [loaded, state] = loadInto(bytes);
      EXPECT_TRUE(loaded);
      ExpectState(t, expected, state);
    }
  }
}

// CreateFromRecord over a record of every type, encoded here from a seeded
// descriptor of that type whose "type" entry names another type: the
// record's type alone decides the class, each record is asked for every
// interface id, and only the base ids and the type's own id are answered,
// with a loaded object holding the one reference; other ids and types
// outside the table give false and leave the out pointer alone.
TEST_F(DescriptorBytes, CreateFromRecordMakesTheRecordTypesClassForItsIdsOnly) {
  Rng rng(0xC4EA7E);
  std::vector<uint32> iids(std::begin(kBaseIds), std::end(kBaseIds));
  for (const TypeRef& t : Types()) iids.push_back(t.iid);
  iids.push_back(kIIDDescriptorOverride);
  iids.push_back(0x12345678);
  for (size_t ti = 0; ti < Types().size(); ++ti) {
    const TypeRef& t = Types()[ti];
    const TypeRef& other = Types()[(ti + 1) % Types().size()];
    SCOPED_TRACE(t.label);
    const State written = RandomState(t, rng);
    Entries entries = ReferenceWrite(t, written, nullptr);
    entries["type"] = Str(other.text);
    const std::string bytes = EncodeForm(InOrder(entries));
    const cJQResourceKey key{t.type, kSkinCatalogGroup, 0xA000 + t.kind, 0};
    const State expected = ReferenceRead(t, Initial(t), entries, nullptr);
    for (uint32 iid : iids) {
      auto record = Record(key, bytes);
      void* sentinel = reinterpret_cast<void*>(uintptr_t(0x10));
      void* out = sentinel;
      const bool answers = iid == t.iid || iid == 1 || iid == 0x456B8F1D || iid == 0x8C1571D6;
      ASSERT_EQ(mFactory->CreateFromRecord(static_cast<cIJQDBRecord*>(record.get()), iid, &out), answers)
          << std::hex << iid;
      if (!answers) {
        EXPECT_EQ(out, sentinel) << std::hex << iid;
        continue;
      }
      auto* face = static_cast<cIJQUnknown*>(out);
      void* p = nullptr;
      ASSERT_TRUE(face->QueryInterface(kIIDCharacterDescriptor, &p) && p);
      cJQRefPtr<D> d;
      d.Attach(static_cast<D*>(p));
      void* own = nullptr;
      ASSERT_TRUE(d->QueryInterface(t.iid, &own) && own);
      static_cast<cIJQUnknown*>(own)->Release();
      if (iid == t.iid) {
        EXPECT_EQ(own, out) << "the type's own interface is the one handed out";
      }
      EXPECT_EQ(face->Release(), 1u) << "one reference came with the answer";
      State got = Observe(t, *d);
      got.key.mnGroup = got.key.mnInstance = got.key.mnInstanceHigh = 0;  // the manager sets the rest
      ExpectState(t, expected, got);
      if (HasFailure()) return;
    }
  }
  for (uint32 type : {0u, 0x6C93BF64u, 0xEBCF3E20u, kTypeKVResourceKeyList, 0x8C1571D6u}) {
    const State any = RandomState(Types()[0], rng);
    const std::string bytes = EncodeForm(InOrder(ReferenceWrite(Types()[0], any, nullptr)));
    auto record = Record({type, kSkinCatalogGroup, 0xB000, 0}, bytes);
    void* out = nullptr;
    EXPECT_FALSE(mFactory->CreateFromRecord(static_cast<cIJQDBRecord*>(record.get()), kIIDCharacterDescriptor, &out))
        << std::hex << type;
    EXPECT_EQ(out, nullptr);
  }
}

}  // namespace
