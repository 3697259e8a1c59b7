// The stored forms of texture images, levels, material definitions and tag
// extensions checked against a second encoder and decoder written apart from
// the classes: seeded contents (every stored version, sizes and level counts
// at their edges, names and texts of every length class) are written and
// compared byte for byte, read back and compared field by field, and every
// truncation and seeded damage of them is refused with the object left as it
// was.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <random>

#include "framework/core/JQCOM.h"
#include "framework/core/JQNodeIds.h"
#include "scenegraph/core/SGBoundedNode.h"
#include "scenegraph/core/SGExtension.h"
#include "scenegraph/core/SGNodeCollectors.h"
#include "scenegraph/core/tests/sg_test_support.h"

namespace {

using namespace sgtest;

// ---------------------------------------------------------------- encoder

// Record bytes as the stored forms lay them out: little-endian words, texts
// with a base-128 length of any size.
struct Enc {
  std::string b;
  Enc& u8(uint8 v) {
    b.push_back(char(v));
    return *this;
  }
  Enc& u32(uint32 v) {
    // The lowest byte goes out first, so 0x11223344 is written as 44 33 22 11 whatever the byte
    // order of the machine running the test.
    for (int i = 0; i < 4; ++i) u8(uint8(v >> (8 * i)));
    return *this;
  }
  Enc& f32(float32 v) {
    uint32 bits;
    std::memcpy(&bits, &v, 4);
    return u32(bits);
  }
  // Seven bits go into each byte, lowest first, with the top bit set while more follow: 127 is the
  // single byte 7F, 128 is 80 01 and 300 is AC 02. The loop tests at its end so that a length of
  // zero still writes one byte.
  Enc& len(uint32 n) {
    do {
      u8(uint8((n & 0x7F) | (n > 0x7F ? 0x80 : 0)));
      n >>= 7;
    } while (n);
    return *this;
  }
  Enc& str(const std::string& s) {
    len(uint32(s.size()));
    b += s;
    return *this;
  }
  Enc& raw(const std::string& s) {
    b += s;
    return *this;
  }
  // The opening of a class block: class name, class id, version. A record nests them, the class's
  // own descriptor first and then that of its base, which is why block() follows desc() in the
  // records below.
  Enc& desc(const std::string& name, uint32 id, uint32 version) { return str(name).u32(id).u32(version); }
  Enc& block(const std::string& name) { return desc("cSGResource", 0, 2).str(name); }
};

// A failed write comes back as a marker text instead of an assertion, so the result can be
// compared like any other record and a failure shows up as a mismatch against real bytes.
std::string Written(cSGResource& r) {
  cSGMemoryWriter out;
  if (!r.Write(out)) return "<failed>";
  return out.mBytes;
}

// The result is what Read returned and nothing more; bytes left over after the record are not
// looked at here. The group is handed to the reader and matters for the material records, whose
// texture names depend on it.
bool ReadInto(cSGResource& r, const std::string& bytes, uint32 group = 0) {
  cSGMemoryReader in(reinterpret_cast<const uint8*>(bytes.data()), bytes.size(), group);
  return r.Read(in);
}

std::string Text(std::mt19937& rng, size_t n, const char* alphabet = "abcdefghijKLMNOP_0123") {
  // The alphabet ends at its first zero byte, so no text made here contains one and c_str()
  // carries it whole. Bytes are drawn singly: an alphabet holding a two-byte character can yield
  // half of it, which the stored forms must carry unchanged.
  const size_t k = std::strlen(alphabet);
  std::string s;
  for (size_t i = 0; i < n; ++i) s.push_back(alphabet[rng() % k]);
  return s;
}

// Lengths around the one-byte and two-byte base-128 limits.
size_t TextLength(std::mt19937& rng) {
  static const size_t kLengths[] = {0, 1, 2, 7, 126, 127, 128, 129, 200, 300};
  return kLengths[rng() % std::size(kLengths)];
}

// Comparing bits instead of values tells -0.0 from 0.0 and would also match a NaN with itself, so
// a value changed on its way through the record can't pass as equal.
uint32 Bits(float32 v) {
  uint32 b;
  std::memcpy(&b, &v, 4);
  return b;
}

// ---------------------------------------------------------------- images

// Pitch and byte size of a level as the format table gives them.
uint32 RefPitch(uint32 f, uint32 w) {
  // Width in blocks of four pixels, rounded up: 1 to 4 pixels give 1 block, 5 give 2 and 12 give
  // 3. The width must be at least 1, since w - 1 wraps at zero.
  const uint32 blocks = ((w - 1) >> 2) + 1;
  switch (f) {
    case 1: return 4 * w;
    case 2: case 9: return 3 * w;
    case 3: case 6: return w;
    case 7: return 2 * w;
    case 4: return 8 * blocks;
    case 5: case 8: return 16 * blocks;
    default: return 0;
  }
}
// For the block formats the pitch covers a row of blocks, so the height is counted in blocks as
// well. A 5x3 level takes 16 * 1 = 16 bytes in format 4, but 20 * 3 = 60 in format 1.
uint32 RefSize(uint32 f, uint32 w, uint32 h) {
  const bool block = f == 4 || f == 5 || f == 8;
  return RefPitch(f, w) * (block ? ((h - 1) >> 2) + 1 : h);
}
bool Pow2(uint32 v) { return (v & (v - 1)) == 0; }
// The first level is added before any test, so a count of 0 still gives one. Halving stops at 1x1,
// at the count, or at once when a side is no power of two: 16x2 with count 6 gives 16x2, 8x1, 4x1,
// 2x1 and 1x1, while 6x4 gives itself alone.
std::vector<std::pair<uint32, uint32>> RefChain(uint32 w, uint32 h, uint32 count) {
  std::vector<std::pair<uint32, uint32>> out;
  for (;;) {
    out.push_back({w, h});
    if (out.size() >= count || !Pow2(w) || !Pow2(h) || (w <= 1 && h <= 1)) break;
    w = std::max(w >> 1, 1u);
    h = std::max(h >> 1, 1u);
  }
  return out;
}

struct MLevel {
  uint32 w = 0, h = 0;
  std::string bytes;
  std::string name;  // stored by name when not empty
};
struct MElement {
  std::vector<MLevel> levels;  // level 0 first
  // These defaults do work: RefImageRead leaves the colour white for records below version 6, and
  // the amplitude it gives records below version 8 is the same 10.
  uint8 colour[4] = {255, 255, 255, 255};
  float32 amplitude = 10.0f;
};
struct MImage {
  std::string name;
  uint32 format = 0;
  float32 aux = 1.0f;
  uint32 current = 0;
  std::string text;
  std::vector<MElement> elements;
};

// The header's size and level count come from the current element, not from element 0. Below
// version 9 the elements carry no count or sizes of their own, so such a record can be read back
// only if every element is as long as the current one.
std::string RefImageRecord(const MImage& m, uint32 v = 9, uint32 clsid = kClsidImageData) {
  const MElement& cur = m.elements[m.current];
  Enc e;
  e.desc("cImageData", clsid, v).block(m.name);
  e.u32(cur.levels[0].w).u32(cur.levels[0].h).u32(m.format).u32(uint32(cur.levels.size())).f32(m.aux);
  e.u32(uint32(m.elements.size())).u32(m.current);
  if (v >= 7) e.str(m.text);
  for (const MElement& el : m.elements) {
    if (v >= 9) {
      e.u32(uint32(el.levels.size()));
      // From version 9 on, levels are stored smallest first, each behind a flag byte: 1 for a
      // name, 0 for a size and the bytes. Testing before the decrement lets the unsigned index
      // reach 0 without wrapping. The older form below stores the largest level first.
      for (size_t i = el.levels.size(); i-- > 0;) {
        const MLevel& l = el.levels[i];
        if (!l.name.empty())
          e.u8(1).str(l.name);
        else
          e.u8(0).u32(uint32(l.bytes.size())).raw(l.bytes);
      }
    } else {
      e.u32(0xA5A5A5A5);  // not read
      for (const MLevel& l : el.levels) e.raw(l.bytes);
    }
    // Channel 0 sits in the highest byte of the word, so in the little-endian record channel 3
    // comes first and channel 0 last.
    if (v >= 6) e.u32(uint32(el.colour[0]) << 24 | uint32(el.colour[1]) << 16 | uint32(el.colour[2]) << 8 | el.colour[3]);
    if (v >= 8) e.f32(el.amplitude);
  }
  return e.b;
}

// What a record of the model reads as without a size reduction: chains
// rebuilt from the current element's level 0 and count, each element filled
// from its smallest stored level up, the current element 0.
MImage RefImageRead(const MImage& m, uint32 v) {
  MImage r;
  r.name = m.name;
  r.format = m.format;
  r.aux = m.aux;
  r.text = v >= 7 ? m.text : "";
  const MElement& cur = m.elements[m.current];
  // One chain serves all elements, so an element that had dropped more or fewer levels than the
  // current one changes its length when read.
  const auto chain = RefChain(cur.levels[0].w, cur.levels[0].h, uint32(cur.levels.size()));
  for (const MElement& el : m.elements) {
    MElement out;
    for (auto [w, h] : chain) out.levels.push_back({w, h, std::string(RefSize(m.format, w, h), '\0'), ""});
    const size_t n = out.levels.size(), c = el.levels.size();
    // Levels are matched from the small end. With a chain of 8, 4, 2, an element stored as 16, 8,
    // 4, 2 loses its 16, and one stored as 4, 2 fills the last two places and keeps zero bytes in
    // the level of size 8.
    for (size_t i = 0; i < std::min(n, c); ++i) out.levels[n - 1 - i].bytes = el.levels[c - 1 - i].bytes;
    if (v >= 6) std::copy(el.colour, el.colour + 4, out.colour);
    out.amplitude = v >= 8 ? el.amplitude : 10.0f;
    r.elements.push_back(out);
  }
  return r;
}

// Walks the image through its elements and leaves element 0 current. Callers that write the image
// afterwards depend on that, because the record stores the current element. A failed ASSERT leaves
// this helper alone; the calling test goes on.
void ExpectImage(cImageData& image, const MImage& m) {
  EXPECT_STREQ(image.GetResourceName(), m.name.c_str());
  EXPECT_EQ(image.GetFormat(), m.format);
  EXPECT_EQ(Bits(image.GetAuxValue()), Bits(m.aux));
  EXPECT_EQ(image.GetText() ? std::string(image.GetText()) : std::string(), m.text);
  ASSERT_EQ(image.GetElementCount(), m.elements.size());
  for (uint32 e = 0; e < m.elements.size(); ++e) {
    SCOPED_TRACE(e);
    image.SetCurrentElement(e);
    const MElement& el = m.elements[e];
    ASSERT_EQ(image.GetLevelCount(), el.levels.size());
    uint32 total = 0;
    for (uint32 i = 0; i < el.levels.size(); ++i) {
      const MLevel& l = el.levels[i];
      EXPECT_EQ(image.GetWidth(i), l.w) << i;
      EXPECT_EQ(image.GetHeight(i), l.h) << i;
      EXPECT_EQ(image.GetPitch(i), RefPitch(m.format, l.w)) << i;
      ASSERT_EQ(image.GetLevelByteCount(i), l.bytes.size()) << i;
      EXPECT_EQ(std::memcmp(image.GetLevelData(i), l.bytes.data(), l.bytes.size()), 0) << i;
      total += uint32(l.bytes.size());
    }
    EXPECT_EQ(image.GetTotalByteCount(), total);
    float32 c[4];
    image.GetColor(c);
    // The expected value is a double quotient and the channel a float, so they are compared within
    // a tolerance instead of bit for bit.
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(c[k], el.colour[k] / 255.0, 1e-6) << k;
    EXPECT_EQ(Bits(image.GetNormalMapAmplitude()), Bits(el.amplitude));
  }
  image.SetCurrentElement(0);
}

// The powers of two give chains of levels; 3, 5, 6 and 12 end the chain at one level, and the
// first three of these also leave a partly filled block in the block formats.
const uint32 kSides[] = {1, 2, 4, 8, 16, 3, 5, 6, 12};

// A seeded image built through the image's own operations, and its model.
// `full` keeps every element's whole chain and stores nothing by name (the
// form every older version can hold).
std::pair<cJQRefPtr<cImageData>, MImage> SeededImage(std::mt19937& rng, bool full, cJQDBSegment* segment,
                                                     uint32 seed) {
  // What a seed stands for is fixed by the order of the draws. Adding, removing or moving a call
  // of rng() gives every later value of that seed a new content.
  MImage m;
  m.format = 1 + rng() % 9;
  const uint32 w = kSides[rng() % std::size(kSides)], h = kSides[rng() % std::size(kSides)];
  const uint32 count = rng() % 7;  // 0 still makes one level
  const uint32 elements = rng() % 3 == 0 ? 6 : 1 + rng() % 6;
  // Negative zero, a denormal and a very large value are among these so that a conversion on the
  // way into or out of the record shows in the bit comparison.
  static const float32 kFloats[] = {1.0f, 0.0f, -0.0f, 0.25f, -3.5f, 1e30f, 1e-42f, 65504.0f};
  m.aux = kFloats[rng() % std::size(kFloats)];
  m.name = Text(rng, TextLength(rng));
  m.text = Text(rng, TextLength(rng));
  cJQRefPtr<cImageData> image;
  image.Attach(static_cast<cImageData*>(SGCreateCoreObject(kClsidImageData)));
  image->Init(w, h, count, m.format, m.aux, elements);
  const auto chain = RefChain(w, h, count);
  for (uint32 e = 0; e < elements; ++e) {
    image->SetCurrentElement(e);
    MElement el;
    // The drop is smaller than the chain's length, so at least one level stays. Elements drop
    // different amounts, which is what makes their chains differ in a version 9 record.
    const uint32 drop = full ? 0 : rng() % uint32(chain.size());
    image->DropLargestLevels(drop);
    for (size_t i = drop; i < chain.size(); ++i) {
      MLevel l{chain[i].first, chain[i].second, {}, {}};
      l.bytes.resize(RefSize(m.format, l.w, l.h));
      for (char& c : l.bytes) c = char(rng());
      // After the drop the image numbers its levels from the largest one left: with a chain of
      // five and a drop of two, chain level 2 is the image's level 0.
      const uint32 at = uint32(i - drop);
      std::memcpy(image->GetLevelData(at), l.bytes.data(), l.bytes.size());
      if (!full && segment && rng() % 5 == 0) {
        // Seed, element and level are all part of the name, so no two levels of the test get the
        // same one in the shared segment.
        l.name = "lvl" + std::to_string(seed) + "_" + std::to_string(e) + "_" + std::to_string(i) + "_lifo";
        EXPECT_TRUE(image->GetLevelResource(at)->SetResourceName(l.name.c_str(), segment));
        image->SetLevelStoredByName(at, true);
      }
      el.levels.push_back(l);
    }
    float32 colour[4];
    for (int k = 0; k < 4; ++k) {
      // The byte is drawn first and the channel made from it, so the model knows the stored byte
      // exactly. This needs the round trip from byte to channel and back to be exact, which the
      // colour test checks for all 256 values.
      el.colour[k] = uint8(rng());
      colour[k] = SGByteToChannel(el.colour[k]);
    }
    image->SetColor(colour);
    el.amplitude = kFloats[rng() % std::size(kFloats)];
    image->SetNormalMapAmplitude(el.amplitude);
    m.elements.push_back(el);
  }
  m.current = rng() % elements;
  // The loop above moved the current element to the last one. It has to be set again here, because
  // the header of the record is taken from it.
  image->SetCurrentElement(m.current);
  image->SetText(m.text.c_str());
  image->SetResourceName(m.name.c_str(), nullptr);
  return {image, m};
}

// An image that a failed read must leave as it is.
cJQRefPtr<cImageData> Bystander() {
  // Size, aux value, text, name, current element and pixels are set to recognisable values, so a
  // refused read that had already stored part of its record would change the bytes written
  // afterwards. The content is the same for each call, which lets the damage test compare a fresh
  // one with bytes taken from another.
  cJQRefPtr<cImageData> image;
  image.Attach(static_cast<cImageData*>(SGCreateCoreObject(kClsidImageData)));
  image->Init(4, 2, 2, kImageFormatR8G8B8, 0.5f, 2);
  std::fill_n(image->GetLevelData(0), image->GetLevelByteCount(0), 0x3C);
  image->SetText("before");
  image->SetCurrentElement(1);
  image->SetResourceName("bystander_txtr", nullptr);
  return image;
}

TEST_F(SceneGraphTest, SeededImagesWriteAndReadAsTheReferenceSays) {
  for (uint32 seed = 1; seed <= 120; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    auto [image, m] = SeededImage(rng, false, mSegment, seed);
    const std::string stored = Written(*image);
    // A failure names the format and the size of element 0, the first things needed to find the
    // branch of RefPitch that disagrees.
    ASSERT_EQ(stored, RefImageRecord(m)) << "format " << m.format << " " << m.elements[0].levels[0].w << "x"
                                         << m.elements[0].levels[0].h;
    // Both the image's own bytes and the reference's read to what the
    // reference reader says.
    const MImage expected = RefImageRead(m, 9);
    cJQRefPtr<cImageData> back;
    back.Attach(static_cast<cImageData*>(SGCreateCoreObject(kClsidImageData)));
    ASSERT_TRUE(ReadInto(*back, stored));
    ExpectImage(*back, expected);
    bool byName = false;
    for (const MElement& el : m.elements)
      for (const MLevel& l : el.levels) byName |= !l.name.empty();
    // The model read back carries no level names, so its record holds the bytes of every level. It
    // can be compared with what the image writes only when no level was stored by name.
    if (!byName) {
      EXPECT_EQ(Written(*back), RefImageRecord(expected));
    }
    // A newer stored version reads as version 9 does; the class id is not
    // looked at.
    cJQRefPtr<cImageData> newer;
    newer.Attach(static_cast<cImageData*>(SGCreateCoreObject(kClsidImageData)));
    ASSERT_TRUE(ReadInto(*newer, RefImageRecord(m, 10, 0)));
    ExpectImage(*newer, expected);
  }
}

TEST_F(SceneGraphTest, SeededImagesOfEveryOlderVersionRead) {
  for (uint32 seed = 1; seed <= 60; ++seed) {
    std::mt19937 rng(1000 + seed);
    auto [image, m] = SeededImage(rng, true, nullptr, seed);
    for (uint32 v = 5; v <= 8; ++v) {
      // The trace number holds both values: 128 is seed 12 with version 8.
      SCOPED_TRACE(seed * 10 + v);
      cJQRefPtr<cImageData> back;
      back.Attach(static_cast<cImageData*>(SGCreateCoreObject(kClsidImageData)));
      ASSERT_TRUE(ReadInto(*back, RefImageRecord(m, v)));
      const MImage expected = RefImageRead(m, v);
      ExpectImage(*back, expected);
      // The image writes version 9 whatever version it was read from, so the colour and amplitude
      // an old record lacked now appear with their defaults.
      EXPECT_EQ(Written(*back), RefImageRecord(expected));
    }
  }
}

// Loading with a reduction of R levels, as the loading steps read: more
// levels than R keep the N - R smallest (none dropped from an image of at
// most 1024 pixels); fewer give one level resampled from the smallest (the
// largest for a small image) to that size halved R times, except that an
// older record of one level keeps its size. Only whole chains (every element
// as long as the current one) are used here.
struct ReducedShape {
  // The expected size and level count after loading, and which level of the model the first one
  // left corresponds to. exactBytes is false where the level was resampled, since the model
  // predicts its size but not its pixels.
  uint32 w, h, levels, firstModelLevel;
  bool exactBytes;
};
// With 64x64 and 7 levels, a reduction of 2 leaves 16x16 and 5 levels starting at model level 2.
// With 32x32, exactly 1024 pixels, the reduction becomes 0 and all 6 levels stay.
ReducedShape RefReduced(const MImage& m, uint32 v, uint32 R) {
  const MElement& cur = m.elements[m.current];
  const uint32 W = cur.levels[0].w, H = cur.levels[0].h, N = uint32(cur.levels.size());
  const bool small = uint64(W) * H <= 1024;
  if (N > R) {
    if (small) R = 0;
    return {cur.levels[R].w, cur.levels[R].h, N - R, R, true};
  }
  // Reached when the reduction is at least the number of levels. 128x48 has one level, so with a
  // reduction of 1 it becomes 64x24 from a version 9 record and stays 128x48 from a version 8 one.
  const uint32 kept = small ? 0 : N - 1;  // the level read and resampled
  // Shifting a 32-bit value by 32 or more is undefined and the test uses a reduction of 40, so the
  // shift is held at 31. A side that would become 0 is kept at 1.
  uint32 w = std::max(cur.levels[kept].w >> std::min(R, 31u), 1u), h = std::max(cur.levels[kept].h >> std::min(R, 31u), 1u);
  if (v < 9 && kept == 0) {
    w = W;
    h = H;
  }
  // A level that keeps its size is compared byte for byte only in A8R8G8B8; in the other formats
  // the model makes no claim about its pixels.
  return {w, h, 1, kept, w == cur.levels[kept].w && h == cur.levels[kept].h && m.format == kImageFormatA8R8G8B8};
}

TEST_F(SceneGraphTest, SeededReductionsOnLoadKeepTheLevelsTheReferenceSays) {
  // 32x32 lies exactly on the limit of 1024 pixels, 64x64 and 128x128 beyond it, and 48 gives
  // images of a single level.
  const uint32 sides[] = {1, 16, 32, 64, 128, 48};
  for (uint32 seed = 1; seed <= 80; ++seed) {
    std::mt19937 rng(1500 + seed);
    MImage m;
    // Half of the seeds use A8R8G8B8, because it is the one format in which a resampled level of
    // unchanged size has its bytes checked.
    m.format = rng() % 2 ? uint32(kImageFormatA8R8G8B8) : 1 + rng() % 9;
    const uint32 w = sides[rng() % std::size(sides)], h = sides[rng() % std::size(sides)];
    const uint32 count = rng() % 9;
    const uint32 elements = 1 + rng() % 6;
    cJQRefPtr<cImageData> image;
    image.Attach(static_cast<cImageData*>(SGCreateCoreObject(kClsidImageData)));
    image->Init(w, h, count, m.format, 1.0f, elements);
    for (uint32 e = 0; e < elements; ++e) {
      MElement el;
      for (auto [lw, lh] : RefChain(w, h, count)) {
        MLevel l{lw, lh, std::string(RefSize(m.format, lw, lh), '\0'), ""};
        for (char& c : l.bytes) c = char(rng());
        el.levels.push_back(l);
      }
      for (uint8& c : el.colour) c = uint8(rng());
      el.amplitude = float32(rng() % 100);
      m.elements.push_back(el);
    }
    m.current = rng() % elements;
    const uint32 N = uint32(m.elements[0].levels.size());
    // N - 1 leaves a single level of a larger image, N and N + 1 leave none and force the
    // resampled case, and 31 and 40 lie on both sides of the shift limit.
    for (uint32 R : {N > 1 ? N - 1 : 0u, N, N + 1, 1u, 31u, 40u}) {
      for (uint32 v : {8u, 9u}) {
        SCOPED_TRACE(testing::Message() << "seed " << seed << " v" << v << " R" << R << " " << w << "x" << h << " n" << N);
        // The override belongs to the class, not to one image, so it holds for any image read
        // while it is set. It goes back to 0 before the result is asserted, because a failed
        // ASSERT leaves the test at once and would carry the reduction into later tests.
        cImageData::SetSizeReductionOverride(sint32(R));
        cJQRefPtr<cImageData> back;
        back.Attach(static_cast<cImageData*>(SGCreateCoreObject(kClsidImageData)));
        const bool read = ReadInto(*back, RefImageRecord(m, v));
        cImageData::SetSizeReductionOverride(0);
        ASSERT_TRUE(read);
        const ReducedShape shape = RefReduced(m, v, R);
        ASSERT_EQ(back->GetElementCount(), elements);
        for (uint32 e = 0; e < elements; ++e) {
          back->SetCurrentElement(e);
          const MElement& el = m.elements[e];
          ASSERT_EQ(back->GetLevelCount(), shape.levels) << e;
          EXPECT_EQ(back->GetWidth(0), shape.w) << e;
          EXPECT_EQ(back->GetHeight(0), shape.h) << e;
          // Level i of the loaded image is compared with level firstModelLevel + i of the model;
          // the loop does not run at all when the bytes can't be predicted.
          for (uint32 i = 0; i < shape.levels && shape.exactBytes; ++i) {
            const std::string& want = el.levels[shape.firstModelLevel + i].bytes;
            ASSERT_EQ(back->GetLevelByteCount(i), want.size()) << e << " " << i;
            EXPECT_EQ(std::memcmp(back->GetLevelData(i), want.data(), want.size()), 0) << e << " " << i;
          }
          // The colour and amplitude after each element read right.
          float32 c[4];
          back->GetColor(c);
          for (int k = 0; k < 4; ++k) EXPECT_NEAR(c[k], el.colour[k] / 255.0, 1e-6) << e;
          EXPECT_EQ(back->GetNormalMapAmplitude(), el.amplitude) << e;
        }
      }
    }
  }
}

TEST_F(SceneGraphTest, ImageColourChannelsAreStoredClampedAndReadBackAsTheyWereStored) {
  struct Case {
    float32 value;
    uint8 stored;
  } cases[] = {{0.0f, 0}, {-0.5f, 0}, {NAN, 0}, {1.0f, 255}, {1.5f, 255}, {0.5f, 128}, {1e30f, 255}};
  // The interesting rows are NaN, which must be stored as 0 instead of an arbitrary byte, and 0.5,
  // where 0.5 * 255 = 127.5 goes up to 128.
  for (const Case& c : cases) {
    cJQRefPtr<cImageData> image(new cImageData());
    image->Init(1, 1, 1, kImageFormatA8, 1.0f, 1);
    const float32 colour[4] = {c.value, c.value, c.value, c.value};
    image->SetColor(colour);
    const std::string stored = Written(*image);
    ASSERT_GE(stored.size(), 8u);
    // The record ends with the colour word and the amplitude, four bytes each, so the eighth byte
    // from the end is the first of the colour. The four channels are equal here, so it does not
    // matter which one it is.
    EXPECT_EQ(uint8(stored[stored.size() - 8]), c.stored) << c.value;
  }
  // Every stored byte reads back to a value that is stored as the same byte.
  for (uint32 b = 0; b < 256; ++b) EXPECT_EQ(SGChannelToByte(SGByteToChannel(uint8(b))), b);
}

TEST_F(SceneGraphTest, TruncatedAndDamagedImageRecordsLeaveTheImageAsItWas) {
  auto target = Bystander();
  const std::string before = Written(*target);
  for (uint32 seed = 1; seed <= 30; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(2000 + seed);
    // Older versions hold only whole chains.
    const bool full = seed % 2 == 0;
    auto [image, m] = SeededImage(rng, full, nullptr, seed);
    // Version 5 has neither text, colour nor amplitude, version 7 has the first two, and version 9
    // adds the amplitude and the separately sized levels, so the cuts fall in three different
    // layouts.
    for (uint32 v : {5u, 7u, 9u}) {
      if (!full && v < 9) continue;
      const std::string stored = RefImageRecord(m, v);
      // Records of up to 600 bytes are cut at each position and longer ones at about 300 to 600
      // positions, which keeps the test quick. The cut stops short of the full length, so each
      // prefix tried is incomplete and must be refused.
      const size_t step = stored.size() > 600 ? stored.size() / 300 : 1;
      for (size_t cut = 0; cut < stored.size(); cut += step) {
        ASSERT_FALSE(ReadInto(*target, stored.substr(0, cut))) << "v" << v << " cut at " << cut;
        ASSERT_EQ(Written(*target), before) << "v" << v << " cut at " << cut;
      }
      // Seeded damage: a read either fails and leaves the image alone, or
      // gives an image that writes and reads back to itself.
      for (int k = 0; k < 40; ++k) {
        std::string damaged = stored;
        const size_t at = rng() % damaged.size();
        // Either one byte gets a drawn value, which may be the one it had, or up to four bytes
        // become FF, which turns counts and lengths into very large numbers.
        if (rng() % 2)
          damaged[at] = char(rng());
        else
          for (size_t i = at; i < std::min(at + 4, damaged.size()); ++i) damaged[i] = '\xFF';
        // A read that succeeds changes the image, so each damaged record gets an image of its own.
        // It starts out equal to the target, which is why the bytes taken from the target serve as
        // its reference.
        cJQRefPtr<cImageData> probe = Bystander();
        if (!ReadInto(*probe, damaged)) {
          ASSERT_EQ(Written(*probe), before) << "damage at " << at;
          continue;
        }
        // There is no model for a damaged record that happens to read. What can be asked of it is
        // that the image writes, that its record reads, and that writing once more gives the same
        // bytes.
        const std::string again = Written(*probe);
        ASSERT_NE(again, "<failed>");
        cJQRefPtr<cImageData> twice = Bystander();
        ASSERT_TRUE(ReadInto(*twice, again));
        EXPECT_EQ(Written(*twice), again);
      }
    }
  }
}

TEST_F(SceneGraphTest, LyingCountsInImageAndLevelRecordsAreRefusedWithoutTheirMemory) {
  // Builds a valid record up to and including the empty text, with the elements left for the case
  // to add. Its last byte is the text's length of zero; the text length case cuts that byte off
  // and puts FF FF FF FF 0F there, which is 0xFFFFFFFF.
  auto header = [](uint32 w, uint32 h, uint32 n, uint32 e) {
    Enc b;
    b.desc("cImageData", kClsidImageData, 9).block("x");
    b.u32(w).u32(h).u32(kImageFormatA8R8G8B8).u32(n).f32(1).u32(e).u32(0).str("");
    return b;
  };
  // In the skipped level case the header allows one level but the element stores two. The smaller
  // comes first with its 64 bytes, so the absurd size belongs to the level beyond the chain, which
  // has to be checked even though its pixels are not wanted.
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"largest chain of six elements, no bytes", header(8192, 8192, 14, 6).b},
      {"stored level count", header(4, 4, 1, 1).u32(0xFFFFFFFF).b},
      {"text length", Enc(header(4, 4, 1, 1)).b.substr(0, header(4, 4, 1, 1).b.size() - 1) + "\xFF\xFF\xFF\xFF\x0F"},
      {"name length", Enc().desc("cImageData", kClsidImageData, 9).desc("cSGResource", 0, 2).raw("\xFF\xFF\xFF\xFF\x0F").b},
      {"skipped level size", header(4, 4, 1, 1).u32(2).u8(0).u32(64).raw(std::string(64, 'p')).u8(0).u32(0xFFFFFFF0).b},
      {"length of six bytes", Enc().raw("\xFF\xFF\xFF\xFF\xFF\x01").b},
  };
  auto target = Bystander();
  const std::string before = Written(*target);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(ReadInto(*target, c.bytes));
    EXPECT_EQ(Written(*target), before);
  }
  cJQRefPtr<cLevelInfo> level(cLevelInfo::Make(2, 2, kImageFormatA8R8G8B8));
  std::fill(level->mBytes.begin(), level->mBytes.end(), 0x77);
  level->SetResourceName("keep_lifo", nullptr);
  const std::string levelBefore = Written(*level);
  Enc lying;
  // Width, height and pitch agree with each other, but the byte size claims 0xFFFFFFFF where a 2x2
  // level of this format has 16, and four bytes follow.
  lying.desc("cLevelInfo", kClsidLevelInfo, 9).block("other_lifo").u32(2).u32(2).u32(8).u32(0xFFFFFFFF).raw("abcd");
  EXPECT_FALSE(ReadInto(*level, lying.b));
  EXPECT_EQ(Written(*level), levelBefore);
}

