#pragma once
// Input-method support for the toolkit's software-drawn text fields:
// - cJQWinIMEBase: the service base of the input-method manager (service
//   kServiceIdIMEManager): the published composition and candidate states,
//   the notifier that sends the manager's announcements as value messages,
//   the operations the manager does not override, and Start and Stop;
// - cJQWinIMEWatcher (class kJQWinIMEWatcherClassID, service
//   kServiceIdIMEWatcher): opens the composition and candidate windows when
//   the manager announces a composition or a candidate list, and closes the
//   input method whenever the keyboard focus is not on a text field;
// - cJQWinIMEComposition (class kJQWinIMECompositionClassID): a single-line
//   text edit over the focused field's caret showing the string being
//   composed, underlined by attribute;
// - cJQWinIMECandidates (class kJQWinIMECandidatesClassID): a framed window
//   with a numbered list of the candidates, kept inside its parent.
// Composition and candidate texts are UTF-16 code units; they are shown as
// UTF-8, a surrogate pair as one character and a unit without its partner
// as U+FFFD.
#include <string>
#include <vector>

#include "framework/core/JQSystemService.h"
#include "framework/core/JQValueMessage.h"
#include "ui/controls/JQWinGen.h"
#include "ui/controls/JQWinGridIf.h"
#include "ui/controls/JQWinTextEdit.h"

class cIJQMessageServer;
class cIJQFont;
class cJQWinGrid;

constexpr uint32 kServiceIdIMEManager = 0x2AC45447;
constexpr sint32 kIMEManagerPriority = -999999;
constexpr uint32 kIIDJQWinIMEManager = 0x2AC44AE7;
constexpr uint32 kServiceIdIMEWatcher = 0x2AC45449;
constexpr sint32 kIMEWatcherPriority = -1000000;
constexpr uint32 kIIDJQWinIMEWatcher = 0x2AC44AE9;
constexpr uint32 kIIDJQWinIMEWatcherListener = 0xE98B2F57;
constexpr uint32 kIIDJQWinIMEComposition = 0x2AC44A90;
constexpr uint32 kIIDJQWinIMECandidates = 0x2AC44A93;
constexpr uint32 kIMECompositionWindowID = 0x0AC57ECE;
constexpr uint32 kIMECandidatesWindowID = 0x0AC57ED7;
// The code page of the published states: UTF-8.
constexpr uint32 kIMECodePageUTF8 = 8;

// The manager's announcements (value records {id, p1, p2, p3}).
enum : uint32 {
  kIMEMsgCompositionStarted = 0x2AC44C0E,  // p1 composition state, p2 pointer to a 32-bit 1
  kIMEMsgCompositionEnded = 0x2AC44C11,    // p1 composition state, p2 1 when a result was pending
  kIMEMsgCompositionChanged = 0x2AC44C14,  // p1 composition state
  kIMEMsgCursorChanged = 0x2AC44C1A,       // p1 composition state
  kIMEMsgResultDelivered = 0x2AC44C1B,     // p1 composition state
  kIMEMsgCandidatesChanging = 0x2AC44ED1,
  kIMEMsgCandidatesOpened = 0x2AC44ED8,    // p1 candidate state
  kIMEMsgCandidatesClosed = 0x2AC44ED4,    // p1 candidate state
  kIMEMsgCandidatesOther = 0x2AC44EF0,     // p1 candidate state
};
// The watcher's query for a composition position {id, 0, 2, 2}: a listener
// that answers sets the second word and puts x, y in the third and fourth.
constexpr uint32 kIMEQueryCompositionPos = 0x0BE10A20;

// Composition attributes per code unit.
enum : uint8 { kIMEAttrNone = 0, kIMEAttrInput = 1, kIMEAttrTargetConverted = 2, kIMEAttrInputError = 3 };

// The composition state; the first three fields are the published view.
struct sJQIMEComposition {
  const uint16* characters = nullptr;  // zero-terminated; null when empty
  const uint8* attributes = nullptr;   // one per code unit; null when empty
  uint32 length = 0;
  uint32 cursor = 0;
  uint32 codePage = kIMECodePageUTF8;
  std::u16string text;
  std::vector<uint8> attributeBytes;
  uint32 changeWord = 0;
  bool composing = false;
  // The published view made afresh from the storage.
  void Refresh();
  void Clear();
};

