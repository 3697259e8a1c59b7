#pragma once
// The file-system calls of the file class and the file-system operations,
// behind one small seam: Windows open semantics (access, creation mode,
// share) and Windows error numbers over the operating system's files.
#include "framework/core/JQTypes.h"

namespace nJQFileOS {

// Windows error number of the calling thread's last failed call.
uint32 LastError();
void SetLastError(uint32 error);

// Opens with the file class's access, creation mode and share values. Returns
// a handle or -1. On success the last error is 183 (already exists) or 0 for
// the creation modes that report it (create always, open always).
int OpenFile(const char* path, sint32 access, sint32 creationMode, sint32 share);
bool CloseFile(int handle);
// Reads or writes at the handle's file pointer; `done` receives the count moved.
bool ReadFile(int handle, void* buffer, uint32 count, uint32& done);
bool WriteFile(int handle, const void* buffer, uint32 count, uint32& done);
// Moves the file pointer (origin 0 begin, 1 current, 2 end); `position`
// receives the new pointer.
bool SeekFile(int handle, sint64 offset, int origin, sint64& position);
bool GetFileSize(int handle, uint64& size);
// Sets the end of the file at the current pointer.
bool SetEndOfFile(int handle);
bool FlushFileBuffers(int handle);

}  // namespace nJQFileOS
