// Animation scenes and cinematic scenes against a byte-level reference of
// their stored records, written here on its own: every version's field order,
// counted strings with a base-128 length, one-byte booleans, little-endian
// words and float bits. Seeded scenes go both ways (written by the classes and
// compared byte for byte with the reference, written by the reference and read
// by the classes), every version is read and written back, and damaged,
// trailing and re-read records are checked against the whole state of the
// object, taken as the bytes it writes.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "anim/data/AnimScene.h"
#include "anim/data/CinematicScene.h"
#include "scenegraph/core/SGResource.h"
#include "scenegraph/materials/NameTable.h"
#include "scenegraph/materials/SGMaterialsDirector.h"

namespace scenemodel {

// ---------------------------------------------------------------- reference encoding

struct RefOut {
  // The bytes written so far. The writing methods append here and return the object itself, so
  // that a record can be written as one chain in field order.
  std::string b;
  RefOut& byte(uint8 v) {
    b.push_back(char(v));
    return *this;
  }
  // The lowest byte goes first whatever the machine's own byte order, since the value is shifted
  // and not copied: 0x499743E5 becomes E5 43 97 49.
  RefOut& word(uint32 v) {
    for (int i = 0; i < 4; ++i) byte(uint8(v >> (8 * i)));
    return *this;
  }
  // Seven bits a byte, lowest group first, bit 7 on every byte but the last.
  RefOut& text(const std::string& s) {
    // The length is split into groups before the characters follow: 300 gives AC 02, the low seven
    // bits 0x2C with bit 7 set and then the remaining 2.
    uint64 n = s.size();
    // The loop body runs before the test, so an empty string still writes one zero byte as its
    // length.
    do {
      const uint8 low = uint8(n & 0x7F);
      n >>= 7;
      // n has been shifted already, so a non-zero n here means that another group follows and bit
      // 7 must be set.
      byte(n ? uint8(low | 0x80) : low);
    } while (n);
    b += s;
    return *this;
  }
  RefOut& descriptor(const std::string& name, uint32 id, uint32 version) { return text(name).word(id).word(version); }
  // The base class block inside both kinds of record: its own descriptor, with id 0 and version 2,
  // and then the resource name.
  RefOut& resourceBlock(const std::string& name) { return descriptor("cSGResource", 0, 2).text(name); }
};

// Reader for the same encoding. A failure sticks in ok and later reads go on returning values, so
// callers may read a run of fields and test ok once at the end. It refers to the caller's string,
// which must outlive it.
struct RefIn {
  const std::string& b;
  size_t pos = 0;
  bool ok = true;
  uint8 byte() {
    // Past the end the position stays put and the result is zero. The zero has bit 7 clear, so it
    // also ends a length that is being read in text().
    if (pos >= b.size()) {
      ok = false;
      return 0;
    }
    return uint8(b[pos++]);
  }
  uint32 word() {
    uint32 v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32(byte()) << (8 * i);
    return v;
  }
  std::string text() {
    uint64 n = 0;
    for (int shift = 0; ok; shift += 7) {
      const uint8 c = byte();
      n |= uint64(c & 0x7F) << shift;
      if (!(c & 0x80)) break;
    }
    // pos does not pass b.size(), so the subtraction cannot wrap. Comparing the length with what
    // is left, and not adding it to pos, keeps a huge length from overflowing.
    if (!ok || n > b.size() - pos) {
      ok = false;
      return {};
    }
    std::string s = b.substr(pos, size_t(n));
    pos += size_t(n);
    return s;
  }
};

// ---------------------------------------------------------------- reference records

constexpr uint32 kAnimSceneId = 0x499743E5;
constexpr uint32 kCinematicId = 0x4D51F042;

// Ticks are held as raw bits, because a float comparison would call two equal NaNs different and
// 0.0 and -0.0 the same. The strings stand in stored order, which the positional initialisers
// below depend on.
struct RefEntry {
  uint32 tickBits = 0;
  std::string anim, object, parent, bone, other;
};
struct RefAnimScene {
  std::string name;
  std::vector<RefEntry> entries;
  std::string text;
};

std::string EncodeAnimScene(const RefAnimScene& s, uint32 version) {
  RefOut o;
  // Both descriptors and the name come before the count, and their layout is the same in every
  // version. The damaged-record test uses this to find the offset of the count.
  o.descriptor("cAnimScene", kAnimSceneId, version).resourceBlock(s.name).word(uint32(s.entries.size()));
  for (const RefEntry& e : s.entries) {
    o.word(e.tickBits).text(e.anim).text(e.object);
    // Each version adds fields at the end of an entry, so an entry with empty texts takes 6 bytes
    // in version 1, 8 in version 2 and 9 from version 3 on.
    if (version >= 2) o.text(e.parent).text(e.bone);
    if (version >= 3) o.text(e.other);
  }
  // The scene text follows the last entry, so a record of version 1 to 3 ends with its entries, or
  // with the count when there are none.
  if (version >= 4) o.text(s.text);
  return o.b;
}

// The whole of `bytes` as one version-4 record, or nothing.
std::optional<RefAnimScene> DecodeAnimScene(const std::string& bytes) {
  RefIn in{bytes};
  RefAnimScene s;
  // The operands of && run from left to right, so the header fields are read in their stored
  // order. The first mismatch stops the chain and the record is refused.
  const bool head = in.text() == "cAnimScene" && in.word() == kAnimSceneId && in.word() == 4 &&
                    in.text() == "cSGResource" && in.word() == 0 && in.word() == 2;
  if (!head) return std::nullopt;
  s.name = in.text();
  const uint32 count = in.word();
  // Testing ok in the loop ends it at the first field that runs out of bytes, so a damaged count
  // cannot make it run up to four billion times.
  for (uint32 i = 0; i < count && in.ok; ++i) {
    RefEntry e;
    e.tickBits = in.word();
    e.anim = in.text();
    e.object = in.text();
    e.parent = in.text();
    e.bone = in.text();
    e.other = in.text();
    s.entries.push_back(e);
  }
  s.text = in.text();
  // Bytes left over are refused too, so a writer that adds something after the record is caught
  // and not only one that writes too little.
  if (!in.ok || in.pos != bytes.size()) return std::nullopt;
  return s;
}

// What a record of `version` keeps of a scene: the fields it lacks are empty.
RefAnimScene AsStoredIn(RefAnimScene s, uint32 version) {
  // The scene was passed by value, so clearing fields here leaves the caller's copy as it was.
  for (RefEntry& e : s.entries) {
    if (version < 2) e.parent.clear(), e.bone.clear();
    if (version < 3) e.other.clear();
  }
  if (version < 4) s.text.clear();
  return s;
}

// The members follow the argument order of AddActor, with the SG object name first, while the
// record stores the actor name first. Positional initialisers must use the order given here.
struct RefActor {
  std::string sgObject, name;
  uint32 groups = 0;
  bool required = false, autoCreate = false, autoOrigin = false;
  std::string model, animList;
};
struct RefCinematic {
  std::string name, text;
  std::string old1, old2;  // the two strings only version 3 holds
  std::vector<RefActor> actors;
  // The second word starts at 1, the value a scene is expected to have when its record holds no
  // such word.
  uint32 word1 = 0, word2 = 1;
};

// `boolByte` gives the byte a stored true flag is written as (any non-zero).
std::string EncodeCinematic(const RefCinematic& s, uint32 version, uint8 boolByte = 1) {
  RefOut o;
  // Writes a flag as zero or as boolByte, so that tests can store true as, for example, 0x80 and
  // see whether it still reads as true.
  auto flag = [&](bool v) { o.byte(v ? boolByte : 0); };
  o.descriptor("cCinematicScene", kCinematicId, version).resourceBlock(s.name).text(s.text);
  // The test is for equality and not for a minimum: version 4 dropped these strings again. They
  // stand between the scene text and the actor count.
  if (version == 3) o.text(s.old1).text(s.old2);
  o.word(uint32(s.actors.size()));
  for (const RefActor& a : s.actors) {
    o.text(a.name);
    flag(a.required);
    // Versions 1 and 2 hold just the name and the required flag of an actor. The SG object name
    // comes after that flag, not before the actor name.
    if (version >= 3) {
      o.text(a.sgObject).word(a.groups);
      flag(a.autoCreate);
      flag(a.autoOrigin);
      o.text(a.model).text(a.animList);
    }
  }
  o.word(s.word1);
  if (version >= 2) o.word(s.word2);
  return o.b;
}

// Reads version 4 records alone, so old1 and old2 stay empty in the result. Like its counterpart
// for animation scenes, it takes the whole input or nothing.
std::optional<RefCinematic> DecodeCinematic(const std::string& bytes) {
  RefIn in{bytes};
  RefCinematic s;
  const bool head = in.text() == "cCinematicScene" && in.word() == kCinematicId && in.word() == 4 &&
                    in.text() == "cSGResource" && in.word() == 0 && in.word() == 2;
  if (!head) return std::nullopt;
  s.name = in.text();
  s.text = in.text();
  const uint32 count = in.word();
  for (uint32 i = 0; i < count && in.ok; ++i) {
    RefActor a;
    a.name = in.text();
    // Any non-zero byte counts as true here, so this decoder does not notice a true flag written
    // as something other than 1; the byte comparisons do.
    a.required = in.byte() != 0;
    a.sgObject = in.text();
    a.groups = in.word();
    a.autoCreate = in.byte() != 0;
    a.autoOrigin = in.byte() != 0;
    a.model = in.text();
    a.animList = in.text();
    s.actors.push_back(a);
  }
  s.word1 = in.word();
  s.word2 = in.word();
  if (!in.ok || in.pos != bytes.size()) return std::nullopt;
  return s;
}

RefCinematic AsStoredIn(RefCinematic s, uint32 version) {
  for (RefActor& a : s.actors) {
    // Before version 3 the actor is rebuilt from its name and required flag, and everything else
    // goes back to empty, zero or false. The temporary is complete before the assignment, so
    // reading a.name inside it is fine.
    if (version < 3) a = RefActor{"", a.name, 0, a.required, false, false, "", ""};
  }
  // The missing word becomes 1, not 0. The two version 3 strings are left in place, as neither the
  // version 4 encoding nor SameScene looks at them.
  if (version < 2) s.word2 = 1;
  return s;
}

// ---------------------------------------------------------------- seeded content

class Seeded {
 public:
  // The standard fixes the number sequence of mt19937, and the draws below use plain remainders
  // and not library distributions, whose results may differ between libraries. A seed named in a
  // failure message therefore gives the same scene again.
  explicit Seeded(uint32 seed) : mRng(seed) {}
  uint32 next() { return uint32(mRng()); }
  // A bound of zero gives 0 without a division by zero and without taking a number from the
  // sequence.
  uint32 below(uint32 n) { return n ? next() % n : 0; }
  bool coin() { return next() & 1; }
  // Lengths around the base-128 steps; bytes 1-255 (high ones included), or
  // 0-255 when `withNul`.
  std::string text(bool withNul) {
    // 127 is the largest one-byte length, 128 the smallest of two bytes, 16383 the largest of two
    // and 16384 the smallest of three. Zero is listed twice to make empty texts more frequent.
    static const uint32 kLengths[] = {0, 0, 1, 2, 7, 31, 127, 128, 129, 300, 16383, 16384};
    uint32 length = kLengths[below(sizeof kLengths / sizeof kLengths[0])];
    // Three out of four of the very long picks are replaced by a length from 0 to 39.
    if (length > 300 && below(4)) length = below(40);  // keep most records small
    std::string s(length, '\0');
    // Without NULs the range is 1 to 255, so the whole text survives being passed through c_str()
    // to the scene's setters.
    for (char& c : s) c = char(withNul ? below(256) : 1 + below(255));
    return s;
  }
  // A resource name (the name table holds plain names).
  std::string name() {
    std::string s = "scene";
    for (uint32 i = 0, n = 1 + below(12); i < n; ++i) s.push_back(char('a' + below(26)));
    return s + "_x";
  }
  // Every bit pattern, NaNs and infinities included.
  uint32 anyFloatBits() { return next(); }
  // Finite ticks with frequent ties, signed zeros among them.
  float32 ticks() {
    // 100 is listed twice to raise the chance of ties, and -0.0 compares equal to 0.0 while its
    // bits differ. The last value lies below the smallest normal float, so losing denormals would
    // show in the bytes.
    static const float32 kTicks[] = {0.0f, -0.0f, 33.25f, 100.0f, 100.0f, 1500.5f, -20.0f, 1e9f, 3.0e-39f};
    // Two draws out of three come from the table, the rest are multiples of one half from 0 to
    // 1999.5, which a float holds exactly.
    return below(3) ? kTicks[below(sizeof kTicks / sizeof kTicks[0])] : float32(below(4000)) * 0.5f;
  }

