// UI scripts with class keys: Load of a layout of 300 records of mixed
// controls (sliders, scroll bars, image scroll bars, spinners, list boxes,
// combo boxes, grids and tree views, each with its class keys) from a package
// of the tool's own data folder, next to building the same controls with the
// same settings in code. Goal: Load within 1.5 x of the code. Both run in the
// same program.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench/JQBenchAllocCount.h"
#include "draw2d/JQTextRenderer.h"
#include "fonts/JQFontIf.h"
#include "fonts/JQFontManager.h"
#include "framework/core/JQDirector.h"
#include "framework/core/JQFrameWork.h"
#include "persist/JQResourceManager.h"
#include "persist/tests/support/ResourceTestSupport.h"
#include "ui/controls/JQWinClassDirector.h"
#include "ui/controls/JQWinComboBox.h"
#include "ui/controls/JQWinCtrlMgr.h"
#include "ui/controls/JQWinGridIf.h"
#include "ui/controls/JQWinListBox.h"
#include "ui/controls/JQWinTreeView.h"
#include "ui/controls/JQWinValueCtrlsIf.h"
#include "ui/manager/JQWinMgrW32.h"
#include "ui/script/JQWinLegacyFormat.h"
#include "ui/script/JQWinScriptDirector.h"
#include "ui/script/JQWinScriptKeys.h"
#include "ui/script/JQWinScriptMgr.h"
#include "ui/tests/support/UIScriptServices.h"

