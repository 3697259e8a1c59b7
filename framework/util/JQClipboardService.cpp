/*
 * Keeps clipboards by number, each a set of reference-counted items by format, and mirrors text
 * between clipboard 0 and the Windows desktop clipboard. Calls that name a clipboard go through
 * ForClipboards to one of them, to all, or to one after another until one answers true. While
 * open, the clipboard with id 0 has a viewer window in the Windows viewer chain: desktop text
 * comes in through OnMessage, ReadText and SetText, and leaves from SetData through WriteText. Two
 * counters in the viewer, one for each direction, stop a text from echoing back.
 */
#include "framework/util/JQClipboardService.h"

#include <cstring>

#include "framework/core/JQText.h"
#include "framework/core/JQTrace.h"
#include "framework/core/JQValueMessage.h"
#include "platform/win/JQWinClipboard.h"

using namespace nJQWin;

namespace {

constexpr const char* kViewerClass = "Win32ClipboardSupportClass";
constexpr const char* kViewerTitle = "Win32ClipboardSupport";

// The value word of a notice: -1 (every format) keeps its sign in the wider word.
JQValueWord NoticeWord(uint32 value) {
  // Plain widening would turn 0xFFFFFFFF into 4294967295 in a 64-bit word, which no longer
  // compares equal to -1.
  return value == kClipboardAllFormats ? ~JQValueWord(0) : static_cast<JQValueWord>(value);
}

// Only an item under the text format whose object hands out a string can be too large; a null
// item, another format or a non-string object passes. The limit is inclusive: exactly
// kClipboardMaxTextBytes is accepted, one byte more is not.
bool IsTooLargeText(cIJQClipboardData* item) {
  if (!item || item->GetFormat() != kClipboardFormatText) return false;
  void* s = nullptr;
  if (!item->QueryObject(kIIDJQString, &s)) return false;
  const bool tooLarge = static_cast<cIJQString*>(s)->Length() > kClipboardMaxTextBytes;
  static_cast<cIJQString*>(s)->Release();
  return tooLarge;
}

}  // namespace

// ============================================================ data item

cJQClipboardData::cJQClipboardData(uint32 format, cIJQUnknown* object) : mnFormat(format), mpObject(object) {
  if (mpObject) mpObject->AddRef();
}

cJQClipboardData::~cJQClipboardData() {
  if (mpObject) mpObject->Release();
}

bool cJQClipboardData::QueryInterface(uint32 iid, void** out) {
  if (iid != kIIDJQUnknown && iid != kIIDJQClipboardData) return false;
  *out = static_cast<cIJQClipboardData*>(this);
  AddRef();
  return true;
}

uint32 cJQClipboardData::AddRef() { return JQAtomicAdd(reinterpret_cast<volatile sint32*>(&mnRefCount), 1); }

uint32 cJQClipboardData::Release() {
  const uint32 left = static_cast<uint32>(JQAtomicAdd(reinterpret_cast<volatile sint32*>(&mnRefCount), -1));
  // A left value of 0xFFFFFFFF means the count was 0 before the call: an item that nobody
  // referenced is destroyed by its first Release too, instead of wrapping round and living on.
  if (left == 0 || left == 0xFFFFFFFFu) {
    delete this;
    return 0;
  }
  return left;
}

bool cJQClipboardData::QueryObject(uint32 iid, void** out) { return mpObject && mpObject->QueryInterface(iid, out); }

// ============================================================ viewer window

cJQClipboardViewer::cJQClipboardViewer(cJQClipboard* owner) : mpOwner(owner) {}

cJQClipboardViewer::~cJQClipboardViewer() { Destroy(); }

