// The material manager with a fake parser (and, where buffers matter, the headless device),
// and the render-group registry.
#include <gtest/gtest.h>

#include <map>

#include "framework/core/JQDirector.h"
#include "graphics/JQGraphic4Events.h"
#include "graphics/device/JQGraphic4DeviceSelect.h"
#include "persist/JQResourceKey.h"
#include "scenegraph/core/tests/sg_test_support.h"
#include "scenegraph/materials/MaterialManager.h"
#include "scenegraph/materials/MaterialParser.h"
#include "scenegraph/materials/NameTable.h"
#include "scenegraph/materials/tests/ShaderTestSupport.h"

namespace {

// What the fake parser answers for one material.
struct sMaterialScript {
  uint32 failure = kShaderErrorNone;  // CreateShader's result
  std::vector<sint32> viewerTypes;
  std::vector<sint32> lights;  // groups of 12
  bool deformations = false;
  sint32 typeOneMaximum = -1;  // light-count range of type 1 of the shaders made ({0, max}); -1: none
};

// Builds bare shaders (no device: no passes) whose equality follows their light-count ranges,
// and logs every call.
class FakeParser : public cIMaterialShaderParser {
 public:
  bool QueryInterface(uint32, void**) override { return false; }
  uint32 AddRef() override { return 1; }
  uint32 Release() override { return 1; }
  void SetVariable(const char*, const char*, const char*) override {}
  void RemoveVariable(const char*, const char*) override {}
  float32 EvaluateFloat(const char*) override { return 0; }
  cIJQCommandParser* GetCommandParser() override { return nullptr; }
  void SetMaterialOverride(const char*, const char*) override {}
  void RemoveMaterialOverride(const char*) override {}
  void ParseAttributes(cMaterialCreateHints* hints, cMaterialDefinition* definition) override {
    const std::string name = definition->GetMaterialName() ? definition->GetMaterialName() : "";
    log.push_back("attributes " + name);
    *hints = cMaterialCreateHints();
    const sMaterialScript& s = scripts[name];
    hints->mnViewerRenderTypeCount = static_cast<uint32>(s.viewerTypes.size());
    hints->mpViewerRenderTypes = s.viewerTypes.empty() ? nullptr : s.viewerTypes.data();
    hints->mnLightCountSetCount = static_cast<uint32>(s.lights.size() / 12);
    hints->mpLightCountSets = s.lights.empty() ? nullptr : s.lights.data();
    hints->mbDeformations = s.deformations;
    if (withAttributes) {
      attributes = new cMaterialAttributeBlock();
      attributes->SetName(name.c_str());
      hints->mpAttributeLayout = attributes.get();
    }
  }
  void EndAttributes() override { log.push_back("end"); }
  uint32 CreateShader(cShader** shader, cMaterialDefinition* definition, tMaterialRenderStateTable table,
                      const cRenderShaderContext& context) override {
    const std::string name = definition->GetMaterialName();
    log.push_back("create " + name + " " + Key(context) + (table ? " buffers" : ""));
    const sMaterialScript& s = scripts[name];
    *shader = Make(s.typeOneMaximum, context);
    return s.failure;
  }
  void CreateErrorShader(cShader** shader, cMaterialDefinition* definition, tMaterialRenderStateTable,
                         const cRenderShaderContext& context, uint32 errorCode) override {
    log.push_back("error " + std::string(definition->GetMaterialName()) + " " + std::to_string(errorCode));
    *shader = Make(100 + static_cast<sint32>(errorCode), context);
  }
  bool IsParsingAttributes() override { return false; }

  static std::string Key(const cShaderKey& k) {
    char text[40];
    std::snprintf(text, sizeof text, "%x.%x.%x", k.w[0], k.w[1], k.w[2]);
    return text;
  }
  // A shader with ranges {0, maximum} for type 1, or the default ranges.
  static cShader* Make(sint32 maximum, const cShaderKey& key) {
    cJQRefPtr<cShaderDescription> d(new cShaderDescription());
    if (maximum >= 0) d->SetLightCountRange(1, 0, maximum);
    cShader* s = new cShader();
    s->AddRef();
    s->Init(nullptr, d.get(), nullptr, key, false);
    return s;
  }

