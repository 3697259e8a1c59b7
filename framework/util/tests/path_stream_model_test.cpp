// Seeded cases checked against small reference models: path text functions
// (split, make, combine with "." and "..", prefix, wildcards, UTF-8 cutting),
// the memory stream (growth, byte order, reads past the end, error flag) and
// the file-system operations (copy, move, delete, touch, sizes) on a folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "framework/core/JQString.h"
#include "framework/util/JQFileStream.h"
#include "framework/util/JQFileSystem.h"
#include "framework/util/JQMemoryStream.h"
#include "framework/util/JQPath.h"
#include "framework/util/JQPathObjects.h"
#include "file_fixture.h"

namespace {

// Both kinds count as separators on every platform, in the models as in the functions tested.
bool Sep(char c) { return c == '\\' || c == '/'; }

// A random path-like text over the bytes that matter to the path rules.
std::string RandomPathText(std::mt19937& rng, size_t most) {
  // The dot is listed twice to come up more often. The array has no terminator, so its size is the
  // exact number of choices and the last index is size - 1.
  static const char kBytes[] = {'a', 'B', 'c', '.', '.', '\\', '/', ':', 'D', ' ', '*', '?'};
  std::uniform_int_distribution<size_t> length(0, most);
  std::uniform_int_distribution<size_t> pick(0, sizeof(kBytes) - 1);
  std::string text;
  const size_t n = length(rng);
  for (size_t i = 0; i < n; ++i) text += kBytes[pick(rng)];
  return text;
}

// Paths built from components, so that "." and ".." come up as whole parts.
std::string RandomComponentPath(std::mt19937& rng) {
  // The empty part gives doubled separators, and "..." has to pass through as an ordinary name.
  // The range of pick below must match the number of entries here.
  static const char* kParts[] = {"a", "bc", ".", "..", "D:", "x.y", "", "..."};
  // Of the four values of lead, 0 starts the path at a drive root, 1 starts it with a slash, and
  // the other two leave it relative.
  std::uniform_int_distribution<int> count(0, 6), pick(0, 7), sep(0, 1), lead(0, 3);
  std::string text;
  const int l = lead(rng);
  if (l == 0) text = "D:\\";
  if (l == 1) text = "/";
  const int n = count(rng);
  for (int i = 0; i < n; ++i) {
    // No separator is added when the text already ends in one. "D:\" followed by "a" gives "D:\a",
    // and doubled separators come only from empty parts.
    if (i > 0 || (!text.empty() && !Sep(text.back()))) text += sep(rng) ? '/' : '\\';
    text += kParts[pick(rng)];
  }
  if (sep(rng)) text += sep(rng) ? '/' : '\\';
  return text;
}

struct sParts {
  std::string drive, directory, name, extension;
};

// Reference for JQSplitPathText. "D:\a.b\c.x" gives drive "D:", directory "\a.b\", name "c" and
// extension ".x". The directory keeps its last separator and the extension its dot.
sParts ModelSplit(const std::string& path) {
  sParts parts;
  std::string rest = path;
  if (path.size() >= 2 && path[1] == ':') {
    parts.drive = path.substr(0, 2);
    rest = path.substr(2);
  }
  const size_t lastSep = rest.find_last_of("\\/");
  const size_t nameStart = lastSep == std::string::npos ? 0 : lastSep + 1;
  parts.directory = rest.substr(0, nameStart);
  const size_t lastDot = rest.rfind('.');
  // A dot counts only after the last separator: in "a.b/c" the dot is at 1 and the name starts at
  // 4, so there is no extension.
  if (lastDot != std::string::npos && lastDot >= nameStart) {
    parts.name = rest.substr(nameStart, lastDot - nameStart);
    parts.extension = rest.substr(lastDot);
  } else {
    parts.name = rest.substr(nameStart);
  }
  // The tested function fills buffers of 256 bytes, which leaves 255 characters and the
  // terminator. The drive has two characters at most and needs no cut.
  auto cut = [](std::string& s) {
    if (s.size() > 255) s.resize(255);
  };
  cut(parts.directory);
  cut(parts.name);
  cut(parts.extension);
  return parts;
}

std::string ModelMake(const std::string& drive, const std::string& directory, const std::string& name,
                      const std::string& extension) {
  std::string out;
  // Only the first character of the drive is used and the colon is written anew. The separator
  // after the directory and the dot before the extension are added when missing.
  if (!drive.empty()) out += std::string(1, drive[0]) + ":";
  if (!directory.empty()) {
    out += directory;
    if (!Sep(directory.back())) out += kJQPathSeparator;
  }
  out += name;
  if (!extension.empty() && extension[0] != '.') out += '.';
  out += extension;
  return out;
}

// Base and relative joined, "." dropped, ".." taking the component before it;
// null when ".." climbs over a drive root or the start of the text.
std::optional<std::string> ModelCombine(const std::string& base, const std::string& relative, uint32 size) {
  std::string work = base;
  // An empty base gets no separator, otherwise a relative path would turn into one from the root.
  if (!work.empty() && !Sep(work.back())) work += kJQPathSeparator;
  work += relative;
  // The limit applies to the joined text before any component is dropped, so a long text is
  // refused even when its result would be short.
  if (work.size() >= 521) return std::nullopt;
  // Remembered now because the resolving below can lose the final separator.
  const bool ended = !work.empty() && Sep(work.back());
  std::string out;
  // Runs one step past the last character so that a final "." or ".." without a separator after it
  // is resolved too.
  for (size_t i = 0; i <= work.size(); ++i) {
    const bool atEnd = i == work.size();
    if (atEnd || Sep(work[i])) {
      const size_t n = out.size();
      // A dropped component takes the separator that ends it along.
      if (n >= 2 && out[n - 1] == '.' && Sep(out[n - 2])) {
        out.erase(n - 1);
        continue;
      } else if (n >= 3 && out.compare(n - 2, 2, "..") == 0 && Sep(out[n - 3])) {
        out.erase(n - 2);             // text now ends with the separator
        const size_t s = out.size() - 1;  // that separator
        // At the root there is nothing to take away: "/.." leaves the separator at index 0 and
        // "D:\.." leaves it right after the colon. Both are refused.
        if (s == 0 || out[s - 1] == ':') return std::nullopt;
        // Back to the previous separator (an empty component between two
        // separators is the one dropped then).
        size_t p = s;
        // From "/a/b/.." the text is now "/a/b/" with s = 4. The walk passes 'b' and stops at
        // index 2, which leaves "/a/". In "a/.." it reaches index 0 without finding a separator,
        // so that is refused although a component stood there.
        do {
          if (p == 0) return std::nullopt;
          --p;
        } while (!Sep(out[p]));
        out.erase(p + 1);
        continue;
      }
    }
    if (!atEnd) out += work[i];
  }
  // The final separator is taken off first and put back by the cases below. A bare drive gets one
  // so that it stays a root, and a text that ended in a separator gets its own kind back. "/a/.."
  // is empty here and becomes "/" again, while "/a/b/.." ends as "/a".
  if (!out.empty() && Sep(out.back())) out.pop_back();
  if (!out.empty() && out.back() == ':') {
    out += kJQPathSeparator;
  } else if (ended) {
    out += work.back();
  } else if (out.empty() && !work.empty() && Sep(work[0])) {
    out = work.substr(0, 1);
  }
  // The size counts the terminator, so a result of 5 characters needs a size of 6.
  if (out.size() + 1 > size) return std::nullopt;
  return out;
}

bool ModelPrefix(const std::string& directory, const std::string& path) {
  // An empty directory is a prefix of every path.
  if (directory.empty()) return true;
  for (size_t i = 0; i < directory.size(); ++i) {
    if (i >= path.size()) return false;
    const char d = directory[i], p = path[i];
    // Any separator matches any other, and letters compare without regard to case.
    if (Sep(d) ? !Sep(p) : std::tolower(static_cast<unsigned char>(d)) != std::tolower(static_cast<unsigned char>(p)))
      return false;
  }
  const size_t n = directory.size();
  // The match must end at the end of a component. "/ab" is no prefix of "/abc", but it is one of
  // "/ab" and "/ab/c". A directory that ends in a separator has met this already.
  return Sep(directory.back()) || path.size() == n || Sep(path[n]);
}

// The recursive definition of the match.
bool ModelMatch(const char* text, const char* pattern) {
  if (*pattern == '*' && pattern[1] == 0) return true;
  // When the text is used up, only stars may remain in the pattern, since each can stand for
  // nothing.
  if (*text == 0) {
    while (*pattern == '*') ++pattern;
    return *pattern == 0;
  }
  // A star takes nothing, or one character and stays in place for the next. The time can grow
  // exponentially, which the short texts used here keep in bounds. It comes before the literal
  // test because the text may contain a star too.
  if (*pattern == '*') return ModelMatch(text, pattern + 1) || ModelMatch(text + 1, pattern);
  if (*pattern == '?' || *pattern == *text) return ModelMatch(text + 1, pattern + 1);
  return false;
}

}  // namespace

