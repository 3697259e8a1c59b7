// The program's top director (its module tree, classes and start) and the
// program entry's memory-report switch.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/KVMainDirector.h"
#include "app/KVProgram.h"
#include "app/screens/KVScreensIf.h"
#include "app/screens/KVTileView.h"
#include "framework/core/JQCOM.h"
#include "framework/core/JQFrameWork.h"
#include "framework/core/JQSystemService.h"
#include "framework/core/JQValueMessage.h"
#include "framework/util/JQCommandLine.h"
#include "framework/util/JQFile.h"
#include "framework/util/JQLocale.h"
#include "framework/util/JQMemoryReport.h"
#include "framework/util/JQPropertySet.h"
#include "framework/util/JQResourceRecord.h"
#include "graphics/device/JQGraphic4Utility.h"
#include "ui/manager/JQWinMgrW32.h"
#include "ui/window/JQWin.h"

namespace {

// Flattens SubDirectors() into plain ids and keeps its order, so an index in the result can stand
// for a director's place in the main director's list.
std::vector<uint32> SubDirectorIds() {
  std::vector<uint32> ids;
  for (cIJQCOMDirector* d : KVGetMainDirector()->SubDirectors()) ids.push_back(d->GetDirectorId());
  return ids;
}

// Gives the index of the first match, or -1 when the id is absent. A repeated id is not noticed
// here; a test that cares has to count as well.
sint32 Position(const std::vector<uint32>& ids, uint32 id) {
  auto it = std::find(ids.begin(), ids.end(), id);
  return it == ids.end() ? -1 : sint32(it - ids.begin());
}

TEST(KVMainDirector, HoldsTheModuleDirectorsInTheToolsOrder) {
  EXPECT_EQ(KVGetMainDirector()->GetDirectorId(), 0x4E8A3C92u);
  const std::vector<uint32> ids = SubDirectorIds();
  // Geometry, math, scene graph, persistence, XML reader, tag tokenizer, XML
  // writer, connection registry; the framework core last.
  const uint32 order[] = {0xDCE48EC2, 0xFD21F3F0, 0xE5074B60, 0xA4FBE888, 0xCB6B39F6,
                          0xFA2E78C2, 0xCC7E8CD1, 0x3B1E8612, 0x252EBA2E};
  // Starting at -1 makes the strict comparison below check presence too: an absent id has position
  // -1, which is not greater than -1. Positions 2, 5, 4 would fail at the third id, since 4 is not
  // above 5.
  sint32 last = -1;
  for (uint32 id : order) {
    const sint32 at = Position(ids, id);
    EXPECT_GT(at, last) << std::hex << id;
    last = at;
  }
  EXPECT_EQ(ids.back(), 0x252EBA2Eu);
  // Below them: the command parser under the scene graph, and the resource
  // module, the image module and the image converter under persistence.
  for (uint32 id : {0x69cfc8f9u, 0xC3CAEC3Bu, 0xA431A334u})
    EXPECT_GE(Position(ids, id), 0) << std::hex << id;
  // An absent id would pass a less-than check with its -1, so the loop above has to establish
  // presence first. Both nested directors come before the one that holds them.
  EXPECT_LT(Position(ids, 0x69cfc8f9), Position(ids, 0xE5074B60));
  EXPECT_LT(Position(ids, 0xA431A334), Position(ids, 0xA4FBE888));
}

TEST(KVMainDirector, MakesItsClasses) {
  struct sCase {
    uint32 clsid, iid;
  } const cases[] = {
      {kClassIdJQLocaleService, kIIDJQSystemService},
      {kCLSIDJQValueMessageServer, kIIDJQSystemService},
      {kClsidJQFile, kIIDJQFile},
      {kCLSIDJQPropertySetFactory, kIIDJQPersistResourceFactory},
      {kJQWinClassID, kIIDJQWin},
      {kClassJQWinMgr, kIIDJQWinMgr},
      {0xC2C2EB0F, 0x22C2EB1F},
      {0x00000592, 0x212CDC1F},
      {kCLSIDKVToolTipWindow, kIIDKVToolTipWindow},
      {kCLSIDKVTileView, kIIDKVTileView},
  };
  for (const auto& c : cases) {
    // Reset for each case, so the null check below can't be satisfied by the previous case's
    // object.
    cIJQUnknown* object = nullptr;
    ASSERT_TRUE(KVGetMainDirector()->CreateObject(c.clsid, c.iid, reinterpret_cast<void**>(&object)))
        << std::hex << c.clsid;
    ASSERT_NE(object, nullptr);
    // Gives back the reference that CreateObject handed out through the pointer.
    object->Release();
  }
  // An id that no director makes has to be refused with false.
  void* none = nullptr;
  EXPECT_FALSE(KVGetMainDirector()->CreateObject(0x12345678, kIIDJQUnknown, &none));
}

// A COM object that creates through the main director only.
class cDirectorCOM : public cIJQCOM {
 public:
  explicit cDirectorCOM(cIJQFrameWork* framework) : mpFrameWork(framework) {}
  bool QueryInterface(uint32, void**) override { return false; }
  // The object lives on the test's stack, so references are not counted and Release never deletes
  // it; the test must keep it alive while a director uses it.
  uint32 AddRef() override { return 1; }
  uint32 Release() override { return 1; }
  // Directors started with this object reach the main director's own classes here, with no library
  // loading in between.
  bool CreateObject(uint32 clsid, uint32 iid, void** out) override {
    return KVGetMainDirector()->CreateObject(clsid, iid, out);
  }
  cIJQFrameWork* GetFrameWork() override { return mpFrameWork; }
  bool AddLibrary(const char*) override { return false; }
  void FreeUnusedLibraries() override {}
  bool NewUniqueId(uint32*) override { return false; }
  bool NewUniqueIds(uint32*, uint32) override { return false; }
  bool Start() override { return true; }
  void Stop() override {}
  void SetRunning(bool) override {}
  void ForEachLibrary(tJQLibraryCallback, void*) override {}
  // The assignment sets the caller's count to 0 and also yields the return value 0; count must not
  // be null.
  uint32 GetLibraries(cIJQCOMLibrary**, uint32* count) override { return *count = 0; }