 private:
  std::mt19937 mRng;
};

// Copies the representation and not the value, so -0.0f gives 0x80000000 and a NaN keeps its
// payload.
uint32 Bits(float32 f) {
  uint32 b;
  std::memcpy(&b, &f, 4);
  return b;
}
float32 FromBits(uint32 b) {
  float32 f;
  std::memcpy(&f, &b, 4);
  return f;
}

// Gives the number of entries or actors, from none to 40, so that empty scenes come up often next
// to ones with many insertions.
size_t EntryCountFor(Seeded& r) {
  static const size_t kCounts[] = {0, 1, 2, 3, 5, 9, 40};
  return kCounts[r.below(sizeof kCounts / sizeof kCounts[0])];
}

RefAnimScene SeededAnimScene(Seeded& r, bool withNul) {
  RefAnimScene s;
  s.name = r.name();
  // The ticks are any bits in any order, so the records are mostly unsorted, and the reading tests
  // expect the stored order back. The braced list is evaluated from left to right, which keeps the
  // draws the same on every compiler.
  for (size_t i = 0, n = EntryCountFor(r); i < n; ++i)
    s.entries.push_back({r.anyFloatBits(), r.text(withNul), r.text(withNul), r.text(withNul), r.text(withNul),
                         r.text(withNul)});
  s.text = r.text(withNul);
  return s;
}

RefCinematic SeededCinematic(Seeded& r, bool withNul) {
  RefCinematic s;
  s.name = r.name();
  s.text = r.text(withNul);
  // Drawn for every version, though the encoder writes them in version 3 alone.
  s.old1 = r.text(withNul);
  s.old2 = r.text(withNul);
  for (size_t i = 0, n = EntryCountFor(r); i < n; ++i)
    s.actors.push_back({r.text(withNul), r.text(withNul), r.next(), r.coin(), r.coin(), r.coin(), r.text(withNul),
                        r.text(withNul)});
  s.word1 = r.next();
  s.word2 = r.next();
  return s;
}

// ---------------------------------------------------------------- the classes

template <class T>
cJQRefPtr<T> Make() {
  return cJQRefPtr<T>(new T());
}

bool ReadBody(cSGResource* resource, const std::string& bytes, size_t* used = nullptr) {
  cSGMemoryReader in(reinterpret_cast<const uint8*>(bytes.data()), bytes.size());
  const bool ok = resource->Read(in);
  // The position is reported after a failed read as well. The callers use it after a successful
  // one, to check that the read stopped exactly at the end of the record.
  if (used) *used = in.Position();
  return ok;
}

std::string WriteBody(cSGResource* resource) {
  cSGMemoryWriter out;
  // This has to be EXPECT, because the ASSERT macros return without a value and cannot be used in
  // a function that returns a string. A failed write marks the test and the bytes so far are still
  // returned.
  EXPECT_TRUE(resource->Write(out));
  return out.mBytes;
}

// The serializer's framing of a record that holds nothing but its root.
std::string Framed(uint32 classId, const std::string& body) {
  // Four words come before the body, so it starts at offset 16. The class id is the last of them
  // and must match the class being read.
  return RefOut().word(0xFFFF0001).word(0).word(1).word(classId).b + body;
}

// Scenes compared field by field, naming the first field that differs.
::testing::AssertionResult SameScene(const RefAnimScene& got, const RefAnimScene& want) {
  auto differ = [](const std::string& what) { return ::testing::AssertionFailure() << what << " differs"; };
  if (got.name != want.name) return differ("resource name");
  // The sizes are compared first, because the loop indexes both lists by the length of one.
  if (got.entries.size() != want.entries.size())
    return ::testing::AssertionFailure() << got.entries.size() << " entries, expected " << want.entries.size();
  for (size_t i = 0; i < got.entries.size(); ++i) {
    const RefEntry &g = got.entries[i], &w = want.entries[i];
    const std::string at = " of entry " + std::to_string(i);
    // Bits are compared, so a NaN that kept its pattern passes and a zero that lost its sign
    // fails.
    if (g.tickBits != w.tickBits) return differ("ticks" + at);
    if (g.anim != w.anim) return differ("anim name" + at);
    if (g.object != w.object) return differ("object name" + at);
    if (g.parent != w.parent) return differ("parent name" + at);
    if (g.bone != w.bone) return differ("bone name" + at);
    if (g.other != w.other) return differ("other object name" + at);
  }
  if (got.text != want.text) return differ("scene text");
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult SameScene(const RefCinematic& got, const RefCinematic& want) {
  auto differ = [](const std::string& what) { return ::testing::AssertionFailure() << what << " differs"; };
  if (got.name != want.name) return differ("resource name");
  if (got.text != want.text) return differ("scene text");
  if (got.actors.size() != want.actors.size())
    return ::testing::AssertionFailure() << got.actors.size() << " actors, expected " << want.actors.size();
  for (size_t i = 0; i < got.actors.size(); ++i) {
    const RefActor &g = got.actors[i], &w = want.actors[i];
    const std::string at = " of actor " + std::to_string(i);
    if (g.sgObject != w.sgObject) return differ("SG object name" + at);
    if (g.name != w.name) return differ("actor name" + at);
    if (g.groups != w.groups) return differ("render groups" + at);
    if (g.required != w.required) return differ("required" + at);
    if (g.autoCreate != w.autoCreate) return differ("auto create" + at);
    if (g.autoOrigin != w.autoOrigin) return differ("auto origin" + at);
    if (g.model != w.model) return differ("auto model" + at);
    if (g.animList != w.animList) return differ("auto animation list" + at);
  }
  if (got.word1 != want.word1)
    return ::testing::AssertionFailure() << "scene word 1 is " << got.word1 << ", expected " << want.word1;
  if (got.word2 != want.word2)
    return ::testing::AssertionFailure() << "scene word 2 is " << got.word2 << ", expected " << want.word2;
  return ::testing::AssertionSuccess();
}

// Byte strings compared with a short account of where they part.
::testing::AssertionResult SameBytes(const std::string& got, const std::string& want) {
  // When the contents differ, at stops at the first differing byte, or at the shorter length if
  // one string is the beginning of the other. The contents are not printed, as a record here can
  // run to hundreds of thousands of bytes.
  if (got == want) return ::testing::AssertionSuccess();
  size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  return ::testing::AssertionFailure() << "written " << got.size() << " bytes, expected " << want.size()
                                       << "; first difference at offset " << at;
}

// A scene as the getters show it (texts up to their first NUL).
RefAnimScene Shown(cAnimScene& s) {
  RefAnimScene m;
  // A null resource name is shown as empty, since a std::string must not be built from a null
  // pointer.
  m.name = s.GetResourceName() ? s.GetResourceName() : "";
  for (uint32 i = 0; i < s.GetEntryCount(); ++i)
    m.entries.push_back({Bits(s.GetTicks(i)), s.GetAnimName(i), s.GetObjectName(i), s.GetParentName(i),
                         s.GetBoneName(i), s.GetOtherObjectName(i)});
  m.text = s.GetSceneText();
  return m;
}

RefCinematic Shown(cCinematicScene& s) {
  RefCinematic m;
  m.name = s.GetResourceName() ? s.GetResourceName() : "";
  m.text = s.GetSceneText();
  // The initialiser follows the member order of RefActor, so the SG object name comes first.
  // Swapping two getters of the same type would still compile and show up as a mismatch in
  // SameScene.
  for (uint32 i = 0; i < s.GetActorCount(); ++i)
    m.actors.push_back({s.GetActorSGObjectName(i), s.GetActorName(i), s.GetActorCinematicRenderGroups(i),
                        s.IsActorRequired(i), s.IsActorAutoCreate(i), s.IsActorAutoOrigin(i), s.GetActorAutoModel(i),
                        s.GetActorAutoAnimList(i)});
  m.word1 = s.GetSceneWord1();
  m.word2 = s.GetSceneWord2();
  return m;
}

// Without a NUL, find returns npos and substr gives the whole string.
std::string UpToNul(const std::string& s) { return s.substr(0, s.find('\0')); }

RefAnimScene UpToNul(RefAnimScene s) {
  // Pointers are listed and not the strings themselves, because a braced list of strings would
  // hold copies and the cuts would be lost. The resource name is left alone, as the names used
  // here hold no NUL.
  for (RefEntry& e : s.entries)
    for (std::string* t : {&e.anim, &e.object, &e.parent, &e.bone, &e.other}) *t = UpToNul(*t);
  s.text = UpToNul(s.text);
  return s;
}

RefCinematic UpToNul(RefCinematic s) {
  for (RefActor& a : s.actors)
    for (std::string* t : {&a.sgObject, &a.name, &a.model, &a.animList}) *t = UpToNul(*t);
  s.text = UpToNul(s.text);
  return s;
}

// Both scene classes read a resource name, and the name table is shared by the whole program, so
// each test starts with it shut down and initialised again.
class AnimSceneModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SGMaterialsInstall();
    NameTableInstance().Shutdown();
    NameTableInstance().Init();
  }
  void TearDown() override {
    // Repeated after the test so that the table is left initialised for whatever runs next.
    NameTableInstance().Shutdown();
    NameTableInstance().Init();
  }
};

