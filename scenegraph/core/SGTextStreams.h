#pragma once
// The text streams the scene graph's text forms are written to and read
// from: an output text stream that collects its text in memory, and an input
// stream over a text whose string read gives one line (with its line feed)
// at a time.
#include <string>

#include "framework/util/JQTextStream.h"

class cSGTextOStream final : public cJQOTextStream {
 public:
  bool Flush() override { return true; }
  bool WriteCString(const char* text) override {
    if (text) msText += text;
    return true;
  }
  bool HasError() override { return false; }
  const std::string& GetText() const { return msText; }
  void Clear() { msText.clear(); }

 private:
  std::string msText;
};

class cSGTextIStream final : public cJQIStream {
 public:
  explicit cSGTextIStream(std::string text) : msText(std::move(text)) {}
  // The next line up to and including its line feed (the rest of the text
  // for the last line); false with an empty string at the end of the text.
  bool ReadString(cIJQString& text) override;
  // Raw bytes from the current position.
  bool ReadBytes(void* data, uint32 count) override;
  bool Skip(uint32 count) override;
  bool HasError() override { return mbError || mbDataError; }
  bool AtEnd() const { return mnPos >= msText.size(); }

 private:
  std::string msText;
  size_t mnPos = 0;
  bool mbError = false;
};
