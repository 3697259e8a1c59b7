#pragma once
// The tool screens' list box: the shared part of its controller object. The
// object is a window-event handler (cJQWinEventHandlerBase) with the list
// interface cIKVToolListBox beside it; this part answers the interface
// lookups, counts references and keeps the folder and selected-name texts.
// The list's drawing, input and folder listing come with the tool screens,
// whose image import dialog derives from this class as well.
#include "framework/core/JQString.h"
#include "ui/controls/JQWinEventHandler.h"

constexpr uint32 kIIDKVToolListBox = 0x8E9C9148;

class cIKVToolListBox : public cIJQUnknown {
 public:
  // Operations of the list box's own (3, 4 and 6); this part answers false.
  virtual bool ListOperation3() = 0;
  virtual bool ListOperation4() = 0;
  // The window the list box is attached to (no reference added).
  virtual cIJQWin* GetWindow() = 0;
  virtual bool ListOperation6() = 0;
  virtual void SetFolder(const cIJQString& folder) = 0;
  virtual void GetFolder(cIJQString* out) = 0;
  virtual void GetSelectedName(cIJQString* out) = 0;

 protected:
  ~cIKVToolListBox() = default;
};

class cKVToolListBox : public cJQWinEventHandlerBase, public cIKVToolListBox {
 public:
  cKVToolListBox() = default;
  ~cKVToolListBox() override = default;

  // A null out gives false; kIIDKVToolListBox the list interface; other ids
  // go to the handler base.
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cJQWinEventHandlerBase::AddRef(); }
  uint32 Release() override { return cJQWinEventHandlerBase::Release(); }

  bool ListOperation3() override { return false; }
  bool ListOperation4() override { return false; }
  cIJQWin* GetWindow() override { return mpWindow; }
  bool ListOperation6() override { return false; }
  void SetFolder(const cIJQString& folder) override { msFolder.Assign(folder); }
  void GetFolder(cIJQString* out) override;
  void GetSelectedName(cIJQString* out) override;

 protected:
  cIJQWin* mpWindow = nullptr;  // not counted
  cJQString msFolder;
  cJQString msSelectedName{""};
};
