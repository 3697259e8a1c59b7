// The input-method manager on the headless display: scripted compositions,
// results and candidate lists pushed into the output window's queue reach the
// manager's hook and come out as its announcements and as `Character` events
// at the focus window, in one log, in order; the manager's own operations
// through the input context; a disabled manager hearing nothing; typing into
// a text edit through a composition with the watcher's composition window;
// and both input-method classes made through the window-class directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "framework/core/JQCOM.h"
#include "platform/win/JQWinIme.h"
#include "ui/controls/JQWinClassDirector.h"
#include "ui/controls/JQWinControlsIf.h"
#include "ui/controls/JQWinGrid.h"
#include "ui/controls/JQWinTextEntryUtil.h"
#include "ui/manager/JQWinIMEManager.h"
#include "ui/tests/ime_test_support.h"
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

  // Selecting through the context changes the list; past the end of the
  // page is refused. The index is a place on the shown page: 0 is its first
  // candidate "cj" (the tenth of the list), so the page stays where it is.
  EXPECT_FALSE(manager->SelectCandidate(5));
  EXPECT_TRUE(manager->SelectCandidate(0));
  Pump();
  EXPECT_EQ(state->selected, 0u);
  ASSERT_EQ(state->count, 5u) << "the choice is on the second page";
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(state->strings[0])), u"cj");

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
  Run({Compose(u"ab", 1), Commit(u"c\x00E9"), Candidates(0, 9, 2)});
  // No WM_IME_* reached it: nothing announced; what the input method
  // committed is still typed, through the default processing.
  EXPECT_EQ(log, (std::vector<sEntry>{Byte('c'), Byte(0xC3), Byte(0xA9)}));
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

