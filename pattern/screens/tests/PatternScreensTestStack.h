#pragma once
// The pattern screens' test world: the UI test stack (headless output window,
// synthetic input, frames read back) with the control and UI-script managers,
// the persistence system over a stand-in game installation in a temporary
// folder, the tool's UI scripts and texts (from data/UI and data/Text), the
// scene graph's texture and material managers, the pattern catalogue, a
// counting package registry, a scripted screen controller and a fake 3D
// preview control.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/screens/KVPreviewViewIf.h"
#include "app/screens/KVScriptDialog.h"
#include "app/screens/tests/ScreensTestStack.h"
#include "draw2d/JQImageSurfaceAdapter.h"
#include "framework/util/JQMemoryStream.h"
#include "image/converter/JQImageConverter.h"
#include "pattern/KVPatternCatalog.h"
#include "pattern/KVStandInInstall.h"
#include "pattern/screens/KVPatternEditors.h"
#include "pattern/tests/registry_fake.h"
#include "persist/JQDBSegment.h"
#include "persist/KVPersistSystem.h"
#include "persist/JQResourceKey.h"
#include "persist/KVNewPackageFile.h"
#include "persist/KVStringSet.h"
#include "scenegraph/core/SGImageData.h"
#include "scenegraph/core/SGMaterialDefinition.h"
#include "scenegraph/core/SGSystem.h"
#include "scenegraph/materials/MaterialManager.h"
#include "scenegraph/materials/NameTable.h"
#include "scenegraph/materials/TextureManager.h"
#include "ui/manager/JQWinMgr.h"
#include "ui/script/JQWinScriptMgr.h"

namespace nPatternScreensTest {

constexpr sint32 kWidth = 792, kHeight = 566;

// The texts of the given groups from the tool's text source, as text-list
// records ({'STR#', group, list}).
inline std::vector<jqrestest::Rec> ToolTexts(std::initializer_list<uint32> groups) {
  std::ifstream in(nScreensTest::DataSource() + "/Text/bfkt.txt");
  std::vector<jqrestest::Rec> out;
  cJQRefPtr<cKVStringSet> set;
  uint32 group = 0, number = 0;
  auto flush = [&] {
    if (!set) return;
    cJQRefPtr<cJQMemoryStream> stream(new cJQMemoryStream());
    EXPECT_TRUE(set->WriteRecord(*stream));
    out.push_back({{kTypeTextList, group, number, 0},
                   std::string(reinterpret_cast<const char*>(stream->GetData()), stream->GetSize())});
    set = nullptr;
  };
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (line.rfind("list ", 0) == 0) {
      flush();
      std::istringstream words(line.substr(5));
      std::string g;
      words >> g >> number;
      group = uint32(std::stoul(g, nullptr, 16));
      if (std::find(groups.begin(), groups.end(), group) != groups.end()) set = new cKVStringSet();
      continue;
    }
    const size_t eq = line.find(" = ");
    if (!set || eq == std::string::npos) continue;
    std::string text;
    for (size_t i = eq + 3; i < line.size(); ++i) {
      if (line[i] == '\\' && i + 1 < line.size()) {
        const char c = line[++i];
        text += c == 'n' ? '\n' : c == 't' ? '\t' : c;
      } else {
        text += line[i];
      }
    }
    set->SetString(cJQString(text.c_str()), std::stoi(line.substr(0, eq)), 0);
  }
  flush();
  return out;
}

// One pattern of the list tests: its entry's kind, name, cost, filter word,
// whether it shows in the catalogue, its texture's colour (RGB, each part 0
// or 255 so that the compressed texture keeps it exactly) and the folder
// below the temporary tree its package goes to.
struct sListPattern {
  std::string name;
  uint32 cost = 1;
  std::string subsort = "stone";
  bool show = true;
  uint32 rgb = 0xFF0000;
  sint32 kind = kEntryKindFloor;
  std::string folder = "User/Downloads";
};

inline void AppendResourceRecord(cSGResource* resource, const std::string& name, std::vector<sKVPackageRecord>& out) {
  cJQResourceKey key;
  ParseResourceName(key, name.c_str(), resource->GetClassDescriptor().mnClassId, nullptr);
  resource->SetResourceName(name.c_str(), nullptr);
  resource->SetKey(key);
  cJQRefPtr<cJQMemoryStream> stream(new cJQMemoryStream());
  EXPECT_TRUE(cSGClassRegistry::Instance()->WriteToStream(static_cast<cJQPersistResource*>(resource), *stream));
  out.push_back({key, std::string(reinterpret_cast<const char*>(stream->GetData()), stream->GetSize())});
}

