// UI scripts. The tag tokenizer reads a script of 2,000 records (the manager's
// tag table below, the keyword dictionary pushed while each record tag is
// open, every attribute resolved) next to expat on the same records written
// as XML; goal: at least 0.7 x expat's throughput. Load of a layout of 2,000
// plain-window records from a package of the tool's own data folder (under a
// parent window, windows created and attached) next to building the same
// tree in code; goal: within 2 x. Both pairs run in the same program. The
// load and build benchmarks report the operator-new allocations per record.
#include <benchmark/benchmark.h>
#include <expat.h>

#include <memory>
#include <string>

#include "bench/JQBenchAllocCount.h"
#include "framework/core/JQDirector.h"
#include "framework/core/JQFrameWork.h"
#include "persist/JQResourceManager.h"
#include "persist/tests/support/ResourceTestSupport.h"
#include "ui/controls/JQWinClassDirector.h"
#include "ui/manager/JQWinMgrW32.h"
#include "ui/script/JQWinScriptDirector.h"
#include "ui/script/JQWinScriptKeys.h"
#include "ui/script/JQWinScriptMgr.h"
#include "ui/tests/support/UIScriptServices.h"

namespace {

constexpr int kRecords = 2000;

std::string Record(int i, bool xml) {
  const std::string n = std::to_string(i);
  const std::string x = std::to_string(i % 40 * 16), y = std::to_string(i / 40 * 9);
  const std::string area = "(" + x + "," + y + "," + std::to_string(i % 40 * 16 + 14) + "," +
                           std::to_string(i / 40 * 9 + 8) + ")";
  if (xml)
    return "<LEGACY clsid=\"JQWin\" id=\"" + n + "\" area=\"" + area + "\" caption=\"Item " + n +
           "\" fillcolor=\"(10,20,30)\" winflag_moveable=\"yes\"/>\n";
  return "<LEGACY clsid=JQWin id=" + n + " area=\"" + area + "\" caption=\"Item " + n +
         "\" fillcolor=(10,20,30) winflag_moveable=yes>\n";
}

std::string Script(bool xml, bool plain) {
  std::string s = xml ? "<script>\n" : "";
  for (int i = 0; i < kRecords; ++i)
    s += plain ? "<LEGACY clsid=JQWin id=" + std::to_string(i + 1) + ">\n" : Record(i, xml);
  if (xml) s += "</script>\n";
  return s;
}

// Counts tags and attributes; pushes the dictionary while a record tag is
// open, as the script manager does.
class cCounter final : public cIJQTagHandler, public cIJQTagListHandler {
 public:
  explicit cCounter(cJQTagAttributeMap* dictionary) : mpDictionary(dictionary) {}
  bool QueryInterface(uint32 iid, void** out) override {
    if (iid == kIIDJQTagHandler) *out = static_cast<cIJQTagHandler*>(this);
    else if (iid == kIIDJQTagListHandler) *out = static_cast<cIJQTagListHandler*>(this);
    else return false;
    return true;
  }
  uint32 AddRef() override { return 1; }
  uint32 Release() override { return 1; }
  void BeginTag(cJQTagTokenizer* t, uint32) override { mbPushed = t->PushSymbols(mpDictionary); }
  void EndTag(cJQTagTokenizer* t, uint32) override {
    if (mbPushed) t->PopSymbols();
    mbPushed = false;
  }
  void Attribute(cJQTagTokenizer*, uint32, cIJQUnknown*) override { ++attributes; }
  void TagComplete(cJQTagTokenizer*, uint32, const JQTagAttributeList&) override { ++tags; }
  uint64 tags = 0, attributes = 0;

