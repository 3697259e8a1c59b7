// Clipboard (formats, the desktop's text, the viewer chain and echoes), the cursor-file
// reader, cursors and the display count, lock keys and swapped buttons: headless back end.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/JQWinClipboard.h"
#include "platform/win/JQWinCursor.h"
#include "platform/win/JQWinCursorFile.h"
#include "platform/win/JQWinMessages.h"
#include "platform/win/display/headless/JQHeadlessInput.h"
#include "platform/win/tests/JQCursorFileWriter.h"
#include "platform/win/tests/JQWinTestUtil.h"

using namespace nJQWin;
using namespace nJQWinTest;

namespace {

// ---------------------------------------------------------------- clipboard

std::vector<std::string> gViewerLog;

// Both viewer windows in these tests use this procedure, so they share one log. A chain entry ends
// in two digits, for a non-null window being removed and a non-null next one: "chain:10" means a
// window leaves and nothing follows it. Messages are not passed on to the next viewer, so a notice
// that reaches the front window is logged once even with two viewers in the chain.
LRESULT ViewerProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DRAWCLIPBOARD) gViewerLog.push_back("draw");
  if (message == WM_CHANGECBCHAIN)
    gViewerLog.push_back("chain:" + std::to_string(wParam != 0) + std::to_string(lParam != 0));
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

HWND MakeViewer() {
  // A function-local static registers the class on the first call and keeps the result;
  // registering the same class name again on a later call would fail.
  static bool registered = [] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = ViewerProc;
    wc.lpszClassName = "JQClipboardTestViewer";
    return RegisterClassA(&wc) != 0;
  }();
  EXPECT_TRUE(registered);
  return CreateWindowExA(0, "JQClipboardTestViewer", "", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
}

// Drains the calling thread's queue for all its windows and returns when it is empty. Posted
// clipboard notices reach ViewerProc through this, so a test that checks the log before calling it
// can tell posted from sent.
void Dispatch() {
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
}

// Gives the clipboard's text in one format, or a marker in angle brackets when it cannot be opened
// or has no such data, so that a failure shows up in the comparison. CF_UNICODETEXT comes back as
// ASCII with '#' for other units, then a slash and the length in UTF-16 units: five units with an
// accented second letter read "h#llo/5". A character outside the BMP counts as two.
std::string ReadText(UINT format) {
  if (!OpenClipboard(nullptr)) return "<not open>";
  std::string text = "<none>";
  // The handle stays the clipboard's property: it is locked and unlocked here but never freed.
  if (HGLOBAL h = GetClipboardData(format)) {
    const void* p = GlobalLock(h);
    if (format == CF_TEXT) {
      text.assign(static_cast<const char*>(p));
    } else {
      std::u16string wide(static_cast<const char16_t*>(p));
      text.clear();
      for (char16_t c : wide) text += c < 0x80 ? static_cast<char>(c) : '#';  // enough for the checks
      text += "/" + std::to_string(wide.size());
    }
    GlobalUnlock(h);
  }
  CloseClipboard();
  return text;
}

// Returns void because the ASSERT macros need it; a failed one leaves this helper, not the calling
// test. The clipboard is emptied before the new data is set, so no format of an earlier owner
// stays beside it.
void WriteUnicode(const std::u16string& text) {
  ASSERT_TRUE(OpenClipboard(nullptr));
  ASSERT_TRUE(EmptyClipboard());
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * 2);
  std::memcpy(GlobalLock(h), text.c_str(), (text.size() + 1) * 2);
  GlobalUnlock(h);
  // Once this succeeds the block belongs to the clipboard, which is why it is not freed here.
  ASSERT_EQ(SetClipboardData(CF_UNICODETEXT, h), h);
  ASSERT_TRUE(CloseClipboard());
}

