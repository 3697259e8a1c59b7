#pragma once
// The clipboard service: any number of clipboards, each a map from a 32-bit format id to a
// data item. Clipboard 0 is the system clipboard: a hidden clipboard-viewer window ties it
// to the desktop clipboard, so that text copied by any program arrives in it, and text put
// in it is written to the desktop clipboard (ANSI and UTF-16 text formats). Other ids are
// private clipboards of the program. Changes are announced as value messages
// {kMsgClipboard, clipboard, id, value}: 1 when the clipboard became active, 0 when it
// became inactive, else the format that changed (-1: all of them).
//
// Clipboard arguments of the service: -1 applies an operation to every clipboard (the
// answer is then false), -2 asks the clipboards in ascending id order until one answers
// true, any other value names one clipboard (false when there is none).
#include <map>
#include <vector>

#include "framework/core/JQCriticalSection.h"
#include "framework/core/JQString.h"
#include "framework/core/JQSystemService.h"
#include "platform/win/JQWinMessages.h"

constexpr uint32 kServiceIdClipboard = 0x27EBFFFD;
constexpr sint32 kClipboardServicePriority = 1250100;
constexpr uint32 kIIDJQClipboardService = 0x07EC0010;
constexpr uint32 kIIDJQClipboard = 0x87EC000B;
constexpr uint32 kIIDJQClipboardData = 0x07EC0006;
constexpr uint32 kClipboardFormatText = 0x67EC001D;
constexpr uint32 kMsgClipboard = 0x87EC0025;

constexpr sint32 kClipboardAll = -1;
constexpr sint32 kClipboardFirstAnswer = -2;
constexpr sint32 kClipboardNone = -3;
constexpr uint32 kClipboardAllFormats = 0xFFFFFFFFu;

// The longest text, in bytes, a clipboard takes (from the program or from the desktop).
constexpr uint32 kClipboardMaxTextBytes = 8u << 20;

class cIJQClipboardData : public cIJQUnknown {
 public:
  virtual uint32 GetFormat() = 0;
  // Asks the held object for the interface; false without one.
  virtual bool QueryObject(uint32 iid, void** out) = 0;
  // The held object, no reference added.
  virtual cIJQUnknown* GetObject() = 0;
  virtual ~cIJQClipboardData() = default;
};

class cIJQClipboard : public cIJQUnknown {
 public:
  virtual bool Open() = 0;
  virtual bool Close() = 0;
  virtual sint32 GetId() = 0;
  // While active, id 0 gets the viewer window and any other id loses it.
  virtual void SetId(sint32 id) = 0;
  virtual bool IsNotifying() = 0;
  virtual void SetNotifying(bool notify) = 0;
  virtual uint32 GetChangeCount() = 0;
  virtual bool HasData(uint32 format) = 0;
  // Null array: *count becomes the number of items. Otherwise up to *count format ids are
  // copied in ascending order and *count becomes the number copied. Returns *count.
  virtual uint32 EnumFormats(uint32* formats, uint32* count) = 0;
  virtual bool QueryData(uint32 format, uint32 iid, void** out) = 0;
  // The item, no reference added, or null.
  virtual cIJQClipboardData* GetData(uint32 format) = 0;
  // Stores the item under its format (replacing one of that format, or first every item
  // when replaceAll is set). False only for a text item above kClipboardMaxTextBytes.
  virtual bool SetData(cIJQClipboardData* item, bool replaceAll) = 0;
  // kClipboardAllFormats removes every item.
  virtual bool RemoveData(uint32 format) = 0;
  virtual bool Reserved16(uintptr_t, uintptr_t, uintptr_t) = 0;  // answers false
  // The held text, when there is a text item whose object is a string.
  virtual bool GetText(cIJQString& out) = 0;
  virtual bool Reserved18(uintptr_t, uintptr_t, uintptr_t, uintptr_t) = 0;  // answers false
  // A new string object with the text in a new item of kClipboardFormatText, through SetData.
  virtual bool SetText(const cIJQString& text, bool replaceAll) = 0;
  virtual ~cIJQClipboard() = default;
};

