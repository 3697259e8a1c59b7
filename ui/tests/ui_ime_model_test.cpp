// The input-method manager and watcher against a model of their rules, driven
// through the headless display's input-method feeds and the framework's tick
// pass. The model predicts every announcement a listener hears: its id, that
// its first word is the manager's state, its other words, and what the state
// holds when it arrives; and the bytes typed into a window that takes no
// text, in one log with the announcements. Several feeds wait in the queue
// at once (a start, compositions, a commit and the next composition in one
// pump); the program's own calls (opening, closing and cancelling, choosing
// a candidate, setting the string) are mixed in; the focus moves between two
// text fields, a window that takes no text and the main window; the focused
// field is destroyed mid-composition; and the watcher's focus check runs on
// the tick pass, every fourth tick, every eighth while the focus stays,
// asking for the composition position (answered or not) and closing the
// input method off the text fields. After every pump the composition and
// candidate windows in the main window, the text the composition window
// shows, the focus and what each field was typed are compared too.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/win/JQWinIme.h"
#include "ui/controls/JQWinGrid.h"
#include "ui/controls/JQWinTextEntryUtil.h"
#include "ui/manager/JQWinIMEManager.h"
#include "ui/tests/ime_test_support.h"
#include "ui/tests/support/UIControlsStack.h"

using namespace nUITest;

