/*
 * Keeps global memory blocks and a Win32-style clipboard inside the process, and joins the
 * clipboard to the desktop's through the display back end. Handles are map keys, not addresses,
 * and one flag tells whether the contents came from this program or from the desktop. Changes made
 * while the clipboard is open reach the desktop at the close, as UTF-8 text; desktop text is
 * fetched when a caller asks for it. The block lock may be taken under the clipboard lock, never
 * the reverse, and the back end and window messages are called with neither held.
 */
#include "platform/win/JQWinClipboard.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "platform/win/JQWinThread.h"
#include "platform/win/display/JQDisplayBackend.h"
#include "platform/win/display/JQDisplayInput.h"

namespace nJQWin {

namespace {

// 268,435,456 bytes; GlobalAlloc refuses a larger request before it tries to allocate.
constexpr SIZE_T kMaxBlock = SIZE_T(256) << 20;
constexpr DWORD kErrorNotFound = 1168;  // ERROR_NOT_FOUND: no data in the format

// ---------------------------------------------------------------- global memory
struct sBlock {
  std::unique_ptr<std::uint8_t[]> bytes;
  SIZE_T size = 0;
  // The bytes never move, so this count only decides what GlobalUnlock returns.
  int locks = 0;
};
struct sBlocks {
  std::mutex lock;
  std::map<std::uintptr_t, sBlock> blocks;
  // Grows by 2 from an odd start (0x50001, 0x50003, ...). A freed number is not handed out again,
  // so a stale handle is simply not found.
  std::uintptr_t next = 0x50001;
};
sBlocks& B() {
  static sBlocks* b = new sBlocks;  // lives for the whole process
  return *b;
}

// ---------------------------------------------------------------- UTF-8 / UTF-16
// Length of the well-formed sequence at p (0 when none starts there).
std::size_t SequenceLength(const unsigned char* p, std::size_t left) {
  const unsigned c = p[0];
  if (c < 0x80) return 1;
  std::size_t n;
  unsigned min;
  unsigned cp;
  // C0 and C1 could only start overlong forms, and F5 and above would pass U+10FFFF, so neither is
  // accepted as a lead byte.
  if (c >= 0xC2 && c <= 0xDF) { n = 2; min = 0x80; cp = c & 0x1F; }
  else if (c >= 0xE0 && c <= 0xEF) { n = 3; min = 0x800; cp = c & 0x0F; }
  else if (c >= 0xF0 && c <= 0xF4) { n = 4; min = 0x10000; cp = c & 0x07; }
  else return 0;
  if (left < n) return 0;
  for (std::size_t i = 1; i < n; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  // The lead byte alone does not rule out every bad value: E0 80 80 decodes to 0, below the
  // minimum 0x800, and ED A0 80 decodes to the surrogate 0xD800. Both count as malformed.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

std::u16string ToUTF16(const std::string& utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  for (std::size_t i = 0; i < utf8.size();) {
    const std::size_t n = SequenceLength(p + i, utf8.size() - i);  // the text is repaired already
    unsigned cp = n == 1 ? p[i] : n == 2 ? p[i] & 0x1F : n == 3 ? p[i] & 0x0F : p[i] & 0x07;
    for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (p[i + k] & 0x3F);
    // Steps at least one byte, so the loop ends even if a malformed byte gets here.
    i += n ? n : 1;
    if (cp >= 0x10000) {
      // For U+1F600 the remainder is 0xF600: its top bits 0x3D give D83D and its low ten bits
      // 0x200 give DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

// UTF-16 up to the first zero or `count` units; unpaired surrogates become U+FFFD.
std::string FromUTF16(const char16_t* p, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count && p[i]; ++i) {
    unsigned cp = p[i];
    // The test of i + 1 comes first, so a high surrogate in the last unit is not paired with
    // memory past the end.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < count && p[i + 1] >= 0xDC00 && p[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (p[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

// Returns an unlocked block that the caller owns, or null with the error GlobalAlloc set.
HGLOBAL MakeBlock(const void* data, SIZE_T bytes) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes);
  if (!block) return nullptr;
  std::memcpy(GlobalLock(block), data, bytes);
  GlobalUnlock(block);
  return block;
}

// A text block in the format (UTF-8 for CF_TEXT: the ANSI code page here), with its zero.
HGLOBAL MakeTextBlock(UINT format, const std::string& utf8) {
  if (format == CF_UNICODETEXT) {
    const std::u16string wide = ToUTF16(utf8);
    return MakeBlock(wide.c_str(), (wide.size() + 1) * sizeof(char16_t));
  }
  return MakeBlock(utf8.c_str(), utf8.size() + 1);
}

// The text of a block in the format, up to its first zero or its end, repaired.
std::string BlockText(UINT format, HGLOBAL block) {
  // Held through the conversion, so that another thread cannot free the bytes while they are read.
  // An unknown handle gives empty text.
  std::lock_guard lk(B().lock);
  auto it = B().blocks.find(reinterpret_cast<std::uintptr_t>(block));
  if (it == B().blocks.end()) return {};
  const sBlock& b = it->second;
  if (format == CF_UNICODETEXT)
    return FromUTF16(reinterpret_cast<const char16_t*>(b.bytes.get()), b.size / sizeof(char16_t));
  const char* p = reinterpret_cast<const char*>(b.bytes.get());
  // The length is bounded by the block's size, so a block without a closing zero is read only to
  // its end.
  return JQRepairUTF8(p, strnlen(p, b.size));
}

bool IsText(UINT format) { return format == CF_TEXT || format == CF_UNICODETEXT; }

// ---------------------------------------------------------------- the clipboard
struct sClipboard {
  std::mutex lock;
  // Zero means closed; otherwise the one thread that may read or change the contents.
  DWORD openThread = 0;
  bool changed = false;                // by the opener since it opened
  bool ours = false;                   // the contents were placed by this program
  std::map<UINT, HGLOBAL> formats;     // ours, and text made from the desktop's
  std::string lastWritten;             // what we last gave the desktop
  // Rises when the contents are emptied, set or replaced by the desktop, but not when
  // GetClipboardData merely converts them to another text format.
  DWORD sequence = 1;
  HWND viewer = nullptr;
};
sClipboard& K() {
  static sClipboard* k = new sClipboard;  // lives for the whole process
  return *k;
}

// The caller holds the clipboard lock. Handles given out earlier by GetClipboardData for these
// formats are invalid afterwards.
void FreeFormatsLocked() {
  for (auto& f : K().formats) GlobalFree(f.second);
  K().formats.clear();
}

// The caller holds the clipboard lock, since openThread is read here.
bool OpenedByCaller() {
  if (K().openThread != GetCurrentThreadId()) {
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return false;
  }
  return true;
}

// The desktop reports that its clipboard may have changed.
void DesktopChanged() {
  std::string text;
  const bool have = JQGetDisplayBackend()->GetClipboardText(text);
  HWND viewer;
  {
    std::lock_guard lk(K().lock);
    // Without this test, publishing our own text would come back as a foreign change and free our
    // formats, including those that are not text.
    if (K().ours && have && text == K().lastWritten) return;  // our own text coming back
    FreeFormatsLocked();
    K().ours = false;
    K().lastWritten.clear();
    ++K().sequence;
    viewer = K().viewer;
  }
  // Posted, not sent, so the thread reporting the change does not wait for the viewer.
  if (viewer) PostMessageA(viewer, WM_DRAWCLIPBOARD, 0, 0);
}

void EnsureWatching() {
  static std::once_flag once;
  std::call_once(once, [] { JQGetDisplayInput()->WatchClipboard(&DesktopChanged); });
}

// The desktop's text, checked: false (with the error set) when there is none or too much.
bool ReadDesktopText(std::string& out) {
  std::string raw;
  if (!JQGetDisplayBackend()->GetClipboardText(raw) || raw.empty()) {
    SetLastError(kErrorNotFound);
    return false;
  }
  if (raw.size() > kJQClipboardMaxTextBytes) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  out = JQRepairUTF8(raw.data(), raw.size());
  // Checked again because repair can lengthen the text: each malformed byte becomes three, so 10
  // of them grow to 30.
  if (out.size() > kJQClipboardMaxTextBytes) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------- global memory
HGLOBAL GlobalAlloc(UINT, SIZE_T bytes) {
  if (bytes > kMaxBlock) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  sBlock b;
  // Zero-filled whatever the flags say. A request for 0 bytes still gets one, so GlobalLock has an
  // address to return, while GlobalSize reports 0.
  b.bytes.reset(new (std::nothrow) std::uint8_t[bytes ? bytes : 1]());
  if (!b.bytes) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  b.size = bytes;
  std::lock_guard lk(B().lock);
  const std::uintptr_t id = B().next;
  B().next += 2;
  B().blocks.emplace(id, std::move(b));
  return reinterpret_cast<HGLOBAL>(id);
}

void* GlobalLock(HGLOBAL block) {
  std::lock_guard lk(B().lock);
  auto it = B().blocks.find(reinterpret_cast<std::uintptr_t>(block));
  if (it == B().blocks.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  ++it->second.locks;
  return it->second.bytes.get();
}

BOOL GlobalUnlock(HGLOBAL block) {
  std::lock_guard lk(B().lock);
  auto it = B().blocks.find(reinterpret_cast<std::uintptr_t>(block));
  if (it == B().blocks.end() || it->second.locks == 0) return FALSE;
  // Nonzero while locks remain: going from 2 to 1 gives TRUE, from 1 to 0 FALSE. FALSE also
  // answers an unknown or unlocked handle.
  return --it->second.locks > 0 ? TRUE : FALSE;
}

SIZE_T GlobalSize(HGLOBAL block) {
  std::lock_guard lk(B().lock);
  auto it = B().blocks.find(reinterpret_cast<std::uintptr_t>(block));
  return it == B().blocks.end() ? 0 : it->second.size;
}

// Success is null; on failure the handle itself comes back. Outstanding locks do not prevent the
// free.
HGLOBAL GlobalFree(HGLOBAL block) {
  std::lock_guard lk(B().lock);
  if (B().blocks.erase(reinterpret_cast<std::uintptr_t>(block)) == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return block;
  }
  return nullptr;
}

// ---------------------------------------------------------------- the clipboard
BOOL OpenClipboard(HWND) {
  EnsureWatching();
  std::lock_guard lk(K().lock);
  const DWORD me = GetCurrentThreadId();
  if (K().openThread && K().openThread != me) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // Opening again on the same thread keeps the flag, so changes already made are still published.
  // Opens are not counted: one close ends them all.
  if (K().openThread != me) K().changed = false;
  K().openThread = me;
  return TRUE;
}

BOOL CloseClipboard() {
  HWND viewer = nullptr;
  std::string text;
  bool publish = false;
  {
    std::lock_guard lk(K().lock);
    if (!OpenedByCaller()) return FALSE;
    K().openThread = 0;
    if (K().changed && K().ours) {
      publish = true;
      auto it = K().formats.find(CF_UNICODETEXT);
      // Unicode text is preferred over CF_TEXT. With neither present the text stays empty, and the
      // desktop is given empty text.
      if (it == K().formats.end()) it = K().formats.find(CF_TEXT);
      if (it != K().formats.end()) text = BlockText(it->first, it->second);
      // Recorded before the desktop gets the text, so that DesktopChanged can recognise it however
      // soon the report arrives.
      K().lastWritten = text;
      viewer = K().viewer;
    }
    K().changed = false;
  }
  // Runs after the lock is released, because the viewer may call clipboard functions while it
  // handles the message.
  if (publish) {
    JQGetDisplayBackend()->SetClipboardText(text.c_str());
    if (viewer) SendMessageA(viewer, WM_DRAWCLIPBOARD, 0, 0);
  }
  return TRUE;
}

BOOL EmptyClipboard() {
  std::lock_guard lk(K().lock);
  if (!OpenedByCaller()) return FALSE;
  FreeFormatsLocked();
  K().ours = true;
  K().changed = true;
  ++K().sequence;
  return TRUE;
}

HANDLE SetClipboardData(UINT format, HANDLE block) {
  // An unknown handle has size 0 too, so this one test rejects both it and an empty block.
  const SIZE_T size = GlobalSize(block);
  if (size == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // Leaves room for the closing zero: with a limit of N bytes, CF_TEXT may take N + 1 and Unicode
  // text 2 * (N + 1).
  if (IsText(format) && size > (format == CF_UNICODETEXT ? 2 : 1) * (kJQClipboardMaxTextBytes + 1)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  std::lock_guard lk(K().lock);
  if (!OpenedByCaller()) return nullptr;
  if (!K().ours) FreeFormatsLocked();  // text made from the desktop's contents goes
  auto it = K().formats.find(format);
  // Setting the same handle again must not free it, as it is about to be stored. From here the
  // clipboard owns the block; after a null return the caller still does.
  if (it != K().formats.end() && it->second != block) GlobalFree(it->second);
  K().formats[format] = block;
  K().ours = true;
  K().changed = true;
  ++K().sequence;
  return block;
}

HANDLE GetClipboardData(UINT format) {
  std::unique_lock lk(K().lock);
  if (!OpenedByCaller()) return nullptr;
  auto it = K().formats.find(format);
  // The clipboard keeps ownership, so the caller must not free the handle.
  if (it != K().formats.end()) return it->second;
  if (!IsText(format)) {
    SetLastError(kErrorNotFound);
    return nullptr;
  }
  std::string text;
  if (K().ours) {
    auto other = K().formats.find(format == CF_TEXT ? CF_UNICODETEXT : CF_TEXT);
    if (other == K().formats.end()) {
      SetLastError(kErrorNotFound);
      return nullptr;
    }
    text = BlockText(other->first, other->second);
  } else {
    lk.unlock();  // the back end may wait for the desktop
    if (!ReadDesktopText(text)) return nullptr;
    lk.lock();
    // The state may have changed while unlocked, so ownership, the opener and the format are
    // checked again. A block stored meanwhile is returned, not overwritten, which would leak it.
    if (K().ours || !OpenedByCaller()) return nullptr;
    it = K().formats.find(format);
    if (it != K().formats.end()) return it->second;
  }
  HGLOBAL block = MakeTextBlock(format, text);
  // Kept so that the next request gets the same handle and FreeFormatsLocked can release it.
  if (block) K().formats[format] = block;
  return block;
}

BOOL IsClipboardFormatAvailable(UINT format) {
  EnsureWatching();
  bool desktop;
  {
    std::lock_guard lk(K().lock);
    if (K().formats.count(format)) return TRUE;
    if (!IsText(format)) return FALSE;
    // Either text format can be made from the other, so one present makes both available.
    if (K().ours) return K().formats.count(format == CF_TEXT ? CF_UNICODETEXT : CF_TEXT) ? TRUE : FALSE;
    desktop = true;
  }
  std::string text;
  return desktop && JQGetDisplayBackend()->GetClipboardText(text) && !text.empty() ? TRUE : FALSE;
}

DWORD GetClipboardSequenceNumber() {
  std::lock_guard lk(K().lock);
  return K().sequence;
}

HWND SetClipboardViewer(HWND viewer) {
  EnsureWatching();
  HWND previous;
  {
    std::lock_guard lk(K().lock);
    previous = K().viewer;
    K().viewer = viewer;
  }
  // A new viewer is told at once, so it can show the current contents without waiting for a
  // change.
  if (viewer) SendMessageA(viewer, WM_DRAWCLIPBOARD, 0, 0);
  return previous;
}

BOOL ChangeClipboardChain(HWND remove, HWND next) {
  HWND first;
  {
    std::lock_guard lk(K().lock);
    first = K().viewer;
    // Only the first viewer is stored here. Removing a later one is left to the chain: the first
    // viewer receives the message and has to pass it on.
    if (first == remove) {
      K().viewer = next;
      return TRUE;
    }
  }
  if (first) SendMessageA(first, WM_CHANGECBCHAIN, reinterpret_cast<WPARAM>(remove), reinterpret_cast<LPARAM>(next));
  return TRUE;
}

std::string JQRepairUTF8(const char* text, std::size_t length) {
  std::string out;
  if (!text) return out;
  out.reserve(length);
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  for (std::size_t i = 0; i < length;) {
    const std::size_t n = SequenceLength(p + i, length - i);
    if (n) {
      out.append(text + i, n);
      i += n;
    } else {
      // Appends U+FFFD and skips just one byte, so valid text after the damage survives: 41 C3 42
      // becomes A, U+FFFD, B.
      out.append("\xEF\xBF\xBD");
      ++i;
    }
  }
  return out;
}

}  // namespace nJQWin