// ---------------------------------------------------------------- animation scene

// Scenes built through the scene interface write the reference's version-4
// bytes, with the entries in the order the reference's own insertion gives
// (after every entry whose ticks are less than or equal).
TEST_F(AnimSceneModelTest, AnimSceneWritesTheReferenceBytes) {
  for (uint32 seed = 1; seed <= 60; ++seed) {
    Seeded r(seed);
    auto scene = Make<cAnimScene>();
    RefAnimScene model;
    model.name = r.name();
    // The scene gets its name by reading a record without entries. The test then changes it
    // through its own methods, with the model following each step.
    ASSERT_TRUE(ReadBody(scene.get(), EncodeAnimScene(RefAnimScene{model.name, {}, {}}, 4)));
    for (size_t i = 0, n = EntryCountFor(r); i < n; ++i) {
      const float32 t = r.ticks();
      RefEntry e{Bits(t), r.text(false), r.text(false), r.text(false), r.text(false), r.text(false)};
      // Finds the place after all ties: with entries at 33.25 and 100, a second 100 goes to index
      // 2. The list must stay sorted for this, which is why ticks() gives finite values: a NaN
      // fails every <= and would go in at the front.
      size_t at = 0;
      while (at < model.entries.size() && FromBits(model.entries[at].tickBits) <= t) ++at;
      model.entries.insert(model.entries.begin() + at, e);
      scene->AddEntry(t, e.anim.c_str(), e.object.c_str(), e.parent.c_str(), e.bone.c_str(), e.other.c_str());
      // About one insertion in eight is followed by a removal, so later insertions also meet lists
      // with gaps closed up.
      if (r.below(8) == 0 && !model.entries.empty()) {
        const uint32 gone = r.below(uint32(model.entries.size()));
        model.entries.erase(model.entries.begin() + gone);
        scene->RemoveEntry(gone);
      }
    }
    if (r.coin() && !model.entries.empty()) {
      // Copied before the loop, because the first step changes entry 0 itself. With ticks -20 and
      // 33.25 the result is 0 and 53.25.
      const float32 first = FromBits(model.entries[0].tickBits);
      for (RefEntry& e : model.entries) e.tickBits = Bits(FromBits(e.tickBits) - first);
      scene->RebaseTicks();
    }
    model.text = r.text(false);
    scene->SetSceneText(model.text.c_str());

    const std::string written = WriteBody(scene.get());
    // Three views of one scene are checked: its bytes against the reference encoder, the same
    // bytes decoded by the reference, and the getters. The last two name the field that differs,
    // where the first gives an offset.
    EXPECT_TRUE(SameBytes(written, EncodeAnimScene(model, 4))) << "seed " << seed;
    const auto decoded = DecodeAnimScene(written);
    ASSERT_TRUE(decoded) << "seed " << seed;
    EXPECT_TRUE(SameScene(*decoded, model)) << "seed " << seed;
    EXPECT_TRUE(SameScene(Shown(*scene), model)) << "seed " << seed;
  }
}

