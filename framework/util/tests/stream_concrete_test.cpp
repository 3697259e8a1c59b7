// Memory, text, debug, null and file streams.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "framework/core/JQString.h"
#include "framework/util/JQFileStream.h"
#include "framework/util/JQMemoryStream.h"
#include "framework/util/JQTextStream.h"
#include "platform/win/JQWinSystem.h"
#include "file_fixture.h"

using nJQTest::Bytes;
using nJQTest::ReadAll;
using nJQTest::WriteAll;

namespace {

class cCaptureTextStream : public cJQOTextStream {
 public:
  bool Flush() override { return true; }
  // The counter counts texts, not characters. A refused call leaves it at 0, so refusals go on
  // until a test raises it.
  bool WriteCString(const char* text) override {
    if (mnFailAfter == 0) return false;
    --mnFailAfter;
    msText += text;
    return true;
  }
  std::string msText;
  int mnFailAfter = 1 << 30;
};

// The size is passed along so that zero bytes inside the data are kept.
std::string Contents(cJQMemoryStream& m) {
  return std::string(reinterpret_cast<const char*>(m.GetData()), m.GetSize());
}

}  // namespace

// The first write gives 0 + 10 + 128 = 138. The second needs exactly the 128 bytes left, and an
// exact fit grows too: 138 + 128 + 128 = 394.
TEST(StreamMemory, GrowsByTheCountPlus128) {
  auto* m = new cJQMemoryStream;
  m->AddRef();
  EXPECT_EQ(m->GetCapacity(), 0u);
  const std::string ten(10, 'a'), more(128, 'b');
  EXPECT_TRUE(m->WriteBytes(ten.data(), 10));
  EXPECT_EQ(m->GetCapacity(), 138u);
  EXPECT_TRUE(m->WriteBytes(more.data(), 128));
  EXPECT_EQ(m->GetCapacity(), 394u);
  EXPECT_EQ(Contents(*m), ten + more);
  // A null pointer with a count is accepted as a success, so the result alone does not show that
  // anything was stored.
  EXPECT_TRUE(m->WriteBytes(nullptr, 5));  // nothing happens
  EXPECT_EQ(m->GetSize(), 138u);
  m->Release();
}

TEST(StreamMemory, MixedWritesKeepTheCapacityRuleAndZeroTail) {
  // Typed writes of every width and byte writes from 1 byte to several
  // kilobytes, mixed: after each one the capacity is what the rule of count
  // plus 128 gives, the bytes are those written and the bytes past the size up
  // to the capacity are zero. Memory filled and freed first makes the stream's
  // storage come back dirty, as it does in a program that has run a while.
  {
    std::vector<std::vector<uint8>> dirty;
    // The blocks run from 1 to 64 KiB, so freed storage of many sizes is there to be reused.
    for (int i = 0; i < 64; ++i) dirty.emplace_back(size_t(1024) << (i % 7), uint8(0xA5));
  }
  cJQMemoryStream m;
  std::string want;
  uint64 capacity = 0;
  uint32 seed = 99;
  // The fixed seed repeats the same sequence on each run. The shift drops the low bits, which have
  // short periods in a generator of this kind and would make the % 6 below regular.
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  for (int step = 0; step < 3000; ++step) {
    // Kinds 0 to 3 are typed writes of 1, 2, 4 and 8 bytes. Kind 4 writes up to 300 bytes and kind
    // 5 up to 9000.
    const uint32 kind = next() % 6;
    std::string bytes;
    if (kind < 4) {
      const uint64 value = (uint64(next()) << 32) | next();
      const uint32 width = 1u << kind;
      // The expected bytes are built low byte first, which is the order of a stream constructed
      // without a flag.
      for (uint32 i = 0; i < width; ++i) bytes.push_back(char(value >> (8 * i)));
      if (width == 1) m.Out().WriteUInt8(uint8(value));
      if (width == 2) m.Out().WriteUInt16(uint16(value));
      if (width == 4) m.Out().WriteUInt32(uint32(value));
      if (width == 8) m.Out().WriteUInt64(value);
    } else {
      bytes.resize(kind == 4 ? 1 + next() % 300 : 1 + next() % 9000);
      for (char& c : bytes) c = char(next());
      m.Out().WriteBytes(bytes.data(), uint32(bytes.size()));
    }
    // This models the growth rule, with >= because an exact fit grows. Free space F becomes F +
    // 128 after a growing write, and a write that does not grow leaves at least one byte, so there
    // is a zero tail to check at every step.
    if (bytes.size() >= capacity - want.size()) capacity += bytes.size() + 128;
    want += bytes;
    // These are assertions because one wrong capacity would throw off the steps after it.
    ASSERT_EQ(m.GetCapacity(), capacity) << step;
    ASSERT_EQ(m.GetSize(), want.size()) << step;
    const uint8* data = m.GetData();
    ASSERT_TRUE(std::all_of(data + m.GetSize(), data + m.GetCapacity(), [](uint8 b) { return b == 0; })) << step;
  }
  EXPECT_EQ(Contents(m), want);
  EXPECT_FALSE(m.HasError());
}

