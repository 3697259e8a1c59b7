/*
 * Exercises the streams through which a package's records are written and read: the byte layout of
 * typed values, strings and variants, and what happens at the edges of a record. Each test works
 * in fresh packages from OpenPackage. Data goes in through a created stream or Put, and is then
 * checked as raw bytes with pkg.Read or by opening the record again. A record open for writing
 * refuses other access, so a writer is closed or aborted before its contents are read back. The
 * last tests drive records through a file view, which keeps its record alive by a reference of its
 * own.
 */
#include <gtest/gtest.h>

#include "test_util.h"

using namespace jqdbtest;

namespace {

struct OpenPackage {
  // Declared before pkg because pkg's path is built from it. Members are destroyed in reverse
  // order, so the package goes before its directory.
  TempDir dir;
  Package pkg{dir.File("p.package")};
  OpenPackage() { EXPECT_TRUE(pkg->Open(true, true)); }
  // The caller gets a reference to give back, normally through Done.
  cJQDBRecordStream* Create(const cJQResourceKey& k) {
    cJQDBRecord* r = nullptr;
    EXPECT_TRUE(pkg->CreateRecord(k, &r));
    return static_cast<cJQDBRecordStream*>(r);
  }
  // Opens with access 1, for reading. Returns null when the package refuses, so callers assert on
  // the result before using it.
  cJQDBRecordStream* OpenRead(const cJQResourceKey& k) {
    cJQDBRecord* r = nullptr;
    if (!pkg->OpenRecord(k, &r, 1)) return nullptr;
    return static_cast<cJQDBRecordStream*>(r);
  }
  void Put(const cJQResourceKey& k, const std::vector<uint8>& bytes) {
    // Compression is off so that the record is stored with exactly these bytes, and the size
    // limits under test apply to the size given.
    pkg->SetCompressAll(false);
    ASSERT_TRUE(pkg->WriteRecord(k, bytes.data(), uint32(bytes.size())));
  }
};

// Close detaches the record from the package, and Release then drops the caller's reference. Close
// has to come first, while that reference still keeps the object alive.
void Done(cJQDBRecord* r) {
  r->Close();
  r->Release();
}

TEST(RecordStream, ByteOrderOfTypedValues) {
  OpenPackage t;
  auto* w = t.Create(Key(1, 1, 1));
  ASSERT_TRUE(w->WriteUint32(0x01020304));
  ASSERT_TRUE(w->WriteFloat(1.0f));
  const uint16 arr[2] = {0x0A0B, 0x0C0D};
  ASSERT_TRUE(w->WriteUint16Array(arr, 2));
  Done(w);
  // Integers are stored low byte first. 1.0f is 0x3F800000, hence 0, 0, 0x80, 0x3F. The array adds
  // its two elements with no count in front, which makes 4 + 4 + 4 = 12 bytes.
  EXPECT_EQ(t.pkg.Read(Key(1, 1, 1)), (std::vector<uint8>{4, 3, 2, 1, 0, 0, 0x80, 0x3F, 0x0B, 0x0A, 0x0D, 0x0C}));

  // A big-endian stream over the same kind of record.
  struct BigEndian : cJQDBRecordStream {
    std::vector<uint8> bytes;
    uint32 pos = 0;
    // No package stands behind this stream to grant access, so it gives itself 3, the value a
    // created record reports.
    BigEndian() : cJQDBRecordStream(nullptr, false) { SetAccess(3); }
    bool ReadBytes(void* b, uint32 n) override {
      // A read that does not fit fails as a whole: neither the buffer nor the position changes.
      if (pos + n > bytes.size()) return false;
      std::memcpy(b, bytes.data() + pos, n);
      pos += n;
      return true;
    }
    // Appends at the end and leaves pos alone, so the reads further down start at offset 0 without
    // a seek.
    bool WriteBytes(const void* d, uint32 n) override {
      auto* p = static_cast<const uint8*>(d);
      bytes.insert(bytes.end(), p, p + n);
      return true;
    }
    uint32 GetSize() override { return uint32(bytes.size()); }
    uint32 GetPosition() override { return pos; }
    bool SeekTo(uint32 p) override {
      // The end itself is not a valid position, the same rule the packed readers keep.
      if (p >= bytes.size()) return false;
      pos = p;
      return true;
    }
  };
  auto* be = new BigEndian;
  be->AddRef();
  be->WriteUint32(0x01020304);
  be->WriteFloat(1.0f);
  be->WriteUint16Array(arr, 2);
  std::vector<uint64> many(300, 0x0102030405060708ull);
  be->WriteUint64Array(many.data(), 300);
  // The integers are reversed compared with the record above, but the float's four bytes are the
  // same in both: floats do not follow the stream's byte order.
  EXPECT_EQ(std::vector<uint8>(be->bytes.begin(), be->bytes.begin() + 12),
            (std::vector<uint8>{1, 2, 3, 4, 0, 0, 0x80, 0x3F, 0x0A, 0x0B, 0x0C, 0x0D}));
  // The array starts at offset 12, so its last element starts at 12 + 299 * 8 = 2404. A 1 there,
  // the high byte of the value, shows that swapping reaches the end of a long array.
  EXPECT_EQ(be->bytes[12 + 299 * 8], 1);
  uint32 v = 0;
  float f = 0;
  uint16 back[2];
  std::vector<uint64> manyBack(300);
  // The reads must follow the order of the writes, since nothing in the stream marks a value's
  // type.
  ASSERT_TRUE(be->ReadUint32(&v) && be->ReadFloat(&f) && be->ReadUint16Array(back, 2) &&
              be->ReadUint64Array(manyBack.data(), 300));
  EXPECT_EQ(v, 0x01020304u);
  EXPECT_EQ(f, 1.0f);
  EXPECT_EQ(back[1], 0x0C0D);
  EXPECT_EQ(manyBack, many);
  be->Release();
}

TEST(RecordStream, StringForms) {
  // Each case is a whole record holding one string. The counted form is a 4-byte little-endian
  // length followed by the text; 0x10 in its top byte means 16-bit units, which come back as
  // UTF-8. Text with no length is accepted too: "hello" read as a count would be 0x6C6C6568, far
  // past the record, so the whole record is the string. The too long case carries the count
  // 0x00030D41, which is 200001. A zero inside counted text is kept, so the last case has length
  // 2.
  struct Case {
    const char* what;
    std::vector<uint8> bytes;
    bool ok;
    std::string text;
  } cases[] = {
      {"counted 8-bit", {3, 0, 0, 0, 'a', 'b', 'c'}, true, "abc"},
      {"empty", {0, 0, 0, 0}, true, ""},
      {"three bytes only", {'x', 'y', 'z'}, true, "xyz"},
      {"bare word", {'h', 'e', 'l', 'l', 'o'}, true, "hello"},
      {"utf-16", {2, 0, 0, 0x10, 'h', 0, 0xE9, 0}, true, "h\xC3\xA9"},
      {"7-bit length", {5, 'q', 'u', 'i', 'c', 'k'}, true, "quick"},
      {"7-bit length, two groups",
       [] {
         // Each byte gives seven bits, low group first, and a set high bit means another byte
         // follows: 1 + 1 * 128 = 129.
         std::vector<uint8> v = {0x81, 0x01};  // 129
         v.insert(v.end(), 129, 'z');
         return v;
       }(),
       true, std::string(129, 'z')},
      {"7-bit length past the record", {0x10, 'a', 'b', 'c', 'd'}, false, ""},
      {"counted length past the record", {9, 0, 0, 0, 'a', 'b'}, false, ""},
      {"too long", {0x41, 0x0D, 0x03, 0x00}, false, ""},
      {"8-bit text whose second byte is 0", {2, 0, 0, 0, 'a', 0}, true, std::string("a\0", 2)},
  };
  for (const auto& c : cases) {
    OpenPackage t;
    t.Put(Key(2, 2, 2), c.bytes);
    auto* r = t.OpenRead(Key(2, 2, 2));
    ASSERT_TRUE(r) << c.what;
    cJQString s;
    EXPECT_EQ(r->ReadString(s), c.ok) << c.what;
    if (c.ok) {
      EXPECT_EQ(s.StdString(), c.text) << c.what;
    }
    Done(r);
  }
}

// A string after other values in a record cut short at any byte fails; only
// the whole record reads it.
TEST(RecordStream, StringInARecordCutShortFails) {
  // A uint32 of 7, then a counted "hello": 4 + 4 + 5 = 13 bytes.
  const std::vector<uint8> whole = {7, 0, 0, 0, 5, 0, 0, 0, 'h', 'e', 'l', 'l', 'o'};
  // Starts at 4 so that the leading integer can still be read. At n = 7 three bytes remain, which
  // would pass as bare text if they were a whole record; after another value they must fail.
  for (size_t n = 4; n <= whole.size(); ++n) {
    SCOPED_TRACE(n);
    OpenPackage t;
    t.Put(Key(2, 2, 3), std::vector<uint8>(whole.begin(), whole.begin() + n));
    auto* r = t.OpenRead(Key(2, 2, 3));
    ASSERT_TRUE(r);
    uint32 first = 0;
    EXPECT_TRUE(r->ReadUint32(&first));
    cJQString s;
    const bool ok = r->ReadString(s);
    EXPECT_EQ(ok, n == whole.size());
    if (ok) {
      EXPECT_EQ(s.StdString(), "hello");
    }
    Done(r);
  }
}

TEST(RecordStream, StringRoundTripAndLimit) {
  OpenPackage t;
  auto* w = t.Create(Key(3, 3, 3));
  std::string longest(200000, 'k');
  EXPECT_TRUE(w->WriteString(cJQString(longest.c_str())));
  // Taken just before the refused write, to show that the length check comes before even the count
  // is written.
  const uint32 sizeBefore = w->GetSize();
  EXPECT_FALSE(w->WriteString(cJQString(std::string(200001, 'k').c_str())));
  EXPECT_EQ(w->GetSize(), sizeBefore) << "a refused string writes nothing";
  Done(w);
  auto* r = t.OpenRead(Key(3, 3, 3));
  ASSERT_TRUE(r);
  cJQString s;
  EXPECT_TRUE(r->ReadString(s));
  EXPECT_EQ(s.Length(), 200000u);
  Done(r);
}

// The faces share one count and forward to the record.
TEST(RecordStream, FacesAndRecordState) {
  OpenPackage t;
  auto* w = t.Create(Key(4, 4, 4));
  void* face = nullptr;
  ASSERT_TRUE(w->QueryInterface(kIIDJQOStream, &face));
  auto* os = static_cast<cJQOStream*>(face);
  EXPECT_EQ(w->GetRefCount(), 3u);  // table, caller, face
  EXPECT_TRUE(os->WriteUInt32(7));
  EXPECT_TRUE(os->WriteString(cJQString("hi")));
  os->Release();
  // A non-null marker shows that a refused query leaves the caller's pointer untouched.
  face = reinterpret_cast<void*>(0x1);
  EXPECT_FALSE(w->QueryInterface(0x12345678, &face));
  EXPECT_EQ(face, reinterpret_cast<void*>(0x1));
  // The first argument is a mask: 0x05 sets bits 0x01 and 0x04, and clearing 0x01 leaves 0x04
  // standing.
  w->SetFlags(0x05, true);
  w->SetFlags(0x01, false);
  EXPECT_TRUE(w->TestFlags(0x04));
  EXPECT_FALSE(w->TestFlags(0x01));
  EXPECT_EQ(w->GetAccess(), 3);
  EXPECT_TRUE(w->Close());
  EXPECT_FALSE(w->Close()) << "already detached";
  // Closing takes the access away but not the object, which lives on until the Release below.
  EXPECT_EQ(w->GetAccess(), 0);
  w->Release();
  // The face writes the same layout as the record itself: 7 in four bytes, the count 2, then the
  // text.
  EXPECT_EQ(t.pkg.Read(Key(4, 4, 4)), (std::vector<uint8>{7, 0, 0, 0, 2, 0, 0, 0, 'h', 'i'}));
}

TEST(RecordStream, WindowReaderAcrossTheWindow) {
  OpenPackage t;
  std::vector<uint8> bytes(10000);
  // Neighbouring offsets hold different values, so a read that is off by a few bytes shows up in
  // the comparison.
  for (uint32 i = 0; i < bytes.size(); ++i) bytes[i] = uint8(i * 31 + 7);
  t.Put(Key(5, 5, 5), bytes);
  ASSERT_TRUE(t.pkg->Flush());
  auto* r = t.OpenRead(Key(5, 5, 5));
  ASSERT_TRUE(r);
  // Ten bytes from 4090 end at 4100, so the read crosses offset 4096.
  ASSERT_TRUE(r->SeekTo(4090));
  uint8 ten[10];
  ASSERT_TRUE(r->ReadBytes(ten, 10));
  EXPECT_EQ(0, std::memcmp(ten, &bytes[4090], 10));
  EXPECT_EQ(r->GetPosition(), 4100u);
  std::vector<uint8> big(5000);
  ASSERT_TRUE(r->SeekTo(100));
  ASSERT_TRUE(r->ReadBytes(big.data(), 5000)) << "a large read goes straight to the file";
  EXPECT_EQ(0, std::memcmp(big.data(), &bytes[100], 5000));
  ASSERT_TRUE(r->SeekTo(9990));
  uint8 rest[11];
  // Ends exactly at the last byte, which is still a full read. One byte more fails and sets the
  // error state, yet the seek to 9999 afterwards succeeds.
  EXPECT_TRUE(r->ReadBytes(rest, 10));
  EXPECT_FALSE(r->ReadBytes(rest, 1));
  EXPECT_TRUE(r->HasError());
  EXPECT_FALSE(r->SeekTo(10000));
  EXPECT_TRUE(r->SeekTo(9999));
  EXPECT_FALSE(r->WriteBytes(rest, 1));
  Done(r);
}

// A read past the end of a small record (a memory reader) puts its stream in
// error, as it does for a large one, so that stream readers that look at the
// error state do not take a short record's missing bytes for text.
TEST(RecordStream, ShortReadOfAMemoryReaderIsAnError) {
  OpenPackage t;
  // The first byte is a one-byte length here, so the text should run to offset 6 while the record
  // ends at 3.
  t.Put(Key(6, 6, 7), {5, 'a', 'b'});  // a counted text of 5 bytes, cut after 2
  auto* r = t.OpenRead(Key(6, 6, 7));
  ASSERT_TRUE(r);
  char text[17] = {};
  EXPECT_FALSE(r->GetInputStream()->ReadCString(text, 16));
  EXPECT_TRUE(r->GetInputStream()->HasError());
  Done(r);
}

TEST(RecordStream, SmallRecordsAreMemoryReaders) {
  OpenPackage t;
  // 512 bytes is the largest record served from memory; at 513 the window reader takes over.
  t.Put(Key(6, 6, 512), std::vector<uint8>(512, 1));
  t.Put(Key(6, 6, 513), std::vector<uint8>(513, 2));
  auto* a = static_cast<cJQDBPackedRecord*>(t.OpenRead(Key(6, 6, 512)));
  auto* b = static_cast<cJQDBPackedRecord*>(t.OpenRead(Key(6, 6, 513)));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->GetKind(), cJQDBPackedRecord::kMemoryReader);
  EXPECT_EQ(b->GetKind(), cJQDBPackedRecord::kWindowReader);
  // Two memory readers share one buffer: a write through one is seen by the other.
  auto* a2 = t.OpenRead(Key(6, 6, 512));
  ASSERT_TRUE(a2);
  uint8 x = 9;
  // This record was opened for reading, yet a memory reader takes the write, unlike the window
  // reader. It lands at offset 0, where a2, with a position of its own, reads it below.
  EXPECT_TRUE(a->WriteBytes(&x, 1));
  EXPECT_FALSE(a->SeekTo(512));
  EXPECT_TRUE(a->SeekTo(511));
  // At 511 a one-byte write would end at 512, the record's size, so the last byte cannot be
  // changed this way.
  EXPECT_FALSE(a->WriteBytes(&x, 1)) << "a write ending at the end is refused";
  uint8 y = 0;
  EXPECT_TRUE(a2->ReadBytes(&y, 1));
  EXPECT_EQ(y, 9);
  Done(a);
  Done(a2);
  Done(b);
}