// Puts a logging viewer at the head of the chain for every clipboard test and takes it out
// afterwards.
struct ClipboardTest : ::testing::Test {
  HWND viewer = nullptr;
  HWND previous = nullptr;
  void SetUp() override {
    viewer = MakeViewer();
    previous = SetClipboardViewer(viewer);
    Dispatch();
    // Joining the chain itself brings a WM_DRAWCLIPBOARD, so the log is cleared last; otherwise
    // the tests would count that entry as a change of their own.
    gViewerLog.clear();
  }
  void TearDown() override {
    // The viewer leaves the chain while its window still exists, so that the chain is not left
    // with a destroyed handle.
    ChangeClipboardChain(viewer, previous);
    DestroyWindow(viewer);
    Dispatch();
  }
};

TEST_F(ClipboardTest, AnotherProgramsTextIsAnnouncedAndOfferedInBothFormats) {
  const DWORD before = GetClipboardSequenceNumber();
  ASSERT_TRUE(JQHeadlessCopyFromOtherProgram("h\xC3\xA9llo"));
  EXPECT_TRUE(gViewerLog.empty()) << "posted, not sent";
  Dispatch();
  EXPECT_EQ(gViewerLog, std::vector<std::string>{"draw"});
  // One copy moves the sequence number by one, although the text is offered in two formats.
  EXPECT_EQ(GetClipboardSequenceNumber(), before + 1);
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_TEXT));
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_UNICODETEXT));
  EXPECT_EQ(ReadText(CF_TEXT), "h\xC3\xA9llo");
  EXPECT_EQ(ReadText(CF_UNICODETEXT), "h#llo/5");
}

// Bad UTF-8 is replaced byte by byte: each byte that belongs to no valid character becomes one
// U+FFFD, so the two bytes left of a cut euro sign give two marks, not one.
TEST_F(ClipboardTest, DesktopTextIsRepairedOrRefused) {
  const struct {
    std::string given;
    std::string read;  // as CF_TEXT
  } cases[] = {
      {"ok", "ok"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},                     // a byte that starts nothing
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},              // overlong slash
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
      {"cut \xE2\x82", "cut \xEF\xBF\xBD\xEF\xBF\xBD"},       // cut short at the end
      {"", "<none>"},                                         // empty: nothing to paste
      {std::string(kJQClipboardMaxTextBytes + 1, 'x'), "<none>"},  // too large
  };
  for (const auto& c : cases) {
    JQHeadlessCopyFromOtherProgram(c.given.c_str());
    Dispatch();
    EXPECT_EQ(ReadText(CF_TEXT), c.read) << c.given.substr(0, 16);
  }
  ASSERT_TRUE(OpenClipboard(nullptr));
  EXPECT_EQ(GetClipboardData(CF_TEXT), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
  CloseClipboard();
}

TEST_F(ClipboardTest, OurTextReachesTheDesktopAndItsEchoIsNotAnnounced) {
  WriteUnicode(u"caf\u00e9 \U0001F600");
  // There is no Dispatch before this check: the notice for our own change must already be in the
  // log when CloseClipboard returns.
  EXPECT_EQ(gViewerLog, std::vector<std::string>{"draw"}) << "sent at once when we close";
  std::string desktop;
  ASSERT_TRUE(JQGetClipboardText(desktop));
  EXPECT_EQ(desktop, "caf\xC3\xA9 \xF0\x9F\x98\x80");
  EXPECT_EQ(ReadText(CF_TEXT), desktop) << "made from the UTF-16 text";
  // The desktop reports our own text back as a change: not announced again.
  const DWORD sequence = GetClipboardSequenceNumber();
  // The same bytes come back as if another program had copied them. Both the log and the sequence
  // number must stay as they were.
  JQHeadlessCopyFromOtherProgram(desktop.c_str());
  Dispatch();
  EXPECT_EQ(gViewerLog.size(), 1u);
  EXPECT_EQ(GetClipboardSequenceNumber(), sequence);
  // Text of someone else is.
  JQHeadlessCopyFromOtherProgram("other");
  Dispatch();
  EXPECT_EQ(gViewerLog.size(), 2u);
}