TEST_F(SceneGraphTest, SeededLevelRecordsMatchTheReferenceAndCutsLeaveTheLevel) {
  cJQRefPtr<cLevelInfo> target(cLevelInfo::Make(2, 1, kImageFormatA8));
  target->SetResourceName("target_lifo", nullptr);
  const std::string before = Written(*target);
  for (uint32 seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(3000 + seed);
    const uint32 f = 1 + rng() % 9, w = kSides[rng() % std::size(kSides)], h = kSides[rng() % std::size(kSides)];
    cJQRefPtr<cLevelInfo> level(cLevelInfo::Make(w, h, f));
    // Pitch and size are compared with the format table before anything is written, so an error in
    // the sizes is told apart from one in the record.
    EXPECT_EQ(level->mnPitch, RefPitch(f, w));
    EXPECT_EQ(level->mnByteSize, RefSize(f, w, h));
    ASSERT_EQ(level->mBytes.size(), RefSize(f, w, h));
    for (uint8& b : level->mBytes) b = uint8(rng());
    const std::string name = Text(rng, TextLength(rng));
    level->SetResourceName(name.c_str(), nullptr);
    const std::string pixels(level->mBytes.begin(), level->mBytes.end());
    Enc ref;
    // A level stored as a record of its own carries its pitch and byte size besides width and
    // height, unlike the levels inside an image record, which carry the byte size alone.
    ref.desc("cLevelInfo", kClsidLevelInfo, 9).block(name).u32(w).u32(h).u32(RefPitch(f, w)).u32(RefSize(f, w, h)).raw(pixels);
    const std::string stored = Written(*level);
    ASSERT_EQ(stored, ref.b);
    cJQRefPtr<cLevelInfo> back(new cLevelInfo());
    ASSERT_TRUE(ReadInto(*back, stored));
    EXPECT_EQ(Written(*back), stored);
    EXPECT_STREQ(back->GetResourceName(), name.c_str());
    EXPECT_FALSE(back->IsStoredByName());
    // The step is at least 1 and grows with the record, so a level gets about 200 cuts at most
    // whatever its size.
    for (size_t cut = 0; cut < stored.size(); cut += 1 + stored.size() / 200) {
      ASSERT_FALSE(ReadInto(*target, stored.substr(0, cut))) << cut;
      ASSERT_EQ(Written(*target), before) << cut;
    }
  }
}