// The records of one pattern under `group`: its texture (8 x 8 of the
// colour), a "StandardMaterial" material at floor scale 1, its texts (name,
// "About " + name, the cost as price) and its catalogue entry.
inline void AppendPatternRecords(const sListPattern& p, uint32 group, std::vector<sKVPackageRecord>& records) {
  char prefix[32];
  std::snprintf(prefix, sizeof prefix, "##0x%08x!", group);
  const std::string base = std::string(prefix) + "listpattern" + std::to_string(group & 0xFFFFF);

  cJQRefPtr<cImageData> image;
  image.Attach(static_cast<cImageData*>(SGCreateCoreObject(kClsidImageData)));
  image->Init(8, 8, 1, kImageFormatA8R8G8B8, 1.0f, 1);
  const float32 c[4] = {1.0f, float32((p.rgb >> 16) & 0xFF) / 255.0f, float32((p.rgb >> 8) & 0xFF) / 255.0f,
                        float32(p.rgb & 0xFF) / 255.0f};
  for (uint32 y = 0; y < 8; ++y)
    for (uint32 x = 0; x < 8; ++x) image->SetPixelARGB(x, y, c, 0);
  EXPECT_TRUE(image->ConvertFormat(kImageFormatDXT3));
  image->SetText(base.c_str());
  AppendResourceRecord(image.get(), base + "_txtr", records);

  cJQRefPtr<cMaterialDefinition> material;
  material.Attach(static_cast<cMaterialDefinition*>(SGCreateCoreObject(kClsidMaterialDefinition)));
  material->SetDefinitionName("StandardMaterial");
  material->SetMaterialName(base.c_str());
  material->SetParameter("stdMatBaseTextureName", base.c_str());
  material->SetParameter("stdMatBaseTextureEnabled", "true");
  material->SetParameter("floorMaterialScaleU", "1");
  AppendResourceRecord(material.get(), base + "_txmt", records);

  // (The key first: a new key empties the list.)
  cJQRefPtr<cKVStringSet> texts(new cKVStringSet());
  const cJQResourceKey textKey{kTypeStringSet, group, 1, 0};
  texts->SetKey(textKey);
  texts->SetString(cJQString(p.name.c_str()), 1, 0);
  texts->SetString(cJQString(("About " + p.name).c_str()), 2, 0);
  texts->SetString(cJQString(std::to_string(p.cost).c_str()), 3, 0);
  cJQRefPtr<cJQMemoryStream> stream(new cJQMemoryStream());
  EXPECT_TRUE(texts->WriteRecord(*stream));
  records.push_back({textKey, std::string(reinterpret_cast<const char*>(stream->GetData()), stream->GetSize())});

  const uint32 instance = 0x100 + (group & 0xFFFFF);
  cJQRefPtr<cKVPatternCatalogEntry> entry;
  if (p.kind == kEntryKindRoof) {
    cJQRefPtr<cKVRoofCatalogEntry> r(new cKVRoofCatalogEntry());
    r->msTextureTop = base;
    r->SetKey({kTypeRoofEntry, group, instance, 0});
    entry = r.get();
  } else if (p.kind == kEntryKindTerrainPaint) {
    cJQRefPtr<cKVTerrainPaintCatalogEntry> t(new cKVTerrainPaintCatalogEntry());
    t->msTextureName = base;
    t->mnShowInCatalog = p.show ? 1 : 0;
    t->SetKey({kTypeTerrainPaintEntry, group, instance, 0});
    entry = t.get();
  } else {
    cJQRefPtr<cKVFloorWallCatalogEntry> f(new cKVFloorWallCatalogEntry());
    f->SetKind(p.kind);
    f->msMaterial = base;
    f->msSubsort = p.subsort;
    f->mnShowInCatalog = p.show ? 1 : 0;
    f->SetKey({kTypeFloorWallEntry, group, instance, 0});
    entry = f.get();
  }
  entry->SetName(p.name.c_str());
  entry->SetCost(p.cost);
  entry->SetGuid(instance);
  entry->SetStringSetKey(textKey);
  cJQRefPtr<cJQMemoryStream> entryBytes(new cJQMemoryStream());
  EXPECT_TRUE(KVWriteEntryBytes(entry.get(), *entryBytes));
  records.push_back(
      {entry->GetKey(), std::string(reinterpret_cast<const char*>(entryBytes->GetData()), entryBytes->GetSize())});
}