// Runs of writes through WriteRun give the stream what the same typed writes
// and byte writes made one by one give it, in either byte order: the same
// bytes, the same capacity after every run, zero past the size.
TEST(StreamMemory, WriteRunsMatchLoneWrites) {
  for (bool order : {true, false}) {
    SCOPED_TRACE(order);
    cJQMemoryStream run(order), lone(order);
    uint32 seed = 7;
    auto next = [&seed] {
      seed = seed * 1103515245u + 12345u;
      return seed >> 8;
    };
    for (int step = 0; step < 400; ++step) {
      // A run may hold no writes at all, and it must then leave size and capacity alone.
      const uint32 writes = next() % 40;
      std::vector<std::pair<uint32, uint64>> ops;
      std::string bytes;
      // The operations are stored first and replayed on both streams. The order in which the two
      // arguments call next() is up to the compiler, so drawing the values separately for each
      // stream could make them differ.
      for (uint32 i = 0; i < writes; ++i) ops.emplace_back(next() % 8, (uint64(next()) << 32) | next());
      for (auto [kind, value] : ops) {
        switch (kind) {
          case 0: lone.Out().WriteInt8(sint8(value)); break;
          case 1: lone.Out().WriteUInt16(uint16(value)); break;
          case 2: lone.Out().WriteInt32(sint32(value)); break;
          case 3: lone.Out().WriteUInt64(value); break;
          case 4: lone.Out().WriteFloat32(float32(value)); break;
          case 5: lone.Out().WriteFloat64(float64(value)); break;
          case 6: lone.Out().WriteInt16(sint16(value)); break;
          // The length is 1 to 8, so it stays within the 8 bytes of value.
          default: lone.Out().WriteBytes(&value, 1 + uint32(value % 8)); break;
        }
      }
      // The run has to grow write by write. A UInt16 and then an Int32 on an empty stream give 2 +
      // 128 = 130 and then fit; growing once for the 6 bytes together would give 134.
      EXPECT_TRUE(run.WriteRun([&](auto& w) {
        for (auto [kind, value] : ops) {
          switch (kind) {
            case 0: w.Int8(sint8(value)); break;
            case 1: w.UInt16(uint16(value)); break;
            case 2: w.Int32(sint32(value)); break;
            case 3: w.UInt64(value); break;
            case 4: w.Float32(float32(value)); break;
            case 5: w.Float64(float64(value)); break;
            case 6: w.Int16(sint16(value)); break;
            default: w.Bytes(&value, 1 + uint32(value % 8)); break;
          }
        }
      }));
      ASSERT_EQ(run.GetSize(), lone.GetSize()) << step;
      ASSERT_EQ(run.GetCapacity(), lone.GetCapacity()) << step;
      const uint8* data = run.GetData();
      ASSERT_TRUE(std::all_of(data + run.GetSize(), data + run.GetCapacity(), [](uint8 b) { return b == 0; }))
          << step;
    }
    EXPECT_EQ(Contents(run), Contents(lone));
    EXPECT_FALSE(run.HasError());
  }
}

