/*
 * Keeps a process-wide table of cursors, looked up by the numeric value of their handles, and
 * passes the image shown and its visibility to the display back end. Cursors enter the table from
 * a system id, from a cursor file or from two mask planes; the last two build their native image
 * before taking the lock and only then register it. Showing and destroying a cursor change the
 * table under the lock, copy out the native pointer, and call the display after the lock is
 * released.
 */
#include "platform/win/JQWinCursor.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/win/JQWinFile.h"
#include "platform/win/display/JQDisplayBackend.h"
#include "platform/win/display/JQDisplayInput.h"

namespace nJQWin {

namespace {

// Has no destructor that frees native, so whoever erases an entry must hand the image back to the
// back end, as DestroyCursor does.
struct sCursor {
  void* native = nullptr;  // the back end's image
  bool shared = false;     // a system cursor
  // Stays empty for system cursors, which is why JQGetCursorFrame refuses them.
  sJQCursorFrame frame;    // cursors from files
};

struct sCursorState {
  std::mutex lock;
  std::map<std::uintptr_t, std::unique_ptr<sCursor>> cursors;
  // Maps a system id to the handle already made for it, so repeated loads return the same handle.
  std::map<unsigned, HCURSOR> system;
  // Goes up by 2 per cursor, so handles are odd and never null, and a destroyed cursor's number is
  // not handed out again.
  std::uintptr_t next = 0x30001;
  HCURSOR shown = nullptr;
  int displayCount = 0;
};
sCursorState& C() {
  static sCursorState* s = new sCursorState;  // lives for the whole process
  return *s;
}

// The caller must hold the lock, because both the counter and the table change here.
HCURSOR AddLocked(std::unique_ptr<sCursor> cursor) {
  const std::uintptr_t id = C().next;
  C().next += 2;
  C().cursors[id] = std::move(cursor);
  return reinterpret_cast<HCURSOR>(id);
}

// The caller must hold the lock for as long as it uses the result, since DestroyCursor may free
// the entry afterwards. A null handle finds nothing.
sCursor* FindLocked(HCURSOR cursor) {
  auto it = C().cursors.find(reinterpret_cast<std::uintptr_t>(cursor));
  return it == C().cursors.end() ? nullptr : it->second.get();
}

bool IsSystemCursorId(unsigned id) {
  switch (id) {
    case IDC_ARROW: case IDC_IBEAM: case IDC_WAIT: case IDC_CROSS: case IDC_UPARROW: case IDC_SIZENWSE:
    case IDC_SIZENESW: case IDC_SIZEWE: case IDC_SIZENS: case IDC_SIZEALL: case IDC_NO: case IDC_HAND:
    case IDC_APPSTARTING: case IDC_HELP: return true;
    default: return false;
  }
}

// The whole file, refused above the cursor reader's limit.
bool ReadWholeFile(const char* path, std::vector<std::uint8_t>& out) {
  HANDLE f = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size{};
  bool ok = GetFileSizeEx(f, &size) != FALSE;
  // Checked before the resize, so the file's size can't cause a huge allocation; an empty file is
  // refused as well.
  if (ok && (size.QuadPart <= 0 || static_cast<unsigned long long>(size.QuadPart) > kJQCursorFileMaxBytes)) {
    SetLastError(ERROR_INVALID_DATA);
    ok = false;
  }
  if (ok) {
    out.resize(static_cast<std::size_t>(size.QuadPart));
    DWORD done = 0;
    ok = ReadFile(f, out.data(), static_cast<DWORD>(out.size()), &done, nullptr) && done == out.size();
    // A short read can succeed without setting an error, so one is supplied here for the caller to
    // see.
    if (!ok && GetLastError() == ERROR_SUCCESS) SetLastError(ERROR_INVALID_DATA);
  }
  // Kept across CloseHandle, which could otherwise replace the error that explains the failure.
  const DWORD error = GetLastError();
  CloseHandle(f);
  SetLastError(error);
  return ok;
}

}  // namespace

HCURSOR LoadCursorA(HINSTANCE instance, unsigned systemId) {
  if (instance || !IsSystemCursorId(systemId)) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  // Held from the lookup to the insertion, so two threads asking for the same id can't create two
  // cursors.
  std::lock_guard lk(C().lock);
  auto it = C().system.find(systemId);
  if (it != C().system.end()) return it->second;
  auto cursor = std::make_unique<sCursor>();
  cursor->native = JQGetDisplayInput()->CreateSystemCursor(systemId);
  cursor->shared = true;
  HCURSOR h = AddLocked(std::move(cursor));
  C().system[systemId] = h;
  return h;
}

HCURSOR LoadCursorFromFileA(const char* path) {
  if (!path || !*path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::vector<std::uint8_t> bytes;
  if (!ReadWholeFile(path, bytes)) return nullptr;
  sJQCursorFile file;
  if (!JQReadCursorFile(bytes.data(), bytes.size(), file)) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  auto cursor = std::make_unique<sCursor>();
  // Uses the frame named by the first step, which need not be frame 0: a sequence of 2, 0, 1 shows
  // frame 2. A successful read guarantees at least one step and valid frame numbers.
  cursor->frame = std::move(file.frames[file.sequence.front()]);
  cursor->native = JQGetDisplayInput()->CreateColorCursor(cursor->frame);
  if (!cursor->native) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  std::lock_guard lk(C().lock);
  return AddLocked(std::move(cursor));
}

HCURSOR CreateCursor(HINSTANCE, int hotX, int hotY, int width, int height, const void* andPlane,
                     const void* xorPlane) {
  if (!andPlane || !xorPlane || width <= 0 || height <= 0 || width > kJQCursorMaxSide || height > kJQCursorMaxSide) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const auto* andRows = static_cast<const std::uint8_t*>(andPlane);
  const auto* xorRows = static_cast<const std::uint8_t*>(xorPlane);
  // For a width of 17 this gives (32 / 16) * 2 = 4 bytes per row.
  const std::size_t stride = static_cast<std::size_t>((width + 15) / 16) * 2;  // rows end on 16 bits
  auto cursor = std::make_unique<sCursor>();
  sJQCursorFrame& f = cursor->frame;
  f.width = width;
  f.height = height;
  // With a width of 32, a hot spot of 40 becomes 31 and one of -3 becomes 0.
  f.hotX = hotX < 0 ? 0 : hotX >= width ? width - 1 : hotX;
  f.hotY = hotY < 0 ? 0 : hotY >= height ? height - 1 : hotY;
  f.argb.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const std::size_t at = static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x >> 3);
      // Pixel 10 is in byte 1 of its row at shift 5, the third bit from the left.
      const int shift = 7 - (x & 7);
      const bool keep = (andRows[at] >> shift) & 1, flip = (xorRows[at] >> shift) & 1;
      // See-through, black, white; an inverting pixel is drawn black.
      f.argb[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] =
          keep && !flip ? 0u : !keep && flip ? 0xFFFFFFFFu : 0xFF000000u;
    }
  cursor->native = JQGetDisplayInput()->CreateColorCursor(f);
  if (!cursor->native) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  std::lock_guard lk(C().lock);
  return AddLocked(std::move(cursor));
}