// The candidate state; the first three fields are the published view.
struct sJQIMECandidates {
  const uint16* const* strings = nullptr;  // null when there are none
  uint32 count = 0;
  uint32 selected = 0;
  uint32 codePage = kIMECodePageUTF8;
  std::vector<std::u16string> texts;
  std::vector<const uint16*> pointers;
  bool open = false;
  void Refresh();
  void Clear();
};

// UTF-16 code units as UTF-8 (pairs as one character, lone units as U+FFFD).
// `unitStarts`, when given, gets for every unit the byte offset of the
// character it belongs to, plus the total length at the end.
std::string JQIMEToUTF8(const uint16* units, uint32 count, std::vector<uint32>* unitStarts = nullptr);

// The input-method manager's interface.
class cIJQWinIMEManager : public cIJQUnknown {
 public:
  // The notifier: sends {id, p1, p2, 0} through the value-message server.
  virtual bool Announce(uint32 id, JQValueWord p1, JQValueWord p2) = 0;
  // Tells a state that it changed: its change word cleared, its view made
  // afresh (0 the composition, 1 the candidates).
  virtual bool StateChanged(uint32 which) = 0;
  virtual bool IsAvailable() = 0;
  virtual bool IsEnabled() = 0;
  virtual void SetEnabled(bool on) = 0;
  virtual bool IsOpen() = 0;
  virtual bool SetOpen(bool open) = 0;
  virtual bool IsComposing() = 0;
  virtual bool CancelComposition(bool keep) = 0;
  virtual const sJQIMEComposition* GetComposition() = 0;
  virtual bool SetCompositionString(const uint16* text, uint32 count) = 0;
  virtual bool IsCandidateOpen() = 0;
  virtual bool SetCandidateOpen(bool open) = 0;
  virtual const sJQIMECandidates* GetCandidates() = 0;
  virtual bool SelectCandidate(uint32 index) = 0;

 protected:
  ~cIJQWinIMEManager() = default;
};

class cJQWinIMEBase : public cJQSystemService, public cIJQWinIMEManager {
 public:
  cJQWinIMEBase();
  ~cJQWinIMEBase() override;

  // 1 and kIIDJQWinIMEManager: the manager's interface; else the service's.
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cJQSystemService::AddRef(); }
  uint32 Release() override { return cJQSystemService::Release(); }
  bool Start() override;
  bool Stop() override;

  bool Announce(uint32 id, JQValueWord p1, JQValueWord p2) override;
  bool StateChanged(uint32 which) override;
  bool IsAvailable() override { return true; }
  // The manager overrides these; the base has no input method.
  bool IsEnabled() override { return false; }
  void SetEnabled(bool on) override { mbEnableOnStart = on; }
  bool IsOpen() override { return false; }
  bool SetOpen(bool) override { return false; }
  bool IsComposing() override { return mComposition.composing; }
  bool CancelComposition(bool) override { return true; }
  const sJQIMEComposition* GetComposition() override { return &mComposition; }
  bool SetCompositionString(const uint16* text, uint32 count) override;
  bool IsCandidateOpen() override { return mCandidates.open; }
  bool SetCandidateOpen(bool) override { return false; }
  const sJQIMECandidates* GetCandidates() override { return &mCandidates; }
  bool SelectCandidate(uint32 index) override { return index < mCandidates.count; }

  bool IsStarted() const { return mbStarted; }

 protected:
  bool mbStarted = false;
  bool mbEnableOnStart = true;
  cIJQValueMessageServer* mpValues = nullptr;  // counted
  cIJQMessageServer* mpMessages = nullptr;     // counted
  sJQIMEComposition mComposition;
  sJQIMECandidates mCandidates;
};

// A value-message listener that hands every message to its owner.
template <class T>
class cJQIMEListener final : public cIJQValueMessageListener {
 public:
  explicit cJQIMEListener(T* owner) : mpOwner(owner) {}
  bool QueryInterface(uint32, void**) override { return false; }
  // Lives inside its owner.
  uint32 AddRef() override { return 2; }
  uint32 Release() override { return 1; }
  bool DoMessage(cJQValueMessage* message) override { return mpOwner->OnValueMessage(message); }