// Records of every version, with any float bits and texts holding NUL and
// high bytes, read into a new scene and into one that already holds another:
// the result is the record alone (fields the version lacks empty), and it
// writes back as the reference's version 4, every byte of every text kept.
TEST_F(AnimSceneModelTest, AnimSceneReadsEveryVersionAndWritesItBack) {
  for (uint32 seed = 1; seed <= 40; ++seed) {
    for (uint32 version = 1; version <= 4; ++version) {
      // Each pair of seed and version gets its own number, 11 to 14 for the first seed and 21 to
      // 24 for the second, so no two rounds share content.
      Seeded r(seed * 10 + version);
      const RefAnimScene stored = SeededAnimScene(r, true);
      const std::string bytes = EncodeAnimScene(stored, version);
      const RefAnimScene expected = AsStoredIn(stored, version);

      auto fresh = Make<cAnimScene>();
      auto reused = Make<cAnimScene>();
      // Filled from the same generator after the stored scene was drawn, so it holds other
      // content. Anything the next read fails to replace, such as the scene text under version 1,
      // would show in the comparison.
      ASSERT_TRUE(ReadBody(reused.get(), EncodeAnimScene(SeededAnimScene(r, false), 4)));
      for (cAnimScene* scene : {fresh.get(), reused.get()}) {
        size_t used = 0;
        ASSERT_TRUE(ReadBody(scene, bytes, &used)) << "seed " << seed << " version " << version;
        EXPECT_EQ(used, bytes.size());
        // The getters can be compared up to the first NUL at most, so the byte comparison after
        // this is what proves that the rest of each text was kept.
        EXPECT_TRUE(SameScene(Shown(*scene), UpToNul(expected))) << "seed " << seed << " version " << version;
        EXPECT_TRUE(SameBytes(WriteBody(scene), EncodeAnimScene(expected, 4))) << "seed " << seed << " version " << version;
      }
    }
  }
}

