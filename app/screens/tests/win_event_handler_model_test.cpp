// The window event handler base against a model of its dispatch: which
// operation each message type reaches, with which arguments, and what the
// base answers when the operation takes it or not (every type from 0 to 40,
// the toolkit's handler notifications and random words, fixed seed); a right
// press climbing as a context request through real input; and handlers
// replaced or dropped, and windows destroyed, from inside their own handler.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "app/screens/KVWinEventHandler.h"
#include "ui/controls/JQWinGen.h"
#include "ui/tests/support/UIControlsStack.h"

using namespace nUITest;

namespace nHandlerModel {

// Handlers alive now: a call reaching one that is gone is recorded.
std::set<const void*>& Alive() {
  static std::set<const void*> alive;
  return alive;
}
int& CallsAfterDeath() {
  static int calls = 0;
  return calls;
}

// Records each operation the base's dispatch calls and answers `answer`.
class cRecorder : public cKVWinEventHandler {
 public:
  cRecorder() { Alive().insert(this); }
  ~cRecorder() override { Alive().erase(this); }
  std::vector<std::string> calls;
  bool answer = false;
  // Run inside the named operation, once.
  std::string actionAt;
  std::function<void(cIJQWin*)> action;

  bool Note(cIJQWin* window, const std::string& call) {
    if (!Alive().count(this)) {
      ++CallsAfterDeath();
      return false;
    }
    calls.push_back(call);
    const std::string name = call.substr(0, call.find(' '));
    if (action && name == actionAt) {
      auto run = std::move(action);
      action = nullptr;
      run(window);
    }
    return answer;
  }
  static std::string M(cJQWinMessage* m) { return std::to_string(m->type); }
  static std::string W(JQValueWord w) { return std::to_string(uint64(w)); }
  static std::string XY(sint32 x, sint32 y, uint32 k) {
    return std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(k);
  }
  bool OnHandlerAttached(cIJQWin* w, cJQWinMessage* m) override { return Note(w, "attached " + M(m)); }
  bool OnHandlerDetached(cIJQWin* w, cJQWinMessage* m) override { return Note(w, "detached " + M(m)); }
  bool OnAreaChanged(cIJQWin* w, JQValueWord p1) override { return Note(w, "area " + W(p1)); }
  bool OnSizeQuery(cIJQWin* w, JQValueWord p1) override { return Note(w, "size " + W(p1)); }
  bool OnWindowCreated(cIJQWin* w, cJQWinMessage* m) override { return Note(w, "created " + M(m)); }
  bool OnWindowDestroyed(cIJQWin* w, cJQWinMessage* m) override { return Note(w, "destroyed " + M(m)); }
  bool OnCaptureChanged(cIJQWin* w, JQValueWord p1) override { return Note(w, "capture " + W(p1)); }
  bool OnCommand(cIJQWin* w, cJQWinMessage* m) override { return Note(w, "command " + M(m)); }
  bool OnContextRequest(cIJQWin* w, cJQWinMessage* m) override {
    return Note(w, "context " + std::to_string(sint32(m->p1)) + "," + std::to_string(sint32(m->p2)) + "," + W(m->p3));
  }
  bool OnKeyDown(cIJQWin* w, cJQWinMessage* m) override { return Note(w, "keydown " + M(m)); }
  bool OnKeyUp(cIJQWin* w, cJQWinMessage* m) override { return Note(w, "keyup " + M(m)); }
  bool OnMouseDownL(cIJQWin* w, sint32 x, sint32 y, uint32 k) override { return Note(w, "downL " + XY(x, y, k)); }
  bool OnMouseDownR(cIJQWin* w, sint32 x, sint32 y, uint32 k) override { return Note(w, "downR " + XY(x, y, k)); }
  bool OnMouseMove(cIJQWin* w, sint32 x, sint32 y, uint32 k) override { return Note(w, "move " + XY(x, y, k)); }
  bool OnMouseUpL(cIJQWin* w, sint32 x, sint32 y, uint32 k) override { return Note(w, "upL " + XY(x, y, k)); }
  bool OnMouseUnused(cIJQWin* w, sint32 x, sint32 y, uint32 k) override { return Note(w, "unused " + XY(x, y, k)); }
  bool OnMouseEnter(cIJQWin* w, JQValueWord p1) override { return Note(w, "enter " + W(p1)); }
  bool OnMouseExit(cIJQWin* w, JQValueWord p1) override { return Note(w, "exit " + W(p1)); }
  bool OnTimer(cIJQWin* w) override { return Note(w, "timer"); }
};

// What the base does with one message: the call it makes (empty for none)
// and its answer when the operation answers `taken`, for a window without a
// parent that is not modal.
struct sExpected {
  std::string call;
  bool result = false;
};

sExpected Model(const cJQWinMessage& m, bool taken) {
  const sint32 x = sint16(uint16(uint32(m.p1) & 0xFFFF)), y = sint16(uint16(uint32(m.p2) & 0xFFFF));
  const uint32 k = uint32(uint64(m.p3) >> 16) & 0xFFFF;
  const std::string xy = std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(k);
  const std::string type = std::to_string(m.type), p1 = std::to_string(uint64(m.p1));
  switch (m.type) {
    case 0xA2BF8AD5: return {"attached " + type, taken};
    case 0xA2BF8AD6: return {"detached " + type, taken};
    case 0xA2BF8AD3: return m.p1 ? sExpected{"area " + p1, taken} : sExpected{};
    case 0xA2BF8AD2: return m.p1 ? sExpected{"size " + p1, taken} : sExpected{};
    case 0xA2BF8AD0: return {"created " + type, taken};
    case 0xA2BF8AD1: return {"destroyed " + type, taken};
    case 18: return {"capture " + p1, taken};
    case 3: return {"command " + type, taken};
    case 5: return {"keydown " + type, taken};
    case 6: return {"keyup " + type, taken};
    case 7: return {"downL " + xy, taken};
    case 8: return {"downR " + xy, true};  // untaken, it became a context request
    case 13: return {"move " + xy, taken};
    case 10: return {"upL " + xy, taken};
    case 19: return {"enter " + p1, taken};
    case 20: return {"exit " + p1, taken};
    case 28: return {"timer", taken};
    case 0x67D46195:
      return {"context " + std::to_string(sint32(m.p1)) + "," + std::to_string(sint32(m.p2)) + "," +
                  std::to_string(uint64(m.p3)),
              taken};
    default: return {};
  }
}

class HandlerModel : public testing::Test, protected cUIControlsStack {
 protected:
  void SetUp() override {
    StartControls(640, 480);
    if (HasFatalFailure()) return;
    CallsAfterDeath() = 0;
  }
  void TearDown() override { StopControls(); }
  // A framed window without title bar at `area` of `parent`.
  cJQRefPtr<cJQWinGen> Gen(uint32 id, cIJQWin* parent, const cJQRect& area) {
    cJQRefPtr<cJQWinGen> gen(new cJQWinGen());
    gen->SetID(id);
    gen->SetStyle(kGenMoveable | kGenSizeable, false);
    gen->SetStyle(kGenNoTitleBar, true);
    gen->Create();
    gen->SetArea(area.left, area.top, area.right, area.bottom);
    EXPECT_TRUE(parent->AddChild(gen.get()));
    return gen;
  }
};

}  // namespace nHandlerModel

