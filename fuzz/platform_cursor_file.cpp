// Cursor files come from the data folders and from users: any bytes must either read as a
// whole, consistent cursor (every frame within the size limits, hot spots inside their
// frames, every step naming a frame) or be refused with nothing handed out.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/win/JQWinCursorFile.h"

using namespace nJQWin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  sJQCursorFile file;
  std::string why;
  if (!JQReadCursorFile(data, size, file, &why)) {
    if (!file.frames.empty() || !file.sequence.empty() || !file.rates.empty() || why.empty()) std::abort();
    return 0;
  }
  if (file.frames.empty() || file.frames.size() > kJQCursorMaxFrames) std::abort();
  if (file.sequence.empty() || file.sequence.size() != file.rates.size()) std::abort();
  size_t pixels = 0;
  for (const auto& f : file.frames) {
    if (f.width < 1 || f.height < 1 || f.width > kJQCursorMaxSide || f.height > kJQCursorMaxSide) std::abort();
    if (f.hotX < 0 || f.hotY < 0 || f.hotX >= f.width || f.hotY >= f.height) std::abort();
    if (f.argb.size() != static_cast<size_t>(f.width) * static_cast<size_t>(f.height)) std::abort();
    pixels += f.argb.size();
  }
  if (pixels > kJQCursorMaxPixels) std::abort();
  for (DWORD step : file.sequence)
    if (step >= file.frames.size()) std::abort();
  return 0;
}
