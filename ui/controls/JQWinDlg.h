#pragma once
// cJQWinDlg: the message-box dialog (class kJQWinDlgClassID 0x593) that the
// window manager's MessageBox runs modally: a draggable window with an
// optional title line, a wrapped message and one to three buttons of a fixed
// set, centred on the main window; a button (or Enter, Escape, Alt+F4) ends
// the modal loop with the button's id. Interfaces: cIJQWinDlg (0xC12E57E2,
// every dialog's) and cIJQWinMsgBox (0x57C, the manager's set-up).
#include "framework/core/JQString.h"
#include "ui/controls/JQWinControlsIf.h"
#include "ui/manager/JQWinDlgSupport.h"
#include "ui/window/JQWin.h"

class cJQWinBtn;

constexpr uint32 kIIDJQWinDlg = 0xC12E57E2;
constexpr uint32 kJQWinDlgWindowID = 0xA999B756;

// Button ids (also the buttons' window IDs and the dialog's results).
constexpr uint32 kMsgBoxAbort = 0x53018146;
constexpr uint32 kMsgBoxCancel = 0x53018147;
constexpr uint32 kMsgBoxIgnore = 0x53018148;
constexpr uint32 kMsgBoxNo = 0x53018149;
constexpr uint32 kMsgBoxOK = 0x5301814A;
constexpr uint32 kMsgBoxRetry = 0x5301814B;
constexpr uint32 kMsgBoxYes = 0x5301814C;

// Button sets (the low 16 bits of the set word).
enum : uint32 {
  kMsgBoxSetOK = 0,
  kMsgBoxSetOKCancel = 1,
  kMsgBoxSetRetryCancel = 2,
  kMsgBoxSetYesNo = 3,
  kMsgBoxSetYesNoCancel = 4,
  kMsgBoxSetAbortRetryIgnore = 5,
};

// Every dialog's interface.
class cIJQWinDlg : public cIJQUnknown {
 public:
  // Posts the dialog's end request with the code.
  virtual bool EndDialog(uint32 code) = 0;

 protected:
  ~cIJQWinDlg() = default;
};

class cJQWinDlg : public cJQWin, public cIJQWinDlg, public cIJQWinMsgBox {
 public:
  cJQWinDlg();
  ~cJQWinDlg() override;

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cJQWin::AddRef(); }
  uint32 Release() override { return cJQWin::Release(); }

  // -- cIJQWinDlg
  bool EndDialog(uint32 code) override;

  // -- cIJQWinMsgBox (Destroy is the window's)
  cIJQWin* GetWindow() override { return this; }
  // Both fail for a button set above 5 (nothing is changed then).
  bool SetMessage(const char* message, uint32 buttons) override;
  bool SetMessageAndTitle(const char* message, const char* title, uint32 buttons) override;
  void SetTitleColor(uint8 r, uint8 g, uint8 b) override { mnTitleColor = MapRGB(r, g, b); }
  void SetTitleColorNative(uint32 pixel) override { mnTitleColor = pixel; }
  cIJQWinBtn* GetFirstButton() override;
  cIJQWinBtn* GetLastButton() override;
  cIJQWinText* GetTitleControl() override { return mpTitle; }
  cIJQWinText* GetMessageControl() override { return mpMessage; }

  // -- Window operations.
  bool Create() override;
  bool Destroy() override;
  bool Draw() override;
  bool OnCharacter(uint8 character) override;
  bool OnKeyDown(JQValueWord key, JQValueWord modifiers) override;
  bool OnKeyUp(JQValueWord key, JQValueWord modifiers) override;
  bool OnMouseDownL(sint32 x, sint32 y, uint32 modifiers) override;
  bool OnMouseUpL(sint32 x, sint32 y, uint32 modifiers) override;
  bool OnMouseMove(sint32 x, sint32 y, uint32 modifiers) override;
  bool OnCommand(JQValueWord p1, JQValueWord p2) override;

  // The buttons of a set, first first (empty for an unknown set); the base
  // width of the set; the id Enter and the id Escape end the dialog with.
  static std::vector<uint32> ButtonsOf(uint32 set);
  static sint32 BaseWidthOf(uint32 set);
  static uint32 EnterIdOf(uint32 set);
  static uint32 EscapeIdOf(uint32 set);

  uint32 GetButtonSet() const { return mnButtons; }
  const cJQString& GetMessageText() const { return msMessage; }
  void SetBackgroundImage(cIJQDrawSurface* image);
  void SetEdgeColors(uint32 light, uint32 dark) {
    mnLightEdge = light;
    mnDarkEdge = dark;
  }

 protected:
  // A button of the id added to the dialog, or null.
  cJQWinBtn* CreateButton(uint32 id);
  void ClearControls();

  cJQString msMessage;
  uint32 mnButtons = 0;
  uint32 mnTitleColor = 0;
  cJQWinBtn* mpFirst = nullptr;          // counted
  cJQWinBtn* mpLast = nullptr;           // counted
  cIJQWinText* mpTitle = nullptr;        // counted
  cIJQWinText* mpMessage = nullptr;      // counted
  cIJQDrawSurface* mpImage = nullptr;    // counted
  uint32 mnLightEdge = 0xFFFFFFFF;
  uint32 mnDarkEdge = 0xFF808080;
};

cIJQUnknown* JQNewWinDlg();
