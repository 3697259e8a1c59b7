// The scene-graph service's start and stop, its live scenes, the cached
// accessors, the module director's classes and the change recorder.
#include <cstdlib>

#include "command/JQCommandFileParser.h"
#include "framework/core/JQCOM.h"
#include "scenegraph/core/SGChangeRecorder.h"
#include "framework/core/JQIteratorRange.h"
#include "scenegraph/core/tests/sg_test_support.h"

namespace {

using namespace sgtest;

// Set to the fixture's log in SetUp and back to null in TearDown, so a note that arrives outside
// that span is dropped by Note instead of being written through a stale pointer.
std::vector<std::string>* gLog = nullptr;
void Note(const std::string& what) {
  if (gLog) gLog->push_back(what);
}

struct LoggingMaterials final : cISGMaterialManager {
  void Start() override { Note("materials start"); }
  void Shutdown() override { Note("materials shutdown"); }
  void Update() override { ++updates; }
  sint32 GetMaterialHandle(const char*) override { return -1; }
  void AddRefHandle(sint32) override {}
  void ReleaseHandle(sint32) override {}
  int updates = 0;
};

struct LoggingTextures final : cISGTextureManager {
  void Start() override { Note("textures start"); }
  void Shutdown() override { Note("textures shutdown"); }
  sint32 GetTextureHandle(const char*) override { return -1; }
  void AddRefHandle(sint32) override {}
  void ReleaseHandle(sint32) override {}
  cIJQUnknown* GetTexture(sint32) override { return nullptr; }
  const char* GetTextureName(sint32) override { return ""; }
};

// Counted fakes made through the COM object under the classes of the
// display list, the LOD settings and the render-group registry.
template <class Face, uint32 kIID>
struct Counted : Face {
  // Both accepted ids get the same Face pointer, and the caller owns one reference on success. A
  // refused id leaves the caller's pointer untouched.
  bool QueryInterface(uint32 iid, void** out) override {
    if (iid != kIIDJQUnknown && iid != kIID) return false;
    *out = static_cast<Face*>(this);
    this->AddRef();
    return true;
  }
  // The count starts at 0, so a new fake has no owner until its first AddRef, and the Release that
  // brings it back to 0 deletes it. A Release before that first AddRef would wrap the unsigned
  // count instead of reaching 0, and the object would stay alive.
  uint32 AddRef() override { return ++count; }
  uint32 Release() override {
    if (--count == 0) {
      delete this;
      return 0;
    }
    return count;
  }
  virtual ~Counted() = default;
  uint32 count = 0;
};
struct FakeDisplayList final : Counted<cISGDisplayList, kIIDDisplayList> {
  bool Start() override {
    Note("display list start");
    return true;
  }
  bool Shutdown() override {
    Note("display list shutdown");
    return true;
  }
};
struct FakeLOD final : Counted<cISGLODSettings, kIIDLODSettings> {
  bool Init() override {
    Note("lod init");
    return true;
  }
  bool Shutdown() override {
    Note("lod shutdown");
    return true;
  }
};
struct FakeRenderGroups final : Counted<cIJQUnknown, kIIDRenderGroupRegistry> {};

int gLiveParsers = 0;
struct FakeMaterialParser final : Counted<cIMaterialParser, kIIDMaterialParser> {
  ~FakeMaterialParser() override { --gLiveParsers; }
  // The base reference is needed just for the query; the parser member then keeps the command
  // parser for the fake's lifetime. The live count rises here and falls in the destructor, which
  // lets a test see whether a replaced parser was really destroyed.
  FakeMaterialParser() {
    ++gLiveParsers;
    cJQRefPtr<cIJQUnknown> base(JQCreateCommandParserObject());
    base->QueryInterface(kIIDJQCommandParser, parser.AsOutVoid());
  }
  void SetVariable(const char*, const char* name, const char* value) override { vars[name] = value; }
  void RemoveVariable(const char*, const char* name) override { vars.erase(name); }
  float32 EvaluateFloat(const char*) override { return 0; }
  cIJQCommandParser* GetCommandParser() override { return parser; }
  cJQRefPtr<cIJQCommandParser> parser;
  std::map<std::string, std::string> vars;
};
FakeMaterialParser* gLastParser = nullptr;
// The parser is returned with a count of 1, a reference that belongs to the caller. The global
// pointer holds none, so it may be read only while the service still keeps the parser.
cIMaterialParser* MakeParser() {
  gLastParser = new FakeMaterialParser();
  gLastParser->AddRef();
  return gLastParser;
}

class FakesDirector final : public cJQCOMDirector {
 public:
  FakesDirector() {
    RegisterClass(kClsidDisplayList, [] { return static_cast<cIJQUnknown*>(new FakeDisplayList()); });
    RegisterClass(kClsidLODSettings, [] { return static_cast<cIJQUnknown*>(new FakeLOD()); });
    RegisterClass(kClsidRenderGroupRegistry, [] { return static_cast<cIJQUnknown*>(new FakeRenderGroups()); });
  }
  uint32 GetDirectorId() override { return 0x7E570001; }
};

// Starts the COM object with the fake classes in front, provides the logging managers, and undoes
// this in TearDown. Services are left to each test, which makes one with MakeService or through
// the director and unregisters it before it ends.
class ServiceTest : public SceneGraphTest {
 protected:
  void SetUp() override {
    SceneGraphTest::SetUp();
    gLog = &log;
    ASSERT_TRUE(com.Start());
    // The fakes first, so that they stand in for the director's own LOD
    // settings.
    JQGetModuleCOMDirector()->AddSubDirector(&fakes);
    JQGetModuleCOMDirector()->AddSubDirector(SGGetCOMDirector());
    // The managers are fixture members passed by address, so TearDown has to withdraw them before
    // the fixture is destroyed.
    SGProvideMaterialManager(&materials);
    SGProvideTextureManager(&textures);
    SGProvideMaterialParserFactory(&MakeParser);
  }
  void TearDown() override {
    SGProvideMaterialParserFactory(nullptr);
    SGProvideMaterialManager(nullptr);
    SGProvideTextureManager(nullptr);
    // Cleared ahead of com.Stop, so whatever the fakes report from here on is not logged.
    gLog = nullptr;
    com.Stop();
    SceneGraphTest::TearDown();
  }
  // The service is registered but not started: tests that need managers call Start themselves,
  // while the scene list works without it.
  cJQRefPtr<cSceneGraphSystem> MakeService() {
    cJQRefPtr<cSceneGraphSystem> s(new cSceneGraphSystem());
    EXPECT_TRUE(mFrameWork.RegisterService(s.get()));
    return s;
  }

