// Seeds of the text entry target: typing sessions written op by op in the
// target's own input form (header, first text, operations).
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/seeds/seed_writers.h"

namespace {

namespace fs = std::filesystem;

// Operations: 0 typed byte, 1 key, 2 paste, 3 caret, 4 selection, 5 click,
// 6 line input byte, 7 line input key (as the target reads them).
std::string Session(uint8_t flags, uint8_t limits, uint8_t width, uint8_t inputLimit, const std::string& first,
                    const std::vector<std::string>& ops) {
  std::string s;
  s += char(flags);
  s += char(limits);
  s += char(width);
  s += char(inputLimit);
  // The length takes one byte, so the first text can hold at most 255 bytes; with a longer one the
  // count wraps and no longer matches the bytes that follow.
  s += char(first.size());
  s += first;
  for (const std::string& op : ops) s += op;
  return s;
}

std::string Type(const std::string& bytes) {
  std::string s;
  for (char c : bytes) {
    // Each byte gets its own zero op byte, so a two-byte UTF-8 letter is typed in halves. It has
    // to be a char: appending the literal "\0" would add nothing.
    s += '\0';
    s += c;
  }
  return s;
}

// The shift binds before the or, so the index has the low five bits and the modifiers the three
// above: Key(9, 1) gives 9 | 32 = 41. An index above 31 would spill into the modifiers.
std::string Key(uint8_t index, uint8_t modifiers = 0) { return std::string{char(1), char(index | modifiers << 5)}; }
std::string Paste(const std::string& bytes) { return std::string{char(2), char(bytes.size())} + bytes; }
std::string Input(const std::string& bytes) {
  std::string s;
  for (char c : bytes) {
    s += char(6);
    s += c;
  }
  return s;
}

bool WriteTextEntrySeeds(const fs::path& out) {
  const fs::path folder = out / "ui_text_entry";
  std::error_code ec;
  fs::create_directories(folder, ec);
  // The second session's line input ends in a stray continuation byte, so malformed UTF-8 is
  // covered too.
  const std::vector<std::string> seeds = {
      Session(0x2, 0, 60, 255, "the quick brown fox\njumps", {Type("hello "), Key(0), Key(8), Key(9, 1), Type("x")}),
      Session(0x8, 1 | 5 << 2, 40, 8, "abc", {Type("\xC3\xA9\xE0\xB8\x81\xE0\xB9\x88"), Input("ab\xC3\xA9\xA9")}),
      Session(0x40, 2 | 3 << 2, 80, 4, "", {Paste("one\ttwo\nthree"), Key(6), Key(17, 2), Key(16, 2)}),
      Session(0x80, 0, 50, 255, "secret", {std::string{char(4), char(0x31)}, Type("p"), Key(13, 2), Key(14, 2)}),
      Session(0x4, 0, 30, 255, "a very long line without wraps\nand another",
              {std::string{char(5), char(0x45)}, std::string{char(5), char(0x45)}, Key(7), Key(10, 1), Key(12)}),
  };
  bool ok = true;
  for (size_t i = 0; i < seeds.size(); ++i) {
    std::ofstream f(folder / ("session_" + std::to_string(i)), std::ios::binary | std::ios::trunc);
    f << seeds[i];
    // The seed is written before this test, so one failure does not keep the later sessions from
    // being written.
    ok = ok && bool(f);
  }
  return ok;
}

}  // namespace

JQ_SEED_WRITER(WriteTextEntrySeeds);
