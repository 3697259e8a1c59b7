// Binary stream bases: byte order, 7-bit-group lengths, counted strings,
// objects and the context object, driven through small streams over a string.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/core/JQString.h"
#include "framework/util/JQStream.h"
#include "file_fixture.h"

using nJQTest::Bytes;

namespace {

// Collects what is written; starts failing once `mnLimit` bytes are stored.
class cStringOStream : public cJQOStream {
 public:
  // The default limit is the largest size_t value, so a stream built without one takes everything
  // the tests write.
  explicit cStringOStream(bool byteOrder = true, size_t limit = ~size_t(0))
      : cJQOStream(byteOrder), mnLimit(limit) {}
  bool Flush() override { return true; }
  // A write is stored whole or not at all: with a limit of 2 and 1 byte stored, a write of 3 adds
  // nothing. The error flag stays set afterwards.
  bool WriteBytes(const void* data, uint32 count) override {
    if (msData.size() + count > mnLimit) {
      mbError = true;
      return false;
    }
    msData.append(static_cast<const char*>(data), count);
    return true;
  }
  bool HasError() override { return mbError; }
  std::string msData;
  size_t mnLimit;
  bool mbError = false;
};

// Reads from a string; a read past its end fails and sets the error state.
class cStringIStream : public cJQIStream {
 public:
  explicit cStringIStream(std::string data, bool byteOrder = true)
      : cJQIStream(byteOrder), msData(std::move(data)) {}
  // Skip and ReadBytes both check before they move mnPos, so it stays within the data and the
  // subtraction cannot wrap. Comparing with the remaining length also avoids an overflow in mnPos
  // + count.
  bool Skip(uint32 count) override {
    if (count > msData.size() - mnPos) return mbError = true, false;
    mnPos += count;
    return true;
  }
  bool ReadBytes(void* data, uint32 count) override {
    if (count > msData.size() - mnPos) return mbError = true, false;
    std::memcpy(data, msData.data() + mnPos, count);
    mnPos += count;
    return true;
  }
  // A length can be corrupt although all its bytes were read, which mbError does not show. The
  // inherited mbDataError covers that case.
  bool HasError() override { return mbError || mbDataError; }
  std::string msData;
  size_t mnPos = 0;
  bool mbError = false;
};

// A string that records the size of every piece appended to it.
class cPieceString : public cJQString {
 public:
  // The pieces are recorded because ReadString appends through this virtual call; the base call is
  // still needed for the text itself.
  void AppendChars(const char* text, uint32 length) override {
    mPieces.push_back(length);
    cJQString::AppendChars(text, length);
  }
  std::vector<uint32> mPieces;
};

class cCounted : public cJQUnknown {
 public:
  // The counter is written without a null check, so mpDeleted must be set before the last
  // reference goes.
  ~cCounted() override { ++*mpDeleted; }
  int* mpDeleted = nullptr;
};

class cPoint : public cIJQStreamObject {
 public:
  // The points in these tests are locals, so the count is a fixed 1 and Release deletes nothing.
  bool QueryInterface(uint32, void**) override { return false; }
  uint32 AddRef() override { return 1; }
  uint32 Release() override { return 1; }
  bool Write(cJQOStream& s) override { return s.WriteInt32(x) && s.WriteInt32(y); }
  // The && stops at the first failure: if x cannot be read, y is not touched.
  bool Read(cJQIStream& s) override { return s.ReadInt32(x) && s.ReadInt32(y); }
  uint32 GetClassID() override { return 0x1234; }
  sint32 x = 0, y = 0;
};

}  // namespace