bool cJQClipboardViewer::Create() {
  if (mhWindow) return true;
  WNDCLASSA wc{};
  wc.lpfnWndProc = &cJQClipboardViewer::WindowProc;
  wc.cbWndExtra = 4;
  wc.lpszClassName = kViewerClass;
  // The window class outlives the viewer that registered it, so a later viewer finds it present
  // and uses it. That works because WindowProc is shared and finds its object through the window's
  // user data.
  if (!RegisterClassA(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;
  mhWindow = CreateWindowExA(0, kViewerClass, kViewerTitle, 0, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                             CW_USEDEFAULT, nullptr, nullptr, nullptr, nullptr);
  if (!mhWindow) return false;
  // Must come before SetClipboardViewer: the announcement made on joining would otherwise find no
  // object in WindowProc and go to DefWindowProcA, and the text already on the desktop would be
  // missed.
  SetWindowLongPtrA(mhWindow, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  // Joining the chain announces the desktop's present contents at once.
  mhNext = SetClipboardViewer(mhWindow);
  return true;
}

// The window leaves the chain while mhNext is still known, so that its neighbours are joined up.
// The user data is cleared before DestroyWindow, so the messages of the destruction no longer
// reach this object. Without a window nothing happens, which lets the destructor call this after a
// failed Create.
void cJQClipboardViewer::Destroy() {
  if (!mhWindow) return;
  HWND window = mhWindow;
  ChangeClipboardChain(window, mhNext);
  SetWindowLongPtrA(window, GWLP_USERDATA, 0);
  mhWindow = nullptr;
  mhNext = nullptr;
  DestroyWindow(window);
}

LRESULT cJQClipboardViewer::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* viewer = reinterpret_cast<cJQClipboardViewer*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
  if (viewer && viewer->mbEnabled) {
    bool handled = false;
    const LRESULT result = viewer->OnMessage(message, wParam, lParam, &handled);
    if (handled) return result;
  }
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

LRESULT cJQClipboardViewer::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, bool* handled) {
  if (message == WM_CHANGECBCHAIN) {
    *handled = true;
    // wParam is the window leaving the chain and lParam the one after it. If the leaver is our
    // successor, its own successor takes its place; otherwise the message travels on until it
    // reaches the viewer concerned.
    if (reinterpret_cast<HWND>(wParam) == mhNext)
      mhNext = reinterpret_cast<HWND>(lParam);
    else if (mhNext)
      SendMessageA(mhNext, message, wParam, lParam);
    return 0;
  }
  if (message == WM_DRAWCLIPBOARD) {
    *handled = true;
    cJQString text;
    if (ReadText(text)) {
      // SetText leads to SetData, which would write the text straight back to the desktop;
      // WriteText refuses while mnReading is above 0. The message is passed on below whether or
      // not a text was taken, since later viewers depend on it.
      ++mnReading;
      mpOwner->SetText(text, true);
      --mnReading;
    }
    if (mhNext) SendMessageA(mhNext, message, wParam, lParam);
    return 0;
  }
  return 0;
}

bool cJQClipboardViewer::ReadText(cJQString& out) {
  out.Clear();
  // The announcement of our own WriteText arrives here with mnWriting at 1 and is ignored, so
  // clipboard 0 does not replace its items with a copy of what it just wrote.
  if (mnWriting > 0) return false;
  if (!OpenClipboard(nullptr)) return false;
  bool refusedAsTooLarge = false;
  auto readBlock = [&](UINT format) {
    HANDLE block = GetClipboardData(format);
    if (!block) {
      refusedAsTooLarge = GetLastError() == ERROR_NOT_ENOUGH_MEMORY;
      return;
    }
    const void* p = GlobalLock(block);
    const SIZE_T size = GlobalSize(block);
    if (p) {
      if (format == CF_UNICODETEXT) {
        const auto* units = static_cast<const char16_t*>(p);
        // The scan ends at the terminator or at the end of the block, whichever is first, so a
        // block without a terminator is not overrun. A 10-byte block gives at most 5 units.
        sint32 n = 0;
        while (static_cast<SIZE_T>(n) < size / 2 && units[n]) ++n;
        JQConvertTextToUTF8(units, n, kJQEncodingUTF16, out);
      } else {
        const char* bytes = static_cast<const char*>(p);
        const sint32 n = static_cast<sint32>(strnlen(bytes, size));
        JQConvertTextToUTF8(bytes, n, kJQEncodingANSI, out);
      }
      GlobalUnlock(block);
    }
  };
  if (IsClipboardFormatAvailable(CF_UNICODETEXT))
    readBlock(CF_UNICODETEXT);
  else if (IsClipboardFormatAvailable(CF_TEXT))
    readBlock(CF_TEXT);
  CloseClipboard();
  if (refusedAsTooLarge)
    cJQTraceMessage(8, __FILE__, __LINE__)
        .Log("Clipboard", 3, "Text on the desktop clipboard is larger than %u bytes and was not taken",
             kClipboardMaxTextBytes);
  // The limit applies to the UTF-8 result, which can be longer than the source: a euro sign takes
  // 2 bytes in UTF-16 and 3 in UTF-8. An empty result returns false, so the caller leaves its
  // items as they are.
  if (out.Length() > kClipboardMaxTextBytes) out.Clear();
  return !out.IsEmpty();
}

bool cJQClipboardViewer::WriteText(const cIJQString& text) {
  if (mnReading > 0) return false;
  if (!OpenClipboard(nullptr)) return false;
  // Raised only once the clipboard is open, so the early returns need no matching decrement. It
  // has to stay raised until CloseClipboard has returned.
  ++mnWriting;
  EmptyClipboard();
  auto store = [](UINT format, const void* data, SIZE_T bytes) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes);
    if (!block) return;
    if (void* p = GlobalLock(block)) {
      std::memcpy(p, data, bytes);
      GlobalUnlock(block);
    }
    // On success the block belongs to Windows and must not be freed here; only a refused block is
    // still ours.
    if (!SetClipboardData(format, block)) GlobalFree(block);
  };
  cJQString ansi;
  JQConvertFromUTF8(text, ansi, kJQEncodingANSI);
  store(CF_TEXT, ansi.ToChar(), ansi.Length() + 1);
  // The UTF-16 conversion stops at the first byte that is no UTF-8 (a Linux
  // file name may hold such bytes): repaired first, the desktop gets the whole
  // text, with U+FFFD for each such byte as for text that comes from it.
  const cJQWString wide = JQToUTF16(cJQString(std::string_view(JQRepairUTF8(text.Data(), text.Length()))));
  // Both formats are stored with their terminator: a text of 3 units takes (3 + 1) * 2 = 8 bytes
  // here, and 3 ANSI bytes take 4 above.
  store(CF_UNICODETEXT, wide.c_str(), (wide.size() + 1) * sizeof(char16_t));
  CloseClipboard();  // tells the chain, this viewer first: refused to read while writing
  --mnWriting;
  return true;
}