 private:
  cJQTagAttributeMap* mpDictionary;
  bool mbPushed = false;
};

void Tokenizer(benchmark::State& state) {
  const std::string text = Script(false, false);
  cJQRefPtr<cJQWinScriptMgr> manager(new cJQWinScriptMgr());
  cJQTagTokenizer* tokenizer = manager->GetTokenizer();
  cJQRefPtr<cJQTagAttributeMap> dictionary;
  dictionary.Attach(JQWinScriptBuildDictionary());
  cCounter counter(dictionary.get());
  tokenizer->SetHandler(static_cast<cIJQTagHandler*>(&counter));
  for (auto _ : state) benchmark::DoNotOptimize(tokenizer->ParseMarkup(text.c_str()));
  tokenizer->SetHandler(nullptr);
  if (counter.tags != uint64(kRecords) * state.iterations()) state.SkipWithError("records lost");
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
  state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
}
BENCHMARK(Tokenizer);

void ExpatAnchor(benchmark::State& state) {
  const std::string text = Script(true, false);
  uint64 attributes = 0;
  for (auto _ : state) {
    XML_Parser parser = XML_ParserCreate("UTF-8");
    XML_SetUserData(parser, &attributes);
    XML_SetElementHandler(
        parser,
        [](void* d, const XML_Char*, const XML_Char** atts) {
          for (const XML_Char** a = atts; *a; a += 2) ++*static_cast<uint64*>(d);
        },
        [](void*, const XML_Char*) {});
    benchmark::DoNotOptimize(XML_Parse(parser, text.data(), int(text.size()), 1));
    XML_ParserFree(parser);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
  state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
}
BENCHMARK(ExpatAnchor);

// A headless window manager and a script manager, the layout packed into the
// own data folder of a temporary tree.
struct sWorld {
  jqrestest::TempTree tree;
  std::unique_ptr<jqrestest::TestDataFolders> folders;
  cJQFrameWork framework;
  cJQWinMgrW32* windows = nullptr;
  cJQWinScriptMgr* scripts = nullptr;
  cJQResourceManager* resources = nullptr;
  cJQDBSegmentPackedFile* package = nullptr;
  sWorld() {
    folders = std::make_unique<jqrestest::TestDataFolders>(tree);
    folders->Setup();
    JQSetDataFolders(folders.get());
    nUITest::cUIScriptServices services;
    services.Start(framework, false);
    windows = services.windows;
    scripts = services.scripts;
    resources = new cJQResourceManager();
    resources->AddRef();
    framework.RegisterService(resources);
    const std::string path = tree.Path("Game/Res/UI/Bench.package");
    const std::string layout = Script(false, true);
    jqrestest::WritePackage(path, {{{0, kUIScriptGroup, 1, 0}, layout}});
    package = new cJQDBSegmentPackedFile();
    package->AddRef();
    package->Init();
    package->SetPath(cJQString(path.c_str()));
    package->Open(true, false);
    resources->AddSegmentFirst(package);
  }
  ~sWorld() {
    scripts->Stop();
    framework.UnregisterService(scripts);
    scripts->Release();
    resources->Stop();
    framework.UnregisterService(resources);
    resources->Release();
    package->Release();
    windows->Stop();
    framework.UnregisterService(windows);
    windows->Release();
    JQSetFrameWork(nullptr);
    JQResetModuleCOMDirector();
    JQSetDataFolders(nullptr);
  }
  void Clear(cIJQWin* parent) {
    parent->DestroyChildren();
    windows->ProcessDeleteLater();
  }
};

void LoadLayout(benchmark::State& state) {
  sWorld world;
  cJQRefPtr<cJQWin> parent(new cJQWin());
  world.windows->GetMainWindow()->AddChild(parent);
  const cJQResourceKey key{0, kUIScriptGroup, 1, 0};
  long allocations = 0;
  for (auto _ : state) {
    const long before = gAllocations.load();
    cIJQWin* first = world.scripts->Load(&key, parent, 1);
    if (!first || parent->GetChildCount() != uint32(kRecords)) state.SkipWithError("layout not loaded");
    if (first) first->Release();
    allocations += gAllocations.load() - before;
    state.PauseTiming();
    world.Clear(parent);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
  state.counters["allocs/record"] = double(allocations) / double(state.iterations() * kRecords);
}
BENCHMARK(LoadLayout)->Unit(benchmark::kMillisecond);

// The same records read from a string (Load without the resource lookup and
// the package read), the windows kept under the parent as Load keeps them.
void ParseLayoutText(benchmark::State& state) {
  sWorld world;
  cJQRefPtr<cJQWin> parent(new cJQWin());
  world.windows->GetMainWindow()->AddChild(parent);
  const cJQString text(Script(false, true).c_str());
  for (auto _ : state) {
    world.scripts->SetParentWindow(parent);
    cIJQWinScriptItemList* list = world.scripts->ParseText(text);
    if (!list || parent->GetChildCount() != uint32(kRecords)) state.SkipWithError("layout not read");
    if (list) {
      list->SetOwnsWindows(false);
      list->Release();
    }
    state.PauseTiming();
    world.Clear(parent);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
}
BENCHMARK(ParseLayoutText)->Unit(benchmark::kMillisecond);

// The same tree in code: each window made, given the generic defaults and
// its ID, created, attached and brought to the front.
void BuildInCode(benchmark::State& state) {
  sWorld world;
  cJQRefPtr<cJQWin> parent(new cJQWin());
  world.windows->GetMainWindow()->AddChild(parent);
  long allocations = 0;
  for (auto _ : state) {
    const long before = gAllocations.load();
    for (int i = 0; i < kRecords; ++i) {
      cJQRefPtr<cJQWin> w(new cJQWin());
      for (uint32 bit : {winflag_visible, winflag_pbuff, winflag_pbufftrans, winflag_pbufferase, winflag_acceptfocus})
        w->SetFlag(bit, true);
      for (uint32 bit : {winflag_sortable, winflag_alphablend, winflag_premulalpha}) w->SetFlag(bit, false);
      w->SetID(uint32(i + 1));
      w->Create();
      parent->AddChild(w);
      w->BringToFront();
    }
    allocations += gAllocations.load() - before;
    state.PauseTiming();
    world.Clear(parent);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
  state.counters["allocs/record"] = double(allocations) / double(state.iterations() * kRecords);
}
BENCHMARK(BuildInCode)->Unit(benchmark::kMillisecond);

}  // namespace