  std::vector<std::string> log;
  cJQCOM com;
  FakesDirector fakes;
  LoggingMaterials materials;
  LoggingTextures textures;
};

TEST_F(ServiceTest, StartMakesTheManagersInOrderAndStopDropsThem) {
  auto service = MakeService();
  // Shutting the table down first gives the Intern check below its meaning: a name can be interned
  // afterwards only if Start brought the table up again.
  NameTableInstance().Shutdown();
  EXPECT_TRUE(service->Start());
  // The whole vector is compared, so an extra, missing or reordered call fails. A new manager that
  // logs its start has to be added here at its place in the order.
  EXPECT_EQ(log, (std::vector<std::string>{"textures start", "materials start", "display list start", "lod init"}));
  EXPECT_NE(NameTableInstance().Intern("x", false), -1) << "the name table is started first";

  // Every class Start names is served by the class registry.
  for (uint32 clsid : cSceneGraphSystem::kStartClasses) {
    // The lookup hands out a counted reference, which the Release at the end of each pass gives
    // back.
    cIJQPersistResourceFactory* f = nullptr;
    ASSERT_TRUE(mManager->GetFactoryForType(clsid, &f)) << std::hex << clsid;
    EXPECT_EQ(f, static_cast<cIJQPersistResourceFactory*>(cSGClassRegistry::Instance()));
    f->Release();
  }
  ASSERT_NE(service->GetDisplayList(), nullptr);
  ASSERT_NE(service->GetLODSettings(), nullptr);
  ASSERT_NE(service->GetRenderGroupRegistry(), nullptr);
  ASSERT_NE(service->GetMaterialParser(), nullptr);
  // The material parser runs the command-file parser's scripts.
  ASSERT_NE(service->GetCommandFileParser(), nullptr);
  EXPECT_EQ(service->GetCommandFileParser()->GetParser(), gLastParser->GetCommandParser());
  EXPECT_GT(gLastParser->GetCommandParser()->GetCommandCount(), 0) << "attaching registers the built-in commands";
  // The cached accessors answer the service's managers.
  EXPECT_EQ(GetAttributeRegistry(), service->GetMaterialParser());
  // Setting the variable through the cached accessor and finding it in the fake's map shows that
  // the accessor reaches the parser the service made.
  GetAttributeRegistry()->SetVariable(nullptr, "stdMatSpecPower", "0");
  EXPECT_EQ(gLastParser->vars["stdMatSpecPower"], "0");
  EXPECT_EQ(GetMaterialManager(), &materials);

  // A second start replaces (and releases) what the first one made.
  log.clear();
  EXPECT_TRUE(service->Start());
  // MakeParser raises the count to 2 during the second start, so 1 here means the first parser was
  // destroyed. The next check shows that the service moved on to the new one.
  EXPECT_EQ(gLiveParsers, 1);
  EXPECT_EQ(service->GetMaterialParser(), static_cast<cIMaterialParser*>(gLastParser));

  // The two arguments differ on purpose: the update must happen once per tick whatever number is
  // passed.
  for (uint32 n : {0u, 7u}) EXPECT_TRUE(service->Tick(n));
  EXPECT_EQ(materials.updates, 2) << "one material-manager update per tick";

  log.clear();
  EXPECT_TRUE(service->Stop());
  // This is not the start order reversed: the display list goes first, then materials before
  // textures, and the LOD settings, started last, are also shut down last.
  EXPECT_EQ(log, (std::vector<std::string>{"display list shutdown", "materials shutdown", "textures shutdown",
                                           "lod shutdown"}));
  EXPECT_EQ(service->GetDisplayList(), nullptr);
  EXPECT_EQ(service->GetLODSettings(), nullptr);
  EXPECT_EQ(service->GetMaterialParser(), nullptr);
  EXPECT_EQ(service->GetCommandFileParser(), nullptr);
  EXPECT_EQ(service->GetClassRegistry(), nullptr);
  EXPECT_EQ(NameTableInstance().Intern("x", false), -1) << "the name table is shut down last";
  EXPECT_EQ(gLiveParsers, 0);
  mFrameWork.UnregisterService(service.get());
}

TEST_F(ServiceTest, LiveScenesIterateInPointerOrderFromPooledIterators) {
  auto service = MakeService();
  int scenes[3];
  // The scenes are added out of order and one of them twice. Addresses within one array grow with
  // the index, so the expected walk is 0, 1, 2. The integers are never read; their addresses alone
  // identify the scenes.
  for (int* s : {&scenes[2], &scenes[0], &scenes[2], &scenes[1]}) service->AddScene(s);
  // Taken after the scenes are added, so that blocks used for storing them cannot disturb the
  // count of two that the range takes.
  const size_t blocksBefore = JQSmallBlocksInUse();
  {
    cJQIteratorRange range;
    service->GetSceneIterator(range);
    EXPECT_EQ(JQSmallBlocksInUse(), blocksBefore + 2);
    // The inner cast chooses the cISceneGraphSystem side of the service before going to
    // cIJQUnknown, so the comparison uses the pointer reached through that interface.
    EXPECT_EQ(range.GetContainer(), static_cast<cIJQUnknown*>(static_cast<cISceneGraphSystem*>(service.get())));
    std::vector<uintptr_t> seen;
    for (; !range.AtEnd(); range.Next()) seen.push_back(range.Current());
    EXPECT_EQ(seen, (std::vector<uintptr_t>{uintptr_t(&scenes[0]), uintptr_t(&scenes[1]), uintptr_t(&scenes[2])}))
        << "held once each, ordered by pointer";
  }
  EXPECT_EQ(JQSmallBlocksInUse(), blocksBefore) << "the range gives its iterators back";
  // The result is the number of scenes removed, so a repeat gives 0. One removal of the scene
  // added twice is enough as well, since the last range comes out empty.
  EXPECT_EQ(service->RemoveScene(&scenes[1]), 1u);
  EXPECT_EQ(service->RemoveScene(&scenes[1]), 0u);
  service->RemoveScene(&scenes[0]);
  service->RemoveScene(&scenes[2]);
  cJQIteratorRange empty;
  service->GetSceneIterator(empty);
  EXPECT_TRUE(empty.AtEnd());
  mFrameWork.UnregisterService(service.get());
}

TEST_F(ServiceTest, DirectorMakesItsClassesAndRegistersTheService) {
  void* a = nullptr;
  void* b = nullptr;
  // Each creation returns its own reference even though the object is shared, hence the two
  // releases below.
  ASSERT_TRUE(com.CreateObject(kClsidSGClassRegistry, kIIDSGClassRegistry, &a));
  ASSERT_TRUE(com.CreateObject(kClsidSGClassRegistry, kIIDSGClassRegistry, &b));
  EXPECT_EQ(a, b) << "the registry is one object";
  static_cast<cISGClassRegistry*>(a)->Release();
  static_cast<cISGClassRegistry*>(b)->Release();
  for (uint32 clsid : {kClsidImageData, kClsidLevelInfo, kClsidMaterialDefinition}) {
    void* r = nullptr;
    ASSERT_TRUE(com.CreateObject(clsid, kIIDSGResource, &r)) << std::hex << clsid;
    static_cast<cIJQUnknown*>(r)->Release();
  }
  void* files = nullptr;
  ASSERT_TRUE(com.CreateObject(kClassJQCommandFileParser, kIIDJQCommandFileParser, &files))
      << "the command-parser module comes with the scene graph's director";
  static_cast<cIJQUnknown*>(files)->Release();

  // Starting the director is what puts the service in the framework; the test does not call
  // MakeService, and the lookup depends on this step.
  EXPECT_TRUE(SGGetCOMDirector()->OnStart(&com));
  void* service = nullptr;
  ASSERT_TRUE(mFrameWork.LookupService(kSceneGraphService, kIIDSceneGraphSystemAlt, &service));
  auto* system = static_cast<cISceneGraphSystem*>(service);
  EXPECT_NE(system->GetClassRegistry(), nullptr);
  // Unregistering takes the system-service interface, so it is queried first. The test drops its
  // own two references only after the service has left the framework.
  cIJQSystemService* asService = nullptr;
  ASSERT_TRUE(system->QueryInterface(kIIDJQSystemService, reinterpret_cast<void**>(&asService)));
  EXPECT_EQ(asService->GetPriority(), kSceneGraphServicePriority);
  mFrameWork.UnregisterService(asService);
  asService->Release();
  system->Release();
}

struct Target final : cISGChangeTarget {
  bool ApplyChange(uintptr_t a, uintptr_t b) override {
    calls.push_back({a, b});
    return answer;
  }
  // The one-argument form stores all ones as its second value, so the log shows which overload the
  // recorder called: Change(&node, 3) appears as {3, ~0}.
  bool ApplyChange(uintptr_t a) override {
    calls.push_back({a, ~uintptr_t(0)});
    return answer;
  }
  bool answer = false;
  std::vector<std::pair<uintptr_t, uintptr_t>> calls;
};

TEST_F(ServiceTest, ChangeRecorderRemembersChangesThatTookEffect) {
  void* p = nullptr;
  ASSERT_TRUE(com.CreateObject(kClsidSGChangeRecorder, kIIDSGChangeRecorderAlt, &p));
  cJQRefPtr<cISGChangeRecorder> recorder;
  recorder.Attach(static_cast<cISGChangeRecorder*>(p));
  EXPECT_FALSE(recorder->IsChanged()) << "false when made";
  Target node;
  EXPECT_FALSE(recorder->Change(&node, 1, 2));
  EXPECT_FALSE(recorder->IsChanged()) << "a refused change is not recorded";
  node.answer = true;
  EXPECT_TRUE(recorder->Change(&node, 3));
  // The refused change {1, 2} is listed too: the recorder passes every one of these changes to the
  // target, and the target's answer decides whether the flag is set.
  EXPECT_EQ(node.calls, (std::vector<std::pair<uintptr_t, uintptr_t>>{{1, 2}, {3, ~uintptr_t(0)}}));
  node.answer = false;
  EXPECT_FALSE(recorder->Change(&node, 4, 5));
  EXPECT_TRUE(recorder->IsChanged()) << "a later refusal keeps the flag";
  EXPECT_TRUE(recorder->TakeChanged());
  EXPECT_FALSE(recorder->IsChanged()) << "taking clears";
  node.answer = true;
  // Sets the flag again so that ClearChanged has something to clear; without this change the final
  // check would pass trivially.
  recorder->Change(&node, 6, 7);
  recorder->ClearChanged();
  EXPECT_FALSE(recorder->TakeChanged());
}

}  // namespace

namespace {
// A COM object made before the scene graph's director is first asked for is
// destroyed after it at the program's exit, and unbinds every director it
// reaches from the module director: the scene graph's among them, with the
// command parser's under it.
[[noreturn]] void ExitWithAComObjectOlderThanTheDirectors() {
  // A function-local static is built when control first gets here, before the director is asked
  // for below. Statics are destroyed in reverse order of construction, so this object goes after
  // later ones.
  static cJQCOM com;
  // Leaves without running static destructors and with a code other than 0, so a failed start
  // cannot pass for a good exit.
  if (!com.Start()) std::_Exit(3);
  JQGetModuleCOMDirector()->AddSubDirector(SGGetCOMDirector());
  std::exit(0);
}
}  // namespace

TEST(SceneGraphDirectors, OutliveStaticDestruction) {
  // In this style the child process runs the test binary afresh, so directors that earlier tests
  // created in the parent do not spoil the construction order. A crash during static destruction
  // would end the child with something other than exit code 0.
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_EXIT(ExitWithAComObjectOlderThanTheDirectors(), testing::ExitedWithCode(0), "");
}