// ---------------------------------------------------------------- materials

bool ByteLess(const std::string& a, const std::string& b) {
  // Bytes are compared as unsigned values, so a name beginning with C3 sorts after "a", and "Z"
  // before "_" before "a". Where char is signed, comparing plain chars would put C3 first and the
  // expected order would differ.
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return uint8(x) < uint8(y); });
}

bool EqualsNoCase(const std::string& a, const char* b) {
  if (a.size() != std::strlen(b)) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(uint8(a[i])) != std::tolower(uint8(b[i]))) return false;
  return true;
}

// The last "!" counts, so "a!b!c" gives "c" and "#0x7f00abcd!wood_txtr" gives "wood_txtr". A value
// beginning with "##" is returned whole, even if it holds a "!".
std::string AfterGroup(const std::string& v) {
  if (v.compare(0, 2, "##") == 0) return v;
  const size_t bang = v.rfind('!');
  return bang == std::string::npos ? v : v.substr(bang + 1);
}

// An existing group is replaced, not doubled. Group 1 turns "wood_txtr" into
// "#0x00000001!wood_txtr"; groups 0 and 0x1C0532FA take the prefix away and add none. The prefix
// has 12 characters, so the buffer of 16 is large enough.
std::string WithGroup(const std::string& v, uint32 g) {
  if (v.compare(0, 2, "##") == 0) return v;
  const std::string rest = AfterGroup(v);
  if (g == 0 || g == 0x1C0532FA) return rest;
  char head[16];
  std::snprintf(head, sizeof head, "#0x%08x!", g);
  return head + rest;
}