  std::map<std::string, sMaterialScript> scripts;
  std::vector<std::string> log;
  bool withAttributes = false;
  cJQRefPtr<cMaterialAttributeBlock> attributes;
};

class MaterialManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // No framework runs here: a COM binding left by an earlier test's framework is dropped.
    JQResetModuleCOMDirector();
    SGProvideNameTable(&NameTableInstance());
    SGResetAccessorCaches();
    NameTableInstance().Init();
    manager = new cMaterialManager();
    manager->SetParser(&parser);
    manager->Start();
    MaterialManagerSetWarningCapture(&warnings);
  }
  void TearDown() override {
    MaterialManagerSetWarningCapture(nullptr);
    manager->Shutdown();
    manager->Release();
    if (deviceOpen) device.Close();
  }
  cJQRefPtr<cMaterialDefinition> Definition(const char* name, const char* parameter = nullptr) {
    cJQRefPtr<cMaterialDefinition> d(new cMaterialDefinition());
    d->SetMaterialName(name);
    d->SetDefinitionName("StandardMaterial");
    if (parameter) d->SetParameter("stdMatDiffCoef", parameter);
    return d;
  }
  sint32 Register(const char* name, uint32 flags = kMaterialLoaded | kMaterialReleasable,
                  const char* parameter = nullptr) {
    return manager->RegisterMaterialDefinition(Definition(name, parameter).get(), flags);
  }
  void OpenDevice() {
    ASSERT_TRUE(device.Open()) << nJQD3D9::JQD3D9LastContextError();
    deviceOpen = true;
    manager->SetDevice(device.Device());
    manager->CreateValidationBuffers();
  }
  static cShaderKey Key(uint32 w0, uint32 w2) {
    cShaderKey k;
    k.w[0] = w0;
    k.w[2] = w2;
    return k;
  }

  cMaterialManager* manager = nullptr;
  FakeParser parser;
  std::string warnings;
  nShaderTest::ShaderDevice device;
  bool deviceOpen = false;
};

TEST_F(MaterialManagerTest, UnknownNamesBecomeDummiesWarnedOnce) {
  const sint32 h = manager->GetMaterialHandle("NoSuchMaterial");
  ASSERT_NE(h, -1);
  EXPECT_EQ(manager->GetMaterialHandle("nosuchmaterial"), h) << "names are found without regard to case";
  EXPECT_EQ(warnings,
            "Unknown material definition 'nosuchmaterial', handle " + std::to_string(h) +
                " -- substituting dummy material definition\n");
  EXPECT_FALSE(manager->HasMaterial("NoSuchMaterial"));
  EXPECT_FALSE(manager->MaterialExists("NoSuchMaterial"));
  EXPECT_EQ(manager->GetEntry(h)->flags, uint32(kMaterialLoaded | kMaterialReleasable | kMaterialDummy));
  EXPECT_EQ(manager->GetMaterialHandle(nullptr), -1);
  // The dummy's shader is the parser's error shader for it.
  parser.scripts["nosuchmaterial"].failure = kShaderErrorUnknownMaterial;
  EXPECT_NE(manager->GetShader(h, Key(0, 8), false, 0, 0), nullptr);
  EXPECT_EQ(parser.log.back(), "error nosuchmaterial 2");
  // Registering a dummy over an existing entry warns the second way.
  warnings.clear();
  Register("nosuchmaterial", kMaterialLoaded | kMaterialReleasable | kMaterialDummy);
  EXPECT_EQ(warnings, "Substituting dummy material definition for 'nosuchmaterial', handle " + std::to_string(h) + "\n");
}