TEST(RecordStream, WriterSpillsPastTwoMillionBytes) {
  OpenPackage t;
  t.pkg->SetCompressAll(false);
  // The downcast is not checked at run time; it relies on CreateRecord handing out a writer.
  auto* w = static_cast<cJQDBRecordWriter*>(static_cast<cJQDBRecord*>(t.Create(Key(7, 7, 7))));
  // One byte below the limit: the data stays in memory until the next byte brings the total to
  // 2000000.
  std::vector<uint8> chunk(1999999);
  for (uint32 i = 0; i < chunk.size(); ++i) chunk[i] = uint8(i % 251);
  ASSERT_TRUE(w->WriteBytes(chunk.data(), uint32(chunk.size())));
  EXPECT_FALSE(w->IsSpilled());
  uint8 last = 0xEE;
  ASSERT_TRUE(w->WriteBytes(&last, 1));
  ASSERT_TRUE(w->IsSpilled());
  // Copied now because the path is needed again after Close, when the file must be gone.
  const std::string spill = w->GetSpillPath();
  EXPECT_TRUE(std::filesystem::exists(spill));
  EXPECT_EQ(w->GetSize(), 2000000u);
  EXPECT_EQ(w->GetPosition(), 2000000u);
  // The two bytes lie on either side of the spill: the last one of the chunk, 1999998 % 251 = 30,
  // was moved out of memory, while 0xEE came with the write that caused it.
  ASSERT_TRUE(w->SeekTo(1999998));
  uint8 two[2];
  ASSERT_TRUE(w->ReadBytes(two, 2));
  EXPECT_EQ(two[0], uint8(1999998 % 251));
  EXPECT_EQ(two[1], 0xEE);
  ASSERT_TRUE(w->Close());
  EXPECT_FALSE(std::filesystem::exists(spill)) << "detaching deletes the spill file";
  w->Release();
  auto back = t.pkg.Read(Key(7, 7, 7));
  ASSERT_EQ(back.size(), 2000000u);
  EXPECT_EQ(back[1999999], 0xEE);
  EXPECT_EQ(back[12345], uint8(12345 % 251));

  // Reopening a 3,000,000-byte record for writing preloads it into a spill file.
  std::vector<uint8> big(3000000, 0x3C);
  ASSERT_TRUE(t.pkg->WriteRecord(Key(7, 7, 8), big.data(), uint32(big.size())));
  cJQDBRecord* r = nullptr;
  ASSERT_TRUE(t.pkg->OpenRecord(Key(7, 7, 8), &r, 2));
  auto* w2 = static_cast<cJQDBRecordWriter*>(r);
  EXPECT_TRUE(w2->IsSpilled());
  EXPECT_EQ(w2->GetSize(), 3000000u);
  Done(r);
  EXPECT_EQ(t.pkg.Read(Key(7, 7, 8)), big);
}