// Of six bytes, four are read. The next 4-byte read finds two, fails, and moves neither the
// position nor the value. The 2-byte read then succeeds and clears the error.
TEST(StreamMemory, ErrorFlagFollowsTheLastRead) {
  cJQMemoryStream m;
  m.Out().WriteBytes("\x01\x02\x03\x04\x05\x06", 6);
  uint32 a = 0;
  EXPECT_TRUE(m.In().ReadUInt32(a));
  EXPECT_EQ(a, 0x04030201u);
  uint32 b = 77;
  EXPECT_FALSE(m.In().ReadUInt32(b));
  EXPECT_EQ(b, 77u);
  // The failed read shows through the output side as well, since both sides report one flag.
  EXPECT_TRUE(m.Out().HasError());
  uint16 c = 0;
  EXPECT_TRUE(m.In().ReadUInt16(c));
  EXPECT_EQ(c, 0x0605);
  EXPECT_FALSE(m.In().HasError());
  EXPECT_EQ(m.GetReadPosition(), 6u);
}

TEST(StreamMemory, ByteOrderIsFixedOnceDataExists) {
  cJQMemoryStream m(true);
  EXPECT_TRUE(m.Out().SetByteOrder(false));
  m.Out().WriteUInt16(0x0102);
  EXPECT_TRUE(m.Out().SetByteOrder(true));  // true, yet nothing changes
  m.Out().WriteUInt16(0x0304);
  // Both values have their high byte first. Had the second SetByteOrder taken effect, the data
  // would end in 4, 3.
  EXPECT_EQ(Contents(m), Bytes({1, 2, 3, 4}));
  // Reset frees the storage too, not just the contents: the capacity is 0 and the data pointer
  // null.
  EXPECT_TRUE(m.In().Reset());
  EXPECT_EQ(m.GetSize(), 0u);
  EXPECT_EQ(m.GetCapacity(), 0u);
  EXPECT_EQ(m.GetData(), nullptr);
}

TEST(StreamMemory, BufferWritesAndReadsItself) {
  cJQMemoryStream empty, target;
  EXPECT_TRUE(empty.Write(target));
  // The written form starts with a 4-byte size, so an empty buffer still takes four bytes.
  EXPECT_EQ(Contents(target), Bytes({0, 0, 0, 0}));

  cJQMemoryStream source, carrier, copy;
  source.Out().WriteCString("hello");
  source.Write(carrier);
  // The size is 6 because the buffer holds the length byte of the string as well as its five
  // letters.
  EXPECT_EQ(Contents(carrier), Bytes({6, 0, 0, 0}) + "\x05hello");
  EXPECT_TRUE(copy.Read(carrier));
  EXPECT_EQ(Contents(copy), "\x05hello");
  // Read takes exactly the size it was given, without the extra 128 bytes of a normal write.
  EXPECT_EQ(copy.GetCapacity(), 6u);
  char text[8];
  EXPECT_TRUE(copy.In().ReadCString(text, 7));
  EXPECT_STREQ(text, "hello");

  // A size larger than the data that follows leaves the size as it was.
  cJQMemoryStream bad, into;
  bad.Out().WriteUInt32(50);
  bad.Out().WriteBytes("abc", 3);
  into.Read(bad);
  EXPECT_EQ(into.GetSize(), 0u);

  // A corrupt size far beyond the data takes no storage.
  cJQMemoryStream hostile, victim;
  hostile.Out().WriteUInt32(0xFFFFFFF0u);
  hostile.Out().WriteBytes("abc", 3);
  // The call returns true although nothing was loaded, so a caller has to look at the size to
  // notice the bad data.
  EXPECT_TRUE(victim.Read(hostile));
  EXPECT_EQ(victim.GetSize(), 0u);
  EXPECT_EQ(victim.GetCapacity(), 0u);
}