class cIJQClipboardService : public cIJQUnknown {
 public:
  virtual bool Start() = 0;
  virtual bool Stop() = 0;
  virtual uint32 GetClipboardCount() = 0;
  // No reference added.
  virtual cIJQClipboard* GetClipboard(sint32 id) = 0;
  // As EnumFormats, in ascending id order, a reference added to each clipboard handed out.
  virtual uint32 EnumClipboards(cIJQClipboard** clipboards, uint32* count) = 0;
  // Replaces a clipboard of the same id; adds a reference and opens it.
  virtual bool AddClipboard(cIJQClipboard* clipboard) = 0;
  // Closes, releases and forgets (kClipboardAll: every clipboard, always true).
  virtual bool RemoveClipboard(sint32 id) = 0;
  virtual bool RemoveClipboardObject(cIJQClipboard* clipboard) = 0;
  virtual bool HasData(uint32 format, sint32 clipboard) = 0;
  // With kClipboardAll the formats of every clipboard are appended in id order.
  virtual uint32 EnumFormats(uint32* formats, uint32* count, sint32 clipboard) = 0;
  // The id of the first clipboard holding the format, else kClipboardNone.
  virtual sint32 FindClipboardWithFormat(uint32 format) = 0;
  virtual bool QueryData(uint32 format, uint32 iid, void** out, sint32 clipboard) = 0;
  virtual bool SetData(cIJQClipboardData* item, bool replaceAll, sint32 clipboard) = 0;
  virtual bool RemoveData(uint32 format, sint32 clipboard) = 0;
  virtual bool Reserved17(uintptr_t, uintptr_t, uintptr_t, sint32 clipboard) = 0;  // answers false
  virtual bool GetText(cIJQString& out, sint32 clipboard) = 0;
  virtual bool Reserved19(uintptr_t, uintptr_t, uintptr_t, uintptr_t, sint32 clipboard) = 0;  // answers false
  virtual bool SetText(const cIJQString& text, bool replaceAll, sint32 clipboard) = 0;

 protected:
  ~cIJQClipboardService() = default;
};

// A data item: a format id and a held object (one reference, taken here and released when
// the item goes). Counted from 0; the last Release deletes it.
class cJQClipboardData final : public cIJQClipboardData {
 public:
  cJQClipboardData(uint32 format, cIJQUnknown* object);
  ~cJQClipboardData() override;

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override;
  uint32 Release() override;
  uint32 GetFormat() override { return mnFormat; }
  bool QueryObject(uint32 iid, void** out) override;
  cIJQUnknown* GetObject() override { return mpObject; }

 private:
  uint32 mnRefCount = 0;
  uint32 mnFormat;
  cIJQUnknown* mpObject;
};

class cJQClipboard;

// The hidden window of clipboard 0 in the desktop's clipboard-viewer chain. The reading and
// writing counts keep text just read from being written back, and text just written from
// being read back as a new change.
class cJQClipboardViewer {
 public:
  explicit cJQClipboardViewer(cJQClipboard* owner);
  ~cJQClipboardViewer();
  // Makes the window and joins the chain; false when the window cannot be made.
  bool Create();
  // Leaves the chain and destroys the window.
  void Destroy();
  // The desktop's text (UTF-16, else ANSI text); true when non-empty text was read.
  bool ReadText(cJQString& out);
  // Empties the desktop clipboard and puts the text there as ANSI and UTF-16 text; true
  // when the clipboard could be opened.
  bool WriteText(const cIJQString& text);
  nJQWin::HWND GetWindow() const { return mhWindow; }
  void SetEnabled(bool enabled) { mbEnabled = enabled; }

 private:
  static nJQWin::LRESULT WindowProc(nJQWin::HWND hwnd, nJQWin::UINT message, nJQWin::WPARAM wParam,
                                    nJQWin::LPARAM lParam);
  nJQWin::LRESULT OnMessage(nJQWin::UINT message, nJQWin::WPARAM wParam, nJQWin::LPARAM lParam, bool* handled);