 private:
  T* mpOwner;
};

class cIJQWinIMEComposition;
class cIJQWinIMECandidates;

class cIJQWinIMEWatcher : public cIJQUnknown {
 public:
  virtual bool Start() = 0;
  virtual bool Stop() = 0;
  virtual bool GetShowComposition() = 0;
  virtual void SetShowComposition(bool on) = 0;
  virtual cIJQWinIMEComposition* GetCompositionWindow() = 0;  // no reference added
  virtual cIJQFont* GetCompositionFont() = 0;
  virtual void SetCompositionFont(cIJQFont* font) = 0;
  virtual bool GetShowCandidates() = 0;
  virtual void SetShowCandidates(bool on) = 0;
  virtual cIJQWinIMECandidates* GetCandidateWindow() = 0;  // no reference added
  virtual cIJQFont* GetCandidateFont() = 0;
  virtual void SetCandidateFont(cIJQFont* font) = 0;

 protected:
  ~cIJQWinIMEWatcher() = default;
};

class cJQWinIMEWatcher : public cJQSystemService, public cIJQWinIMEWatcher {
 public:
  cJQWinIMEWatcher();
  ~cJQWinIMEWatcher() override;

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cJQSystemService::AddRef(); }
  uint32 Release() override { return cJQSystemService::Release(); }
  bool Start() override;
  bool Stop() override;
  // The focus check.
  bool Tick(uint32 pass) override;

  bool GetShowComposition() override { return mbShowComposition; }
  void SetShowComposition(bool on) override { mbShowComposition = on; }
  cIJQWinIMEComposition* GetCompositionWindow() override { return mpComposition; }
  cIJQFont* GetCompositionFont() override { return mpCompositionFont; }
  void SetCompositionFont(cIJQFont* font) override;
  bool GetShowCandidates() override { return mbShowCandidates; }
  void SetShowCandidates(bool on) override { mbShowCandidates = on; }
  cIJQWinIMECandidates* GetCandidateWindow() override { return mpCandidates; }
  cIJQFont* GetCandidateFont() override { return mpCandidateFont; }
  void SetCandidateFont(cIJQFont* font) override;

  bool OnValueMessage(cJQValueMessage* message);
  sint32 GetCompositionX() const { return mnPosX; }
  sint32 GetCompositionY() const { return mnPosY; }

 private:
  void MakeFonts();
  cIJQWin* OpenWindow(uint32 clsid, uint32 iid, void** slot, cIJQFont* font);
  void CloseWindow(bool composition);

  bool mbStarted = false;
  uint32 mnTicks = 0;
  cIJQValueMessageServer* mpValues = nullptr;  // counted
  sint32 mnPosX = INT32_MAX, mnPosY = INT32_MAX;
  cIJQWinIMEManager* mpManager = nullptr;  // counted
  cIJQWinMgr* mpWinMgr = nullptr;          // counted
  cIJQWin* mpLastFocus = nullptr;          // compared only
  bool mbShowComposition = true;
  cIJQWinIMEComposition* mpComposition = nullptr;  // counted
  cIJQFont* mpCompositionFont = nullptr;           // counted
  bool mbShowCandidates = true;
  cIJQWinIMECandidates* mpCandidates = nullptr;  // counted
  cIJQFont* mpCandidateFont = nullptr;           // counted
  bool mbTicking = false;
  cJQIMEListener<cJQWinIMEWatcher> mListener{this};
};