TEST(RecordStream, RecordAccessConflicts) {
  OpenPackage t;
  t.Put(Key(8, 8, 8), Text("contents"));
  cJQDBRecord* w = nullptr;
  // Access 2 opens for writing. Until the writer is aborted, reading, a second writer, creating
  // and deleting are all refused.
  ASSERT_TRUE(t.pkg->OpenRecord(Key(8, 8, 8), &w, 2));
  cJQDBRecord* other = nullptr;
  EXPECT_FALSE(t.pkg->OpenRecord(Key(8, 8, 8), &other, 1));
  EXPECT_FALSE(t.pkg->OpenRecord(Key(8, 8, 8), &other, 2));
  uint32 size = 100;
  uint8 buf[100];
  // Failure is reported as 0xFFFFFFFF, and size is set to 0 as well, so a caller cannot take its
  // buffer as filled.
  EXPECT_EQ(t.pkg->ReadRecord(Key(8, 8, 8), buf, size), 0xFFFFFFFFu);
  EXPECT_EQ(size, 0u);
  EXPECT_FALSE(t.pkg->CreateRecord(Key(8, 8, 8), &other));
  EXPECT_FALSE(t.pkg->DeleteRecord(Key(8, 8, 8)));
  // Takes the place of Close and drops the writer's changes, so only Release is left to do and the
  // old contents remain.
  EXPECT_TRUE(t.pkg->AbortRecord(w));
  w->Release();
  EXPECT_EQ(t.pkg.Read(Key(8, 8, 8)), Text("contents"));
  size = 0;
  // With no buffer and size 0 the call returns the record's length, 8. With room for 3 it returns
  // the 3 bytes that fit.
  EXPECT_EQ(t.pkg->ReadRecord(Key(8, 8, 8), nullptr, size), 8u);
  size = 3;
  EXPECT_EQ(t.pkg->ReadRecord(Key(8, 8, 8), buf, size), 3u);
}

}  // namespace