namespace {

using nJQWin::BYTE;
using nJQWin::DWORD;
using nJQWin::LONG;
using nJQWin::sJQImeCandidateList;

// What a listener heard: an announcement, or a byte typed into the log window.
struct sHeard {
  uint32 id = 0;      // 0 for a byte
  uint32 byte = 0;
  bool stateWord = true;  // p1 is the manager's state for the id (0 where it has none)
  uint32 p2 = 0;      // the start's p2 read through its pointer
  uint32 p3 = 0;
  bool composing = false;
  std::u16string text;
  uint32 cursor = 0;
  std::vector<std::u16string> candidates;
  uint32 selected = 0;
  bool operator==(const sHeard& o) const {
    return id == o.id && byte == o.byte && stateWord == o.stateWord && p2 == o.p2 && p3 == o.p3 &&
           composing == o.composing && text == o.text && cursor == o.cursor && candidates == o.candidates &&
           selected == o.selected;
  }
};
std::ostream& operator<<(std::ostream& out, const sHeard& h) {
  out << std::hex << "{" << h.id;
  if (!h.id) return out << " byte " << h.byte << "}";
  out << (h.stateWord ? "" : " WRONG-P1") << " p2 " << h.p2 << " p3 " << h.p3 << (h.composing ? " composing" : "");
  out << std::dec << " text " << h.text.size() << " cursor " << h.cursor << " candidates " << h.candidates.size()
      << " sel " << h.selected << "}";
  return out;
}

bool IsCompositionId(uint32 id) {
  return id == kIMEMsgCompositionStarted || id == kIMEMsgCompositionEnded || id == kIMEMsgCompositionChanged ||
         id == kIMEMsgCursorChanged || id == kIMEMsgResultDelivered;
}

constexpr uint32 kHeardIds[] = {kIMEMsgCompositionStarted, kIMEMsgCompositionEnded,   kIMEMsgCompositionChanged,
                                kIMEMsgCursorChanged,      kIMEMsgResultDelivered,    kIMEMsgCandidatesChanging,
                                kIMEMsgCandidatesOpened,   kIMEMsgCandidatesClosed};

std::u16string Terminated(const uint16* units) {
  return units ? std::u16string(reinterpret_cast<const char16_t*>(units)) : std::u16string();
}

// UTF-16 to UTF-8, a pair as one character and a unit alone as U+FFFD.
std::string Utf8(const std::u16string& units) {
  std::string out;
  for (size_t i = 0; i < units.size(); ++i) {
    uint32 c = units[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (uint32(units[++i]) - 0xDC00);
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    imetest::AppendUtf8(out, c);
  }
  return out;
}

struct cRecorder final : cIJQValueMessageListener {
  bool QueryInterface(uint32, void**) override { return false; }
  uint32 AddRef() override { return 2; }
  uint32 Release() override { return 1; }
  bool DoMessage(cJQValueMessage* m) override {
    sHeard h;
    h.id = m->mnType;
    const sJQIMEComposition* composition = manager->GetComposition();
    const sJQIMECandidates* candidates = manager->GetCandidates();
    if (IsCompositionId(h.id)) {
      h.stateWord = m->mnWord1 == JQValueWord(composition);
    } else if (h.id == kIMEMsgCandidatesChanging) {
      h.stateWord = m->mnWord1 == 0;
    } else {
      h.stateWord = m->mnWord1 == JQValueWord(candidates);
    }
    h.p2 = h.id == kIMEMsgCompositionStarted ? (m->mnWord2 ? *reinterpret_cast<const uint32*>(m->mnWord2) : 0xBAD)
                                             : uint32(m->mnWord2);
    h.p3 = uint32(m->mnWord3);
    h.composing = manager->IsComposing();
    h.text = composition->characters ? std::u16string(reinterpret_cast<const char16_t*>(composition->characters),
                                                      composition->length)
                                     : std::u16string();
    h.cursor = composition->cursor;
    for (uint32 i = 0; candidates->strings && i < candidates->count; ++i)
      h.candidates.push_back(Terminated(candidates->strings[i]));
    h.selected = candidates->selected;
    log->push_back(h);
    return false;
  }
  cJQWinIMEManager* manager = nullptr;
  std::vector<sHeard>* log = nullptr;
};

// Counts the watcher's position queries and answers them when told to.
struct cPositionQuery final : cIJQValueMessageListener {
  bool QueryInterface(uint32, void**) override { return false; }
  uint32 AddRef() override { return 2; }
  uint32 Release() override { return 1; }
  bool DoMessage(cJQValueMessage* m) override {
    ++asked;
    if (!answer) return false;
    m->mnWord1 = 1;
    m->mnWord2 = JQValueWord(x);
    m->mnWord3 = JQValueWord(y);
    return true;
  }
  uint32 asked = 0;
  bool answer = false;
  sint32 x = 0, y = 0;
};

uint8 Mapped(BYTE raw) {
  return raw == nJQWin::ATTR_INPUT              ? kIMEAttrInput
         : raw == nJQWin::ATTR_TARGET_CONVERTED ? kIMEAttrTargetConverted
         : raw == nJQWin::ATTR_INPUT_ERROR      ? kIMEAttrInputError
                                                : kIMEAttrNone;
}

// The rules of the desktop's input context (as the headless feeds send its
// messages), the manager, the watcher and its two windows, and the focus.
struct sModel {
  // The context.
  bool fed = false;  // a composition was fed and not ended
  bool open = true;
  std::map<DWORD, sJQImeCandidateList> lists;
  // The manager.
  bool composing = false, pending = false, candidatesOpen = false;
  std::u16string text;
  std::vector<uint8> attributes;
  uint32 cursor = 0;
  std::vector<std::u16string> page;
  std::vector<std::pair<DWORD, DWORD>> sources;  // list and entry of each candidate
  uint32 selected = 0;
  // The watcher.
  bool compositionWindow = false, candidateWindow = false;
  bool showComposition = true, showCandidates = true;
  cIJQWin* compositionServes = nullptr;
  // The field the composition window remembers (kept when it is destroyed)
  // and the composition window itself while it holds the focus.
  cIJQWin* compositionRemembers = nullptr;
  bool rememberedGone = false;
  cIJQWin* compositionFocused = nullptr;
  cIJQWin* candidatesServe = nullptr;
  uint32 ticks = 0;
  cIJQWin* lastFocus = nullptr;
  uint32 queries = 0;
  sint32 posX = INT_MAX, posY = INT_MAX;
  // The windows.
  cIJQWin* focus = nullptr;
  cIJQWin* main = nullptr;
  cIJQWin* logWin = nullptr;
  std::vector<cIJQWin*> fields;  // the windows that take text
  std::map<cIJQWin*, std::string> typed;
  std::vector<sHeard> heard;

  void Say(uint32 id, uint32 p2 = 0) {
    sHeard h;
    h.id = id;
    h.p2 = p2;
    h.composing = composing;
    h.text = text;
    h.cursor = cursor;
    for (const std::u16string& p : page) h.candidates.push_back(std::u16string(p.c_str()));
    h.selected = selected;
    heard.push_back(h);
  }
  // A window of the watcher goes: a focus that fell to the main window goes
  // back to the window it served.
  // The composition window with the focus gives it back to its field, or,
  // with the field gone, to nobody but the main window.
  void Closed(cIJQWin*& serves) {
    if (compositionFocused && focus == compositionFocused && &serves == &compositionServes)
      focus = rememberedGone ? main : compositionRemembers;
    else if (focus == main && serves)
      focus = serves;
    serves = nullptr;
    if (&serves == &compositionServes) {
      // A candidate window that served the composition window has nothing
      // to give the focus back to.
      if (compositionFocused && candidatesServe == compositionFocused) candidatesServe = nullptr;
      compositionFocused = nullptr;
    }
  }
  // Typed bytes reach the focus window; the composition window passes them
  // on to the field it remembers.
  void Typed(const std::string& bytes) {
    cIJQWin* to = focus;
    if (compositionFocused && focus == compositionFocused) {
      if (rememberedGone) return;
      to = compositionRemembers;
    }
    typed[to] += bytes;
    if (to == logWin)
      for (char b : bytes) {
        sHeard h;
        h.id = 0;
        h.byte = uint8(b);
        heard.push_back(h);
      }
  }
  bool TakesText(cIJQWin* w) const {
    return (w && w == compositionFocused) || std::find(fields.begin(), fields.end(), w) != fields.end();
  }
  void Destroyed(cIJQWin* window) {
    if (window == compositionRemembers) rememberedGone = true;
    for (cIJQWin** serves : {&compositionServes, &candidatesServe})
      if (*serves == window) *serves = nullptr;
    if (focus == window) focus = main;
    fields.erase(std::remove(fields.begin(), fields.end(), window), fields.end());
  }

  // The manager's handling of each message.
  void Start() {
    if (composing) return;
    text.clear();
    attributes.clear();
    cursor = 0;
    composing = true;
    Say(kIMEMsgCompositionStarted, 1);
    if (showComposition && !compositionWindow) {
      compositionWindow = true;
      compositionServes = focus;
      compositionRemembers = focus;
      rememberedGone = false;
    }
  }
  void End() {
    Say(kIMEMsgCompositionEnded, pending ? 1 : 0);
    if (compositionWindow) Closed(compositionServes);
    compositionWindow = false;
    text.clear();
    attributes.clear();
    cursor = 0;
    composing = false;
  }
  // A composition message: the string, attributes and cursor, or a result.
  void Composition(bool result, const std::u16string& units, const std::vector<BYTE>& raw, LONG at) {
    const std::u16string oldText = text;
    const uint32 oldCursor = cursor;
    if (!result) {
      attributes.clear();
      for (BYTE b : raw) attributes.push_back(Mapped(b));
      text = units;
      if (attributes.size() < text.size()) attributes.resize(text.size(), kIMEAttrNone);
      cursor = uint32(std::clamp<LONG>(at, 0, LONG(text.size())));
    } else {
      text = units;
      if (attributes.size() < text.size()) attributes.resize(text.size(), kIMEAttrNone);
      pending = true;
    }
    cursor = std::min<uint32>(cursor, uint32(text.size()));
    if (text != oldText) Say(kIMEMsgCompositionChanged);
    if (cursor != oldCursor) Say(kIMEMsgCursorChanged);
    if (pending) {
      Typed(Utf8(text));
      Say(kIMEMsgResultDelivered);
      pending = false;
    }
  }
  void ReadList(DWORD index) {
    page.clear();
    sources.clear();
    auto it = lists.find(index);
    if (it == lists.end()) return;
    const sJQImeCandidateList& l = it->second;
    const uint32 count = uint32(l.entries.size());
    uint32 start = l.pageStart;
    if (l.selection < start || l.selection - start >= l.pageSize)
      start = l.pageSize ? l.selection - l.selection % l.pageSize : 0;
    if (l.style == nJQWin::IME_CAND_CODE && count == 1) {
      page.push_back(std::u16string(1, l.entries[0][0]));
      sources.push_back({index, 0});
    } else {
      for (uint64 i = start; i < uint64(start) + l.pageSize && i < count; ++i) {
        page.push_back(l.entries[i]);
        sources.push_back({index, DWORD(i)});
      }
    }
    selected = l.selection >= start ? l.selection - start : 0;
  }
  void NotifyOpen(DWORD index) {
    ReadList(index);
    candidatesOpen = true;
    Say(kIMEMsgCandidatesOpened);
  }
  void NotifyChange(DWORD index) {
    ReadList(index);
    Say(kIMEMsgCandidatesChanging);
    if (showCandidates && !candidateWindow) {
      candidateWindow = true;
      candidatesServe = focus;
    }
    Say(kIMEMsgCandidatesOpened);
  }
  void NotifyClose() {
    Say(kIMEMsgCandidatesClosed);
    if (candidateWindow) Closed(candidatesServe);
    candidateWindow = false;
    page.clear();
    sources.clear();
    selected = 0;
    candidatesOpen = false;
  }

  // What the context sends for each feed.
  static void Fit(std::u16string& units, std::vector<BYTE>& raw, LONG& at) {
    if (units.size() > nJQWin::kJQImeMaxComposition) {
      size_t keep = nJQWin::kJQImeMaxComposition;
      if (units[keep - 1] >= 0xD800 && units[keep - 1] <= 0xDBFF) --keep;
      units.resize(keep);
    }
    raw.resize(units.size(), nJQWin::ATTR_INPUT);
    at = std::clamp<LONG>(at, 0, LONG(units.size()));
  }
  void FeedComposition(std::u16string units, std::vector<BYTE> raw, LONG at) {
    Fit(units, raw, at);
    if (!fed) {
      open = true;
      fed = true;
      Start();
    }
    Composition(false, units, raw, at);
  }
  void FeedResult(const std::u16string& units) {
    if (!fed) {
      fed = true;
      Start();
    }
    Composition(true, units, {}, 0);
    fed = false;
    End();
  }
  void FeedCancel() {
    if (!fed) return;
    Composition(false, {}, {}, 0);
    fed = false;
    End();
  }
  void FeedCandidates(DWORD index, const sJQImeCandidateList& list) {
    const bool known = lists.count(index) != 0;
    lists[index] = list;
    if (!known) NotifyOpen(index);
    NotifyChange(index);
  }
  void FeedClose() {
    lists.clear();
    NotifyClose();
  }

  // The program's calls.
  bool SetOpen(bool on) {
    open = on;
    if (!on) FeedCancel();
    return true;
  }
  bool CancelComposition() {
    if (composing) FeedCancel();
    return true;
  }
  bool SelectCandidate(uint32 index) {
    if (index >= page.size()) return false;
    const auto [list, entry] = sources[index];
    auto it = lists.find(list);
    if (it == lists.end() || entry >= it->second.entries.size()) return false;
    sJQImeCandidateList chosen = it->second;
    chosen.selection = entry;
    FeedCandidates(list, chosen);
    return true;
  }
  bool SetCandidateOpen(bool on) {
    if (on == candidatesOpen) return true;
    if (!lists.count(0)) return false;
    if (on)
      NotifyOpen(0);
    else
      FeedClose();
    return true;
  }
  // The string is stored at once; a running composition hears of it then,
  // since the input method's report of it finds nothing changed.
  bool SetCompositionString(const std::u16string& units) {
    const std::u16string oldText = text;
    const uint32 oldCursor = cursor;
    text = units;
    attributes.resize(text.size(), kIMEAttrNone);
    cursor = std::min<uint32>(cursor, uint32(text.size()));
    if (composing && text != oldText) Say(kIMEMsgCompositionChanged);
    if (composing && cursor != oldCursor) Say(kIMEMsgCursorChanged);
    FeedComposition(units, {}, LONG(units.size()));
    return true;
  }

  // One tick of the watcher's focus check.
  void Tick(bool answered, sint32 x, sint32 y) {
    ++ticks;
    if (ticks % 4 != 0) return;
    if (focus == lastFocus && ticks % 8 != 0) return;
    lastFocus = focus;
    posX = posY = INT_MAX;
    if (TakesText(focus)) return;
    ++queries;
    if (answered) {
      posX = x;
      posY = y;
    } else if (open) {
      SetOpen(false);
    }
  }
};

class IMEModel : public testing::Test, protected cUIControlsStack {
 protected:
  void SetUp() override {
    StartControls(220, 140);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_NE(UseFont(12), nullptr);
    manager = new cJQWinIMEManager();
    manager->AddRef();
    framework.RegisterService(manager);
    ASSERT_TRUE(manager->Start());
    watcher = new cJQWinIMEWatcher();
    watcher->AddRef();
    framework.RegisterService(watcher);
    ASSERT_TRUE(watcher->Start());
    recorder.manager = manager;
    recorder.log = &log;
    for (uint32 id : kHeardIds) valueServer->AddListener(&recorder, id);
    valueServer->AddListener(&query, kIMEQueryCompositionPos);
    logWin = new cLogWin(9, {150, 100, 200, 130});
    logWin->AddRef();
    main->AddChild(logWin);
    logWin->onMessage = [this](cLogWin*, cJQWinMessage* m) {
      if (m->type == kWinMsgCharacter) {
        sHeard h;
        h.id = 0;
        h.byte = uint8(m->p1);
        log.push_back(h);
      }
    };
  }
  void TearDown() override {
    for (uint32 id : kHeardIds) valueServer->RemoveListener(&recorder, id);
    valueServer->RemoveListener(&query, kIMEQueryCompositionPos);
    imetest::StopAndUnregister(framework, watcher);
    imetest::StopAndUnregister(framework, manager);
    if (logWin) logWin->Release();
    StopControls();
  }

  // The windows of an id among the main window's children.
  uint32 ChildrenWithID(uint32 id) {
    struct sCount {
      uint32 id, n;
    } count{id, 0};
    main->ForEachChild(
        kIIDJQWin,
        [](cIJQWin*, uint32 childId, void*, void* user) {
          auto* c = static_cast<sCount*>(user);
          if (childId == c->id) ++c->n;
          return true;
        },
        &count);
    return count.n;
  }

  cJQWinIMEManager* manager = nullptr;
  cJQWinIMEWatcher* watcher = nullptr;
  cLogWin* logWin = nullptr;
  cRecorder recorder;
  cPositionQuery query;
  std::vector<sHeard> log;
};

}  // namespace

TEST_F(IMEModel, SeededSequencesAnnounceWhatTheRulesSay) {
  const cJQRect areas[2] = {{20, 20, 200, 40}, {20, 60, 200, 80}};
  cJQRefPtr<cJQWinTextEdit> edits[2];
  auto editWin = [&](int k) { return static_cast<cIJQWin*>(edits[k].get()); };
  const char16_t pool[] = {u'a', u'k', u'Z', u'5', 0xE9, 0x3B1, 0x304B, 0x4E2D, 0xAC00, 0xD83D, 0xDE00, 0xDC00};
  uint32 batches = 0, heardTotal = 0;
  uint32 ticksSoFar = 0;
  cIJQWin* lastFocusSoFar = nullptr;
  sint32 posSoFar[2] = {INT_MAX, INT_MAX};
  for (uint32 seed = 1; seed <= 24; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 random(seed * 7919u);
    auto below = [&](uint32 n) { return n ? uint32(random() % n) : 0u; };
    auto units = [&](uint32 most) {
      std::u16string s;
      const uint32 n = below(8) == 0 ? 250 + below(20) : below(most + 1);
      for (uint32 i = 0; i < n; ++i) {
        const char16_t u = pool[below(uint32(std::size(pool)))];
        if (u == 0xD83D) {
          s += u'\xD83D';
          s += u'\xDE00';
        } else {
          s += u;
        }
      }
      return s;
    };
    sModel model;
    model.main = main;
    model.logWin = logWin;
    auto makeEdit = [&](int k) {
      edits[k] = cJQRefPtr<cJQWinTextEdit>(new cJQWinTextEdit(kTextEditFactoryFlags | kTextEditSingleLine));
      edits[k]->SetAreaRect(areas[k]);
      ASSERT_TRUE(main->AddChild(editWin(k)));
      model.fields.push_back(editWin(k));
    };
    makeEdit(0);
    makeEdit(1);
    // The watcher's counter, last focus and position carry over from seed to seed.
    model.ticks = ticksSoFar;
    model.lastFocus = lastFocusSoFar;
    model.posX = posSoFar[0];
    model.posY = posSoFar[1];
    model.queries = query.asked;
    ASSERT_TRUE(manager->SetOpen(true));
    mgr->SetFocus(editWin(0));
    model.focus = editWin(0);
    Deliver();
    log.clear();
    std::vector<std::string> recent;
    bool queued = false;

    auto check = [&](const std::string& what) {
      Deliver();
      mgr->ProcessDeleteLater();
      ++batches;
      auto name = [&](cIJQWin* w) -> std::string {
        cIJQWinIMEComposition* composition = watcher->GetCompositionWindow();
        cIJQWinIMECandidates* list = watcher->GetCandidateWindow();
        return w == editWin(0)                                  ? "A"
               : w == editWin(1)                                ? "B"
               : w == logWin                                    ? "log"
               : w == main                                      ? "main"
               : !w                                             ? "none"
               : composition && w == composition->GetWindow()   ? "composition"
               : list && w == list->GetWindow()                 ? "candidates"
                                                                : "other";
      };
      recent.push_back(what + " (focus " + name(mgr->GetFocus()) + ", model " + name(model.focus) + ")");
      if (recent.size() > 8) recent.erase(recent.begin());
      std::string steps;
      for (const std::string& r : recent) steps += "\n  " + r;
      SCOPED_TRACE(testing::Message() << "batch " << batches << ", the last ones:" << steps);
      heardTotal += uint32(log.size());
      EXPECT_EQ(log, model.heard);
      log.clear();
      model.heard.clear();
      ASSERT_EQ(manager->IsComposing(), model.composing);
      EXPECT_EQ(manager->IsOpen(), model.open);
      const sJQIMEComposition* state = manager->GetComposition();
      ASSERT_EQ(state->length, model.text.size());
      if (state->length) {
        EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(state->characters), state->length), model.text);
        EXPECT_EQ(std::vector<uint8>(state->attributes, state->attributes + state->length),
                  std::vector<uint8>(model.attributes.begin(), model.attributes.begin() + state->length));
      }
      EXPECT_EQ(state->cursor, model.cursor);
      EXPECT_EQ(manager->IsCandidateOpen(), model.candidatesOpen);
      const sJQIMECandidates* candidates = manager->GetCandidates();
      ASSERT_EQ(candidates->count, model.page.size());
      EXPECT_EQ(candidates->selected, model.selected);
      // The watcher's windows: one each at most, while the rules keep them.
      ASSERT_EQ(ChildrenWithID(kIMECompositionWindowID), model.compositionWindow ? 1u : 0u);
      ASSERT_EQ(ChildrenWithID(kIMECandidatesWindowID), model.candidateWindow ? 1u : 0u);
      ASSERT_EQ(watcher->GetCompositionWindow() != nullptr, model.compositionWindow);
      ASSERT_EQ(watcher->GetCandidateWindow() != nullptr, model.candidateWindow);
      if (cIJQWinIMEComposition* composition = watcher->GetCompositionWindow()) {
        EXPECT_EQ(main->FindChildByID(kIMECompositionWindowID), composition->GetWindow());
        std::vector<char> shown(4096, 0);
        uint32 size = uint32(shown.size());
        composition->GetText(shown.data(), &size);
        EXPECT_EQ(std::string(shown.data()), Utf8(model.text)) << "the composition window shows the string";
      }
      if (cIJQWinIMECandidates* list = watcher->GetCandidateWindow()) {
        cJQRect used;
        cJQWinGrid* grid = static_cast<cJQWinIMECandidates*>(list)->GetGrid();
        ASSERT_NE(grid, nullptr);
        const uint32 rows = grid->GetUsedRange(&used) ? uint32(used.bottom + 1) : 0u;
        EXPECT_EQ(rows, model.page.size());
        // Numbered from 1; the selected candidate selected, when it is on the page.
        for (uint32 i = 0; i < rows; ++i) {
          cJQString number;
          ASSERT_TRUE(grid->GetCellText(0, sint32(i), &number));
          EXPECT_EQ(number.StdString(), std::to_string(i + 1));
          EXPECT_EQ(grid->IsSelected(1, sint32(i)), i == model.selected) << "row " << i;
        }
      }
      EXPECT_EQ(mgr->GetFocus(), model.focus);
      for (int k = 0; k < 2; ++k)
        EXPECT_EQ(std::string(edits[k]->GetTextData(), edits[k]->GetTextLength()), model.typed[editWin(k)]) << k;
      EXPECT_EQ(query.asked, model.queries);
      EXPECT_EQ(watcher->GetCompositionX(), model.posX);
      EXPECT_EQ(watcher->GetCompositionY(), model.posY);
    };
    // The program's calls and the user's moves see an empty queue.
    auto flush = [&](const std::string& what) {
      if (queued) check(what);
      queued = false;
    };