BOOL DestroyCursor(HCURSOR cursor) {
  void* native = nullptr;
  bool wasShown = false;
  {
    std::lock_guard lk(C().lock);
    sCursor* c = FindLocked(cursor);
    if (!c || c->shared) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    // Copied out now because the erase below frees the entry that holds it.
    native = c->native;
    wasShown = C().shown == cursor;
    if (wasShown) C().shown = nullptr;
    C().cursors.erase(reinterpret_cast<std::uintptr_t>(cursor));
  }
  // The display lets go of the image before the next line destroys it.
  if (wasShown) JQGetDisplayInput()->SetCursor(nullptr);
  JQGetDisplayInput()->DestroyCursor(native);
  return TRUE;
}

HCURSOR SetCursor(HCURSOR cursor) {
  void* native = nullptr;
  HCURSOR previous;
  {
    std::lock_guard lk(C().lock);
    sCursor* c = FindLocked(cursor);
    // An unknown handle changes nothing and returns the cursor still shown, while null is accepted
    // and passes a null image to the display.
    if (cursor && !c) {
      SetLastError(ERROR_INVALID_HANDLE);
      return C().shown;
    }
    previous = C().shown;
    C().shown = cursor;
    native = c ? c->native : nullptr;
  }
  JQGetDisplayInput()->SetCursor(native);
  return previous;
}

HCURSOR GetCursor() {
  std::lock_guard lk(C().lock);
  return C().shown;
}

int ShowCursor(BOOL show) {
  int count;
  {
    std::lock_guard lk(C().lock);
    // Two hides from 0 give -2, so two shows are needed before the cursor is drawn again.
    count = C().displayCount += show ? 1 : -1;
  }
  JQGetDisplayBackend()->SetCursorVisible(count >= 0);
  return count;
}

BOOL GetCursorInfo(CURSORINFO* info) {
  if (!info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  {
    std::lock_guard lk(C().lock);
    info->flags = C().displayCount >= 0 ? CURSOR_SHOWING : 0;
    info->hCursor = C().shown;
  }
  GetCursorPos(&info->ptScreenPos);
  return TRUE;
}

BOOL JQGetCursorFrame(HCURSOR cursor, sJQCursorFrame* out) {
  if (!out) return FALSE;
  std::lock_guard lk(C().lock);
  sCursor* c = FindLocked(cursor);
  if (!c || c->shared) return FALSE;
  *out = c->frame;
  return TRUE;
}

BOOL JQAreMouseButtonsSwapped() { return JQGetDisplayInput()->MouseButtonsSwapped() ? TRUE : FALSE; }

}  // namespace nJQWin