using namespace nHandlerModel;

TEST_F(HandlerModel, EveryMessageTypeReachesItsOperationWithItsArguments) {
  cJQRefPtr<cJQWinGen> window(new cJQWinGen());  // no parent, not modal
  window->SetID(0x71);
  cJQRefPtr<cRecorder> handler(new cRecorder());
  std::vector<uint32> types;
  for (uint32 t = 0; t <= 40; ++t) types.push_back(t);
  for (uint32 t = 0xA2BF8ACD; t <= 0xA2BF8AD7; ++t) types.push_back(t);
  types.push_back(0x67D46195);
  std::mt19937 rng(17);
  for (int i = 0; i < 50; ++i) types.push_back(uint32(rng()));
  for (bool taken : {false, true}) {
    handler->answer = taken;
    for (uint32 type : types)
      for (int round = 0; round < 4; ++round) {
        // Words with p1 = 0 once, negative 16-bit coordinates and high modifier bits.
        cJQWinMessage m(type, round == 0 ? 0u : rng(), rng(), rng());
        const sExpected want = Model(m, taken);
        handler->calls.clear();
        SCOPED_TRACE(testing::Message() << std::hex << "type " << type << " p1 " << uint64(m.p1) << " taken " << taken);
        // Context requests the window sends itself go to the same handler:
        // only the first call is the message's own.
        EXPECT_EQ(handler->HandleMessage(window.get(), &m), want.result);
        if (want.call.empty()) {
          EXPECT_TRUE(handler->calls.empty()) << handler->calls.front();
        } else {
          ASSERT_FALSE(handler->calls.empty());
          EXPECT_EQ(handler->calls.front(), want.call);
        }
        EXPECT_FALSE(handler->HandleEvent(window.get(), type, m.p1, m.p2, m.p3)) << "the argument form takes nothing";
      }
  }
  for (const std::string& call : handler->calls) EXPECT_EQ(call.find("unused"), std::string::npos);
}