// The screen controller as the screens see it: a window to centre dialogs
// on, the shared values and the screens asked for.
class cFakeController final : public cIKVMainWindow {
 public:
  bool QueryInterface(uint32 iid, void** out) override {
    if (!out || iid != kIIDKVMainWindow) return false;
    *out = static_cast<cIKVMainWindow*>(this);
    return true;
  }
  uint32 AddRef() override { return 2; }
  uint32 Release() override { return 1; }
  cIJQWin* GetWindow() override { return window; }
  bool UpdateScreen() override { return true; }
  void RequestScreen(sint32 screen) override { requested.push_back(screen); }
  sint32 GetCurrentScreen() override { return mode; }
  void SetValue1(sint32 v) override { value1 = v; }
  sint32 GetValue1() override { return value1; }
  void SetValue2(sint32 v) override { floorFilter = v; }
  sint32 GetValue2() override { return floorFilter; }
  void SetValue3(sint32 v) override { wallFilter = v; }
  sint32 GetValue3() override { return wallFilter; }
  void SetDocument(cIJQUnknown* d) override { document = d; }
  cIJQUnknown* GetDocument() override { return document.get(); }
  void SetImageName(const cIJQString& name) override { imageName.Assign(name); }
  void GetImageName(cIJQString& out) override { out.Assign(imageName); }

  cIJQWin* window = nullptr;
  sint32 mode = 0;
  sint32 value1 = 0;
  sint32 floorFilter = kKVFloorFilterAll, wallFilter = kKVWallFilterAll;
  cJQRefPtr<cIJQUnknown> document;
  cJQString imageName;
  std::vector<sint32> requested;
};

// A 3D preview control that records what it was asked.
class cFakePreview final : public cJQWin, public cIKVPreviewView {
 public:
  bool QueryInterface(uint32 iid, void** out) override {
    if (out && iid == kIIDKVPreviewView) {
      *out = static_cast<cIKVPreviewView*>(this);
      AddRef();
      return true;
    }
    return cJQWin::QueryInterface(iid, out);
  }
  uint32 AddRef() override { return cJQWin::AddRef(); }
  uint32 Release() override { return cJQWin::Release(); }
  cIJQWin* GetWindow() override { return this; }
  float GetFieldOfView() override { return 0.5f; }
  bool IsEmpty() override { return true; }
  cViewerRefNode* GetViewer() override { return nullptr; }
  void SetFlags(uint32, bool) override {}
  void SetScene(cSceneNode*) override {}
  void ShowWall(const char* name) override { shown.push_back(std::string("wall:") + name); }
  void ShowFloor(const char* name, uint32 divisor) override {
    shown.push_back(std::string("floor:") + name);
    floorDivisor = divisor;
  }
  void ShowTerrainPaint(const char* name) override { shown.push_back(std::string("terrain:") + name); }
  void SetRotationRate(float f) override { rotation.push_back(f); }
  void SetZoomRate(float f) override { zoom.push_back(f); }
  void PlaceCamera(const cRigidTransform&, const cVector3&, float) override {}
  void SetClipPlanes(float, float) override {}
  // The view's floor repeats the image its tile count divided by the tiling.
  float FloorRepeats(uint32 tiles = 3) const { return float(tiles) / float(floorDivisor ? floorDivisor : 1); }

  std::vector<std::string> shown;
  std::vector<float> rotation, zoom;
  uint32 floorDivisor = 0;
};

// The preview class of the editor script: the fake, unless a test asks for
// none (the script then places a plain stand-in window).
inline bool gMakePreviews = true;
inline cIJQUnknown* NewFakePreview() { return gMakePreviews ? static_cast<cIJQWin*>(new cFakePreview()) : nullptr; }