TEST_F(MaterialManagerTest, HashNamesAreLookedUpByTheirLastPart) {
  const sint32 wood = Register("wood");
  EXPECT_TRUE(manager->HasMaterial("Wood"));
  EXPECT_EQ(manager->GetMaterialHandle("#0x12345678!wood"), wood);
  EXPECT_EQ(warnings, "");
  // Two '#' are never rewritten: a dummy of its own.
  const sint32 other = manager->GetMaterialHandle("##0x12345678!wood");
  EXPECT_NE(other, wood);
  EXPECT_NE(warnings.find("##0x12345678!wood"), std::string::npos);
  // One '#' whose rewritten name is unknown: the rewritten name becomes the dummy.
  warnings.clear();
  const sint32 stone = manager->GetMaterialHandle("#0x1!stone");
  EXPECT_EQ(manager->GetMaterialHandle("stone"), stone);
  EXPECT_NE(warnings.find("'stone'"), std::string::npos);
}

TEST_F(MaterialManagerTest, ReleaseCountdownAndHandleReuse) {
  struct sCase {
    const char* name;
    uint32 flags;
    uint32 updates;
    bool addRefBeforeEnd;
    bool freed;
  };
  const sCase cases[] = {
      {"nine updates keep it", kMaterialLoaded | kMaterialReleasable, 9, false, false},
      {"the tenth frees it", kMaterialLoaded | kMaterialReleasable, 10, false, true},
      {"a new reference keeps it", kMaterialLoaded | kMaterialReleasable, 10, true, false},
      {"not releasable: never freed", kMaterialLoaded, 30, false, false},
  };
  for (const sCase& t : cases) {
    const sint32 h = Register(t.name, t.flags);
    manager->AddRefMaterial(h);
    manager->ReleaseMaterial(h);
    for (uint32 i = 0; i < t.updates; ++i) {
      if (t.addRefBeforeEnd && i == 5) manager->AddRefMaterial(h);
      manager->Update();
    }
    EXPECT_EQ(manager->GetEntry(h) == nullptr, t.freed) << t.name;
    if (t.freed) {
      EXPECT_EQ(Register("reuses the handle"), h) << "the last freed handle is reused first";
    }
  }
  // Material handles of the core drive the counts through the provided manager.
  SGProvideMaterialManager(manager);
  SGResetAccessorCaches();
  {
    cMaterialHandle handle("heldByHandle");
    const sint32 h = handle.Get();
    ASSERT_NE(h, -1);
    cMaterialHandle copy(handle);
    cMaterialInfo info;
    EXPECT_EQ(manager->GetMaterialInfo(&info, h)->refCount, 2);
  }
  SGProvideMaterialManager(nullptr);
  SGResetAccessorCaches();
  // Before Start (and after Shutdown) counts and info do nothing.
  manager->Shutdown();
  const sint32 late = Register("late");
  manager->AddRefMaterial(late);
  cMaterialInfo info;
  EXPECT_EQ(manager->GetMaterialInfo(&info, late)->definition, nullptr);
  manager->Start();
  EXPECT_EQ(manager->GetMaterialInfo(&info, late)->refCount, 0);
}

TEST_F(MaterialManagerTest, FlushReleasesAndShutdownWarnings) {
  const sint32 a = Register("a");
  const sint32 b = Register("b");
  manager->AddRefMaterial(a);
  manager->ReleaseMaterial(a);
  manager->AddRefMaterial(b);
  EXPECT_EQ(manager->FlushReleases(), 0);
  EXPECT_EQ(manager->GetEntry(a), nullptr);
  EXPECT_NE(manager->GetEntry(b), nullptr);
  manager->Shutdown();
  EXPECT_EQ(warnings, "Material 'b' was not released before material manager shutdown\n");
  EXPECT_EQ(manager->GetEntry(b), nullptr);
  EXPECT_FALSE(manager->IsStarted());
}