TEST(StreamMemory, ReloadSmallerThanTheReadPositionLeavesNothingToRead) {
  // Read keeps the read position: after 100 bytes were read, a reload of 10
  // bytes has none left past it, and no read may reach beyond the data.
  cJQMemoryStream m, carrier;
  const std::string hundred(100, 'x');
  m.Out().WriteBytes(hundred.data(), 100);
  // The sink must hold the largest count tried below, 5000.
  std::vector<uint8> sink(5000);
  ASSERT_TRUE(m.In().ReadBytes(sink.data(), 100));
  carrier.Out().WriteUInt32(10);
  carrier.Out().WriteBytes("0123456789", 10);
  EXPECT_TRUE(m.Read(carrier));
  EXPECT_EQ(Contents(m), "0123456789");
  EXPECT_EQ(m.GetReadPosition(), 100u);
  // The position is 90 past the end. In unsigned 32-bit arithmetic 10 - 100 is 4294967206, which
  // would let all these counts through, so the reads must handle a position beyond the size.
  for (uint32 count : {1u, 4u, 5000u}) {
    EXPECT_FALSE(m.In().ReadBytes(sink.data(), count)) << count;
    EXPECT_FALSE(m.In().Skip(count)) << count;
  }
  uint32 value = 7;
  EXPECT_FALSE(m.In().ReadUInt32(value));
  EXPECT_EQ(value, 7u);
  EXPECT_TRUE(m.In().HasError());
}

// Each successful QueryInterface adds a reference, four in all, and a release through any of the
// pointers lowers the same count.
TEST(StreamMemory, OneCountServesThreeInterfaces) {
  auto* m = new cJQMemoryStream;
  void* p = nullptr;
  ASSERT_TRUE(static_cast<cJQOStream*>(m)->QueryInterface(kIIDJQMemoryBuffer, &p));
  // The void pointer has to be cast to the very interface that was asked for, because the bases of
  // the object lie at different addresses.
  auto* buffer = static_cast<cIJQMemoryBuffer*>(p);
  ASSERT_TRUE(buffer->QueryInterface(kIIDJQIStream, &p));
  auto* in = static_cast<cJQIStream*>(p);
  ASSERT_TRUE(in->QueryInterface(kIIDJQOStream, &p));
  auto* out = static_cast<cJQOStream*>(p);
  EXPECT_TRUE(out->QueryInterface(kIIDJQStreamObject, &p));
  // The memory buffer and the stream object are reached at the same address, so this fourth
  // reference needs no pointer of its own.
  EXPECT_EQ(p, static_cast<void*>(buffer));
  EXPECT_EQ(buffer->GetClassID(), 0u);
  EXPECT_EQ(out->Release(), 3u);
  EXPECT_EQ(in->Release(), 2u);
  EXPECT_EQ(buffer->Release(), 1u);
  // All the pointers to the object are invalid from here on, m included.
  EXPECT_EQ(out->Release(), 0u);  // deleted
}

TEST(StreamText, ValuesBecomeDecimalTextWithoutSeparators) {
  cCaptureTextStream s;
  s.WriteInt8(-1);
  s.WriteUInt8(255);
  s.WriteFloat32(0.5f);
  s.WriteUInt64(1ull << 40);
  s.WriteInt64(-5);
  s.WriteFloat64(1e20);
  s.WriteString(cJQString("|x"));
  // 1 << 40 is 1099511627776. With nothing between the values, the text cannot be split back into
  // them.
  EXPECT_EQ(s.msText, "-12550.51099511627776-51e+20|x");
  // Everything was written, so the stream reports no error.
  EXPECT_FALSE(s.HasError());
}

// Unlike the memory stream, a text stream keeps its error after a later success: 8 is refused, 9
// is written, and HasError still says true.
TEST(StreamText, RefusedWriteSetsTheErrorAndItStays) {
  cCaptureTextStream s;
  s.mnFailAfter = 1;
  EXPECT_TRUE(s.WriteUInt32(7));
  EXPECT_FALSE(s.HasError());
  EXPECT_FALSE(s.WriteUInt32(8));
  EXPECT_TRUE(s.HasError());
  s.mnFailAfter = 10;
  EXPECT_TRUE(s.WriteUInt32(9));
  EXPECT_TRUE(s.HasError());
  EXPECT_EQ(s.msText, "79");

  cCaptureTextStream dump;
  dump.mnFailAfter = 2;  // header and first byte, then the primitive refuses
  EXPECT_FALSE(dump.WriteBytes("\x01\x02", 2));
  EXPECT_TRUE(dump.HasError());
}

