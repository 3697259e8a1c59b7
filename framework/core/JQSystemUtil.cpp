/*
 * Forwards environment, executable path and mutex requests to the platform layer in nJQWin, and
 * fills memory with repeated values. The path is fetched into a string object first, and the
 * raw-buffer variant copies from that result, so both report failure as length 0. A mutex object
 * owns one heap record with its handle from construction to destruction, and locking works on that
 * handle.
 */
#include "framework/core/JQSystemUtil.h"

#include <cstring>

#include "platform/win/JQWinSync.h"
#include "platform/win/JQWinSystem.h"

uint32 JQGetEnvironment(const char* name, char* buffer, uint32 size) {
  return nJQWin::GetEnvironmentVariableA(name, buffer, size);
}

bool JQSetEnvironment(const char* name, const char* value) {
  return nJQWin::SetEnvironmentVariableA(name, value) != 0;
}

uint32 JQGetModuleFileName(cIJQString* out) {
  // The platform's module file name is already UTF-8 (there is no narrower code
  // page to lose characters in), so one call gives the exact path. Paths longer
  // than the first buffer are asked again with a larger one.
  char small[260];
  nJQWin::DWORD n = nJQWin::GetModuleFileNameA(nullptr, small, sizeof(small));
  if (n == 0) {
    out->AssignChars("", 0);
    return 0;
  }
  // A result equal to the buffer size means the path was cut, so only a smaller one is complete.
  if (n < sizeof(small)) {
    out->AssignChars(small, n);
    return n;
  }
  // Tries 1024, 4096 and so on by fours up to 1048576 bytes; a longer path ends as an empty string
  // and 0.
  for (nJQWin::DWORD size = 1024; size <= (1u << 20); size *= 4) {
    std::string buffer(size, '\0');
    n = nJQWin::GetModuleFileNameA(nullptr, buffer.data(), size);
    if (n > 0 && n < size) {
      out->AssignChars(buffer.data(), n);
      return n;
    }
  }
  out->AssignChars("", 0);
  return 0;
}

uint32 JQGetModuleFileNameBuf(char* buffer, uint32 size) {
  cJQString path;
  uint32 n = JQGetModuleFileName(&path);
  // The NUL needs a byte too: a 10-byte path requires size 11.
  if (n == 0 || n >= size) return 0;
  std::memcpy(buffer, path.ToChar(), n);
  buffer[n] = '\0';
  return n;
}

void JQFillBytes(void* destination, uint8 value, size_t count) { std::memset(destination, value, count); }

void JQFillWords16(void* destination, uint16 value, size_t count) {
  auto* p = static_cast<uint8*>(destination);
  if (count == 0) return;
  if (reinterpret_cast<uintptr_t>(p) & 3) {
    std::memcpy(p, &value, 2);
    p += 2;
    --count;
  }
  // Both halves are equal, so byte order doesn't matter: 0x1234 gives 0x12341234.
  uint32 pair = static_cast<uint32>(value) | (static_cast<uint32>(value) << 16);
  for (; count >= 2; count -= 2, p += 4) std::memcpy(p, &pair, 4);
  if (count) std::memcpy(p, &value, 2);
}

void JQFillWords32(void* destination, uint32 value, size_t count) {
  auto* p = static_cast<uint8*>(destination);
  for (size_t i = 0; i < count; ++i, p += 4) std::memcpy(p, &value, 4);
}

struct cJQMutex::sRecord {
  nJQWin::HANDLE handle = nullptr;
  bool created = false;
  cJQString name;
};

cJQMutex::cJQMutex(const char* name) : mpRecord(new sRecord) {
  mpRecord->name = name ? name : "";
  // FALSE leaves the new mutex unowned, so the creator must still call Lock.
  mpRecord->handle = nJQWin::CreateMutexA(nullptr, nJQWin::FALSE, name);
  mpRecord->created = mpRecord->handle != nullptr;
}

cJQMutex::~cJQMutex() {
  if (mpRecord->handle) nJQWin::CloseHandle(mpRecord->handle);
  delete mpRecord;
}

bool cJQMutex::Lock() {
  // An abandoned mutex (its owner ended without releasing) also counts as acquired, so the guarded
  // data may be half-updated.
  return nJQWin::WaitForSingleObject(mpRecord->handle, nJQWin::INFINITE) != nJQWin::WAIT_FAILED;
}

bool cJQMutex::Unlock() { return nJQWin::ReleaseMutex(mpRecord->handle) != 0; }

bool cJQMutex::TryLock() {
  nJQWin::DWORD result = nJQWin::WaitForSingleObject(mpRecord->handle, 0);
  return result != nJQWin::WAIT_FAILED && result != nJQWin::WAIT_TIMEOUT;
}

bool cJQMutex::IsValid() const { return mpRecord->created; }