namespace {

// Record writes one script line per control and Layout joins them; sWorld packs that text into a
// package and starts the services that load it. LoadControls times the script manager working from
// the package, while BuildControlsInCode times BuildInCode, which makes the same controls by
// direct calls. The two sides are matched by hand: a key changed in Record needs the matching call
// in BuildInCode, and the order and sizes of the kinds must agree in both. Each pass must leave
// exactly kRecords children under the world's parent, and Clear removes them untimed before the
// next pass.
constexpr int kRecords = 300;
// Record i is of kind i % kKinds, here and in BuildInCode. 300 records make 37 full rounds of
// eight with four left over, so kinds 0 to 3 occur 38 times and kinds 4 to 7 occur 37 times.
constexpr int kKinds = 8;

// Tail shared by both nodes of a tree view record. Its four colour triples have the same values,
// in the same order, as the looks array in BuildInCode, so the two must change together.
const char* const kNodeLooks = ":-:-:-:-:(0,0,0):(255,255,255):(255,255,255):(26,32,107):main9:no:no";

// Places the controls on a grid 20 across with a pitch of 30 and writes left, top, right, bottom.
// For i = 43, a spinner of 100 by 24, x is 3 * 30 = 90 and y is 2 * 30 = 60, giving
// (90,60,190,84). Every size in use exceeds the pitch in at least one direction, so neighbours
// overlap. BuildInCode repeats this arithmetic.
std::string Area(int i, int w, int h) {
  const int x = i % 20 * 30, y = i / 20 * 30;
  return "area=\"(" + std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(x + w) + "," +
         std::to_string(y + h) + ")\" ";
}

// The line is glued together as plain text, so head starts and ends with a space and Area ends
// with one; without them a key would run into the value before it. IDs run from 1 to 300, as in
// BuildInCode.
std::string Record(int i) {
  const std::string head = " id=" + std::to_string(i + 1) + " ";
  switch (i % kKinds) {
    case 0:
      return "<LEGACY clsid=JQWinSlider" + head + Area(i, 20, 100) +
             "minmaxvalue=(100,0) direction=vertical initvalue=40>\n";
    case 1:
      return "<LEGACY clsid=JQWinScrollbar" + head + Area(i, 16, 150) +
             "minmaxvalue=(0,500) direction=vertical pagesize=50 linesize=5 initvalue=120>\n";
    case 2:
      return "<LEGACY clsid=JQWinScrollbar2" + head + Area(i, 16, 150) +
             "orientation=vertical minvalue=0 maxvalue=1000 visiblerange=100 increment=20 value=300>\n";
    case 3:
      return "<LEGACY clsid=JQWinSpinner" + head + Area(i, 100, 24) +
             "digits=left autonumber=yes colorfontnormal=(10,20,30) gutters=(3,2) coloroutlinet=(255,128,0) "
             "minmax=(-50,5000) stepsize=25 initvalue=1000>\n";
    case 4:
      return "<LEGACY clsid=JQWinListBox" + head + Area(i, 120, 100) +
             "vscrollbar=no colorfontnormal=(0,0,0) highlightcolor=(26,32,107) outline=yes listelement=\"Pear\" "
             "listelement=\"Apple\" listelement=\"Fig\" sort=yes initselection=1>\n";
    case 5:
      return "<LEGACY clsid=JQWinCombo" + head + Area(i, 140, 22) +
             "buttongutter=3 gutters=(2,1) colorfontnormal=(0,0,64) editable=yes listelement=\"Brick\" "
             "listelement=\"Masonry\" initselection=1>\n";
    case 6:
      return "<LEGACY clsid=JQWinGrid" + head + Area(i, 300, 200) +
             "fontcolor=(20,20,20) gutters=(2,3,4,5) selrule=1 maxselcount=3 dcolwidth=60 drowheight=18 enablehdr=1 "
             "fcolgrid=yes wingridcell=\"0,0,40000,Name\" wingridcell=\"1,0,40000,Price\" wingridcol=\"0,0,80\">\n";
    default:
      return "<LEGACY clsid=JQWinTreeView" + head + Area(i, 200, 200) +
             "displayroot=yes icongutter=3 roottext=\"Patterns\" node=\"walls:Walls:Root:last" + kNodeLooks +
             "\" node=\"brick:Brick:walls:last" + kNodeLooks + "\">\n";
  }
}

std::string Layout() {
  std::string s;
  for (int i = 0; i < kRecords; ++i) s += Record(i);
  return s;
}

// A headless window manager, the control manager with DejaVu Sans as its
// default font (the combo box is made only with a font) and a script
// manager; the layout packed into the own data folder of a temporary tree.
// DejaVu Sans, made once for the program.
cIJQFont* DefaultFont() {
  // The static initialiser runs on the first call only, so later worlds get the same pointer. If
  // the font cannot be made, the null result is kept too and is handed to each world.
  static cIJQFont* font = [] {
    auto* fonts = new cJQFontManager();
    fonts->AddRef();
    fonts->Init();
    cIJQGlyphRenderer* renderer = nullptr;
    JQNewTextRenderer()->QueryInterface(kIIDJQGlyphRenderer, reinterpret_cast<void**>(&renderer));
    fonts->SetGlyphRenderer(renderer);
    cIJQFont* f = fonts->CreateFontFromFile(cJQString("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"), 12, 0, false);
    if (f) f->Open();
    return f;
  }();
  return font;
}

// Everything one benchmark needs, built before its timed loop and torn down after it. Members are
// destroyed in reverse order, so folders, which is built on tree, goes before tree does. The raw
// pointers are given back by hand in the destructor.
struct sWorld {
  jqrestest::TempTree tree;
  std::unique_ptr<jqrestest::TestDataFolders> folders;
  cJQFrameWork framework;
  cJQWinMgrW32* windows = nullptr;
  cJQWinCtrlMgr* controls = nullptr;
  cJQWinScriptMgr* scripts = nullptr;
  cJQResourceManager* resources = nullptr;
  cJQDBSegmentPackedFile* package = nullptr;
  cJQRefPtr<cJQWin> parent;
  sWorld() {
    folders = std::make_unique<jqrestest::TestDataFolders>(tree);
    folders->Setup();
    JQSetDataFolders(folders.get());
    // services is local to the constructor: its three pointers are copied into the world, and the
    // destructor stops, unregisters and releases each of them.
    nUITest::cUIScriptServices services;
    services.Start(framework, true);
    windows = services.windows;
    controls = services.controls;
    scripts = services.scripts;
    controls->SetFont(kDefaultFontID, DefaultFont());
    resources = new cJQResourceManager();
    resources->AddRef();
    framework.RegisterService(resources);
    const std::string path = tree.Path("Game/Res/UI/BenchControls.package");
    // The four values of this key must equal the key that LoadControls passes to Load, since that
    // is how the layout is found in the package.
    jqrestest::WritePackage(path, {{{0, kUIScriptGroup, 1, 0}, Layout()}});
    package = new cJQDBSegmentPackedFile();
    package->AddRef();
    package->Init();
    package->SetPath(cJQString(path.c_str()));
    package->Open(true, false);
    resources->AddSegmentFirst(package);
    parent = new cJQWin();
    windows->GetMainWindow()->AddChild(parent);
  }
  // Takes things down from the users to what they use: first the controls and their parent, while
  // all managers still run, then scripts, resources and the package, then the control manager, and
  // the window manager last because it supplies the main window and handles the pending deletions.
  ~sWorld() {
    Clear();
    windows->GetMainWindow()->RemoveChild(parent);
    parent.Clear();
    scripts->Stop();
    framework.UnregisterService(scripts);
    scripts->Release();
    resources->Stop();
    framework.UnregisterService(resources);
    resources->Release();
    package->Release();
    controls->Stop();
    framework.UnregisterService(controls);
    controls->Release();
    windows->Stop();
    framework.UnregisterService(windows);
    windows->Release();
    // The process-wide settings are reset so that the next world starts without pointers into this
    // one. folders is still alive here, as members are destroyed only after this body has run.
    JQSetFrameWork(nullptr);
    JQResetModuleCOMDirector();
    JQSetDataFolders(nullptr);
  }
  // Empties the parent but keeps it for the next pass. Without this, a second pass would end with
  // 600 children and fail the count check. The deferred deletions are processed at once, so they
  // do not spill into timed code.
  void Clear() {
    parent->DestroyChildren();
    windows->ProcessDeleteLater();
  }
};

// The world, with its package, is set up before the loop and so is not timed. A pass covers Load,
// the child count and the release of the returned window.
void LoadControls(benchmark::State& state) {
  sWorld world;
  const cJQResourceKey key{0, kUIScriptGroup, 1, 0};
  long allocations = 0;
  for (auto _ : state) {
    const long before = gAllocations.load();
    cIJQWin* first = world.scripts->Load(&key, world.parent, 1);
    // A non-null window alone does not prove success: the count also catches a layout of which
    // only some records became controls. It is taken before first is released.
    const bool loaded = first && world.parent->GetChildCount() == uint32(kRecords);
    if (first) first->Release();
    // The difference is taken before Clear runs, so allocations made while tearing down are left
    // out of the figure.
    allocations += gAllocations.load() - before;
    if (!loaded) {
      // SkipWithError only marks the run as failed and does not leave the loop, hence the break.
      state.SkipWithError(("layout not loaded: " + std::to_string(world.parent->GetChildCount())).c_str());
      break;
    }
    state.PauseTiming();
    world.Clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
  // Averages over all passes: 10 passes with 6,000 allocations in total would give 6,000 / (10 *
  // 300) = 2 per record.
  state.counters["allocs_per_record"] = double(allocations) / double(state.iterations() * kRecords);
}
BENCHMARK(LoadControls)->Unit(benchmark::kMillisecond);

// Asks a window for one of its control interfaces; Attach takes over the reference that
// QueryInterface hands out. T must be the interface that iid names, because the cast from void*
// checks nothing. The result is empty if the window lacks the interface, and BuildInCode uses it
// unchecked, so class and iid must belong together.
template <class T>
cJQRefPtr<T> Face(cIJQWin* window, uint32 iid) {
  cJQRefPtr<T> out;
  void* p = nullptr;
  if (window->QueryInterface(iid, &p) && p) out.Attach(static_cast<T*>(p));
  return out;
}

// The same controls in code: made by class id, given the generic defaults,
// their ID, area and class settings, created, attached and brought to the
// front, then given the settings that come after Create. One pass is a
// function of its own (as Load is), so that a profiler can count either
// side's pass alone (e.g. callgrind's --toggle-collect).
__attribute__((noinline)) void BuildInCode(sWorld& world) {
  // Indexed by kind, in the order of the cases in Record; kSizes follows the same order and
  // repeats the sizes given to Area there.
  static const uint32 kClasses[kKinds] = {0x21325208, 0x61325A2E, 0x4B42DA5D, 0x612CE0C4,
                                          0x598,      0x59B,      0xDAA6B9BF, 0x3AE8BAE1};
  static const sint32 kSizes[kKinds][2] = {{20, 100}, {16, 150}, {16, 150}, {100, 24},
                                           {120, 100}, {140, 22}, {300, 200}, {200, 200}};
  for (int i = 0; i < kRecords; ++i) {
    const int kind = i % kKinds;
    void* out = nullptr;
    // A failed creation ends the pass early. Nothing is reported here; the caller notices that the
    // child count is short of kRecords.
    if (!JQWinScriptCreateObject(kClasses[kind], kIIDJQWin, &out)) break;
    cJQRefPtr<cIJQWin> w;
    w.Attach(static_cast<cIJQWin*>(out));
    // Colours are mapped through the window being built, so w must be attached before this is
    // called.
    auto native = [&](uint8 r, uint8 g, uint8 b) { return w->MapRGB(r, g, b); };
    // Before Create.
    switch (kind) {
      case 0: {
        auto s = Face<cIJQWinSlider>(w.get(), kIIDJQWinSlider);
        s->SetMax(100);
        s->SetMin(0);
        s->SetOrientation(2);
        break;
      }
      case 1: {
        auto s = Face<cIJQWinScrollbar>(w.get(), kIIDJQWinScrollbar);
        s->SetRange(0, 500);
        s->SetOrientation(2);
        s->SetPageSize(50);
        s->SetLineSize(5);
        break;
      }
      case 2: {
        auto s = Face<cIJQWinScrollbar2>(w.get(), kIIDJQWinScrollbar2);
        s->SetVertical(true);
        s->SetMin(0, true);
        s->SetMax(1000, true);
        s->SetVisibleRange(100, true);
        s->SetIncrement(20);
        s->SetValue(300, false);
        s->SetArrowsImage(nullptr);
        s->SetContainerImage(nullptr);
        s->SetThumbImage(nullptr);
        break;
      }
      case 3: {
        auto s = Face<cIJQWinSpinner>(w.get(), kIIDJQWinSpinner);
        s->SetDigitsPlacement(1);
        s->SetStyle(0x1000, true);
        s->SetFont(world.controls->GetFont(0));
        s->SetTextColorNative(0, native(10, 20, 30));
        s->SetPadding(3, 2);
        s->SetEdgeColorsNative(0, native(255, 128, 0), 0, 0);
        break;
      }
      case 4: {
        auto s = Face<cIJQWinListBox>(w.get(), kIIDJQWinListBox);
        s->SetScrollbars(false, false);
        s->SetColorNative(0, native(0, 0, 0));
        s->SetSelectionColorNative(native(26, 32, 107));
        s->SetOutline(true);
        break;
      }
      case 5: {
        auto s = Face<cIJQWinCombo>(w.get(), kIIDJQWinCombo);
        s->SetButtonGutter(3);
        s->SetGutters(2, 1);
        break;
      }
      case 6: {
        auto s = Face<cIJQWinGrid>(w.get(), kIIDJQWinGrid);
        s->SetColorNative(native(20, 20, 20), 0);
        s->SetFont(world.controls->GetFont(kDefaultFontID));
        s->SetTextWrapping(false);
        s->SetMargins(2, 3, 4, 5);
        s->SetSelectionRule(1, 3);
        s->SetOutline(false, native(0, 0, 0));
        s->SetDefaultColumnWidth(60);
        s->SetDefaultRowHeight(18);
        s->ShowHeadings(true, false);
        s->SetHeadingSizes(0, 0);
        s->AddStyle(kGridColLines);
        // The fourth argument is the length of the text, 4 for Name and 5 for Price, and must
        // follow any change of the words.
        s->SetCellText(0, 0, "Name", 4, 1, false);
        s->SetCellText(1, 0, "Price", 5, 1, false);
        s->SetColumnsWidth(0, 1, 80);
        break;
      }
      default: {
        auto s = Face<cIJQWinTreeView>(w.get(), kIIDJQWinTreeView);
        s->SetStyle(kTreeStyleShowRoot, true);
        s->SetIconGutter(3);
        break;
      }
    }
    for (uint32 bit : {winflag_visible, winflag_pbuff, winflag_pbufftrans, winflag_pbufferase, winflag_acceptfocus})
      w->SetFlag(bit, true);
    for (uint32 bit : {winflag_sortable, winflag_alphablend, winflag_premulalpha}) w->SetFlag(bit, false);
    w->SetID(uint32(i + 1));
    const sint32 x = i % 20 * 30, y = i / 20 * 30;
    w->SetAreaRect(cJQRect{x, y, x + kSizes[kind][0], y + kSizes[kind][1]});
    w->Create();
    // The parent keeps the control from here on; w gives up its own reference at the end of each
    // round.
    world.parent->AddChild(w.get());
    w->BringToFront();
    // After Create.
    switch (kind) {
      case 0:
        Face<cIJQWinSlider>(w.get(), kIIDJQWinSlider)->SetValue(40);
        break;
      case 1:
        Face<cIJQWinScrollbar>(w.get(), kIIDJQWinScrollbar)->SetValue(120);
        break;
      case 3: {
        auto s = Face<cIJQWinSpinner>(w.get(), kIIDJQWinSpinner);
        s->SetRange(-50, 5000);
        s->SetStep(25);
        s->SetValue(1000);
        break;
      }
      case 4: {
        auto s = Face<cIJQWinListBox>(w.get(), kIIDJQWinListBox);
        for (const char* item : {"Pear", "Apple", "Fig"}) s->InsertItem(cJQString(item), -2, 0);
        // Sorting comes before the selection, so index 1 refers to the sorted list and not to the
        // order of insertion.
        s->EnableSorting();
        s->Sort();
        s->SetSelection(1, true);
        break;
      }
      case 5: {
        auto s = Face<cIJQWinCombo>(w.get(), kIIDJQWinCombo);
        s->SetColorNative(0, native(0, 0, 64));
        s->SetEditable(true);
        for (const char* item : {"Brick", "Masonry"}) s->InsertItem(cJQString(item), -2, 0);
        s->SetSelection(1, true);
        break;
      }
      case 6:
        Face<cIJQWinGrid>(w.get(), kIIDJQWinGrid)->SetGridLineColorsNative(native(0, 0, 0), native(0, 0, 0));
        break;
      case 7: {
        auto s = Face<cIJQWinTreeView>(w.get(), kIIDJQWinTreeView);
        s->SetNodeText(0, cJQString("Patterns"));
        s->SetLinePen(native(0, 0, 0), 1);
        // Each new node becomes the parent of the next, so Walls hangs under node 0 and Brick
        // under Walls, as the two node keys in Record ask.
        sint32 parentNode = 0;
        for (const char* text : {"Walls", "Brick"}) {
          const sint32 node = s->AddNode(parentNode, kTreePosLast, cJQString(text), 0);
          for (sint32 k = 0; k < 4; ++k) s->SetNodeIcon(node, k, k);
          s->SetNodeFont(node, world.controls->GetFont(0));
          const uint32 looks[4] = {native(0, 0, 0), native(255, 255, 255), native(255, 255, 255),
                                   native(26, 32, 107)};
          for (sint32 k = 0; k < 4; ++k) s->SetNodeColor(node, k, looks[k]);
          s->SetExpanded(node, false);
          parentNode = node;
        }
        break;
      }
      // Only kind 2 gets here, as all its settings are made before Create.
      default:
        break;
    }
  }
}

void BuildControlsInCode(benchmark::State& state) {
  sWorld world;
  long allocations = 0;
  for (auto _ : state) {
    const long before = gAllocations.load();
    BuildInCode(world);
    // BuildInCode returns nothing, so the child count is the only sign of success. It stays inside
    // the timed part, just as the count in LoadControls does.
    if (world.parent->GetChildCount() != uint32(kRecords)) {
      state.SkipWithError(("controls not built: " + std::to_string(world.parent->GetChildCount())).c_str());
      break;
    }
    allocations += gAllocations.load() - before;
    state.PauseTiming();
    world.Clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
  state.counters["allocs_per_record"] = double(allocations) / double(state.iterations() * kRecords);
}
BENCHMARK(BuildControlsInCode)->Unit(benchmark::kMillisecond);

}  // namespace