class cIJQWinIMEComposition : public cIJQUnknown {
 public:
  virtual cIJQWin* GetWindow() = 0;
  virtual bool Create() = 0;
  virtual bool Destroy() = 0;
  virtual cIJQFont* GetFont() = 0;
  virtual void SetFont(cIJQFont* font) = 0;
  virtual void SetCaretColor(uint32 native) = 0;
  virtual void GetCaretColor(uint32* out) = 0;
  virtual void SetCaretPeriod(uint32 milliseconds) = 0;
  virtual uint32 GetCaretPeriod() = 0;
  virtual void SetOutline(bool on, uint32 native) = 0;
  virtual void GetOutline(bool* on, uint32* native) = 0;
  virtual sint32 GetLeftGutter() = 0;
  virtual void SetLeftGutter(sint32 pixels) = 0;
  virtual sint32 GetTopGutter() = 0;
  virtual void SetTopGutter(sint32 pixels) = 0;
  virtual void FitHeightToLines() = 0;
  virtual void GetText(char* buffer, uint32* size) = 0;
  virtual bool GetOwnColor(uint32 index, uint32* out) = 0;
  virtual bool SetOwnColor(uint32 index, uint32 native) = 0;
  virtual void AddStyle(uint32 bits) = 0;
  virtual void SetStyle(uint32 style) = 0;
  virtual void RemoveStyle(uint32 bits) = 0;
  virtual bool HasStyle(uint32 bits) = 0;
  virtual uint32 GetStyle() = 0;
  virtual void Place() = 0;
  virtual void ApplyColors() = 0;
  virtual void SetComposition(const sJQIMEComposition* state) = 0;
  virtual void SetCompositionCursor(const sJQIMEComposition* state) = 0;

 protected:
  ~cIJQWinIMEComposition() = default;
};

class cJQWinIMEComposition : public cJQWinTextEdit, public cIJQWinIMEComposition {
 public:
  cJQWinIMEComposition();
  ~cJQWinIMEComposition() override;

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cJQWinTextEdit::AddRef(); }
  uint32 Release() override { return cJQWinTextEdit::Release(); }

  cIJQWin* GetWindow() override { return static_cast<cJQWinTextEdit*>(this); }
  bool Create() override;
  bool Destroy() override;
  cIJQFont* GetFont() override { return cJQWinTextEdit::GetFont(); }
  void SetFont(cIJQFont* font) override { cJQWinTextEdit::SetFont(font); }
  void SetCaretColor(uint32 native) override { cJQWinTextEdit::SetCaretColor(native); }
  void GetCaretColor(uint32* out) override { cJQWinTextEdit::GetCaretColor(out); }
  void SetCaretPeriod(uint32 milliseconds) override { cJQWinTextEdit::SetCaretPeriod(milliseconds); }
  uint32 GetCaretPeriod() override { return cJQWinTextEdit::GetCaretPeriod(); }
  void SetOutline(bool on, uint32 native) override { cJQWinTextEdit::SetOutline(on, native); }
  void GetOutline(bool* on, uint32* native) override { cJQWinTextEdit::GetOutline(on, native); }
  sint32 GetLeftGutter() override { return cJQWinTextEdit::GetLeftGutter(); }
  void SetLeftGutter(sint32 pixels) override { cJQWinTextEdit::SetLeftGutter(pixels); }
  sint32 GetTopGutter() override { return cJQWinTextEdit::GetTopGutter(); }
  void SetTopGutter(sint32 pixels) override { cJQWinTextEdit::SetTopGutter(pixels); }
  void FitHeightToLines() override { cJQWinTextEdit::FitHeightToLines(); }
  void GetText(char* buffer, uint32* size) override { cJQWinTextEdit::GetText(buffer, size); }
  bool GetOwnColor(uint32 index, uint32* out) override;
  bool SetOwnColor(uint32 index, uint32 native) override;
  void AddStyle(uint32 bits) override { SetStyle(mnStyle | bits); }
  void SetStyle(uint32 style) override;
  void RemoveStyle(uint32 bits) override { SetStyle(mnStyle & ~bits); }
  bool HasStyle(uint32 bits) override { return (mnStyle & bits) != 0; }
  uint32 GetStyle() override { return mnStyle; }
  void Place() override;
  void ApplyColors() override;
  void SetComposition(const sJQIMEComposition* state) override;
  void SetCompositionCursor(const sJQIMEComposition* state) override;

  bool ProcessMessage(cJQWinMessage* message) override;
  bool Draw() override;

  bool OnValueMessage(cJQValueMessage* message);
  const std::vector<uint8>& GetAttributes() const { return mAttributes; }
  // The byte range in the shown text of code unit i's character.
  uint32 UnitStart(uint32 unit) const { return unit < mUnitStarts.size() ? mUnitStarts[unit] : 0; }
  uint32 GetUnderlineColor(uint8 attribute) const { return attribute < 4 ? mUnderline[attribute] : 0; }

 private:
  uint32 mnStyle = 0;
  uint32 mColors[8] = {};
  uint32 mnFlagWord = 0;
  cIJQWin* mpFocus = nullptr;              // counted
  cIJQWinTextEdit* mpFocusEdit = nullptr;  // counted
  std::vector<uint8> mAttributes;          // per code unit
  std::vector<uint32> mUnitStarts;         // per code unit, plus the end
  uint32 mUnderline[4] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
  uint32 mnLastChange = 0xFFFFFFFF;
  cJQIMEListener<cJQWinIMEComposition> mListener{this};
};

