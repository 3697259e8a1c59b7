// Keyboard-accelerator tables on a window tree, driven by real key input
// through the headless output window and compared with a model: a panel
// with two fields, a sibling window and the main window, each holding a
// table or none (tables shared by windows, swapped, taken away, shut down
// and started again), bindings added, duplicated, removed and replaced,
// among them the same key with different modifiers and the press and the
// release of one key; Shift, Ctrl and Alt pressed and released as keys; the
// focus moved and the focused field disabled; handlers that take keys and
// ancestors that take the preview or the bubbling of a key. For every key
// the model says which window's table decides (the focus window's; the
// main window's when the focus window is disabled), whether the key is consumed
// there, what command is sent (once, or not at all), and which windows see
// the key, its preview and its bubbling.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "ui/controls/JQWinAccelerator.h"
#include "ui/tests/support/UIDeviceStack.h"
#include "ui/tests/support/UILogWin.h"

using namespace nUITest;
using namespace nJQWin;

namespace {

// A table as its rules say: key word -> message, the first binding of a key
// word kept; a table without the value-message server consumes its keys and
// sends nothing.
struct sTableModel {
  std::map<uint32, cJQValueMessage> bindings;
  bool started = true;

  static uint32 Word(uint32 key, uint32 modifiers, bool down) {
    return (key & 0xFFFF) | ((modifiers & 0xFFF & ~0x70u) << 16) | (down ? 0 : 0x10000000u);
  }
  const cJQValueMessage* Lookup(uint32 key, uint32 modifiers, bool down) const {
    if (key == VK_SHIFT || key == VK_CONTROL || key == VK_MENU || modifiers == 0xFFFFFFFFu) return nullptr;
    auto it = bindings.find(Word(key, modifiers, down));
    return it == bindings.end() ? nullptr : &it->second;
  }
};

struct cCommandLog : cIJQValueMessageListener {
  bool QueryInterface(uint32, void**) override { return false; }
  uint32 AddRef() override { return 1; }
  uint32 Release() override { return 1; }
  bool DoMessage(cJQValueMessage* m) override { return got.push_back(*m), true; }
  std::vector<cJQValueMessage> got;
};

class AcceleratorModel : public testing::Test, protected cUIDeviceStack {
 protected:
  void SetUp() override {
    StartUI(160, 100);
    ASSERT_FALSE(HasFatalFailure());
    ReleaseHeldInput();
  }
  void TearDown() override { StopUI(); }
};

// The windows of the tree: 0 the main window, 1 the panel, 2 and 3 its
// fields, 4 a window beside the panel.
constexpr int kWindows = 5;
constexpr int kParent[kWindows] = {-1, 0, 1, 1, 0};

}  // namespace