TEST(PathStreamModel, SplitMakeAndPartsAgreeWithTheModel) {
  // The fixed seed gives the same cases on every run, so a failure can be repeated.
  std::mt19937 rng(1201);
  for (int i = 0; i < 4000; ++i) {
    const std::string path = i % 2 ? RandomPathText(rng, 12) : RandomComponentPath(rng);
    // The sizes belong to the function's contract: a drive with its colon and terminator, and 255
    // characters plus terminator for the other parts.
    char d[3], dir[256], n[256], e[256];
    JQSplitPathText(path.c_str(), d, dir, n, e);
    const sParts want = ModelSplit(path);
    ASSERT_EQ(d, want.drive) << path;
    ASSERT_EQ(dir, want.directory) << path;
    ASSERT_EQ(n, want.name) << path;
    ASSERT_EQ(e, want.extension) << path;

    // Joining the parts gives the path back, separators as written.
    char joined[kJQMakePathBuffer];
    ASSERT_TRUE(JQMakePathText(joined, sizeof(joined), d, dir, n, e));
    ASSERT_EQ(std::string(joined), ModelMake(want.drive, want.directory, want.name, want.extension)) << path;
    // Holds because joining adds nothing here: a split directory that isn't empty ends in a
    // separator, and a split extension that isn't empty starts with its dot.
    ASSERT_EQ(std::string(joined), path) << path;

    cJQString s(path.c_str()), out;
    // The three getters return false exactly when their part is empty. The same output string is
    // used throughout, so each call must also replace what the one before left in it.
    EXPECT_EQ(JQGetPathDirectory(s, out), !(want.drive + want.directory).empty());
    EXPECT_EQ(std::string(out.ToChar()), want.drive + want.directory);
    EXPECT_EQ(JQGetPathFileName(s, out, true), !(want.name + want.extension).empty());
    EXPECT_EQ(std::string(out.ToChar()), want.name + want.extension);
    EXPECT_EQ(JQGetPathExtension(s, out), !want.extension.empty());
    EXPECT_EQ(std::string(out.ToChar()), want.extension);
  }
}

TEST(PathStreamModel, CombineResolvesDotsAsTheModelDoes) {
  std::mt19937 rng(1202);
  // Counts the refusals so that the check after the loop fails if the generator ever stops
  // producing them.
  int refused = 0;
  for (int i = 0; i < 6000; ++i) {
    const std::string base = i % 3 == 0 ? std::string() : RandomComponentPath(rng);
    const std::string relative = i % 5 == 0 ? RandomPathText(rng, 10) : RandomComponentPath(rng);
    // Every seventh case gets a room of 1 to 12 bytes to reach the refusal for a small buffer. The
    // real buffer keeps its full size.
    const uint32 size = i % 7 == 0 ? std::uniform_int_distribution<uint32>(1, 12)(rng) : kJQFullPathBuffer;
    char out[kJQFullPathBuffer];
    const char* got = JQCombinePathText(out, relative.c_str(), size, base.c_str());
    const auto want = ModelCombine(base, relative, size);
    ASSERT_EQ(got != nullptr, want.has_value()) << "base «" << base << "» relative «" << relative << "»";
    if (!want) {
      ++refused;
      continue;
    }
    ASSERT_EQ(std::string(got), *want) << "base «" << base << "» relative «" << relative << "»";
    // A result never keeps a "." or ".." component after a separator.
    for (const char* bad : {"/./", "\\.\\", "/../", "\\..\\"}) {
      ASSERT_EQ(std::string(got).find(bad), std::string::npos) << got;
    }
  }
  EXPECT_GT(refused, 0);
  // Very long texts: the work text is refused at 521 bytes.
  const std::string longBase = "/" + std::string(519, 'a');
  char out[kJQFullPathBuffer];
  // The base has 520 characters and gets a separator, which makes 521 and is refused. Cut to 519
  // it comes to 520 and passes.
  EXPECT_EQ(JQCombinePathText(out, "", sizeof(out), longBase.c_str()), nullptr);
  EXPECT_NE(JQCombinePathText(out, "", sizeof(out), longBase.substr(0, 519).c_str()), nullptr);
}

TEST(PathStreamModel, PrefixAndWildcardsAgreeWithTheModel) {
  std::mt19937 rng(1203);
  for (int i = 0; i < 6000; ++i) {
    const std::string path = RandomComponentPath(rng);
    // The cut falls anywhere in the path, so the directory often ends inside a component and must
    // then be refused.
    std::string directory = path.substr(0, std::uniform_int_distribution<size_t>(0, path.size())(rng));
    // A changed separator kind or letter case must not affect the result.
    if (i % 3 == 0) {
      for (char& c : directory) {
        if (c == '\\') c = '/';
        else if (c == 'a') c = 'A';
      }
    }
    // These cases replace the cut text with an unrelated one, so that plain mismatches come up as
    // well.
    if (i % 4 == 0) directory = RandomPathText(rng, 5);
    ASSERT_EQ(JQPathHasPrefix(directory.c_str(), path.c_str()), ModelPrefix(directory, path))
        << "«" << directory << "» «" << path << "»";

    const std::string text = RandomPathText(rng, 8);
    const std::string pattern = RandomPathText(rng, 6);
    ASSERT_EQ(JQMatchWildcardText(text.c_str(), pattern.c_str()), ModelMatch(text.c_str(), pattern.c_str()))
        << "«" << text << "» «" << pattern << "»";
  }
}