// A flag of true means low byte first. The same values are written and read back with each
// setting.
TEST(StreamBinary, IntegersFollowTheByteOrderFlagFloatsNever) {
  for (bool littleEndian : {true, false}) {
    cStringOStream out(littleEndian);
    out.WriteUInt32(0x01020304);
    out.WriteInt16(-2);
    out.WriteUInt64(0x0102030405060708ull);
    out.WriteFloat32(1.0f);
    out.WriteUInt8(0xAB);
    // -2 is 0xFFFE in 16 bits, hence FE FF or FF FE. 1.0f is 0x3F800000 and gives 00 00 80 3F
    // under both flags.
    const std::string expected =
        littleEndian ? Bytes({4, 3, 2, 1, 0xFE, 0xFF, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0, 0x80, 0x3F, 0xAB})
                     : Bytes({1, 2, 3, 4, 0xFF, 0xFE, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0x80, 0x3F, 0xAB});
    EXPECT_EQ(out.msData, expected) << "flag " << littleEndian;

    cStringIStream in(out.msData, littleEndian);
    uint32 a = 0;
    sint16 b = 0;
    uint64 c = 0;
    float32 d = 0;
    uint8 e = 0;
    EXPECT_TRUE(in.ReadUInt32(a) && in.ReadInt16(b) && in.ReadUInt64(c) && in.ReadFloat32(d) && in.ReadUInt8(e));
    EXPECT_EQ(a, 0x01020304u);
    EXPECT_EQ(b, -2);
    EXPECT_EQ(c, 0x0102030405060708ull);
    EXPECT_EQ(d, 1.0f);
    EXPECT_EQ(e, 0xAB);
  }
}

// Each byte holds 7 bits, lowest group first, and its top bit says that another follows. 300 is 2
// * 128 + 44, so it becomes 44 | 0x80 = 0xAC, then 0x02. The largest value needs four full groups
// and a fifth with the last 4 bits.
TEST(StreamBinary, VarUIntLengths) {
  const struct {
    uint32 value;
    std::string bytes;
  } cases[] = {
      {0, Bytes({0x00})},
      {5, Bytes({0x05})},
      {127, Bytes({0x7F})},
      {128, Bytes({0x80, 0x01})},
      {300, Bytes({0xAC, 0x02})},
      {16384, Bytes({0x80, 0x80, 0x01})},
      {0xFFFFFFFF, Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x0F})},
  };
  for (const auto& c : cases) {
    cStringOStream out;
    EXPECT_TRUE(JQWriteVarUInt(out, c.value));
    EXPECT_EQ(out.msData, c.bytes) << c.value;
    cStringIStream in(c.bytes);
    // Starting at 1 makes the case of 0 fail if the read stores nothing.
    uint32 value = 1;
    EXPECT_TRUE(JQReadVarUInt(in, value));
    EXPECT_EQ(value, c.value);
    EXPECT_FALSE(in.HasError());
  }
}

TEST(StreamBinary, CorruptVarUIntSetsTheErrorState) {
  // The text after the first two cases leaves bytes to read, so their failure must come from the
  // length itself and not from the end of the data.
  const std::string cases[] = {
      Bytes({0x80, 0x80, 0x80, 0x80, 0x80, 0x01}) + "abcdef",  // six groups
      Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x1F}) + "abcdef",        // a fifth group beyond 32 bits
      Bytes({0x80, 0x80}),                                     // ends inside the length
  };
  for (const auto& bytes : cases) {
    cStringIStream in(bytes);
    uint32 value = 7;
    EXPECT_FALSE(JQReadVarUInt(in, value));
    EXPECT_TRUE(in.HasError());
    // The buffer starts out unset, so the empty string expected below has to be written by the
    // failing call.
    char buffer[16];
    cStringIStream again(bytes);
    EXPECT_FALSE(again.ReadCString(buffer, 15));
    EXPECT_STREQ(buffer, "");
  }
}

TEST(StreamBinary, CountedStrings) {
  cStringOStream out;
  EXPECT_TRUE(out.WriteCString(""));
  EXPECT_EQ(out.msData, Bytes({0}));

  const std::string text200(200, 'x');
  cStringOStream out200;
  EXPECT_TRUE(out200.WriteCString(text200.c_str()));
  // 200 is 128 + 72, and 72 | 0x80 is 0xC8, so the count takes two bytes.
  EXPECT_EQ(out200.msData, Bytes({0xC8, 0x01}) + text200);

  cStringOStream outString;
  EXPECT_TRUE(outString.WriteString(cJQString("abc")));
  // The literal is split because a hex escape takes every hex digit after it, and the a of abc is
  // one.
  EXPECT_EQ(outString.msData, "\x03" "abc");

  // A cut read keeps `most` bytes and skips the rest of the string.
  cStringIStream in("\x07" "abcdefg" "\x02" "hi");
  // The limit passed to the binary ReadCString leaves out the terminator, so 4 characters need 5
  // bytes.
  char buffer[5];
  EXPECT_TRUE(in.ReadCString(buffer, 4));
  EXPECT_STREQ(buffer, "abcd");
  char next[8];
  EXPECT_TRUE(in.ReadCString(next, 7));
  EXPECT_STREQ(next, "hi");
}