namespace {

// A generated text: code points, a low surrogate standing for a unit alone.
using tChars = std::vector<uint32>;

std::u16string Units(const tChars& chars) {
  std::u16string out;
  for (uint32 c : chars) {
    if (c >= 0x10000) {
      out += char16_t(0xD800 + ((c - 0x10000) >> 10));
      out += char16_t(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += char16_t(c);
    }
  }
  return out;
}

std::string Utf8(const tChars& chars) {
  std::string out;
  for (uint32 c : chars) {
    if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
    imetest::AppendUtf8(out, c);
  }
  return out;
}

// The characters that fit whole in the longest composition a context keeps.
tChars Cut(const tChars& chars) {
  tChars out;
  size_t units = 0;
  for (uint32 c : chars) {
    units += c >= 0x10000 ? 2 : 1;
    if (units > nJQWin::kJQImeMaxComposition) break;
    out.push_back(c);
  }
  return out;
}

uint8 MappedAttribute(nJQWin::BYTE raw) {
  return raw == nJQWin::ATTR_INPUT              ? kIMEAttrInput
         : raw == nJQWin::ATTR_TARGET_CONVERTED ? kIMEAttrTargetConverted
         : raw == nJQWin::ATTR_INPUT_ERROR      ? kIMEAttrInputError
                                                : kIMEAttrNone;
}

// What the rules say the desktop's context, the manager, the watcher's
// windows and the windows that get typed text hold.
struct sImeModel {
  // The context: a composition fed, open, a candidate list fed.
  bool fedComposing = false;
  bool open = true;
  bool listFed = false;
  // The manager's published states.
  bool composing = false;
  tChars text;
  std::vector<uint8> attributes;
  uint32 cursor = 0;
  bool candidatesOpen = false;
  std::vector<std::u16string> page;
  uint32 selected = 0;
  // The candidate window is up; the windows the two serve; the focus; what
  // each window was typed; the main window, which the focus falls to.
  bool candidateWindow = false;
  cIJQWin* compositionServes = nullptr;
  cIJQWin* candidatesServe = nullptr;
  cIJQWin* focus = nullptr;
  std::map<cIJQWin*, std::string> typed;
  cIJQWin* main = nullptr;

  // A window that goes gives a focus that fell to the main window back to
  // the window it served (a destroyed one takes none).
  void Closed(cIJQWin*& serves) {
    if (focus == main && serves) focus = serves;
    serves = nullptr;
  }
  void Destroyed(cIJQWin* window) {
    for (cIJQWin** serves : {&compositionServes, &candidatesServe})
      if (*serves == window) *serves = nullptr;
    typed.erase(window);
    if (focus == window) focus = main;
  }

  void Clear() {
    text.clear();
    attributes.clear();
    cursor = 0;
  }
  void Start() {
    if (composing) return;
    composing = true;
    compositionServes = focus;
    Clear();
  }
  void End() {
    if (composing) Closed(compositionServes);
    composing = false;
    Clear();
  }
  void Compose(const tChars& chars, std::vector<nJQWin::BYTE> raw, sint32 at) {
    if (!fedComposing) {
      open = true;
      Start();
    }
    fedComposing = true;
    text = Cut(chars);
    const size_t units = Units(text).size();
    raw.resize(units, nJQWin::ATTR_INPUT);
    attributes.clear();
    for (nJQWin::BYTE b : raw) attributes.push_back(MappedAttribute(b));
    cursor = uint32(std::clamp<sint32>(at, 0, sint32(units)));
  }
  void Commit(const tChars& chars) {
    // The start only when the context had none running.
    if (!fedComposing) Start();
    typed[focus] += Utf8(chars);
    fedComposing = false;
    End();
  }
  void Cancel() {
    if (!fedComposing) return;
    fedComposing = false;
    End();
  }
  void Candidates(const nJQWin::sJQImeCandidateList& list) {
    if (!listFed) candidatesOpen = true;
    listFed = true;
    if (!candidateWindow) candidatesServe = focus;
    candidateWindow = true;
    page.clear();
    const uint32 count = uint32(list.entries.size());
    if (list.style == nJQWin::IME_CAND_CODE && count == 1) {
      page.push_back(std::u16string(1, list.entries[0].empty() ? u'\0' : list.entries[0][0]));
    }
    uint32 start = list.pageStart;
    if (list.selection < start || list.selection - start >= list.pageSize)
      start = list.pageSize ? list.selection - list.selection % list.pageSize : 0;
    if (page.empty())
      for (uint64 i = start; i < uint64(start) + list.pageSize && i < count; ++i) page.push_back(list.entries[i]);
    selected = list.selection >= start ? list.selection - start : 0;
  }
  void CloseCandidates() {
    listFed = false;
    candidatesOpen = false;
    if (candidateWindow) Closed(candidatesServe);
    candidateWindow = false;
    page.clear();
    selected = 0;
  }
  void SwitchOff() {
    open = false;
    Cancel();
  }
};

}  // namespace

// Seeded random sequences of what the desktop's input method and the user do
// (compositions of every length with pairs and units alone, cursors out of
// range, commits with and without a start, nested starts and ends, cancels,
// candidate lists of no, one, many and more than a page of entries with
// selections past the end, the focus moving between text fields and to a
// window that takes no text, the focused field destroyed, the input method
// switched off), each step compared with the reference above: the manager's
// states, the composition and candidate windows, the focus, and what every
// window was typed (nothing lost, doubled or out of order).
TEST_F(IMEManager, SeededSequencesFollowTheReference) {
  cIJQFont* font = UseFont(12);
  ASSERT_NE(font, nullptr);
  auto* watcher = new cJQWinIMEWatcher();
  watcher->AddRef();
  framework.RegisterService(watcher);
  ASSERT_TRUE(watcher->Start());
  const cJQRect areas[2] = {{20, 40, 180, 60}, {20, 70, 180, 90}};
  cJQRefPtr<cJQWinTextEdit> edits[2];
  auto makeEdit = [&](int k) {
    edits[k] = cJQRefPtr<cJQWinTextEdit>(new cJQWinTextEdit(kTextEditFactoryFlags | kTextEditSingleLine));
    edits[k]->SetAreaRect(areas[k]);
    ASSERT_TRUE(main->AddChild(static_cast<cIJQWin*>(edits[k].get())));
  };
  auto editWin = [&](int k) { return static_cast<cIJQWin*>(edits[k].get()); };
  const uint32 pool[] = {'a', 'k', 'Z', '5', 0xE9, 0x3B1, 0x304B, 0x4E2D, 0xAC00, 0x1F600, 0x20BB7, 0xDC00};
  uint32 pass = 0;
  for (uint32 seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 random(seed);
    auto below = [&](uint32 n) { return n ? uint32(random() % n) : 0u; };
    // A text of every length; with `alone`, units without their partner too.
    auto text = [&](bool alone) {
      static const uint32 lengths[] = {0, 1, 2, 5, 12};
      uint32 n = lengths[below(5)];
      if (below(8) == 0) n = 240 + below(40);  // past what a context keeps
      tChars chars;
      for (uint32 i = 0; i < n; ++i) chars.push_back(pool[below(uint32(std::size(pool)) - (alone ? 0 : 1))]);
      return chars;
    };
    makeEdit(0);
    makeEdit(1);
    sImeModel model;
    model.main = main;
    EXPECT_TRUE(manager->SetOpen(true));
    mgr->SetFocus(editWin(0));
    model.focus = editWin(0);
    log.clear();
    std::vector<std::string> recent;
    for (uint32 step = 0; step < 250; ++step) {
      std::string did;
      switch (below(15)) {
        case 0:
        case 1:
        case 2: {
          const tChars chars = text(true);
          std::vector<nJQWin::BYTE> raw(below(uint32(Units(chars).size()) + 3));
          for (nJQWin::BYTE& b : raw) b = nJQWin::BYTE(std::array<int, 6>{0, 1, 2, 3, 4, 7}[below(6)]);
          const sint32 cursor = sint32(below(uint32(Units(chars).size()) + 8)) - 3;
          did = "compose " + std::to_string(chars.size()) + " at " + std::to_string(cursor);
          ASSERT_TRUE(nJQWin::JQHeadlessPushComposition(Handle(), Units(chars), raw, cursor));
          model.Compose(chars, raw, cursor);
          break;
        }
        case 3:
        case 4: {
          const tChars chars = text(true);
          did = "commit " + std::to_string(chars.size());
          ASSERT_TRUE(nJQWin::JQHeadlessPushResult(Handle(), Units(chars)));
          model.Commit(chars);
          break;
        }
        case 5:
          did = "cancel";
          ASSERT_TRUE(nJQWin::JQHeadlessPushCancel(Handle()));
          model.Cancel();
          break;
        case 6:
          did = below(2) ? "start" : "end";
          ASSERT_TRUE(nJQWin::JQHeadlessPushInput(
              Handle(), did == "start" ? nJQWin::WM_IME_STARTCOMPOSITION : nJQWin::WM_IME_ENDCOMPOSITION, 0, 0));
          if (did == "start")
            model.Start();
          else
            model.End();
          break;
        case 7: {
          nJQWin::sJQImeCandidateList list;
          static const uint32 counts[] = {0, 1, 3, 9, 14, 30};
          const uint32 count = counts[below(6)];
          for (uint32 i = 0; i < count; ++i) list.entries.push_back(Units(tChars(1 + below(3), pool[below(11)])));
          list.pageSize = below(6) == 0 ? 0 : 1 + below(9);
          list.pageStart = below(count + 2);
          list.selection = below(count + 4);
          if (count == 1 && below(3) == 0) list.style = nJQWin::IME_CAND_CODE;
          did = "candidates " + std::to_string(count) + " page " + std::to_string(list.pageSize) + " sel " +
                std::to_string(list.selection);
          ASSERT_TRUE(nJQWin::JQHeadlessPushCandidates(Handle(), 0, list));
          model.Candidates(list);
          break;
        }
        case 8:
          did = "close candidates";
          ASSERT_TRUE(nJQWin::JQHeadlessPushCloseCandidates(Handle()));
          model.CloseCandidates();
          break;
        case 9: {
          cIJQWin* to = std::array<cIJQWin*, 3>{editWin(0), editWin(1), focus}[below(3)];
          did = "focus";
          mgr->SetFocus(to);
          model.focus = to;
          break;
        }
        case 10: {
          int k = model.focus == editWin(0) ? 0 : model.focus == editWin(1) ? 1 : -1;
          if (k < 0) continue;
          did = "destroy the focused field";
          mgr->DeleteWindowNow(editWin(k));
          model.Destroyed(editWin(k));
          makeEdit(k);
          break;
        }
        case 11: {
          did = "focus check";
          for (int i = 0; i < 8; ++i) watcher->Tick(pass++);
          const bool takesText = model.focus == editWin(0) || model.focus == editWin(1);
          if (!takesText && model.open) model.SwitchOff();
          break;
        }
        case 12:
          did = below(2) ? "switch off" : "switch on";
          EXPECT_TRUE(manager->SetOpen(did == "switch on"));
          if (did == "switch on")
            model.open = true;
          else
            model.SwitchOff();
          break;
        case 13:
          // The program gives the composition up: through the context, when one runs there.
          did = "cancel by the program";
          EXPECT_TRUE(manager->CancelComposition(false));
          if (model.composing) model.Cancel();
          break;
        default: {
          const tChars chars = text(false);
          did = "type " + std::to_string(chars.size());
          Type(Units(chars));
          model.typed[model.focus] += Utf8(chars);
          break;
        }
      }
      Deliver();
      mgr->ProcessDeleteLater();
      if (step % 16 == 0) Frame();
      auto name = [&](cIJQWin* w) -> std::string {
        return w == editWin(0) ? "A" : w == editWin(1) ? "B" : w == focus ? "log" : w == main ? "main" : "other";
      };
      recent.push_back(did + " (focus " + name(mgr->GetFocus()) + ")");
      if (recent.size() > 12) recent.erase(recent.begin());
      std::string steps;
      for (const std::string& r : recent) steps += "\n  " + r;
      SCOPED_TRACE(testing::Message() << "step " << step << ", the last steps:" << steps);

      // The manager's states.
      ASSERT_EQ(manager->IsComposing(), model.composing);
      EXPECT_EQ(manager->IsOpen(), model.open);
      const sJQIMEComposition* state = manager->GetComposition();
      const std::u16string units = Units(model.text);
      ASSERT_EQ(state->length, units.size());
      if (units.empty()) {
        EXPECT_EQ(state->characters, nullptr);
      } else {
        ASSERT_NE(state->characters, nullptr);
        EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(state->characters), state->length), units);
        EXPECT_EQ(state->characters[state->length], 0);
        EXPECT_EQ(std::vector<uint8>(state->attributes, state->attributes + state->length), model.attributes);
      }
      EXPECT_EQ(state->cursor, model.cursor);
      const sJQIMECandidates* candidates = manager->GetCandidates();
      EXPECT_EQ(manager->IsCandidateOpen(), model.candidatesOpen);
      ASSERT_EQ(candidates->count, model.page.size());
      for (uint32 i = 0; i < candidates->count; ++i)
        EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(candidates->strings[i])),
                  std::u16string(model.page[i].c_str()));
      EXPECT_EQ(candidates->selected, model.selected);

      // The composition window: up while composing, showing the string.
      cIJQWinIMEComposition* composition = watcher->GetCompositionWindow();
      ASSERT_EQ(composition != nullptr, model.composing);
      if (composition) {
        char shown[2048] = {};
        uint32 size = sizeof shown;
        composition->GetText(shown, &size);
        const std::string want = Utf8(model.text);
        EXPECT_EQ(std::string(shown), want);
        if (!want.empty()) {
          nJQTextEntry::cUTF8Scope scope(composition->GetFont());
          EXPECT_EQ(composition->GetWindow()->GetWidth(),
                    nJQTextEntry::Measure(composition->GetFont(), want.data(), uint32(want.size())) + 4);
        }
        // Over the caret of the field it serves; at (2, 2) of a window that takes no text.
        cIJQWin* shownAt = composition->GetWindow();
        EXPECT_EQ(shownAt->GetParent(), main);
        for (int k = 0; k < 2; ++k) {
          if (model.compositionServes != editWin(k)) continue;
          sint32 caretY = 0;
          edits[k]->PointFromLineCol(0, 0, nullptr, &caretY);
          EXPECT_EQ(shownAt->GetTop(), areas[k].top + caretY);
          EXPECT_GE(shownAt->GetLeft(), areas[k].left);
          EXPECT_LE(shownAt->GetLeft(), areas[k].right);
        }
        for (cIJQWin* w : {static_cast<cIJQWin*>(focus), main}) {
          if (model.compositionServes != w) continue;
          EXPECT_EQ(shownAt->GetLeft(), (w == main ? 0 : w->GetLeft()) + 2);
          EXPECT_EQ(shownAt->GetTop(), (w == main ? 0 : w->GetTop()) + 2);
        }
      } else {
        EXPECT_EQ(main->FindChildByID(kIMECompositionWindowID), nullptr);
      }
      // The candidate window: the page, numbered, the selection shown, inside the main window.
      cIJQWinIMECandidates* list = watcher->GetCandidateWindow();
      ASSERT_EQ(list != nullptr, model.candidateWindow);
      if (list) {
        cJQWinGrid* grid = static_cast<cJQWinIMECandidates*>(list)->GetGrid();
        ASSERT_NE(grid, nullptr);
        cJQRect used;
        const uint32 rows = grid->GetUsedRange(&used) ? uint32(used.bottom + 1) : 0u;
        EXPECT_EQ(rows, model.page.size());
        for (uint32 i = 0; i < rows && i < model.page.size(); ++i) {
          cJQString cell;
          ASSERT_TRUE(grid->GetCellText(0, sint32(i), &cell));
          EXPECT_EQ(cell.StdString(), std::to_string(i + 1));
          ASSERT_TRUE(grid->GetCellText(1, sint32(i), &cell));
          // The page's pairs as whole code points.
          const std::u16string& p = model.page[i];
          tChars chars;
          for (size_t at = 0; at < p.size() && p[at]; ++at) {
            if (p[at] >= 0xD800 && p[at] <= 0xDBFF && at + 1 < p.size() && p[at + 1] >= 0xDC00 && p[at + 1] <= 0xDFFF) {
              chars.push_back(0x10000 + ((uint32(p[at]) - 0xD800) << 10) + (uint32(p[at + 1]) - 0xDC00));
              ++at;
            } else {
              chars.push_back(p[at]);
            }
          }
          EXPECT_EQ(cell.StdString(), Utf8(chars)) << i;
        }
        if (model.selected < model.page.size()) {
          EXPECT_TRUE(grid->IsSelected(1, sint32(model.selected)));
          EXPECT_TRUE(grid->IsCellVisible(1, sint32(model.selected)));
        }
        // Below the field it serves, moved up and left only as the main window
        // needed (a list that shrinks stays where a longer one was moved).
        cIJQWin* w = list->GetWindow();
        EXPECT_LT(w->GetRight(), main->GetWidth());
        EXPECT_LT(w->GetBottom(), main->GetHeight());
        for (int k = 0; k < 2; ++k) {
          if (model.candidatesServe != editWin(k)) continue;
          EXPECT_LE(w->GetLeft(), areas[k].left);
          EXPECT_LE(w->GetTop(), areas[k].bottom + 2);
        }
      } else {
        EXPECT_EQ(main->FindChildByID(kIMECandidatesWindowID), nullptr);
      }

      // The focus stays where the user put it; every window has what it was typed.
      EXPECT_EQ(mgr->GetFocus(), model.focus);
      for (int k = 0; k < 2; ++k)
        EXPECT_EQ(std::string(edits[k]->GetTextData(), edits[k]->GetTextLength()), model.typed[editWin(k)]) << k;
      std::string bytes;
      for (const sEntry& e : log)
        if (e.id == 0) bytes += char(e.word);
      EXPECT_EQ(bytes, model.typed[focus]);
      if (HasFailure()) break;
    }
    // Nothing left running for the next seed.
    Run({Cancel(), CloseCandidates(), Raw(nJQWin::WM_IME_ENDCOMPOSITION)});
    mgr->ProcessDeleteLater();
    for (int k = 0; k < 2; ++k) mgr->DeleteWindowNow(editWin(k));
    mgr->SetFocus(focus);
    if (HasFailure()) break;
  }
  watcher->Stop();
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