TEST(PathStreamModel, TruncateNeverSplitsACharacter) {
  std::mt19937 rng(1204);
  // One character each of 1, 2, 3 and 4 bytes in UTF-8, so a byte count can fall at every place
  // inside a character.
  static const char* kChars[] = {"a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"};
  for (int i = 0; i < 2000; ++i) {
    std::vector<std::string> chars;
    std::string text;
    const int n = std::uniform_int_distribution<int>(0, 10)(rng);
    for (int k = 0; k < n; ++k) chars.push_back(kChars[std::uniform_int_distribution<int>(0, 3)(rng)]);
    for (const auto& c : chars) text += c;
    const uint32 count = std::uniform_int_distribution<uint32>(0, 30)(rng);
    std::string want;
    for (const auto& c : chars) {
      // The first character that doesn't fit ends the text, even if a shorter one after it would
      // fit. With count 4, characters of 1, 2 and 3 bytes keep the first two, 3 bytes in all.
      if (want.size() + c.size() > count) break;
      want += c;
    }
    cJQString s(text.c_str());
    JQTruncateUTF8(s, count);
    ASSERT_EQ(std::string(s.ToChar(), s.Length()), want) << count;
  }
}

// ---------------------------------------------------------------- memory stream

namespace {

// Bytes of an integer in the stream's order, built by shifting.
std::vector<uint8> Encode(uint64 value, int width, bool littleEndian) {
  std::vector<uint8> bytes(width);
  // Byte i of the value, counted from the lowest, goes to index i or is mirrored from the end.
  // 0x0102 with width 2 gives 02 01 in little-endian order and 01 02 otherwise.
  for (int i = 0; i < width; ++i) bytes[littleEndian ? i : width - 1 - i] = static_cast<uint8>(value >> (8 * i));
  return bytes;
}

// Width 8 has its own case because shifting a 64-bit value by 64 is undefined.
uint64 Mask(int width) { return width == 8 ? ~0ull : (1ull << (8 * width)) - 1; }

// Reference for the memory stream. Writes append at the end and reads advance a position of their
// own, so both can be mixed freely.
struct sMemoryModel {
  std::vector<uint8> data;
  uint32 capacity = 0, position = 0;
  bool error = false, order = true;
  void Write(const std::vector<uint8>& bytes) {
    if (bytes.empty()) return;
    // Growth adds the length of the write plus 128 to the old capacity, and an exact fit grows
    // too. A first write of 4 bytes gives 132. A write of 128 bytes then meets exactly 128 free
    // ones and raises the capacity to 388.
    if (bytes.size() >= capacity - data.size()) capacity += static_cast<uint32>(bytes.size()) + 128;
    data.insert(data.end(), bytes.begin(), bytes.end());
  }
  // The bytes read, or nothing when fewer remain.
  std::optional<std::vector<uint8>> Read(uint32 count) {
    // Widened to 64 bits so that the sum can't wrap. A failed read sets the error and leaves the
    // position where it was.
    if (position + static_cast<uint64>(count) > data.size()) {
      error = true;
      return std::nullopt;
    }
    std::vector<uint8> bytes(data.begin() + position, data.begin() + position + count);
    position += count;
    // A read that succeeds clears an earlier error, even one of zero bytes.
    error = false;
    return bytes;
  }
};

}  // namespace

TEST(PathStreamModel, MemoryStreamFollowsTheModel) {
  for (uint32 seed = 0; seed < 60; ++seed) {
    std::mt19937 rng(1300 + seed);
    const bool order = seed % 2 == 0;
    auto* stream = new cJQMemoryStream(order);
    // The stream has an output and an input base that both offer such calls, so the base is named.
    // The Release at the end of the seed gives this reference back.
    stream->cJQOStream::AddRef();
    sMemoryModel model;
    model.order = order;
    std::uniform_int_distribution<int> op(0, 9), widthPick(0, 3);
    std::uniform_int_distribution<uint64> value;
    for (int step = 0; step < 200; ++step) {
      const int width = 1 << widthPick(rng);
      const uint64 v = value(rng) & Mask(width);
      switch (op(rng)) {
        case 0:
        case 1:
        case 2: {  // typed integer write
          bool ok = false;
          if (width == 1) ok = stream->WriteUInt8(static_cast<uint8>(v));
          if (width == 2) ok = stream->WriteUInt16(static_cast<uint16>(v));
          if (width == 4) ok = stream->WriteInt32(static_cast<sint32>(v));
          if (width == 8) ok = stream->WriteUInt64(v);
          model.Write(Encode(v, width, model.order));
          // A failed read leaves its error behind. Until a good read clears it, writes still store
          // their bytes but return false, so the result follows the flag and not the write itself.
          ASSERT_EQ(ok, !model.error);
          break;
        }
        case 3: {  // raw bytes, 0 to 300 of them
          std::vector<uint8> bytes(std::uniform_int_distribution<int>(0, 300)(rng));
          for (auto& b : bytes) b = static_cast<uint8>(value(rng));
          // An empty block is passed as a null pointer with length 0 and must change neither size
          // nor capacity.
          const bool ok = stream->WriteBytes(bytes.empty() ? nullptr : bytes.data(), static_cast<uint32>(bytes.size()));
          model.Write(bytes);
          ASSERT_EQ(ok, !model.error);
          break;
        }
        case 4: {  // float: never reversed
          // Eighths of a number below 1000 are exact in a float and are never a NaN.
          const float f = static_cast<float>(v % 1000) / 8.0f;
          stream->WriteFloat32(f);
          std::vector<uint8> bytes(4);
          std::memcpy(bytes.data(), &f, 4);
          model.Write(bytes);
          break;
        }
        case 5:
        case 6:
        case 7: {  // typed integer read, maybe past the end
          // A fixed pattern cut to the width, so a failed read that touched the value would show.
          uint64 got = 0x5A5A5A5A5A5A5A5Aull & Mask(width);
          const uint64 before = got;
          bool ok = false;
          // The reads use the other signedness than the writes for most widths. Signed results go
          // back through the unsigned type of the same width, so that no sign bits spread into
          // got.
          if (width == 1) { uint8 x = static_cast<uint8>(got); ok = stream->ReadUInt8(x); got = x; }
          if (width == 2) { sint16 x = static_cast<sint16>(got); ok = stream->ReadInt16(x); got = static_cast<uint16>(x); }
          if (width == 4) { uint32 x = static_cast<uint32>(got); ok = stream->ReadUInt32(x); got = x; }
          if (width == 8) { sint64 x = static_cast<sint64>(got); ok = stream->ReadInt64(x); got = static_cast<uint64>(x); }
          const auto bytes = model.Read(width);
          ASSERT_EQ(ok, bytes.has_value()) << "seed " << seed << " step " << step;
          if (bytes) {
            // Reads don't line up with earlier writes and may begin in the middle of a value. The
            // result is therefore turned back into bytes and compared with the raw data.
            ASSERT_EQ(Encode(got, width, model.order), *bytes);
          } else {
            ASSERT_EQ(got, before);  // a failed read leaves the value alone
          }
          break;
        }
        case 8: {  // skip, maybe past the end
          const uint32 count = std::uniform_int_distribution<uint32>(0, 40)(rng);
          // A skip obeys the same rules as a read of that many bytes, including the error flag.
          ASSERT_EQ(stream->Skip(count), model.Read(count).has_value());
          break;
        }
        case 9: {  // byte order: taken only while nothing is allocated
          const bool flag = value(rng) & 1;
          EXPECT_TRUE(static_cast<cJQOStream*>(stream)->SetByteOrder(flag));
          // SetByteOrder returns true even when the order stays as it was, so only GetByteOrder
          // tells whether it was taken.
          if (model.capacity == 0) model.order = flag;
          if (step % 50 == 49) {
            static_cast<cJQOStream*>(stream)->Reset();
            model = sMemoryModel{};
            // The order after a reset is taken from the stream and not predicted; everything else
            // starts again from zero.
            model.order = stream->cJQOStream::GetByteOrder();
          }
          break;
        }
      }
      // The whole state is compared after each step, so a failure names the step that caused it.
      ASSERT_EQ(stream->GetSize(), model.data.size()) << "seed " << seed << " step " << step;
      ASSERT_EQ(stream->GetCapacity(), model.capacity) << "seed " << seed << " step " << step;
      ASSERT_EQ(static_cast<cJQOStream*>(stream)->HasError(), model.error);
      ASSERT_EQ(stream->GetReadPosition(), model.position);
      ASSERT_EQ(stream->cJQOStream::GetByteOrder(), model.order);
      ASSERT_EQ(stream->cJQIStream::GetByteOrder(), model.order);
      if (!model.data.empty()) {
        ASSERT_EQ(std::memcmp(stream->GetData(), model.data.data(), model.data.size()), 0);
        // The reserve beyond the size reads as zeros.
        for (uint32 k = static_cast<uint32>(model.data.size()); k < model.capacity; ++k) ASSERT_EQ(stream->GetData()[k], 0);
      }
    }
    stream->cJQOStream::Release();
  }
}