// Turns the blank-separated form into the comma form: "(1 2 3)" becomes "1,2,3". Only the first
// blank of a run is replaced, so "[0.5  1]" becomes "0.5, 1", and outer blanks stay, so "( 1  2 )"
// becomes " 1, 2 ". Values with a comma or shorter than five characters, such as "(12)", stay as
// they are, and the two brackets need not match.
std::string OldVector(const std::string& v) {
  if (v.size() < 5 || (v.front() != '(' && v.front() != '[') || (v.back() != ')' && v.back() != ']') ||
      v.find(',') != std::string::npos)
    return v;
  std::string s = v.substr(1, v.size() - 2);
  size_t at = s.find_first_not_of(' ');
  while (at != std::string::npos) {
    const size_t blank = s.find(' ', at);
    if (blank == std::string::npos) break;
    const size_t next = s.find_first_not_of(' ', blank);
    if (next == std::string::npos) break;
    s[blank] = ',';
    at = next;
  }
  return s;
}

struct MMaterial {
  std::string name, definition;
  std::vector<std::pair<std::string, std::string>> parameters;
  std::vector<std::string> textures;
};

// Versions below 8 hold one extra text, and textures are stored from version 9 on. Version 11
// stores values without their group, while older versions store them as they stand. The older
// records carry an arbitrary class id, so reading them also shows that it is not checked.
std::string RefMaterialRecord(const MMaterial& m, uint32 v, const std::string& resourceName) {
  Enc e;
  e.desc("cMaterialDefinition", v == 11 ? kClsidMaterialDefinition : 0x1234, v).block(resourceName);
  e.str(m.name);
  if (v < 8) e.str("dropped text");
  e.str(m.definition).u32(uint32(m.parameters.size()));
  for (const auto& [n, value] : m.parameters) e.str(n).str(v == 11 ? AfterGroup(value) : value);
  if (v >= 9) {
    e.u32(uint32(m.textures.size()));
    for (const std::string& t : m.textures) e.str(t);
  }
  return e.b;
}