    for (uint32 step = 0; step < 160 && !HasFatalFailure(); ++step) {
      const uint32 op = below(22);
      std::string did;
      if (op <= 8) {
        // Feeds of the desktop's input method, queued together.
        switch (op) {
          case 0:
          case 1:
          case 2: {
            std::u16string s = units(6);
            std::vector<BYTE> raw(below(uint32(s.size()) + 3));
            for (BYTE& b : raw) b = BYTE(below(6));
            const LONG at = LONG(below(uint32(s.size()) + 6)) - 2;
            did = "compose " + std::to_string(s.size()) + " at " + std::to_string(at);
            ASSERT_TRUE(nJQWin::JQHeadlessPushComposition(Handle(), s, raw, at));
            model.FeedComposition(s, raw, at);
            break;
          }
          case 3:
          case 4: {
            const std::u16string s = units(4);
            did = "commit " + std::to_string(s.size());
            ASSERT_TRUE(nJQWin::JQHeadlessPushResult(Handle(), s));
            model.FeedResult(s);
            break;
          }
          case 5:
            did = "cancel";
            ASSERT_TRUE(nJQWin::JQHeadlessPushCancel(Handle()));
            model.FeedCancel();
            break;
          case 6: {
            sJQImeCandidateList list;
            static const uint32 counts[] = {0, 1, 2, 9, 10, 21};
            const uint32 count = counts[below(6)];
            for (uint32 i = 0; i < count; ++i) list.entries.push_back(u"c" + std::u16string(1, char16_t(u'A' + i)));
            list.pageSize = below(5) == 0 ? 0 : 1 + below(9);
            list.pageStart = below(count + 2);
            list.selection = below(4) == 0 ? (count ? count - 1 : 0) : below(count + 3);
            if (count == 1 && below(2)) list.style = nJQWin::IME_CAND_CODE;
            const DWORD index = below(4) == 0 ? 3 : 0;
            did = "candidates " + std::to_string(count) + " in list " + std::to_string(index) + " page " +
                  std::to_string(list.pageSize) + " at " + std::to_string(list.pageStart) + " sel " +
                  std::to_string(list.selection);
            ASSERT_TRUE(nJQWin::JQHeadlessPushCandidates(Handle(), index, list));
            model.FeedCandidates(index, list);
            break;
          }
          case 7:
            did = "close candidates";
            ASSERT_TRUE(nJQWin::JQHeadlessPushCloseCandidates(Handle()));
            model.FeedClose();
            break;
          default:
            did = below(2) ? "start" : "end";
            ASSERT_TRUE(nJQWin::JQHeadlessPushInput(
                Handle(), did == "start" ? nJQWin::WM_IME_STARTCOMPOSITION : nJQWin::WM_IME_ENDCOMPOSITION, 0, 0));
            if (did == "start")
              model.Start();
            else
              model.End();
            break;
        }
        queued = true;
        if (below(3) == 0) check(did);
        continue;
      }
      flush("(queued feeds)");
      switch (op) {
        case 9:
        case 10: {
          if (below(4) == 0) {
            // Onto the composition window itself, which passes typing on.
            cIJQWinIMEComposition* composition = watcher->GetCompositionWindow();
            if (!composition) continue;
            did = "focus the composition window";
            mgr->SetFocus(composition->GetWindow());
            ASSERT_EQ(mgr->GetFocus(), composition->GetWindow());
            model.focus = model.compositionFocused = composition->GetWindow();
            break;
          }
          cIJQWin* to = std::vector<cIJQWin*>{editWin(0), editWin(1), logWin, main}[below(4)];
          did = "focus";
          mgr->SetFocus(to);
          model.focus = to;
          break;
        }
        case 11: {
          const int k = model.focus == editWin(0) ? 0 : model.focus == editWin(1) ? 1 : -1;
          if (k < 0) continue;
          did = "destroy the focused field";
          mgr->DeleteWindowNow(editWin(k));
          model.Destroyed(editWin(k));
          model.typed.erase(editWin(k));
          makeEdit(k);
          break;
        }
        case 12:
        case 13: {
          const uint32 n = 1 + below(12);
          query.answer = below(3) == 0;
          query.x = sint32(below(100));
          query.y = sint32(below(100));
          did = "ticks " + std::to_string(n) + (query.answer ? " answered" : "");
          // The input method closed by a tick gives its composition up
          // before the next tick looks at the focus.
          for (uint32 i = 0; i < n; ++i) {
            Tick();
            model.Tick(query.answer, query.x, query.y);
            Deliver();
          }
          break;
        }
        case 14:
          did = below(2) ? "open" : "close";
          EXPECT_EQ(manager->SetOpen(did == "open"), model.SetOpen(did == "open"));
          break;
        case 15:
          did = "cancel by the program";
          EXPECT_EQ(manager->CancelComposition(false), model.CancelComposition());
          break;
        case 16: {
          // Every place of the page, one past it and far past it.
          const uint32 count = uint32(model.page.size());
          const uint32 index = below(4) == 0 ? count + below(3) : below(count + 1);
          did = "select " + std::to_string(index) + " of " + std::to_string(count);
          EXPECT_EQ(manager->SelectCandidate(index), model.SelectCandidate(index)) << did;
          break;
        }
        case 17: {
          const bool on = below(2);
          did = on ? "open the candidates" : "close the candidates";
          EXPECT_EQ(manager->SetCandidateOpen(on), model.SetCandidateOpen(on)) << did;
          break;
        }
        case 18:
          if (below(4) == 0) {
            // The watcher's choice of windows, for the next ones it opens.
            const bool on = below(3) != 0;
            if (below(2)) {
              watcher->SetShowComposition(on);
              model.showComposition = on;
            } else {
              watcher->SetShowCandidates(on);
              model.showCandidates = on;
            }
            did = std::string("show ") + (on ? "on" : "off");
            break;
          }
          [[fallthrough]];
        case 19: {
          const std::u16string s = units(5);
          did = "program string " + std::to_string(s.size());
          EXPECT_EQ(manager->SetCompositionString(reinterpret_cast<const uint16*>(s.data()), uint32(s.size())),
                    model.SetCompositionString(s));
          break;
        }
        default: {
          const std::u16string s = u"t" + std::u16string(1, pool[below(9)]);
          did = "type";
          Type(s);
          model.Typed(Utf8(s));
          break;
        }
      }
      check(did);
    }
    flush("(queued feeds)");
    // Nothing left running for the next seed.
    ASSERT_TRUE(nJQWin::JQHeadlessPushCancel(Handle()));
    model.FeedCancel();
    ASSERT_TRUE(nJQWin::JQHeadlessPushCloseCandidates(Handle()));
    model.FeedClose();
    if (model.composing) {
      ASSERT_TRUE(nJQWin::JQHeadlessPushInput(Handle(), nJQWin::WM_IME_ENDCOMPOSITION, 0, 0));
      model.End();
    }
    check("cleanup");
    watcher->SetShowComposition(true);
    watcher->SetShowCandidates(true);
    ticksSoFar = model.ticks;
    lastFocusSoFar = model.lastFocus;
    posSoFar[0] = model.posX;
    posSoFar[1] = model.posY;
    mgr->SetFocus(main);
    for (int k = 0; k < 2; ++k) mgr->DeleteWindowNow(editWin(k));
    // The last focus is only compared: a window made later at the same
    // address counts as the same one, as it does for the watcher.
    if (HasFailure()) break;
  }
  EXPECT_GT(heardTotal, 500u) << "the sequences hardly announced anything";
}