TEST_F(AnimSceneModelTest, AnimSceneCountsAndLongTexts) {
  RefAnimScene big;
  big.name = "big_ansc";
  for (uint32 i = 0; i < 5000; ++i) big.entries.push_back({Bits(float32(i)), "a", "", "p", "", "o"});
  big.text = std::string(200000, '\xE9');  // a three-byte length
  RefAnimScene one;
  one.name = "one_ansc";
  // Negative zero in the ticks and a text longer than 65535 bytes, which a 16-bit length could not
  // hold.
  one.entries.push_back({Bits(-0.0f), std::string(70000, 'x'), "obj", "", "", ""});
  RefAnimScene none;
  none.name = "none_ansc";
  for (const RefAnimScene* s : {&big, &one, &none}) {
    auto scene = Make<cAnimScene>();
    const std::string bytes = EncodeAnimScene(*s, 4);
    ASSERT_TRUE(ReadBody(scene.get(), bytes)) << s->name;
    EXPECT_EQ(scene->GetEntryCount(), s->entries.size());
    EXPECT_TRUE(SameBytes(WriteBody(scene.get()), bytes)) << s->name;
  }
  // Entries of the smallest size each version allows fill the record exactly.
  RefAnimScene smallest;
  // With empty texts a version 1 entry takes 6 bytes, so 3000 of them take 18000 and nothing
  // follows. A reader that checks the count against the remaining bytes with too large a minimum
  // size would refuse this record.
  smallest.entries.resize(3000);
  for (uint32 version = 1; version <= 4; ++version) {
    auto scene = Make<cAnimScene>();
    ASSERT_TRUE(ReadBody(scene.get(), EncodeAnimScene(smallest, version))) << version;
    EXPECT_EQ(scene->GetEntryCount(), 3000u);
  }
}

