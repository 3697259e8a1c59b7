#pragma once
// The UI toolkit's shared vocabularies: window message types, the window flag
// bits and the interface ids every window answers. The record itself,
// cJQWinMessage, lives beside the message-handler interface in the framework.
#include "framework/core/JQSystemService.h"
#include "framework/core/JQWinMsgHandler.h"

// Window message types. Other values pass through dispatch unhandled; controls
// define their own above kWinMsgTimer.
enum : uint32 {
  kWinMsgChildDelete = 1,     // p1 = window to delete
  kWinMsgChildRemove = 2,     // p1 = window
  kWinMsgCommand = 3,         // words chosen by the sending control
  kWinMsgCharacter = 4,       // low byte of p1 = character; p3 = source window
  kWinMsgKeyDown = 5,         // p1 = virtual key, p2 = modifiers, p3 = source window
  kWinMsgKeyUp = 6,           // as KeyDown
  kWinMsgMouseDownL = 7,      // x, y in the low halves of p1, p2; modifiers in p3's high half
  kWinMsgMouseDownR = 8,
  kWinMsgMouseDownM = 9,
  kWinMsgMouseUpL = 10,
  kWinMsgMouseUpR = 11,
  kWinMsgMouseUpM = 12,
  kWinMsgMouseMove = 13,
  kWinMsgMouseWheel = 14,     // p1 = x, p2 = y (whole words); p3 = modifiers << 16 | delta (signed 16 bits)
  kWinMsgDlgEnd = 15,         // p1 = dialog window, p2 = result code
  kWinMsgKillFocus = 16,      // p1 = window that receives the focus
  kWinMsgSetFocus = 17,       // p1 = window that had the focus
  kWinMsgCaptureChanged = 18, // p1 = old capture window, p2 = new one
  kWinMsgMouseEnter = 19,     // p1 = previous hover window
  kWinMsgMouseExit = 20,      // p1 = next hover window
  kWinMsgPaint = 22,          // p1 = draw list of the running pass; offered to hooks only
  kWinMsgWinMoving = 23,
  kWinMsgWinMoveStart = 24,
  kWinMsgWinMoveEnd = 25,
  kWinMsgKeyPreview = 26,     // p1 = focus target, p2 = key message type, p3 = the key message
  kWinMsgKeyBubble = 27,      // as KeyPreview
  kWinMsgTimer = 28,          // p1 = milliseconds on the window manager's stopwatch
};

// Window flag bits.
enum : uint32 {
  winflag_visible = 0x1,
  winflag_enabled = 0x2,
  winflag_alphablend = 0x4,
  winflag_colorkey = 0x8,
  winflag_fadeeffects = 0x20,
  winflag_premulalpha = 0x40,
  winflag_container = 0x80,
  winflag_moveable = 0x100,
  winflag_dragging = 0x400,
  winflag_sortable = 0x800,
  winflag_modal = 0x1000,
  winflag_timer = 0x2000,
  winflag_created = 0x4000,
  winflag_acceptfocus = 0x8000,
  winflag_pbuff = 0x10000,
  winflag_pbufftrans = 0x20000,
  winflag_pbufferase = 0x40000,
  winflag_mousetrans = 0x80000,
  winflag_alphatest = 0x100000,
  winflag_ignoremouse = 0x200000,
  winflag_bufferdrawn = 0x400000,
  winflag_delayedplot = 0x8000000,
};
// A new window: visible, enabled, moveable, sortable, acceptfocus.
constexpr uint32 kWinFlagsDefault = 0x8903;

// Modifier bits in input messages.
enum : uint32 {
  kWinModShift = 0x1,
  kWinModCtrl = 0x2,
  kWinModAlt = 0x4,
  kWinModButtonL = 0x10,
  kWinModButtonR = 0x20,
  kWinModButtonM = 0x40,
};

constexpr uint32 kIIDJQWin = 0x22BA0121;
// The window manager: kServiceIdWinMgr (0xA417445E), interface kIIDJQWinMgr (0x5A4).
constexpr uint32 kWinMgrService = kServiceIdWinMgr;
constexpr uint32 kJQWinClassID = 0xE2BA00EE;

// The x and y of a mouse message: the low halves of p1 and p2, signed.
inline sint32 JQWinMsgX(const cJQWinMessage& m) { return sint16(uint16(m.p1 & 0xFFFF)); }
inline sint32 JQWinMsgY(const cJQWinMessage& m) { return sint16(uint16(m.p2 & 0xFFFF)); }
// The modifier bits of a mouse message (the high half of p3's low 32 bits).
inline uint32 JQWinMsgModifiers(const cJQWinMessage& m) { return uint32(m.p3 >> 16) & 0xFFFF; }