TEST_F(MaterialManagerTest, ShadersOnDemandErrorsAndPreCreateQueue) {
  sMaterialScript& s = parser.scripts["floor"];
  s.viewerTypes = {2, 0};  // 0 repeats the key's own type: its candidates collapse
  s.lights = std::vector<sint32>(12, 0);
  s.lights[1] = 1;  // one directional light
  s.lights[3] = 2;  // two spots
  const sint32 h = Register("floor");
  const cShaderKey key = Key(0, 1 | (5 << 3));
  cShader* shader = manager->GetShader(h, key, true, 0, 0);
  ASSERT_NE(shader, nullptr);
  EXPECT_EQ(manager->GetShader(h, key, true, 0, 0), shader) << "the key's shader is kept";
  // Candidates: the light variant for viewer types 0 and 2, in byte order (w0 first).
  const uint32 lightW0 = (1u << 4) | (1u << 8) | (3u << 12) | (3u << 16) | (3u << 20) | (3u << 24) | (3u << 28);
  const uint32 lightW1 = 0x3333;
  std::vector<cShaderKey> expected;
  cShaderKey v0 = key, v2 = key;
  v0.w[0] = v2.w[0] = lightW0;
  v0.w[1] = v2.w[1] = lightW1;
  v2.w[2] |= 2u << 10;
  expected = {v0, v2};
  EXPECT_EQ(manager->GetRequestKeys(), expected);
  // Each update serves at least one request; pre-created shaders never get error shaders.
  s.failure = kShaderErrorValidation;
  parser.log.clear();
  manager->Update();
  EXPECT_LT(manager->GetRequestCount(), 2u);
  while (manager->GetRequestCount()) manager->Update();
  EXPECT_EQ(parser.log.size(), 2u);
  EXPECT_EQ(manager->GetShaders(h).size(), 1u) << "failed pre-creations store nothing";
  // On demand, a failure gives the error shader of its kind.
  parser.log.clear();
  EXPECT_NE(manager->GetShader(h, v2, false, 0, 0), nullptr);
  EXPECT_EQ(parser.log, (std::vector<std::string>{"create floor " + FakeParser::Key(v2), "error floor 1"}));
  // Requests of a material go when its shaders are dropped (a different definition).
  s.failure = kShaderErrorNone;
  manager->GetShader(h, Key(0, 1 | (6 << 3)), true, 0, 0);
  EXPECT_GT(manager->GetRequestCount(), 0u);
  manager->RegisterMaterialDefinition(Definition("floor", "0.5").get(), kMaterialLoaded | kMaterialReleasable);
  EXPECT_EQ(manager->GetRequestCount(), 0u);
  EXPECT_TRUE(manager->GetShaders(h).empty());
}

TEST_F(MaterialManagerTest, DeformationVariantsAndDuplicates) {
  sMaterialScript& s = parser.scripts["skin"];
  s.deformations = true;
  const sint32 h = Register("skin");
  // The key already carries 3 transforms and skinning: its base (no deformation) and the
  // transform variant, the morph variant and both.
  const cShaderKey key = Key(0, 1 | 2 | (7 << 3) | (3 << 14));
  manager->GetShader(h, key, true, 3, 2);
  const uint32 base = 1 | (7 << 3);
  std::vector<cShaderKey> expected = {Key(0, base), Key(0, base | 4 | (2 << 21)),
                                      Key(0, base | 6 | (3 << 14) | (2 << 21))};
  EXPECT_EQ(manager->GetRequestKeys(), expected) << "byte order; the key asked for is not queued again";
}