// The program sets the string of a running composition: the change is
// announced once, when it is stored, and the composition window shows it;
// the input method's own report that follows finds the string unchanged and
// announces only the cursor it moved. Without a composition the start that
// follows announces everything, and the call itself says nothing.
TEST_F(IMEModel, AStringSetByTheProgramIsAnnouncedOnceAndShown) {
  cJQRefPtr<cJQWinTextEdit> edit(new cJQWinTextEdit(kTextEditFactoryFlags | kTextEditSingleLine));
  edit->SetAreaRect({20, 20, 200, 40});
  ASSERT_TRUE(main->AddChild(static_cast<cIJQWin*>(edit.get())));
  mgr->SetFocus(static_cast<cIJQWin*>(edit.get()));
  ASSERT_TRUE(manager->SetOpen(true));
  ASSERT_TRUE(nJQWin::JQHeadlessPushComposition(Handle(), u"ab", {}, 2));
  Deliver();
  ASSERT_NE(watcher->GetCompositionWindow(), nullptr);
  auto ids = [&] {
    std::vector<uint32> out;
    for (const sHeard& h : log) out.push_back(h.id);
    log.clear();
    return out;
  };
  auto shown = [&] {
    char text[64] = {};
    uint32 size = sizeof text;
    watcher->GetCompositionWindow()->GetText(text, &size);
    return std::string(text);
  };
  ids();

  const std::u16string xyz = u"xyz";
  ASSERT_TRUE(manager->SetCompositionString(reinterpret_cast<const uint16*>(xyz.data()), 3));
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].id, kIMEMsgCompositionChanged);
  EXPECT_TRUE(log[0].stateWord);
  EXPECT_EQ(log[0].text, xyz);
  EXPECT_EQ(shown(), "xyz");
  ids();
  Deliver();
  EXPECT_EQ(ids(), std::vector<uint32>{kIMEMsgCursorChanged}) << "the report of the same string adds no second change";
  EXPECT_EQ(shown(), "xyz");
  EXPECT_EQ(manager->GetComposition()->cursor, 3u);

  // The same string again: nothing changed, nothing announced.
  ASSERT_TRUE(manager->SetCompositionString(reinterpret_cast<const uint16*>(xyz.data()), 3));
  Deliver();
  EXPECT_TRUE(ids().empty());

  ASSERT_TRUE(nJQWin::JQHeadlessPushCancel(Handle()));
  Deliver();
  mgr->ProcessDeleteLater();
  ids();
  const std::u16string q = u"q";
  ASSERT_TRUE(manager->SetCompositionString(reinterpret_cast<const uint16*>(q.data()), 1));
  EXPECT_TRUE(log.empty());
  Deliver();
  EXPECT_EQ(ids(), (std::vector<uint32>{kIMEMsgCompositionStarted, kIMEMsgCompositionChanged, kIMEMsgCursorChanged}));
  ASSERT_NE(watcher->GetCompositionWindow(), nullptr);
  EXPECT_EQ(shown(), "q");
  ASSERT_TRUE(nJQWin::JQHeadlessPushCancel(Handle()));
  Deliver();
  mgr->ProcessDeleteLater();
}
