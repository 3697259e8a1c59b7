/*
 * Reads an in-memory text by line, by bytes or by skipping. These calls share one position, which
 * stays within the text, so the subtraction in the bounds checks cannot wrap.
 */
#include "scenegraph/core/SGTextStreams.h"

#include <cstring>

#include "framework/core/JQString.h"

bool cSGTextIStream::ReadString(cIJQString& text) {
  if (mnPos >= msText.size()) {
    text.AssignCString("");
    mbError = true;
    return false;
  }
  size_t end = msText.find('\n', mnPos);
  end = end == std::string::npos ? msText.size() : end + 1;
  text.AssignChars(msText.data() + mnPos, uint32(end - mnPos));
  mnPos = end;
  return true;
}

// A request beyond the remaining text copies nothing and leaves the position unchanged.
bool cSGTextIStream::ReadBytes(void* data, uint32 count) {
  if (count > msText.size() - mnPos) {
    mbError = true;
    return false;
  }
  if (count) std::memcpy(data, msText.data() + mnPos, count);
  mnPos += count;
  return true;
}

bool cSGTextIStream::Skip(uint32 count) {
  if (count > msText.size() - mnPos) {
    mbError = true;
    return false;
  }
  mnPos += count;
  return true;
}