TEST(PathStreamModel, CountedStringsRoundTripThroughTheMemoryStream) {
  std::mt19937 rng(1400);
  for (int i = 0; i < 500; ++i) {
    cJQMemoryStream stream(i % 2 == 0);
    // Every tenth string may be long. One length byte reaches 127 and two reach 16383, so up to
    // 20000 characters also bring up headers of three bytes.
    const size_t length = std::uniform_int_distribution<size_t>(0, i % 10 == 0 ? 20000 : 300)(rng);
    std::string text(length, 'x');
    for (char& c : text) c = static_cast<char>('a' + rng() % 26);
    ASSERT_TRUE(stream.WriteCString(text.c_str()));
    // Length bytes: 7-bit groups, lowest first.
    std::vector<uint8> header;
    size_t l = length;
    do {
      // The top bit says that another group follows. Length 300 gives 0xAC (44 with the top bit)
      // and then 2. The loop tests at its end, so length 0 still writes one byte.
      header.push_back(static_cast<uint8>((l & 0x7F) | (l > 0x7F ? 0x80 : 0)));
      l >>= 7;
    } while (l);
    ASSERT_EQ(stream.GetSize(), header.size() + length);
    ASSERT_EQ(std::memcmp(stream.GetData(), header.data(), header.size()), 0);
    // A marker behind the string. It reads back correctly only if ReadCString consumed the whole
    // string, even when the buffer took just the first part.
    stream.WriteUInt16(0xBEEF);
    const uint32 most = std::uniform_int_distribution<uint32>(1, 400)(rng);
    // One byte more than the limit passed to the call, for the terminator.
    std::vector<char> buffer(most + 1, '#');
    ASSERT_TRUE(stream.ReadCString(buffer.data(), most));
    ASSERT_EQ(std::string(buffer.data()), text.substr(0, most));
    uint16 after = 0;
    ASSERT_TRUE(stream.ReadUInt16(after));  // the next read starts after the string
    ASSERT_EQ(after, 0xBEEF);
    // A string cut short by the end of the data is a failure.
    cJQMemoryStream cut;
    // Keeps the full header but only half of the text. For length 0 nothing is missing, which is
    // the one case expected to succeed.
    cut.WriteBytes(stream.GetData(), static_cast<uint32>(header.size() + length / 2));
    cJQString s;
    ASSERT_EQ(cut.ReadString(s), length == 0) << length;
  }
}

// ---------------------------------------------------------------- file system

class PathStreamModelFiles : public nJQTest::cTempFolderTest {
 protected:
  // The files of the folder with their bytes.
  std::map<std::string, std::string> OnDisk() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(msDir)) {
      files[entry.path().filename().string()] = nJQTest::ReadAll(entry.path().string());
    }
    return files;
  }
};

TEST_F(PathStreamModelFiles, CopyMoveDeleteTouchFollowTheModel) {
  static const char* kNames[] = {"a.txt", "B.bin", "c", "d.dat"};
  std::mt19937 rng(1500);
  std::map<std::string, std::string> model;
  std::uniform_int_distribution<int> op(0, 6), name(0, 3);
  for (int step = 0; step < 3000; ++step) {
    // The two names may be the same. Those cases are handled separately below.
    const std::string one = kNames[name(rng)], two = kNames[name(rng)];
    const cJQString p1(Path(one).c_str()), p2(Path(two).c_str());
    const bool has1 = model.count(one) != 0, has2 = model.count(two) != 0;
    switch (op(rng)) {
      case 0: {  // write a file by hand
        const std::string bytes(std::uniform_int_distribution<int>(0, 64)(rng), static_cast<char>('a' + step % 26));
        nJQTest::WriteAll(Path(one), bytes);
        model[one] = bytes;
        break;
      }
      case 1: {  // copy, with or without overwrite
        const bool overwrite = rng() % 2;
        const bool want = has1 && (one == two ? false : (overwrite || !has2));
        const bool got = JQCopyFile(p1, p2, overwrite);
        // The return value for a file copied or moved onto itself isn't checked. The comparison
        // after the step still requires its bytes to be unchanged.
        if (one != two) {
          ASSERT_EQ(got, want) << step << " copy " << one << " " << two;
        }
        if (got && one != two) model[two] = model[one];
        break;
      }
      case 2: {  // move: an existing target makes it fail
        const bool want = has1 && !has2 && one != two;
        const bool got = JQMoveFile(p1, p2);
        if (one != two) {
          ASSERT_EQ(got, want) << step << " move " << one << " " << two;
        }
        if (got && one != two) {
          model[two] = model[one];
          model.erase(one);
        }
        break;
      }
      case 3:
        // Deleting a missing file returns false, and erasing a missing key from the model does
        // nothing.
        ASSERT_EQ(JQDeleteFile(p1), has1) << step;
        model.erase(one);
        break;
      case 4: {
        const bool truncate = rng() % 2;
        ASSERT_TRUE(JQTouchFile(p1, truncate));
        // Touching creates a missing file as an empty one. An existing file keeps its bytes unless
        // truncation is asked for.
        if (truncate || !has1) model[one] = "";
        break;
      }
      case 5:
        ASSERT_EQ(JQFileExists(p1), has1);
        // A missing file reports the largest 32-bit value as its size.
        ASSERT_EQ(JQGetFileSize(p1), has1 ? model[one].size() : 0xFFFFFFFFu);
        break;
      case 6:
        ASSERT_EQ(JQCheckFileAttributes(p1, kJQAttrDirectory), !has1) << "a missing path passes, a file fails";
        break;
    }
    // Compares the whole folder and not just the files of this step, so a stray file or a change
    // to another one shows at once.
    ASSERT_EQ(OnDisk(), model) << "after step " << step;
  }
}

