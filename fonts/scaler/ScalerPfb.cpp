/*
 * Packs segment payloads toward the buffer's front in one pass, with write trailing read by six
 * bytes per header.
 */
#include "fonts/scaler/ScalerPfb.h"

#include <cstring>

#include "fonts/scaler/ScalerMemory.h"

uint8* ScalerStripPfbSegments(uint8* buffer, uint32* length, sint32* error) {
  if (error) *error = 0;
  const uint32 total = *length;
  uint32 read = 0, write = 0;
  while (true) {
    if (read >= total || buffer[read] != 0x80) {
      if (error) *error = kScalerErrBadData;
      return buffer;
    }
    // Tested before the six-byte check because an end marker may be just two bytes.
    if (read + 1 < total && buffer[read + 1] == 3) break;
    if (total - read < 6) {
      if (error) *error = kScalerErrBadData;
      return buffer;
    }
    const uint32 n = uint32(buffer[read + 2]) | uint32(buffer[read + 3]) << 8 | uint32(buffer[read + 4]) << 16 |
                     uint32(buffer[read + 5]) << 24;
    read += 6;
    // Subtracting keeps a huge n from wrapping, as read + n could.
    if (n > total - read) {
      if (error) *error = kScalerErrBadData;
      return buffer;
    }
    // The ranges overlap once n exceeds the gap, hence memmove.
    std::memmove(buffer + write, buffer + read, n);
    read += n;
    write += n;
  }
  *length = write;
  return buffer;
}