TEST_F(MaterialManagerTest, SharedObjectsAreKeptOncePerEqualityClass) {
  cJQRefPtr<cShader> a(FakeParser::Make(3, Key(0, 0))), b(FakeParser::Make(3, Key(0, 0))),
      c(FakeParser::Make(4, Key(0, 0)));
  a->Release(), b->Release(), c->Release();  // Make hands out one reference of its own
  void* out = nullptr;
  ASSERT_TRUE(manager->RegisterSharedObject(a.get(), kIIDShader, &out));
  EXPECT_EQ(out, static_cast<cISharedDeviceObject*>(a.get()));
  static_cast<cShader*>(static_cast<cISharedDeviceObject*>(out))->Release();
  EXPECT_TRUE(a->IsRegistered());
  ASSERT_TRUE(manager->RegisterSharedObject(b.get(), kIIDShader, &out));
  EXPECT_EQ(out, static_cast<cISharedDeviceObject*>(a.get())) << "the registered equal shader";
  static_cast<cShader*>(static_cast<cISharedDeviceObject*>(out))->Release();
  EXPECT_FALSE(b->IsRegistered());
  ASSERT_TRUE(manager->RegisterSharedObject(c.get(), kIIDShader, &out));
  static_cast<cShader*>(static_cast<cISharedDeviceObject*>(out))->Release();
  EXPECT_EQ(manager->GetSharedShaderCount(), 2u);
  // The unregistered equal one leaves the set alone; the registered one leaves it.
  b.Clear();
  EXPECT_EQ(manager->GetSharedShaderCount(), 2u);
  a.Clear();
  EXPECT_EQ(manager->GetSharedShaderCount(), 1u);
  // Controllers go to the other set.
  cJQRefPtr<nShaderTest::FakeController> x(new nShaderTest::FakeController(1, 1)),
      y(new nShaderTest::FakeController(1, 1));
  x->InitDeviceResourcesAndValidate(nullptr, cShaderKey(), false, false);
  y->InitDeviceResourcesAndValidate(nullptr, cShaderKey(), false, false);
  ASSERT_TRUE(manager->RegisterSharedObject(x.get(), kIIDShaderController, &out));
  static_cast<cIShaderController*>(out)->Release();
  ASSERT_TRUE(manager->RegisterSharedObject(y.get(), kIIDShaderController, &out));
  EXPECT_EQ(out, static_cast<cIShaderController*>(x.get()));
  static_cast<cIShaderController*>(out)->Release();
  EXPECT_EQ(manager->GetSharedControllerCount(), 1u);
  EXPECT_EQ(manager->GetSharedShaderCount(), 1u);
  // Equal shaders of two materials are one object.
  const sint32 m1 = Register("one"), m2 = Register("two");
  parser.scripts["one"].typeOneMaximum = parser.scripts["two"].typeOneMaximum = 6;
  EXPECT_EQ(manager->GetShader(m1, Key(0, 8), false, 0, 0), manager->GetShader(m2, Key(0, 8), false, 0, 0));
}

TEST_F(MaterialManagerTest, ValidationBuffersSharingAndDeviceEvents) {
  OpenDevice();
  ASSERT_TRUE(manager->AreValidationBuffersReady());
  tValidationBuffers b = manager->GetValidationBuffers();
  EXPECT_EQ(b[0]->GetSize(), 16384u);
  EXPECT_EQ(b[0]->GetVertexProcessing(), kVertexProcessingHardware);
  EXPECT_EQ(b[16]->GetVertexProcessing(), kVertexProcessingSoftware);
  EXPECT_EQ(b[33]->GetVertexProcessing(), kVertexProcessingSoftware);
  const uint16* indices = static_cast<const uint16*>(b[32]->LockBuffer(false, 0, 0));
  ASSERT_NE(indices, nullptr);
  EXPECT_EQ(indices[0] + indices[1] * 10 + indices[2] * 100, 210);
  b[32]->UnlockBuffer();
  // A shader serving a range of type-1 counts is shared by a compatible key without the script.
  parser.scripts["lit"].typeOneMaximum = 4;
  const sint32 h = Register("lit");
  // Keys with n directional lights: every running field from type 1 on holds n.
  auto directional = [](uint32 n) {
    cShaderKey k = Key(0, 8);
    for (uint32 t = 1; t < 8; ++t) k.w[0] |= n << (4 * t);
    for (uint32 t = 8; t < 12; ++t) k.w[1] |= n << (4 * (t - 8));
    return k;
  };
  cShader* one = manager->GetShader(h, directional(1), false, 0, 0);
  parser.log.clear();
  cShader* three = manager->GetShader(h, directional(3), false, 0, 0);
  EXPECT_EQ(one, three);
  EXPECT_TRUE(parser.log.empty());
  EXPECT_EQ(manager->GetShaders(h).size(), 2u);
  // Event code 0 changes nothing; code 1 rebuilds every key through the script.
  cJQGraphic4DeviceEventData data;
  data.data.kind = 0;
  manager->HandleEvent(kMsgCurrentDeviceEvent, 0, &data, nullptr);
  EXPECT_TRUE(parser.log.empty());
  data.data.kind = 1;
  manager->HandleEvent(kMsgCurrentDeviceEvent, 0, &data, nullptr);
  EXPECT_EQ(parser.log.size(), 1u) << "the second key shares the rebuilt shader";
  EXPECT_EQ(manager->GetShaders(h).size(), 2u);
  EXPECT_NE(parser.log[0].find(" buffers"), std::string::npos);
  // A lost device: the buffers are not ready, queued requests are still served.
  parser.scripts["queued"].viewerTypes = {3};
  parser.scripts["queued"].lights = std::vector<sint32>(12, 0);
  const sint32 q = Register("queued");
  manager->GetShader(q, Key(0, 8), true, 0, 0);
  ASSERT_GT(manager->GetRequestCount(), 0u);
  device.headless.device.ready = false;
  manager->CreateValidationBuffers();
  EXPECT_FALSE(manager->AreValidationBuffersReady());
  while (manager->GetRequestCount()) manager->Update();
  EXPECT_EQ(manager->GetShaders(q).size(), 2u) << "the viewer type 3 variant; the type 0 one is the key itself";
  device.headless.device.ready = true;
}