TEST_F(ClipboardTest, OpenRulesFormatsAndTheChain) {
  ASSERT_TRUE(OpenClipboard(nullptr));
  // The clipboard is held by a thread, so the refusal needs a second one. Joining at once keeps
  // the clipboard open here for as long as the other thread tries.
  std::thread([] {
    EXPECT_FALSE(OpenClipboard(nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(CloseClipboard());
    EXPECT_EQ(GetLastError(), ERROR_CLIPBOARD_NOT_OPEN);
  }).join();
  EXPECT_TRUE(EmptyClipboard());
  EXPECT_EQ(SetClipboardData(CF_TEXT, reinterpret_cast<HANDLE>(0x1234)), nullptr) << "unknown block";
  // One byte more than the longest allowed text with its terminator would take.
  HGLOBAL tooLarge = GlobalAlloc(GMEM_MOVEABLE, kJQClipboardMaxTextBytes + 2);
  EXPECT_EQ(SetClipboardData(CF_TEXT, tooLarge), nullptr);
  // A refused block still belongs to the caller. GlobalFree returns null on success, so this also
  // shows that the refusal did not free it.
  EXPECT_EQ(GlobalFree(tooLarge), nullptr);
  EXPECT_FALSE(IsClipboardFormatAvailable(CF_TEXT)) << "emptied by us: no desktop text offered";
  EXPECT_TRUE(CloseClipboard());
  EXPECT_EQ(SetClipboardData(CF_TEXT, GlobalAlloc(GMEM_MOVEABLE, 2)), nullptr) << "not open";

  // A second viewer joins in front; taking out the one behind it goes through the first.
  gViewerLog.clear();
  // Of the same class as the fixture's viewer, so it writes to the same log.
  HWND front = MakeViewer();
  EXPECT_EQ(SetClipboardViewer(front), viewer);
  EXPECT_EQ(gViewerLog, std::vector<std::string>{"draw"});
  EXPECT_TRUE(ChangeClipboardChain(viewer, previous));
  // The front window is told of the removal. The first digit is 1 for the window leaving; the
  // second depends on whether a viewer was there before the fixture's.
  EXPECT_EQ(gViewerLog.back(), "chain:1" + std::to_string(previous != nullptr));
  // Names the fixture's viewer as successor, and comes before the window is destroyed.
  EXPECT_TRUE(ChangeClipboardChain(front, viewer));
  DestroyWindow(front);
}

TEST(GlobalMemory, BlocksAreZeroedSizedAndFreedOnce) {
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 5);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GlobalSize(h), 5u);
  auto* p = static_cast<unsigned char*>(GlobalLock(h));
  EXPECT_EQ(std::memcmp(p, "\0\0\0\0\0", 5), 0);
  // FALSE here means that the lock count fell to zero, not that the call failed.
  EXPECT_FALSE(GlobalUnlock(h));
  EXPECT_EQ(GlobalFree(h), nullptr);
  // A failed GlobalFree hands the handle back, so the second free returns h where the first
  // returned null.
  EXPECT_EQ(GlobalFree(h), h);
  EXPECT_EQ(GlobalSize(h), 0u);
  EXPECT_EQ(GlobalLock(h), nullptr);
  // One byte over 256 MiB is refused.
  EXPECT_EQ(GlobalAlloc(0, (SIZE_T(256) << 20) + 1), nullptr);
}

// ---------------------------------------------------------------- cursor files

std::vector<std::uint32_t> Pattern(int w, int h) {
  // The channels rise by 1, 2 and 3 a pixel under alpha 0x80, so pixel 1 is 0x80010203 and pixel
  // 14 is 0x800E1C2A. Swapped channels, flipped rows or lost alpha therefore change the result.
  std::vector<std::uint32_t> p(w * h);
  for (int i = 0; i < w * h; ++i) p[i] = 0x80000000u | static_cast<std::uint32_t>(i * 0x010203);
  return p;
}

