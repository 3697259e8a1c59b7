#pragma once
// cJQWinGenTitleBar ("GenTitleBar", interface 0x37C86704): the title bar of
// the generic framed window. A flat rectangle showing the window's caption,
// shortened with an ellipsis to end before the buttons, and up to three
// picture buttons at its right end (close, go back, minimise/maximise) whose
// clicks go to the framed window; presses on the bar itself travel on to the
// framed window (the flat rectangle hands mouse messages to its parent).
#include "ui/controls/JQWinBtn.h"
#include "ui/controls/JQWinFlatRect.h"

constexpr uint32 kIIDJQWinGenTitleBar = 0x37C86704;
constexpr uint32 kGenCloseButtonID = 0x42B7C353;
constexpr uint32 kGenMinMaxButtonID = 0x42B7C354;
constexpr uint32 kGenGoBackButtonID = 0x42B7C355;
constexpr uint32 kGenTitleFontID = 0xE2B14587;
constexpr uint32 kGenTitleButtonImageID = 0xE2B14589;

// Button flags of the bar.
enum : uint32 {
  kTitleCloseVisible = 0x1,
  kTitleMinMaxVisible = 0x2,
  kTitleGoBackVisible = 0x4,
  kTitleCloseDisabled = 0x100,
  kTitleMinMaxDisabled = 0x200,
  kTitleGoBackDisabled = 0x400,
};

class cIJQWinGenTitleBar : public cIJQUnknown {
 public:
  // The display text with a reference.
  virtual bool GetText(cIJQString** out) = 0;
  virtual bool GetMargins(sint32* left, sint32* top, sint32* right, sint32* bottom) = 0;
  virtual bool QueryFont(uint32 iid, void** out) = 0;

 protected:
  ~cIJQWinGenTitleBar() = default;
};

class cJQWinGenTitleBar : public cJQWinFlatRect, public cIJQWinGenTitleBar {
 public:
  cJQWinGenTitleBar() = default;
  ~cJQWinGenTitleBar() override;

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cJQWin::AddRef(); }
  uint32 Release() override { return cJQWin::Release(); }
  bool GetText(cIJQString** out) override;
  bool GetMargins(sint32* left, sint32* top, sint32* right, sint32* bottom) override;
  bool QueryFont(uint32 iid, void** out) override;

  bool SetButtonFlag(uint32 flag, bool on);
  uint32 GetButtonFlags() const { return mnButtonFlags; }
  bool GetTitleSize(sint32* width, sint32* height);
  bool FitToRect(const cJQRect& rect) override;
  bool SetFont(cIJQFont* font);

  bool Create() override;
  bool Destroy() override;
  void SetArea(sint32 left, sint32 top, sint32 right, sint32 bottom) override;
  void SetCaption(const cIJQString& caption) override;
  bool Draw() override;

  const cJQString& GetDisplayText() const { return msDisplay; }
  sint32 GetTextLimit() const { return mnTextLimit; }
  sint32 GetTextX() const { return mnTextX; }
  sint32 GetTextY() const { return mnTextY; }
  cJQWinBtn* GetButton(uint32 id) const;

 private:
  void Layout();
  void ShortenText();
  cJQWinBtn* ButtonOfFlag(uint32 flag) const;

  uint32 mnButtonFlags = 0;
  cIJQFont* mpFont = nullptr;  // counted
  cJQString msDisplay;
  sint32 mnTextX = 4, mnTextY = 0;
  sint32 mnTextLimit = 0;
  cJQWinBtn* mpClose = nullptr;   // counted
  cJQWinBtn* mpMinMax = nullptr;  // counted
  cJQWinBtn* mpGoBack = nullptr;  // counted
};