TEST_F(AcceleratorModel, SeededKeysThroughTheTreeReachTheRightTable) {
  constexpr uint32 kWords = 6, kFirstWord = 0x7C0;
  cCommandLog commands;
  for (uint32 w = 0; w < kWords; ++w) valueServer->AddListener(&commands, kFirstWord + w);
  cIJQWin* mainWin = mgr->GetMainWindow();
  ASSERT_NE(mainWin, nullptr);
  const uint32 keys[] = {'S', 'A', '1', VK_F1 + 4, VK_ESCAPE, VK_DELETE};
  const uint32 modifierKeys[3] = {VK_SHIFT, VK_CONTROL, VK_MENU};
  size_t fired = 0, consumedSilently = 0, bubbled = 0, mainDecides = 0;

  for (uint32 seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed * 104729u);
    auto rand = [&](uint32 n) { return n ? uint32(rng() % n) : 0u; };

    cJQRefPtr<cLogWin> logs[kWindows];
    cIJQWin* win[kWindows] = {mainWin};
    logs[1] = new cLogWin(11, {10, 10, 110, 80});
    logs[2] = new cLogWin(12, {5, 5, 45, 25});
    logs[3] = new cLogWin(13, {50, 5, 90, 25});
    logs[4] = new cLogWin(14, {120, 10, 150, 40});
    for (int i = 1; i < kWindows; ++i) {
      win[i] = logs[i].get();
      ASSERT_TRUE(win[kParent[i]]->AddChild(win[i]));
    }
    // Three tables, shared among the windows.
    cJQRefPtr<cJQWinAccelerator> tables[3];
    sTableModel models[3];
    for (auto& t : tables) {
      t = new cJQWinAccelerator();
      ASSERT_TRUE(t->Init());
    }
    int held[kWindows] = {-1, -1, -1, -1, -1};  // the table each window holds
    std::vector<uint32> words;
    auto randomWord = [&] {
      if (!words.empty() && rand(3) == 0) {
        uint32 word = words[rand(uint32(words.size()))];
        // The same key with other modifiers, or its other direction.
        return rand(2) ? word ^ (0x10000u << rand(3)) : word ^ 0x10000000u;
      }
      return sTableModel::Word(keys[rand(std::size(keys))], rand(8), rand(3) != 0);
    };
    auto bind = [&](int t, uint32 word) {
      const cJQValueMessage m(kFirstWord + rand(kWords), rng(), rng(), uint32(t));
      EXPECT_TRUE(tables[t]->AddBinding(word, m));
      models[t].bindings.emplace(word, m);
      words.push_back(word);
    };
    for (int t = 0; t < 3; ++t)
      for (int i = 0; i < 25; ++i) bind(t, randomWord());
    auto setTable = [&](int w, int t) {
      win[w]->SetAccelerator(t < 0 ? nullptr : static_cast<cIJQWinAccelerator*>(tables[t].get()));
      held[w] = t;
    };
    for (int w = 0; w < kWindows; ++w) setTable(w, rand(4) == 0 ? -1 : int(rand(3)));

    bool takesKeys[kWindows] = {}, takesPreview[kWindows] = {}, takesBubble[kWindows] = {};
    bool enabled[kWindows] = {true, true, true, true, true};
    auto applyTakes = [&] {
      for (int w = 1; w < kWindows; ++w) {
        logs[w]->takes.clear();
        if (takesKeys[w]) logs[w]->takes.insert({kWinMsgKeyDown, kWinMsgKeyUp});
        if (takesPreview[w]) logs[w]->takes.insert(kWinMsgKeyPreview);
        if (takesBubble[w]) logs[w]->takes.insert(kWinMsgKeyBubble);
      }
    };
    int focus = 2;
    mgr->SetFocus(win[focus]);
    Pump();
    bool modifierHeld[3] = {};
    bool keyDown[std::size(keys)] = {};
    // What each window saw of key presses and releases: the key itself, its
    // preview and its bubbling.
    auto seen = [&](int w, uint32 type) {
      size_t n = 0;
      for (const cJQWinMessage& m : logs[w]->got)
        if (m.type == type && (type == kWinMsgKeyDown || type == kWinMsgKeyUp || m.p2 == kWinMsgKeyDown ||
                               m.p2 == kWinMsgKeyUp))
          ++n;
      return n;
    };

    for (int step = 0; step < 300 && !HasFatalFailure(); ++step) {
      const uint32 op = rand(16);
      if (op == 0) {
        focus = 1 + int(rand(kWindows - 1));
        if (rand(5) == 0) focus = 0;
        mgr->SetFocus(win[focus]);
        ASSERT_EQ(mgr->GetFocus(), win[focus]);
        continue;
      }
      if (op == 1) {
        const int w = 2 + int(rand(2));
        enabled[w] = !enabled[w];
        win[w]->SetFlag(winflag_enabled, enabled[w]);
        // A field disabled under the focus passes it to its owner, the panel.
        if (!enabled[w] && focus == w) focus = kParent[w];
        ASSERT_EQ(mgr->GetFocus(), win[focus]);
        continue;
      }
      if (op == 2) {
        const int w = 1 + int(rand(kWindows - 1));
        switch (rand(3)) {
          case 0: takesKeys[w] = rand(4) == 0; break;
          case 1: takesPreview[w] = rand(6) == 0; break;
          default: takesBubble[w] = rand(3) == 0; break;
        }
        applyTakes();
        continue;
      }
      if (op == 3) {
        const int t = int(rand(3));
        const uint32 word = randomWord();
        switch (rand(4)) {
          case 0:
          case 1:
            bind(t, word);  // a duplicate keeps the first message
            break;
          case 2: EXPECT_EQ(tables[t]->RemoveBinding(word), models[t].bindings.erase(word) != 0); break;
          default:  // replaced: removed, then bound to another message
            tables[t]->RemoveBinding(word);
            models[t].bindings.erase(word);
            bind(t, word);
            break;
        }
        continue;
      }
      if (op == 4) {
        setTable(int(rand(kWindows)), rand(4) == 0 ? -1 : int(rand(3)));
        continue;
      }
      if (op == 5 && rand(3) == 0) {
        const int t = int(rand(3));
        models[t].started = !models[t].started;
        EXPECT_TRUE(models[t].started ? tables[t]->Init() : tables[t]->Shutdown());
        continue;
      }

      // A key: a modifier pressed or released, or a press, repeat or release.
      uint32 modifiers = (modifierHeld[0] ? 0x1 : 0) | (modifierHeld[1] ? 0x2 : 0) | (modifierHeld[2] ? 0x4 : 0);
      uint32 key = 0;
      bool down = true;
      std::string what;
      if (op == 6) {
        const uint32 m = rand(3);
        modifierHeld[m] = !modifierHeld[m];
        key = modifierKeys[m];
        down = modifierHeld[m];
        // The modifier's own press carries itself already.
        modifiers = (modifierHeld[0] ? 0x1 : 0) | (modifierHeld[1] ? 0x2 : 0) | (modifierHeld[2] ? 0x4 : 0);
        what = "modifier " + std::to_string(key);
      } else {
        const uint32 k = rand(uint32(std::size(keys)));
        down = !keyDown[k] || rand(3) == 0;
        key = keys[k];
        what = "key " + std::to_string(key) + (down ? (keyDown[k] ? " repeat" : " down") : " up");
        keyDown[k] = down;
      }
      what += " modifiers " + std::to_string(modifiers) + " focus " + std::to_string(focus);
      const bool system = modifierHeld[2] && !modifierHeld[1];
      const bool repeat = op != 6 && down && what.find("repeat") != std::string::npos;
      const UINT message = down ? (system ? WM_SYSKEYDOWN : WM_KEYDOWN) : (system ? WM_SYSKEYUP : WM_KEYUP);
      const uint32 type = down ? kWinMsgKeyDown : kWinMsgKeyUp;

      // The model's road: the target, the preview up from it, the target's
      // handler and table, the bubbling up from it.
      const int target = enabled[focus] ? focus : 0;
      if (target != focus) ++mainDecides;
      std::vector<size_t> wantKey(kWindows, 0), wantPreview(kWindows, 0), wantBubble(kWindows, 0);
      const cJQValueMessage* wantSent = nullptr;
      bool taken = false;
      for (int w = target; w >= 0 && !taken; w = kParent[w]) {
        ++wantPreview[w];
        taken = takesPreview[w];
      }
      bool consumed = taken;
      if (!taken) {
        ++wantKey[target];
        if (takesKeys[target]) {
          consumed = true;
        } else if (held[target] >= 0) {
          if (const cJQValueMessage* bound = models[held[target]].Lookup(key, modifiers, down)) {
            consumed = true;
            if (models[held[target]].started) wantSent = bound;
            else ++consumedSilently;
          }
        }
        if (!consumed) {
          ++bubbled;
          for (int w = target; w >= 0; w = kParent[w]) {
            ++wantBubble[w];
            if (takesBubble[w]) break;
          }
        }
      }
      std::vector<size_t> keysBefore(kWindows), previewsBefore(kWindows), bubblesBefore(kWindows);
      for (int w = 1; w < kWindows; ++w) {
        keysBefore[w] = seen(w, type);
        previewsBefore[w] = seen(w, kWinMsgKeyPreview);
        bubblesBefore[w] = seen(w, kWinMsgKeyBubble);
      }
      commands.got.clear();
      Push(message, key, down ? (repeat ? LPARAM(0x40000001) : 1) : LPARAM(0xC0000001));
      Pump();
      mgr->DispatchPostedMessages();

      ASSERT_EQ(commands.got.size(), wantSent ? 1u : 0u) << what;
      if (wantSent) {
        EXPECT_EQ(commands.got[0], *wantSent) << what;
        ++fired;
      }
      for (int w = 1; w < kWindows; ++w) {
        EXPECT_EQ(seen(w, type) - keysBefore[w], wantKey[w]) << what << ": the key at window " << w;
        EXPECT_EQ(seen(w, kWinMsgKeyPreview) - previewsBefore[w], wantPreview[w]) << what << ": preview at " << w;
        EXPECT_EQ(seen(w, kWinMsgKeyBubble) - bubblesBefore[w], wantBubble[w]) << what << ": bubbling at " << w;
      }
    }
    // Keys and modifiers let go; the tree and the tables taken down.
    for (int w = 1; w < kWindows; ++w) logs[w]->takes.clear();
    for (int w = 0; w < kWindows; ++w) win[w]->SetAccelerator(nullptr);
    ReleaseHeldInput();
    for (int w = kWindows - 1; w >= 1; --w) win[kParent[w]]->RemoveChild(win[w]);
    mgr->SetFocus(mainWin);
  }
  EXPECT_GT(fired, 100u) << "the keys hardly reached a binding";
  EXPECT_GT(consumedSilently, 0u) << "no key met a table without its server";
  EXPECT_GT(bubbled, 100u);
  EXPECT_GT(mainDecides, 0u) << "no key met a disabled focus window";
  for (uint32 w = 0; w < kWords; ++w) valueServer->RemoveListener(&commands, kFirstWord + w);
}
