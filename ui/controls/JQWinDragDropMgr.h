#pragma once
// cJQWinDragDropMgr: the drag-and-drop manager (class kJQWinDragDropMgrClassID,
// service kServiceIdJQWinDragDropMgr). A window attached to it carries its
// message hook: a left press arms a drag, a move of more than 3 pixels starts
// it, a drag window with a picture of the window then follows the mouse over
// the main window, the window under it becomes the drop target and the release
// drops. Source and target learn of every step through drag notifications;
// callers may start drags of their own with a record they fill in. One object
// with four faces (manager, hook, service, drag window) and one count.
#include "draw2d/device/JQDrawSurfaceIf.h"
#include "framework/core/JQVariant.h"
#include "ui/controls/JQWinControlsIf.h"
#include "ui/window/JQWin.h"

constexpr uint32 kIIDJQWinDragDropMgr = 0x4C0874D7;
constexpr uint32 kServiceIdJQWinDragDropMgr = 0x0C0874C6;
constexpr sint32 kJQWinDragDropMgrPriority = 1249999;

// Kinds of drag and the buttons that carry one.
constexpr uint32 kDragTypeWindow = 0xCC0CAE33;
constexpr uint32 kDragTagLeft = 0xAC0C7F4A;
constexpr uint32 kDragTagRight = 0x0C0C7F51;

// Drag notifications: message records {id, drag record, x, y} (screen position).
constexpr uint32 kMsgDragStart = 0xAC0FE76D;
constexpr uint32 kMsgDragEnter = 0xAC085F43;
constexpr uint32 kMsgDragLeave = 0x6C085F45;
constexpr uint32 kMsgDragOver = 0xAC085F47;
constexpr uint32 kMsgDragDrop = 0x8C085F48;
constexpr uint32 kMsgDragCancel = 0x8C0A1FCC;

// A drag: what is dragged, from where, over what, with which picture.
struct cJQWinDragRecord {
  uint32 type = 0;  // 0: no drag
  cJQVariant payload;
  cJQRefPtr<cIJQWin> source;
  sint32 grabX = 0, grabY = 0;  // in the source's coordinates
  cJQRefPtr<cIJQWin> target;
  sint32 x = 0, y = 0;  // the last drag position, in screen coordinates
  cJQRefPtr<cIJQDrawSurface> image, secondImage;
  uint32 imageSelector = 0;  // 1: the second image is shown
  uint8 pending = 0;         // armed, not started
  uint32 tag = kDragTagLeft;
};

class cIJQWinDragDropMgr : public cIJQUnknown {
 public:
  virtual bool Create() = 0;
  virtual bool Destroy() = 0;
  virtual bool BeginDrag(const cJQWinDragRecord* record, uint8 pending) = 0;
  virtual bool CancelDrag() = 0;
  virtual bool Drop() = 0;
  virtual bool IsDragging() = 0;
  virtual cJQWinDragRecord* GetDragRecord() = 0;
  virtual void SetDragRecord(const cJQWinDragRecord* record) = 0;
  virtual void InitDragRecord(cJQWinDragRecord* record, uint32 type, const cJQVariant* payload, cIJQWin* source,
                              uint32 tag, sint32 grabX, sint32 grabY, cIJQDrawSurface* image,
                              cIJQDrawSurface* secondImage) = 0;
  virtual bool AttachByID(uint32 id, cIJQWin* root, bool on) = 0;
  virtual bool Attach(cIJQWin* window, bool on) = 0;

 protected:
  ~cIJQWinDragDropMgr() = default;
};

class cJQWinDragDropMgr : public cJQSystemService, public cIJQWinDragDropMgr, public cIJQWinMsgHook {
 public:
  cJQWinDragDropMgr();
  ~cJQWinDragDropMgr() override;
  cJQWinDragDropMgr(const cJQWinDragDropMgr&) = delete;
  cJQWinDragDropMgr& operator=(const cJQWinDragDropMgr&) = delete;

  // kIIDJQWin (the drag window), the service, the manager and the hook.
  bool QueryInterface(uint32 iid, void** out) override;
  JQ_SERVICE_REFCOUNT()

  // Service: Start is Create, Stop is Destroy.
  bool Start() override { return Create(); }
  bool Stop() override { return Destroy(); }

  // cIJQWinDragDropMgr.
  bool Create() override;
  bool Destroy() override;
  bool BeginDrag(const cJQWinDragRecord* record, uint8 pending) override;
  bool CancelDrag() override;
  bool Drop() override;
  bool IsDragging() override { return mpRecord && mpRecord->type != 0; }
  cJQWinDragRecord* GetDragRecord() override { return mpRecord; }
  void SetDragRecord(const cJQWinDragRecord* record) override;
  void InitDragRecord(cJQWinDragRecord* record, uint32 type, const cJQVariant* payload, cIJQWin* source, uint32 tag,
                      sint32 grabX, sint32 grabY, cIJQDrawSurface* image, cIJQDrawSurface* secondImage) override;
  bool AttachByID(uint32 id, cIJQWin* root, bool on) override;
  bool Attach(cIJQWin* window, bool on) override;

  // cIJQWinMsgHook: acts for attached windows only and never takes a message
  // but the move that starts a drag.
  bool HookMessage(cIJQWin* window, cJQWinMessage* message) override;

  // -- Not part of the interface.
  cIJQWin* GetDragWindow();
  bool IsCreated() const { return mbCreated; }
  bool IsAttached(cIJQWin* window) const;
  size_t GetAttachedCount() const { return mAttached.size(); }

  // The drag window's operations (it forwards to these).
  bool DragDraw();
  bool DragKeyDown(uint32 key);
  bool DragMouseDown();
  bool DragMouseUp(uint32 tag);
  bool DragStep(sint32 x, sint32 y);
  bool DragCaptureChanged(cIJQWin* now);

 private:
  class cDragWin;
  // Sends {id, record, x, y} to the target and then to the source, each when
  // the window manager knows it and it answers the message-handler face.
  void NotifyDrag(cIJQWin* target, cIJQWin* source, uint32 id, cJQWinDragRecord* record, sint32 x, sint32 y);
  void ResetDragRecord();
  void SaveSourceBuffer();
  // Puts the source's pbuff flag back when SaveSourceBuffer changed it.
  void RestoreSourceBuffer();
  bool ShowDragWindow();
  void DetachDragWindow();
  void PrepareDragImage();
  void FindDropTarget();
  static bool SearchChild(cIJQWin* parent, uint32 id, void* child, void* user);

  cDragWin* mpWindow;
  bool mbCreated = false;
  uint8 mnSavedPbuff = 0;
  bool mbPbuffSaved = false;  // the source's flag waits to be put back
  cJQWinDragRecord* mpRecord = nullptr;
  std::vector<cIJQWin*> mAttached;  // counted
  bool mbDying = false;
  bool mbEnding = false;    // a drop or a cancel is being delivered
  uint32 mnDragSerial = 0;  // changes whenever the record starts or ends a drag
};

// The class factory of kJQWinDragDropMgrClassID (count 0; the service face).
cIJQUnknown* JQNewWinDragDropMgr();
