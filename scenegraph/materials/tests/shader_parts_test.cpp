// Controller layers, the render shader context validator, the shader description and the
// material attribute block: the device-free parts of the shaders.
#include <gtest/gtest.h>

#include <cmath>

#include "scenegraph/materials/MaterialAttributeBlock.h"
#include "scenegraph/materials/RenderShaderContextValidator.h"
#include "scenegraph/materials/SGMaterialsDirector.h"
#include "scenegraph/materials/ShaderDescription.h"
#include "scenegraph/materials/tests/ShaderTestSupport.h"

using nShaderTest::FakeController;
using nShaderTest::MakeFormat;
using nShaderTest::sElement;

namespace {

// Counts what reaches the registry.
class CountingRegistry : public cISharedObjectRegistry {
 public:
  // Sharing is not simulated: no lookup for an equal object takes place. The object that comes in
  // is marked registered and answers for itself through its own QueryInterface, so two equal
  // controllers stay two objects here.
  bool RegisterSharedObject(cISharedDeviceObject* object, uint32 iid, void** out) override {
    ++registers;
    object->SetRegistered(true);
    return object->QueryInterface(iid, out);
  }
  // Counts the call and nothing more; the object's registered flag is left as it was.
  void UnregisterSharedObject(cISharedDeviceObject*) override { ++unregisters; }
  int registers = 0, unregisters = 0;
};

TEST(ShaderController, InterfaceIdsCountAndIdentity) {
  cJQRefPtr<FakeController> c(new FakeController(1, 5));
  EXPECT_EQ(c->GetRefCount(), 1u);
  void* p = nullptr;
  // The identity id hands the object out without a reference.
  ASSERT_TRUE(c->QueryInterface(FakeController::kFamily + 1, &p));
  EXPECT_EQ(c->GetRefCount(), 1u);
  // These ids hand out a counted reference, unlike the identity id above. The Release at the end
  // of each round brings the count back from 2 to 1, so the next id starts from the same state.
  for (uint32 iid : {1u, kIIDSharedDeviceObject, kIIDShaderController, FakeController::kFamily}) {
    p = nullptr;
    ASSERT_TRUE(c->QueryInterface(iid, &p)) << std::hex << iid;
    EXPECT_EQ(c->GetRefCount(), 2u) << std::hex << iid;
    c->Release();
  }
  // A non-null start value makes the next check meaningful: the failed query has to write null
  // into the out pointer, not just leave it alone.
  p = reinterpret_cast<void*>(1);
  EXPECT_FALSE(c->QueryInterface(0x12345678, &p));
  EXPECT_EQ(p, nullptr);
  EXPECT_FALSE(c->QueryInterface(kIIDShaderController, nullptr));
}

TEST(ShaderController, EqualityHashAndRegistration) {
  CountingRegistry registry;
  // The registry is a local behind a global pointer, so the pointer has to be cleared before this
  // test ends. c and other are released after that, when no registry is set; neither was marked
  // registered.
  SetSharedObjectRegistry(&registry);
  cJQRefPtr<FakeController> a(new FakeController(1, 5)), b(new FakeController(1, 5)), c(new FakeController(1, 6));
  // Another class (family) with the same key data is never equal.
  cJQRefPtr<FakeController> other(new FakeController(1, 5, 0x22220010));
  for (FakeController* x : {a.get(), b.get(), c.get(), other.get()})
    ASSERT_TRUE(x->InitDeviceResourcesAndValidate(nullptr, cRenderShaderContext(), false, false));
  EXPECT_EQ(a->GetHash(), b->GetHash());
  // Spells out how the hash is made: the key value 5 as its four little-endian bytes 05 00 00 00
  // is hashed, then combined with the hash of the family id. A change to the key layout or to the
  // order of the combination shows up here, while the comparison of a with b would still pass.
  EXPECT_EQ(a->GetHash(), HashCombine(HashUInt32(HashBytes("\5\0\0\0", 4, 0)), HashUInt32(FakeController::kFamily)));
  EXPECT_NE(a->GetHash(), other->GetHash());
  EXPECT_TRUE(a->IsEqual(a.get()));
  EXPECT_TRUE(a->IsEqual(b.get()));
  EXPECT_FALSE(a->IsEqual(c.get()));
  EXPECT_FALSE(a->IsEqual(other.get()));
  EXPECT_FALSE(other->IsEqual(a.get()));
  // A failed validation keeps the old hash.
  c->accept = false;
  EXPECT_FALSE(c->InitDeviceResourcesAndValidate(nullptr, cRenderShaderContext(), false, false));
  // Releasing an unregistered controller to zero does not touch the registry; a registered
  // one unregisters first.
  a.Clear();
  EXPECT_EQ(registry.unregisters, 0);
  // The flag is set by hand, without going through RegisterSharedObject, because only the release
  // path is of interest: the last release has to see the flag and call the registry once.
  b->SetRegistered(true);
  b.Clear();
  EXPECT_EQ(registry.unregisters, 1);
  SetSharedObjectRegistry(nullptr);
}

TEST(ShaderController, ClassTableAndWave) {
  // The id looked up and the family id in the record differ in value, so a caller has to read
  // familyId from the record and cannot use the lookup id in its place.
  const sShaderControllerClass* v = FindShaderControllerClass(0x2D2F66AD);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->familyId, 0x2D2F66A8u);
  EXPECT_EQ(FindShaderControllerClass(0xCD30A7C0)->flagsLow, 3);
  EXPECT_EQ(FindShaderControllerClass(0x12345678), nullptr);
  struct sCase {
    uint32 kind;
    float a, b, c, expected;
  };
  // The expected values fit a phase of a * c + b of which only the fraction counts. Kind 0 returns
  // that fraction: 1 * 0.5 + 0.25 gives 0.75, 2 * 1 gives 0, and -0.25 wraps upwards to 0.75. Kind
  // 1 falls from 1 at phase 0 through 0.5 at 0.25 to 0 at 0.5. Kind 2 is 1 at 0.25 and 0 at 0.75.
  // Kind 7 stands for an unknown kind and yields 0.
  const sCase cases[] = {
      {0, 1.0f, 0.25f, 0.5f, 0.75f}, {0, 2.0f, 0.0f, 1.0f, 0.0f},  {0, 1.0f, 0.0f, -0.25f, 0.75f},
      {1, 1.0f, 0.0f, 0.5f, 0.0f},   {1, 1.0f, 0.0f, 0.0f, 1.0f},  {1, 1.0f, 0.0f, 0.25f, 0.5f},
      {2, 1.0f, 0.0f, 0.25f, 1.0f},  {2, 1.0f, 0.0f, 0.75f, 0.0f}, {7, 1.0f, 0.0f, 0.3f, 0.0f},
  };
  for (const sCase& t : cases)
    EXPECT_NEAR(EvaluateWave(t.kind, t.a, t.b, t.c), t.expected, 1e-5f) << t.kind << " " << t.c;
}