class cCountingRegistry final : public cJQSystemService, public pattest::RegistryFake {
 public:
  cCountingRegistry() : cJQSystemService(kServiceIdPackageRegistry, 0) {}
  bool QueryInterface(uint32 iid, void** out) override {
    if (!out) return false;
    if (iid == kIIDPackageRegistry) {
      *out = static_cast<cIKVPackageRegistry*>(this);
      return true;
    }
    return cJQSystemService::QueryInterface(iid, out);
  }
  uint32 AddRef() override { return 1; }
  uint32 Release() override { return 1; }
  bool Start() override { return true; }
  bool Stop() override { return true; }
  bool RegisterPackage(cJQDBSegment* segment) override {
    cKVGuid digest;
    if (DigestPackage(segment, digest)) digests.insert(SegmentPath(segment));
    return ++registered, true;
  }
  // Every package is the user's unless a test limits the user's content to
  // the packages below one folder.
  bool IsUserContent(const char* path) override {
    return userFolder.empty() || std::string(path ? path : "").rfind(userFolder, 0) == 0;
  }
  // A digest made of the package's path. As the registry's own digest
  // needs every record, a package whose records cannot all be read whole
  // gives none.
  bool DigestPackage(cJQDBSegment* segment, cKVGuid& digest) override {
    if (!segment) return false;
    cJQResourceKeyList keys;
    segment->GetKeyList(&keys);
    std::vector<uint8> bytes;
    for (const cJQResourceKey& key : keys) {
      const uint32 size = segment->GetRecordSize(key);
      bytes.assign(size, 0);
      uint32 n = size;
      if (segment->ReadRecord(key, bytes.data(), n) != size) return false;
    }
    digest = DigestOf(SegmentPath(segment));
    return true;
  }
  static cKVGuid DigestOf(const std::string& path) {
    cKVGuid d;
    uint32 h = 2166136261u;
    for (char c : path) h = (h ^ uint8(c)) * 16777619u;
    d.d0 = h, d.d1 = h * 3u + 1u, d.d2 = ~h, d.d3 = 0x5EED0000u ^ h;
    return d;
  }
  bool UnregisterPackage(cJQDBSegment* segment) override {
    const std::string path = SegmentPath(segment);
    unregistered.push_back(path);
    digests.erase(path);
    return true;
  }
  static std::string SegmentPath(cJQDBSegment* segment) {
    cJQString path;
    if (segment) segment->GetPath(path);
    return path.StdString();
  }
  uint32 registered = 0;
  std::string userFolder;
  std::set<std::string> digests;  // packages whose digest the registry holds
  std::vector<std::string> unregistered;
};

