// The input-method manager on the headless display: scripted compositions,
// results and candidate lists pushed into the output window's queue reach the
// manager's hook and come out as its announcements and as `Character` events
// at the focus window, in one log, in order; the manager's own operations
// through the input context; a disabled manager hearing nothing; typing into
// a text edit through a composition with the watcher's composition window;
// and both input-method classes made through the window-class directory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/core/JQCOM.h"
#include "platform/win/JQWinIme.h"
#include "ui/controls/JQWinClassDirector.h"
#include "ui/controls/JQWinControlsIf.h"
#include "ui/manager/JQWinIMEManager.h"
#include "ui/tests/support/UIControlsStack.h"

using namespace nUITest;

namespace {

// One entry of the log: an announcement (its id) or a delivered byte.
struct sEntry {
  uint32 id;  // 0 for a character
  uint32 word;  // the byte, or the announcement's p2 for the end
  bool operator==(const sEntry& o) const { return id == o.id && word == o.word; }
};
std::ostream& operator<<(std::ostream& out, const sEntry& e) {
  return out << std::hex << "{" << e.id << ", " << e.word << "}";
}
sEntry Byte(uint8 b) { return {0, b}; }
sEntry Said(uint32 id, uint32 word = 0) { return {id, word}; }

constexpr uint32 kAnnouncements[] = {kIMEMsgCompositionStarted, kIMEMsgCompositionEnded,   kIMEMsgCompositionChanged,
                                     kIMEMsgCursorChanged,      kIMEMsgResultDelivered,    kIMEMsgCandidatesChanging,
                                     kIMEMsgCandidatesOpened,   kIMEMsgCandidatesClosed};

struct cRecorder final : cIJQValueMessageListener {
  bool QueryInterface(uint32, void**) override { return false; }
  uint32 AddRef() override { return 2; }
  uint32 Release() override { return 1; }
  bool DoMessage(cJQValueMessage* m) override {
    log->push_back({m->mnType, m->mnType == kIMEMsgCompositionEnded ? uint32(m->mnWord2) : 0});
    return false;
  }
  std::vector<sEntry>* log = nullptr;
};

// A scripted step of the desktop's input method.
struct sStep {
  enum eKind { kCompose, kCommit, kCancel, kCandidates, kClose, kRaw } kind;
  std::u16string text;
  std::vector<nJQWin::BYTE> attributes;
  nJQWin::LONG cursor = 0;
  nJQWin::sJQImeCandidateList list;
  nJQWin::UINT raw = 0;
};
sStep Compose(std::u16string text, nJQWin::LONG cursor, std::vector<nJQWin::BYTE> attributes = {}) {
  return {sStep::kCompose, std::move(text), std::move(attributes), cursor, {}, 0};
}
sStep Commit(std::u16string text) { return {sStep::kCommit, std::move(text), {}, 0, {}, 0}; }
sStep Cancel() { return {sStep::kCancel, {}, {}, 0, {}, 0}; }
sStep Raw(nJQWin::UINT message) { return {sStep::kRaw, {}, {}, 0, {}, message}; }
sStep Candidates(uint32 selection, uint32 pageSize, uint32 count) {
  sStep s{sStep::kCandidates, {}, {}, 0, {}, 0};
  s.list.selection = selection;
  s.list.pageSize = pageSize;
  for (uint32 i = 0; i < count; ++i) s.list.entries.push_back(u"c" + std::u16string(1, char16_t(u'a' + i)));
  return s;
}
sStep CloseCandidates() { return {sStep::kClose, {}, {}, 0, {}, 0}; }

class IMEManager : public testing::Test, protected cUIControlsStack {
 protected:
  void SetUp() override {
    StartControls(200, 120);
    ASSERT_FALSE(HasFatalFailure());
    manager = new cJQWinIMEManager();
    manager->AddRef();
    framework.RegisterService(manager);
    ASSERT_TRUE(manager->Start());
    ASSERT_TRUE(manager->IsEnabled());
    ASSERT_EQ(manager->GetWindowHandle(), Handle());
    recorder.log = &log;
    for (uint32 id : kAnnouncements) valueServer->AddListener(&recorder, id);
    focus = new cLogWin(7, {10, 10, 60, 30});
    focus->AddRef();
    main->AddChild(focus);
    focus->onMessage = [this](cLogWin*, cJQWinMessage* m) {
      if (m->type == kWinMsgCharacter) log.push_back(Byte(uint8(m->p1)));
    };
    mgr->SetFocus(focus);
    Pump();
  }
  void TearDown() override {
    for (uint32 id : kAnnouncements) valueServer->RemoveListener(&recorder, id);
    if (focus) focus->Release();
    manager->Stop();
    framework.UnregisterService(manager);
    manager->Release();
    StopControls();
  }
  void Run(const std::vector<sStep>& steps) {
    for (const sStep& s : steps) {
      switch (s.kind) {
        case sStep::kCompose:
          ASSERT_TRUE(nJQWin::JQHeadlessPushComposition(Handle(), s.text, s.attributes, s.cursor));
          break;
        case sStep::kCommit: ASSERT_TRUE(nJQWin::JQHeadlessPushResult(Handle(), s.text)); break;
        case sStep::kCancel: ASSERT_TRUE(nJQWin::JQHeadlessPushCancel(Handle())); break;
        case sStep::kCandidates: ASSERT_TRUE(nJQWin::JQHeadlessPushCandidates(Handle(), 0, s.list)); break;
        case sStep::kClose: ASSERT_TRUE(nJQWin::JQHeadlessPushCloseCandidates(Handle())); break;
        case sStep::kRaw: ASSERT_TRUE(nJQWin::JQHeadlessPushInput(Handle(), s.raw, 0, 0)); break;
      }
    }
    Pump();
  }