// Cut at every byte, or with a count beyond what follows, a record fails and
// the scene keeps all it held; bytes after a whole record are not read.
TEST_F(AnimSceneModelTest, AnimSceneDamagedAndTrailingRecords) {
  Seeded r(7);
  RefAnimScene held = SeededAnimScene(r, false);
  RefAnimScene stored;
  stored.name = "cut_ansc";
  stored.entries = {{Bits(5.0f), "wave", "bob", "room", "hand", "ann"}, {Bits(9.0f), "", "x", "", "b", ""}};
  // 130 characters need a two-byte length, 82 01, so in version 4 one of the cuts falls between
  // the two length bytes.
  stored.text = std::string(130, 't');
  for (uint32 version = 1; version <= 4; ++version) {
    auto scene = Make<cAnimScene>();
    ASSERT_TRUE(ReadBody(scene.get(), EncodeAnimScene(held, 4)));
    // The written bytes stand for the whole state of the scene. Each failed read below must leave
    // them unchanged, so the same object can be used for every cut.
    const std::string before = WriteBody(scene.get());
    const std::string good = EncodeAnimScene(stored, version);
    for (size_t cut = 0; cut < good.size(); ++cut) {
      EXPECT_FALSE(ReadBody(scene.get(), good.substr(0, cut))) << "version " << version << " cut " << cut;
      EXPECT_TRUE(SameBytes(WriteBody(scene.get()), before)) << "version " << version << " cut " << cut;
    }
    std::string overCounted = EncodeAnimScene(stored, version);
    // A version 1 record without entries ends with its count, so its size less 4 is the offset of
    // the count in every version. The count becomes 3 with two entries stored. In version 4 the
    // third entry eats into the scene text: ticks take 82 01 and two letters, then a letter read
    // as length 116 takes 117 bytes, and the next 116 exceeds the 10 left.
    overCounted.replace(EncodeAnimScene(RefAnimScene{stored.name, {}, {}}, 1).size() - 4, 4, RefOut().word(3).b);
    EXPECT_FALSE(ReadBody(scene.get(), overCounted)) << "version " << version;
    EXPECT_TRUE(SameBytes(WriteBody(scene.get()), before));

    size_t used = 0;
    // The length 5 is given explicitly. The scene has refused every damaged record by now and must
    // still accept a whole one.
    ASSERT_TRUE(ReadBody(scene.get(), good + std::string("\x01\x02\x03\x04\x05", 5), &used));
    EXPECT_EQ(used, good.size());
    EXPECT_TRUE(SameBytes(WriteBody(scene.get()), EncodeAnimScene(AsStoredIn(stored, version), 4)));
  }
}

// Through the serializer's framing, as packages hold the record.
TEST_F(AnimSceneModelTest, AnimSceneFramedRecords) {
  Seeded r(99);
  const RefAnimScene model = SeededAnimScene(r, true);
  auto scene = Make<cAnimScene>();
  // Stored as version 2 and expected back as version 4, so the framing must carry a body whose
  // size changes between reading and writing.
  const std::string record = Framed(kAnimSceneId, EncodeAnimScene(model, 2));
  cSGMemoryReader in(reinterpret_cast<const uint8*>(record.data()), record.size());
  ASSERT_TRUE(SGReadResourceRecord(scene.get(), in));
  cSGMemoryWriter out;
  ASSERT_TRUE(SGWriteResourceRecord(scene.get(), out));
  EXPECT_TRUE(SameBytes(out.mBytes, Framed(kAnimSceneId, EncodeAnimScene(AsStoredIn(model, 2), 4))));
  const std::string before = WriteBody(scene.get());
  // Every cut is tried up to offset 64, then the steps grow with the offset, to 2 at 64 and 3 at
  // about 128. Long seeded records are covered without a full read and write for each byte.
  for (size_t cut = 0; cut < record.size(); cut += 1 + cut / 64) {
    cSGMemoryReader part(reinterpret_cast<const uint8*>(record.data()), cut);
    EXPECT_FALSE(SGReadResourceRecord(scene.get(), part)) << "cut " << cut;
    EXPECT_TRUE(SameBytes(WriteBody(scene.get()), before)) << "cut " << cut;
  }
}

// A stored text may hold zero bytes; writing the scene back keeps them (the
// getters show the text up to the first).
TEST_F(AnimSceneModelTest, StoredTextsWithZeroBytesWriteBackWhole) {
  // The lengths are passed along, since a string built from the literal alone would end at the
  // zero byte: 4 letters, the zero and 5 letters make 10.
  const std::string withNul("left\0right", 10), highBytes("\xC3\xA9\xFF\x80", 4);
  RefAnimScene scene;
  scene.name = "nul_ansc";
  // The last text is a single zero byte. Its getter shows an empty string, yet it must be written
  // with length 1 and not as an empty text.
  scene.entries.push_back({Bits(1.0f), withNul, highBytes, withNul, "", std::string(1, '\0')});
  scene.text = withNul;
  RefCinematic cine;
  cine.name = "nul_cine";
  cine.text = withNul;
  cine.actors.push_back({withNul, highBytes, 3, true, false, true, withNul, std::string(2, '\0')});

  auto animScene = Make<cAnimScene>();
  ASSERT_TRUE(ReadBody(animScene.get(), EncodeAnimScene(scene, 4)));
  EXPECT_STREQ(animScene->GetAnimName(0), "left");
  EXPECT_EQ(std::string(animScene->GetObjectName(0)), highBytes);
  EXPECT_TRUE(SameBytes(WriteBody(animScene.get()), EncodeAnimScene(scene, 4)));
  auto cinematic = Make<cCinematicScene>();
  ASSERT_TRUE(ReadBody(cinematic.get(), EncodeCinematic(cine, 4)));
  EXPECT_STREQ(cinematic->GetSceneText(), "left");
  EXPECT_TRUE(SameBytes(WriteBody(cinematic.get()), EncodeCinematic(cine, 4)));
}

