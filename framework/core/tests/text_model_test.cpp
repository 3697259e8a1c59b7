// Seeded comparisons of the text utilities against small reference models
// written independently of the code under test: UTF-8 decoding and
// measuring, UTF-16 encoding, the line-break sets and run length, the Thai
// rules, the number parsers and the field splitter, and the string class's
// search, comparison and editing operations.

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "framework/core/JQLineBreak.h"
#include "framework/core/JQNumber.h"
#include "framework/core/JQString.h"
#include "framework/core/JQText.h"

namespace {

// Places bytes so that they end right before an inaccessible page: any read
// past the given length faults instead of passing unnoticed.
class cGuardedBuffer {
 public:
  // Maps two adjacent pages and then withdraws all access from the second, so the first forbidden
  // byte sits exactly at mBase + mPage. The mapping starts on a page boundary, which mprotect
  // needs of the address it is given.
  cGuardedBuffer() {
    mPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* p = mmap(nullptr, 2 * mPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    mBase = static_cast<uint8_t*>(p);
    mprotect(mBase + mPage, mPage, PROT_NONE);
  }
  ~cGuardedBuffer() { munmap(mBase, 2 * mPage); }
  // Copies the bytes to the tail of the first page, so the last one lands at mBase + mPage - 1;
  // with 4096-byte pages, three bytes start at offset 4093. The input must fit in one page. Each
  // call reuses the same tail, so a pointer from an earlier call then shows the newer bytes, and
  // it stays valid only while this object lives. For empty input the returned address is the
  // protected page itself, where reading even one byte faults.
  const uint8_t* Place(const std::vector<uint8_t>& bytes) {
    uint8_t* at = mBase + mPage - bytes.size();
    // An empty vector may return a null data pointer, which memcpy does not allow even for a size
    // of 0.
    if (!bytes.empty()) std::memcpy(at, bytes.data(), bytes.size());
    return at;
  }
 private:
  // Serves both as the capacity of the readable area and as the offset of the protected page.
  size_t mPage;
  // Start of the two-page mapping, owned by this object and released as a whole in the destructor.
  uint8_t* mBase;
};

// ---- UTF-8 reference ----

struct tDecoded {
  int used;       // bytes of the sequence, 0 when bad
  // Meaningful only when used is not 0. It may exceed U+10FFFF, because five- and six-byte forms
  // are decoded as well.
  uint32_t cp;
};

// Takes the length from the lead byte, then rejects in turn a cut-off sequence, a byte that is no
// trail byte and an overlong form, and finally gathers six bits from each trail byte. It reads
// s[0] unconditionally, so n must be at least 1. Encoded surrogates and values past U+10FFFF count
// as good here; RefUnits decides what they turn into.
tDecoded RefDecode(const uint8_t* s, int n) {
  uint8_t b = s[0];
  if (b < 0x80) return {1, b};
  int len;
  // 0xC0 and 0xC1 are left out because two bytes starting with them could only spell values below
  // 0x80. That is why the overlong check further down needs no entry for length 2.
  if (b >= 0xC2 && b <= 0xDF) len = 2;
  else if (b >= 0xE0 && b <= 0xEF) len = 3;
  else if (b >= 0xF0 && b <= 0xF7) len = 4;
  else if (b >= 0xF8 && b <= 0xFB) len = 5;
  else if (b >= 0xFC && b <= 0xFD) len = 6;
  else return {0, 0};
  // Must come before the trail loop, which reads up to s[len - 1].
  if (n < len) return {0, 0};
  for (int i = 1; i < len; ++i)
    if (s[i] < 0x80 || s[i] > 0xBF) return {0, 0};
  // Both tables are indexed by sequence length. For the lowest lead byte of each length they give
  // the smallest second byte that really needs that length: E0 9F BF would be 0x7FF, which fits in
  // two bytes, while E0 A0 80 is 0x800, the first value that needs three.
  static const uint8_t kMinSecond[7] = {0, 0, 0x80, 0xA0, 0x90, 0x88, 0x84};
  static const uint8_t kShortLead[7] = {0, 0, 0, 0xE0, 0xF0, 0xF8, 0xFC};
  if (b == kShortLead[len] && s[1] < kMinSecond[len]) return {0, 0};
  // The shifted mask keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three,
  // down to 0x01 for six. For E3 81 82 the lead gives 3, the next byte makes it 0xC1 and the last
  // one 0x3042.
  uint32_t cp = b & (0x7F >> len);
  for (int i = 1; i < len; ++i) cp = (cp << 6) | (s[i] & 0x3F);
  return {len, cp};
}

// The units one decoded character yields: beyond the first plane a surrogate
// pair, past U+10FFFF the replacement character.
std::vector<char16_t> RefUnits(uint32_t cp) {
  // For U+1F600 the difference is 0xF600, whose upper bits 0x3D give 0xD83D, and the low ten bits
  // 0x200 give 0xDE00. The low half can use cp directly, since subtracting 0x10000 leaves the low
  // ten bits unchanged.
  if (cp >= 0x10000 && cp <= 0x10FFFF)
    return {char16_t(0xD800 | ((cp - 0x10000) >> 10)), char16_t(0xDC00 | (cp & 0x3FF))};
  if (cp > 0x10FFFF) return {0xFFFD};
  return {char16_t(cp)};
}

// Builds texts that are nearly valid, so that both the accepting and the rejecting paths are
// reached: a lead byte from the edges of the ranges, then zero to five mostly proper trail bytes.
// The length drawn is a target, not a limit: a last group begun at 13 bytes can bring the total to
// 19.
std::vector<uint8_t> RandomUTF8ish(std::mt19937& rng) {
  static const uint8_t kLeads[] = {0x41, 0x7F, 0x80, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE3, 0xED, 0xEF,
                                   0xF0, 0xF4, 0xF7, 0xF8, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF, 0x00};
  // The pairs 83/84, 87/88, 8F/90 and 9F/A0 lie on either side of the overlong thresholds in
  // RefDecode. The last two entries are no trail bytes at all.
  static const uint8_t kTrails[] = {0x80, 0x83, 0x84, 0x87, 0x88, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0x41};
  std::vector<uint8_t> out;
  int n = std::uniform_int_distribution<int>(0, 14)(rng);
  while (static_cast<int>(out.size()) < n) {
    uint8_t lead = kLeads[rng() % sizeof kLeads];
    // The 0x00 entry of the table stands for "any byte", so values outside the list turn up too.
    if (lead == 0x00) lead = static_cast<uint8_t>(rng());
    out.push_back(lead);
    int trails = rng() % 6;
    // Seven times out of eight the draw is limited to the ten real trail bytes. Otherwise the
    // whole table is used, so about one byte in 48 breaks the sequence.
    for (int i = 0; i < trails; ++i)
      out.push_back(rng() % 8 ? kTrails[rng() % 10] : kTrails[rng() % sizeof kTrails]);
  }
  return out;
}

// Runs each random text through a reference conversion and through the library, with an output
// limit drawn separately, then checks validity, character count and the forward and backward
// lengths of one character. The seed is fixed, so a failing iteration comes back on the next run.
TEST(TextModel, UTF8DecodingMatchesReference) {
  std::mt19937 rng(24001);
  cGuardedBuffer guard;
  for (int iter = 0; iter < 40000; ++iter) {
    std::vector<uint8_t> bytes = RandomUTF8ish(rng);
    const uint8_t* s = guard.Place(bytes);
    const int n = static_cast<int>(bytes.size());
    // Counted in UTF-16 units. Small values make the conversion stop at a full destination, 0
    // included.
    const int capacity = std::uniform_int_distribution<int>(0, 16)(rng);

    // Reference conversion.
    std::vector<char16_t> want;
    int consumed = 0;
    bool valid = true;
    bool allAscii = true;
    for (uint8_t b : bytes) allAscii = allAscii && b < 0x80;
    // Validity is judged over the whole text in a pass of its own, because the conversion loop
    // below may stop earlier for lack of room. An empty text stays valid.
    for (int i = 0; i < n;) {
      tDecoded d = RefDecode(s + i, n - i);
      if (d.used == 0) {
        valid = false;
        break;
      }
      i += d.used;
    }
    for (int i = 0; i < n;) {
      tDecoded d = RefDecode(s + i, n - i);
      if (d.used == 0) break;
      std::vector<char16_t> u = RefUnits(d.cp);
      // A character is stored whole or not at all. With room for one unit and F0 9F 98 80 as
      // input, nothing is written and nothing counts as consumed.
      if (want.size() + u.size() > static_cast<size_t>(capacity)) break;  // destination full
      want.insert(want.end(), u.begin(), u.end());
      i += d.used;
      // Advanced only after the units are stored, so it marks the end of the last character that
      // was fully converted.
      consumed = i;
    }
    // In pure ASCII a byte is a unit, so both counts equal the smaller of length and capacity: 5
    // bytes with room for 3 give 3 and 3.
    if (allAscii) {
      want.assign(s, s + std::min(n, capacity));
      consumed = std::min(n, capacity);
    }

    // If the converter reports more units than it wrote, the filler value shows up in the
    // comparison with the expected units.
    std::vector<char16_t> got(32, 0x1234);
    // Goes in as the room available in units and comes back as the number of units written.
    sint32 produced = capacity;
    sint32 used = JQConvertText(s, n, kJQEncodingUTF8, got.data(), &produced, kJQEncodingUTF16);
    // Without the clamp a negative count would turn into an enormous size in the cast.
    got.resize(static_cast<size_t>(std::max(produced, 0)));
    // Despite its name, this lists the bytes as decimal numbers for the failure messages.
    std::string hex;
    for (uint8_t b : bytes) hex += std::to_string(b) + " ";
    ASSERT_EQ(used, consumed) << "bytes " << hex << "capacity " << capacity;
    ASSERT_EQ(got, want) << "bytes " << hex << "capacity " << capacity;
    ASSERT_EQ(JQIsValidUTF8(s, n), valid) << "iteration " << iter;

    // Measures: forward length, backward length and character count.
    int countWant = 0;
    // Counts the bytes that are not trail bytes, so malformed text has a defined count as well: C3
    // A9 41 80 gives 2.
    for (uint8_t b : bytes) countWant += (b < 0x80 || b >= 0xC0) ? 1 : 0;
    ASSERT_EQ(JQCountChars(s, n, kJQEncodingUTF8), countWant);
    if (n > 0) {
      // Expected forward step. Only the second byte is checked, and the length named by the lead
      // byte is cut to what is left: E3 81 41 steps 3, E3 41 steps 1, and E3 81 at the end of the
      // text steps 2. The n == 1 test precedes the use of s[1], which would otherwise touch the
      // protected page.
      int fw;
      uint8_t lead = s[0];
      if (lead < 0xC0 || lead > 0xFD || n == 1 || s[1] < 0x80 || s[1] > 0xBF) fw = 1;
      else fw = std::min(n, lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead <= 0xF7 ? 4 : lead < 0xFC ? 5 : 6);
      ASSERT_EQ(JQCharByteLength(s, n, kJQEncodingUTF8), fw) << "iteration " << iter;
      // The backward step passes over trail bytes until another kind of byte or the start of the
      // text, without asking whether the lead byte matches their number: the stray run 41 80 80 80
      // yields 4.
      int bw = 1;
      while (bw < n && s[n - bw] >= 0x80 && s[n - bw] <= 0xBF) ++bw;
      ASSERT_EQ(JQPrevCharByteLength(s + n, n, kJQEncodingUTF8), bw) << "iteration " << iter;
      // Decoding one character never reads past what is given.
      sint32 len = n;
      (void)JQDecodeChar(s, &len, kJQEncodingUTF8);
      // The length is an in-out argument, so it has to be set again before each call.
      len = n;
      (void)JQDecodePrevChar(s + n, &len, kJQEncodingUTF8);
      (void)JQClusterByteLength(s, n, kJQEncodingUTF8);
      (void)JQPrevClusterByteLength(s + n, n, kJQEncodingUTF8);
    }
  }
}

// One character decoded as one unit: a character beyond the first plane reads
// as the first unit of its surrogate pair, still consuming its whole sequence
// so that a caller stepping by the length moves on.
TEST(TextModel, DecodeCharCoversEveryCodePointClass) {
  struct {
    const char* bytes;
    sint32 length;
    // Expected return value, which is 0 for a malformed sequence.
    uint16 unit;
    // Expected value of the length argument after the call; 0 marks a malformed sequence.
    sint32 used;
  } cases[] = {
      {"A\0\0", 3, 'A', 3},                     // ASCII leaves the length as given
      {"\x7F", 1, 0x7F, 1},                     // 127 goes through the converter
      {"\xC3\xA9", 2, 0x00E9, 2},               // two bytes
      {"\xE0\xB8\x81", 3, 0x0E01, 3},           // three bytes
      {"\xED\xA0\x80", 3, 0xD800, 3},           // an encoded lone surrogate
      {"\xEF\xBF\xBE", 3, 0xFFFE, 3},           // a noncharacter
      {"\xF0\x9F\x98\x80", 4, 0xD83D, 4},       // U+1F600
      {"\xF0\xA0\x80\x80", 4, 0xD840, 4},       // U+20000
      {"\xF4\x90\x80\x80", 4, 0xFFFD, 4},       // past U+10FFFF
      {"\xF8\x88\x80\x80\x80", 5, 0xFFFD, 5},   // five bytes
      {"\xE3\x81", 2, 0, 0},                    // truncated
      {"\xC0\x80", 2, 0, 0},                    // overlong
      {"\xE0\x80\x80", 3, 0, 0},                // overlong
      {"\x80", 1, 0, 0},                        // stray trail byte
  };
  cGuardedBuffer guard;
  for (auto& c : cases) {
    // Built from pointer and length, because the first row contains NUL bytes that would end a C
    // string.
    std::vector<uint8_t> bytes(c.bytes, c.bytes + c.length);
    const uint8_t* s = guard.Place(bytes);
    sint32 length = c.length;
    EXPECT_EQ(JQDecodeChar(s, &length, kJQEncodingUTF8), c.unit) << c.bytes;
    EXPECT_EQ(length, c.used) << c.bytes;
    // Only well-formed rows with a non-ASCII lead byte are read backwards too. The first row, for
    // example, would meet its final NUL byte instead of the letter.
    if (c.used > 0 && c.bytes[0] & 0x80) {
      length = c.length;
      EXPECT_EQ(JQDecodePrevChar(s + c.length, &length, kJQEncodingUTF8), c.unit) << c.bytes;
      EXPECT_EQ(length, c.used) << c.bytes;
    }
  }
}

// Encodes random units, many of them surrogates, with a small reference encoder and compares the
// consumed and produced counts and the bytes. Adjacent high and low halves form pairs by chance,
// so paired and lone halves both occur.
TEST(TextModel, UTF16EncodingMatchesReference) {
  std::mt19937 rng(24002);
  static const char16_t kUnits[] = {0x0041, 0x007F, 0x0080, 0x07FF, 0x0800, 0x0E01, 0xD7FF, 0xD800, 0xDBFF,
                                    0xDC00, 0xDFFF, 0xE000, 0xFFFD, 0xFFFE, 0xFFFF, 0x0000};
  for (int iter = 0; iter < 30000; ++iter) {
    std::vector<char16_t> src(std::uniform_int_distribution<int>(1, 10)(rng));
    // The modulus is one less than the table size, so the last entry, 0x0000, is not drawn.
    for (auto& u : src) u = kUnits[rng() % (sizeof kUnits / sizeof kUnits[0] - 1)];
    // Counted in bytes. Ten units need at most 30 bytes, so the range covers both too little room
    // and enough for the longest text.
    const int capacity = std::uniform_int_distribution<int>(0, 32)(rng);
    std::vector<uint8_t> want;
    int consumed = 0;
    for (size_t i = 0; i < src.size();) {
      uint32_t u = src[i];
      int take = 1;
      uint32_t cp = u;
      // Checks that a next unit exists before looking at it. A half without its partner keeps cp
      // equal to the unit and takes the three-byte branch below: 0xD800 becomes ED A0 80.
      if (u >= 0xD800 && u <= 0xDBFF && i + 1 < src.size() && src[i + 1] >= 0xDC00 && src[i + 1] <= 0xDFFF) {
        // The largest pair, 0xDBFF 0xDFFF, gives 0x10000 + 0xFFC00 + 0x3FF = 0x10FFFF, so four
        // bytes are the longest form needed here.
        cp = 0x10000 + ((u - 0xD800) << 10) + (src[i + 1] - 0xDC00u);
        take = 2;
      }
      std::vector<uint8_t> enc;
      if (cp < 0x80) enc = {uint8_t(cp)};
      else if (cp < 0x800) enc = {uint8_t(0xC0 | (cp >> 6)), uint8_t(0x80 | (cp & 0x3F))};
      else if (cp < 0x10000)
        enc = {uint8_t(0xE0 | (cp >> 12)), uint8_t(0x80 | ((cp >> 6) & 0x3F)), uint8_t(0x80 | (cp & 0x3F))};
      else
        enc = {uint8_t(0xF0 | (cp >> 18)), uint8_t(0x80 | ((cp >> 12) & 0x3F)), uint8_t(0x80 | ((cp >> 6) & 0x3F)),
               uint8_t(0x80 | (cp & 0x3F))};
      // As in the other direction, a character whose bytes do not all fit is left out entirely and
      // its units are not counted as consumed.
      if (static_cast<int>(want.size() + enc.size()) > capacity) break;
      want.insert(want.end(), enc.begin(), enc.end());
      i += take;
      consumed = static_cast<int>(i);
    }
    std::vector<uint8_t> got(64, 0xEE);
    sint32 produced = capacity;
    sint32 used = JQConvertText(src.data(), static_cast<sint32>(src.size()), kJQEncodingUTF16, got.data(), &produced,
                                kJQEncodingUTF8);
    got.resize(static_cast<size_t>(std::max(produced, 0)));
    ASSERT_EQ(used, consumed) << "iteration " << iter;
    ASSERT_EQ(got, want) << "iteration " << iter;
  }
}

TEST(TextModel, ByteClassesForEveryByte) {
  for (int b = 0; b < 256; ++b) {
    const uint8 c = static_cast<uint8>(b);
    // 0xC0 and 0xC1 have no trail bytes here, although the next check still expects them to be
    // lead bytes. Code that uses both functions must not treat a trail count of 0 as meaning
    // ASCII.
    int trail = b <= 0xC1 || b >= 0xFE ? 0 : b <= 0xDF ? 1 : b <= 0xEF ? 2 : b <= 0xF7 ? 3 : b <= 0xFB ? 4 : 5;
    EXPECT_EQ(JQUTF8TrailCount(c), trail) << b;
    EXPECT_EQ(JQIsUTF8LeadByte(c), b >= 0xC0 && b <= 0xFD) << b;
    EXPECT_EQ(JQIsUTF8TrailByte(c), b >= 0x80 && b <= 0xBF) << b;
    EXPECT_EQ(JQIsAsciiLetter(c), (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z')) << b;
    // The four conditions stand in the order of the page numbers in the array below; reordering
    // one means reordering the other.
    const bool lead[4] = {(b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC), b >= 0xA1 && b <= 0xFC,
                          b >= 0xB0 && b <= 0xC8, b >= 0x81 && b <= 0xFE};
    const sint32 pages[4] = {932, 936, 949, 950};
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(JQIsDBCSLeadByte(c, pages[k]), lead[k]) << b << " " << pages[k];
      EXPECT_EQ(JQIsLeadByte(c, pages[k]), lead[k]);
      EXPECT_EQ(JQTrailByteCount(c, pages[k]), lead[k] ? 1 : 0);
    }
    // Pages without double-byte characters must report no lead byte whatever the value.
    EXPECT_FALSE(JQIsDBCSLeadByte(c, 1252));
    EXPECT_FALSE(JQIsLeadByte(c, 0));
    EXPECT_EQ(JQIsLeadByte(c, kJQEncodingUTF8), b >= 0xC0 && b <= 0xFD);
  }
  // The counter is wider than 16 bits on purpose: a 16-bit one would wrap from 0xFFFF to 0 and the
  // loop would not end.
  for (uint32_t u = 0; u <= 0xFFFF; ++u) {
    // The first range takes in the Hangul syllables and the surrogates. That is why RefRun
    // subtracts Hangul and treats surrogate pairs separately.
    const bool ideo = (u >= 0x2E80 && u <= 0xE000) || (u >= 0xF900 && u <= 0xFAFF) || (u >= 0xFE30 && u <= 0xFE4F) ||
                      (u >= 0xFF10 && u <= 0xFFEE);
    ASSERT_EQ(JQIsIdeographic(uint16(u)), ideo) << std::hex << u;
    ASSERT_EQ(JQIsHangul(uint16(u)), (u >= 0x3130 && u <= 0x318F) || (u >= 0xAC00 && u <= 0xD7A3)) << std::hex << u;
    ASSERT_EQ(JQIsThai(uint16(u)), u >= 0x0E00 && u <= 0x0E7F);
  }
}

// Uses JQIsDBCSLeadByte itself as the model's lead test, which is sound because
// ByteClassesForEveryByte checks that function for all byte values on these pages.
TEST(TextModel, DoubleByteMeasuresMatchReference) {
  std::mt19937 rng(24003);
  cGuardedBuffer guard;
  const sint32 pages[] = {932, 936, 949, 950, 1252};
  for (int iter = 0; iter < 20000; ++iter) {
    const sint32 cp = pages[rng() % 5];
    std::vector<uint8_t> bytes(std::uniform_int_distribution<int>(1, 9)(rng));
    // Half the bytes are letters and half are 0x80 or above, so lead bytes often stand next to
    // each other and at the end of the text.
    for (auto& b : bytes) b = rng() % 2 ? uint8_t(0x41 + rng() % 20) : uint8_t(0x80 + rng() % 128);
    const uint8_t* s = guard.Place(bytes);
    const int n = static_cast<int>(bytes.size());
    auto lead = [&](uint8_t b) { return JQIsDBCSLeadByte(b, cp); };
    ASSERT_EQ(JQCharByteLength(s, n, cp), (n > 1 && lead(s[0])) ? 2 : 1);
    // Whether the last byte is a trail byte cannot be told from its neighbour alone, so the model
    // pairs bytes from the start. On page 932, 82 A0 ends in a two-byte character, but in 82 82 A0
    // the first two bytes pair up and A0 stands alone.
    bool lastTrail = false;
    for (int i = 0; i < n; ++i) {
      if (lead(s[i]) && i + 1 < n) {
        lastTrail = i + 1 == n - 1;
        ++i;
      } else {
        lastTrail = false;
      }
    }
    ASSERT_EQ(JQPrevCharByteLength(s + n, n, cp), lastTrail ? 2 : 1) << iter;
    // Counting steps two bytes at a lead byte; a lead at the very end counts once.
    int count = 0;
    // A lead byte at the very end moves i one past n, which still ends the loop after one count.
    for (int i = 0; i < n; ++count) i += lead(s[i]) ? 2 : 1;
    ASSERT_EQ(JQCountChars(s, n, cp), count) << iter;
    // Converting and decoding read nothing past the text (the guard page
    // faults): a lead byte at the end is a character cut short.
    char16_t wide[32];
    sint32 units = 32;
    const sint32 used = JQConvertText(s, n, cp, wide, &units, kJQEncodingUTF16);
    // Room is not the limit here, with 32 units for at most 9 bytes. A conversion must therefore
    // either take the whole text or report zero on both counts; a partial result fails.
    ASSERT_TRUE(used == n || (used == 0 && units == 0)) << iter;
    sint32 length = n;
    (void)JQDecodeChar(s, &length, cp);
    ASSERT_LE(length, n);
    length = n;
    (void)JQDecodePrevChar(s + n, &length, cp);
    ASSERT_LE(length, n);
  }
}

// ---- line breaking ----

struct tRange {
  // Both ends belong to the range, so a single character has lo equal to hi.
  uint16_t lo, hi;
};

// Expands the ranges into one flag per 16-bit unit, which turns each later lookup into plain
// indexing. The wide loop counter would also cope with a range ending at 0xFFFF.
std::vector<bool> SetOf(std::initializer_list<tRange> ranges) {
  std::vector<bool> s(0x10000, false);
  for (auto r : ranges)
    for (uint32_t u = r.lo; u <= r.hi; ++u) s[u] = true;
  return s;
}

const std::vector<bool>& RefNoStart() {
  // Built on the first call and shared afterwards. The returned reference stays valid until the
  // program ends.
  static const std::vector<bool> s = SetOf({
      {0x21, 0x21}, {0x25, 0x25}, {0x29, 0x29}, {0x2C, 0x2C}, {0x2E, 0x2E}, {0x3A, 0x3B}, {0x3F, 0x3F},
      {0x5D, 0x5D}, {0x7D, 0x7D}, {0xA8, 0xA8}, {0xB0, 0xB1}, {0xB7, 0xB7}, {0xF7, 0xF7}, {0x2C7, 0x2C7},
      {0x2C9, 0x2C9}, {0x2CD, 0x2CD}, {0x394, 0x394}, {0x39B, 0x39B}, {0x2015, 0x2016}, {0x2019, 0x2019},
      {0x201D, 0x201D}, {0x2025, 0x2027}, {0x2030, 0x2030}, {0x2032, 0x2033}, {0x203B, 0x203B},
      {0x2103, 0x2103}, {0x2190, 0x2192}, {0x2196, 0x2199}, {0x221F, 0x2220}, {0x2225, 0x2225},
      {0x222B, 0x222B}, {0x2234, 0x2236}, {0x2252, 0x2252}, {0x2266, 0x2267}, {0x2295, 0x2295},
      {0x2299, 0x2299}, {0x22BF, 0x22BF}, {0x2502, 0x2502}, {0x250C, 0x250C}, {0x2514, 0x2514},
      {0x2518, 0x2518}, {0x2524, 0x2524}, {0x252C, 0x252C}, {0x253C, 0x253C}, {0x2551, 0x2554},
      {0x2558, 0x255D}, {0x2561, 0x2563}, {0x2565, 0x2566}, {0x256A, 0x256D}, {0x256F, 0x2570},
      {0x2595, 0x2595}, {0x25CB, 0x25CB}, {0x25CF, 0x25CF}, {0x25E2, 0x25E5}, {0x2606, 0x2606},
      {0x2640, 0x2640}, {0x2642, 0x2642}, {0x3001, 0x3003}, {0x3005, 0x3005}, {0x3008, 0x300B},
      {0x300D, 0x300D}, {0x300F, 0x300F}, {0x3011, 0x3011}, {0x3015, 0x3015}, {0x3017, 0x3017},
      {0x301D, 0x301D}, {0x3041, 0x3041}, {0x3043, 0x3043}, {0x3045, 0x3045}, {0x3047, 0x3047},
      {0x3049, 0x3049}, {0x3063, 0x3063}, {0x3083, 0x3083}, {0x3085, 0x3085}, {0x3087, 0x3087},
      {0x308E, 0x308E}, {0x309B, 0x309E}, {0x30A1, 0x30A1}, {0x30A3, 0x30A3}, {0x30A5, 0x30A5},
      {0x30A7, 0x30A7}, {0x30A9, 0x30A9}, {0x30C3, 0x30C3}, {0x30E3, 0x30E3}, {0x30E5, 0x30E5},
      {0x30E7, 0x30E7}, {0x30EE, 0x30EE}, {0x30F5, 0x30F6}, {0x30FB, 0x30FE}, {0x311D, 0x311D},
      {0x3121, 0x3121}, {0x3124, 0x3124}, {0xBCA0, 0xBCA0}, {0xC2A4, 0xC2A4}, {0xC774, 0xC774},
      {0xD2B8, 0xD2B8}, {0xD3F0, 0xD3F0}, {0xFE31, 0xFE31}, {0xFE33, 0xFE38}, {0xFE3D, 0xFE40},
      {0xFE4B, 0xFE4B}, {0xFE50, 0xFE52}, {0xFE54, 0xFE54}, {0xFE56, 0xFE56}, {0xFE59, 0xFE5C},
      {0xFE5F, 0xFE60}, {0xFE62, 0xFE62}, {0xFE64, 0xFE65}, {0xFE69, 0xFE6B}, {0xFF01, 0xFF02},
      {0xFF05, 0xFF05}, {0xFF07, 0xFF07}, {0xFF09, 0xFF09}, {0xFF0C, 0xFF0C}, {0xFF0E, 0xFF0E},
      {0xFF1A, 0xFF1B}, {0xFF1F, 0xFF1F}, {0xFF3D, 0xFF3D}, {0xFF40, 0xFF40}, {0xFF5C, 0xFF5D},
      {0xFF61, 0xFF61}, {0xFF63, 0xFF65}, {0xFF67, 0xFF70}, {0xFF9E, 0xFF9F}, {0xFFE0, 0xFFE0},
  });
  return s;
}

const std::vector<bool>& RefNoEnd() {
  // Some characters are in this set and in the no-start set, such as U+3008 and U+301D, so a break
  // is refused on both sides of them.
  static const std::vector<bool> s = SetOf({
      {0x24, 0x24}, {0x28, 0x28}, {0x5B, 0x5C}, {0x7B, 0x7B}, {0xA3, 0xA3}, {0xA5, 0xA5}, {0x2018, 0x2018},
      {0x201C, 0x201C}, {0x2035, 0x2035}, {0x3008, 0x3008}, {0x300A, 0x300A}, {0x300C, 0x300C},
      {0x300E, 0x300E}, {0x3010, 0x3010}, {0x3014, 0x3014}, {0x3016, 0x3016}, {0x301D, 0x301D},
      {0xFE5B, 0xFE5B}, {0xFE5D, 0xFE5D}, {0xFF04, 0xFF04}, {0xFF08, 0xFF08}, {0xFF3A, 0xFF3B},
      {0xFF5B, 0xFF5B}, {0xFF62, 0xFF62}, {0xFFE1, 0xFFE1}, {0xFFE5, 0xFFE5},
  });
  return s;
}

const std::vector<bool>& RefWrap() {
  static const std::vector<bool> s = [] {
    // The control ranges skip 0x0A and 0x0D, which are line separators and end a run by a
    // different rule. U+2011 is missing between 0x2010 and 0x2012 because a non-breaking hyphen
    // must not offer a break.
    auto w = SetOf({{0x82, 0x82}, {0x20, 0x20}, {0x2002, 0x200B}, {0x3000, 0x3000}, {0x2D, 0x2D},
                    {0x2010, 0x2010}, {0x2012, 0x2015}, {0x203E, 0x203E}, {0x301C, 0x301C}, {0xFE31, 0xFE32},
                    {0xFE58, 0xFE58}, {0x00, 0x09}, {0x0B, 0x0C}, {0x0E, 0x1F}});
    return w;
  }();
  return s;
}

bool RefSeparator(uint16_t u) { return u == 0x0A || u == 0x0D || u == 0x85 || u == 0x2028 || u == 0x2029; }

// Compares the four classifications for all 65536 units. The totals at the end are taken from the
// reference tables, so a slip made while editing those tables shows up even if the library had the
// same slip.
TEST(TextModel, LineBreakSetsForEveryUnit) {
  int noStart = 0, noEnd = 0;
  for (uint32_t u = 0; u <= 0xFFFF; ++u) {
    ASSERT_EQ(JQMayStartLine(uint16(u)), !RefNoStart()[u]) << std::hex << u;
    ASSERT_EQ(JQMayEndLine(uint16(u)), !RefNoEnd()[u]) << std::hex << u;
    ASSERT_EQ(JQIsWrapChar(uint16(u)), RefWrap()[u]) << std::hex << u;
    ASSERT_EQ(JQIsLineSeparator(uint16(u)), RefSeparator(uint16(u))) << std::hex << u;
    noStart += RefNoStart()[u];
    noEnd += RefNoEnd()[u];
  }
  EXPECT_EQ(noStart, 202);
  EXPECT_EQ(noEnd, 28);
}

// Returns the number of units before the first permitted break, at least 1 for a non-empty text,
// so a caller that cuts off runs in a loop makes progress. In "a  b" the second space is itself a
// wrap character, so the break comes only after both spaces and the run is 3.
int RefRun(const std::vector<uint16_t>& u) {
  if (u.empty()) return 0;
  auto ideo = [](uint16_t c) { return JQIsIdeographic(c) && !JQIsHangul(c); };
  int n = 1;
  uint16_t p = u[0];
  while (n < static_cast<int>(u.size())) {
    // Tested before the next unit is read: this character closes the run no matter what follows
    // it.
    if (p == 0x0E46) break;
    uint16_t c = u[n];
    // A separator is a run of its own, so "\r\n" gives two runs of length 1.
    if (RefSeparator(p) || RefSeparator(c)) break;
    // Both halves of a pair lie in the ideographic range, so without this exemption the rule below
    // would split them.
    const bool pair = p >= 0xD800 && p <= 0xDBFF && c >= 0xDC00 && c <= 0xDFFF;
    // The no-start and no-end sets overrule each reason to break. An ideograph followed by U+3002
    // stays with it although both count as ideographic, because U+3002 may not start a line.
    if (!pair && !RefNoStart()[c] && !RefNoEnd()[p] &&
        (ideo(p) || ideo(c) || (RefWrap()[p] && !RefWrap()[c])))
      break;
    ++n;
    p = c;
  }
  return n;
}

TEST(TextModel, NoBreakRunMatchesReferenceOnMixedTexts) {
  std::mt19937 rng(24004);
  static const uint16_t kUnits[] = {'a', 'Z', '1', ' ', '\t', '\n', '\r', '-', '(', ')', '.', ',', '$', '!',
                                    0x2011, 0x2010, 0x3000, 0x3002, 0x3001, 0x300C, 0x300D, 0x4E00, 0x6587,
                                    0x3042, 0x3041, 0xAC00, 0xBCA0, 0x0E01, 0x0E31, 0x0E48, 0x0E46, 0x0E33,
                                    0x0085, 0x2028, 0xFF08, 0xFF09, 0xD83D, 0xDE00, 0xFE31, 0x00A0};
  for (int iter = 0; iter < 40000; ++iter) {
    std::vector<uint16_t> u(std::uniform_int_distribution<int>(0, 12)(rng));
    for (auto& c : u) c = kUnits[rng() % (sizeof kUnits / sizeof kUnits[0])];
    // An empty text is passed as a null pointer, so the function must return 0 without reading
    // from it.
    ASSERT_EQ(JQNoBreakRunLength(u.empty() ? nullptr : u.data(), static_cast<sint32>(u.size())), RefRun(u))
        << "iteration " << iter;
  }
}

// ---- Thai ----

int RefThaiClass(uint16_t u) {
  // The ranges do not overlap, so the order of the rows is free. Units in the block without a row,
  // such as 0x0E3B, get 0 just like units outside the block.
  static const struct {
    uint16_t lo, hi;
    int cls;
  } kTable[] = {{0x0E01, 0x0E23, 1}, {0x0E25, 0x0E25, 1}, {0x0E27, 0x0E2E, 1}, {0x0E40, 0x0E44, 2},
                {0x0E30, 0x0E30, 3}, {0x0E32, 0x0E33, 3}, {0x0E45, 0x0E45, 4}, {0x0E24, 0x0E24, 5},
                {0x0E26, 0x0E26, 5}, {0x0E38, 0x0E38, 6}, {0x0E39, 0x0E39, 7}, {0x0E3A, 0x0E3A, 8},
                {0x0E48, 0x0E4B, 9}, {0x0E4C, 0x0E4D, 10}, {0x0E47, 0x0E47, 11}, {0x0E4E, 0x0E4E, 12},
                {0x0E34, 0x0E34, 13}, {0x0E31, 0x0E31, 14}, {0x0E36, 0x0E36, 14}, {0x0E35, 0x0E35, 15},
                {0x0E37, 0x0E37, 15}, {0x0E50, 0x0E59, 16}, {0x0E2F, 0x0E2F, 17}, {0x0E3F, 0x0E3F, 17},
                {0x0E46, 0x0E46, 17}, {0x0E4F, 0x0E4F, 17}, {0x0E5A, 0x0E5B, 17}};
  for (auto& r : kTable)
    if (u >= r.lo && u <= r.hi) return r.cls;
  return 0;
}

// 0x0E33 is not in this set although clusters do take it in, so RefCluster tests for it
// separately.
bool RefCombining(uint16_t u) { return u == 0x0E31 || (u >= 0x0E34 && u <= 0x0E3A) || (u >= 0x0E47 && u <= 0x0E4E); }

// Here a is the unit to add, b the one before it and c the one after. The third matters in one
// case only: 0x0E48 after 0x0E01 gives 2 when 0x0E33 follows and 3 otherwise. Zero means that the
// unit may not follow.
int RefMayFollow(uint16_t a, uint16_t b, uint16_t c) {
  int A = RefThaiClass(a), B = RefThaiClass(b);
  if (A >= 6 && A <= 8) return B == 1 ? 5 : 0;
  if (A == 9) {
    if (B >= 13 && B <= 15) return 2;
    if (B == 1) return c == 0x0E33 ? 2 : 3;
    if (B == 6 || B == 7) return 3;
    return 0;
  }
  if (A == 10 || A == 11) {
    if (B == 1 || B == 6 || B == 7) return 3;
    if (B >= 13 && B <= 15) return 2;
    return 0;
  }
  if (A >= 12 && A <= 15) return B == 1 ? 3 : 0;
  // Compares the unit and not its class, because 0x0E30 and 0x0E32 share class 3 but fall through
  // to the general answer 4.
  if (a == 0x0E33) return (B == 1 || B == 9) ? 4 : 0;
  return 4;
}

// A cluster is a base, up to two combining marks and possibly a closing 0x0E33, so 4 units at
// most: 0E01 0E34 0E48 0E33 gives 4, and with a third mark in last place it gives 3. The first
// unit is not inspected, so callers must check for themselves that it is Thai.
int RefCluster(const std::vector<uint16_t>& u) {
  const int n = static_cast<int>(u.size());
  if (n == 0) return 0;
  if (n == 1) return 1;
  if (u[1] == 0x0E33) return 2;
  if (!RefCombining(u[1])) return 1;
  if (n == 2) return 2;
  if (u[2] == 0x0E33) return 3;
  if (!RefCombining(u[2])) return 2;
  if (n >= 4 && u[3] == 0x0E33) return 4;
  return 3;
}

TEST(TextModel, ThaiRulesMatchReference) {
  // The two direct neighbours of the Thai block, plus units far outside it.
  const uint16_t extra[] = {0x0000, 0x0041, 0x0DFF, 0x0E80, 0x4E00};
  std::vector<uint16_t> all;
  for (uint16_t u = 0x0E00; u <= 0x0E7F; ++u) all.push_back(u);
  for (uint16_t u : extra) all.push_back(u);
  for (uint16_t a : all) {
    ASSERT_EQ(JQThaiClass(a), RefThaiClass(a)) << std::hex << a;
    ASSERT_EQ(JQIsThaiCombining(a), RefCombining(a)) << std::hex << a;
    for (uint16_t b : all)
      for (uint16_t c : {uint16_t(0), uint16_t(0x0E33), uint16_t(0x0E01)})
        ASSERT_EQ(JQThaiMayFollow(a, b, c), RefMayFollow(a, b, c)) << std::hex << a << " " << b << " " << c;
  }

  // Clusters on seeded Thai texts, in UTF-16 and in UTF-8, forwards and back.
  std::mt19937 rng(24005);
  static const uint16_t kThai[] = {0x0E01, 0x0E2E, 0x0E31, 0x0E33, 0x0E34, 0x0E38, 0x0E3A, 0x0E40,
                                   0x0E47, 0x0E48, 0x0E4B, 0x0E4E, 0x0E50, 0x0041, 0x00E9};
  cGuardedBuffer guard;
  for (int iter = 0; iter < 30000; ++iter) {
    std::vector<uint16_t> u(std::uniform_int_distribution<int>(1, 7)(rng));
    for (auto& c : u) c = kThai[rng() % (sizeof kThai / sizeof kThai[0])];
    const sint32 n = static_cast<sint32>(u.size());
    ASSERT_EQ(JQThaiClusterLength(u.data(), n), RefCluster(u)) << iter;
    // Lengths for this encoding count units, not bytes. The class is nonzero only inside the
    // block, so the range test decides, and it also lets unassigned units such as 0x0E3B begin a
    // cluster.
    const int want16 = RefThaiClass(u[0]) || (u[0] >= 0x0E00 && u[0] <= 0x0E7F) ? RefCluster(u) : 1;
    ASSERT_EQ(JQClusterByteLength(u.data(), n, kJQEncodingUTF16), want16) << iter;

    // Backwards in UTF-16: step over combining marks.
    int back16 = 1;
    // Going backwards there is no limit on the number of marks, and 0x0E33 is not stepped over.
    // The two directions can therefore differ: 0E01 0E33 measures 2 forwards but 1 backwards, and
    // a base with four marks measures 3 forwards but 5 backwards.
    if (u[n - 1] > 127)
      while (back16 < n && RefCombining(u[n - back16])) ++back16;
    ASSERT_EQ(JQPrevClusterByteLength(u.data() + n, n, kJQEncodingUTF16), back16) << iter;

    // The same text in UTF-8: the cluster covers as many characters.
    std::vector<uint8_t> bytes;
    // Byte position at which each character starts, with the total length appended after the loop,
    // so offsets[k] is also the size in bytes of the first k characters.
    std::vector<int> offsets;
    for (uint16_t c : u) {
      offsets.push_back(static_cast<int>(bytes.size()));
      if (c < 0x80) bytes.push_back(uint8_t(c));
      else if (c < 0x800) bytes.insert(bytes.end(), {uint8_t(0xC0 | (c >> 6)), uint8_t(0x80 | (c & 0x3F))});
      else
        bytes.insert(bytes.end(),
                     {uint8_t(0xE0 | (c >> 12)), uint8_t(0x80 | ((c >> 6) & 0x3F)), uint8_t(0x80 | (c & 0x3F))});
    }
    offsets.push_back(static_cast<int>(bytes.size()));
    const uint8_t* s = guard.Place(bytes);
    const sint32 nb = static_cast<sint32>(bytes.size());
    // In UTF-8 the forward measure looks at no more than three characters. 0E01 0E34 0E48 0E33 is
    // a cluster of 4 units in UTF-16, but here it counts 3 characters, which is 9 bytes.
    std::vector<uint16_t> first3(u.begin(), u.begin() + std::min<size_t>(3, u.size()));
    const int chars8 = u[0] < 0x80 ? 1 : (u[0] >= 0x0E00 && u[0] <= 0x0E7F) ? RefCluster(first3) : 1;
    ASSERT_EQ(JQClusterByteLength(s, nb, kJQEncodingUTF8), offsets[chars8]) << iter;
    int backChars = 1;
    if (u[n - 1] >= 0x80)
      while (backChars < n && RefCombining(u[n - backChars])) ++backChars;
    // The model counts back in characters, and the offsets turn that into bytes: the total minus
    // the start of the cluster's first character.
    ASSERT_EQ(JQPrevClusterByteLength(s + nb, nb, kJQEncodingUTF8), nb - offsets[n - backChars]) << iter;
  }
}

// ---- numbers ----

int64_t RefParseInt64(const char* s) {
  while (*s == ' ' || (*s >= '\t' && *s <= '\r')) ++s;
  bool neg = false;
  // One sign is taken at most. In "+-1" the minus is then no digit, and the result is 0.
  if (*s == '+' || *s == '-') neg = *s++ == '-';
  int base = 10;
  // The prefix picks the base: "0x1f" is 31, "010" is 8, and "08" is 0 because 8 is no octal
  // digit. A bare "0x" leaves no digits and also gives 0.
  if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s += 2;
  } else if (s[0] == '0') {
    base = 8;
  }
  // Unsigned, so that too many digits wrap modulo 2^64 with a defined result: 18446744073709551615
  // comes back as -1.
  uint64_t v = 0;
  for (;; ++s) {
    // All letters get a value, up to 35, and the comparison with the base then ends the number, so
    // one expression serves the three bases.
    int d = (*s >= '0' && *s <= '9') ? *s - '0'
            : (*s >= 'a' && *s <= 'z') ? *s - 'a' + 10
            : (*s >= 'A' && *s <= 'Z') ? *s - 'A' + 10
                                       : 99;
    if (d >= base) break;
    v = v * base + d;
  }
  return static_cast<int64_t>(neg ? 0 - v : v);
}

uint64_t RefHex(const char* s, int maxDigits) {
  while (*s == ' ' || (*s >= '\t' && *s <= '\r')) ++s;
  // The prefix does not count towards maxDigits. No sign is accepted, so "-1" yields 0.
  if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s += 2;
  uint64_t v = 0;
  // Digits past the limit are left unread instead of pushing out the earlier ones:
  // "123456789abcdef0" with a limit of 8 gives 0x12345678. A limit of 16 just fills the result.
  for (int i = 0; i < maxDigits; ++i, ++s) {
    int d = (*s >= '0' && *s <= '9') ? *s - '0'
            : (*s >= 'a' && *s <= 'f') ? *s - 'a' + 10
            : (*s >= 'A' && *s <= 'F') ? *s - 'A' + 10
                                       : -1;
    if (d < 0) break;
    v = (v << 4) | uint64_t(d);
  }
  return v;
}

double RefToDouble(const char* s, const char** end) {
  while (*s == ' ' || (*s >= '\t' && *s <= '\r')) ++s;
  // The number is built digit by digit in plain double arithmetic, and the test compares with
  // exact equality. Replacing these steps by a correctly rounding parser could change the last bit
  // and fail the test.
  bool neg = false;
  if (*s == '+' || *s == '-') neg = *s++ == '-';
  double v = 0;
  while (*s >= '0' && *s <= '9') v = v * 10 + (*s++ - '0');
  // The point is consumed even without digits around it. For "1.5e2" the value goes from 1 to 1.5
  // and is then multiplied by 100 to give 150.
  if (*s == '.') {
    ++s;
    double f = 1;
    while (*s >= '0' && *s <= '9') {
      f *= 0.1;
      v += (*s++ - '0') * f;
    }
  }
  // The letter and a sign after it are consumed even if no digit follows, so "1e" ends at 2 with
  // the value 1.
  if (*s == 'e' || *s == 'E') {
    ++s;
    bool ne = false;
    if (*s == '+' || *s == '-') ne = *s++ == '-';
    // Capped at 100000, which keeps the next multiplication within int and is still far beyond the
    // range of a double.
    int n = 0;
    while (*s >= '0' && *s <= '9') n = std::min(n * 10 + (*s++ - '0'), 100000);
    double p = std::pow(10.0, n);
    if (v != 0) v = ne ? v / p : v * p;
  }
  *end = s;
  // Negating at the end gives "-0" a negative zero, which a sign applied to an integer digit would
  // lose.
  return neg ? -v : v;
}

// Joins up to six pieces, so signs, prefixes and exponents land in odd places and the long digit
// strings cross the 32- and 64-bit limits. The bytes 0x80 and 0xFF are negative where char is
// signed, which catches lookups that forget this.
std::string RandomNumberText(std::mt19937& rng) {
  static const char* kPieces[] = {" ", "\t", "+", "-", "0", "0x", "0X", "1", "7", "8", "9", "f", "F", "z",
                                  "Z", "g", ".", "e", "E", "e-", "e+", "18446744073709551615",
                                  "9223372036854775807", "9223372036854775808", "ffffffff", "100000000",
                                  "123456789abcdef0", "1234567890123456789012", "\x80", "\xFF", "#"};
  std::string s;
  int n = std::uniform_int_distribution<int>(0, 6)(rng);
  for (int i = 0; i < n; ++i) s += kPieces[rng() % (sizeof kPieces / sizeof kPieces[0])];
  return s;
}

TEST(TextModel, NumberParsersMatchReference) {
  std::mt19937 rng(24006);
  for (int iter = 0; iter < 50000; ++iter) {
    const std::string text = RandomNumberText(rng);
    const char* s = text.c_str();
    ASSERT_EQ(JQParseInt64(s), RefParseInt64(s)) << '"' << text << '"';
    // The cast loses nothing, since eight hex digits fit in 32 bits.
    ASSERT_EQ(JQHexToUint32(s), static_cast<uint32>(RefHex(s, 8))) << '"' << text << '"';
    ASSERT_EQ(JQHexToUint64(s), RefHex(s, 16)) << '"' << text << '"';
    const char* wantEnd;
    const double want = RefToDouble(s, &wantEnd);
    const char* gotEnd = nullptr;
    const double got = JQStringToDoubleEnd(s, &gotEnd);
    ASSERT_EQ(gotEnd - s, wantEnd - s) << '"' << text << '"';
    // NaN compares unequal to itself, so it needs a branch without an equality check.
    if (std::isnan(want)) {
      ASSERT_TRUE(std::isnan(got)) << '"' << text << '"';
      ASSERT_TRUE(std::isnan(JQStringToDouble(s)));
    } else {
      ASSERT_EQ(got, want) << '"' << text << '"';
      ASSERT_EQ(JQStringToDouble(s), got);
    }
    // The wide form reads the same text the same way.
    std::u16string wide(text.begin(), text.end());
    // Where char is signed, 0x80 was widened to 0xFF80. Cutting it back to 8 bits gives one unit
    // of the same value per byte, so the end offsets of the two forms can be compared directly.
    for (auto& c : wide) c = static_cast<unsigned char>(c);
    const char16_t* wideEnd = nullptr;
    const double gotWide = JQWideStringToDouble(wide.c_str(), &wideEnd);
    ASSERT_EQ(wideEnd - wide.c_str(), gotEnd - s) << '"' << text << '"';
    if (!std::isnan(got)) {
      ASSERT_EQ(gotWide, got);
    }
  }
}

// A zero stays zero whatever its exponent: scaling by a power of ten that
// overflows would make it 0 x infinity, not a number.
TEST(TextModel, ZeroWithAHugeExponentIsZero) {
  struct {
    const char* text;
    double want;
    // Number of characters the parser must consume. In "0.000e309x" it stops before the x, at 9.
    long used;
  } cases[] = {{"0e400", 0.0, 5}, {"-0e999", -0.0, 6}, {"0.000e309x", 0.0, 9}, {"0E+99999999", 0.0, 11},
               {"1e400", HUGE_VAL, 5}, {"1e-400", 0.0, 6}, {"-2e308", -HUGE_VAL, 6}};
  for (auto& c : cases) {
    const char* end = nullptr;
    const double got = JQStringToDoubleEnd(c.text, &end);
    EXPECT_FALSE(std::isnan(got)) << c.text;
    EXPECT_EQ(got, c.want) << c.text;
    // Needed besides the equality check, because 0.0 and -0.0 compare equal.
    EXPECT_EQ(std::signbit(got), std::signbit(c.want)) << c.text;
    EXPECT_EQ(end - c.text, c.used) << c.text;
    std::u16string wide(c.text, c.text + std::strlen(c.text));
    const char16_t* wideEnd = nullptr;
    EXPECT_EQ(JQWideStringToDouble(wide.c_str(), &wideEnd), c.want) << c.text;
  }
}

// Below the smallest normal double the power of ten that scales the mantissa
// overflows by itself; the mantissa is still the value's leading digits.
TEST(TextModel, FormatFloatOfTinyValues) {
  struct {
    double value;
    // Counts significant digits: 6 gives 4.94065. Trailing zeros are dropped, so -1.5 stays short
    // with a precision of 3.
    int precision;
    const char* want;
  } cases[] = {{4.9406564584124654e-324, 6, "4.94065e-324"}, {-1.5e-310, 3, "-1.5e-310"},
               {2.5e-309, 6, "2.5e-309"}, {1.25e-300, 6, "1.25e-300"}};
  for (auto& c : cases) {
    char buffer[32];
    EXPECT_TRUE(JQFormatFloat(c.value, buffer, sizeof buffer, c.precision)) << c.value;
    EXPECT_STREQ(buffer, c.want) << c.value;
  }
}

// Values too large for 32 bits stick at the maximum instead of wrapping, and "-1" gives the
// maximum as well. A leading zero does not mean octal here: "017" is 17, whereas JQParseInt64
// reads it as 15.
TEST(TextModel, ParseUint32AtAndPastTheLimits) {
  struct {
    const char* text;
    uint32 want;
  } cases[] = {{"4294967295", 0xFFFFFFFFu}, {"4294967296", 0xFFFFFFFFu}, {"99999999999999999999", 0xFFFFFFFFu},
               {"0xFFFFFFFF", 0xFFFFFFFFu}, {"0x100000000", 0xFFFFFFFFu}, {"0x7fffffff", 0x7FFFFFFFu},
               {"-1", 0xFFFFFFFFu},         {"12abc", 12u},             {"  42", 42u},
               {"0x", 0u},                  {"", 0u},                   {"017", 17u}};
  for (auto& c : cases) EXPECT_EQ(JQParseUint32(c.text), c.want) << c.text;
}

TEST(TextModel, HexBytesRoundTrip) {
  std::mt19937 rng(24007);
  for (int iter = 0; iter < 5000; ++iter) {
    std::vector<uint8_t> bytes(rng() % 12);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    // Two digits per byte plus the terminator. The filler makes a missing terminator visible in
    // the check of the last character.
    std::string hex(bytes.size() * 2 + 1, '?');
    JQBytesToHex(bytes.data(), static_cast<uint32>(bytes.size()), hex.data());
    ASSERT_EQ(hex.back(), '\0');
    for (size_t i = 0; i < bytes.size(); ++i) {
      char want[3];
      std::snprintf(want, sizeof want, "%02X", bytes[i]);
      ASSERT_EQ(hex.substr(2 * i, 2), std::string(want));
    }
    // Lower-case digits read back the same; a bad digit counts as 0 and fails.
    std::string lower = hex;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The additional byte at the end must keep its filler, which shows that no more than the
    // requested bytes are written.
    std::vector<uint8_t> back(bytes.size() + 1, 0xAA);
    // The length given here counts hex digits, while JQBytesToHex takes the number of bytes.
    ASSERT_TRUE(JQHexToBytes(lower.c_str(), static_cast<uint32>(bytes.size() * 2), back.data()));
    ASSERT_TRUE(std::equal(bytes.begin(), bytes.end(), back.begin()));
    ASSERT_EQ(back[bytes.size()], 0xAA);
    if (!bytes.empty()) {
      std::string bad = hex;
      const size_t at = rng() % (bytes.size() * 2);
      bad[at] = 'g';
      ASSERT_FALSE(JQHexToBytes(bad.c_str(), static_cast<uint32>(bytes.size() * 2), back.data()));
      // An even position holds the upper four bits and an odd one the lower four, and only the
      // half with the bad digit becomes 0. For 0x5C a bad first digit leaves 0x0C and a bad second
      // one leaves 0x50.
      const int keep = at % 2 ? bytes[at / 2] & 0xF0 : bytes[at / 2] & 0x0F;
      ASSERT_EQ(back[at / 2], keep);
    }
  }
}

// ---- field splitting ----

bool Blank(char c) { return c == ' ' || c == '\t'; }

// Removes one outer pair of quotes. A lone quote has no partner and stays, a field of just two
// quotes becomes empty, and inner quotes are kept.
std::string Unquote(std::string f) {
  if (f.size() >= 2 && f.front() == '"' && f.back() == '"') return f.substr(1, f.size() - 2);
  return f;
}

// Returns false when the text holds more than fits in capacity fields; out then has the fields
// that did fit. Blank text counts as complete with no fields.
bool RefSplit(const std::string& text, char sep, uint32 capacity, std::vector<std::string>& out) {
  out.clear();
  size_t b = 0, e = text.size();
  while (b < e && Blank(text[b])) ++b;
  while (e > b && Blank(text[e - 1])) --e;
  if (b == e) return true;
  auto isSep = [&](char c) { return c == sep || (sep == ' ' && c == '\t'); };
  size_t start = b, p = b;
  // Quotes seen since the field began. While the number is odd, a separator is ordinary text, so
  // "a,b",c gives the two fields a,b and c.
  int quotes = 0;
  while (p < e) {
    // Checked before each character, so anything left after the last permitted field means
    // failure: "a,b" with room for one returns false. "a," succeeds, since nothing follows the
    // separator.
    if (out.size() >= capacity) return false;
    if (isSep(text[p]) && quotes % 2 == 0) {
      std::string f = text.substr(start, p - start);
      // Trims blanks between a field and its separator, so "a ,b" yields a. With a space as
      // separator the blanks are separators themselves.
      if (sep != ' ')
        while (!f.empty() && Blank(f.back())) f.pop_back();
      out.push_back(Unquote(f));
      // Skipping the blanks after a separator makes a run of spaces act as one when the separator
      // is a space. Two commas in a row still enclose an empty field.
      ++p;
      while (p < e && Blank(text[p])) ++p;
      start = p;
      quotes = 0;
      continue;
    }
    if (text[p] == '"') ++quotes;
    ++p;
  }
  // Takes the rest as the last field, including separators held back by an unclosed quote. A
  // separator at the very end adds no empty field.
  if (start < e) {
    if (out.size() >= capacity) return false;
    out.push_back(Unquote(text.substr(start, e - start)));
  }
  return true;
}

TEST(TextModel, SplitFieldsMatchesReference) {
  std::mt19937 rng(24008);
  // Commas, blanks and quotes appear more than once to make separators and quoting frequent in
  // short texts.
  static const char kChars[] = {'a', 'b', ',', ',', ' ', ' ', '\t', '"', '"', ';', 'x'};
  for (int iter = 0; iter < 40000; ++iter) {
    std::string text(rng() % 14, ' ');
    for (auto& c : text) c = kChars[rng() % sizeof kChars];
    const char sep = ",; "[rng() % 3];
    const uint32 capacity = rng() % 7;
    std::vector<std::string> want;
    const bool wantAll = RefSplit(text, sep, capacity, want);
    // Eight fields against a capacity of at most 6, so there are spare ones whose old text must
    // survive the call.
    std::vector<cJQString> fields(8, cJQString("untouched"));
    uint32 count = capacity;
    const bool gotAll = JQSplitFields(text.data(), static_cast<uint32>(text.size()), sep, fields.data(), &count);
    ASSERT_EQ(gotAll, wantAll) << '"' << text << "\" sep '" << sep << "' cap " << capacity;
    ASSERT_EQ(count, want.size()) << '"' << text << '"';
    for (uint32 i = 0; i < count; ++i) ASSERT_EQ(fields[i].StdString(), want[i]) << '"' << text << "\" field " << i;
    for (uint32 i = count; i < fields.size(); ++i) ASSERT_EQ(fields[i].StdString(), "untouched");
  }
}

// ---- a code page ----

// Windows-1252: Latin-1 but for 0x80-0x9F; the five unassigned bytes read and
// write as the C1 controls of the same value.
char16_t Ref1252(uint8_t b) {
  // The entries all differ, so the way back to bytes has one answer for each character and the
  // round trip in the test can demand identical bytes.
  static const char16_t kHigh[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                     0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                     0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                     0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  return b >= 0x80 && b <= 0x9F ? kHigh[b - 0x80] : char16_t(b);
}

// Converts random bytes to UTF-16 and back, then to UTF-8 and back through the string functions,
// and expects the original at the end of each route.
TEST(TextModel, CodePage1252MatchesReference) {
  std::mt19937 rng(24011);
  for (int iter = 0; iter < 5000; ++iter) {
    std::vector<uint8_t> bytes(1 + rng() % 10);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng() % 3 ? 0x80 + rng() % 128 : rng() % 128);
    const sint32 n = static_cast<sint32>(bytes.size());
    std::u16string want;
    for (uint8_t b : bytes) want += Ref1252(b);
    // Code page to UTF-16 and back.
    std::u16string wide(32, u'?');
    sint32 units = 32;
    ASSERT_EQ(JQConvertText(bytes.data(), n, 1252, wide.data(), &units, kJQEncodingUTF16), n);
    wide.resize(static_cast<size_t>(units));
    ASSERT_EQ(wide, want) << iter;
    std::vector<uint8_t> back(32, 0);
    sint32 produced = 32;
    ASSERT_EQ(JQConvertText(wide.data(), units, kJQEncodingUTF16, back.data(), &produced, 1252), units);
    back.resize(static_cast<size_t>(produced));
    ASSERT_EQ(back, bytes) << iter;

    // Through UTF-8 both ways; a character the code page lacks becomes a space.
    cJQString utf8 = JQFromUTF16(want.data(), static_cast<sint32>(want.size()));
    cJQString narrow;
    const bool lacks = rng() % 2;
    cJQString source = utf8;
    std::vector<uint8_t> expect = bytes;
    // Works on a copy, because the unchanged utf8 is still needed for the last comparison. The
    // character missing from the page must not make the conversion fail: it still returns true.
    if (lacks) {
      source.AppendChars("\xE4\xB8\x80", 3);  // U+4E00
      expect.push_back(' ');
    }
    ASSERT_TRUE(JQConvertFromUTF8(source, narrow, 1252)) << iter;
    ASSERT_EQ(std::vector<uint8_t>(narrow.Data(), narrow.Data() + narrow.Length()), expect) << iter;
    cJQString again;
    cJQString raw(reinterpret_cast<const char*>(bytes.data()), static_cast<uint32>(n));
    ASSERT_TRUE(JQConvertToUTF8(raw, 1252, again)) << iter;
    ASSERT_EQ(again.StdString(), utf8.StdString()) << iter;
  }
}

// ---- number formatting ----

// The fixed formatter's rule over the exact decimal expansion of the value.
bool RefFormatFixed(double v, std::string& out, int size, int maxFraction) {
  // The size includes the terminator. The float check can pass a size of 0 or less when the
  // exponent takes up all the room; that fails at once and leaves out alone.
  if (size < 1) return false;
  char digits[512];
  // With at most 309 integer digits, the point and 64 decimals, the text needs less than the 512
  // bytes.
  std::snprintf(digits, sizeof digits, "%.64f", std::fabs(v));
  std::string all = digits;
  const size_t point = all.find('.');
  const std::string ip = all.substr(0, point), fp = all.substr(point + 1);
  std::string text;
  // The sign depends on the expansion before it is shortened, so -0.5 without decimals becomes
  // "-0", while a negative zero shows no sign.
  if (v < 0 && (ip != "0" || fp.find_first_not_of('0') != std::string::npos)) text += '-';
  text += ip;
  const size_t last = fp.find_last_not_of('0');
  if (last != std::string::npos && maxFraction > 0) {
    // Below 1 the zeros right after the point do not count towards the limit, and digits are cut,
    // not rounded. With a limit of 2, 0.046875 shows as 0.046, whereas 1.046875 shows as 1.04.
    const size_t zeros = ip == "0" ? fp.find_first_not_of('0') : 0;
    std::string shown = fp.substr(0, std::min(last + 1, zeros + static_cast<size_t>(maxFraction)));
    while (!shown.empty() && shown.back() == '0') shown.pop_back();
    if (!shown.empty()) text += "." + shown;
  }
  // Strictly smaller, to leave a place for the terminator.
  if (static_cast<int>(text.size()) < size) {
    out = text;
    return true;
  }
  // On failure the text is cut to what fits. Zeros are removed only if the point survived, as
  // otherwise they belong to the integer: 1200 in 4 bytes stays "120", but "1.05" in 4 bytes is
  // cut to "1.0" and ends as "1.".
  out = text.substr(0, static_cast<size_t>(size - 1));
  if (out.find('.') != std::string::npos)
    while (!out.empty() && out.back() == '0') out.pop_back();
  return false;
}

// Mixes small values, a wide span of magnitudes, numbers with three decimals, signed powers of ten
// and whole numbers. Zero can occur, and the caller has to allow for it.
double RandomValue(std::mt19937& rng) {
  switch (rng() % 5) {
    case 0: return std::uniform_real_distribution<double>(-10, 10)(rng);
    case 1: return std::ldexp(std::uniform_real_distribution<double>(-1, 1)(rng), int(rng() % 120) - 60);
    case 2: return static_cast<double>(static_cast<int>(rng() % 200000) - 100000) / 1000.0;
    case 3: return std::pow(10.0, int(rng() % 30) - 12) * (rng() % 2 ? 1 : -1);
    default: return static_cast<double>(static_cast<int64_t>(rng() % 2000001) - 1000000);
  }
}

TEST(TextModel, FormattingMatchesReference) {
  std::mt19937 rng(24012);
  for (int iter = 0; iter < 30000; ++iter) {
    const double v = RandomValue(rng);
    const int size = 1 + static_cast<int>(rng() % 24);
    const int digits = static_cast<int>(rng() % 9);
    std::string want;
    const bool wantOk = RefFormatFixed(v, want, size, digits);
    // Bytes past the stated size hold a marker, and the first of them must still be there after
    // each call.
    std::vector<char> buffer(static_cast<size_t>(size) + 8, '#');
    const bool ok = JQFormatFixed(v, buffer.data(), size, digits);
    ASSERT_EQ(ok, wantOk) << v << " size " << size << " digits " << digits;
    ASSERT_EQ(std::string(buffer.data()), want) << v << " size " << size << " digits " << digits;
    ASSERT_EQ(buffer[static_cast<size_t>(size)], '#') << "wrote past the buffer";

    // Zero has no decimal logarithm, so the exponent below could not be computed.
    if (v == 0) continue;
    const int precision = 1 + static_cast<int>(rng() % 8);
    // Decimal exponent of the leading digit: 1234.5 gives 3 and 0.05 gives -2.
    const int e = static_cast<int>(std::floor(std::log10(std::fabs(v))));
    std::string wantFloat;
    bool wantFloatOk;
    // Exponents from -4 up to below the precision use the plain form. There the precision is
    // passed on as the limit on decimals, not on all digits.
    if (e >= -4 && e < precision) {
      wantFloatOk = RefFormatFixed(v, wantFloat, size, precision);
    } else {
      const std::string exponent = std::to_string(e < 0 ? -e : e);
      // The mantissa has to share the buffer with "e", the sign and the exponent digits, which are
      // not padded. For 1e+7 in 8 bytes that takes 3 and leaves 5 for the mantissa and its
      // terminator. One digit stands before the point, hence precision - 1 after it.
      wantFloatOk = RefFormatFixed(v * std::pow(10.0, -e), wantFloat, size - static_cast<int>(exponent.size()) - 2,
                                   precision - 1);
      if (wantFloatOk) wantFloat += std::string("e") + (e < 0 ? "-" : "+") + exponent;
    }
    std::fill(buffer.begin(), buffer.end(), '#');
    const bool okFloat = JQFormatFloat(v, buffer.data(), size, precision);
    ASSERT_EQ(okFloat, wantFloatOk) << v << " size " << size << " precision " << precision;
    // When the text does not fit, only the return value and the marker are compared, not what was
    // left in the buffer.
    if (wantFloatOk) {
      ASSERT_EQ(std::string(buffer.data()), wantFloat) << v << " size " << size;
    }
    ASSERT_EQ(buffer[static_cast<size_t>(size)], '#') << "wrote past the buffer";
  }
}

// ---- the string class ----

std::string Lower(std::string s) {
  // Touches the letters A to Z alone, so bytes from 0x80 up pass unchanged.
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

int Sign(int v) { return (v > 0) - (v < 0); }

std::string RandomText(std::mt19937& rng, int maxLength) {
  // '@' and '[' are the direct neighbours of A and Z and expose a case fold that reaches one too
  // far. The bytes from 0x80 up expose signed comparisons.
  static const char kChars[] = {'a', 'b', 'A', 'B', 'z', 'Z', ' ', '\t', ',', '\xC3', '\xA9', '\x80', '\xFF', '@', '['};
  std::string s(rng() % (maxLength + 1), ' ');
  for (auto& c : s) c = kChars[rng() % sizeof kChars];
  return s;
}

TEST(TextModel, StringSearchAndCompareMatchReference) {
  std::mt19937 rng(24009);
  for (int iter = 0; iter < 40000; ++iter) {
    const std::string a = RandomText(rng, 8), b = RandomText(rng, 3);
    const bool exact = rng() % 2;
    const cJQString sa(a.data(), static_cast<uint32>(a.size())), sb(b.data(), static_cast<uint32>(b.size()));
    // Ignoring case is modelled by folding both texts to lower case, and the direction matters for
    // ordering: 'Z' sorts before '[' exactly, but after it once folded.
    const std::string ha = exact ? a : Lower(a), hb = exact ? b : Lower(b);

    ASSERT_EQ(sa.Equals(sb, exact), ha == hb) << '"' << a << "\" \"" << b << '"';
    ASSERT_EQ(sa.EqualsChars(b.data(), static_cast<uint32>(b.size()), exact), ha == hb);
    const size_t m = std::min(a.size(), b.size());
    // The first differing byte decides, compared as unsigned. If there is none, the shorter text
    // sorts first.
    int cmp = 0;
    for (size_t i = 0; i < m && cmp == 0; ++i)
      cmp = static_cast<unsigned char>(ha[i]) - static_cast<unsigned char>(hb[i]);
    if (cmp == 0) cmp = static_cast<int>(a.size()) - static_cast<int>(b.size());
    ASSERT_EQ(Sign(sa.Compare(sb, exact)), Sign(cmp)) << '"' << a << "\" \"" << b << "\" " << exact;
    ASSERT_EQ(Sign(sa.CompareChars(b.data(), static_cast<uint32>(b.size()), exact)), Sign(cmp));
    // When one text is a prefix of the other, the result must be the length difference itself, not
    // just its sign.
    if (ha.compare(0, m, hb, 0, m) == 0) {
      ASSERT_EQ(sa.Compare(sb, exact), static_cast<int>(a.size()) - static_cast<int>(b.size()));
    }
    // The operator respects case whatever was drawn for exact.
    ASSERT_EQ(sa < sb, a < b);

    // Positions reach past the longest text of 8, and in a third of the cases the special "no
    // position" value is used. Started there, a forward search finds nothing, while a backward one
    // covers the whole text.
    const uint32 start = rng() % 3 ? rng() % 11 : kJQNpos;
    const size_t f = ha.find(hb, start == kJQNpos ? std::string::npos : start);
    ASSERT_EQ(sa.Find(sb, start, exact), f == std::string::npos ? -1 : static_cast<int>(f))
        << '"' << a << "\" \"" << b << "\" " << start;
    const size_t r = ha.rfind(hb, start == kJQNpos ? std::string::npos : start);
    ASSERT_EQ(sa.RFind(sb, start, exact), r == std::string::npos ? -1 : static_cast<int>(r))
        << '"' << a << "\" \"" << b << "\" " << start;
    ASSERT_EQ(sa.StartsWith(b.data(), static_cast<uint32>(b.size())), a.compare(0, b.size(), b) == 0);
    ASSERT_EQ(sa.EndsWith(b.data(), static_cast<uint32>(b.size())),
              a.size() >= b.size() && a.compare(a.size() - b.size(), b.size(), b) == 0);
  }
}

TEST(TextModel, StringEditingMatchesReference) {
  std::mt19937 rng(24010);
  for (int iter = 0; iter < 40000; ++iter) {
    const std::string a = RandomText(rng, 8), b = RandomText(rng, 4);
    // Can lie one past the end or further, which leads to the throwing branch; a position equal to
    // the length is still accepted.
    const uint32 pos = rng() % 10;
    const uint32 count = rng() % 4 ? rng() % 10 : kJQNpos;
    cJQString s(a.data(), static_cast<uint32>(a.size()));
    const cJQString o(b.data(), static_cast<uint32>(b.size()));
    const std::string ctx = '"' + a + "\" \"" + b + "\" " + std::to_string(pos) + " " + std::to_string(count);

    // Replace: as many bytes as the other text, fewer when this text ends first.
    if (pos <= a.size()) {
      std::string want = a;
      // The other text is written in full even when fewer bytes are left to cover, so the result
      // can grow: "XY" at position 2 of "abc" gives "abXY".
      want.replace(pos, std::min<size_t>(b.size(), a.size() - pos), b);
      cJQString t = s;
      t.Replace(pos, o);
      ASSERT_EQ(t.StdString(), want) << ctx;
      want = a;
      // A count that reaches past the end is cut to the remaining bytes: position 1 and count 9 in
      // "abc" replace two.
      const size_t cut = std::min<size_t>(count == kJQNpos ? a.size() : count, a.size() - pos);
      want.replace(pos, cut, b);
      t = s;
      t.ReplaceChars(pos, b.c_str(), count);
      ASSERT_EQ(t.StdString(), std::string(a).replace(pos, cut, b.c_str())) << ctx;
      want = a;
      want.insert(pos, b);
      t = s;
      t.Insert(pos, o);
      ASSERT_EQ(t.StdString(), want) << ctx;
      want = a;
      want.erase(pos, count == kJQNpos ? std::string::npos : count);
      t = s;
      t.Erase(pos, count);
      ASSERT_EQ(t.StdString(), want) << ctx;
      t = s;
      t.InsertChars(pos, b.data(), static_cast<uint32>(b.size()));
      ASSERT_EQ(t.StdString(), std::string(a).insert(pos, b)) << ctx;
      ASSERT_EQ(cJQString(s, pos, count).StdString(), a.substr(pos, count == kJQNpos ? std::string::npos : count))
          << ctx;
    } else {
      cJQString t = s;
      EXPECT_THROW(t.Insert(pos, o), std::out_of_range) << ctx;
      EXPECT_THROW(t.InsertChars(pos, "x", 1), std::out_of_range) << ctx;
      EXPECT_THROW(t.Erase(pos, count), std::out_of_range) << ctx;
      EXPECT_THROW(cJQString(s, pos, count), std::out_of_range) << ctx;
    }
    // Unlike the constructor with the same arguments, Substring gives an empty text for a position
    // past the end and does not throw.
    ASSERT_EQ(s.Substring(pos, count).StdString(),
              pos >= a.size() ? std::string() : a.substr(pos, count == kJQNpos ? std::string::npos : count))
        << ctx;
    ASSERT_EQ(s.Left(pos).StdString(), a.substr(0, pos));
    ASSERT_EQ(s.Right(pos).StdString(), pos >= a.size() ? a : a.substr(a.size() - pos));

    // Trimming removes runs of spaces and tabs only.
    size_t lb = a.find_first_not_of(" \t"), le = a.find_last_not_of(" \t");
    cJQString t = s;
    // Trimming changes the string in place as well as returning it, so t is copied from s again
    // before each variant.
    ASSERT_EQ(t.Trim().StdString(), lb == std::string::npos ? "" : a.substr(lb, le - lb + 1)) << ctx;
    t = s;
    ASSERT_EQ(t.TrimLeft().StdString(), lb == std::string::npos ? "" : a.substr(lb)) << ctx;
    t = s;
    ASSERT_EQ(t.TrimRight().StdString(), le == std::string::npos ? "" : a.substr(0, le + 1)) << ctx;

    // Case changes touch A-Z and a-z only in the default locale.
    t = s;
    ASSERT_EQ(t.MakeLower().StdString(), Lower(a)) << ctx;
    std::string up = a;
    for (auto& c : up)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    t = s;
    ASSERT_EQ(t.MakeUpper().StdString(), up) << ctx;

    // Token taking with a comma.
    {
      // Without a comma the whole text moves to out, the source is left empty and the call returns
      // false. That makes the last piece available, but a loop must not stop before using it.
      cJQString u = s, out;
      const size_t comma = a.find(',');
      const bool found = u.PopTokenChar(',', out);
      ASSERT_EQ(found, comma != std::string::npos) << ctx;
      ASSERT_EQ(out.StdString(), found ? a.substr(0, comma) : a) << ctx;
      ASSERT_EQ(u.StdString(), found ? a.substr(comma + 1) : "") << ctx;
    }
    {
      // Split drops commas before the token and the whole run after it: ",,a,,b" gives a and
      // leaves b, where PopTokenChar would give an empty token and leave ",a,,b". If there are
      // only commas, the source is emptied and the call returns false.
      cJQString u = s, out("prior");
      size_t front = a.find_first_not_of(',');
      const bool got = u.Split(',', out);
      if (front == std::string::npos) {
        ASSERT_FALSE(got) << ctx;
        ASSERT_EQ(u.StdString(), "") << ctx;
      } else {
        ASSERT_TRUE(got) << ctx;
        size_t endTok = a.find(',', front);
        ASSERT_EQ(out.StdString(), a.substr(front, endTok == std::string::npos ? std::string::npos : endTok - front))
            << ctx;
        size_t rest = endTok == std::string::npos ? a.size() : a.find_first_not_of(',', endTok);
        ASSERT_EQ(u.StdString(), rest == std::string::npos ? "" : a.substr(rest)) << ctx;
      }
    }
    {
      cJQString u = s;
      const size_t at = b.empty() ? std::string::npos : a.find(b);
      // Here a missing delimiter gives an empty token and leaves the source alone, the opposite of
      // PopTokenChar. An empty delimiter returns the whole text and still does not shorten the
      // source.
      cJQString token = u.PopToken(b.c_str());
      if (b.empty()) {
        ASSERT_EQ(token.StdString(), a);
        ASSERT_EQ(u.StdString(), a);
      } else if (at == std::string::npos) {
        ASSERT_EQ(token.StdString(), "") << ctx;
        ASSERT_EQ(u.StdString(), a) << ctx;
      } else {
        ASSERT_EQ(token.StdString(), a.substr(0, at)) << ctx;
        ASSERT_EQ(u.StdString(), a.substr(at + b.size())) << ctx;
      }
    }
  }
}

// A string padded with NUL bytes: Replace covers its whole length but writes
// only the text before its first NUL; texts given by pointer stop there too.
TEST(TextModel, EmbeddedNulStopsNulTerminatedTexts) {
  cJQString padded("XY");
  // Growing the string fills it with NUL bytes, which the comparison with "XY\0\0" below confirms.
  padded.Resize(4);
  ASSERT_EQ(padded.Length(), 4u);
  cJQString s("abcdef");
  // Four bytes, b to e, are covered but only two are written, so the text gets shorter.
  s.Replace(1, padded);
  EXPECT_EQ(s.StdString(), "aXYf");
  s = "abc";
  s.Replace(2, padded);  // this text ends first
  EXPECT_EQ(s.StdString(), "abXY");
  EXPECT_TRUE(padded.EqualsChars("XY\0\0", 4));
  // The C string ends after two bytes while the padded one counts four, so they differ, and the
  // longer one sorts after.
  EXPECT_FALSE(padded.EqualsCString("XY"));
  EXPECT_GT(padded.CompareCString("XY"), 0);
  EXPECT_EQ(padded.FindChars("Y"), 1);
}

TEST(TextModel, FormatAroundTheStackBuffer) {
  // The lengths sit closely around 256 and 512, where a switch from a fixed buffer to a larger one
  // would go wrong by one.
  for (int length : {0, 1, 254, 255, 256, 257, 511, 512, 4000}) {
    const std::string fill(static_cast<size_t>(length), 'q');
    cJQString s("old text");
    s.Format("%s", fill.c_str());
    ASSERT_EQ(s.StdString(), fill) << length;
    // Adds two characters to the fill, so 254 now gives exactly 256, and the previous result must
    // be replaced entirely.
    s.Format("%s|%d", fill.c_str(), 7);
    ASSERT_EQ(s.StdString(), fill + "|7") << length;
  }
}

}  // namespace