 private:
  cIJQFrameWork* mpFrameWork;
};

TEST(KVMainDirector, StartRegistersTheLocaleServiceAndTheValueMessageServer) {
  cJQFrameWork framework;
  // The framework is made current before OnStart, and it is the same one that the COM object
  // returns from GetFrameWork.
  JQSetFrameWork(&framework);
  cDirectorCOM com(&framework);
  EXPECT_TRUE(KVGetMainDirector()->OnStart(&com));
  for (uint32 service : {kServiceIdLocale, kValueMessageServerService, kWinMgrService}) {
    void* out = nullptr;
    EXPECT_TRUE(framework.LookupService(service, kIIDJQSystemService, &out)) << std::hex << service;
    // A successful lookup hands over a reference, which is dropped here.
    if (out) static_cast<cIJQUnknown*>(out)->Release();
  }
  // The framework is a local, so the global pointer is cleared before it goes out of scope.
  JQSetFrameWork(nullptr);
}

// The graphics module's director holds the font and 2D drawing directors below itself, and a
// start of the system band has its Draw2D holder running with a drawing context.
TEST(KVMainDirector, GraphicsModuleDirectorHoldsFontsAnd2DAndStartsTheHolder) {
  const std::vector<uint32> ids = SubDirectorIds();
  const sint32 module = Position(ids, 0x9D309433), fonts = Position(ids, 0x5AA40BD3), draw2d = Position(ids, 0x0B2EA939);
  ASSERT_GE(module, 0);
  // This also covers the drawing director's presence: with fonts at 0 or higher, an absent drawing
  // director at -1 fails the next check.
  EXPECT_GE(fonts, 0);
  EXPECT_LT(fonts, draw2d);
  EXPECT_LT(draw2d, module);
  // Position would hide a second entry, so the count shows that the drawing director is listed
  // just once.
  EXPECT_EQ(std::count(ids.begin(), ids.end(), 0x0B2EA939u), 1);
  // Being listed and being started are separate: the module's director is in the start order once,
  // while the drawing director below it is not there itself.
  const auto& order = KVGetMainDirector()->StartOrder();
  EXPECT_EQ(std::count_if(order.begin(), order.end(), [](cIJQCOMDirector* d) { return d->GetDirectorId() == 0x9D309433; }), 1);
  EXPECT_EQ(std::count_if(order.begin(), order.end(), [](cIJQCOMDirector* d) { return d->GetDirectorId() == 0x0B2EA939; }), 0);

  cJQFrameWork framework;
  JQSetFrameWork(&framework);
  cDirectorCOM com(&framework);
  EXPECT_TRUE(KVGetMainDirector()->OnStart(&com));
  cIJQSystemService* holder = nullptr;
  ASSERT_TRUE(framework.LookupService(0x89027355, kIIDJQSystemService, reinterpret_cast<void**>(&holder)));
  EXPECT_EQ(holder->GetPriority(), 1499999);
  // OnStart has registered the holder; the band start is what the running state and drawing
  // context checked below depend on.
  framework.StartSystemBand();
  EXPECT_TRUE(holder->IsRunning());
  cIJQGraphic4Draw2DHolder* images = nullptr;
  // This yields a second reference to the same holder, so both pointers are released below, ahead
  // of the band's stop.
  ASSERT_TRUE(holder->QueryInterface(kIIDJQGraphic4Draw2DHolder, reinterpret_cast<void**>(&images)));
  EXPECT_NE(images->GetDraw2D(), nullptr);
  images->Release();
  holder->Release();
  framework.StopSystemBand();
  JQSetFrameWork(nullptr);
}

// The switch needs a leading "-" or "/", ignores letter case and may carry a value after a colon;
// a longer name such as "-memoryReports" does not match.
TEST(KVProgramEntry, MemoryReportTrackingFollowsTheSwitch) {
  cJQMemoryReport* report = JQGetMemoryReport();
  ASSERT_NE(report, nullptr);
  struct sCase {
    std::vector<const char*> words;
    bool tracking;
  } const cases[] = {
      {{"KV2Roomwright"}, false},
      {{"KV2Roomwright", "-memoryReport"}, true},
      {{"KV2Roomwright", "/MEMORYREPORT"}, true},
      {{"KV2Roomwright", "-memoryReport:1"}, true},
      {{"KV2Roomwright", "-memoryReports"}, false},
      {{"KV2Roomwright", "memoryReport"}, false},
  };
  // The report object is shared beyond this test, so its state is saved here and restored at the
  // end.
  const bool before = report->IsTracking();
  for (const auto& c : cases) {
    // Tracking is on before each case, so the false cases prove that the call turns it off and
    // doesn't merely leave it alone.
    report->EnableTracking();
    std::vector<char*> argv;
    // The cast only fits the char* argument type; the words are string literals and must not be
    // written to.
    for (const char* w : c.words) argv.push_back(const_cast<char*>(w));
    cJQCommandLine commandLine(sint32(argv.size()), argv.data());
    KVApplyMemoryReportSwitch(commandLine);
    EXPECT_EQ(report->IsTracking(), c.tracking) << c.words.back();
  }
  if (before) report->EnableTracking(); else report->DisableTracking();
}

}  // namespace