// ---------------------------------------------------------------- cinematic scene

// A record without scene word 2 (version 1) gives a new scene's 1, also in a
// scene that an earlier record or SetSceneWord2 gave another value.
TEST_F(AnimSceneModelTest, CinematicVersion1GivesTheNewSceneWord2) {
  RefCinematic old;
  old.name = "old_cine";
  old.word2 = 9;
  RefCinematic v1;
  v1.name = "v1_cine";
  // The name and the required flag are the actor fields version 1 stores, so the others are left
  // at their empty values.
  v1.actors.push_back({"", "hero", 0, true, false, false, "", ""});
  v1.word1 = 4;
  auto scene = Make<cCinematicScene>();
  ASSERT_TRUE(ReadBody(scene.get(), EncodeCinematic(old, 4)));
  // Makes sure that 9 was really in place, as the later check for 1 would prove little about a
  // scene that had 1 all along.
  ASSERT_EQ(scene->GetSceneWord2(), 9u);
  ASSERT_TRUE(ReadBody(scene.get(), EncodeCinematic(v1, 1)));
  EXPECT_EQ(scene->GetSceneWord1(), 4u);
  EXPECT_EQ(scene->GetSceneWord2(), 1u);
  scene->SetSceneWord2(12);
  ASSERT_TRUE(ReadBody(scene.get(), EncodeCinematic(v1, 1)));
  EXPECT_EQ(scene->GetSceneWord2(), 1u);
}

TEST_F(AnimSceneModelTest, CinematicWritesTheReferenceBytes) {
  for (uint32 seed = 1; seed <= 60; ++seed) {
    Seeded r(1000 + seed);
    auto scene = Make<cCinematicScene>();
    RefCinematic model;
    model.name = r.name();
    // The model is still empty apart from its name, so this also sets the words to 0 and 1, which
    // must stay if the setters below are not called.
    ASSERT_TRUE(ReadBody(scene.get(), EncodeCinematic(model, 4)));
    for (size_t i = 0, n = EntryCountFor(r); i < n; ++i) {
      RefActor a{r.text(false), r.text(false), r.next(), r.coin(), r.coin(), r.coin(), r.text(false), r.text(false)};
      // A null model or list is empty.
      const bool nullModel = a.model.empty() && r.coin(), nullList = a.animList.empty() && r.coin();
      scene->AddActor(a.sgObject.c_str(), a.name.c_str(), a.groups, a.required, a.autoCreate, a.autoOrigin,
                      nullModel ? nullptr : a.model.c_str(), nullList ? nullptr : a.animList.c_str());
      // Actors are appended in call order, with no sorting as for animation entries. The list is
      // not empty after this, so both draws of an index below have a valid range.
      model.actors.push_back(a);
      if (r.below(6) == 0) {
        const uint32 at = r.below(uint32(model.actors.size()));
        // The new list may be shorter, longer or empty, and the actor may be any in the list, not
        // just the last one added.
        model.actors[at].animList = r.text(false);
        scene->SetActorAutoAnimList(at, model.actors[at].animList.c_str());
      }
      if (r.below(8) == 0) {
        const uint32 gone = r.below(uint32(model.actors.size()));
        model.actors.erase(model.actors.begin() + gone);
        scene->RemoveActor(gone);
      }
    }
    model.text = r.text(false);
    scene->SetSceneText(model.text.c_str());
    // When the coin leaves a setter out, the word read from the first record has to reach the
    // output.
    if (r.coin()) {
      model.word1 = r.next();
      scene->SetSceneWord1(model.word1);
    }
    if (r.coin()) {
      model.word2 = r.next();
      scene->SetSceneWord2(model.word2);
    }

    const std::string written = WriteBody(scene.get());
    EXPECT_TRUE(SameBytes(written, EncodeCinematic(model, 4))) << "seed " << seed;
    const auto decoded = DecodeCinematic(written);
    ASSERT_TRUE(decoded) << "seed " << seed;
    EXPECT_TRUE(SameScene(*decoded, model)) << "seed " << seed;
    EXPECT_TRUE(SameScene(Shown(*scene), model)) << "seed " << seed;
  }
}

// As for the animation scene; flags stored as any non-zero byte read as
// true, and version 3's two extra strings are read past and not written.
TEST_F(AnimSceneModelTest, CinematicReadsEveryVersionAndWritesItBack) {
  for (uint32 seed = 1; seed <= 40; ++seed) {
    for (uint32 version = 1; version <= 4; ++version) {
      Seeded r(5000 + seed * 10 + version);
      const RefCinematic stored = SeededCinematic(r, true);
      // One byte from 1 to 255 stands for true throughout the record. The expected output is
      // encoded with the default 1, so writing back must bring the flags to that form.
      const std::string bytes = EncodeCinematic(stored, version, uint8(1 + r.below(255)));
      const RefCinematic expected = AsStoredIn(stored, version);

      auto fresh = Make<cCinematicScene>();
      auto reused = Make<cCinematicScene>();
      ASSERT_TRUE(ReadBody(reused.get(), EncodeCinematic(SeededCinematic(r, false), 4)));
      for (cCinematicScene* scene : {fresh.get(), reused.get()}) {
        const char* which = scene == fresh.get() ? "new scene" : "scene holding another";
        size_t used = 0;
        ASSERT_TRUE(ReadBody(scene, bytes, &used)) << "seed " << seed << " version " << version;
        EXPECT_EQ(used, bytes.size());
        EXPECT_TRUE(SameScene(Shown(*scene), UpToNul(expected))) << which << " seed " << seed << " version " << version;
        EXPECT_TRUE(SameBytes(WriteBody(scene), EncodeCinematic(expected, 4)))
            << which << " seed " << seed << " version " << version;
      }
    }
  }
}