  cJQWinIMEManager* manager = nullptr;
  cLogWin* focus = nullptr;
  cRecorder recorder;
  std::vector<sEntry> log;
};

}  // namespace

TEST_F(IMEManager, ScriptedSequencesGiveAnnouncementsAndCharactersInOrder) {
  using nJQWin::WM_IME_ENDCOMPOSITION;
  using nJQWin::WM_IME_STARTCOMPOSITION;
  const uint32 kStart = kIMEMsgCompositionStarted, kEnd = kIMEMsgCompositionEnded,
               kString = kIMEMsgCompositionChanged, kCursor = kIMEMsgCursorChanged, kResult = kIMEMsgResultDelivered;
  struct sCase {
    const char* name;
    std::vector<sStep> steps;
    std::vector<sEntry> want;
  } cases[] = {
      {"a second start while composing changes nothing",
       {Raw(WM_IME_STARTCOMPOSITION), Compose(u"k", 1), Raw(WM_IME_STARTCOMPOSITION), Cancel()},
       {Said(kStart), Said(kString), Said(kCursor), Said(kString), Said(kCursor), Said(kEnd, 0)}},
      {"a two-character commit: its bytes in order, then one result announcement",
       {Commit(u"\x4E2D\x6587")},
       {Said(kStart), Said(kString), Byte(0xE4), Byte(0xB8), Byte(0xAD), Byte(0xE6), Byte(0x96), Byte(0x87),
        Said(kResult), Said(kEnd, 0)}},
      {"a surrogate pair is one character of four bytes",
       {Commit(u"\xD83D\xDE00")},
       {Said(kStart), Said(kString), Byte(0xF0), Byte(0x9F), Byte(0x98), Byte(0x80), Said(kResult), Said(kEnd, 0)}},
      {"a unit without its partner is U+FFFD",
       {Commit(u"a" + std::u16string(1, char16_t(0xDC00)))},
       {Said(kStart), Said(kString), Byte('a'), Byte(0xEF), Byte(0xBF), Byte(0xBD), Said(kResult), Said(kEnd, 0)}},
      {"a cursor-only change announces the cursor alone",
       {Compose(u"ab", 2), Compose(u"ab", 1), Compose(u"ab", 1)},
       {Said(kStart), Said(kString), Said(kCursor), Said(kCursor)}},
      {"an end without a start is announced and leaves nothing composing",
       {Raw(WM_IME_ENDCOMPOSITION)},
       {Said(kEnd, 0)}},
      {"candidate lists: open is announced once opened, each change as about to change then changed",
       {Candidates(0, 9, 3), Candidates(1, 9, 3), CloseCandidates()},
       {Said(kIMEMsgCandidatesOpened), Said(kIMEMsgCandidatesChanging), Said(kIMEMsgCandidatesOpened),
        Said(kIMEMsgCandidatesChanging), Said(kIMEMsgCandidatesOpened), Said(kIMEMsgCandidatesClosed)}},
  };
  for (const sCase& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    Run(c.steps);
    EXPECT_EQ(log, c.want);
    // Leave nothing running for the next case.
    Run({Cancel()});
    if (manager->IsComposing()) Run({Raw(WM_IME_ENDCOMPOSITION)});
    EXPECT_FALSE(manager->IsComposing());
  }
}