TEST_F(PathStreamModelFiles, FileStreamFailuresAreReported) {
  // A read-only file cannot be opened for writing: every write fails.
  const std::string locked = Path("locked.bin");
  nJQTest::WriteAll(locked, "keep");
  ::chmod(locked.c_str(), 0444);
  for (bool append : {false, true}) {
    // Opened once to truncate and once to append: the failed open must already be reported before
    // the first write.
    cJQOFileStream out(locked.c_str(), true, true, false, append);
    EXPECT_TRUE(out.HasError());
    EXPECT_FALSE(out.WriteUInt32(7));
    out.Flush();
    EXPECT_EQ(nJQTest::ReadAll(locked), "keep");  // neither truncated nor appended to
  }
  // A full device: the failure shows once the bytes reach it.
  if (std::filesystem::exists("/dev/full")) {
    // On Linux this device can be opened, but writes to it fail for lack of space. The failure may
    // show in the write or only at the flush, so both results are combined.
    cJQOFileStream full("/dev/full", true, true);
    std::string big(1 << 16, 'z');
    bool allGood = full.WriteBytes(big.data(), static_cast<uint32>(big.size()));
    full.Flush();
    allGood = allGood && !full.HasError();
    EXPECT_FALSE(allGood);
  }
  // Reads past the end of a binary file fail and leave the value alone.
  nJQTest::WriteAll(Path("short.bin"), nJQTest::Bytes({1, 2, 3}));
  cJQIFileStream in(Path("short.bin").c_str(), true, false);
  uint16 word = 0;
  EXPECT_TRUE(in.ReadUInt16(word));
  EXPECT_EQ(word, 0x0102);  // reversed order: first byte most significant
  uint32 value = 99;
  // Two of the three bytes are used, so one remains, which is too few for a 32-bit value.
  EXPECT_FALSE(in.ReadUInt32(value));
  EXPECT_TRUE(in.HasError());
}

// ---------------------------------------------------------------- components and path objects

TEST(PathStreamModel, ComponentsAgreeWithTheModel) {
  std::mt19937 rng(1600);
  static const char* kParts[] = {"a", "bc", "D:", "x.y"};
  for (int i = 0; i < 3000; ++i) {
    std::vector<std::string> parts;  // each with the separator that follows it
    const int n = std::uniform_int_distribution<int>(1, 6)(rng);
    // A leading separator goes into the path but not into the parts, so the expected components
    // don't contain it.
    const bool lead = rng() % 3 == 0, trail = rng() % 3 == 0;
    std::string path = lead ? (rng() % 2 ? "/" : "\\") : "";
    for (int k = 0; k < n; ++k) {
      // Now and then the first part has 254 or 255 characters, to test the length limit from both
      // sides.
      std::string part = i % 50 == 0 && k == 0 ? std::string(254 + rng() % 2, 'L') : kParts[rng() % 4];
      if (k + 1 < n || trail) part += rng() % 2 ? '/' : '\\';
      parts.push_back(part);
      path += part;
    }
    const sint32 room = std::uniform_int_distribution<sint32>(1, 7)(rng);
    std::vector<std::string> want;
    bool ok = true;
    // The components come out last first. "a/bc/x.y/" with enough room gives "x.y/", "bc/" and
    // "a/".
    for (int k = n - 1; k >= 0; --k) {
      std::string entry;
      // When one place is left, it takes all of the remaining path as one text. With room 2,
      // "a/bc/x.y/" gives "x.y/" and "a/bc/". Setting k to 0 ends the loop after this entry.
      if (static_cast<sint32>(want.size()) == room - 1) {
        for (int j = 0; j <= k; ++j) entry += parts[j];
        k = 0;
      } else {
        entry = parts[k];
      }
      // The length counts a separator that was in the path, but not one added below. A last part
      // of 254 characters passes without a separator and is refused with one.
      if (entry.size() >= 255) ok = false;
      if (!Sep(entry.back())) entry += kJQPathSeparator;
      want.push_back(entry);
    }
    char entries[8][kJQPathComponentSize];
    // Goes in as the number of places and comes back as the number used, or 0 on failure. The
    // array has eight entries because room goes up to 7.
    sint32 count = room;
    ASSERT_EQ(JQSplitPathComponents(path.c_str(), entries, count), ok) << path;
    if (!ok) {
      ASSERT_EQ(count, 0);
      continue;
    }
    ASSERT_EQ(count, static_cast<sint32>(want.size())) << path << " room " << room;
    for (sint32 k = 0; k < count; ++k) ASSERT_EQ(std::string(entries[k]), want[k]) << path << " room " << room;
  }
}