// ---- Validator ----

cRenderShaderContext Context(std::initializer_list<uint32> lightCounts, uint32 w2) {
  // lightCounts[t] = count of type t; fields are running sums.
  cRenderShaderContext k;
  // Each type takes four bits and stores the sum of all counts up to and including its own, so a
  // type's count is its field minus the field before it. {0, 1, 0, 3} gives the sums 0, 1, 1, 4
  // and packs to 0x4110; type 3 then reads as 4 - 1 = 3. A sum above 15 would spill into the next
  // field. Fields past the end of the list stay 0.
  uint64 pair = 0, sum = 0;
  uint32 t = 0;
  for (uint32 n : lightCounts) {
    sum += n;
    pair |= sum << (4 * t);
    ++t;
  }
  // Types 0 to 7 fill the low word and types from 8 on the high word, so a count for type 11 lands
  // in bits 12 to 15 of w[1].
  k.w[0] = static_cast<uint32>(pair);
  k.w[1] = static_cast<uint32>(pair >> 32);
  k.w[2] = w2;
  return k;
}

TEST(RenderShaderContextValidator, RequirementsAgainstContexts) {
  cJQRefPtr<cJQGraphic4VertexFormat> format =
      MakeFormat({{kVertexElementFloat3, kVertexUsagePos, 0}, {kVertexElementFloat3, kVertexUsageNorm, 0}});
  // The cases build w[2] by hand: flags 0 to 2 in the lowest three bits, the vertex format id from
  // bit 3, the viewer render type from bit 10, the transform count from bit 14 and the morph
  // channel count from bit 21. The format has to be a real one, because the element conditions
  // look up its elements through the id.
  const uint32 fmt = format->GetId() << 3;
  using V = cRenderShaderContextValidator;
  struct sCase {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything; whatever a
    // case needs has to come from constants or from its context.
    void (*setup)(V&);
    cRenderShaderContext context;
    bool ok;
    const char* message;
  };
  // A light count requirement is exact, not a minimum: asking for two spots fails with one and
  // also with three. Modes other than 0 and 1 put no demand on a flag or an element, as the rows
  // with mode 2 and mode 5 show. The message column holds a part of the trace, since the element
  // rows leave out its beginning.
  const sCase cases[] = {
      {"fresh accepts anything", [](V&) {}, Context({0, 3, 2}, fmt | 7 | (3 << 10)), true, ""},
      {"two spots, have one", [](V& v) { v.AddLightCountCondition(3, 2); }, Context({0, 0, 0, 1}, fmt), false,
       "...failed -- require 2 lights of type spot, have 1\n"},
      {"two spots, have three", [](V& v) { v.SetLightCountRequirement(3, 2); }, Context({0, 1, 0, 3}, fmt), false,
       "...failed -- require 2 lights of type spot, have 3\n"},
      {"two spots, have two", [](V& v) { v.SetLightCountRequirement(3, 2); }, Context({1, 1, 0, 2}, fmt), true, ""},
      {"user4 counted from w1", [](V& v) { v.SetLightCountRequirement(11, 1); },
       Context({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, fmt), true, ""},
      {"flag mode 2 never fails", [](V& v) { v.SetFlagRequirement(1, 2); }, Context({}, fmt | 2), true, ""},
      {"flag required", [](V& v) { v.AddFlagCondition(1, true); }, Context({}, fmt), false,
       "...failed -- render shader context does not have required flag 1 set\n"},
      {"flag unsupported", [](V& v) { v.AddFlagCondition(2, false); }, Context({}, fmt | 4), false,
       "...failed -- render shader context has unsupported flag 2 set\n"},
      {"element required and missing",
       [](V& v) { v.AddVertexElementCondition(kVertexUsageTc, 0, true); }, Context({}, fmt), false,
       "does not have required vertex format element tc:0\n"},
      {"element unsupported but present",
       [](V& v) { v.AddVertexElementRequirement(kVertexUsageNorm, 0, 0); }, Context({}, fmt), false,
       "has unsupported vertex format element norm:0\n"},
      {"element unsupported and absent", [](V& v) { v.AddVertexElementRequirement(kVertexUsageTc, 1, 0); },
       Context({}, fmt), true, ""},
      {"element mode 5 is no requirement", [](V& v) { v.AddVertexElementRequirement(kVertexUsageTc, 0, 5); },
       Context({}, fmt), true, ""},
      {"transforms", [](V& v) { v.AddTransformCountCondition(4); }, Context({}, fmt | (3 << 14)), false,
       "...failed -- require 4 transforms, have 3\n"},
      {"morph channels", [](V& v) { v.AddMorphTargetCountCondition(2); }, Context({}, fmt | (2 << 21)), true, ""},
      {"morph channels differ", [](V& v) { v.SetMorphChannelRequirement(2); }, Context({}, fmt | (63u << 21)), false,
       "...failed -- require 2 morph target channels, have 63\n"},
      {"default state's viewer type 16", [](V& v) { v.AddViewerRenderTypeCondition(16); },
       Context({}, fmt | (15 << 10)), false, "...failed -- require viewer render type 16, have 15\n"},
  };
  for (const sCase& t : cases) {
    cJQRefPtr<V> v(new V());
    // Requirements stay in a validator once they are set, so each case starts from a new one.
    t.setup(*v);
    std::string trace;
    // The capture keeps a pointer to this local string, so it is detached right after the call and
    // before the string goes out of scope.
    ShaderSetValidationTraceCapture(&trace);
    EXPECT_EQ(v->InitDeviceResourcesAndValidate(nullptr, t.context, true, true), t.ok) << t.name;
    ShaderSetValidationTraceCapture(nullptr);
    if (t.ok) {
      EXPECT_EQ(trace, "") << t.name;
    } else {
      EXPECT_NE(trace.find(t.message), std::string::npos) << t.name << ": " << trace;
      // With a start position of 0, rfind can match only at the very beginning, which makes this a
      // prefix test.
      EXPECT_EQ(trace.rfind("...failed", 0), 0u) << t.name;
    }
    // Quiet validation writes nothing.
    trace.clear();
    ShaderSetValidationTraceCapture(&trace);
    // The last argument turns the trace on or off. The same validator and context are used again,
    // so a case that has just failed with a message has to fail silently now.
    v->InitDeviceResourcesAndValidate(nullptr, t.context, true, false);
    ShaderSetValidationTraceCapture(nullptr);
    EXPECT_EQ(trace, "") << t.name;
  }
}

TEST(RenderShaderContextValidator, KeyDataOrderAndClone) {
  cJQRefPtr<cRenderShaderContextValidator> a(new cRenderShaderContextValidator());
  cJQRefPtr<cRenderShaderContextValidator> b(new cRenderShaderContextValidator());
  a->AddVertexElementRequirement(kVertexUsagePos, 0, 1);
  a->AddVertexElementRequirement(kVertexUsageTc, 0, 1);
  b->AddVertexElementRequirement(kVertexUsageTc, 0, 1);
  b->AddVertexElementRequirement(kVertexUsagePos, 0, 1);
  a->InitDeviceResourcesAndValidate(nullptr, cRenderShaderContext(), false, false);
  b->InitDeviceResourcesAndValidate(nullptr, cRenderShaderContext(), false, false);
  EXPECT_FALSE(a->IsEqual(b.get())) << "the list is compared in order";
  // Changes a after its validation. The hash and the comparison of the key data below are asked of
  // both objects directly, so they have to reflect this new value and not the state at the time of
  // validation.
  a->SetViewerRenderTypeRequirement(3);
  cJQRefPtr<cRenderShaderContextValidator> copy(a->CloneRequirements());
  EXPECT_FALSE(copy->IsRegistered());
  EXPECT_EQ(copy->GetViewerRenderTypeRequirement(), 3);
  EXPECT_EQ(copy->KeyDataHash(), a->KeyDataHash());
  EXPECT_TRUE(copy->KeyDataEquals(*a));
  // The clone must not share storage with its source: a change to the clone breaks the equality,
  // while the source keeps -1, the value for no requirement.
  copy->SetLightCountRequirement(2, 1);
  EXPECT_FALSE(copy->KeyDataEquals(*a));
  EXPECT_EQ(a->GetLightCountRequirement(2), -1);
  EXPECT_STREQ(GetLightTypeName(4), "environmentCube");
  EXPECT_STREQ(GetLightTypeName(11), "user4");
}

// ---- Description ----

TEST(ShaderDescription, PassGrowthFindAndRenderStates) {
  cJQRefPtr<cShaderDescription> d(new cShaderDescription());
  cJQRefPtr<FakeController> c(new FakeController(1, 1));
  d->SetPassVertexProgram(-1, nullptr);
  d->AddPassController(-2, c.get());
  EXPECT_EQ(d->GetPassCount(), 0u) << "negative passes are ignored";
  // Writing to pass 3 of an empty description creates passes 0 to 3. The loop below checks that
  // the three passes filled in on the way hold defaults, with -1 as the texture accessor of an
  // unused stage.
  d->SetPassClipAlways(3, 1);
  ASSERT_EQ(d->GetPassCount(), 4u);
  for (uint32 i = 0; i < 3; ++i) {
    const cShaderDescriptionPass& p = d->GetData()->passes[i];
    EXPECT_EQ(p.clipAlways, 0);
    EXPECT_EQ(p.stages[5].texture.Get(), -1);
    EXPECT_EQ(p.stages[5].selector, 0);
  }
  EXPECT_EQ(d->GetData()->passes[3].clipAlways, 1);
  d->AddPassController(1, c.get());
  void* found = nullptr;
  // Lookups, unlike the setters, must not grow the pass list: asking for pass 5 fails and the
  // count stays 4.
  EXPECT_FALSE(d->FindPassController(5, kIIDShaderController, &found));
  EXPECT_FALSE(d->FindPassController(-1, kIIDShaderController, &found));
  EXPECT_EQ(d->GetPassCount(), 4u);
  EXPECT_EQ(d->GetPassTexture(-1, 0), nullptr);
  EXPECT_EQ(d->GetPassTexture(0, 16), nullptr);
  // Pass 0 exists but has no controller; the one added to pass 1 must not be found from here.
  EXPECT_FALSE(d->FindPassController(0, kIIDShaderController, &found));
  const uint32 before = c->GetRefCount();
  ASSERT_TRUE(d->FindPassController(1, FakeController::kFamily, &found));
  // The result comes back as a cIShaderController pointer inside a void pointer, so the expected
  // side is converted to that base before the addresses are compared. The lookup also added a
  // reference, which the Release below returns.
  EXPECT_EQ(found, static_cast<cIShaderController*>(c.get()));
  EXPECT_EQ(c->GetRefCount(), before + 1);
  c->Release();
  // A record added twice stands twice, in order, at increasing offsets.
  cCullModeState cull(0);
  cDepthTestState depth(0, 0);
  d->AddShaderRenderState(cull);
  d->AddShaderRenderState(depth);
  d->AddShaderRenderState(cull);
  const cRenderStateList& list = d->GetData()->shaderRenderStates;
  ASSERT_EQ(list.Count(), 3u);
  EXPECT_EQ(list.Get(0)->GetKind(), cull.GetKind());
  EXPECT_EQ(list.Get(2)->GetKind(), cull.GetKind());
  EXPECT_LT(reinterpret_cast<char*>(list.Get(0)), reinterpret_cast<char*>(list.Get(2)));
  EXPECT_EQ(d->SetLightCountRange(2, 1, 4), 2);
  EXPECT_EQ(d->GetData()->lightCountRanges[2].maximum, 4);
  // The light types run from 0 to 11, so 12 is one past the end. The call returns its index just
  // as the accepted call for type 2 does; the return value alone does not tell the two apart.
  EXPECT_EQ(d->SetLightCountRange(12, 1, 4), 12);
  EXPECT_EQ(d->GetData()->lightCountRanges[0].minimum, -1);
}

TEST(ShaderDescription, CloneSharesControllersButNotTheValidator) {
  nShaderTest::FakeTextureManager textures;
  // The texture manager is a global pointer to a local object. The accessor caches are reset along
  // with it, here and at the end, so that no accessor outlives the manager it was resolved with.
  SGProvideTextureManager(&textures);
  SGResetAccessorCaches();
  cJQRefPtr<cShaderDescription> d(new cShaderDescription());
  cJQRefPtr<FakeController> c(new FakeController(1, 1));
  cJQRefPtr<cRenderShaderContextValidator> v(new cRenderShaderContextValidator());
  v->AddViewerRenderTypeCondition(16);
  d->AddShaderController(v.get());
  d->AddShaderController(c.get());
  d->SetPassTexture(0, 2, "wood", 1);
  d->SetLayer(5);
  // Taken after both controllers were added, so the counts already include the description's own
  // references and any later difference comes from the copy.
  const uint32 cBefore = c->GetRefCount(), vBefore = v->GetRefCount();
  cShaderDescription* copy = nullptr;
  ASSERT_TRUE(d->Clone(kIIDShaderDescription, reinterpret_cast<void**>(&copy)));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetData()->layer, 5);
  EXPECT_EQ(copy->GetData()->shaderControllers[1].get(), static_cast<cIShaderController*>(c.get()));
  EXPECT_EQ(c->GetRefCount(), cBefore + 1);
  EXPECT_EQ(v->GetRefCount(), vBefore) << "the copy has its own validator";
  void* found = nullptr;
  ASSERT_TRUE(copy->FindShaderController(kIIDRenderShaderContextValidator, &found));
  // The void pointer holds a cIShaderController address. It has to go back to that type first and
  // only then down to the validator; a direct cast from void would skip the pointer adjustment
  // between base and derived class.
  auto* own = static_cast<cRenderShaderContextValidator*>(static_cast<cIShaderController*>(found));
  EXPECT_NE(own, v.get());
  EXPECT_EQ(own->GetViewerRenderTypeRequirement(), 16);
  own->AddLightCountCondition(1, 2);
  EXPECT_EQ(v->GetLightCountRequirement(1), -1) << "conditions of the copy stay in the copy";
  // Gives back the reference that FindShaderController added. Without it the copy's validator
  // would outlive the copy.
  own->Release();
  EXPECT_EQ(copy->GetData()->passes[0].stages[2].texture.Get(), d->GetData()->passes[0].stages[2].texture.Get());
  EXPECT_EQ(copy->GetData()->passes[0].stages[2].selector, 1);
  copy->Release();
  EXPECT_EQ(c->GetRefCount(), cBefore);
  void* none = nullptr;
  EXPECT_FALSE(d->Clone(0x12345678, &none));
  EXPECT_EQ(none, nullptr);
  SGProvideTextureManager(nullptr);
  SGResetAccessorCaches();
}