TEST_F(MaterialManagerTest, InvalidateReloadAndInfo) {
  parser.withAttributes = true;
  const sint32 h = Register("catalogue", kMaterialLoaded | kMaterialReleasable, "0.25");
  manager->GetShader(h, Key(0, 8), false, 0, 0);
  cMaterialInfo info;
  manager->GetMaterialInfo(&info, h);
  ASSERT_NE(info.definition, nullptr);
  EXPECT_STREQ(info.name, "catalogue");
  EXPECT_EQ(info.shaderCount, 1u);
  ASSERT_NE(info.attributes, nullptr);
  EXPECT_STREQ(info.attributes->GetName(), "catalogue");
  // The save road clones the definition it finds.
  cJQRefPtr<cMaterialDefinition> copy;
  copy.Attach(info.definition->Clone());
  EXPECT_TRUE(copy->Equals(*info.definition));
  EXPECT_STREQ(copy->GetParameterValue("stdMatDiffCoef"), "0.25");
  // flushMaterials: loaded entries marked, every shader dropped; bindMaterials without a
  // resource gives a fresh dummy with the same name.
  manager->MarkLoadedForReload();
  EXPECT_EQ(manager->GetShaders(h).size(), 0u);
  EXPECT_FALSE(manager->HasMaterial("catalogue"));
  warnings.clear();
  manager->ReloadMarked();
  EXPECT_NE(warnings.find("Substituting dummy material definition for 'catalogue'"), std::string::npos);
  EXPECT_EQ(manager->GetMaterialHandle("catalogue"), h);
  // Handles enumerate in ascending order.
  const sint32 second = Register("second");
  cJQIteratorRange range;
  manager->GetMaterialHandles(range);
  std::vector<sint32> handles;
  for (; !range.AtEnd(); range.Next()) handles.push_back(sint32(range.Current()));
  EXPECT_EQ(handles, (std::vector<sint32>{h, second}));
  // The shaders of a material and the shared shaders as ranges.
  manager->GetShader(second, Key(0, 16), false, 0, 0);
  size_t count = 0;
  {
    cJQIteratorRange shaders;
    manager->GetShaders(shaders, second);
    for (; !shaders.AtEnd(); shaders.Next(), ++count) {
      const auto* item = reinterpret_cast<const cMaterialManager::tShaderMapItem*>(shaders.Current());
      EXPECT_EQ(manager->GetShader(second, item->first, false, 0, 0), item->second.get());
    }
    cJQIteratorRange none;
    manager->GetShaders(none, 4711);
    EXPECT_TRUE(none.AtEnd());
    cJQIteratorRange shared;
    manager->GetSharedShaders(shared);
    std::vector<cShader*> listed;
    for (; !shared.AtEnd(); shared.Next()) listed.push_back(reinterpret_cast<cShader*>(shared.Current()));
    EXPECT_EQ(listed, manager->GetSharedShaders());
    EXPECT_FALSE(listed.empty());
  }
  EXPECT_EQ(count, 1u) << "one item per key";
  // A name's shaders can be dropped and rebuilt alone.
  manager->GetShader(second, Key(0, 8), false, 0, 0);
  parser.log.clear();
  manager->RebuildShaders("second", 0);
  EXPECT_EQ(parser.log.size(), 2u) << "both keys built again";
  manager->InvalidateShaders("second", 0);
  EXPECT_TRUE(manager->GetShaders(second).empty());
}