  bool mbEnabled = true;
  sint32 mnReading = 0;
  sint32 mnWriting = 0;
  cJQClipboard* mpOwner;
  nJQWin::HWND mhWindow = nullptr;
  nJQWin::HWND mhNext = nullptr;
};

class cJQClipboard final : public cIJQClipboard {
 public:
  cJQClipboard();
  ~cJQClipboard() override;

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override;
  // Below 2: closes the clipboard and deletes it.
  uint32 Release() override;
  bool Open() override;
  bool Close() override;
  sint32 GetId() override;
  void SetId(sint32 id) override;
  bool IsNotifying() override;
  void SetNotifying(bool notify) override;
  uint32 GetChangeCount() override;
  bool HasData(uint32 format) override;
  uint32 EnumFormats(uint32* formats, uint32* count) override;
  bool QueryData(uint32 format, uint32 iid, void** out) override;
  cIJQClipboardData* GetData(uint32 format) override;
  bool SetData(cIJQClipboardData* item, bool replaceAll) override;
  bool RemoveData(uint32 format) override;
  bool Reserved16(uintptr_t, uintptr_t, uintptr_t) override { return false; }
  bool GetText(cIJQString& out) override;
  bool Reserved18(uintptr_t, uintptr_t, uintptr_t, uintptr_t) override { return false; }
  bool SetText(const cIJQString& text, bool replaceAll) override;

  cJQClipboardViewer* GetViewer() { return mpViewer; }

 private:
  void CreateViewerLocked();
  // Releases the item(s) without counting or announcing; true when one went.
  bool RemoveItemsLocked(uint32 format);
  void DestroyViewerLocked();
  // The notice of a change (posted, unless its value is 0) or of activation (sent), when
  // the notify flag is set.
  void PostNotice(uint32 value);
  void SendNotice(uint32 value);

  bool mbActive = false;
  bool mbNotify = false;
  uint32 mnRefCount = 0;
  sint32 mnId = kClipboardNone;
  uint32 mnChangeCount = 0;
  cJQClipboardViewer* mpViewer = nullptr;
  std::map<uint32, cIJQClipboardData*> mItems;
  cJQCriticalSection mLock;
};

class cJQClipboardService : public cJQSystemService, public cIJQClipboardService {
 public:
  cJQClipboardService();
  ~cJQClipboardService() override;

  bool QueryInterface(uint32 iid, void** out) override;
  JQ_SERVICE_REFCOUNT()

  // Creates clipboard 0 (and with it the viewer window) once.
  bool Start() override;
  bool Stop() override;
  uint32 GetClipboardCount() override;
  cIJQClipboard* GetClipboard(sint32 id) override;
  uint32 EnumClipboards(cIJQClipboard** clipboards, uint32* count) override;
  bool AddClipboard(cIJQClipboard* clipboard) override;
  bool RemoveClipboard(sint32 id) override;
  bool RemoveClipboardObject(cIJQClipboard* clipboard) override;
  bool HasData(uint32 format, sint32 clipboard) override;
  uint32 EnumFormats(uint32* formats, uint32* count, sint32 clipboard) override;
  sint32 FindClipboardWithFormat(uint32 format) override;
  bool QueryData(uint32 format, uint32 iid, void** out, sint32 clipboard) override;
  bool SetData(cIJQClipboardData* item, bool replaceAll, sint32 clipboard) override;
  bool RemoveData(uint32 format, sint32 clipboard) override;
  bool Reserved17(uintptr_t, uintptr_t, uintptr_t, sint32 clipboard) override;
  bool GetText(cIJQString& out, sint32 clipboard) override;
  bool Reserved19(uintptr_t, uintptr_t, uintptr_t, uintptr_t, sint32 clipboard) override;
  bool SetText(const cIJQString& text, bool replaceAll, sint32 clipboard) override;

 private:
  template <class F>
  bool ForClipboards(sint32 clipboard, F&& call);
  // The clipboards in id order, each with a reference the caller releases.
  std::vector<cIJQClipboard*> Snapshot();

  bool mbStarted = false;
  std::map<sint32, cIJQClipboard*> mClipboards;
  cJQCriticalSection mLock;
};