// ============================================================ clipboard

cJQClipboard::cJQClipboard() = default;

cJQClipboard::~cJQClipboard() {
  cJQLockHolder holder(mLock);
  for (auto& item : mItems) item.second->Release();
  mItems.clear();
  DestroyViewerLocked();
}

bool cJQClipboard::QueryInterface(uint32 iid, void** out) {
  cJQLockHolder holder(mLock);
  if (iid != kIIDJQUnknown && iid != kIIDJQClipboard) return false;
  *out = static_cast<cIJQClipboard*>(this);
  ++mnRefCount;
  return true;
}

uint32 cJQClipboard::AddRef() {
  cJQLockHolder holder(mLock);
  return ++mnRefCount;
}

uint32 cJQClipboard::Release() {
  {
    cJQLockHolder holder(mLock);
    if (mnRefCount >= 2) return --mnRefCount;
  }
  // The lock is left first, because it is a member and must not be held when the object is
  // deleted. The count stays at 1 during Close, so a notice receiver that takes and drops a
  // reference moves it to 2 and back without starting a second destruction.
  Close();
  delete this;
  return 0;
}

bool cJQClipboard::Open() {
  bool opened = false;
  {
    cJQLockHolder holder(mLock);
    if (!mbActive) {
      mbActive = true;
      opened = true;
      if (mnId == 0 && !mpViewer) CreateViewerLocked();
    }
  }
  if (opened) SendNotice(1);
  return true;
}

bool cJQClipboard::Close() {
  {
    cJQLockHolder holder(mLock);
    if (!mbActive) return true;
  }
  // The closing notice goes out while the items are still stored. RemoveData then posts a notice
  // of its own if there was anything to remove.
  SendNotice(0);
  RemoveData(kClipboardAllFormats);
  cJQLockHolder holder(mLock);
  DestroyViewerLocked();
  mbActive = false;
  return true;
}

sint32 cJQClipboard::GetId() {
  cJQLockHolder holder(mLock);
  return mnId;
}