TEST(StreamText, HexDump) {
  cCaptureTextStream s;
  EXPECT_TRUE(s.WriteBytes("\x00\x80\xff", 3));
  // The zero byte is dumped like the others, so the count sets the length and not a terminator.
  // Bytes from 0x80 up must be treated as unsigned to come out as two digits.
  EXPECT_EQ(s.msText, "\nHEXDUMP:\n00 80 ff \n");

  cCaptureTextStream full;
  const std::string bytes(25, '\x01');
  full.WriteBytes(bytes.data(), 25);
  // After the 25th byte there are two line breaks: one for the full row and the one that closes
  // the dump.
  EXPECT_EQ(full.msText.substr(full.msText.size() - 5), "01 \n\n");

  cCaptureTextStream failing;
  failing.mnFailAfter = 2;
  EXPECT_FALSE(failing.WriteBytes("\x01\x02\x03", 3));
  // The header and the first byte use up the two texts. After a refusal the dump stops, without
  // its closing line break.
  EXPECT_EQ(failing.msText, "\nHEXDUMP:\n01 ");
}

TEST(StreamText, DebugStreamSendsTextToTheDebugger) {
  std::vector<std::string> sent;
  // A lambda without captures can serve as a plain function pointer, so the vector has to travel
  // through the user argument.
  nJQWin::JQSetDebugOutputHook([](const char* text, void* user) {
    static_cast<std::vector<std::string>*>(user)->push_back(text);
  }, &sent);
  cJQODebugStream debug;
  EXPECT_TRUE(debug.WriteInt8(-1));
  EXPECT_TRUE(debug.WriteUInt8(255));
  EXPECT_TRUE(debug.WriteFloat32(0.5f));
  EXPECT_TRUE(debug.WriteUInt64(1ull << 40));
  EXPECT_TRUE(debug.Flush());
  // The hook holds the address of the local vector, so it must be removed before the test returns,
  // or later debug text would go to a destroyed object.
  nJQWin::JQSetDebugOutputHook(nullptr, nullptr);
  EXPECT_EQ(sent, (std::vector<std::string>{"-1", "255", "0.5", "1099511627776"}));
}

// The output side succeeds at everything. The input side starts without an error, then fails its
// first read and leaves the value alone.
TEST(StreamNull, DiscardsAndFails) {
  cJQONullStream out;
  EXPECT_TRUE(out.WriteUInt32(5));
  EXPECT_TRUE(out.WriteCString("abc"));
  EXPECT_FALSE(out.HasError());

  cJQINullStream in;
  EXPECT_FALSE(in.HasError());
  uint32 value = 42;
  EXPECT_FALSE(in.ReadUInt32(value));
  EXPECT_EQ(value, 42u);
  EXPECT_TRUE(in.HasError());
}

class StreamFile : public nJQTest::cTempFolderTest {};

TEST_F(StreamFile, BinaryFormsAndAppend) {
  const std::string path = Path("bin.dat");
  {
    cJQOFileStream out(path.c_str(), true, false);
    EXPECT_FALSE(out.HasError());
    // In a binary file WriteCString puts down the bare characters, while WriteString puts the
    // length first. The two calls give 3 and 4 bytes.
    EXPECT_TRUE(out.WriteCString("abc"));
    EXPECT_TRUE(out.WriteString(cJQString("abc")));
    EXPECT_TRUE(out.WriteUInt16(0x0102));
  }
  EXPECT_EQ(ReadAll(path), "abc\x03" "abc\x01\x02");
  {
    // The last flag appends: the nine bytes already there stay, and the new value follows them low
    // byte first.
    cJQOFileStream out(cJQString(path.c_str()), true, true, false, true);
    out.WriteUInt16(0x0102);
  }
  EXPECT_EQ(ReadAll(path), "abc\x03" "abc\x01\x02\x02\x01");
  {
    cJQIFileStream in(path.c_str(), true, true);
    char text[4];
    // The first abc has no length in front, so ReadCString could not read it and it is skipped.
    in.Skip(3);
    EXPECT_TRUE(in.ReadCString(text, 3));
    EXPECT_STREQ(text, "abc");
    uint16 a = 0, b = 0;
    EXPECT_TRUE(in.ReadUInt16(a));
    // The bytes 01 02 were written high byte first and are read low byte first here, hence 0x0201.
    // The next read uses up the last two bytes, and the one after it fails.
    EXPECT_EQ(a, 0x0201);
    EXPECT_TRUE(in.ReadUInt16(b));
    EXPECT_FALSE(in.ReadUInt16(b));
    EXPECT_TRUE(in.HasError());
  }
}