class cIJQWinIMECandidates : public cIJQUnknown {
 public:
  virtual cIJQWin* GetWindow() = 0;
  virtual bool Create() = 0;
  virtual bool Destroy() = 0;
  virtual bool GetOwnColor(uint32 index, uint32* out) = 0;
  virtual bool SetOwnColor(uint32 index, uint32 native) = 0;
  virtual void AddOwnStyle(uint32 bits) = 0;
  virtual void SetOwnStyle(uint32 style) = 0;
  virtual void RemoveOwnStyle(uint32 bits) = 0;
  virtual bool HasOwnStyle(uint32 bits) = 0;
  virtual uint32 GetOwnStyle() = 0;
  virtual cIJQFont* GetFont() = 0;
  virtual void SetFont(cIJQFont* font) = 0;
  virtual void OnCandidatesOpened(const sJQIMECandidates* state) = 0;
  virtual void OnCandidatesOther(const sJQIMECandidates* state) = 0;
  virtual void SetCandidates(const sJQIMECandidates* state) = 0;

 protected:
  ~cIJQWinIMECandidates() = default;
};

class cJQWinIMECandidates : public cJQWinGen, public cIJQWinIMECandidates {
 public:
  cJQWinIMECandidates();
  ~cJQWinIMECandidates() override;

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cJQWinGen::AddRef(); }
  uint32 Release() override { return cJQWinGen::Release(); }

  cIJQWin* GetWindow() override { return static_cast<cJQWinGen*>(this); }
  bool Create() override;
  bool Destroy() override;
  bool GetOwnColor(uint32 index, uint32* out) override;
  bool SetOwnColor(uint32 index, uint32 native) override;
  void AddOwnStyle(uint32 bits) override { mnOwnStyle |= bits; }
  void SetOwnStyle(uint32 style) override { mnOwnStyle = style; }
  void RemoveOwnStyle(uint32 bits) override { mnOwnStyle &= ~bits; }
  bool HasOwnStyle(uint32 bits) override { return (mnOwnStyle & bits) != 0; }
  uint32 GetOwnStyle() override { return mnOwnStyle; }
  cIJQFont* GetFont() override { return mpFont; }
  void SetFont(cIJQFont* font) override;
  void OnCandidatesOpened(const sJQIMECandidates* state) override { SetCandidates(state); }
  void OnCandidatesOther(const sJQIMECandidates* state) override { SetCandidates(state); }
  void SetCandidates(const sJQIMECandidates* state) override;

  bool ProcessMessage(cJQWinMessage* message) override;
  bool OnValueMessage(cJQValueMessage* message);
  cJQWinGrid* GetGrid() const { return mpGrid; }

 private:
  uint32 mnOwnStyle = 0;
  uint32 mColors[6] = {};
  cIJQWin* mpFocus = nullptr;  // counted
  cJQWinGrid* mpGrid = nullptr;  // counted
  cIJQFont* mpFont = nullptr;    // counted
  const sJQIMECandidates* mpLast = nullptr;
  cJQIMEListener<cJQWinIMECandidates> mListener{this};
};

cIJQUnknown* JQNewWinIMEWatcher();
cIJQUnknown* JQNewWinIMEComposition();
cIJQUnknown* JQNewWinIMECandidates();