// On a closed clipboard only the number is stored, and Open later decides about the viewer. On an
// open one, changing to 0 joins the desktop and changing to another number leaves it. The
// service's map is not updated: its key remains the id the clipboard was added under.
void cJQClipboard::SetId(sint32 id) {
  cJQLockHolder holder(mLock);
  mnId = id;
  if (!mbActive) return;
  if (id == 0) {
    if (!mpViewer) CreateViewerLocked();
  } else {
    DestroyViewerLocked();
  }
}

bool cJQClipboard::IsNotifying() {
  cJQLockHolder holder(mLock);
  return mbNotify;
}

void cJQClipboard::SetNotifying(bool notify) {
  cJQLockHolder holder(mLock);
  mbNotify = notify;
}

uint32 cJQClipboard::GetChangeCount() {
  cJQLockHolder holder(mLock);
  return mnChangeCount;
}

bool cJQClipboard::HasData(uint32 format) {
  cJQLockHolder holder(mLock);
  return mItems.count(format) != 0;
}

// With no buffer, reports how many formats are stored. Otherwise *count is the room on entry and
// the number copied on return: with 3 formats stored and room for 2, two are copied and *count is
// 2.
uint32 cJQClipboard::EnumFormats(uint32* formats, uint32* count) {
  if (!count) return 0;
  cJQLockHolder holder(mLock);
  if (!formats) {
    *count = static_cast<uint32>(mItems.size());
    return *count;
  }
  uint32 copied = 0;
  for (auto it = mItems.begin(); it != mItems.end() && copied < *count; ++it) formats[copied++] = it->first;
  *count = copied;
  return copied;
}

bool cJQClipboard::QueryData(uint32 format, uint32 iid, void** out) {
  cJQLockHolder holder(mLock);
  auto it = mItems.find(format);
  return it != mItems.end() && it->second->QueryObject(iid, out);
}

// No reference is added, so the pointer holds only as long as the item stays stored; replacing or
// removing the format drops the clipboard's reference.
cIJQClipboardData* cJQClipboard::GetData(uint32 format) {
  cJQLockHolder holder(mLock);
  auto it = mItems.find(format);
  return it == mItems.end() ? nullptr : it->second;
}

bool cJQClipboard::SetData(cIJQClipboardData* item, bool replaceAll) {
  if (IsTooLargeText(item)) {
    cJQTraceMessage(8, __FILE__, __LINE__)
        .Log("Clipboard", 3, "Text larger than %u bytes was not put on the clipboard", kClipboardMaxTextBytes);
    return false;
  }
  // Held for the call: the item may be the one stored under its format (set
  // again), and removing that one must not free it before it is stored anew.
  cJQRefPtr<cIJQClipboardData> incoming(item);
  bool changed = false;
  uint32 value = 0;
  cJQClipboardViewer* writer = nullptr;
  cJQString text;
  {
    cJQLockHolder holder(mLock);
    // Items replaced here go quietly: the one change below counts and is announced.
    if (replaceAll && !mItems.empty()) {
      RemoveItemsLocked(kClipboardAllFormats);
      changed = true;
      value = kClipboardAllFormats;
    }
    if (item) {
      const uint32 format = item->GetFormat();
      RemoveItemsLocked(format);
      item->AddRef();
      mItems[format] = item;
      changed = true;
      // Overrides the all-formats value set above: replacing everything with a text item announces
      // the text format, and all formats are announced only when replaceAll comes with a null
      // item. Either way the change count rises by 1.
      value = format;
      void* s = nullptr;
      // Only text on clipboard 0 goes to the desktop, and only if its viewer window could be made.
      // The text is copied here because the write happens after the lock is left.
      if (mnId == 0 && format == kClipboardFormatText && mpViewer && item->QueryObject(kIIDJQString, &s)) {
        text.Assign(*static_cast<cIJQString*>(s));
        static_cast<cIJQString*>(s)->Release();
        writer = mpViewer;
      }
    }
    if (changed) ++mnChangeCount;
  }
  // Closing the desktop clipboard announces the change to the viewer chain, so this runs without
  // mLock. The result is not looked at: if another program has the desktop clipboard open, the
  // item is still stored here.
  if (writer) writer->WriteText(text);
  if (changed) PostNotice(value);
  return true;
}

bool cJQClipboard::RemoveData(uint32 format) {
  bool removed = false;
  {
    cJQLockHolder holder(mLock);
    removed = RemoveItemsLocked(format);
    if (removed) ++mnChangeCount;
  }
  if (removed) PostNotice(format);
  return removed;
}