TEST_F(StreamFile, TextFormsAndFlushAfterEachText) {
  const std::string path = Path("text.txt");
  cJQOFileStream out(path.c_str(), false, true, true);
  struct stat st;
  out.WriteInt32(-42);
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The stream is still open, so the three characters are in the file thanks to the flush flag.
  // The space and 2.5 then bring the size to 7.
  EXPECT_EQ(st.st_size, 3);
  out.WriteCString(" ");
  out.WriteFloat64(2.5);
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 7);
  EXPECT_EQ(ReadAll(path), "-42 2.5");
}

TEST_F(StreamFile, TextReadsOfSmallIntegers) {
  const struct {
    const char* text;
    bool ok;
    sint16 value;
  } cases[] = {
      {"12|", true, 12},
      {" 12|", false, 0},  // white space is not skipped
      {"70000|", false, 0},  // fits neither a signed nor an unsigned 16-bit value
      {"65535|", true, -1},
      {"-32768|", true, -32768},
  };
  for (const auto& c : cases) {
    const std::string path = Path("small.txt");
    WriteAll(path, c.text);
    cJQIFileStream in(path.c_str(), false, true);
    sint16 value = 0;
    EXPECT_EQ(in.ReadInt16(value), c.ok) << c.text;
    // 65535 is 0xFFFF, which is -1 as a signed 16-bit value. After a failed read the value is not
    // checked.
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

TEST_F(StreamFile, TextReadsOf64BitValuesAndStrings) {
  const std::string path = Path("in64.txt");
  WriteAll(path, "-9000000000abcdefghijkLMNO");
  cJQIFileStream in(path.c_str(), false, true);
  sint64 value = 0;
  // The number text takes further characters up to 22; they are consumed.
  EXPECT_TRUE(in.ReadInt64(value));
  // The number has 11 characters and the letters a to k make 22, so L comes next. The value does
  // not fit in 32 bits.
  EXPECT_EQ(value, -9000000000ll);
  uint8 next = 0;
  EXPECT_TRUE(in.ReadUInt8(next));
  // A text read of an 8-bit value takes one raw character, not decimal digits.
  EXPECT_EQ(next, 'L');
  char text[3];
  // The text form counts the terminator in its limit, so 3 gives two characters. The binary form
  // does not, and a limit of 3 gives three there.
  EXPECT_TRUE(in.ReadCString(text, 3));  // at most most - 1 characters
  EXPECT_STREQ(text, "MN");

  const std::string path2 = Path("in64b.txt");
  // This number reaches the end of the file before 22 characters, and its plus sign is accepted.
  WriteAll(path2, "+17");
  cJQIFileStream in2(path2.c_str(), false, true);
  uint64 u = 0;
  in2.ReadUInt64(u);
  EXPECT_EQ(u, 17u);

  const std::string path3 = Path("in64c.txt");
  // The zero is joined on as a character, because a literal passed as a C string would end at it.
  WriteAll(path3, std::string("abc") + '\0' + "de");
  cJQIFileStream in3(path3.c_str(), false, true);
  cJQString s;
  EXPECT_TRUE(in3.ReadString(s));
  EXPECT_EQ(s, "abc");
  // A false result does not mean that nothing was read: the characters before the end of the file
  // are kept in s.
  EXPECT_FALSE(in3.ReadString(s));  // the end of the file comes first
  EXPECT_EQ(s, "de");
}

// The output path lies in a folder that does not exist, and the input file is absent. The
// constructors report this through HasError, so it has to be asked before a stream is relied on.
TEST_F(StreamFile, UnopenableFileLeavesTheStreamFailed) {
  cJQOFileStream out(Path("missing/x.txt").c_str(), true, true);
  EXPECT_TRUE(out.HasError());
  EXPECT_FALSE(out.WriteUInt32(1));
  cJQIFileStream in(Path("missing.txt").c_str(), true, true);
  uint32 v = 3;
  EXPECT_FALSE(in.ReadUInt32(v));
  EXPECT_TRUE(in.HasError());
}