// ---- Attribute block ----

TEST(MaterialAttributeBlock, GroupsOrderOffsetsAndDefaults) {
  cJQRefPtr<cMaterialAttributeBlock> block(new cMaterialAttributeBlock());
  EXPECT_EQ(block->GetName(), nullptr);
  EXPECT_TRUE(block->IsEmpty());
  // F1 (4 bytes) has the larger type id of the two float kinds used here: use F2 (8 bytes)
  // as the second group only when its id is larger.
  ASSERT_LT(kTypeIdAttributeValueF2, kTypeIdAttributeValueF1);
  // F2 has the smaller type id, so its group comes first: two values of 8 bytes make 16, and the
  // single F1 adds 4 for a total of 20. Within a group the names are sorted without regard to
  // case, so A gets index 0 although b was added before it.
  block->SetName("floor");
  block->AddAttribute("b", cAttributeValueF2(1, 2));
  block->AddAttribute("A", cAttributeValueF2(3, 4));
  block->AddAttribute("c", cAttributeValueF1(7));
  EXPECT_STREQ(block->GetName(), "floor");
  EXPECT_EQ(block->GetTypeCount(), 2u);
  EXPECT_EQ(block->GetTypeId(0), kTypeIdAttributeValueF2);
  EXPECT_EQ(block->GetTypeId(1), kTypeIdAttributeValueF1);
  EXPECT_EQ(block->GetTotalSize(), 20u);
  EXPECT_EQ(block->GetTypeSize(kTypeIdAttributeValueF2), 16u);
  EXPECT_EQ(block->GetTypeSize(kTypeIdAttributeValueF4), 0u);
  EXPECT_EQ(block->GetAttributeCount(kTypeIdAttributeValueF4), 0u);
  struct sCase {
    const char* name;
    uint32 type;
    const char* found;
    sint32 index, size, offset;
  };
  // Names are found in any case, but the record returns the spelling that was stored. The index
  // counts within the type's group while the offset counts from the start of the block, so c has
  // index 0 and offset 16. A name asked for under the wrong type gives an empty record, even if
  // another group holds it.
  const sCase cases[] = {
      {"a", kTypeIdAttributeValueF2, "A", 0, 8, 0},   {"B", kTypeIdAttributeValueF2, "b", 1, 8, 8},
      {"C", kTypeIdAttributeValueF1, "c", 0, 4, 16},  {"c", kTypeIdAttributeValueF2, nullptr, 0, 0, 0},
      {"A", kTypeIdAttributeValueF4, nullptr, 0, 0, 0}, {"zz", kTypeIdAttributeValueF1, nullptr, 0, 0, 0},
  };
  for (const sCase& t : cases) {
    cMaterialAttributeRecord r;
    block->FindAttribute(&r, t.name, t.type);
    if (t.found) {
      EXPECT_STREQ(r.name, t.found) << t.name;
    } else {
      EXPECT_EQ(r.name, nullptr) << t.name;
    }
    EXPECT_EQ(r.index, t.index) << t.name;
    EXPECT_EQ(r.size, t.size) << t.name;
    EXPECT_EQ(r.offset, t.offset) << t.name;
  }
  cMaterialAttributeRecord r;
  block->GetAttribute(&r, 2, kTypeIdAttributeValueF2);
  EXPECT_EQ(r.name, nullptr) << "index past the group";
  cAttributeValueF2 value;
  // The type of the value picks the group and the number is the sorted index in it. Index 1 among
  // the F2 values is b, which was added first, so (1, 2) comes back; index 2 is past the group and
  // fails.
  ASSERT_TRUE(block->LoadDefault(value, 1));
  EXPECT_EQ(value[0], 1.0f);
  EXPECT_EQ(value[1], 2.0f);
  EXPECT_FALSE(block->LoadDefault(value, 2));
  void* p = nullptr;
  EXPECT_TRUE(block->QueryInterface(kIIDMaterialAttributeBlock, &p));
  block->Release();
}

TEST(MaterialsDirector, MakesTheFourClasses) {
  cSGMaterialsCOMDirector* director = SGGetMaterialsCOMDirector();
  ASSERT_NE(director, nullptr);
  struct sCase {
    uint32 clsid, iid;
  };
  for (const sCase& t : {sCase{kClsidShader, kIIDShader}, sCase{kClsidShaderDescription, kIIDShaderDescription},
                         sCase{kClsidMaterialAttributeBlock, kIIDMaterialAttributeBlock},
                         sCase{kClsidRenderShaderContextValidator, kIIDRenderShaderContextValidator}}) {
    void* out = nullptr;
    ASSERT_TRUE(director->CreateObject(t.clsid, t.iid, &out)) << std::hex << t.clsid;
    // The created object arrives with a reference that belongs to the caller. Releasing through
    // the common base works for all four classes alike.
    static_cast<cIJQUnknown*>(out)->Release();
  }
}

}  // namespace