std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(uint8(c)));
  return s;
}

// The steps depend on their order: the group is removed or set first and the old vector form
// converted after it. Sorting is done for versions below 10 only; records from version 10 on are
// taken in the order they are stored in, and must come sorted for the lookup by name to work.
MMaterial RefMaterialRead(const MMaterial& m, uint32 v, uint32 group) {
  MMaterial r;
  r.name = Lower(m.name);
  r.definition = m.definition;
  for (const auto& [n, stored] : m.parameters) {
    std::string value = v == 11 ? AfterGroup(stored) : stored;
    // The group of the reader is applied to the parameter named textureName, in any case, and to
    // no other; with group 0 the value keeps what it has.
    if (group != 0 && EqualsNoCase(n, "textureName")) value = WithGroup(value, group);
    if (v <= 10) value = OldVector(value);
    r.parameters.push_back({n, value});
  }
  if (v < 10)
    std::stable_sort(r.parameters.begin(), r.parameters.end(),
                     [](const auto& a, const auto& b) { return ByteLess(a.first, b.first); });
  if (v >= 9)
    for (const std::string& t : m.textures) r.textures.push_back(Lower(t));
  // The textures are sorted after they have been lower-cased, since the two orders can differ.
  if (v < 10) std::stable_sort(r.textures.begin(), r.textures.end(), ByteLess);
  return r;
}

void ExpectMaterial(cMaterialDefinition& d, const MMaterial& m) {
  EXPECT_EQ(d.GetMaterialName() ? std::string(d.GetMaterialName()) : std::string(), m.name);
  EXPECT_EQ(d.GetDefinitionName() ? std::string(d.GetDefinitionName()) : std::string(), m.definition);
  ASSERT_EQ(d.GetParameterCount(), m.parameters.size());
  for (uint32 i = 0; i < m.parameters.size(); ++i) {
    EXPECT_EQ(d.GetParameter(i).first, m.parameters[i].first) << i;
    EXPECT_EQ(d.GetParameter(i).second, m.parameters[i].second) << i;
    // The lookup by name is checked besides the access by index, so a list with the right contents
    // in an order the search can't use is found too. Empty names are left out.
    const char* found = d.GetParameterValue(m.parameters[i].first.c_str());
    if (!m.parameters[i].first.empty()) {
      EXPECT_EQ(found ? std::string(found) : "<none>", m.parameters[i].second) << i;
    }
  }
  ASSERT_EQ(d.GetTextureCount(), m.textures.size());
  for (uint32 i = 0; i < m.textures.size(); ++i) EXPECT_EQ(d.GetTextureName(i), m.textures[i]) << i;
}

// Seeded contents: names of every length class, parameter names that
// differ in case only, "textureName" in several spellings, values with
// groups, "##" prefixes and old and new vector forms.
MMaterial SeededMaterial(std::mt19937& rng, bool sorted) {
  MMaterial m;
  m.name = Text(rng, TextLength(rng), "abcXYZ_09");
  m.definition = rng() % 4 ? "StandardMaterial" : Text(rng, TextLength(rng), "AbCd");
  static const char* kNames[] = {"textureName", "TextureName", "TEXTURENAME", "stdMatBaseTextureName",
                                 "a", "A", "b", "posX", "posY", "posZ", "\xC3\xA9t\xC3\xA9", "Z", "_"};
  static const char* kValues[] = {"wood_txtr", "#0x7f00abcd!wood_txtr", "##0x00000001!keep", "a!b!c",
                                  "(1 2 3)", "[0.5  1]", "(1,2)", "(12)", "( 1  2 )", "1,2,3", "", "false"};
  std::vector<std::string> names;
  const size_t count = rng() % 9;
  for (size_t i = 0; i < count; ++i) {
    std::string n = rng() % 5 ? kNames[rng() % std::size(kNames)] : Text(rng, TextLength(rng), "pqXYZ");
    // Names are compared with their case, so "a" and "A" may both stay, but a repeated name is
    // dropped: the lookup by name must have one answer. The material can therefore have fewer
    // parameters than were drawn.
    if (n.empty() || std::find(names.begin(), names.end(), n) != names.end()) continue;
    names.push_back(n);
  }
  if (sorted) std::sort(names.begin(), names.end(), ByteLess);
  for (const std::string& n : names) {
    std::string v = rng() % 6 ? kValues[rng() % std::size(kValues)] : Text(rng, TextLength(rng), "x !#");
    m.parameters.push_back({n, v});
  }
  const size_t textures = rng() % 4;
  for (size_t i = 0; i < textures; ++i) {
    std::string t = Text(rng, 1 + rng() % 12, "abcAB_");
    // Compared in lower case because reading lowers the names; "Ab" and "aB" would otherwise
    // become the same texture twice.
    if (std::find_if(m.textures.begin(), m.textures.end(), [&](const std::string& x) { return Lower(x) == Lower(t); }) ==
        m.textures.end())
      m.textures.push_back(t);
  }
  if (sorted) {
    // Lowering comes before sorting because it can change the order: "B" sorts before "_", but "b"
    // after it.
    for (std::string& t : m.textures) t = Lower(t);
    std::sort(m.textures.begin(), m.textures.end(), ByteLess);
  }
  return m;
}

