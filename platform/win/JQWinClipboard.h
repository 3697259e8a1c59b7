#pragma once
// The clipboard as Windows offers it: global memory blocks, the open/empty/set/get/close
// calls, text formats and the clipboard-viewer chain.
//
// Text is tied to the desktop clipboard of the display back end (UTF-8 on the wire): text
// this program places (CF_UNICODETEXT, else CF_TEXT) goes out when the clipboard is closed,
// and the desktop's text is offered in both text formats while another program's contents
// are on it. The headless back end keeps a clipboard inside the process that behaves the
// same way (tests copy as another program with JQHeadlessCopyFromOtherProgram).
//
// Viewers: the first window of the chain gets WM_DRAWCLIPBOARD when it joins, when this
// program closes the clipboard after changing it (sent) and when another program changed
// the desktop clipboard (posted to the viewer's thread). Text this program wrote that the
// desktop reports back as a change is recognised and not announced again.
//
// Text from the desktop is untrusted: invalid UTF-8 is repaired (each bad sequence becomes
// U+FFFD), and text longer than kJQClipboardMaxTextBytes is refused (GetClipboardData gives
// null with ERROR_NOT_ENOUGH_MEMORY; SetClipboardData refuses blocks of that size).
#include <cstddef>
#include <string>

#include "platform/win/JQWinMessages.h"
#include "platform/win/JQWinTypes.h"

namespace nJQWin {

using HGLOBAL = HANDLE;
using SIZE_T = std::size_t;

inline constexpr UINT CF_TEXT = 1;
inline constexpr UINT CF_UNICODETEXT = 13;
inline constexpr UINT WM_DRAWCLIPBOARD = 0x0308;
inline constexpr UINT WM_CHANGECBCHAIN = 0x030D;
inline constexpr UINT GMEM_FIXED = 0x0000, GMEM_MOVEABLE = 0x0002, GMEM_ZEROINIT = 0x0040;
inline constexpr DWORD ERROR_CLIPBOARD_NOT_OPEN = 1418;

// The largest clipboard text, in UTF-8 bytes, that crosses to or from the desktop.
inline constexpr std::size_t kJQClipboardMaxTextBytes = 8u << 20;

// ---- Global memory (zero-filled; locking never moves a block here) ----
HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);  // null with ERROR_NOT_ENOUGH_MEMORY above 256 MiB
void* GlobalLock(HGLOBAL block);                // null for an unknown block
BOOL GlobalUnlock(HGLOBAL block);               // TRUE while still locked
SIZE_T GlobalSize(HGLOBAL block);               // 0 for an unknown block
HGLOBAL GlobalFree(HGLOBAL block);              // null on success, the block when unknown

// ---- The clipboard ----
// One thread at a time has it open (FALSE with ERROR_ACCESS_DENIED for another thread).
BOOL OpenClipboard(HWND owner);
// FALSE with ERROR_CLIPBOARD_NOT_OPEN unless the calling thread has it open.
BOOL CloseClipboard();
BOOL EmptyClipboard();
// The clipboard takes the block (a previous block of the format is freed); null when the
// clipboard is not open, the block unknown, or a text block too large.
HANDLE SetClipboardData(UINT format, HANDLE block);
// The block stays the clipboard's (valid until the contents change); text formats are
// made from each other and from the desktop's text as needed.
HANDLE GetClipboardData(UINT format);
BOOL IsClipboardFormatAvailable(UINT format);
// Counts changes of the contents (ours and other programs').
DWORD GetClipboardSequenceNumber();

// ---- The viewer chain ----
// Makes the window the first viewer; returns the previous first (the next in the chain).
HWND SetClipboardViewer(HWND viewer);
// Takes `remove` out of the chain: when it is the first, `next` becomes the first;
// otherwise the first viewer gets WM_CHANGECBCHAIN(remove, next) to pass along.
BOOL ChangeClipboardChain(HWND remove, HWND next);

// Valid UTF-8 of the text: each byte that starts no well-formed sequence (overlong forms,
// surrogates and values above U+10FFFF included) becomes U+FFFD.
std::string JQRepairUTF8(const char* text, std::size_t length);

}  // namespace nJQWin