bool cJQClipboard::RemoveItemsLocked(uint32 format) {
  if (mItems.empty()) return false;
  if (format == kClipboardAllFormats) {
    for (auto& item : mItems) item.second->Release();
    mItems.clear();
    return true;
  }
  auto it = mItems.find(format);
  if (it == mItems.end()) return false;
  it->second->Release();
  mItems.erase(it);
  return true;
}

bool cJQClipboard::GetText(cIJQString& out) {
  void* s = nullptr;
  if (!QueryData(kClipboardFormatText, kIIDJQString, &s)) return false;
  out.AssignChars(static_cast<cIJQString*>(s)->Data(), static_cast<cIJQString*>(s)->Length());
  static_cast<cIJQString*>(s)->Release();
  return true;
}

bool cJQClipboard::SetText(const cIJQString& text, bool replaceAll) {
  if (text.Length() > kClipboardMaxTextBytes) {
    cJQTraceMessage(8, __FILE__, __LINE__)
        .Log("Clipboard", 3, "Text of %u bytes is larger than the clipboard takes (%u bytes)", text.Length(),
             kClipboardMaxTextBytes);
    return false;
  }
  cJQRefPtr<cJQClipboardData> item(new cJQClipboardData(kClipboardFormatText, new cJQString(text)));
  return SetData(item.get(), replaceAll);
}

void cJQClipboard::CreateViewerLocked() {
  if (mpViewer) return;
  // Create joins the chain, which can bring the desktop's text back on this thread through
  // OnMessage and SetText into SetData while Open or SetId still holds mLock. The lock must
  // therefore admit its own thread again. SetData then sees this viewer, and WriteText declines
  // because mnReading is 1.
  mpViewer = new cJQClipboardViewer(this);
  if (!mpViewer->Create()) DestroyViewerLocked();
}

void cJQClipboard::DestroyViewerLocked() {
  if (!mpViewer) return;
  cJQClipboardViewer* viewer = mpViewer;
  // Cleared before the delete, so that a SetData reached from messages handled during the teardown
  // does not pick up this viewer.
  mpViewer = nullptr;
  delete viewer;  // leaves the chain, destroys the window
}

void cJQClipboard::PostNotice(uint32 value) {
  sint32 id;
  {
    cJQLockHolder holder(mLock);
    // Value 0 is not posted as a data change, since Close uses it for its own notice through
    // SendNotice.
    if (!mbNotify || value == 0) return;
    id = mnId;
  }
  cIJQValueMessageServer* server = JQGetValueMessageServer();
  if (!server) return;
  cJQValueMessage message(kMsgClipboard, reinterpret_cast<JQValueWord>(static_cast<cIJQClipboard*>(this)),
                          static_cast<JQValueWord>(static_cast<sint64>(id)), NoticeWord(value));
  server->Post(&message, false);
}

void cJQClipboard::SendNotice(uint32 value) {
  sint32 id;
  {
    cJQLockHolder holder(mLock);
    if (!mbNotify) return;
    id = mnId;
  }
  cIJQValueMessageServer* server = JQGetValueMessageServer();
  if (!server) return;
  // The id is widened through a signed type, so a negative id keeps its value in the message word.
  cJQValueMessage message(kMsgClipboard, reinterpret_cast<JQValueWord>(static_cast<cIJQClipboard*>(this)),
                          static_cast<JQValueWord>(static_cast<sint64>(id)), NoticeWord(value));
  server->Send(&message);
}

// ============================================================ service

cJQClipboardService::cJQClipboardService() : cJQSystemService(kServiceIdClipboard, kClipboardServicePriority) {}

cJQClipboardService::~cJQClipboardService() { RemoveClipboard(kClipboardAll); }

bool cJQClipboardService::QueryInterface(uint32 iid, void** out) {
  cJQLockHolder holder(mLock);
  if (iid == kIIDJQClipboardService) {
    *out = static_cast<cIJQClipboardService*>(this);
    AddRef();
    return true;
  }
  return cJQSystemService::QueryInterface(iid, out);
}

bool cJQClipboardService::Start() {
  cJQLockHolder holder(mLock);
  if (mbStarted) return true;
  mbStarted = true;
  auto* clipboard = new cJQClipboard();
  clipboard->AddRef();
  // The number is set before Open, which looks at it to decide whether to create the desktop
  // viewer.
  clipboard->SetId(0);
  clipboard->Open();
  mClipboards[0] = clipboard;
  return true;
}