cJQRefPtr<cMaterialDefinition> NewDefinition() {
  cJQRefPtr<cMaterialDefinition> d;
  d.Attach(static_cast<cMaterialDefinition*>(SGCreateCoreObject(kClsidMaterialDefinition)));
  return d;
}

TEST_F(SceneGraphTest, SeededMaterialRecordsOfEveryVersionReadAsTheReferenceSays) {
  // The first two groups add no prefix to a texture name, the last two do, and the last one also
  // shows the padding with zeros.
  const uint32 groups[] = {0, 0x1C0532FA, 0x7F00ABCD, 0x00000001};
  for (uint32 seed = 1; seed <= 150; ++seed) {
    std::mt19937 rng(4000 + seed);
    for (uint32 v = 7; v <= 11; ++v) {
      SCOPED_TRACE(seed * 100 + v);
      // Versions 10 and 11 get sorted contents, because their readers keep the stored order. The
      // generator runs on across the versions, so each version of a seed has contents of its own.
      const MMaterial m = SeededMaterial(rng, v >= 10);
      const uint32 group = groups[rng() % std::size(groups)];
      const std::string resourceName = Text(rng, TextLength(rng));
      auto d = NewDefinition();
      ASSERT_TRUE(ReadInto(*d, RefMaterialRecord(m, v, resourceName), group));
      EXPECT_STREQ(d->GetResourceName(), resourceName.c_str());
      const MMaterial expected = RefMaterialRead(m, v, group);
      ExpectMaterial(*d, expected);
      // Written again as version 11, it reads back (from group 0) to itself.
      const std::string stored = Written(*d);
      ASSERT_EQ(stored, RefMaterialRecord(expected, 11, resourceName));
      auto back = NewDefinition();
      ASSERT_TRUE(ReadInto(*back, stored));
      // The group given by the first read is dropped when version 11 is written, so
      // "#0x7f00abcd!wood_txtr" comes back from the second read as "wood_txtr".
      MMaterial plain = expected;
      for (auto& p : plain.parameters) p.second = AfterGroup(p.second);
      ExpectMaterial(*back, plain);
    }
  }
}

TEST_F(SceneGraphTest, SeededParameterEditsKeepTheOrderAndMergeAsTheReferenceSays) {
  for (uint32 seed = 1; seed <= 200; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(5000 + seed);
    // The names are chosen for the merge: whole and partial triples, "pos" which is the very name
    // posX and posY would merge into, "X" and "Y" with nothing before the letter, and "Pos" and
    // "posx" which differ in case alone.
    static const char* kNames[] = {"posX", "posY", "posZ", "pos", "offX", "offY", "aX", "X", "Y", "rgbZ",
                                   "colourX", "colourY", "colourZ", "Pos", "posx", "b"};
    auto d = NewDefinition();
    std::vector<std::pair<std::string, std::string>> model;
    const int edits = 1 + int(rng() % 8);
    for (int i = 0; i < edits; ++i) {
      const std::string n = kNames[rng() % std::size(kNames)], v = std::to_string(rng() % 4);
      d->SetParameter(n.c_str(), v.c_str());
      // The model is kept in byte order with one entry for each name: a known name has its value
      // replaced in place, a new one is inserted where it belongs.
      auto it = std::lower_bound(model.begin(), model.end(), n,
                                 [](const auto& p, const std::string& k) { return ByteLess(p.first, k); });
      if (it != model.end() && it->first == n)
        it->second = v;
      else
        model.insert(it, {n, v});
    }
    MMaterial m;
    m.parameters = model;
    ExpectMaterial(*d, m);
    // The merge, as its steps read.
    bool conflict = false;
    if (model.size() >= 3) {
      // A run can start only where two more entries follow. Of b, posX, posY the pair at the end
      // therefore stays unmerged, and a list of two is not touched at all. The size is read again
      // each time because merging shortens the list.
      for (size_t i = 0; i + 2 < model.size(); ++i) {
        size_t k = 0;
        while (i + k < model.size() && k < 3) {
          const std::string& n = model[i + k].first;
          const std::string& first = model[i].first;
          // Entry k of a run must end in the k-th letter of XYZ, so a run has to start with X and
          // have no gap: posX, posY, posZ gives 3, offX, offY gives 2, and posX followed by posZ
          // gives 1, which is too short.
          if (n.size() < 2 || n.back() != "XYZ"[k]) break;
          if (k > 0 && (n.size() != first.size() || n.substr(0, n.size() - 1) != first.substr(0, first.size() - 1)))
            break;
          ++k;
        }
        if (k < 2) continue;
        const std::string base = model[i].first.substr(0, model[i].first.size() - 1);
        std::string joined;
        for (size_t j = 0; j < k; ++j) joined += (j ? "," : "") + model[i + j].second;
        auto found = std::lower_bound(model.begin(), model.end(), base,
                                      [](const auto& p, const std::string& key) { return ByteLess(p.first, key); });
        if (found != model.end() && found->first == base) {
          // If the merged name exists already, the components stay as they are. It counts as a
          // conflict only when the existing value differs from the joined one.
          conflict |= found->second != joined;
          continue;
        }
        // The first entry of the run takes the base name and the joined value, such as "1,2,0",
        // and the rest are removed, so the next turn looks at the entry after the run.
        model[i] = {base, joined};
        model.erase(model.begin() + long(i) + 1, model.begin() + long(i + k));
      }
    }
    std::stable_sort(model.begin(), model.end(), [](const auto& a, const auto& b) { return ByteLess(a.first, b.first); });
    // A conflict makes the result false, but does not undo or stop the other merges; the list
    // compared below contains them.
    EXPECT_EQ(d->MergeVectorParameters(), !conflict);
    m.parameters = model;
    ExpectMaterial(*d, m);
  }
}

TEST_F(SceneGraphTest, TruncatedAndDamagedMaterialRecordsLeaveTheDefinitionAsItWas) {
  auto target = NewDefinition();
  target->SetMaterialName("Keep_Me");
  target->SetDefinitionName("StandardMaterial");
  target->SetParameter("stdMatBaseTextureName", "keep_txtr");
  target->AddTexture("keep_txtr");
  target->SetResourceName("keep_txmt", nullptr);
  const std::string before = Written(*target);
  for (uint32 seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(6000 + seed);
    // Version 7 has the extra text, version 8 neither that nor textures, version 9 adds the
    // textures, and version 11 is the form the class writes itself.
    for (uint32 v : {7u, 8u, 9u, 11u}) {
      const std::string stored = RefMaterialRecord(SeededMaterial(rng, v >= 10), v, "some_txmt");
      for (size_t cut = 0; cut < stored.size(); cut += 1 + stored.size() / 300) {
        ASSERT_FALSE(ReadInto(*target, stored.substr(0, cut))) << "v" << v << " cut at " << cut;
        ASSERT_EQ(Written(*target), before) << "v" << v << " cut at " << cut;
      }
      for (int k = 0; k < 40; ++k) {
        std::string damaged = stored;
        const size_t at = rng() % damaged.size();
        // The bound is drawn anew at each turn, so the damage covers one to four bytes. The first
        // byte is always inside it, because the bound is at least at + 1.
        for (size_t i = at; i < std::min(at + 1 + rng() % 4, damaged.size()); ++i) damaged[i] = char(rng() % 2 ? 0xFF : rng());
        // Built with the same calls as the target above, so the bytes written by the target are
        // what an untouched probe must write. A change to one set of calls needs the same change
        // to the other.
        auto probe = NewDefinition();
        probe->SetMaterialName("Keep_Me");
        probe->SetDefinitionName("StandardMaterial");
        probe->SetParameter("stdMatBaseTextureName", "keep_txtr");
        probe->AddTexture("keep_txtr");
        probe->SetResourceName("keep_txmt", nullptr);
        if (!ReadInto(*probe, damaged)) {
          ASSERT_EQ(Written(*probe), before) << "damage at " << at;
          continue;
        }
        // What reads writes again, and what it writes reads to the same bytes.
        const std::string again = Written(*probe);
        auto twice = NewDefinition();
        ASSERT_TRUE(ReadInto(*twice, again));
        EXPECT_EQ(Written(*twice), again);
      }
    }
  }
  // Lying counts are refused before anything is set aside for them.
  Enc head;
  head.desc("cMaterialDefinition", kClsidMaterialDefinition, 11).block("x").str("m").str("d");
  // The three cases are a parameter count, a texture count after no parameters, and, within a
  // single parameter, a name length of 0x7FFFFFFF, the largest signed 32-bit value.
  for (const std::string& bytes : {Enc(head).u32(0xFFFFFFFF).b, Enc(head).u32(0).u32(0xFFFFFFFF).b,
                                   Enc(head).u32(1).raw("\xFF\xFF\xFF\xFF\x07").b}) {
    EXPECT_FALSE(ReadInto(*target, bytes));
    EXPECT_EQ(Written(*target), before);
  }
}