TEST(PathStreamModel, PathObjectsCompareAsTheModelDoes) {
  std::mt19937 rng(1700);
  static const char* kParts[] = {"a", "A", "bc", "Bc"};
  auto randomPath = [&](std::string& text) {
    text = rng() % 2 ? "C:" : "c:";
    const int n = std::uniform_int_distribution<int>(1, 3)(rng);
    for (int k = 0; k < n; ++k) {
      // The first separator is always a backslash, so the path starts at a drive root and isn't
      // completed from the working folder. Later ones vary.
      text += (k == 0 ? '\\' : (rng() % 2 ? '/' : '\\'));
      text += kParts[rng() % 4];
    }
    text += rng() % 2 ? ".txt" : ".TXT";
  };
  auto lowerSlashed = [](std::string s) {
    for (char& c : s) c = c == '\\' ? '/' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  auto kinds = [](const std::string& s) {
    // A set of two bits: 1 for slashes, 2 for backslashes, 3 for both and 0 for none.
    return (s.find('/') != std::string::npos ? 1 : 0) | (s.find('\\') != std::string::npos ? 2 : 0);
  };
  for (int i = 0; i < 3000; ++i) {
    std::string ta, tb;
    randomPath(ta);
    randomPath(tb);
    cJQPathSpec a(ta.c_str()), b(tb.c_str());
    cJQString pa;
    a.GetPath(pa);
    ASSERT_EQ(std::string(pa.ToChar()), ta);  // an absolute path is taken as it is
    // Whole paths: separators made alike when the kinds differ or the first
    // holds both, then compared without regard to case.
    const int ka = kinds(ta), kb = kinds(tb);
    // "C:\a.txt" has kind 2 and "C:\a/b.txt" kind 3, so they are compared with separators made
    // alike. Two paths of kind 3 need this too, since each may have its separators in different
    // places.
    const bool slashed = ka && kb && (ka != kb || ka == 3);
    std::string la = ta, lb = tb;
    for (char& c : la) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : lb) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const bool same = slashed ? lowerSlashed(ta) == lowerSlashed(tb) : la == lb;
    ASSERT_EQ(a.Compare(b, false) == 0, same) << ta << " " << tb;
    // Directories by parts: case counts unless the separator kinds differ.
    const std::string da = ModelSplit(ta).directory, db = ModelSplit(tb).directory;
    const int dka = kinds(da), dkb = kinds(db);
    // With one shared kind the directories must be identical, including case. Otherwise the case
    // is ignored together with the separator kind.
    const bool plain = dka == 0 || dkb == 0 || (dka == dkb && dka != 3);
    const bool sameDirectory = plain ? da == db : lowerSlashed(da) == lowerSlashed(db);
    ASSERT_EQ(a.CompareDirectories(b) == 0, sameDirectory) << da << " " << db;
    // Swapping the two sides must not change whether they are equal.
    ASSERT_EQ(a.CompareDirectories(b) == 0, b.CompareDirectories(a) == 0);
  }
}

// ---------------------------------------------------------------- file streams

TEST_F(PathStreamModelFiles, BinaryFileStreamRoundTripsMixedValues) {
  std::mt19937 rng(1800);
  for (int round = 0; round < 40; ++round) {
    // In each group of four rounds the first two start the file anew and the last two append.
    // Round 2 so appends to bytes that round 1 wrote in the other byte order.
    const bool order = round % 2 == 0, append = round % 4 >= 2;
    const std::string path = Path("values.bin");
    // Read before the stream opens the file, while the bytes of the earlier rounds are all it
    // contains.
    std::string expected = append ? nJQTest::ReadAll(path) : std::string();
    const size_t earlier = expected.size();
    std::vector<std::pair<int, uint64>> values;
    {
      // The inner scope destroys the stream before the file is read back, so nothing is left
      // waiting in a buffer.
      cJQOFileStream out(path.c_str(), true, order, false, append);
      ASSERT_FALSE(out.HasError());
      for (int k = 0; k < 50; ++k) {
        const int width = 1 << (rng() % 4);
        const uint64 v = (static_cast<uint64>(rng()) << 32 | rng()) & Mask(width);
        if (width == 1) out.WriteInt8(static_cast<sint8>(v));
        if (width == 2) out.WriteUInt16(static_cast<uint16>(v));
        if (width == 4) out.WriteUInt32(static_cast<uint32>(v));
        if (width == 8) out.WriteInt64(static_cast<sint64>(v));
        const auto bytes = Encode(v, width, order);
        expected.append(bytes.begin(), bytes.end());
        values.emplace_back(width, v);
      }
      ASSERT_FALSE(out.HasError());
    }
    ASSERT_EQ(nJQTest::ReadAll(path), expected) << "round " << round;
    cJQIFileStream in(path.c_str(), true, order);
    ASSERT_TRUE(in.Skip(static_cast<uint32>(earlier)));  // what earlier rounds appended
    for (const auto& [width, v] : values) {
      uint64 got = 0;
      if (width == 1) { uint8 x; ASSERT_TRUE(in.ReadUInt8(x)); got = x; }
      if (width == 2) { sint16 x; ASSERT_TRUE(in.ReadInt16(x)); got = static_cast<uint16>(x); }
      if (width == 4) { sint32 x; ASSERT_TRUE(in.ReadInt32(x)); got = static_cast<uint32>(x); }
      if (width == 8) { uint64 x; ASSERT_TRUE(in.ReadUInt64(x)); got = x; }
      ASSERT_EQ(got, v);
    }
    // One more byte must fail, which shows that the values read cover the whole file.
    uint8 extra;
    EXPECT_FALSE(in.ReadUInt8(extra));
    EXPECT_TRUE(in.HasError());
  }
}

// Read-only files and a folder among the files: refusals leave everything as
// it was.
TEST_F(PathStreamModelFiles, ReadOnlyFilesAndFoldersAreRefusedWithoutChange) {
  static const char* kNames[] = {"a.txt", "b", "c.dat", "sub"};
  struct sFile {
    std::string bytes;
    bool readOnly = false;
    // Lets whole maps be compared, so a changed read-only mark fails the test just as changed
    // bytes do.
    bool operator==(const sFile&) const = default;
  };
  std::mt19937 rng(1900);
  std::map<std::string, sFile> model;
  std::filesystem::create_directory(Path("sub"));
  auto onDisk = [&] {
    std::map<std::string, sFile> files;
    for (const auto& entry : std::filesystem::directory_iterator(msDir)) {
      const std::string name = entry.path().filename().string();
      // The folder isn't part of the model; its presence is checked separately after each step.
      if (name == "sub") continue;
      files[name] = {nJQTest::ReadAll(entry.path().string()),
                     (entry.status().permissions() & std::filesystem::perms::owner_write) == std::filesystem::perms::none};
    }
    return files;
  };
  for (int step = 0; step < 3000; ++step) {
    const std::string one = kNames[rng() % 4], two = kNames[rng() % 4];
    const cJQString p1(Path(one).c_str()), p2(Path(two).c_str());
    const bool dir1 = one == "sub", dir2 = two == "sub";
    const bool has1 = dir1 || model.count(one), has2 = dir2 || model.count(two);
    // The tests before model[...] guard the access, because the index operator would add an entry
    // for a missing name.
    const bool ro1 = !dir1 && has1 && model[one].readOnly, ro2 = !dir2 && has2 && model[two].readOnly;
    if (!dir1 && !has1) model.erase(one);
    if (!dir2 && !has2) model.erase(two);
    switch (rng() % 7) {
      case 0:
        if (dir1 || ro1) break;
        nJQTest::WriteAll(Path(one), std::string(rng() % 40, static_cast<char>('a' + step % 26)));
        model[one] = {nJQTest::ReadAll(Path(one)), false};
        break;
      case 1:
        if (dir1 || !has1) break;
        // Flips the mark, so files become writable again and the later refusals don't become
        // permanent.
        ASSERT_TRUE(JQSetFileAttributes(p1, kJQAttrReadOnly, !ro1));
        model[one].readOnly = !ro1;
        break;
      case 2: {
        const bool overwrite = rng() % 2;
        if (one == two) break;
        // A copy needs a real file as its source and never replaces the folder. Overwriting is
        // refused for a read-only target even when asked for.
        const bool want = has1 && !dir1 && !dir2 && (!has2 || (overwrite && !ro2));
        ASSERT_EQ(JQCopyFile(p1, p2, overwrite), want) << step << " copy " << one << " " << two;
        // The read-only mark is copied along with the bytes, so the new file must be read-only if
        // its source was.
        if (want) model[two] = model[one];
        break;
      }
      case 3: {
        if (one == two || dir1) break;
        // A read-only source may still be moved and keeps its mark. The folder as target counts as
        // existing and so makes the move fail.
        const bool want = has1 && !has2;
        ASSERT_EQ(JQMoveFile(p1, p2), want) << step << " move " << one << " " << two;
        if (want) {
          model[two] = model[one];
          model.erase(one);
        }
        break;
      }
      case 4: {
        const bool want = has1 && !dir1 && !ro1;
        ASSERT_EQ(JQDeleteFile(p1), want) << step << " delete " << one;
        if (want) model.erase(one);
        break;
      }
      case 5: {
        if (dir1) break;
        const bool truncate = rng() % 2;
        // Only truncation is refused for a read-only file. A plain touch succeeds and leaves the
        // bytes alone.
        const bool want = !(truncate && ro1);
        ASSERT_EQ(JQTouchFile(p1, truncate), want) << step << " touch " << one;
        // For a missing name the index operator adds the entry, which starts out empty and
        // writable like the new file.
        if (want && (truncate || !has1)) model[one].bytes.clear();
        break;
      }
      case 6:
        // A missing path is tested as if every attribute bit were set.
        ASSERT_EQ(JQCheckFileAttributes(p1, kJQAttrWritable), has1 && !ro1) << one;
        ASSERT_EQ(JQCheckFileAttributes(p1, kJQAttrDirectory), dir1 || !has1) << one;
        if (!dir1) {
          ASSERT_EQ(JQGetFileSize(p1), has1 ? model[one].bytes.size() : 0xFFFFFFFFu) << one;
        }
        break;
    }
    ASSERT_EQ(onDisk(), model) << "after step " << step;
    ASSERT_TRUE(std::filesystem::is_directory(Path("sub")));
  }
}