TEST_F(IMEManager, CompositionStateByFlags) {
  // Attributes mapped input 1, target converted 2, input error 3, others 0;
  // the cursor clamped to the string.
  Run({Compose(u"abcde", 99, {nJQWin::ATTR_INPUT, nJQWin::ATTR_TARGET_CONVERTED, nJQWin::ATTR_INPUT_ERROR,
                              nJQWin::ATTR_CONVERTED, 9})});
  const sJQIMEComposition* state = manager->GetComposition();
  EXPECT_TRUE(manager->IsComposing());
  ASSERT_EQ(state->length, 5u);
  EXPECT_EQ(std::vector<uint8>(state->attributes, state->attributes + 5), (std::vector<uint8>{1, 2, 3, 0, 0}));
  EXPECT_EQ(state->cursor, 5u);
  EXPECT_EQ(state->codePage, kIMECodePageUTF8);

  // The hook's answers: input-method messages handled, others not; the
  // system's composition window kept hidden.
  bool handled = false;
  manager->HookMessage(Handle(), nJQWin::WM_IME_STARTCOMPOSITION, 0, 0, &handled);
  EXPECT_TRUE(handled) << "a second start is still handled";
  EXPECT_EQ(manager->GetComposition()->length, 5u) << "and changes nothing";
  for (nJQWin::UINT m : {nJQWin::WM_IME_SETCONTEXT, nJQWin::WM_IME_NOTIFY, nJQWin::WM_IME_COMPOSITIONFULL,
                         nJQWin::WM_IME_CHAR}) {
    handled = false;
    manager->HookMessage(Handle(), m, 1, nJQWin::ISC_SHOWUICOMPOSITIONWINDOW, &handled);
    EXPECT_TRUE(handled) << std::hex << m;
  }
  for (nJQWin::UINT m : {nJQWin::WM_INPUTLANGCHANGE, nJQWin::WM_CHAR, nJQWin::WM_KEYDOWN}) {
    handled = true;
    manager->HookMessage(Handle(), m, 0, 0, &handled);
    EXPECT_FALSE(handled) << std::hex << m;
  }

  // Cancelling through the context: the end comes back through the queue.
  log.clear();
  EXPECT_TRUE(manager->CancelComposition(true)) << "keep: nothing";
  Pump();
  EXPECT_TRUE(log.empty());
  EXPECT_TRUE(manager->CancelComposition(false));
  Pump();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), Said(kIMEMsgCompositionEnded, 0));
  EXPECT_FALSE(manager->IsComposing());

  // A string set by the program is stored and handed to the input method.
  const uint16 text[] = {'x', 'y'};
  EXPECT_TRUE(manager->SetCompositionString(text, 2));
  EXPECT_EQ(manager->GetComposition()->length, 2u);
  Pump();
  EXPECT_TRUE(manager->IsComposing());
  EXPECT_TRUE(manager->IsOpen());
  EXPECT_TRUE(manager->SetOpen(false));
  EXPECT_FALSE(manager->IsOpen());
  Pump();
  EXPECT_FALSE(manager->IsComposing()) << "closing gave the composition up";
  EXPECT_TRUE(manager->SetOpen(true));
}

TEST_F(IMEManager, CandidatePagesAndSelection) {
  // Selection 12, page size 9, page start 0: the page moves to 9 and is
  // copied only as far as the 14 entries go; the selection is within it.
  Run({Candidates(12, 9, 14)});
  const sJQIMECandidates* state = manager->GetCandidates();
  EXPECT_TRUE(manager->IsCandidateOpen());
  ASSERT_EQ(state->count, 5u);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(state->strings[0])), u"cj");
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(state->strings[4])), u"cn");
  EXPECT_EQ(state->selected, 3u);

  // Selecting through the context changes the list; past the end is refused.
  EXPECT_FALSE(manager->SelectCandidate(5));
  EXPECT_TRUE(manager->SelectCandidate(0));
  Pump();
  EXPECT_EQ(state->selected, 0u);
  EXPECT_EQ(state->count, 9u) << "selection 0 is on the first page";

  // A code list of one entry is its one code unit.
  sStep code = Candidates(0, 1, 1);
  code.list.style = nJQWin::IME_CAND_CODE;
  code.list.entries = {u"\x3042"};
  Run({code});
  ASSERT_EQ(state->count, 1u);
  EXPECT_EQ(state->strings[0][0], 0x3042);

  EXPECT_TRUE(manager->SetCandidateOpen(true)) << "already open";
  Run({CloseCandidates()});
  EXPECT_FALSE(manager->IsCandidateOpen());
  EXPECT_EQ(state->count, 0u);
  EXPECT_FALSE(manager->SetCandidateOpen(true)) << "the input method holds no list to open";
}