TEST(StreamBinary, ReadStringAppendsPiecesOf255Bytes) {
  std::string text(600, 'q');
  text[599] = 'z';
  cStringOStream out;
  out.WriteCString(text.c_str());
  cStringIStream in(out.msData);
  cPieceString s;
  // The old text must be gone after the read, and assigning it must not show up among the pieces.
  s.AssignCString("old");
  EXPECT_TRUE(in.ReadString(s));
  EXPECT_EQ(s.mPieces, (std::vector<uint32>{255, 255, 90}));
  EXPECT_EQ(s.StdString(), text);

  // A string cut short by the end of the data reports the error.
  cStringIStream cut(out.msData.substr(0, 300));
  // The length 600 takes two bytes, so 298 text bytes remain. The first piece of 255 fits, the
  // second finds 43.
  cJQString partial;
  EXPECT_FALSE(cut.ReadString(partial));
  EXPECT_TRUE(cut.HasError());
}

TEST(StreamBinary, FailingPrimitiveDrivesTheResults) {
  // The length byte fits, the bytes do not: the write reports the bytes' result.
  cStringOStream out(true, 2);
  EXPECT_FALSE(out.WriteCString("abc"));
  EXPECT_TRUE(out.HasError());

  // A failed typed read leaves the value as the primitive left it.
  cStringIStream in(Bytes({1}));
  sint16 value = 99;
  EXPECT_FALSE(in.ReadInt16(value));
  EXPECT_EQ(value, 99);
  EXPECT_TRUE(in.HasError());
}

TEST(StreamBinary, ObjectsWriteAndReadThemselves) {
  cPoint p;
  p.x = -3;
  p.y = 70000;
  cStringOStream out(false);
  EXPECT_TRUE(out.WriteObject(&p));
  // A null object is refused without adding a byte, as the comparison below confirms.
  EXPECT_FALSE(out.WriteObject(nullptr));
  // 70000 is 0x00011170. The eight bytes are the two integers; the class ID is not written.
  EXPECT_EQ(out.msData, Bytes({0xFF, 0xFF, 0xFF, 0xFD, 0, 1, 0x11, 0x70}));
  cStringIStream in(out.msData, false);
  cPoint q;
  EXPECT_TRUE(in.ReadObject(&q));
  EXPECT_EQ(q.x, -3);
  EXPECT_EQ(q.y, 70000);
}

TEST(StreamBinary, ContextObjectIsHeldAndReleasedOnce) {
  int deletedA = 0, deletedB = 0;
  auto* a = new cCounted;
  a->mpDeleted = &deletedA;
  auto* b = new cCounted;
  b->mpDeleted = &deletedB;
  // A new object starts with a count of 0. This reference lets the test look at a after the stream
  // has dropped it.
  a->AddRef();  // the test's own reference
  {
    auto* stream = new cStringOStream;
    stream->AddRef();
    stream->SetContext(a);
    EXPECT_EQ(stream->GetContext(), a);
    EXPECT_EQ(a->GetRefCount(), 2u);
    // Setting another context releases the previous one. The test takes no reference on b, so the
    // stream's is the sole one and b must not be used after the stream is gone.
    stream->SetContext(b);
    EXPECT_EQ(a->GetRefCount(), 1u);
    EXPECT_EQ(deletedB, 0);
    stream->Release();  // the destructor releases b
  }
  EXPECT_EQ(deletedB, 1);
  EXPECT_EQ(deletedA, 0);
  a->Release();
  EXPECT_EQ(deletedA, 1);
}

// Nothing is released here, because Release deletes a stream at a count of 0 and these streams are
// locals.
TEST(StreamBinary, QueryInterfaceAnswersItsOwnIds) {
  cStringOStream out;
  cStringIStream in("");
  void* p = nullptr;
  EXPECT_TRUE(out.QueryInterface(kIIDJQOStream, &p));
  EXPECT_TRUE(out.QueryInterface(kIIDJQUnknown, &p));
  EXPECT_FALSE(out.QueryInterface(kIIDJQIStream, &p));
  EXPECT_TRUE(in.QueryInterface(kIIDJQIStream, &p));
  EXPECT_FALSE(in.QueryInterface(kIIDJQOStream, &p));
}