TEST_F(HandlerModel, RealInputReachesTheHandlerInWindowCoordinatesAndARightPressClimbs) {
  cJQRefPtr<cJQWinGen> outer = Gen(0x61, main, {100, 100, 400, 300});
  cJQRefPtr<cJQWinGen> inner = Gen(0x62, outer.get(), {20, 30, 120, 130});
  cJQRefPtr<cRecorder> outerHandler(new cRecorder()), innerHandler(new cRecorder());
  outer->SetHandler(outerHandler.get());
  inner->SetHandler(innerHandler.get());
  ASSERT_FALSE(innerHandler->calls.empty());
  EXPECT_EQ(innerHandler->calls.front(), "attached " + std::to_string(kMsgKVHandlerAttached));
  innerHandler->calls.clear();
  outerHandler->calls.clear();
  // Into the inner window, a left click, a right press: window coordinates,
  // the button's modifier bit, the press climbing to the outer window at
  // its screen point with the inner window's id.
  Move(125, 135);
  Pump();
  Down(130, 140);
  Up(130, 140);
  Push(nJQWin::WM_RBUTTONDOWN, nJQWin::MK_RBUTTON, nJQWin::MAKELPARAM(131, 141));
  Push(nJQWin::WM_RBUTTONUP, 0, nJQWin::MAKELPARAM(131, 141));
  Pump();
  std::vector<std::string> inner_calls;
  for (const std::string& c : innerHandler->calls)
    if (c.rfind("enter", 0) && c.rfind("capture", 0)) inner_calls.push_back(c);
  const std::vector<std::string> want = {"move 5,5,0",       "downL 10,10,16", "upL 10,10,0",
                                         "downR 11,11,32",   "context 131,141,98"};
  EXPECT_EQ(inner_calls, want);
  ASSERT_EQ(outerHandler->calls.size(), 1u) << "only the climbing request reaches the outer handler";
  EXPECT_EQ(outerHandler->calls[0], "context 131,141,98");
  // A modal inner window ends the climb and answers for it.
  inner->SetFlag(winflag_modal, true);
  outerHandler->calls.clear();
  cJQWinMessage request(kMsgKVContextRequest, 1, 2, 0x62);
  EXPECT_TRUE(innerHandler->HandleMessage(inner.get(), &request));
  EXPECT_TRUE(outerHandler->calls.empty());
  inner->SetFlag(winflag_modal, false);
  inner->SetHandler(nullptr);
  outer->SetHandler(nullptr);
  main->RemoveChild(outer.get());
  outer->Destroy();
}

TEST_F(HandlerModel, HandlersReplacedOrDroppedAndWindowsDestroyedFromInsideTheirHandler) {
  // Each case: what the handler does inside the operation that a left press
  // at (130, 140) reaches; the handler's only reference is its window's.
  enum eAction { kDrop, kReplace, kDestroyWindow, kDestroyInRightPress };
  for (eAction action : {kDrop, kReplace, kDestroyWindow, kDestroyInRightPress}) {
    SCOPED_TRACE(int(action));
    cJQRefPtr<cJQWinGen> window = Gen(0x63, main, {100, 100, 300, 300});
    auto* handler = new cRecorder();
    window->SetHandler(handler);
    cJQRefPtr<cRecorder> next(new cRecorder());
    const bool right = action == kDestroyInRightPress;
    handler->actionAt = right ? "downR" : "downL";
    bool ran = false;
    handler->action = [&, action](cIJQWin* w) {
      ran = true;
      cJQRefPtr<cIJQWinGen> gen;
      ASSERT_TRUE(w->QueryInterface(kIIDJQWinGen, gen.AsOutVoid()));
      if (action == kDrop) gen->SetHandler(nullptr);
      if (action == kReplace) gen->SetHandler(next.get());
      if (action == kDestroyWindow || action == kDestroyInRightPress) {
        main->RemoveChild(w);
        w->Destroy();
        window = nullptr;
      }
    };
    if (right) {
      Push(nJQWin::WM_RBUTTONDOWN, nJQWin::MK_RBUTTON, nJQWin::MAKELPARAM(130, 140));
      Push(nJQWin::WM_RBUTTONUP, 0, nJQWin::MAKELPARAM(130, 140));
    } else {
      Down(130, 140);
      Up(130, 140);
    }
    Move(150, 150);
    Pump();
    mgr->SendTimerMessages();
    mgr->ProcessDeleteLater();
    EXPECT_TRUE(ran);
    EXPECT_FALSE(Alive().count(handler)) << "the handler went with its last reference";
    EXPECT_EQ(CallsAfterDeath(), 0) << "no call reached a handler after it was gone";
    if (action == kReplace) {
      // The new handler was told it was attached and got the rest.
      ASSERT_FALSE(next->calls.empty());
      EXPECT_EQ(next->calls.front(), "attached " + std::to_string(kMsgKVHandlerAttached));
      bool moved = false;
      for (const std::string& c : next->calls) moved = moved || c.rfind("move", 0) == 0;
      EXPECT_TRUE(moved);
    }
    if (window) {
      window->SetHandler(nullptr);
      main->RemoveChild(window.get());
      window->Destroy();
    }
    mgr->ProcessDeleteLater();
  }
}