TEST(CursorFile, ReadsColourAndMaskCursorsAndAnimations) {
  sJQCursorFile f;
  std::string why;
  const auto pixels = Pattern(5, 3);
  // The hot spot (4, 2) is the last pixel of a 5 by 3 image, the furthest that is still inside.
  tBytes cur = MakeCur(5, 3, 32, 4, 2, pixels);
  ASSERT_TRUE(JQReadCursorFile(cur.data(), cur.size(), f, &why)) << why;
  ASSERT_EQ(f.frames.size(), 1u);
  EXPECT_EQ(f.frames[0].width, 5);
  EXPECT_EQ(f.frames[0].height, 3);
  EXPECT_EQ(f.frames[0].hotX, 4);
  EXPECT_EQ(f.frames[0].hotY, 2);
  EXPECT_EQ(f.frames[0].argb, pixels) << "rows come out top-down with their alpha";
  EXPECT_EQ(f.sequence, std::vector<DWORD>{0});

  // 1 bit: white, black, see-through and screen-inverting pixels.
  const std::vector<std::uint32_t> mono = {0xFFFFFFFF, 0xFF000000, 0x00000000, 0x00FFFFFF, 0xFF000000,
                                           0xFFFFFFFF, 0x00000000, 0xFFFFFFFF, 0xFF000000};
  // Nine pixels need a second byte in each 1-bit row. The fourth, which would invert the screen,
  // is expected back as opaque black, since ARGB cannot express inversion.
  tBytes monoCur = MakeCur(9, 1, 1, 0, 0, mono);
  ASSERT_TRUE(JQReadCursorFile(monoCur.data(), monoCur.size(), f, &why)) << why;
  EXPECT_EQ(f.frames[0].argb, (std::vector<std::uint32_t>{0xFFFFFFFF, 0xFF000000, 0, 0xFF000000, 0xFF000000,
                                                          0xFFFFFFFF, 0, 0xFFFFFFFF, 0xFF000000}));

  // The same f is read into again; the exact frame count below shows that earlier frames are
  // replaced, not added to.
  tBytes ani = MakeAni({cur, monoCur}, {1, 0, 1}, {5, 6, 7});
  ASSERT_TRUE(JQReadCursorFile(ani.data(), ani.size(), f, &why)) << why;
  ASSERT_EQ(f.frames.size(), 2u);
  EXPECT_EQ(f.frames[1].width, 9);
  EXPECT_EQ(f.sequence, (std::vector<DWORD>{1, 0, 1}));
  EXPECT_EQ(f.rates, (std::vector<DWORD>{5, 6, 7}));
  // With no order or rate table given, the frames play in file order and every step gets a rate of
  // 10.
  tBytes plain = MakeAni({cur, cur}, {}, {});
  ASSERT_TRUE(JQReadCursorFile(plain.data(), plain.size(), f, &why)) << why;
  EXPECT_EQ(f.sequence, (std::vector<DWORD>{0, 1}));
  EXPECT_EQ(f.rates, (std::vector<DWORD>{10, 10}));
}