bool cJQClipboardService::Stop() {
  {
    cJQLockHolder holder(mLock);
    if (!mbStarted) return true;
    mbStarted = false;
  }
  RemoveClipboard(kClipboardAll);
  return true;
}

uint32 cJQClipboardService::GetClipboardCount() {
  cJQLockHolder holder(mLock);
  return static_cast<uint32>(mClipboards.size());
}

cIJQClipboard* cJQClipboardService::GetClipboard(sint32 id) {
  cJQLockHolder holder(mLock);
  auto it = mClipboards.find(id);
  return it == mClipboards.end() ? nullptr : it->second;
}

uint32 cJQClipboardService::EnumClipboards(cIJQClipboard** clipboards, uint32* count) {
  if (!count) return 0;
  cJQLockHolder holder(mLock);
  if (!clipboards) {
    *count = static_cast<uint32>(mClipboards.size());
    return *count;
  }
  uint32 copied = 0;
  for (auto it = mClipboards.begin(); it != mClipboards.end() && copied < *count; ++it) {
    it->second->AddRef();
    clipboards[copied++] = it->second;
  }
  *count = copied;
  return copied;
}

// A clipboard already stored under the same id is closed and released first, so with id 0 the old
// viewer is gone before the new one joins the chain. Adding the stored clipboard again closes it,
// which drops its items, and reopens it; the reference taken beforehand keeps it alive.
bool cJQClipboardService::AddClipboard(cIJQClipboard* clipboard) {
  if (!clipboard) return false;
  const sint32 id = clipboard->GetId();
  cIJQClipboard* old = nullptr;
  {
    cJQLockHolder holder(mLock);
    auto it = mClipboards.find(id);
    if (it != mClipboards.end()) {
      old = it->second;
      mClipboards.erase(it);
    }
    clipboard->AddRef();
    mClipboards[id] = clipboard;
  }
  if (old) {
    old->Close();
    old->Release();
  }
  clipboard->Open();
  return true;
}

// The map's references move to the local list, and Close and Release run after the lock is left
// because Close sends notices. An unknown id gives false; kClipboardAll gives true even when there
// was nothing to remove.
bool cJQClipboardService::RemoveClipboard(sint32 id) {
  std::vector<cIJQClipboard*> gone;
  {
    cJQLockHolder holder(mLock);
    if (id == kClipboardAll) {
      for (auto& c : mClipboards) gone.push_back(c.second);
      mClipboards.clear();
    } else {
      auto it = mClipboards.find(id);
      if (it == mClipboards.end()) return false;
      gone.push_back(it->second);
      mClipboards.erase(it);
    }
  }
  for (cIJQClipboard* c : gone) {
    c->Close();
    c->Release();
  }
  return true;
}

// Searches by address and not by id, so it also finds a clipboard whose id was changed after it
// was added.
bool cJQClipboardService::RemoveClipboardObject(cIJQClipboard* clipboard) {
  cIJQClipboard* gone = nullptr;
  {
    cJQLockHolder holder(mLock);
    for (auto it = mClipboards.begin(); it != mClipboards.end(); ++it) {
      if (it->second == clipboard) {
        gone = it->second;
        mClipboards.erase(it);
        break;
      }
    }
  }
  if (!gone) return false;
  gone->Close();
  gone->Release();
  return true;
}

std::vector<cIJQClipboard*> cJQClipboardService::Snapshot() {
  cJQLockHolder holder(mLock);
  std::vector<cIJQClipboard*> out;
  out.reserve(mClipboards.size());
  for (auto& c : mClipboards) {
    c.second->AddRef();
    out.push_back(c.second);
  }
  return out;
}