namespace {

TEST(RecordStream, VariantsRoundTrip) {
  OpenPackage t;
  auto* w = t.Create(Key(9, 9, 9));
  cJQVariant a(uint32(0xCAFEBABE)), b(sint16(-5)), c(true), d(2.5);
  const sint32 arr[3] = {1, -2, 3};
  cJQVariant e;
  e.SetSint32Array(arr, 3);
  cJQVariant text;
  text.SetUtf8CharArray("hello", 5);
  cJQVariant str;
  str.SetCString("not writable");
  for (cJQVariant* v : {&a, &b, &c, &d, &e, &text}) EXPECT_TRUE(w->WriteVariant(*v)) << v->GetType();
  EXPECT_FALSE(w->WriteVariant(str)) << "a string variant has no stored form";
  Done(w);
  auto bytes = t.pkg.Read(Key(9, 9, 9));
  // Unsigned 32-bit is code 7; the text array is written as a string (code 0x800C).
  EXPECT_EQ(JQDBGetLE32(&bytes[0]), 7u);
  EXPECT_EQ(JQDBGetLE32(&bytes[4]), 0xCAFEBABEu);
  auto* r = t.OpenRead(Key(9, 9, 9));
  ASSERT_TRUE(r);
  for (cJQVariant* v : {&a, &b, &c, &d, &e, &text}) {
    cJQVariant* got = nullptr;
    // Hands out a variant that the caller must release. Reads follow the order of the writes.
    ASSERT_TRUE(r->ReadVariant(&got)) << v->GetType();
    EXPECT_TRUE(got->IsEqual(v)) << v->GetType();
    got->Release();
  }
  Done(r);
  // A stored 2-byte character (code 16) and counts beyond the record are refused.
  t.Put(Key(9, 9, 10), {16, 0, 0, 0, 'a', 0});
  // Code 0x8007 is an array of code 7, unsigned 32-bit. The count 0x0FFFFFFF would need about 1
  // GiB, but two bytes follow, so it has to be refused before it is believed.
  t.Put(Key(9, 9, 11), {7, 0x80, 0, 0, 0xFF, 0xFF, 0xFF, 0x0F, 1, 2});
  for (uint32 i : {10u, 11u}) {
    r = t.OpenRead(Key(9, 9, i));
    ASSERT_TRUE(r);
    cJQVariant* got = nullptr;
    EXPECT_FALSE(r->ReadVariant(&got)) << i;
    EXPECT_EQ(got, nullptr);
    Done(r);
  }
  // Each variant cut short at any byte is refused and hands out nothing.
  uint32 instance = 20;
  for (cJQVariant* v : {&a, &b, &c, &d, &e, &text}) {
    // Keys 21 to 26 hold the whole variants, clear of key 13, which is rewritten with each
    // shortened copy.
    auto* one = t.Create(Key(9, 9, ++instance));
    ASSERT_TRUE(one);
    ASSERT_TRUE(one->WriteVariant(*v));
    Done(one);
    const auto whole = t.pkg.Read(Key(9, 9, instance));
    for (size_t n = 1; n < whole.size(); ++n) {
      t.Put(Key(9, 9, 13), std::vector<uint8>(whole.begin(), whole.begin() + n));
      r = t.OpenRead(Key(9, 9, 13));
      ASSERT_TRUE(r);
      cJQVariant* got = nullptr;
      EXPECT_FALSE(r->ReadVariant(&got)) << v->GetType() << " cut to " << n;
      EXPECT_EQ(got, nullptr);
      // Reached with a variant only if the expectations above failed; it keeps that failure from
      // leaking the object as well.
      if (got) got->Release();
      Done(r);
    }
  }
}

}  // namespace

