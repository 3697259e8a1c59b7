// Clipboard service through the headless display: clipboards and items, the service's
// clipboard arguments, notices, and clipboard 0 tied to the desktop clipboard (copy, paste,
// echoes, bad desktop text).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/core/JQFrameWork.h"
#include "framework/core/JQValueMessageServer.h"
#include "framework/util/JQClipboardService.h"
#include "clipboard_notice_log.h"
#include "platform/win/JQWinClipboard.h"
#include "platform/win/display/headless/JQHeadlessInput.h"

using namespace nJQWin;

namespace {

using sNotice = nUtilTestSupport::sClipboardNotice;

std::string Text(cIJQClipboardService* s, sint32 clipboard) {
  cJQString out;
  return s->GetText(out, clipboard) ? std::string(out.ToChar()) : "<none>";
}

std::string DesktopText(UINT format) {
  if (!OpenClipboard(nullptr)) return "<not open>";
  std::string text = "<none>";
  // The handle stays the clipboard's property: it is unlocked but not freed, and its text is
  // copied out before CloseClipboard.
  if (HANDLE h = GetClipboardData(format)) {
    const void* p = GlobalLock(h);
    if (format == CF_TEXT) {
      text = static_cast<const char*>(p);
    } else {
      text.clear();
      // Each UTF-16 unit is cut to its low byte, so only characters up to U+00FF can be compared
      // this way: U+00E9 becomes the single byte E9.
      for (const char16_t* u = static_cast<const char16_t*>(p); *u; ++u) text += static_cast<char>(*u);
    }
    GlobalUnlock(h);
  }
  CloseClipboard();
  return text;
}

struct ClipboardServiceTest : nUtilTestSupport::cClipboardServiceFixture {
  cIJQClipboard* System() { return service->GetClipboard(0); }
  // The id is set before AddClipboard because the service finds the clipboard by it. The returned
  // reference keeps the object usable after the service has let it go.
  cJQRefPtr<cJQClipboard> AddPrivate(sint32 id) {
    cJQRefPtr<cJQClipboard> c(new cJQClipboard());
    c->SetId(id);
    service->AddClipboard(c.get());
    return c;
  }
  // Callers pass .get() of the temporary, which lives until the end of the full statement. After
  // that the item exists only through the reference the clipboard took.
  static cJQRefPtr<cJQClipboardData> Item(uint32 format, const char* text) {
    return cJQRefPtr<cJQClipboardData>(new cJQClipboardData(format, new cJQString(text)));
  }
};

TEST_F(ClipboardServiceTest, StartMakesTheSystemClipboardOnceAndStopTakesItAway) {
  ASSERT_TRUE(service->Start());
  EXPECT_EQ(service->GetClipboardCount(), 1u);
  cIJQClipboard* system = System();
  ASSERT_NE(system, nullptr);
  EXPECT_EQ(system->GetId(), 0);
  auto* viewer = static_cast<cJQClipboard*>(system)->GetViewer();
  ASSERT_NE(viewer, nullptr);
  // The window handle is copied now because the viewer may not be asked for it once Stop has taken
  // the clipboard away.
  HWND window = viewer->GetWindow();
  EXPECT_TRUE(IsWindow(window));
  // A second Start must succeed without adding or replacing anything: the count stays 1 and the
  // pointer is the same.
  ASSERT_TRUE(service->Start());
  EXPECT_EQ(service->GetClipboardCount(), 1u);
  EXPECT_EQ(System(), system);
  void* p = nullptr;
  ASSERT_TRUE(service->QueryInterface(kIIDJQClipboardService, &p));
  static_cast<cIJQClipboardService*>(p)->Release();
  EXPECT_EQ(service->GetServiceId(), kServiceIdClipboard);
  EXPECT_EQ(service->GetPriority(), 1250100);
  EXPECT_TRUE(service->Stop());
  EXPECT_EQ(service->GetClipboardCount(), 0u);
  EXPECT_FALSE(IsWindow(window));
}

TEST_F(ClipboardServiceTest, SystemTextGoesToTheDesktopOnceAndIsNotReadBack) {
  service->Start();
  System()->SetNotifying(true);
  service->SetData(Item(0x10, "other").get(), false, 0);
  // Delivers the notice of the 0x10 item, so that after the clear the log can hold only what
  // SetText causes.
  Pump();
  log.notices.clear();
  const uint32 changes = System()->GetChangeCount();

  ASSERT_TRUE(service->SetText(cJQString("short caf\xC3\xA9"), true, 0));
  // Taken before the pump: the text has already reached the desktop inside SetText, and an equal
  // number at the end shows that neither the pump nor the echo wrote it again.
  const DWORD sequence = GetClipboardSequenceNumber();
  Pump();
  // Dropping the 0x10 item and adding the text count as one change with one notice, which carries
  // the text format and not the all-formats value.
  EXPECT_EQ(System()->GetChangeCount(), changes + 1);
  EXPECT_EQ(log.notices, (std::vector<sNotice>{{System(), 0, kClipboardFormatText}}));
  EXPECT_FALSE(System()->HasData(0x10)) << "replace-all";
  EXPECT_EQ(Text(service.get(), 0), "short caf\xC3\xA9");
  std::string desktop;
  ASSERT_TRUE(JQGetClipboardText(desktop));
  EXPECT_EQ(desktop, "short caf\xC3\xA9");
  EXPECT_EQ(DesktopText(CF_TEXT), "short caf\xC3\xA9");
  EXPECT_EQ(DesktopText(CF_UNICODETEXT), "short caf\xE9");

  // The desktop reports the same text back (as SDL does): no new change, no notice.
  JQHeadlessCopyFromOtherProgram("short caf\xC3\xA9");
  Pump();
  EXPECT_EQ(log.notices.size(), 1u);
  EXPECT_EQ(System()->GetChangeCount(), changes + 1);
  EXPECT_EQ(GetClipboardSequenceNumber(), sequence);
}

// Text handed to the desktop keeps every character: bytes that are no UTF-8
// (a Linux file name may hold them) become U+FFFD each, as they do in text that
// comes from the desktop, and the text after them is not lost.
TEST_F(ClipboardServiceTest, SystemTextWithBytesThatAreNoUTF8GoesToTheDesktopWhole) {
  service->Start();
  // Every byte that fits no valid sequence becomes its own U+FFFD (EF BF BD): the cut-off E2 82
  // gives two, the overlong C0 AF two, the surrogate ED A0 80 three. The last row is valid up to
  // U+10FFFF and stays unchanged. The literals are split because a following b or c would be read
  // as another hex digit of the escape.
  const std::pair<std::string, std::string> rows[] = {
      {"Zimmer\xFF 2", "Zimmer\xEF\xBF\xBD 2"},
      {"a\xE2\x82" "b\xC0\xAF" "c", "a\xEF\xBF\xBD\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD" "c"},
      {"x\xED\xA0\x80y", "x\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDy"},
      {"\xF0\x9F\x98\x80 \xE4\xB8\xAD \xF4\x8F\xBF\xBF", "\xF0\x9F\x98\x80 \xE4\xB8\xAD \xF4\x8F\xBF\xBF"},
  };
  for (const auto& [text, shown] : rows) {
    ASSERT_TRUE(service->SetText(cJQString(text.c_str()), true, 0));
    Pump();
    std::string desktop;
    ASSERT_TRUE(JQGetClipboardText(desktop));
    EXPECT_EQ(desktop, shown) << text;
  }
}

TEST_F(ClipboardServiceTest, TextCopiedElsewhereArrivesAndIsNotWrittenBack) {
  service->Start();
  System()->SetNotifying(true);
  auto mine = AddPrivate(5);
  mine->SetNotifying(true);
  Pump();
  log.notices.clear();

  JQHeadlessCopyFromOtherProgram("from another program");
  // This number already includes the other program's copy, so any later difference would mean that
  // the service wrote to the desktop itself.
  const DWORD sequence = GetClipboardSequenceNumber();
  Pump();
  EXPECT_EQ(log.notices, (std::vector<sNotice>{{System(), 0, kClipboardFormatText}}));
  EXPECT_EQ(Text(service.get(), 0), "from another program");
  EXPECT_EQ(GetClipboardSequenceNumber(), sequence) << "not written back";
  EXPECT_EQ(Text(service.get(), 5), "<none>");

  // A private clipboard never reaches the desktop.
  ASSERT_TRUE(service->SetText(cJQString("private"), true, 5));
  Pump();
  EXPECT_EQ(GetClipboardSequenceNumber(), sequence);
  EXPECT_EQ(DesktopText(CF_TEXT), "from another program");
  EXPECT_EQ(log.notices.back(), (sNotice{mine.get(), 5, kClipboardFormatText}));
}

TEST_F(ClipboardServiceTest, BadDesktopTextLeavesTheClipboardAsItWas) {
  service->Start();
  System()->SetNotifying(true);
  JQHeadlessCopyFromOtherProgram("kept");
  Pump();
  log.notices.clear();
  const uint32 changes = System()->GetChangeCount();
  // The two refused cases are empty text and text one byte over the limit. Neither may change the
  // item, the change count or the notices.
  for (const std::string& bad : {std::string(), std::string(kClipboardMaxTextBytes + 1, 'x')}) {
    JQHeadlessCopyFromOtherProgram(bad.c_str());
    Pump();
    EXPECT_EQ(Text(service.get(), 0), "kept") << bad.size();
    EXPECT_EQ(System()->GetChangeCount(), changes);
  }
  EXPECT_TRUE(log.notices.empty());
  // Broken UTF-8 arrives repaired.
  JQHeadlessCopyFromOtherProgram("a\xFF" "b\xE2\x82");
  Pump();
  // FF becomes one U+FFFD and the unfinished E2 82 becomes two, one for each byte.
  EXPECT_EQ(Text(service.get(), 0), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD");
  // Too much text from the program is refused as well.
  EXPECT_FALSE(System()->SetText(cJQString(std::string(kClipboardMaxTextBytes + 1, 'y')), true));
  EXPECT_EQ(Text(service.get(), 0), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST_F(ClipboardServiceTest, ClipboardArgumentsFormatsAndTheClipboardTable) {
  service->Start();
  auto two = AddPrivate(2);
  auto five = AddPrivate(5);
  EXPECT_EQ(service->GetClipboardCount(), 3u);
  // The formats go in as 0x30 and then 0x20, so that the sorted order checked below cannot come
  // from the order of insertion.
  ASSERT_TRUE(service->SetData(Item(0x30, "c").get(), false, 5));
  ASSERT_TRUE(service->SetData(Item(0x20, "b").get(), false, 5));
  ASSERT_TRUE(service->SetData(Item(0x40, "d").get(), false, 2));

  EXPECT_EQ(service->FindClipboardWithFormat(0x99), kClipboardNone);
  EXPECT_EQ(service->FindClipboardWithFormat(0x20), 5);
  EXPECT_TRUE(service->HasData(0x20, kClipboardFirstAnswer));
  EXPECT_FALSE(service->HasData(0x99, kClipboardFirstAnswer));
  EXPECT_FALSE(service->HasData(0x20, 2));
  EXPECT_FALSE(service->HasData(0x20, 7)) << "no clipboard 7";

  // With a null array the call only answers how many formats there are. With an array, count goes
  // in as the room available, so room for 1 of the 2 formats yields 1.
  uint32 count = 0;
  EXPECT_EQ(service->EnumFormats(nullptr, &count, 5), 2u);
  uint32 formats[4] = {};
  count = 1;
  EXPECT_EQ(service->EnumFormats(formats, &count, 5), 1u);
  EXPECT_EQ(formats[0], 0x20u) << "the smaller format first";
  count = 4;
  EXPECT_EQ(service->EnumFormats(formats, &count, kClipboardAll), 3u);
  // Clipboards are walked by rising id and formats rise within each: clipboard 0 has none, 2 gives
  // 0x40, then 5 gives 0x20 and 0x30.
  EXPECT_EQ(std::vector<uint32>(formats, formats + 3), (std::vector<uint32>{0x40, 0x20, 0x30}));

  cJQString text;
  EXPECT_FALSE(service->GetText(text, 5)) << "no text item";
  // The answer is false even though the text was set on every clipboard, so success has to be read
  // from the clipboards themselves.
  EXPECT_FALSE(service->SetText(cJQString("everywhere"), false, kClipboardAll)) << "-1 answers false";
  EXPECT_EQ(Text(service.get(), 2), "everywhere");
  EXPECT_EQ(Text(service.get(), 5), "everywhere");
  EXPECT_TRUE(five->HasData(0x30)) << "not replace-all";
  EXPECT_FALSE(service->RemoveData(kClipboardAllFormats, kClipboardAll));
  EXPECT_FALSE(five->HasData(0x30));

  cIJQClipboard* list[3] = {};
  count = 3;
  EXPECT_EQ(service->EnumClipboards(list, &count), 3u);
  EXPECT_EQ(list[1], two.get());
  // EnumClipboards hands out a reference with each pointer, and the caller must release them.
  for (auto* c : list) c->Release();

  // Replacing a clipboard of the same id closes the old one.
  cJQRefPtr<cJQClipboard> other(new cJQClipboard());
  other->SetId(5);
  service->AddClipboard(other.get());
  EXPECT_EQ(service->GetClipboard(5), other.get());
  EXPECT_FALSE(service->RemoveClipboard(9));
  EXPECT_TRUE(service->RemoveClipboardObject(two.get()));
  EXPECT_FALSE(service->RemoveClipboardObject(two.get()));
  // Clipboard 2 is already gone, so this removes the replacement 5 and the system clipboard 0 as
  // well, leaving the table empty.
  EXPECT_TRUE(service->RemoveClipboard(kClipboardAll));
  EXPECT_EQ(service->GetClipboardCount(), 0u);
}

// The clipboard is never added to a service here: opening it directly is enough for its notices to
// reach the listener. Activation notices are sent at once, while item notices wait in the queue
// until ProcessQueued.
TEST_F(ClipboardServiceTest, NoticesOfActivationItemsAndRemoval) {
  cJQRefPtr<cJQClipboard> c(new cJQClipboard());
  c->SetId(3);
  c->SetNotifying(true);
  EXPECT_TRUE(c->Open());
  EXPECT_EQ(log.notices, (std::vector<sNotice>{{c.get(), 3, 1}})) << "sent at once";
  c->SetData(Item(0x20, "a").get(), false);
  c->SetData(Item(0x21, "b").get(), false);
  c->SetData(nullptr, false);  // changes nothing, tells nobody
  c->RemoveData(0x20);
  c->RemoveData(0x77);  // nothing to remove
  // Two items set and one removed make 3. The null item without replace-all and the missing format
  // 0x77 add nothing.
  EXPECT_EQ(c->GetChangeCount(), 3u);
  server->ProcessQueued(0);
  // Removing an item announces the same value as setting it, its format, so 0x20 appears twice. A
  // listener has to ask the clipboard which of the two happened.
  EXPECT_EQ(log.notices, (std::vector<sNotice>{{c.get(), 3, 1}, {c.get(), 3, 0x20}, {c.get(), 3, 0x21},
                                               {c.get(), 3, 0x20}}));
  log.notices.clear();
  c->SetData(Item(0x22, "c").get(), true);
  EXPECT_TRUE(c->Close());
  EXPECT_FALSE(c->HasData(0x22));
  server->ProcessQueued(0);
  // The closing notice (0) is sent at once and overtakes the 0x22 notice still queued from before.
  // The last one, -1, stands for all formats and comes from Close emptying the clipboard.
  EXPECT_EQ(log.notices, (std::vector<sNotice>{{c.get(), 3, 0}, {c.get(), 3, 0x22}, {c.get(), 3, -1}}));
  // With notifying off, neither the sent activation notice nor the posted text notice appears,
  // although the clipboard is opened and filled again.
  c->SetNotifying(false);
  log.notices.clear();
  c->Open();
  c->SetText(cJQString("quiet"), true);
  server->ProcessQueued(0);
  EXPECT_TRUE(log.notices.empty());
}

}  // namespace