// Definitions loaded as "_txmt" records through the resource manager.
class MaterialLoadingTest : public sgtest::SceneGraphTest {
 protected:
  void SetUp() override {
    sgtest::SceneGraphTest::SetUp();
    manager = new cMaterialManager();
    manager->SetParser(&parser);
    manager->SetDevice(&device);  // a device is active (not ready: no buffers)
    device.ready = false;
    manager->Start();
    MaterialManagerSetWarningCapture(&warnings);
  }
  void TearDown() override {
    MaterialManagerSetWarningCapture(nullptr);
    manager->Shutdown();
    manager->Release();
    sgtest::SceneGraphTest::TearDown();
  }
  // Stores a definition named `material` under the key of `resourceName`.
  void Store(const char* resourceName, const char* material, const char* parameter) {
    cJQRefPtr<cMaterialDefinition> d(new cMaterialDefinition());
    d->SetMaterialName(material);
    d->SetDefinitionName("StandardMaterial");
    d->SetParameter("stdMatDiffCoef", parameter);
    cJQResourceKey key{};
    ASSERT_TRUE(ParseResourceName(key, resourceName, kClsidMaterialDefinition, nullptr));
    d->SetKey(key);
    ASSERT_TRUE(mManager->SaveResourceToSegment(d.get(), key, mSegment));
  }
  cMaterialManager* manager = nullptr;
  FakeParser parser;
  nGraphicsTest::DeviceDouble device;
  std::string warnings;
};

TEST_F(MaterialLoadingTest, TxmtRecordsLoadDamagedOnesBecomeDummies) {
  Store("floor_txmt", "floor", "0.5");
  EXPECT_TRUE(manager->MaterialExists("floor")) << "found in a segment without loading";
  EXPECT_FALSE(manager->HasMaterial("floor"));
  const sint32 floor = manager->GetMaterialHandle("Floor");
  ASSERT_NE(floor, -1);
  EXPECT_TRUE(manager->HasMaterial("floor"));
  EXPECT_EQ(manager->GetEntry(floor)->flags, uint32(kMaterialLoaded | kMaterialReleasable));
  EXPECT_STREQ(manager->GetEntry(floor)->definition->GetParameterValue("stdMatDiffCoef"), "0.5");
  EXPECT_EQ(warnings, "");
  EXPECT_EQ(parser.log, (std::vector<std::string>{"attributes floor", "end"}));
  // A grouped name keeps its group text as the material name.
  Store("#0x7F000001!wall_txmt", "wall", "0.7");
  const sint32 wall = manager->GetMaterialHandle("#0x7F000001!wall");
  EXPECT_STREQ(manager->GetEntry(wall)->definition->GetMaterialName(), "#0x7f000001!wall");
  EXPECT_EQ(warnings, "");
  // A record that fails to read: the name becomes a dummy, warned once.
  cJQResourceKey key{};
  ASSERT_TRUE(ParseResourceName(key, "broken_txmt", kClsidMaterialDefinition, nullptr));
  mSegment->mRecords[key] = "not a record";
  const sint32 broken = manager->GetMaterialHandle("broken");
  EXPECT_NE(broken, -1);
  EXPECT_NE(warnings.find("Unknown material definition 'broken'"), std::string::npos);
  EXPECT_FALSE(manager->HasMaterial("broken"));
  // flushMaterials then bindMaterials reads the loaded definitions again.
  Store("floor_txmt", "floor", "0.9");
  cJQResourceKey floorKey{};
  ASSERT_TRUE(ParseResourceName(floorKey, "floor_txmt", kClsidMaterialDefinition, nullptr));
  mManager->UncacheResource(floorKey);
  manager->MarkLoadedForReload();
  manager->ReloadMarked();
  EXPECT_TRUE(manager->HasMaterial("floor"));
  EXPECT_EQ(manager->GetMaterialHandle("floor"), floor);
  EXPECT_STREQ(manager->GetEntry(floor)->definition->GetParameterValue("stdMatDiffCoef"), "0.9");
  // Without an active device nothing is loaded: a new name is a dummy.
  manager->SetDevice(nullptr);
  Store("stone_txmt", "stone", "0.1");
  if (!GetActiveGraphicsDevice()) {
    warnings.clear();
    manager->GetMaterialHandle("stone");
    EXPECT_NE(warnings.find("Unknown material definition 'stone'"), std::string::npos);
  }
}

