/*
 * Maps the file class's access, creation and share numbers onto the platform layer's Windows-style
 * calls and turns their results into bool. Nothing is kept here: the caller holds the handle from
 * a successful open until it closes it. A failed call leaves its reason in the last error, which
 * has to be read before another system call replaces it. Transfers report the moved count apart
 * from success, since a read at the end of a file succeeds with fewer bytes than asked.
 */
#include "framework/util/JQFileOS.h"

#include "platform/win/JQWinFile.h"

namespace nJQFileOS {

tHandle InvalidHandle() { return nJQWin::INVALID_HANDLE_VALUE; }

uint32 LastError() { return nJQWin::GetLastError(); }
void SetLastError(uint32 error) { nJQWin::SetLastError(error); }

tHandle OpenFile(const char* path, sint32 access, sint32 creationMode, sint32 share) {
  nJQWin::DWORD systemAccess = 0;
  if (access & 1) systemAccess |= nJQWin::GENERIC_READ;
  if (access & 2) systemAccess |= nJQWin::GENERIC_WRITE;
  nJQWin::DWORD systemShare = 0;
  if (share & 1) systemShare |= nJQWin::FILE_SHARE_READ;
  if (share & 2) systemShare |= nJQWin::FILE_SHARE_READ | nJQWin::FILE_SHARE_WRITE;
  if (creationMode < 0 || creationMode > 4) {
    nJQWin::SetLastError(nJQWin::ERROR_INVALID_PARAMETER);
    return InvalidHandle();
  }
  // Modes 0..4 follow the order of the Windows dispositions, which start at CREATE_NEW = 1, so
  // open always, mode 3, becomes 3 + 1 = 4, OPEN_ALWAYS.
  const nJQWin::DWORD disposition = static_cast<nJQWin::DWORD>(creationMode) + nJQWin::CREATE_NEW;
  return nJQWin::CreateFileA(path ? path : "", systemAccess, systemShare, nullptr, disposition, 0, nullptr);
}

bool CloseFile(tHandle handle) { return nJQWin::CloseHandle(handle) != 0; }

bool ReadFile(tHandle handle, void* buffer, uint32 count, uint32& done) {
  nJQWin::DWORD got = 0;
  const bool ok = nJQWin::ReadFile(handle, buffer, count, &got, nullptr) != 0;
  // The count is passed on after a failure too, so done never keeps the caller's old value.
  done = got;
  return ok;
}

bool ReadFileAt(tHandle handle, void* buffer, uint32 count, uint64 offset, uint32& done) {
  nJQWin::DWORD got = 0;
  const bool ok = nJQWin::ReadFileAt(handle, buffer, count, offset, &got) != 0;
  done = got;
  return ok;
}

bool WriteFile(tHandle handle, const void* buffer, uint32 count, uint32& done) {
  nJQWin::DWORD put = 0;
  const bool ok = nJQWin::WriteFile(handle, buffer, count, &put, nullptr) != 0;
  done = put;
  return ok;
}

bool SeekFile(tHandle handle, sint64 offset, int origin, sint64& position) {
  nJQWin::LARGE_INTEGER distance{offset};
  nJQWin::LARGE_INTEGER result{0};
  if (!nJQWin::SetFilePointerEx(handle, distance, &result, static_cast<nJQWin::DWORD>(origin))) return false;
  // Reached only on success; a failed move leaves the caller's position untouched.
  position = result.QuadPart;
  return true;
}

bool GetFileSize(tHandle handle, uint64& size) {
  nJQWin::LARGE_INTEGER result{0};
  if (!nJQWin::GetFileSizeEx(handle, &result)) return false;
  size = static_cast<uint64>(result.QuadPart);
  return true;
}

bool SetEndOfFile(tHandle handle) { return nJQWin::SetEndOfFile(handle) != 0; }

bool FlushFileBuffers(tHandle handle) { return nJQWin::FlushFileBuffers(handle) != 0; }

}  // namespace nJQFileOS