TEST_F(AnimSceneModelTest, CinematicCountsAndLongTexts) {
  RefCinematic big;
  big.name = "big_cine";
  // The groups count up and the required flag alternates, so actors that were swapped or repeated
  // would not go unnoticed although their texts are alike.
  for (uint32 i = 0; i < 3000; ++i) big.actors.push_back({"sim", "a", i, (i & 1) != 0, false, true, "", "walk"});
  big.text = std::string(20000, '\xFF');
  big.word1 = 0xFFFFFFFF;
  // Zero is a stored value here and must come back as zero, not as the default of 1.
  big.word2 = 0;
  RefCinematic one;
  one.name = "one_cine";
  // 16384 is the first length that takes three bytes and 128 the first that takes two. The groups
  // value has its top bit set, which a signed reading could disturb.
  one.actors.push_back({std::string(16384, 's'), "", 0x80000001, true, true, true, std::string(128, 'm'), ""});
  RefCinematic none;
  none.name = "none_cine";
  for (const RefCinematic* s : {&big, &one, &none}) {
    auto scene = Make<cCinematicScene>();
    const std::string bytes = EncodeCinematic(*s, 4);
    ASSERT_TRUE(ReadBody(scene.get(), bytes)) << s->name;
    EXPECT_EQ(scene->GetActorCount(), s->actors.size());
    EXPECT_TRUE(SameBytes(WriteBody(scene.get()), bytes)) << s->name;
  }
  RefCinematic smallest;
  // The smallest actor takes 2 bytes in versions 1 and 2, a length and a flag, and 11 from version
  // 3 on, where five more fields and a four-byte word are... present.
  smallest.actors.resize(3000);
  for (uint32 version = 1; version <= 4; ++version) {
    auto scene = Make<cCinematicScene>();
    ASSERT_TRUE(ReadBody(scene.get(), EncodeCinematic(smallest, version))) << version;
    EXPECT_EQ(scene->GetActorCount(), 3000u);
  }
}

TEST_F(AnimSceneModelTest, CinematicDamagedAndTrailingRecords) {
  Seeded r(8);
  RefCinematic held = SeededCinematic(r, false);
  // Differs from the default of 1, so a failed read that had already reset this word would show in
  // the bytes.
  held.word2 = 77;
  RefCinematic stored;
  stored.name = "cut_cine";
  stored.text = "cast";
  stored.old1 = "one";
  // In version 3 the cuts also fall inside these two strings, the second with a two-byte length.
  // The other versions do not hold them.
  stored.old2 = std::string(140, 'o');
  stored.actors = {{"sim01", "hero", 0x30, true, true, false, "hero_cres", "walk"},
                   {"", "extra", 0, false, false, true, "", ""}};
  stored.word1 = 5;
  stored.word2 = 6;
  for (uint32 version = 1; version <= 4; ++version) {
    auto scene = Make<cCinematicScene>();
    ASSERT_TRUE(ReadBody(scene.get(), EncodeCinematic(held, 4)));
    const std::string before = WriteBody(scene.get());
    const std::string good = EncodeCinematic(stored, version);
    for (size_t cut = 0; cut < good.size(); ++cut) {
      EXPECT_FALSE(ReadBody(scene.get(), good.substr(0, cut))) << "version " << version << " cut " << cut;
      EXPECT_TRUE(SameBytes(WriteBody(scene.get()), before)) << "version " << version << " cut " << cut;
    }
    size_t used = 0;
    // A version 1 record ends with the first word, so the trailing 09 00 00 00 looks just like a
    // second one. The comparison below expects 1 there, not 9.
    ASSERT_TRUE(ReadBody(scene.get(), good + std::string("\x09\x00\x00\x00\x07", 5), &used));
    EXPECT_EQ(used, good.size());
    EXPECT_TRUE(SameBytes(WriteBody(scene.get()), EncodeCinematic(AsStoredIn(stored, version), 4)));
  }
}

TEST_F(AnimSceneModelTest, CinematicFramedRecords) {
  Seeded r(98);
  const RefCinematic model = SeededCinematic(r, true);
  auto scene = Make<cCinematicScene>();
  // Version 3 is the one with the two extra strings, so this checks that they are passed over
  // inside the framing too and are missing from the written record.
  const std::string record = Framed(kCinematicId, EncodeCinematic(model, 3));
  cSGMemoryReader in(reinterpret_cast<const uint8*>(record.data()), record.size());
  ASSERT_TRUE(SGReadResourceRecord(scene.get(), in));
  cSGMemoryWriter out;
  ASSERT_TRUE(SGWriteResourceRecord(scene.get(), out));
  EXPECT_TRUE(SameBytes(out.mBytes, Framed(kCinematicId, EncodeCinematic(AsStoredIn(model, 3), 4))));
  const std::string before = WriteBody(scene.get());
  for (size_t cut = 0; cut < record.size(); cut += 1 + cut / 64) {
    // The reader is given a shorter length over the same bytes, so no copy is made for each cut.
    cSGMemoryReader part(reinterpret_cast<const uint8*>(record.data()), cut);
    EXPECT_FALSE(SGReadResourceRecord(scene.get(), part)) << "cut " << cut;
    EXPECT_TRUE(SameBytes(WriteBody(scene.get()), before)) << "cut " << cut;
  }
}

}  // namespace scenemodel