namespace {

// The framework's integer text rule: blanks, a sign, "0x" hexadecimal or a
// leading 0 octal or else decimal, digits up to the first that is not one of
// the base, 64 bits without an overflow check.
sint64 ModelParseInt64(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  // At most one sign is taken; a second one isn't a digit and ends the number with the value 0.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  uint64 base = 10;
  if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  } else if (i < text.size() && text[i] == '0') {
    // The zero isn't skipped, since as a digit it adds nothing. "017" gives 15, and "08" stops at
    // the 8 and gives 0. "0x1F" above gives 31.
    base = 8;
  }
  uint64 value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    // Larger than any base used, so a character that is neither digit nor letter ends the number.
    uint64 digit = 99;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'a' && c <= 'z') digit = c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') digit = c - 'A' + 10;
    if (digit >= base) break;
    // Unsigned arithmetic wraps modulo 2^64, so too many digits give a defined result that can be
    // compared.
    value = value * base + digit;
  }
  return static_cast<sint64>(negative ? 0 - value : value);
}

}  // namespace

// Text-form 64-bit reads: the number text takes a fixed count of characters
// after a sign or digit, whatever they are, and is converted by the
// framework's integer rule.
TEST_F(PathStreamModelFiles, TextReadsOf64BitValuesFollowTheModel) {
  std::mt19937 rng(2000);
  static const char kBytes[] = "0123456789012345678901234567xX+- aZf";
  const std::string path = Path("numbers.txt");
  for (int i = 0; i < 1500; ++i) {
    std::string text;
    const size_t length = std::uniform_int_distribution<size_t>(1, 30)(rng);
    // The literal ends in a terminator, which the - 1 keeps out of the choices. Most entries are
    // digits, so that long numbers come up often.
    for (size_t k = 0; k < length; ++k) text += kBytes[rng() % (sizeof(kBytes) - 1)];
    const bool isSigned = i % 2 == 0;
    nJQTest::WriteAll(path, text);
    cJQIFileStream in(path.c_str(), false, true);
    // Neither this start value nor the 77 below is 0, so the 0 expected for a text that is no
    // number must have been written by the read.
    sint64 got = -77;
    bool ok;
    if (isSigned) {
      ok = in.ReadInt64(got);
    } else {
      uint64 u = 77;
      ok = in.ReadUInt64(u);
      got = static_cast<sint64>(u);
    }
    const char first = text[0];
    // A minus starts a number only for the signed read.
    const bool starts = (first >= '0' && first <= '9') || first == '+' || (isSigned && first == '-');
    if (!starts) {
      ASSERT_EQ(got, 0) << text;
      continue;
    }
    // The unsigned read drops a leading plus, and the number starts with the character after it.
    // The signed read keeps its sign in the number.
    std::string number = (first == '+' && !isSigned) ? std::string() : std::string(1, first);
    // A number that starts with a digit has at most 21 characters, that digit included. After a
    // sign there may be 21 more, which makes 22 with the sign kept or 21 with the plus dropped.
    const size_t most = (first >= '0' && first <= '9') || !isSigned ? 21 : 22;
    const size_t taken = std::min(most - number.size(), text.size() - 1);
    number += text.substr(1, taken);
    // Reaching the end of the file before the count is full is reported as a failure, although the
    // value is still converted: "12" gives 12 and false.
    const bool wantGood = 1 + taken < text.size() || number.size() == most;
    ASSERT_EQ(got, ModelParseInt64(number)) << (isSigned ? "signed «" : "unsigned «") << text << "»";
    ASSERT_EQ(ok, wantGood) << text;
    if (1 + taken < text.size()) {
      // The read must not use up the character that follows the number. In text form ReadUInt8
      // returns that character's own code.
      uint8 next = 0;
      ASSERT_TRUE(in.ReadUInt8(next));
      ASSERT_EQ(next, static_cast<uint8>(text[1 + taken])) << text;
    }
  }
}

TEST_F(PathStreamModelFiles, TextFileStreamWritesDecimalFormsRunTogether) {
  std::mt19937 rng(2100);
  for (int round = 0; round < 20; ++round) {
    const std::string path = Path("text.txt");
    std::string expected;
    {
      // The byte order and the fourth argument vary from round to round, but the expected text is
      // the same for all settings.
      cJQOFileStream out(path.c_str(), false, round % 2 == 0, round % 3 == 0);
      char text[64];
      for (int k = 0; k < 40; ++k) {
        const uint64 v = static_cast<uint64>(rng()) << 32 | rng();
        switch (rng() % 7) {
          case 0: out.WriteInt8(static_cast<sint8>(v)); std::snprintf(text, sizeof(text), "%d", static_cast<sint8>(v)); break;
          case 1: out.WriteUInt16(static_cast<uint16>(v)); std::snprintf(text, sizeof(text), "%u", static_cast<uint16>(v)); break;
          case 2: out.WriteInt32(static_cast<sint32>(v)); std::snprintf(text, sizeof(text), "%d", static_cast<sint32>(v)); break;
          case 3: out.WriteInt64(static_cast<sint64>(v)); std::snprintf(text, sizeof(text), "%lld", static_cast<long long>(v)); break;
          case 4: out.WriteUInt64(v); std::snprintf(text, sizeof(text), "%llu", static_cast<unsigned long long>(v)); break;
          case 5: {
            const float f = static_cast<float>(static_cast<sint32>(v)) / 1024.0f;
            out.WriteFloat32(f);
            // %g keeps six significant digits, so the text form of a float can lose precision.
            std::snprintf(text, sizeof(text), "%g", static_cast<double>(f));
            break;
          }
          // In text form a string is written without a length in front of it.
          case 6: out.WriteCString("\r\n|"); std::snprintf(text, sizeof(text), "\r\n|"); break;
        }
        expected += text;
      }
      ASSERT_FALSE(out.HasError());
    }
    ASSERT_EQ(nJQTest::ReadAll(path), expected) << "round " << round;  // line ends kept as written
  }
}