// ---------------------------------------------------------------- tags

// CRC-32, most significant bit first, polynomial 0x04C11DB7, start
// 0xFFFFFFFF, no final inversion, over the lower-cased bytes.
uint32 RefTagHash(const std::string& text) {
  uint32 crc = 0xFFFFFFFF;
  for (char c : text) {
    // The byte is made unsigned before it is widened; a negative char would otherwise spread its
    // sign over the upper bits and spoil the sum for bytes from 80 up.
    crc ^= uint32(uint8(std::tolower(uint8(c)))) << 24;
    for (int i = 0; i < 8; ++i) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  // Without this case an empty text would give the start value 0xFFFFFFFF; the hash of no tag is
  // 0.
  return text.empty() ? 0 : crc;
}

TEST_F(SceneGraphTest, SeededTagsWriteReadAndHashAsTheReferenceSays) {
  for (uint32 seed = 1; seed <= 200; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(7000 + seed);
    const std::string tag = Text(rng, TextLength(rng), "BipHeadSpine01 _-.\xC3\xA9");
    cJQRefPtr<cTagExtension> ext(new cTagExtension());
    ext->SetTag(tag.c_str());
    EXPECT_EQ(ext->GetTag(), tag);
    EXPECT_EQ(ext->GetTagHash(), RefTagHash(tag));
    cSGMemoryWriter out;
    ASSERT_TRUE(ext->Write(out));
    Enc ref;
    ref.desc("cTagExtension", kClsidTagExtension, 2).desc("cExtension", 0, 3).str(tag);
    ASSERT_EQ(out.mBytes, ref.b);
    // Read from a record of any stored version and class id.
    Enc other;
    other.desc("cTagExtension", rng(), rng() % 5).desc("cExtension", 0, rng() % 5).str(tag);
    cJQRefPtr<cTagExtension> back(new cTagExtension());
    // A tag is set beforehand so that a read which replaced the text but kept the old hash, or the
    // other way round, would be noticed.
    back->SetTag("previous");
    cSGMemoryReader in(reinterpret_cast<const uint8*>(other.b.data()), other.b.size());
    ASSERT_TRUE(back->Read(in));
    EXPECT_EQ(back->GetTag(), tag);
    EXPECT_EQ(back->GetTagHash(), RefTagHash(tag));
    cJQRefPtr<cTagExtension> clone(static_cast<cTagExtension*>(back->Clone()));
    EXPECT_EQ(clone->GetTag(), tag);
    EXPECT_EQ(clone->GetTagHash(), back->GetTagHash());
  }
}

// ---------------------------------------------------------------- collectors

class cModelBounded final : public cBoundedNode {
 protected:
  cCompositionTreeNode* NewEmpty() override { return new cModelBounded(); }
};

// A seeded tree and, beside it, what a walk of it must see: each node's kind
// (0 a plain tree node, 1 a transform node, 2 a bounded node), whether it has
// a name (its own, or a tag's), its mask bits and its children in order.
struct MNode {
  // A plain pointer that adds no reference, so the check at the end of the test can expect exactly
  // one holder for each node. It stays valid as long as the root holds the tree.
  cCompositionTreeNode* node;
  int kind;
  bool named;
  uint32 mask;
  std::vector<size_t> children;
};

struct CollectorModelTest : SceneGraphTest {
  cJQCOM com;
  void SetUp() override {
    SceneGraphTest::SetUp();
    // A failed ASSERT in SetUp makes the framework skip the test body but still run TearDown, so
    // Stop is called after a failed Start as well.
    ASSERT_TRUE(com.Start());
    JQGetModuleCOMDirector()->AddSubDirector(SGGetCOMDirector());
  }
  void TearDown() override {
    com.Stop();
    SceneGraphTest::TearDown();
  }
};

// Visits a node before its children. The filter is tested on children alone, so the start node is
// visited even if it has the bit, and a child with the bit hides its whole subtree. A negative
// filter hides nothing.
void RefWalk(const std::vector<MNode>& tree, size_t at, sint32 filter, const std::function<void(size_t)>& visit) {
  visit(at);
  for (size_t c : tree[at].children)
    if (filter < 0 || !(tree[c].mask & (1u << filter))) RefWalk(tree, c, filter, visit);
}

TEST_F(CollectorModelTest, SeededTreesCollectWhatTheWalkReaches) {
  for (uint32 seed = 1; seed <= 80; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(8000 + seed);
    std::vector<MNode> tree;
    cJQRefPtr<cCompositionTreeNode> root;
    const size_t count = 1 + rng() % 30;
    for (size_t i = 0; i < count; ++i) {
      const int kind = int(rng() % 3);
      cCompositionTreeNode* node = kind == 0 ? new cCompositionTreeNode()
                                   : kind == 1 ? static_cast<cCompositionTreeNode*>(new cTransformNode())
                                               : new cModelBounded();
      // Holds the node until the end of this turn. By then the root pointer or the parent has it,
      // and that one reference is what the last check of the test counts.
      cJQRefPtr<cCompositionTreeNode> hold(node);
      bool named = false;
      switch (rng() % 4) {
        case 0: node->SetName(("n" + std::to_string(i)).c_str()); named = true; break;
        case 1: node->SetName(""); break;  // an empty name is none
        case 2: {
          // Unnamed, with a tag: it takes the tag as its name when asked.
          cJQRefPtr<cTagExtension> tag(new cTagExtension());
          tag->SetTag(("Tag" + std::to_string(i)).c_str());
          node->AddExtension(tag.get());
          named = true;
          break;
        }
        default: break;
      }
      // The type bits of transform and bounded nodes, and seeded bits of the
      // application's own.
      uint32 mask = kind == 0 ? 0 : kind == 1 ? 1u << kTransformNodeMaskBit
                                              : (1u << kTransformNodeMaskBit) | (1u << kBoundedNodeMaskBit);
      for (uint32 bit = kFirstApplicationMaskBit; bit < kFirstApplicationMaskBit + 3; ++bit)
        if (rng() % 4 == 0) {
          node->SetMaskBit(bit, true);
          mask |= 1u << bit;
        }
      tree.push_back({node, kind, named, mask, {}});
      if (i == 0) {
        root = node;
      } else {
        // The parent is drawn from the nodes made before, so every node hangs below node 0 and no
        // cycle can arise.
        const size_t parent = rng() % i;
        tree[parent].node->AddChild(node);
        tree[parent].children.insert(tree[parent].children.begin(), i);  // a new child comes first
      }
    }
    for (sint32 filter : {-1, 0, 1, 14, 15, 16}) {
      for (bool all : {false, true}) {
        std::vector<cCompositionTreeNode*> transforms, attributes;
        RefWalk(tree, 0, filter, [&](size_t i) {
          // Plain tree nodes are never expected. Transform and bounded nodes without a name are
          // expected only when collecting all, whereas the attribute collector is expected to list
          // them named or not.
          if (tree[i].kind != 0 && (all || tree[i].named)) transforms.push_back(tree[i].node);
          if (tree[i].kind != 0) attributes.push_back(tree[i].node);
        });
        cJQRefPtr<cTransformNodeCollector> t(new cTransformNodeCollector());
        t->SetCollectAll(all);
        t->SetMaskBitFilter(filter);
        cJQRefPtr<cAttributeNodeCollector> a(new cAttributeNodeCollector());
        a->SetAttributeId(kBoneID);
        a->SetMaskBitFilter(filter);
        // Twice without clearing: the second walk appends the same list.
        for (int pass = 1; pass <= 2; ++pass) {
          t->Traverse(root.get());
          a->Traverse(root.get());
          // The count after the second pass must be twice the first, which shows that a walk
          // neither clears the list nor skips nodes already in it.
          ASSERT_EQ(t->GetCollectedCount(), pass * transforms.size()) << filter << " " << all;
          ASSERT_EQ(a->GetCollectedCount(), pass * attributes.size()) << filter;
          for (size_t i = 0; i < transforms.size(); ++i)
            ASSERT_EQ(t->GetCollected(uint32((pass - 1) * transforms.size() + i)), transforms[i]) << i;
          for (size_t i = 0; i < attributes.size(); ++i)
            ASSERT_EQ(a->GetCollected(uint32((pass - 1) * attributes.size() + i)), attributes[i]) << i;
        }
        t->ClearCollected();
        a->ClearCollected();
        EXPECT_EQ(t->GetCollectedCount(), 0u);
        // The collectors still exist at this point, so a count of 1 shows that clearing them left
        // no reference behind.
        for (const MNode& n : tree) EXPECT_EQ(GetReferenceCount(n.node), 1u) << "only the tree holds it";
      }
    }
  }
}

// ---------------------------------------------------------------- handles

// A manager that counts references per handle and notes a count that falls
// to zero while a handle still holds it, or below zero.
struct CountingManager final : cISGTextureManager, cISGMaterialManager {
  void Start() override {}
  void Shutdown() override {}
  void Update() override {}
  // The handle is the length of the text, so "wood" and "Wood" share handle 4 and their holders
  // add up, "stone_wall" gives 10, and a leading "?" gives -1 for an unknown name. Resolving adds
  // no reference; the counts come from the handles' own calls.
  sint32 Resolve(const char* name) { return name[0] == '?' ? -1 : sint32(std::strlen(name)); }
  sint32 GetTextureHandle(const char* name) override { return Resolve(name); }
  sint32 GetMaterialHandle(const char* name) override { return Resolve(name); }
  void AddRefHandle(sint32 h) override {
    if (h == -1) bad = true;  // the handles skip -1 themselves
    ++counts[h];
  }
  void ReleaseHandle(sint32 h) override {
    // A release of -1 is caught before the map is touched. Otherwise the count goes down first and
    // must not fall below zero.
    if (h == -1 || --counts[h] < 0) bad = true;
  }
  cIJQUnknown* GetTexture(sint32) override { return nullptr; }
  const char* GetTextureName(sint32) override { return ""; }
  // Entries stay in the map when they reach zero, so the loops after a run can check each handle
  // that was ever used.
  std::map<sint32, int> counts;
  bool bad = false;
};

// Runs 300 drawn steps of building, copying, assigning, releasing and destroying handles in six
// slots, and after each one compares the owner's count for a handle with the number of slots that
// hold it. The callers supply how to make a handle, read its number and ask for its count, so one
// model serves names, textures and materials.
template <class H>
void RunHandleModel(std::mt19937& rng, const std::function<H(const std::string&)>& make,
                    const std::function<sint32(const H&)>& number, const std::function<int(sint32)>& count) {
  static const char* kTexts[] = {"wood", "Wood", "stone_wall", "?unknown", "a"};
  // A slot can be empty or can hold a handle that was released; both have an empty key in the
  // model, but only the second can still be assigned from or released again.
  std::vector<std::optional<H>> slots(6);
  std::vector<std::string> model(6);  // the resolved key each slot holds, "" for none
  for (int step = 0; step < 300; ++step) {
    const size_t i = rng() % slots.size(), j = rng() % slots.size();
    switch (rng() % 5) {
      case 0:
        // The new handle is built before the slot's old one is destroyed, and the temporary goes
        // at the end of the statement. The count is right afterwards only if the move or copy into
        // the slot and both destructions balance.
        slots[i].emplace(make(kTexts[rng() % std::size(kTexts)]));
        model[i] = number(*slots[i]) == -1 ? "" : std::to_string(number(*slots[i]));
        break;
      case 1:
        // emplace destroys the old value before it builds the new one, so a slot copied onto
        // itself would read a handle that no longer exists.
        if (slots[j] && i != j) {
          slots[i].emplace(*slots[j]);
          model[i] = model[j];
        }
        break;
      case 2:
        if (slots[i] && slots[j]) {
          *slots[i] = *slots[j];  // also a slot onto itself
          model[i] = model[j];
        }
        break;
      case 3:
        if (slots[i]) {
          slots[i]->Release();
          model[i].clear();
          EXPECT_EQ(number(*slots[i]), -1);
        }
        break;
      default:
        slots[i].reset();
        model[i].clear();
        break;
    }
    // Every held handle is counted once per holder.
    std::map<std::string, int> holders;
    for (size_t k = 0; k < slots.size(); ++k) {
      if (!slots[k]) continue;
      EXPECT_EQ(number(*slots[k]) == -1 ? "" : std::to_string(number(*slots[k])), model[k]) << step;
      if (!model[k].empty()) ++holders[model[k]];
    }
    // Handles that no slot holds any more do not appear in this map. The callers check those after
    // the run, when the slots are gone and nothing may be left counted.
    for (const auto& [key, n] : holders) ASSERT_EQ(count(std::stoi(key)), n) << "handle " << key << " step " << step;
  }
}

TEST_F(SceneGraphTest, SeededHandleCopiesAssignmentsAndReleasesKeepTheCounts) {
  cNameTable& table = NameTableInstance();
  for (uint32 seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(9000 + seed);
    // Odd seeds keep the case of the texts, so "wood" and "Wood" are separate entries; even seeds
    // fold them into one with a shared count.
    const bool keepCase = seed % 2;
    RunHandleModel<cNameHandle>(
        rng, [&](const std::string& t) { return cNameHandle(t.c_str(), keepCase); },
        [](const cNameHandle& h) { return h.Get(); }, [&](sint32 h) { return int(table.GetRefCount(h)); });
    cJQIteratorRange live;
    table.Enumerate(live);
    EXPECT_TRUE(live.AtEnd()) << "every text is freed with its last handle";
    // Interning: the same text gives the same handle; case matters only when kept.
    cNameHandle lower("Wood"), lower2("wOOD"), exact("Wood", true), exact2("wOOD", true);
    EXPECT_EQ(lower.Get(), lower2.Get());
    EXPECT_NE(exact.Get(), exact2.Get());
    EXPECT_STREQ(lower.GetString(), "wood");
    EXPECT_EQ(lower.GetLength(), 4u);
  }
  CountingManager manager;
  SGProvideTextureManager(&manager);
  // The caches are reset after each change of manager, so that the handles made next reach the
  // manager just provided.
  SGResetAccessorCaches();
  for (uint32 seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(9500 + seed);
    RunHandleModel<cTextureHandle>(
        rng, [](const std::string& t) { return cTextureHandle(t.c_str()); },
        [](const cTextureHandle& h) { return h.Get(); }, [&](sint32 h) { return manager.counts[h]; });
    EXPECT_FALSE(manager.bad);
    for (const auto& [h, n] : manager.counts) EXPECT_EQ(n, 0) << h;
  }
  // The manager is a local object, so it is withdrawn before the test ends. It can serve the
  // materials next because the loop above found its counts back at zero.
  SGProvideTextureManager(nullptr);
  SGProvideMaterialManager(&manager);
  SGResetAccessorCaches();
  for (uint32 seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(9700 + seed);
    RunHandleModel<cMaterialHandle>(
        rng, [](const std::string& t) { return cMaterialHandle(t.c_str()); },
        [](const cMaterialHandle& h) { return h.Get(); }, [&](sint32 h) { return manager.counts[h]; });
    EXPECT_FALSE(manager.bad);
    for (const auto& [h, n] : manager.counts) EXPECT_EQ(n, 0) << h;
  }
  SGProvideMaterialManager(nullptr);
  SGResetAccessorCaches();
}

}  // namespace