TEST(RenderGroupRegistry, IndicesNamesAndLimit) {
  cJQRefPtr<cRenderGroupRegistry> r(new cRenderGroupRegistry());
  EXPECT_EQ(r->GetIndex("Practical"), 0u);
  EXPECT_EQ(r->GetIndex("PRACTICAL"), 0u);
  EXPECT_STREQ(r->GetName(0), "Practical");
  EXPECT_EQ(r->GetIndex("Walls"), 1u);
  EXPECT_EQ(r->GetIndex("floors"), 2u);
  EXPECT_EQ(r->GetIndex("WALLS"), 1u);
  EXPECT_STREQ(r->GetName(1), "Walls") << "the case of the first request";
  EXPECT_EQ(r->GetCount(), 3u);
  EXPECT_EQ(r->GetName(3), nullptr);
  for (uint32 i = 3; i < 32; ++i) EXPECT_EQ(r->GetIndex(("group" + std::to_string(i)).c_str()), i);
  EXPECT_EQ(r->GetIndex("one too many"), 0u);
  // A full registry still answers the names it holds: a node adding or
  // removing its group by name must not get the bit of "Practical".
  EXPECT_EQ(r->GetIndex("group5"), 5u);
  EXPECT_EQ(r->GetIndex("GROUP31"), 31u);
  EXPECT_EQ(r->GetIndex("walls"), 1u);
  EXPECT_EQ(r->GetCount(), 32u) << "a name past the limit is not entered";
  EXPECT_EQ(r->GetName(32), nullptr);
  void* p = nullptr;
  EXPECT_TRUE(r->QueryInterface(kIIDRenderGroupRegistry, &p));
  r->Release();
  EXPECT_FALSE(r->QueryInterface(0x1234, &p));
  EXPECT_EQ(p, nullptr);
  // The scene-graph service creates it by class id and the nodes reach its names.
  auto* made = NewRenderGroupRegistry();
  EXPECT_NE(dynamic_cast<cISGRenderGroupRegistry*>(made), nullptr);
  made->AddRef();
  made->Release();
}

}  // namespace

TEST_F(MaterialManagerTest, FlushAndBindMaterialsFromAScript) {
  const sint32 loaded = Register("loaded");
  const sint32 dummy = Register("dummy", kMaterialDummy);
  SGProvideMaterialManager(manager);
  SGResetAccessorCaches();
  cJQRefPtr<cMaterialParser> script;
  script = new cMaterialParser();
  ASSERT_TRUE(script->RegisterBuiltinCommands(true));
  auto Run = [&](const char* text) {
    std::string copy = text;
    try {
      script->ParseText(copy.data(), static_cast<uint32>(copy.size()), "test");
    } catch (const cIJQExceptionBase& e) {
      return std::string(e.GetText());
    }
    return std::string();
  };
  ASSERT_EQ(Run("defaultMaterial Fallback\nflushMaterials"), "");
  ASSERT_NE(manager->GetEntry(loaded), nullptr);
  EXPECT_TRUE(manager->GetEntry(loaded)->flags & kMaterialDummy) << "marked for re-creation";
  EXPECT_FALSE(script->mDefaultMaterial.IsValid());
  // bindMaterials reads the marked definitions again: without a resource
  // behind them they stand in as empty definitions.
  ASSERT_EQ(Run("bindMaterials"), "");
  ASSERT_NE(manager->GetEntry(loaded), nullptr);
  ASSERT_NE(manager->GetEntry(dummy), nullptr);
  EXPECT_NE(Run("bindMaterials now").find("Wrong number of arguments"), std::string::npos);
  SGProvideMaterialManager(nullptr);
  SGResetAccessorCaches();
}