TEST(PathStreamModel, MemoryBufferWritesAndReadsItselfThroughAnotherStream) {
  std::mt19937 rng(2200);
  for (int i = 0; i < 300; ++i) {
    cJQMemoryStream source(i % 2 == 0), carrier(i % 3 == 0);
    std::string bytes(std::uniform_int_distribution<size_t>(0, 700)(rng), 0);
    for (char& c : bytes) c = static_cast<char>(rng());
    source.WriteBytes(bytes.data(), static_cast<uint32>(bytes.size()));
    ASSERT_TRUE(carrier.WriteObject(static_cast<cIJQMemoryBuffer*>(&source)));
    // The form is a 32-bit size followed by the bytes, so an empty buffer still takes 4.
    ASSERT_EQ(carrier.GetSize(), 4 + bytes.size());
    // Cut the carried data short now and then: the target then keeps its size.
    const bool cut = !bytes.empty() && i % 4 == 0;
    // Uses the same byte order as carrier, because the size in front of the data is read back in
    // that order.
    cJQMemoryStream shortened(i % 3 == 0);
    cJQMemoryStream& from = cut ? shortened : carrier;
    if (cut) shortened.WriteBytes(carrier.GetData(), carrier.GetSize() - 1);
    cJQMemoryStream fresh(i % 2 == 0);
    // ReadObject returns true even when the last byte is missing. The error flag of the source
    // stream tells the two cases apart.
    ASSERT_TRUE(from.ReadObject(static_cast<cIJQMemoryBuffer*>(&fresh)));
    if (cut) {
      ASSERT_TRUE(static_cast<cJQIStream&>(from).HasError());
      ASSERT_EQ(fresh.GetSize(), 0u);
      continue;
    }
    ASSERT_EQ(fresh.GetSize(), bytes.size());
    if (!bytes.empty()) {
      ASSERT_EQ(std::memcmp(fresh.GetData(), bytes.data(), bytes.size()), 0);
    }
  }
}

TEST(PathStreamModel, PathObjectSettersAndCompositionFollowTheModel) {
  std::mt19937 rng(2300);
  struct sModel {
    std::string drive, directory, name, extension;
    // Parts may be stored as given and are brought into their final form when needed. "1:" becomes
    // "C:", "a/b" gets a separator at both ends, and "txt" becomes ".txt". Running it again
    // changes nothing.
    void Normalise() {
      if (!drive.empty()) {
        drive.resize(2, '\0');
        if (!std::isalpha(static_cast<unsigned char>(drive[0]))) drive[0] = 'C';
        drive[1] = ':';
      }
      if (!directory.empty()) {
        if (!Sep(directory.front())) directory.insert(0, 1, kJQPathSeparator);
        if (!Sep(directory.back())) directory += kJQPathSeparator;
      }
      if (!extension.empty() && extension[0] != '.') extension.insert(0, 1, '.');
    }
    std::string Path() {
      Normalise();
      return drive + directory + name + extension;
    }
  };
  for (int i = 0; i < 300; ++i) {
    cJQPathSpec spec;
    sModel model;
    for (int step = 0; step < 20; ++step) {
      const std::string text = i % 2 ? RandomComponentPath(rng) : RandomPathText(rng, 8);
      const sParts parts = ModelSplit(text);
      switch (rng() % 6) {
        case 0:
          // A relative text is left out because the object would complete it from the working
          // folder, which the model doesn't know.
          if (!JQIsAbsolutePathText(text.c_str())) break;
          spec.SetPath(text.c_str());
          model = {parts.drive, parts.directory, parts.name, parts.extension};
          break;
        case 1:
          spec.SetDirectory(text.c_str());
          model.Normalise();
          // Setting the text that is already there changes nothing. Otherwise both parts are
          // replaced, so a text without a drive also removes the old one.
          if (text != model.drive + model.directory) {
            model.drive = parts.drive;
            model.directory = parts.directory;
          }
          break;
        case 2:
          spec.SetFileName(text.c_str());
          model.Normalise();
          // The comparison matters when the name itself has a dot. With name "a.b" and no
          // extension, setting "a.b" keeps both, where a new split would give "a" and ".b".
          if (text != model.name + model.extension) {
            model.name = parts.name;
            model.extension = parts.extension;
          }
          break;
        case 3: {
          const bool split = rng() % 2;
          spec.SetExtension(text.c_str(), split);
          model.Normalise();
          // Without splitting the text is kept even if it has no dot; the next normalising adds
          // it. With splitting, a text without a dot clears the extension.
          if (text != model.extension) model.extension = split ? parts.extension : text;
          break;
        }
        case 4: {
          const bool split = rng() % 2;
          spec.SetName(text.c_str(), split);
          // No normalising is needed first, since it doesn't touch the name.
          if (text != model.name) model.name = split ? parts.name : text;
          break;
        }
        case 5: {
          cJQString directory, fileName;
          spec.GetDirectory(directory);
          spec.GetFileName(fileName);
          model.Normalise();
          ASSERT_EQ(std::string(directory.Data(), directory.Length()), model.drive + model.directory);
          ASSERT_EQ(std::string(fileName.Data(), fileName.Length()), model.name + model.extension);
          break;
        }
      }
      cJQString got;
      spec.GetPath(got);
      ASSERT_EQ(std::string(got.Data(), got.Length()), model.Path()) << "after «" << text << "»";
      // Has to follow the comparison above, because model.Path() is what brings the model's drive
      // into its final form.
      ASSERT_EQ(std::string(spec.GetDriveString().Data(), spec.GetDriveString().Length()), model.drive);
    }
  }
}

TEST_F(PathStreamModelFiles, FolderOpenedAsAFileStreamIsAFailedStream) {
  std::filesystem::create_directory(Path("folder"));
  for (bool binary : {true, false}) {
    // On Linux a folder can be opened for reading and only the read itself fails. The error
    // expected right after construction therefore calls for a check by the stream.
    cJQIFileStream in(Path("folder").c_str(), binary, true);
    EXPECT_TRUE(in.HasError()) << binary;
    uint8 byte = 0;
    EXPECT_FALSE(in.ReadUInt8(byte));
    cJQOFileStream out(Path("folder").c_str(), binary, true);
    EXPECT_TRUE(out.HasError()) << binary;
  }
}
