#pragma once
// The system calls of the file class, over the platform layer's Windows-style
// files (access, creation mode, share, Windows error numbers).
#include "framework/core/JQTypes.h"

namespace nJQFileOS {

using tHandle = void*;
tHandle InvalidHandle();

// Windows error number of the calling thread's last failed call.
uint32 LastError();
void SetLastError(uint32 error);

// Opens with the file class's access bits (1 read, 2 write), creation mode
// (0..4) and share bits (1 read, 2 read and write). Returns InvalidHandle()
// on failure. On success the last error is 183 (already exists) or 0 for the
// creation modes that report it (create always, open always).
tHandle OpenFile(const char* path, sint32 access, sint32 creationMode, sint32 share);
bool CloseFile(tHandle handle);
// Reads or writes at the handle's file pointer; `done` receives the count moved.
bool ReadFile(tHandle handle, void* buffer, uint32 count, uint32& done);
// Reads at an offset; the file pointer stays where it was.
bool ReadFileAt(tHandle handle, void* buffer, uint32 count, uint64 offset, uint32& done);
bool WriteFile(tHandle handle, const void* buffer, uint32 count, uint32& done);
// Moves the file pointer (origin 0 begin, 1 current, 2 end); `position`
// receives the new pointer.
bool SeekFile(tHandle handle, sint64 offset, int origin, sint64& position);
bool GetFileSize(tHandle handle, uint64& size);
// Sets the end of the file at the current pointer.
bool SetEndOfFile(tHandle handle);
bool FlushFileBuffers(tHandle handle);

}  // namespace nJQFileOS
