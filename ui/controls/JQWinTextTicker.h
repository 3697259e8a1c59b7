#pragma once
// cJQWinTextTicker: the one-line news ticker (class kJQWinTextTickerClassID,
// script "JQWinTextTicker", interface cIJQWinTextTicker). Messages wait in a
// queue, then scroll from the right edge to the left through an off-screen
// line, `scroll step` pixels every `step interval` milliseconds (on the
// controls' clock), 20 pixels apart. The message being fed in is drawn a
// character at a time into the strip that opens at the right edge; when no
// message waits, the newest one runs again. A click on a running message
// calls its callback or posts its value message.
#include <list>
#include <memory>

#include "framework/core/JQString.h"
#include "ui/controls/JQWinControlsIf.h"
#include "ui/controls/JQWinValueCtrlUtil.h"
#include "ui/window/JQWin.h"

constexpr uint32 kIIDJQWinTextTicker = 0x032F0B3C;
// The control manager's colour of the line's colour key.
constexpr uint32 kTickerKeyColor = 0x08963F6C;
// Message flags.
constexpr uint32 kTickerUnderline = 0x1;
// The gap before every message, in pixels.
constexpr sint32 kTickerGap = 20;

// Called on a click: (message id, user word).
using tJQTickerCallback = void (*)(sint32 id, uint32 user);

// One message of the ticker.
struct sJQTickerMessage {
  sint32 id = 0;
  uint32 flags = 0;
  cJQString text;
  cIJQFont* font = nullptr;  // counted
  sint32 startX = 0xFFFE, endX = 0xFFFF;
  uint32 foreground = 0, background = 0;  // native
  cJQValueMessage message;
  tJQTickerCallback callback = nullptr;
  uint32 user = 0;
  ~sJQTickerMessage();
};

class cIJQWinTextTicker : public cIJQUnknown {
 public:
  // Both return the new id, or 0 (nothing added) without a font.
  virtual sint32 AddMessage(const cIJQString& text, uint32 foreground, uint32 background, uint32 flags,
                            const cJQValueMessage* message) = 0;
  virtual sint32 AddMessageCallback(const cIJQString& text, uint32 foreground, uint32 background, uint32 flags,
                                    tJQTickerCallback callback, uint32 user) = 0;
  // Removes a waiting message; false when none has the id (running ones stay).
  virtual bool RemoveMessage(sint32 id) = 0;
  virtual void Clear() = 0;
  virtual void SetFont(cIJQFont* font) = 0;
  virtual void SetScrollStep(sint32 pixels) = 0;
  virtual void SetStepInterval(uint32 milliseconds) = 0;
  virtual sint32 GetScrollStep() = 0;
  virtual uint32 GetStepInterval() = 0;
  virtual cIJQWin* GetWindow() = 0;
  virtual void ShowNextMessage() = 0;
  virtual void StartMessage(sJQTickerMessage* message) = 0;

 protected:
  ~cIJQWinTextTicker() = default;
};

class cJQWinTextTicker : public cJQWin, public cIJQWinTextTicker {
 public:
  cJQWinTextTicker() = default;
  ~cJQWinTextTicker() override;

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cJQWin::AddRef(); }
  uint32 Release() override { return cJQWin::Release(); }

  sint32 AddMessage(const cIJQString& text, uint32 foreground, uint32 background, uint32 flags,
                    const cJQValueMessage* message) override;
  sint32 AddMessageCallback(const cIJQString& text, uint32 foreground, uint32 background, uint32 flags,
                            tJQTickerCallback callback, uint32 user) override;
  bool RemoveMessage(sint32 id) override;
  void Clear() override;
  void SetFont(cIJQFont* font) override;
  void SetScrollStep(sint32 pixels) override { mnScrollStep = pixels; }
  void SetStepInterval(uint32 milliseconds) override { mnStepInterval = milliseconds; }
  sint32 GetScrollStep() override { return mnScrollStep; }
  uint32 GetStepInterval() override { return mnStepInterval; }
  cIJQWin* GetWindow() override { return this; }
  void ShowNextMessage() override;
  void StartMessage(sJQTickerMessage* message) override;

  bool Create() override;
  bool Destroy() override;
  void SetCaption(const cIJQString&) override {}
  bool Draw() override;
  bool OnKeyDown(JQValueWord key, JQValueWord modifiers) override;
  bool OnKeyUp(JQValueWord key, JQValueWord modifiers) override;
  bool OnMouseDownL(sint32 x, sint32 y, uint32 modifiers) override;

  // -- For tests and the script writer.
  // One scroll step, as Draw runs it when the interval has passed.
  void Step();
  cIJQDrawSurface* GetLine() const { return mpBuffer2; }
  cIJQFont* GetFontRef() const { return mpFont; }
  const std::list<std::unique_ptr<sJQTickerMessage>>& GetRunning() const { return mRunning; }
  const std::list<std::unique_ptr<sJQTickerMessage>>& GetWaiting() const { return mWaiting; }
  const sJQTickerMessage* GetCurrent() const { return mpCurrent; }
  sint32 GetFeedPosition() const { return mnFeed; }

 private:
  sint32 Add(const cIJQString& text, uint32 foreground, uint32 background, uint32 flags,
             const cJQValueMessage* message, tJQTickerCallback callback, uint32 user);
  void Advance();
  sint32 TextWidth(const cJQString& text, cIJQFont* fallback);
  uint32 FillPixel();
  // A native colour of the window as a pixel of the line.
  uint32 LinePixel(uint32 native);

  cJQWinStopwatch mStopwatch;
  sint32 mnFeed = 0;
  cIJQDrawSurface* mpBuffer2 = nullptr;  // counted; the off-screen line
  uint32 mnCurrentFlags = 0;
  sJQTickerMessage* mpCurrent = nullptr;  // in mRunning
  uint32 mnTextPos = 0;                   // byte offset into the current text
  cIJQFont* mpFont = nullptr;             // counted
  cIJQFont* mpCurrentFont = nullptr;      // the current message's (it holds the reference)
  uint32 mnCurrentFg = 0, mnCurrentBg = 0;
  uint32 mnKey = 0;
  std::list<std::unique_ptr<sJQTickerMessage>> mRunning;
  std::list<std::unique_ptr<sJQTickerMessage>> mWaiting;
  sint32 mnScrollStep = 2;
  uint32 mnStepInterval = 50;
  sint32 mnNextId = 1;
};

cIJQUnknown* JQNewWinTextTicker();
