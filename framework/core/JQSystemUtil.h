#pragma once
// Thin wrappers over system services shared by several parts: the process
// environment, the executable's path as UTF-8, memory fills and a named mutex.
#include <cstddef>

#include "framework/core/JQString.h"
#include "framework/core/JQTypes.h"

// Copies the variable's value with a terminating NUL into the buffer and
// returns its length; when the buffer is too small, nothing is copied and the
// size needed (with the NUL) is returned; 0 when the variable is not set.
uint32 JQGetEnvironment(const char* name, char* buffer, uint32 size);
// A null value removes the variable.
bool JQSetEnvironment(const char* name, const char* value);
// The executable's full path in UTF-8; returns its length in bytes (0 on
// failure).
uint32 JQGetModuleFileName(cIJQString* out);
// The same text with a NUL when it is shorter than `size` (returns the length);
// otherwise nothing is copied and 0 is returned.
uint32 JQGetModuleFileNameBuf(char* buffer, uint32 size);

// Assigns the directory service's plug-in folder to the string; false when
// the service is not registered (the string is then unchanged).
bool JQCopyDirectoryServicePath(cIJQString* out);

void JQFillBytes(void* destination, uint8 value, size_t count);
// Writes one element first when the destination is not 4-byte aligned, then
// pairs as 32-bit words, then a last element when one remains.
void JQFillWords16(void* destination, uint16 value, size_t count);
void JQFillWords32(void* destination, uint32 value, size_t count);

// A lock shared between processes by name. An existing mutex of the same name
// is opened, not refused; TryLock tells whether another process holds it.
class cJQMutex {
 public:
  explicit cJQMutex(const char* name);
  ~cJQMutex();
  cJQMutex(const cJQMutex&) = delete;
  cJQMutex& operator=(const cJQMutex&) = delete;

  void Destroy() { delete this; }
  // Waits without limit; true unless the wait failed.
  bool Lock();
  bool Unlock();
  // False at once when another process (or thread) holds it.
  bool TryLock();
  // Whether the mutex could be created or opened.
  bool IsValid() const;

 private:
  struct sRecord;
  sRecord* mpRecord;
};
