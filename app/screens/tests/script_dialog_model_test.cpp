// Scripted dialogs against a small model of what they do: seeded layouts
// (buttons in any order, a button id given twice, a 0x10004 button that ends
// nothing) and seeded input pushed into the output window and routed by the
// window manager. Each run's answer, the texts a two-field dialog returns,
// where the dialog sat, the focus given back to the owner and what is left
// after the run are compared with the model; input that comes after a run
// must not reach the next one.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "app/screens/KVScriptDialog.h"
#include "app/screens/tests/ScreensTestStack.h"
#include "ui/controls/JQWinTextEntryIf.h"

using namespace nScreensTest;
using namespace nJQWin;

namespace {

constexpr uint32 kLayoutBase = 0xBECA7200;  // + seed index
constexpr uint32 kLayouts = 12;

// A seeded layout: a framed dialog window, a text control or two fields, and
// buttons from 0x10001 to 0x10004 in a shuffled order along the bottom row.
struct sLayout {
  sint32 width = 0, height = 0;
  bool twoFields = false;
  std::vector<uint32> buttons;  // slot order, ids may repeat
};

sLayout MakeLayout(uint32 seed) {
  std::mt19937 rng(seed * 7919u + 13u);
  sLayout l;
  l.twoFields = seed % 2 == 1;
  l.width = 300 + sint32(rng() % 200);
  l.height = 140 + sint32(rng() % 160);
  std::vector<uint32> ids = {kKVDialogButton0ID, kKVDialogButton1ID, kKVDialogButton2ID, 0x10004};
  std::shuffle(ids.begin(), ids.end(), rng);
  ids.resize(2 + rng() % 3);
  // Some layouts give one id to two buttons.
  if (rng() % 3 == 0) ids.push_back(ids[rng() % ids.size()]);
  // A layout always has a button that ends it.
  bool ends = false;
  for (uint32 id : ids) ends |= id != 0x10004;
  if (!ends) ids.push_back(kKVDialogButton2ID);
  l.buttons = ids;
  return l;
}

std::string LayoutText(const sLayout& l) {
  std::string s = "<LEGACY clsid=JQWinGen id=0x10000 area=\"(0,0," + std::to_string(l.width) + "," +
                  std::to_string(l.height) + ")\" fillcolor=(224,230,240)><children>";
  auto area = [](sint32 a, sint32 b, sint32 c, sint32 d) {
    return "area=\"(" + std::to_string(a) + "," + std::to_string(b) + "," + std::to_string(c) + "," + std::to_string(d) +
           ")\"";
  };
  if (l.twoFields) {
    s += "<LEGACY clsid=JQWinTextEdit id=0x10100 " + area(16, 20, l.width - 16, 44) + " fillcolor=(255,255,255)>";
    s += "<LEGACY clsid=JQWinTextEdit id=0x10200 " + area(16, 54, l.width - 16, 78) + " fillcolor=(255,255,255)>";
  } else {
    s += "<LEGACY clsid=JQWinText id=0x10005 " + area(10, 10, l.width - 10, 40) + ">";
  }
  for (size_t i = 0; i < l.buttons.size(); ++i) {
    char id[16];
    std::snprintf(id, sizeof id, "0x%x", l.buttons[i]);
    const sint32 x = 8 + sint32(i) * 58;
    s += std::string("<LEGACY clsid=JQWinBtn id=") + id + " " + area(x, l.height - 34, x + 52, l.height - 8) + " autosize=no>";
  }
  return s + "</children>";
}

std::vector<jqrestest::Rec> Layouts() {
  std::vector<jqrestest::Rec> out;
  for (uint32 i = 0; i < kLayouts; ++i) out.push_back({{0, kUIScriptGroup, kLayoutBase + i, 0}, LayoutText(MakeLayout(i))});
  return out;
}

// One step of input.
struct sStep {
  enum eKind { kClickButton, kClickField, kTab, kEscape, kEnter, kChar } kind;
  uint32 arg = 0;  // button slot, field 1 or 2, or the character
};

// What the dialog should do with the steps: the answer and the texts.
struct sModel {
  bool twoFields = false, filter = false;
  std::string hint1, hint2;
  std::string text1, text2;
  bool cleared1 = false, cleared2 = false;
  int focus = 0;  // 0 none, 1 or 2: the field
  sint32 result = -1;
  bool readTexts = false;