// Breaks one thing at a time in a sound file. The image header starts at 22, after a 6-byte
// directory and a 16-byte entry, so 26, 30 and 38 are its width, height and compression, while 14
// and 18 are the entry's image size and offset. The height field counts colour and mask rows
// together, hence 2 * 300 for 300 rows. In the animation, 4 is the RIFF length, 16 the first
// chunk's length and 20 + 8 the step count in its data.
TEST(CursorFile, RefusesWhatDoesNotFitTheFile) {
  const tBytes cur = MakeCur(4, 4, 32, 1, 1, Pattern(4, 4));
  // Takes the bytes by value, so each case patches a copy and the shared file stays intact.
  auto with = [](tBytes b, std::size_t at, std::uint32_t v) {
    Set32(b, at, v);
    return b;
  };
  auto cut = [](tBytes b, std::size_t n) {
    b.resize(n);
    return b;
  };
  tBytes badBits = cur;
  badBits[22 + 14] = 7;
  tBytes badHot = cur;
  badHot[10] = 4;  // hot spot x = width
  tBytes icoType = cur;
  // The directory type is 2 for cursors and 1 for icons; 3 is neither.
  icoType[2] = 3;
  const tBytes ani = MakeAni({cur, cur}, {0, 1}, {});
  const struct {
    const char* name;
    tBytes bytes;
  } cases[] = {
      {"empty", {}},
      {"text", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!'}},
      {"wrong directory type", icoType},
      {"cut in the directory", cut(cur, 12)},
      {"cut in the image header", cut(cur, 40)},
      {"cut in the mask", cut(cur, cur.size() - 1)},
      {"image offset past the end", with(cur, 18, 0xFFFFFF00u)},
      {"image size past the end", with(cur, 14, 0x7FFFFFFFu)},
      {"zero width", with(cur, 26, 0)},
      {"negative width", with(cur, 26, 0xFFFFFFF0u)},
      {"height too large", with(cur, 30, 2 * 300)},
      {"unsupported bit depth", badBits},
      {"compressed", with(cur, 38, 1)},
      {"hot spot outside", badHot},
      {"file too large", tBytes(kJQCursorFileMaxBytes + 1, 0)},
      {"ani: absurd frame count", MakeAni({cur, cur}, {}, {}, 0x7FFFFFFFu)},
      {"ani: more frames declared than present", MakeAni({cur, cur}, {}, {}, 3)},
      {"ani: no frames", MakeAni({}, {}, {})},
      {"ani: step names a missing frame", MakeAni({cur, cur}, {0, 2}, {})},
      {"ani: rate table too short", MakeAni({cur, cur}, {0, 1, 0}, {5})},
      {"ani: RIFF length past the end", with(ani, 4, 0x7FFFFFF0u)},
      {"ani: chunk length past the end", with(ani, 16, 0x7FFFFFF0u)},
      {"ani: absurd step count", with(ani, 20 + 8, 0xFFFFFFFFu)},
      {"ani: broken frame", MakeAni({cur, cut(cur, 30)}, {}, {})},
      {"ani: truncated", cut(ani, ani.size() - 3)},
  };
  for (const auto& c : cases) {
    sJQCursorFile f;
    // Starts with a stale frame, so that the emptiness check below proves a failed read clears its
    // output.
    f.frames.resize(1);
    std::string why;
    EXPECT_FALSE(JQReadCursorFile(c.bytes.data(), c.bytes.size(), f, &why)) << c.name;
    EXPECT_FALSE(why.empty()) << c.name;
    EXPECT_TRUE(f.frames.empty() && f.sequence.empty()) << c.name;
  }
}

// ---------------------------------------------------------------- cursors and keys

TEST(Cursors, SystemCursorsAreSharedAndFileCursorsAreOwn) {
  HCURSOR arrow = LoadCursorA(nullptr, IDC_ARROW);
  ASSERT_NE(arrow, nullptr);
  EXPECT_EQ(LoadCursorA(nullptr, IDC_ARROW), arrow);
  EXPECT_NE(LoadCursorA(nullptr, IDC_HAND), arrow);
  EXPECT_EQ(LoadCursorA(nullptr, 1), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
  EXPECT_FALSE(DestroyCursor(arrow)) << "shared";

  cTempDir dir;
  const auto pixels = Pattern(3, 2);
  const tBytes cur = MakeCur(3, 2, 32, 2, 1, pixels);
  std::ofstream(dir / "Pointer.cur", std::ios::binary).write(reinterpret_cast<const char*>(cur.data()), cur.size());
  std::ofstream(dir / "notes.cur") << "not a cursor at all";

  // Gives a known current cursor, against which the later check shows that loading a file does not
  // change it.
  SetCursor(arrow);
  EXPECT_EQ(JQHeadlessShownSystemCursor(), IDC_ARROW);
  HCURSOR own = LoadCursorFromFileA((dir / "POINTER.CUR").c_str());  // any letter case
  ASSERT_NE(own, nullptr);
  sJQCursorFrame frame;
  ASSERT_TRUE(JQGetCursorFrame(own, &frame));
  EXPECT_EQ(frame.argb, pixels);
  EXPECT_EQ(frame.hotX, 2);
  EXPECT_EQ(GetCursor(), arrow) << "loading shows nothing";

  // A file that exists but does not parse and a file that is absent must give different errors.
  EXPECT_EQ(LoadCursorFromFileA((dir / "notes.cur").c_str()), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
  EXPECT_EQ(LoadCursorFromFileA((dir / "missing.cur").c_str()), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  EXPECT_EQ(SetCursor(own), arrow);
  // 0 stands for no system cursor, since the one now shown came from a file.
  EXPECT_EQ(JQHeadlessShownSystemCursor(), 0u);
  EXPECT_TRUE(DestroyCursor(own));
  EXPECT_EQ(GetCursor(), nullptr) << "the shown cursor went";
  // The handle is dead after the first call, so destroying it again fails.
  EXPECT_FALSE(DestroyCursor(own));
}

TEST(Cursors, DisplayCountFollowsWindowsRules) {
  CURSORINFO info{};
  // GetCursorInfo needs the structure's size filled in before the call.
  info.cbSize = sizeof info;
  // Bring the count to 0 whatever other tests did.
  int c = ShowCursor(TRUE);
  while (c > 0) c = ShowCursor(FALSE);
  while (c < 0) c = ShowCursor(TRUE);
  ASSERT_TRUE(GetCursorInfo(&info));
  EXPECT_EQ(info.flags, CURSOR_SHOWING);
  // ShowCursor returns the new count, and the cursor shows while that is 0 or more. After two
  // hides, at -2, one show reaches -1 and is not enough; the second brings it back to 0.
  EXPECT_EQ(ShowCursor(FALSE), -1);
  EXPECT_EQ(ShowCursor(FALSE), -2);
  ASSERT_TRUE(GetCursorInfo(&info));
  EXPECT_EQ(info.flags, 0u);
  EXPECT_EQ(ShowCursor(TRUE), -1);
  EXPECT_EQ(ShowCursor(TRUE), 0);
  ASSERT_TRUE(GetCursorInfo(&info));
  EXPECT_EQ(info.flags, CURSOR_SHOWING);
  EXPECT_FALSE(GetCursorInfo(nullptr));
}

TEST(KeyState, LockKeysToggleAndButtonsSwap) {
  HWND w = MakeViewer();
  // The low bit is the toggle state. It is compared with its value from before, so the test does
  // not depend on how earlier tests left Caps Lock.
  const bool capsBefore = GetKeyState(VK_CAPITAL) & 1;
  JQHeadlessPushInput(w, WM_KEYDOWN, VK_CAPITAL, 0);
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
  // The high bit tells whether the key is down now; it must clear on release, while the toggle
  // stays flipped.
  EXPECT_NE(GetAsyncKeyState(VK_CAPITAL) & 0x8000, 0);
  JQHeadlessPushInput(w, WM_KEYUP, VK_CAPITAL, 0);
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
  EXPECT_EQ(GetAsyncKeyState(VK_CAPITAL) & 0x8000, 0);
  EXPECT_NE(static_cast<bool>(GetKeyState(VK_CAPITAL) & 1), capsBefore);
  EXPECT_FALSE(JQAreMouseButtonsSwapped());
  JQHeadlessSetMouseButtonsSwapped(true);
  EXPECT_TRUE(JQAreMouseButtonsSwapped());
  // The setting outlives this test's window, so it is put back for the tests that follow.
  JQHeadlessSetMouseButtonsSwapped(false);
  DestroyWindow(w);
}

}  // namespace