TEST_F(IMEManager, ADisabledManagerHearsNothingAndAnswersWithoutAContext) {
  manager->SetEnabled(false);
  EXPECT_FALSE(manager->IsEnabled());
  EXPECT_EQ(manager->GetWindowHandle(), nullptr);
  Run({Compose(u"ab", 1), Commit(u"c"), Candidates(0, 9, 2)});
  EXPECT_TRUE(log.empty()) << "no WM_IME_* reached it";
  EXPECT_FALSE(manager->IsComposing());
  EXPECT_FALSE(manager->IsOpen());
  EXPECT_FALSE(manager->SetOpen(true));
  EXPECT_TRUE(manager->CancelComposition(false));
  const uint16 text[] = {'x'};
  EXPECT_FALSE(manager->SetCompositionString(text, 1));
  EXPECT_FALSE(manager->SetCandidateOpen(true));
  EXPECT_FALSE(manager->SelectCandidate(0));
  manager->SetEnabled(true);
  EXPECT_EQ(manager->GetWindowHandle(), Handle());
  Run({Cancel(), CloseCandidates()});
}

TEST_F(IMEManager, TypingIntoATextEditThroughAComposition) {
  cIJQFont* font = UseFont(12);
  ASSERT_NE(font, nullptr);
  auto* watcher = new cJQWinIMEWatcher();
  watcher->AddRef();
  framework.RegisterService(watcher);
  ASSERT_TRUE(watcher->Start());
  cJQRefPtr<cJQWinTextEdit> edit(new cJQWinTextEdit(kTextEditFactoryFlags | kTextEditSingleLine));
  edit->SetAreaRect({20, 40, 180, 60});
  ASSERT_TRUE(main->AddChild(static_cast<cIJQWin*>(edit.get())));
  edit->SetText("x", 1, false);
  edit->SetCaretPos(1);
  mgr->SetFocus(static_cast<cIJQWin*>(edit.get()));

  Run({Compose(u"\x304B", 1)});
  ASSERT_NE(watcher->GetCompositionWindow(), nullptr) << "the composition window opened";
  cIJQWin* shown = watcher->GetCompositionWindow()->GetWindow();
  sint32 left = 0, top = 0;
  shown->WindowToScreen(&left, &top);
  const nJQWin::RECT rect = nJQWin::JQHeadlessTextInputRect();
  EXPECT_EQ(rect.left, left) << "the text-input rectangle follows the composition";
  EXPECT_EQ(rect.top, top);
  EXPECT_GT(rect.bottom, rect.top);

  Run({Commit(u"\x304B\xD83D\xDE00")});
  EXPECT_EQ(watcher->GetCompositionWindow(), nullptr) << "closed at the end";
  char text[64] = {};
  uint32 size = sizeof text;
  edit->GetText(text, &size);
  EXPECT_STREQ(text, "x\xE3\x81\x8B\xF0\x9F\x98\x80");
  mgr->ProcessDeleteLater();

  watcher->Stop();
  EXPECT_FALSE(manager->IsEnabled()) << "the watcher's stop disables the manager";
  framework.UnregisterService(watcher);
  watcher->Release();
}

TEST(IMEManagerClasses, BothInputMethodClassesAreMadeAsSystemServices) {
  for (uint32 clsid : {kJQWinIMEManagerClassID, kJQWinIMEWatcherClassID}) {
    cJQRefPtr<cIJQSystemService> service;
    ASSERT_TRUE(JQGetWinClassDirector()->CreateObject(clsid, kIIDJQSystemService, service.AsOutVoid()))
        << std::hex << clsid;
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(service->GetServiceId(), clsid == kJQWinIMEManagerClassID ? kServiceIdIMEManager : kServiceIdIMEWatcher);
  }
  // The manager answers its interface and the window-message hook.
  cJQRefPtr<cIJQSystemService> service;
  ASSERT_TRUE(JQGetWinMgrClassDirector()->CreateObject(kJQWinIMEManagerClassID, kIIDJQSystemService,
                                                      service.AsOutVoid()));
  for (uint32 iid : {kIIDJQWinIMEManager, kIIDJQGraphic4WindowMessageHook, 1u}) {
    void* out = nullptr;
    EXPECT_TRUE(service->QueryInterface(iid, &out)) << std::hex << iid;
    if (out) static_cast<cIJQUnknown*>(out)->Release();
  }
}
