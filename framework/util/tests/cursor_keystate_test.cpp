// Key state, cursors and the cursor manager (headless display; the graphics canvas is a
// fake service).
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "framework/core/JQFrameWork.h"
#include "framework/util/JQCursor.h"
#include "framework/util/JQKeyState.h"
#include "platform/win/JQWinCursor.h"
#include "platform/win/display/headless/JQHeadlessInput.h"
#include "platform/win/tests/JQCursorFileWriter.h"
#include "platform/win/tests/JQWinTestUtil.h"

using namespace nJQWin;
using namespace nJQWinTest;

namespace {

TEST(KeyState, TableOfEdgeCases) {
  cJQKeyState keys;
  // Pressing a key that is already down, as key repeat does, must not list it twice.
  keys.KeyDown(65);
  keys.KeyDown(65);
  EXPECT_EQ(keys.GetDownKeys(), std::vector<uint32>{65}) << "listed once";
  // Letting go of a key that was never pressed is ignored and leaves the list as it was.
  keys.KeyUp(66);
  EXPECT_EQ(keys.GetDownKeys(), std::vector<uint32>{65}) << "a key that is not down";
  keys.KeyDown(16);
  keys.KeyDown(18);
  // Keys 16 and 18 together give the mask 5. IsDownWith compares the whole mask: asking for 1
  // fails although that bit is set in 5.
  EXPECT_EQ(keys.GetModifiers(), 5u);
  EXPECT_TRUE(keys.IsDownWith(65, 5));
  EXPECT_FALSE(keys.IsDownWith(65, 1));
  keys.KeyDown(300);  // no such key
  EXPECT_FALSE(keys.IsDown(300));
  // The list keeps the order in which the keys went down, not their numeric order, and the refused
  // 300 left no trace in it. Releasing 16 below closes the gap and keeps 65 before 18.
  EXPECT_EQ(keys.GetDownKeys(), (std::vector<uint32>{65, 16, 18}));
  keys.KeyUp(16);
  EXPECT_EQ(keys.GetDownKeys(), (std::vector<uint32>{65, 18}));
  // The modifiers are exactly 16 to 18, so both neighbours are tried. 0xA0, the platform's
  // separate code for the left Shift key, does not count as one.
  const struct {
    uint32 key;
    bool modifier;
  } modifiers[] = {{15, false}, {16, true}, {17, true}, {18, true}, {19, false}, {0xA0, false}};
  for (const auto& m : modifiers) EXPECT_EQ(keys.IsModifier(m.key), m.modifier) << m.key;
  // Clear has to empty the list, the down table and the modifier mask together; the three checks
  // below ask each of them.
  keys.Clear();
  EXPECT_TRUE(keys.GetDownKeys().empty());
  EXPECT_FALSE(keys.IsDown(65));
  EXPECT_EQ(keys.GetModifiers(), 0u);
}

// IsDownNow and IsToggled ask the platform, while IsDown reads the object's own table. No KeyDown
// is called here, so whatever the first two answer comes from the input pushed through the window.
TEST(KeyState, KeysNowFollowThePlatformAndSwappedButtons) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "JQKeyStateTestWindow";
  RegisterClassA(&wc);
  HWND w = CreateWindowExA(0, "JQKeyStateTestWindow", "", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  // Pushes one input message, then empties the queue, so that the platform has taken it in before
  // the next expectation asks for the state.
  auto push = [&](UINT message, WPARAM wParam) {
    JQHeadlessPushInput(w, message, wParam, 0);
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
  };
  cJQKeyState keys;
  push(WM_RBUTTONDOWN, MK_RBUTTON);
  EXPECT_FALSE(keys.IsDownNow(VK_LBUTTON));
  EXPECT_TRUE(keys.IsDownNow(VK_RBUTTON));
  // The right button is still held from the push above, which is why asking for the left one now
  // answers true. The swap is a setting of the whole display, so it is taken back before the test
  // goes on.
  JQHeadlessSetMouseButtonsSwapped(true);
  EXPECT_TRUE(keys.IsDownNow(VK_LBUTTON)) << "the left button is asked as the right one";
  JQHeadlessSetMouseButtonsSwapped(false);
  push(WM_RBUTTONUP, 0);
  EXPECT_FALSE(keys.IsDownNow(VK_RBUTTON));
  // Caps Lock may be on or off when the test starts. One press and release must flip it, so the
  // states before and after are compared rather than a fixed value.
  const bool caps = keys.IsToggled(VK_CAPITAL);
  push(WM_KEYDOWN, VK_CAPITAL);
  push(WM_KEYUP, VK_CAPITAL);
  EXPECT_NE(keys.IsToggled(VK_CAPITAL), caps);
  EXPECT_FALSE(keys.IsDown(VK_CAPITAL)) << "the table only knows what the window manager told it";
  DestroyWindow(w);
}

// ---------------------------------------------------------------- cursors

std::string WriteCur(const cTempDir& dir, const char* name, int w, int h, int hotX, int hotY) {
  // The pixels all have one opaque colour; just the size and the hot spot differ between callers.
  const tBytes b = MakeCur(w, h, 32, hotX, hotY, std::vector<std::uint32_t>(w * h, 0xFF336699));
  // The stream is a temporary: it is flushed and closed at the end of this statement, so the file
  // is complete when the path is returned to a loader.
  std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
  return dir / name;
}

// Counts destruction, for the reference checks.
struct cCountedCursor : cJQCursor {
  // The counter belongs to the test and must outlive the cursor, since the destructor writes
  // through this pointer.
  explicit cCountedCursor(int* gone) : mpGone(gone) {}
  ~cCountedCursor() override { ++*mpGone; }
  int* mpGone;
};

// A failed load must change nothing: handle, path and the cursor on display stay those of the last
// good load. Each bad file breaks in another way, by wrong content, missing bytes, an impossible
// frame count or not being there.
TEST(Cursor, LoadingKeepsTheCursorWhenTheFileIsBad) {
  cTempDir dir;
  const std::string good = WriteCur(dir, "a.cur", 4, 4, 1, 2);
  std::ofstream(dir / "bad.cur") << "plain text, not a cursor";
  std::string truncated = dir / "cut.cur";
  {
    const tBytes b = MakeCur(4, 4, 32, 0, 0, std::vector<std::uint32_t>(16, 0xFF000000));
    // Five bytes are cut from the end, so the header is intact but promises more pixel data than
    // the file holds.
    std::ofstream(truncated, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size() - 5);
  }
  const std::string absurd = dir / "many.ani";
  {
    const tBytes frame = MakeCur(2, 2, 32, 0, 0, std::vector<std::uint32_t>(4, 0xFF000000));
    // The file holds a single frame, so the count in its header cannot be met and the load has to
    // fail.
    const tBytes b = MakeAni({frame}, {}, {}, 0x7FFFFFFFu);  // claims 2^31 - 1 frames
    std::ofstream(absurd, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
  }
  cJQRefPtr<cJQCursor> fresh(new cJQCursor());
  EXPECT_FALSE(fresh->GetUseWindowsCursor()) << "no framework, no canvas";
  EXPECT_FALSE(fresh->LoadFromFile((dir / "bad.cur").c_str()));
  EXPECT_EQ(fresh->GetHandle(), nullptr);

  cJQRefPtr<cJQCursor> cursor(new cJQCursor());
  ASSERT_TRUE(cursor->LoadFromFile(good.c_str()));
  HCURSOR handle = cursor->GetHandle();
  ASSERT_NE(handle, nullptr);
  // Puts this handle on display, so that the loop below can also see whether a failed load
  // disturbs the shown cursor.
  cursor->Apply(true);
  EXPECT_EQ(GetCursor(), handle) << "no canvas: the Windows cursor is set";
  for (const std::string& bad : {dir / "bad.cur", truncated, absurd, dir / "missing.cur"}) {
    EXPECT_FALSE(cursor->LoadFromFile(bad.c_str())) << bad;
    EXPECT_EQ(cursor->GetHandle(), handle);
    EXPECT_EQ(GetCursor(), handle);
  }
  EXPECT_EQ(cursor->GetPath(), cJQString(good.c_str()));
  // The hot spot is stored as given: -2 lies outside the 4 x 4 image and still comes back
  // unchanged.
  cursor->SetHotSpot(3, -2);
  sint16 x = 0, y = 0;
  cursor->GetHotSpot(&x, &y);
  EXPECT_EQ(x, 3);
  EXPECT_EQ(y, -2);
  cursor->SetHandle(nullptr);  // the old one is destroyed
  sJQCursorFrame frame;
  // The handle is stale by now and serves just as a key: a failed frame lookup is the proof that
  // SetHandle destroyed the cursor.
  EXPECT_FALSE(JQGetCursorFrame(handle, &frame));
  SetCursor(nullptr);
}

TEST(Cursor, SystemCursorsByType) {
  const struct {
    uint32 type;
    unsigned id;
  } cases[] = {{1, IDC_ARROW}, {2, IDC_CROSS}, {3, IDC_IBEAM}, {4, 0}, {5, IDC_NO}, {6, IDC_SIZEALL},
               {7, IDC_SIZENESW}, {8, IDC_SIZENS}, {9, IDC_SIZENWSE}, {10, IDC_SIZEWE}, {11, IDC_UPARROW},
               {12, 0}, {15, IDC_WAIT}, {16, IDC_HELP}, {17, IDC_HAND}, {18, 0}};
  // An id of 0 in the table means that the type has no system cursor and the handle must be null,
  // as for types 4, 12 and 18.
  for (const auto& c : cases) {
    cJQRefPtr<cJQSystemCursor> cursor(new cJQSystemCursor(c.type));
    // LoadCursorA gives the same shared handle for the same system id, so comparing handles is
    // enough to check the mapping.
    EXPECT_EQ(cursor->GetHandle(), c.id ? LoadCursorA(nullptr, c.id) : nullptr) << c.type;
    // A system cursor refuses to load a file, whatever its type.
    EXPECT_FALSE(cursor->LoadFromFile("anything.cur"));
  }
  HCURSOR arrow = LoadCursorA(nullptr, IDC_ARROW);
  { cJQRefPtr<cJQSystemCursor> gone(new cJQSystemCursor(1)); }
  EXPECT_EQ(LoadCursorA(nullptr, IDC_ARROW), arrow) << "shared cursors outlive their objects";
  EXPECT_TRUE(SetCursor(arrow) || true);
  EXPECT_EQ(GetCursor(), arrow);
}

// A canvas service that records what cursors hand it.
class cFakeCanvas : public cJQSystemService, public cIJQGraphicsCanvas {
 public:
  cFakeCanvas() : cJQSystemService(kServiceIdGraphicsCanvas, 0) {}
  // The object has two bases, so the canvas interface needs its own cast to hand out the right
  // part of it. A successful answer adds a reference, which the caller must release; other ids go
  // to the service base.
  bool QueryInterface(uint32 iid, void** out) override {
    if (iid == kIIDGraphicsCanvas) {
      *out = static_cast<cIJQGraphicsCanvas*>(this);
      AddRef();
      return true;
    }
    return cJQSystemService::QueryInterface(iid, out);
  }
  JQ_SERVICE_REFCOUNT()
  void SetCursorImage(cIJQUnknown* image, sint32 x, sint32 y) override {
    // Kept as a bare pointer without a reference. The test holds the image itself and does no more
    // than compare addresses.
    mpImage = image;
    mnX = x;
    mnY = y;
    ++mnCalls;
  }
  bool UseWindowsCursor() override { return mbUseWindows; }
  bool mbUseWindows = true;
  cIJQUnknown* mpImage = nullptr;
  sint32 mnX = 0, mnY = 0;
  int mnCalls = 0;
};

// With a canvas registered, Apply(true) hands image and hot spot to it, and the canvas also
// decides whether the Windows cursor may be set. The framework is a local that the global pointer
// refers to, so the end of the test has to undo the setup.
TEST(Cursor, ApplyWithTheCanvas) {
  cJQFrameWork framework;
  JQSetFrameWork(&framework);
  cJQRefPtr<cFakeCanvas> canvas(new cFakeCanvas());
  ASSERT_TRUE(framework.RegisterService(canvas.get()));
  cTempDir dir;
  const std::string file = WriteCur(dir, "b.cur", 2, 2, 0, 0);

  cJQRefPtr<cJQCursor> drawn(new cJQCursor());
  // Without a framework the same question is answered with false in the loading test above; here
  // the answer agrees with the canvas's flag.
  EXPECT_TRUE(drawn->GetUseWindowsCursor());
  cJQRefPtr<cJQString> image(new cJQString("an image object"));
  drawn->SetImage(image.get());
  drawn->SetHotSpot(4, 5);
  // Apply(false) must not reach the canvas at all, hence the count of 0 before the first real
  // call.
  drawn->Apply(false);
  EXPECT_EQ(canvas->mnCalls, 0);
  drawn->Apply(true);
  EXPECT_EQ(canvas->mnCalls, 1);
  EXPECT_EQ(canvas->mpImage, image.get());
  EXPECT_EQ(canvas->mnX, 4);
  EXPECT_EQ(drawn->GetImage(), image.get());

  // The flag changes before the next cursor is made, so the check holds whether a cursor asks the
  // canvas when it is built or when it is applied.
  canvas->mbUseWindows = false;
  cJQRefPtr<cJQCursor> notShown(new cJQCursor());
  ASSERT_TRUE(notShown->LoadFromFile(file.c_str()));
  // The file did load, so there is a handle that could be shown. Clearing the display first makes
  // a null cursor after Apply mean that nothing was set.
  SetCursor(nullptr);
  notShown->Apply(true);
  EXPECT_EQ(GetCursor(), nullptr) << "the canvas does not want the Windows cursor";
  // The service goes first, then the global pointer, both while the framework object is still
  // alive.
  framework.UnregisterService(canvas.get());
  JQSetFrameWork(nullptr);
}

// ---------------------------------------------------------------- manager

TEST(CursorManager, InitStackAndRegistration) {
  cJQRefPtr<cJQCursorManager> m(new cJQCursorManager());
  // Popping is allowed before Init and simply answers false.
  EXPECT_FALSE(m->PopCursor()) << "empty stack";
  // Init registers a fixed set of system cursors under their type numbers, makes the arrow (1)
  // current and shows it. Type 2 exists as a system cursor but is not in that set.
  ASSERT_TRUE(m->Init());
  for (uint32 id : {1u, 3u, 15u, 16u, 17u}) EXPECT_NE(m->Find(id), nullptr) << id;
  EXPECT_EQ(m->Find(2), nullptr);
  cIJQCursor* arrow = m->Find(1);
  EXPECT_EQ(m->GetCurrent(), arrow);
  EXPECT_EQ(GetCursor(), LoadCursorA(nullptr, IDC_ARROW));

  // Stack: each row is one operation with its answer, then the current cursor and depth.
  const struct {
    const char* op;
    uint32 id;
    bool answer;
    uint32 current;
    size_t depth;
  } steps[] = {
      {"push", 99, false, 1, 0},  // unknown id: nothing changes
      {"push", 3, true, 3, 1},   {"push", 15, true, 15, 2}, {"pop", 0, true, 3, 1},
      {"pop", 0, true, 1, 0},    {"pop", 0, false, 1, 0},   {"set", 16, true, 16, 0},
      {"set", 98, false, 16, 0},
  };
  // A push saves the current cursor and a pop brings it back: from 1, pushing 3 and then 15 gives
  // depth 2, and two pops return to 3 and then 1. A third pop finds nothing and leaves 1 current.
  // Setting by id changes the current cursor without touching the depth.
  for (const auto& s : steps) {
    bool answer = std::string(s.op) == "push" ? m->PushCursor(s.id)
                  : std::string(s.op) == "pop" ? m->PopCursor()
                                               : m->SetCurrentById(s.id);
    EXPECT_EQ(answer, s.answer) << s.op << " " << s.id;
    EXPECT_EQ(m->GetCurrent(), m->Find(s.current)) << s.op << " " << s.id;
    EXPECT_EQ(m->GetStackDepth(), s.depth) << s.op << " " << s.id;
  }
  // The last step that succeeded set 16, so the help cursor must still be on display after the
  // refused 98.
  EXPECT_EQ(GetCursor(), LoadCursorA(nullptr, IDC_HELP));

  // Register / Unregister.
  int gone = 0;
  cJQRefPtr<cCountedCursor> a(new cCountedCursor(&gone));
  cJQRefPtr<cCountedCursor> b(new cCountedCursor(&gone));
  EXPECT_TRUE(m->Register(a.get(), 40));
  // The manager held one reference to a and the test holds the other. Replacing drops the
  // manager's, so clearing the test's pointer is what destroys a and brings the count to 1.
  EXPECT_TRUE(m->Register(b.get(), 40));  // replaces and releases a
  EXPECT_EQ(m->Find(40), b.get());
  a = nullptr;
  EXPECT_EQ(gone, 1);
  EXPECT_FALSE(m->Register(nullptr, 41));
  // Once unregistered, b is kept alive by the test's pointer alone. That it goes when this is
  // cleared also shows that Find added no reference.
  EXPECT_TRUE(m->Unregister(40));
  EXPECT_FALSE(m->Unregister(40));
  EXPECT_EQ(m->Find(40), nullptr);
  b = nullptr;
  EXPECT_EQ(gone, 2);

  // Shutdown also drops the cursors that Init registered, so a bare pointer such as arrow must not
  // be used after it.
  ASSERT_TRUE(m->Shutdown());
  EXPECT_FALSE(m->IsInitialised());
  EXPECT_EQ(m->GetCurrent(), nullptr);
  EXPECT_EQ(m->Find(1), nullptr);
}

TEST(CursorManager, LoadCursorRegistersOnlyWhatItCouldRead) {
  cTempDir dir;
  const std::string good = WriteCur(dir, "c.cur", 3, 3, 1, 1);
  // The text starts with the two letters that open a bitmap file, which is no cursor header.
  std::ofstream(dir / "bad.cur") << "BM not a cursor";
  cJQCursorManager m;
  m.Init();
  ASSERT_TRUE(m.LoadCursor(good.c_str(), 50));
  cIJQCursor* loaded = m.Find(50);
  ASSERT_NE(loaded, nullptr);
  ASSERT_TRUE(m.SetCurrentById(50));
  HCURSOR shown = GetCursor();
  // The cast relies on LoadCursor registering a cJQCursor.
  EXPECT_EQ(shown, static_cast<cJQCursor*>(loaded)->GetHandle());
  // Id 50 is current and on display at this point, so a failed load must not release it before the
  // new file has proved readable.
  EXPECT_FALSE(m.LoadCursor((dir / "bad.cur").c_str(), 50));
  EXPECT_EQ(m.Find(50), loaded) << "what the id had stays";
  EXPECT_FALSE(m.LoadCursor((dir / "bad.cur").c_str(), 51));
  EXPECT_EQ(m.Find(51), nullptr);
  EXPECT_EQ(GetCursor(), shown);
  m.Shutdown();
}

// Display requests that answer from a script of counts.
struct cScriptedManager : cJQCursorManager {
  sint32 count = 0;
  bool stuck = false;
  int requests = 0;
  // Replaces the platform's request and, like ShowCursor, returns the count after the change. With
  // stuck set the count does not move, which would keep a loop without a limit running for ever.
  sint32 DisplayRequest(bool show) override {
    ++requests;
    if (!stuck) count += show ? 1 : -1;
    return count;
  }
};

// Showing must end at exactly 0 and hiding at exactly -1, from either side: 4 comes down to 0 and
// -6 goes up to -1. A request changes the count it reports, so even a start at 0 takes at least
// two, one to learn the count and one to go back. A stuck count gives false.
TEST(CursorManager, ShowAndHideReachTheirCountAndNeverHang) {
  const struct {
    sint32 start;
    bool show;
    bool stuck;
    bool reached;
    sint32 end;
  } cases[] = {
      {-3, true, false, true, 0}, {4, true, false, true, 0},   {0, true, false, true, 0},
      {5, false, false, true, -1}, {-6, false, false, true, -1}, {7, true, true, false, 7},
      {-9, false, true, false, -9},
  };
  for (const auto& c : cases) {
    cScriptedManager m;
    m.count = c.start;
    m.stuck = c.stuck;
    EXPECT_EQ(c.show ? m.ShowWindowsCursor() : m.HideWindowsCursor(), c.reached) << c.start;
    EXPECT_EQ(m.count, c.end) << c.start;
    EXPECT_LE(m.requests, cJQCursorManager::kMaxDisplayRequests + 1);
  }
  cScriptedManager far;
  // This start would take 100000 requests to reach 0, so the manager has to give up at its limit
  // and report false.
  far.count = -100000;
  EXPECT_FALSE(far.ShowWindowsCursor()) << "bounded";
  EXPECT_EQ(far.requests, cJQCursorManager::kMaxDisplayRequests + 1);

  cJQCursorManager real;
  // Two hides put the counter at least two steps lower, so one ShowCursor(TRUE) would not bring it
  // back; the manager has to repeat the request.
  ShowCursor(FALSE);
  ShowCursor(FALSE);
  EXPECT_TRUE(real.ShowWindowsCursor());
  EXPECT_TRUE(real.IsWindowsCursorShowing());
  EXPECT_TRUE(real.HideWindowsCursor());
  EXPECT_FALSE(real.IsWindowsCursorShowing());
  EXPECT_TRUE(real.ShowWindowsCursor());
  // Reads the real counter through its own answers: -1 after one hide means that the manager left
  // it at 0, and the show puts it back there.
  EXPECT_EQ(ShowCursor(FALSE), -1);
  EXPECT_EQ(ShowCursor(TRUE), 0);
}

}  // namespace