// Runs `call` on the clipboards the argument names, without the service's lock (listeners
// of the notices may call back into the service).
template <class F>
bool cJQClipboardService::ForClipboards(sint32 clipboard, F&& call) {
  // Each entry carries its own reference, so a clipboard that a callback or another thread removes
  // from the service stays alive until the loop below releases it.
  std::vector<cIJQClipboard*> list;
  if (clipboard == kClipboardAll || clipboard == kClipboardFirstAnswer) {
    list = Snapshot();
  } else {
    cJQLockHolder holder(mLock);
    auto it = mClipboards.find(clipboard);
    if (it == mClipboards.end()) return false;
    it->second->AddRef();
    list.push_back(it->second);
  }
  bool answer = false;
  for (cIJQClipboard* c : list) {
    const bool result = call(c);
    if (clipboard == kClipboardAll) continue;  // every clipboard; the answer stays false
    answer = result;
    if (result) break;  // -2: the first that answers true
  }
  for (cIJQClipboard* c : list) c->Release();
  return answer;
}

// To learn whether some clipboard has the format, pass kClipboardFirstAnswer; with kClipboardAll
// the result is false whatever they hold.
bool cJQClipboardService::HasData(uint32 format, sint32 clipboard) {
  return ForClipboards(clipboard, [&](cIJQClipboard* c) { return c->HasData(format); });
}

uint32 cJQClipboardService::EnumFormats(uint32* formats, uint32* count, sint32 clipboard) {
  if (!count) return 0;
  if (clipboard != kClipboardAll) {
    uint32 result = 0;
    // The room is restored before each clipboard, because an empty one writes 0 into *count and
    // the next would then copy nothing. When no clipboard answers, or the id is unknown, *count
    // ends as 0.
    const uint32 room = *count;
    ForClipboards(clipboard, [&](cIJQClipboard* c) {
      *count = room;
      result = c->EnumFormats(formats, count);
      return result > 0;
    });
    if (result == 0) *count = 0;
    return result;
  }
  const uint32 room = *count;
  uint32 total = 0;
  ForClipboards(kClipboardAll, [&](cIJQClipboard* c) {
    // The clipboards fill the buffer one after another. With room for 5 and clipboards of 3 and 4
    // formats, the first call copies 3, the second gets 5 - 3 = 2, and further ones are skipped.
    // Without a buffer the counts are added up; a format held by two clipboards counts twice.
    uint32 n = formats ? room - total : 0;
    if (formats && n == 0) return false;
    c->EnumFormats(formats ? formats + total : nullptr, &n);
    total += n;
    return true;
  });
  *count = total;
  return total;
}

sint32 cJQClipboardService::FindClipboardWithFormat(uint32 format) {
  sint32 found = kClipboardNone;
  for (cIJQClipboard* c : Snapshot()) {
    // The loop goes on after a match because every clipboard in the snapshot still has a reference
    // to release.
    if (found == kClipboardNone && c->HasData(format)) found = c->GetId();
    c->Release();
  }
  return found;
}

bool cJQClipboardService::QueryData(uint32 format, uint32 iid, void** out, sint32 clipboard) {
  return ForClipboards(clipboard, [&](cIJQClipboard* c) { return c->QueryData(format, iid, out); });
}

// With kClipboardAll every clipboard is offered the same item object, not a copy, and the result
// is false even when they took it. With kClipboardFirstAnswer only the first one that accepts it
// gets it.
bool cJQClipboardService::SetData(cIJQClipboardData* item, bool replaceAll, sint32 clipboard) {
  return ForClipboards(clipboard, [&](cIJQClipboard* c) { return c->SetData(item, replaceAll); });
}

bool cJQClipboardService::RemoveData(uint32 format, sint32 clipboard) {
  return ForClipboards(clipboard, [&](cIJQClipboard* c) { return c->RemoveData(format); });
}

bool cJQClipboardService::Reserved17(uintptr_t a, uintptr_t b, uintptr_t c, sint32 clipboard) {
  return ForClipboards(clipboard, [&](cIJQClipboard* cb) { return cb->Reserved16(a, b, c); });
}

bool cJQClipboardService::GetText(cIJQString& out, sint32 clipboard) {
  return ForClipboards(clipboard, [&](cIJQClipboard* c) { return c->GetText(out); });
}

bool cJQClipboardService::Reserved19(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d, sint32 clipboard) {
  return ForClipboards(clipboard, [&](cIJQClipboard* cb) { return cb->Reserved18(a, b, c, d); });
}

bool cJQClipboardService::SetText(const cIJQString& text, bool replaceAll, sint32 clipboard) {
  return ForClipboards(clipboard, [&](cIJQClipboard* c) { return c->SetText(text, replaceAll); });
}