  void Focus(int field) {
    focus = field;
    if (field == 1 && !cleared1) cleared1 = true, text1.clear();
    if (field == 2 && !cleared2) cleared2 = true, text2.clear();
  }
  // False once the run has ended.
  bool Step(const sStep& s, const sLayout& l) {
    if (result >= 0) return false;
    switch (s.kind) {
      case sStep::kClickButton: {
        const uint32 id = l.buttons[s.arg];
        if (id < kKVDialogButton0ID || id > kKVDialogButton2ID) break;
        result = sint32(id - kKVDialogButton0ID);
        if (twoFields && result == 2) {
          readTexts = true;
          const std::string a = text1 == hint1 ? "" : text1, b = text2 == hint2 ? "" : text2;
          result = a.empty() || b.empty() ? kKVDialogFieldMissing : 2;
        }
        break;
      }
      case sStep::kClickField:
        Focus(int(s.arg));
        break;
      case sStep::kTab:
        if (twoFields && focus) Focus(3 - focus);
        break;
      case sStep::kEscape:
        if (twoFields) result = 0;
        break;
      case sStep::kEnter:
        break;
      case sStep::kChar: {
        const char c = char(s.arg);
        const bool barred = std::string("\"*/:<>?\\|.").find(c) != std::string::npos;
        if (focus == 1 && !(filter && barred)) text1 += c;
        if (focus == 2) text2 += c;
        break;
      }
    }
    return true;
  }
};

class ScriptDialogModel : public testing::Test, protected cScreensStack {
 protected:
  void SetUp() override {
    StartScreens(640, 480, Layouts());
    if (HasFatalFailure()) return;
    UseFont(10);
  }
  void TearDown() override { StopScreens(); }

  // Where the dialog window will sit centred on the main window.
  void Origin(const sLayout& l, sint32* x, sint32* y) {
    *x = (main->GetWidth() - l.width) / 2;
    *y = (main->GetHeight() - l.height) / 2;
  }
  void Key(UINT vk) {
    Push(WM_KEYDOWN, vk, 0);
    Push(WM_KEYUP, vk, 0);
  }
  void PushStep(const sStep& s, const sLayout& l) {
    sint32 ox = 0, oy = 0;
    Origin(l, &ox, &oy);
    switch (s.kind) {
      case sStep::kClickButton:
        Click(ox + 8 + sint32(s.arg) * 58 + 26, oy + l.height - 21);
        break;
      case sStep::kClickField:
        Click(ox + l.width / 2, oy + (s.arg == 1 ? 32 : 66));
        break;
      case sStep::kTab:
        Key(VK_TAB);
        break;
      case sStep::kEscape:
        Key(VK_ESCAPE);
        break;
      case sStep::kEnter:
        Key(VK_RETURN);
        break;
      case sStep::kChar:
        Type(std::u16string(1, char16_t(s.arg)));
        break;
    }
  }
  std::vector<sStep> Steps(std::mt19937& rng, const sLayout& l) {
    std::vector<sStep> steps;
    const uint32 n = 2 + rng() % 10;
    const char chars[] = "ab.x/:?";
    for (uint32 i = 0; i < n; ++i) {
      const uint32 pick = rng() % 10;
      if (pick < 2)
        steps.push_back({sStep::kClickButton, uint32(rng() % l.buttons.size())});
      else if (pick == 4)
        steps.push_back({sStep::kTab});
      else if (pick == 5 && rng() % 3 == 0)
        steps.push_back({sStep::kEscape});
      else if (pick == 6)
        steps.push_back({sStep::kEnter});
      else if (l.twoFields)
        steps.push_back({sStep::kTab});
      else
        steps.push_back({sStep::kChar, uint32(chars[rng() % 7])});
    }
    // The run ends with a button that ends it.
    for (uint32 slot = 0; slot < l.buttons.size(); ++slot)
      if (l.buttons[slot] != 0x10004) {
        steps.push_back({sStep::kClickButton, slot});
        break;
      }
    return steps;
  }
  // A press of each button where the dialog sat, and Escape, delivered with
  // no loop running.
  void LateInput(const sLayout& l) {
    for (uint32 slot = 0; slot < l.buttons.size(); ++slot) PushStep({sStep::kClickButton, slot}, l);
    PushStep({sStep::kEscape}, l);
    Pump();
    Tick();
    Tick();
  }
  static std::string FieldText(cIJQWin* root, uint32 id) {
    cJQRefPtr<cIJQWinTextEdit> edit;
    if (cIJQWin* w = root ? root->FindDescendantByID(id) : nullptr) w->QueryInterface(kIIDJQWinTextEdit, edit.AsOutVoid());
    return edit ? std::string(edit->GetTextData(), edit->GetTextLength()) : std::string("<none>");
  }
};

// A dialog that records where it was shown and the text its control got.
class cWatchedMessage : public cKVMessageDialog {
 public:
  using cKVMessageDialog::cKVMessageDialog;
  bool OnInit(cIJQWin* window) override {
    left = window->GetLeft();
    top = window->GetTop();
    const bool ok = cKVMessageDialog::OnInit(window);
    shown = window->FindDescendantByID(kKVDialogTextID)->GetCaption().ToChar();
    return ok;
  }
  sint32 left = -9999, top = -9999;
  std::string shown;
};

class cWatchedFields : public cKVTwoFieldDialog {
 public:
  using cKVTwoFieldDialog::cKVTwoFieldDialog;
  bool OnInit(cIJQWin* window) override {
    left = window->GetLeft();
    top = window->GetTop();
    return cKVTwoFieldDialog::OnInit(window);
  }
  sint32 left = -9999, top = -9999;
};

}  // namespace