#include "persist/JQDBRecordFileView.h"

namespace {

TEST(RecordFileView, FileOperationsOnARecord) {
  OpenPackage t;
  t.Put(Key(11, 1, 1), Text("0123456789"));
  auto* r = t.OpenRead(Key(11, 1, 1));
  ASSERT_TRUE(r);
  cJQDBRecordFileView* view = nullptr;
  ASSERT_TRUE(t.pkg->MakeRecordFileView(r, &view));
  // The view holds its own reference, so the record stays open until the view is done with it.
  r->Release();
  cIJQFile* f = view->GetFileFace();
  EXPECT_TRUE(f->IsOpen());
  EXPECT_FALSE(f->Open(1, 2, 1));
  EXPECT_EQ(f->GetSize(), 10u);
  // Origin 2 counts from the end: 10 - 3 = 7.
  EXPECT_EQ(f->SeekFrom(-3, 2), 7);
  char buf[8] = {};
  uint32 n = 8;
  // n goes in as the bytes wanted, 8, and comes out as the bytes read, 3. A partial read still
  // counts as success.
  EXPECT_TRUE(f->ReadPartial(buf, n));
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(std::string(buf, 3), "789");
  EXPECT_EQ(f->SeekToEnd(), -1) << "the packed readers refuse a position at the end";
  EXPECT_EQ(f->SeekToBegin(), 0);
  sint32 access = 0, creation = 0, share = 0;
  EXPECT_TRUE(f->GetOpenFlags(access, creation, share));
  EXPECT_EQ(access, 1);
  EXPECT_TRUE(f->Close());
  EXPECT_FALSE(f->IsOpen());
  EXPECT_EQ(f->GetPosition(), -1);
  view->Release();
  EXPECT_FALSE(t.pkg->IsRecordOpen(Key(11, 1, 1)));
}

// A seek before the start of a record is refused and leaves the position
// where it was: a writer must not take it as a position near 4 GiB, where the
// next write would wrap the record's size and lose its contents.
TEST(RecordFileView, SeekBeforeTheStartIsRefused) {
  OpenPackage t;
  auto* w = t.Create(Key(11, 1, 2));
  ASSERT_TRUE(w);
  cJQDBRecordFileView* view = nullptr;
  ASSERT_TRUE(t.pkg->MakeRecordFileView(w, &view));
  w->Release();
  cIJQFile* f = view->GetFileFace();
  ASSERT_TRUE(f->Write("abcd", 4));
  // Seek takes an absolute position. Were it relative, -4 from position 4 would reach 0 and be
  // valid.
  EXPECT_EQ(f->Seek(-4), -1);
  EXPECT_EQ(f->SeekFrom(-5, 2), -1);
  EXPECT_EQ(f->SeekFrom(-4, 0), -1);
  EXPECT_EQ(f->GetPosition(), 4);
  // Two back from the end of 4 is 2, so "xyz" replaces "cd" and makes the record one byte longer.
  EXPECT_EQ(f->SeekFrom(-2, 2), 2);
  ASSERT_TRUE(f->Write("xyz", 3));
  EXPECT_TRUE(f->Close());
  view->Release();
  EXPECT_EQ(t.pkg.Read(Key(11, 1, 2)), Text("abxyz"));
}

}  // namespace