// Answers the modal dialogs as they open: each gets a click on the next
// button of the queue (the third button when the queue is empty); their
// texts are kept.
class cDialogAnswers final : public cIJQValueMessageListener {
 public:
  bool QueryInterface(uint32, void**) override { return false; }
  uint32 AddRef() override { return 2; }
  uint32 Release() override { return 1; }
  bool DoMessage(cJQValueMessage* message) override {
    if (!message || message->mnType != kMsgModalBegin || !stack) return false;
    auto* dialog = reinterpret_cast<cIJQWin*>(message->mnWord2);
    cIJQWin* text = dialog ? dialog->FindDescendantByID(kKVDialogTextID) : nullptr;
    texts.push_back(text ? std::string(text->GetCaption().ToChar()) : std::string());
    if (!fills.empty()) {
      auto fill = std::move(fills.front());
      fills.erase(fills.begin());
      if (fill && dialog) fill(dialog);
    }
    uint32 button = kKVDialogButton2ID;
    if (!buttons.empty()) {
      button = buttons.front();
      buttons.erase(buttons.begin());
    }
    cIJQWin* target = dialog ? dialog->FindDescendantByID(button) : nullptr;
    EXPECT_NE(target, nullptr) << "no button " << button;
    if (!target) return true;
    const cJQRect r = target->GetScreenAreaRef();
    stack->Click((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    return true;
  }
  nUITest::cUIDeviceStack* stack = nullptr;
  std::vector<uint32> buttons;
  // Run on the dialogs as they open, before their button is clicked.
  std::vector<std::function<void(cIJQWin*)>> fills;
  std::vector<std::string> texts;
};

// Joined to the framework's idle list: keeps clicking the third button of
// the open dialog every few passes of its loop, so that a dialog whose first
// answer went to another one still ends; one that stays open fails the test.
class cKeepAnswering final : public cJQSystemService {
 public:
  cKeepAnswering() : cJQSystemService(0x7E5701B2, 0) {}
  uint32 AddRef() override { return 2; }
  uint32 Release() override { return 1; }
  bool Idle(uint32) override {
    cIJQWin* modal = winMgr && winMgr->IsModal() ? winMgr->GetModalWindow() : nullptr;
    if (modal != last) passes = 0;
    last = modal;
    if (!modal || !stack) return true;
    if (++passes % 20 == 0)
      if (cIJQWin* button = modal->FindDescendantByID(kKVDialogButton2ID)) {
        const cJQRect r = button->GetScreenAreaRef();
        stack->Click((r.left + r.right) / 2, (r.top + r.bottom) / 2);
      }
    if (passes > 1000) {
      ADD_FAILURE() << "a dialog does not end";
      EndModalDialog(modal, 99);
      passes = 0;
    }
    return true;
  }
  nUITest::cUIDeviceStack* stack = nullptr;
  cJQWinMgr* winMgr = nullptr;

 private:
  cIJQWin* last = nullptr;
  uint32 passes = 0;
};

class cPatternScreensStack : public nUITest::cUIControlsStack {
 public:
  // Both clicks of a double click on the middle of control `id` of `screen`,
  // taken before either's command goes out, then two frames of messages.
  void DoubleClickOn(cIJQWin* screen, uint32 id) {
    cIJQWin* control = screen->FindDescendantByID(id);
    ASSERT_NE(control, nullptr) << id;
    const cJQRect r = control->GetScreenAreaRef();
    Click((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    Click((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    for (int frame = 0; frame < 2; ++frame) {
      Pump();
      Tick();
    }
    Pump();
  }
  void StartWorld() {
    definitionsBefore = cMaterialDefinition::PooledCount();
    SGMaterialsInstall();
    NameTableInstance().Shutdown();
    NameTableInstance().Init();
    SGResetAccessorCaches();
    folders = std::make_unique<jqrestest::TestDataFolders>(tree);
    folders->Setup();
    JQSetDataFolders(folders.get());
    ASSERT_TRUE(KVCreateStandInInstall(tree.Path("Game"), tree.Path("User"), &install));
    StartControls(kWidth, kHeight);
    if (testing::Test::HasFatalFailure()) return;
    JQDraw2DInstallImageSurfaces();
    UseFont(10);
    JQResetModuleCOMDirector();
    cJQCOMDirector* module = JQGetModuleCOMDirector();
    module->AddSubDirector(JQGetWinClassDirector());
    module->AddSubDirector(JQGetWinScriptDirector());
    module->AddSubDirector(JQGetConnectionModuleDirector());
    module->RegisterClass(kCLSIDKVPreviewView, &NewFakePreview);
    if (cIJQCOM* com = JQCOMInstance()) com->Start();

    persist = new cKVPersistSystem();
    persist->AddRef();
    ASSERT_TRUE(framework.RegisterService(persist));
    persist->Start();
    JQSetPersistSystem(persist);
    for (uint32 clsid : cSceneGraphSystem::kResourceClasses) cSGClassRegistry::Instance()->RegisterClass(clsid);
    ASSERT_TRUE(persist->OpenResources(0xFFFF));
    std::vector<jqrestest::Rec> records = nScreensTest::ToolScripts();
    for (auto& r : ToolTexts({kPatternTextGroup, kPatternFailureTextGroup})) records.push_back(std::move(r));
    const std::string ui = tree.Path("Game/Res/UI/ToolUI.package");
    jqrestest::WritePackage(ui, records);
    ASSERT_TRUE(persist->OpenPackageFile(cJQString(ui.c_str())));

    catalog = new cKVPatternCatalog(persist);
    catalog->AddRef();
    ASSERT_TRUE(catalog->Start());
    ASSERT_TRUE(framework.RegisterService(catalog));
    ASSERT_TRUE(framework.RegisterService(&registry));

    scripts = new cJQWinScriptMgr();
    scripts->AddRef();
    framework.RegisterService(scripts);
    ASSERT_TRUE(scripts->Start());
    KVResetScriptScreenSize();
    controller.window = main;
    answers.stack = this;
    valueServer->AddListener(&answers, kMsgModalBegin);
  }
  void StopWorld() {
    if (valueServer) valueServer->RemoveListener(&answers, kMsgModalBegin);
    if (main) main->DestroyChildren();
    if (mgr) mgr->ProcessDeleteLater();
    if (scripts) {
      scripts->Stop();
      framework.UnregisterService(scripts);
      scripts->Release();
      scripts = nullptr;
    }
    framework.UnregisterService(&registry);
    if (catalog) {
      framework.UnregisterService(catalog);
      catalog->Stop();
      catalog->Release();
      catalog = nullptr;
    }
    if (persist) {
      JQSetPersistSystem(nullptr);
      persist->PreAppShutdown();
      persist->Stop();
      framework.UnregisterService(persist);
      persist->Release();
      persist = nullptr;
    }
    // The material and texture managers are never destroyed: what the
    // screens registered there (the preview's texture and "StandardMaterial"
    // definition) goes before the names it is kept under are reset, as the
    // scene graph system's Stop does in the program. Left there, an entry
    // keyed by a name of the old table would hold its definition to the end.
    MaterialManagerInstance().Shutdown();
    TextureManagerInstance().Shutdown();
    if (cIJQCOM* com = JQCOMInstance()) com->Stop();
    JQResetModuleCOMDirector();
    StopControls();
    JQResetModuleCOMDirector();
    JQSetDataFolders(nullptr);
    KVResetScriptScreenSize();
    SGResetAccessorCaches();
    NameTableInstance().Shutdown();
    NameTableInstance().Init();
    EXPECT_EQ(cMaterialDefinition::PooledCount(), definitionsBefore) << "a material definition outlived the world";
  }

  // A screen made for a mode, placed over the main window; the script's
  // preview control is the fake one unless `withPreview` is false. Create's
  // result in *created.
  template <class T>
  cJQRefPtr<T> MakeScreen(sint32 mode, bool withPreview = true, bool* created = nullptr) {
    controller.mode = mode;
    cJQRefPtr<T> screen(new T(&controller));
    screen->SetArea(0, 0, kWidth, kHeight);
    gMakePreviews = withPreview;
    EXPECT_TRUE(main->AddChild(screen.get()));
    const bool ok = screen->Create();
    gMakePreviews = true;
    if (created) *created = ok;
    preview = dynamic_cast<cFakePreview*>(screen->FindChildByID(kKVPreviewViewChildId));
    return screen;
  }
  void DropScreen(cIJQWin* screen) {
    if (!screen) return;
    screen->Destroy();
    main->RemoveChild(screen);
    mgr->ProcessDeleteLater();
  }

  // The working image folder of the screens.
  std::string ProjectsFolder() const { return tree.Path("User/Projects/Patterns/Old Patterns"); }
  // A BMP of w x h in the working image folder: a gradient.
  std::string WriteWorkingImage(const std::string& name, sint32 w, sint32 h) {
    std::vector<uint8> px(size_t(w) * h * 4);
    for (sint32 y = 0; y < h; ++y)
      for (sint32 x = 0; x < w; ++x) {
        uint8* p = &px[(size_t(y) * w + x) * 4];
        p[0] = uint8(40 + x * 3), p[1] = uint8(200 - y), p[2] = uint8(90 + (x ^ y)), p[3] = 255;
      }
    std::filesystem::create_directories(ProjectsFolder());
    const std::string path = ProjectsFolder() + "/" + name;
    EXPECT_TRUE(JQImageWritePixels32(path.c_str(), px.data(), w, h, true));
    return path;
  }
  cIJQWinTextEdit* Field(cIJQWin* screen, uint32 id) {
    cIJQWinTextEdit* field = nullptr;
    cIJQWin* w = screen->FindDescendantByID(id);
    if (w && w->QueryInterface(kIIDJQWinTextEdit, reinterpret_cast<void**>(&field))) field->Release();
    return field;
  }
  static std::string TextOf(cIJQWinTextEdit* field) {
    return field && field->GetTextData() ? std::string(field->GetTextData(), field->GetTextLength()) : std::string();
  }
  // The catalogue's floor (selector 0) or wall (1) entries, or the terrain paints (selector 2).
  std::vector<cJQRefPtr<cKVPatternCatalogEntry>> Entries(sint32 selector) {
    tKVEntryList list;
    if (selector == 2)
      catalog->GetTerrainPaintEntries(list);
    else
      catalog->GetFloorWallEntries(list, selector);
    std::vector<cJQRefPtr<cKVPatternCatalogEntry>> out;
    for (auto* e : list) out.emplace_back(e);
    return out;
  }

  jqrestest::TempTree tree;
  std::unique_ptr<jqrestest::TestDataFolders> folders;
  sKVStandInInstall install;
  cKVPersistSystem* persist = nullptr;
  cKVPatternCatalog* catalog = nullptr;
  cCountingRegistry registry;
  cJQWinScriptMgr* scripts = nullptr;
  cFakeController controller;
  cDialogAnswers answers;
  cJQRefPtr<cFakePreview> preview;
  size_t definitionsBefore = 0;
};

}  // namespace nPatternScreensTest