TEST_F(ScriptDialogModel, SeededRunsMatchTheModel) {
  cJQRefPtr<nUITest::cLogWin> owner = Win(0x5353, {0, 0, 10, 10}, main);
  owner->SetFlag(winflag_acceptfocus, true);
  for (uint32 seed = 0; seed < 120; ++seed) {
    const uint32 index = seed % kLayouts;
    const sLayout l = MakeLayout(index);
    std::mt19937 rng(seed * 31u + 5u);
    const std::vector<sStep> steps = Steps(rng, l);
    sModel model;
    model.twoFields = l.twoFields;
    model.filter = rng() % 2 == 0;
    if (l.twoFields) {
      model.hint1 = rng() % 4 ? "Name" : "";
      model.hint2 = rng() % 4 ? "Price" : "";
      model.text1 = model.hint1;
      model.text2 = model.hint2;
    }
    for (const sStep& s : steps)
      if (model.Step(s, l)) PushStep(s, l);
    ASSERT_GE(model.result, 0);

    mgr->SetFocus(owner.get());
    sint32 ox = 0, oy = 0;
    Origin(l, &ox, &oy);
    std::string where = "seed " + std::to_string(seed) + " buttons";
    for (uint32 id : l.buttons) where += " " + std::to_string(id - 0x10000);
    where += " steps";
    for (const sStep& s : steps) where += " " + std::to_string(int(s.kind)) + ":" + std::to_string(s.arg);
    if (!l.twoFields) {
      cJQRefPtr<cWatchedMessage> dialog(new cWatchedMessage(kLayoutBase + index));
      dialog->SetText(cJQString(where.c_str()));
      EXPECT_EQ(dialog->DoModal(main, true), model.result) << where;
      EXPECT_EQ(dialog->left, ox) << where;
      EXPECT_EQ(dialog->top, oy) << where;
      EXPECT_EQ(dialog->shown, where);
      EXPECT_FALSE(dialog->IsLoaded()) << where;
      EXPECT_EQ(mgr->GetFocus(), owner.get()) << where << ": focus back to the owner";
    } else {
      cJQRefPtr<cWatchedFields> dialog(new cWatchedFields(kLayoutBase + index, model.filter));
      dialog->SetHints(cJQString(model.hint1.c_str()), cJQString(model.hint2.c_str()));
      EXPECT_EQ(dialog->DoModal(main, true), model.result) << where;
      EXPECT_EQ(dialog->left, ox) << where;
      EXPECT_EQ(dialog->top, oy) << where;
      cIJQWin* root = dialog->GetDialogWindow();
      ASSERT_NE(root, nullptr) << where;
      EXPECT_EQ(FieldText(root, kKVDialogField1ID), model.text1) << where;
      EXPECT_EQ(FieldText(root, kKVDialogField2ID), model.text2) << where;
      if (model.readTexts) {
        EXPECT_EQ(dialog->GetFirst().ToChar(), model.text1 == model.hint1 ? "" : model.text1) << where;
        EXPECT_EQ(dialog->GetSecond().ToChar(), model.text2 == model.hint2 ? "" : model.text2) << where;
      }
      EXPECT_EQ(mgr->GetFocus(), owner.get()) << where << ": focus back to the owner";
      // Input after the run (a press of each button, Escape), then the
      // dialog shown again with one press: that press is its answer.
      LateInput(l);
      for (uint32 slot = 0; slot < l.buttons.size(); ++slot)
        if (l.buttons[slot] == kKVDialogButton1ID || l.buttons[slot] == kKVDialogButton0ID) {
          PushStep({sStep::kClickButton, slot}, l);
          EXPECT_EQ(dialog->DoModal(main, true), sint32(l.buttons[slot] - kKVDialogButton0ID))
              << where << ": the second run took an answer left from the first";
          break;
        }
      dialog->Close();
      EXPECT_TRUE(dialog->Close()) << "closed twice";
      EXPECT_EQ(dialog->GetDialogWindow(), nullptr);
    }
    LateInput(l);
    mgr->ProcessDeleteLater();
    EXPECT_EQ(main->FindChildByID(kKVDialogRootID), nullptr) << where << ": left on screen";
    if (HasFailure()) break;
  }
}
