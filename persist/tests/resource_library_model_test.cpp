// The stored forms of the older resource library checked against reference
// encoders and decoders written from the formats alone: key lists, the memory
// record's buffer rules, resource-file records with their 64-byte name
// headers and the name index built from them, catalogue texts and string
// lists. Seeded contents are written and read through the real entry points,
// then every truncation and seeded damage is read and compared with the
// reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "framework/util/JQMemoryRecord.h"
#include "persist/KVCatalogStrings.h"
#include "persist/KVDBProductSegments.h"
#include "persist/KVGroupKeyMapper.h"
#include "persist/KVMemoryRecord.h"
#include "persist/KVResourceFile.h"
#include "persist/KVResourceKeyList.h"
#include "persist/KVStringSet.h"
#include "persist/tests/support/PackageSystemTest.h"
#include "persist/tests/support/ResourceTestSupport.h"

namespace {

using namespace jqrestest;
using ByteVec = std::vector<uint8>;

// ------------------------------------------------------------- key lists

// Little-endian unless `big` (a stream whose byte-order flag is clear).
void PutWord(ByteVec& out, uint32 v, bool big = false) {
  // Byte i takes bits 8*i upwards, or 8*(3-i) for big-endian: 0x000012AB becomes AB 12 00 00, or
  // 00 00 12 AB.
  for (int i = 0; i < 4; ++i) out.push_back(uint8(v >> (8 * (big ? 3 - i : i))));
}

// form 2: marker, version 2, count, 16-byte keys; form 1: marker, version 1,
// count, 12-byte keys; form 0: count, 12-byte keys.
ByteVec EncodeKeyList(const cJQResourceKeyList& keys, int form, bool big = false) {
  ByteVec out;
  // Form 0 has no header, so a reader can tell the forms apart by the first word alone: the
  // marker, or else a count.
  if (form > 0) {
    PutWord(out, 0xDEADBEEF, big);
    PutWord(out, uint32(form), big);
  }
  PutWord(out, uint32(keys.size()), big);
  for (const cJQResourceKey& k : keys) {
    PutWord(out, k.mnType, big);
    PutWord(out, k.mnGroup, big);
    PutWord(out, k.mnInstance, big);
    // Forms 0 and 1 have no room for the high word. Callers that compare a round trip must zero it
    // in the expected keys first.
    if (form >= 2) PutWord(out, k.mnInstanceHigh, big);
  }
  return out;
}

// A failed read still has a meaningful key list: the entries completed before the failure.
struct KeyListRead {
  bool ok = false;
  cJQResourceKeyList keys;
};

// Whole entries are kept up to the first short read.
KeyListRead DecodeKeyList(const ByteVec& in) {
  KeyListRead r;
  size_t pos = 0;
  auto word = [&](uint32& v) {
    // pos advances by 4 after this check has passed, so it cannot exceed the size and the
    // subtraction cannot wrap. A short read changes neither v nor pos.
    if (in.size() - pos < 4) return false;
    v = uint32(in[pos]) | uint32(in[pos + 1]) << 8 | uint32(in[pos + 2]) << 16 | uint32(in[pos + 3]) << 24;
    pos += 4;
    return true;
  };
  // The version stays 0 for a list without a marker, which selects 12-byte entries below.
  uint32 first = 0, count = 0, version = 0;
  if (!word(first)) return r;
  if (first == 0xDEADBEEF) {
    if (!word(version) || !word(count)) return r;
  } else {
    count = first;
  }
  // The count is a loop limit and is not used to reserve memory, so a count of 0xFFFFFFFF simply
  // ends at the first short read.
  for (uint32 i = 0; i < count; ++i) {
    cJQResourceKey k;
    if (!word(k.mnType) || !word(k.mnGroup) || !word(k.mnInstance)) return r;
    // The version is compared as signed: damage that turns 2 into 0x80000002 makes it negative,
    // and the entries are then read as 12 bytes.
    if (sint32(version) >= 2 && !word(k.mnInstanceHigh)) return r;
    // Reached once all words of the entry are in, so a partial entry is dropped. Two keys in form
    // 2 take 12 + 32 = 44 bytes; cut to 40, they give one key and ok stays false.
    r.keys.push_back(k);
  }
  r.ok = true;
  return r;
}

KeyListRead ReadKeyList(const ByteVec& in) {
  cJQRefPtr<cJQMemoryRecord> record(new cJQMemoryRecord(in.data(), uint32(in.size())));
  cJQRefPtr<cKVResourceKeyList> list(new cKVResourceKeyList());
  // On empty input the reference returns no keys, so this one has to be gone even when the very
  // first word cannot be read.
  list->GetKeys() = {{1, 1, 1, 1}};  // replaced by whatever is read
  KeyListRead r;
  r.ok = list->Read(*record);
  r.keys = list->GetKeys();
  return r;
}

cJQResourceKeyList SeededKeys(std::mt19937& rng, size_t count) {
  // The list marker is among the values so that it turns up inside keys, where it has to be
  // treated as plain data.
  const uint32 pool[] = {0, 1, 0xFFFFFFFF, 0xDEADBEEF, 0x53545223, 0x7F000001, 0xFFFF0000};
  auto word = [&]() { return rng() % 3 == 0 ? pool[rng() % std::size(pool)] : uint32(rng()); };
  cJQResourceKeyList keys;
  for (size_t i = 0; i < count; ++i) {
    // Pushing an element of the vector onto itself is allowed even when it reallocates. The braced
    // list in the other branch evaluates its four words from left to right, so a seed gives the
    // same keys with any compiler.
    if (!keys.empty() && rng() % 4 == 0) keys.push_back(keys[rng() % keys.size()]);  // duplicates stay
    else keys.push_back({word(), word(), word(), word()});
  }
  return keys;
}

TEST(ResourceLibraryModel, KeyListsMatchTheReferenceFormInBothDirections) {
  // One generator runs through all the seeds, so a failing seed depends on the draws of the seeds
  // before it and cannot be run by skipping them.
  std::mt19937 rng(4162);
  const size_t sizes[] = {0, 1, 2, 7, 40};
  for (int seed = 0; seed < 40; ++seed) {
    const cJQResourceKeyList keys = SeededKeys(rng, sizes[seed % std::size(sizes)]);
    SCOPED_TRACE(testing::Message() << "seed " << seed << ", " << keys.size() << " keys");
    cJQRefPtr<cKVResourceKeyList> list(new cKVResourceKeyList());
    list->GetKeys() = keys;
    cJQRefPtr<cJQMemoryRecord> out(new cJQMemoryRecord());
    ASSERT_TRUE(list->Write(*out));
    ASSERT_EQ(out->Bytes(), EncodeKeyList(keys, 2)) << "written in the versioned form, order kept";
    // The false flag makes the record big-endian. The same flag is needed on the record that reads
    // these bytes back, as nothing in the list's bytes is used to detect the order.
    cJQRefPtr<cJQMemoryRecord> big(new cJQMemoryRecord(cJQResourceKey{}, false));
    ASSERT_TRUE(list->Write(*big));
    ASSERT_EQ(big->Bytes(), EncodeKeyList(keys, 2, true)) << "in the stream's byte order";
    cJQRefPtr<cJQMemoryRecord> bigIn(new cJQMemoryRecord(big->Bytes().data(), uint32(big->Bytes().size()),
                                                          cJQResourceKey{}, false));
    cJQRefPtr<cKVResourceKeyList> bigBack(new cKVResourceKeyList());
    ASSERT_TRUE(bigBack->Read(*bigIn));
    ASSERT_EQ(bigBack->GetKeys(), keys);

    for (int form : {2, 1, 0}) {
      // The expected keys lose their high words before they are encoded, so one list serves both
      // as the input of the encoder and as the answer.
      cJQResourceKeyList expect = keys;
      if (form < 2)
        for (auto& k : expect) k.mnInstanceHigh = 0;
      const ByteVec full = EncodeKeyList(expect, form);
      // An older-form list whose count happens to be the marker cannot be told apart.
      if (form == 0 && expect.size() == 0xDEADBEEF) continue;
      const KeyListRead back = ReadKeyList(full);
      ASSERT_TRUE(back.ok) << "form " << form;
      ASSERT_EQ(back.keys, expect) << "form " << form;
      // Every truncation fails and keeps exactly the whole entries present.
      for (size_t n = 0; n < full.size(); ++n) {
        const ByteVec cut(full.begin(), full.begin() + n);
        const KeyListRead want = DecodeKeyList(cut);
        const KeyListRead got = ReadKeyList(cut);
        ASSERT_FALSE(got.ok) << "form " << form << " cut to " << n;
        ASSERT_EQ(got.keys, want.keys) << "form " << form << " cut to " << n;
      }
      // Seeded damage reads as the reference reads it.
      for (int d = 0; d < 30 && !full.empty(); ++d) {
        ByteVec bad = full;
        const int flips = 1 + int(rng() % 3);
        // Flips one to three single bits. The result can still be readable: two flips may cancel
        // out, a hit inside a key only changes its value, and a count of 7 that becomes 5 reads
        // well and leaves two keys unread. That is why ok is compared with the reference and not
        // expected to be false.
        for (int f = 0; f < flips; ++f) bad[rng() % bad.size()] ^= uint8(1u << (rng() % 8));
        const KeyListRead want = DecodeKeyList(bad);
        const KeyListRead got = ReadKeyList(bad);
        ASSERT_EQ(got.ok, want.ok) << "form " << form << " damage " << d;
        ASSERT_EQ(got.keys, want.keys) << "form " << form << " damage " << d;
      }
    }
  }
}

TEST(ResourceLibraryModel, KeyListCountsThatLieStopAtTheBytesPresent) {
  // 0x10000000 entries of 16 bytes are 2^32 bytes, which is 0 in 32-bit arithmetic, so a size
  // check done in 32 bits would let this count through. The count 3 is just one more than the
  // entries present.
  const uint32 counts[] = {0xFFFFFFFF, 0x7FFFFFFF, 0x10000000, 3};
  for (uint32 count : counts) {
    for (int form : {2, 1, 0}) {
      SCOPED_TRACE(testing::Message() << "count " << count << " form " << form);
      // The high word is 4 in form 2 alone, because the older forms would read it back as 0 and
      // the comparison with the same list would fail.
      cJQResourceKeyList two = {{1, 2, 3, form >= 2 ? 4u : 0u}, {5, 6, 7, 0}};
      ByteVec bytes = EncodeKeyList(two, form);
      // The count follows the marker and the version, 4 bytes each, or opens the list in form 0.
      // It is overwritten in place, so the two real entries behind it stay whole.
      const size_t countAt = form > 0 ? 8 : 0;
      for (int i = 0; i < 4; ++i) bytes[countAt + i] = uint8(count >> (8 * i));
      const KeyListRead got = ReadKeyList(bytes);
      EXPECT_FALSE(got.ok);
      EXPECT_EQ(got.keys, two);
    }
  }
}

// Does nothing on each callback, so the segment below can run without a whole persistence system
// behind it.
struct QuietHost final : cIKVSegmentHost {
  void NoteKeyInSegment(cJQDBSegment*, const cJQResourceKey&, uint32) override {}
  void RemoveSegment(cJQDBSegment*) override {}
  void RegisterSegment(cJQDBSegment*) override {}
  void UncacheResource(const cJQResourceKey&) override {}
  void Report(const char*) override {}
};

// In a record of a package segment, keys pass through the segment's key
// translation: a key it declines is written and read as held.
TEST(ResourceLibraryModel, KeyListsInASegmentRecordUseItsTranslation) {
  QuietHost host;
  KVSetSegmentHost(&host);
  TempTree tree;
  const uint32 g = 0x7F0000AA;
  auto* seg = new cKVPackageSegment();
  // The segment is held by a plain pointer, so this reference is given back by hand at the end of
  // the test.
  seg->AddRef();
  seg->Init();
  seg->SetPath(cJQString(tree.Path("keys.package").c_str()));
  // The two directions use different outer groups on purpose. A held 0xFFFFFFFF is stored as g and
  // comes back as 0xFFFFFFFE, so a read that skipped its translation, or merely undid the write,
  // would be noticed.
  seg->AddWriteMapper(new cKVGroupKeyMapper(0xFFFFFFFF, g));
  seg->AddReadMapper(new cKVGroupKeyMapper(g, 0xFFFFFFFE));
  ASSERT_TRUE(seg->Open(true, true));
  // Covers a group the write mapper changes, one that neither mapper knows, one that already
  // equals the stored group, and a repeated key.
  const cJQResourceKeyList held = {{1, 0xFFFFFFFF, 2, 3}, {4, 5, 6, 7}, {8, g, 9, 10}, {1, 0xFFFFFFFF, 2, 3}};
  const cJQResourceKey where{kTypeKVResourceKeyList, 5, 1, 0};
  {
    cJQDBRecord* record = nullptr;
    ASSERT_TRUE(seg->CreateRecord(where, &record));
    cJQOStream* out = JQQuery<cJQOStream>(record, kIIDJQOStream);
    ASSERT_TRUE(out);
    cJQRefPtr<cKVResourceKeyList> list(new cKVResourceKeyList());
    list->GetKeys() = held;
    EXPECT_TRUE(list->Write(*out));
    // The stream is another reference to the record's object and is given up before the record is
    // closed.
    out->Release();
    ASSERT_TRUE(seg->CloseRecord(record));
    record->Release();
  }
  uint32 size = seg->GetRecordSize(where);
  // Ruled out before the value sizes a buffer, which would otherwise take 4 GB.
  ASSERT_NE(size, 0xFFFFFFFFu);
  ByteVec stored(size);
  ASSERT_TRUE(seg->ReadRecord(where, stored.data(), size));
  // The raw bytes show that the translation happened while writing: both keys held with 0xFFFFFFFF
  // now carry g, and group 5 is untouched.
  EXPECT_EQ(stored, EncodeKeyList({{1, g, 2, 3}, {4, 5, 6, 7}, {8, g, 9, 10}, {1, g, 2, 3}}, 2));
  {
    cJQDBRecord* record = nullptr;
    ASSERT_TRUE(seg->OpenRecord(where, &record, 1));
    cJQIStream* in = JQQuery<cJQIStream>(record, kIIDJQIStream);
    ASSERT_TRUE(in);
    cJQRefPtr<cKVResourceKeyList> back(new cKVResourceKeyList());
    EXPECT_TRUE(back->Read(*in));
    const uint32 read = 0xFFFFFFFE;
    // The third key went out with g unchanged, but the read mapper cannot tell it from the
    // translated ones, so it comes back as 0xFFFFFFFE as well.
    EXPECT_EQ(back->GetKeys(), (cJQResourceKeyList{{1, read, 2, 3}, {4, 5, 6, 7}, {8, read, 9, 10}, {1, read, 2, 3}}));
    in->Release();
    seg->CloseRecord(record);
    record->Release();
  }
  seg->Close();
  seg->Release();
  // The host is a local of this test, so the registered pointer to it must be cleared before the
  // function returns.
  KVSetSegmentHost(nullptr);
}

// ---------------------------------------------------------- memory record

// The buffer rules: capacity grows by count + 128 on an append that does not
// fit and to exactly base + n on a size change; sizes and positions seen from
// outside count from the base offset.
struct MemoryModel {
  ByteVec buffer;  // the whole capacity
  // All three are raw offsets that count from the start of the buffer, hidden header included.
  // Callers see size - base and pos - base.
  uint32 size = 0, pos = 0, base = 0;
  // Sticky: a failed read sets it, and it stays until a text read succeeds or the test resets the
  // record.
  bool error = false;
  // Once the name has been taken it is kept, even when the bytes it came from are dropped.
  bool named = false;
  // Whether the last Read moved bytes. Its return value cannot tell, since an older error makes it
  // false even when the bytes were copied.
  bool copied = false;
  std::string name;

  // Closing drops the size to 0 and keeps the base, so base can exceed size; without the test the
  // subtraction would wrap.
  uint32 Logical() const { return size > base ? size - base : 0; }
  bool Append(const uint8* bytes, uint8 fill, uint32 count, bool useFill) {
    // Null bytes or a zero count change nothing, and the result still reports an earlier error.
    if ((!useFill && !bytes) || count == 0) return !error;
    // The sum is taken in 64 bits so it cannot wrap. Growth starts from the capacity and not from
    // the size: an append of 50 to an empty buffer gives 178, and one that brings the size from
    // 150 to 200 gives 178 + 50 + 128 = 356.
    if (uint64(size) + count > buffer.size()) buffer.resize(buffer.size() + count + 128, 0);
    // Appends go to the end of the content; the read position plays no part and does not move.
    for (uint32 i = 0; i < count; ++i) buffer[size + i] = useFill ? fill : bytes[i];
    size += count;
    return !error;
  }
  void SetContentSize(uint32 n) {
    // Capacity never shrinks here, and cutting the content leaves the old bytes in place. Content
    // of 10 bytes cut to 4 and grown to 8 shows its old bytes 4 to 7 again, not zeros.
    if (base + n > buffer.size()) buffer.resize(base + n, 0);
    size = base + n;
  }
  bool Read(uint32 count, ByteVec& out) {
    out.clear();
    // The first test keeps size - pos from wrapping, and comparing count with the difference
    // avoids an overflow in pos + count. A read of 0 bytes at the very end succeeds.
    copied = pos <= size && count <= size - pos;
    if (copied) {
      out.assign(buffer.begin() + pos, buffer.begin() + pos + count);
      pos += count;
    } else {
      // A refused read leaves the position where it was, so a shorter read from the same place can
      // follow.
      error = true;
    }
    return !error;
  }
  bool ReadText(std::string& out) {
    if (pos > size) {
      error = true;
      return false;
    }
    uint32 end = pos;
    while (end < size && buffer[end] != 0) ++end;
    const uint32 start = pos;
    // Steps over the terminator. Without one, end equals size and the position lands one past it,
    // which the next check reports as an error; the position is not put back.
    pos = end + 1;
    if (pos > size) {
      error = true;
      return false;
    }
    // The next text starts at an even raw offset, counted with the hidden header. From 0, "ab"
    // ends at 2, so the position goes to 3 and then 4, while "abc" goes to 4 and stays. Rounding
    // can leave the position one past the size, and the next read then fails.
    if (pos & 1) ++pos;
    out.assign(reinterpret_cast<const char*>(buffer.data()) + start, end - start);
    // A text read that succeeds clears an earlier error, which Read does not do.
    error = false;
    return true;
  }
  bool GetName(std::string& out) {
    // The name is taken on the first request, from the hidden bytes in front of the base. It needs
    // a non-zero base and a first byte that is not zero; until both hold, each request looks
    // again.
    if (!named && base != 0 && size > 0 && buffer[0] != 0) {
      uint32 n = 0;
      while (n < base && n < size && buffer[n] != 0) ++n;
      // A header with no zero byte gives a name as long as the base, or as the content if that is
      // shorter.
      name.assign(reinterpret_cast<const char*>(buffer.data()), n);
      named = true;
    }
    if (named) out = name;
    return named;
  }
};

TEST(ResourceLibraryModel, MemoryRecordFollowsTheBufferRulesOverSeededEdits) {
  std::mt19937 rng(4165);
  for (int seed = 0; seed < 60; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    cJQRefPtr<cKVMemoryRecord> real(new cKVMemoryRecord());
    MemoryModel model;
    for (int step = 0; step < 120; ++step) {
      // Operations with two case labels come up twice as often as the others.
      const int op = int(rng() % 13);
      SCOPED_TRACE(testing::Message() << "step " << step << " op " << op);
      // Taken before the operation, so the ranges drawn below refer to the content as this step
      // finds it.
      const uint32 logical = model.Logical();
      switch (op) {
        case 0: case 1: {  // append bytes, with zeros among them
          ByteVec data(rng() % 90);
          for (auto& b : data) b = rng() % 3 == 0 ? 0 : uint8(rng());
          // A null pointer with a non-zero count has to be ignored in the same way as an empty
          // append.
          const bool null = rng() % 10 == 0;
          const uint8* p = null ? nullptr : data.data();
          ASSERT_EQ(real->Write(p, uint32(data.size())), model.Append(p, 0, uint32(data.size()), false));
          break;
        }
        case 2: {
          const uint8 b = uint8(rng());
          const uint32 n = rng() % 70;
          ASSERT_EQ(real->Fill(b, n), model.Append(nullptr, b, n, true));
          break;
        }
        case 3: case 4: {  // shrink or grow the content; grown bytes past the capacity are zero
          const uint32 n = rng() % (logical + 100);
          if (op == 3) {
            ASSERT_TRUE(real->SetContentSize(n));
          }
          else ASSERT_TRUE(real->Resize(n));
          model.SetContentSize(n);
          break;
        }
        case 5: {  // hide a leading header of up to 70 bytes
          // Once a name has been taken, the base is left alone for the rest of the seed.
          if (model.named) break;
          // The extra 1 makes the upper limit reachable, so the whole content can be hidden. The
          // base drawn here does not go beyond the bytes present.
          const uint32 b = rng() % (std::min<uint32>(model.size, 70) + 1);
          real->SetBaseOffset(b);
          model.base = b;
          // A position in front of the new base would be negative when seen from outside, so both
          // sides move to the first visible byte, which is raw offset b.
          if (model.pos < b) {
            real->SetReadPosition(0);
            model.pos = b;
          }
          break;
        }
        case 6: {
          // Reaches up to three bytes past the end: seeking there is accepted, and the error comes
          // with the next read.
          const uint32 p = rng() % (logical + 4);
          if (rng() % 2) real->SetReadPosition(p);
          else ASSERT_TRUE(real->SeekTo(p));
          model.pos = model.base + p;
          break;
        }
        case 7: case 8: {  // reads, past the end too
          const uint32 n = rng() % 3 == 0 ? rng() % (logical + 8) : rng() % 9;
          // One byte more than requested, filled with 0xAA, shows a copy that runs past the count.
          ByteVec got(n + 1, 0xAA), want;
          const bool ok = real->Read(got.data(), n);
          ASSERT_EQ(ok, model.Read(n, want));
          if (!model.copied) want.clear();  // a refused read copies nothing
          want.resize(n, 0xAA);
          want.push_back(0xAA);
          ASSERT_EQ(got, want);
          break;
        }
        case 9: case 10: {
          cJQString got;
          std::string want;
          ASSERT_EQ(real->ReadText(got), model.ReadText(want));
          // After a failed read the error is set, and the output text is then not compared.
          if (!model.error) {
            ASSERT_EQ(got.StdString(), want);
          }
          break;
        }
        case 11: {
          cJQString got;
          std::string want;
          ASSERT_EQ(real->GetName(got), model.GetName(want));
          if (model.named) {
            ASSERT_EQ(got.StdString(), want);
          }
          break;
        }
        case 12: {  // closing drops the bytes, not the offset, key or name
          // Two draws in three do nothing, which leaves most records long enough to build up
          // content between closings.
          if (rng() % 3) break;
          ASSERT_TRUE(real->Close());
          model.buffer.clear();
          model.size = model.pos = 0;
          break;
        }
      }
      ASSERT_EQ(real->GetRawSize(), model.size);
      ASSERT_EQ(real->GetSize(), model.Logical());
      ASSERT_EQ(real->GetWriteSize(), model.Logical());
      ASSERT_EQ(real->GetReadPosition(), model.pos - model.base);
      ASSERT_EQ(real->GetPosition(), model.pos - model.base);
      ASSERT_EQ(real->HasError(), model.error);
      // The visible data must start exactly base bytes behind the raw data.
      ASSERT_EQ(real->GetData() - real->GetRawData(), ptrdiff_t(model.base));
      // Compares the bytes up to the size after each step, the hidden header included. The
      // capacity itself is not compared.
      ASSERT_EQ(ByteVec(real->GetRawData(), real->GetRawData() + model.size),
                ByteVec(model.buffer.begin(), model.buffer.begin() + model.size));
      // An error is left standing three times in four, so that later operations also run with the
      // flag set.
      if (model.error && rng() % 4 == 0) {
        real->Reset();
        model.pos = model.base;
        model.error = false;
      }
    }
  }
}

// Every header length and content, from every read position: words through
// the stream face are little-endian and a read past the end leaves the
// position where it was.
TEST(ResourceLibraryModel, MemoryRecordNamesAndWordsAtEveryOffset) {
  std::mt19937 rng(1650);
  for (uint32 total = 0; total <= 80; ++total) {
    ByteVec bytes(total);
    for (auto& b : bytes) b = rng() % 5 == 0 ? 0 : uint8('A' + rng() % 26);
    // No header, a header of up to 64 bytes, and a short one. For small totals these coincide:
    // total 2 gives the bases 0, 2 and 2.
    for (uint32 base : {0u, std::min<uint32>(total, 64), std::min<uint32>(total, 3)}) {
      const bool little = (total + base) % 2 == 0;
      SCOPED_TRACE(testing::Message() << "total " << total << " base " << base << " little " << little);
      cJQRefPtr<cKVMemoryRecord> real(new cKVMemoryRecord());
      ASSERT_TRUE(real->SetByteOrder(little));
      ASSERT_TRUE(real->Write(bytes.data(), total));
      // Asks for the opposite order while bytes are held, and the call still returns true. With
      // total 0 nothing is held, so it asks for true, which is what little already is there.
      ASSERT_TRUE(real->SetByteOrder(!little || total == 0));  // ignored once bytes are held
      real->SetBaseOffset(base);
      MemoryModel model;
      model.Append(bytes.data(), 0, total, false);
      model.base = base;
      cJQString name;
      std::string want;
      ASSERT_EQ(real->GetName(name), model.GetName(want));
      if (model.named) {
        ASSERT_EQ(name.StdString(), want);
      }
      for (uint32 p = 0; p + base <= total + 1; ++p) {
        real->SetReadPosition(p);
        // Clears the error left by the read before. Since that also moves the position back to the
        // start, the position has to be set a second time.
        real->Reset();
        real->SetReadPosition(p);
        uint32 word = 0;
        const bool fits = p + base + 4 <= total;
        ASSERT_EQ(real->ReadUInt32(word), fits) << "at " << p;
        if (fits) {
          const uint8* at = bytes.data() + base + p;
          // Built from single bytes in both orders, so the expected value does not depend on the
          // machine's own byte order.
          const uint32 le = uint32(at[0]) | uint32(at[1]) << 8 | uint32(at[2]) << 16 | uint32(at[3]) << 24;
          const uint32 be = uint32(at[3]) | uint32(at[2]) << 8 | uint32(at[1]) << 16 | uint32(at[0]) << 24;
          ASSERT_EQ(word, little ? le : be);
          ASSERT_EQ(real->GetReadPosition(), p + 4);
        } else {
          ASSERT_EQ(real->GetReadPosition(), p);
        }
      }
    }
  }
}

// ------------------------------------------------------------ resource files

std::string Header(const std::string& name) {
  // Cuts at 64 bytes with no regard for characters, unlike WrittenHeader. A name of 64 bytes fills
  // the header and leaves no terminator.
  std::string h = name.substr(0, 64);
  h.resize(64, '\0');
  return h;
}

// The header a written name gets: zero-padded and cut to 64 bytes, never in
// the middle of a UTF-8 character.
std::string WrittenHeader(const std::string& name) {
  size_t n = name.size();
  // name[n] is the first byte that is cut off. If it is a UTF-8 continuation byte, the cut moves
  // back to the lead byte, so the whole character goes: with 63 letters and a two-byte character,
  // n goes from 64 to 63 and the header ends in a zero.
  if (n > 64) {
    n = 64;
    while (n > 0 && (uint8(name[n]) & 0xC0) == 0x80) --n;
  }
  return Header(name.substr(0, n));
}

// The name a record's first bytes give: the text up to the first zero within
// the header (the whole record when it is shorter than 64 bytes).
std::string HeaderName(const std::string& record) {
  const size_t limit = std::min<size_t>(record.size(), 64);
  // With no zero in the record this is npos, and the minimum below falls back to the limit.
  const size_t zero = record.find('\0');
  return record.substr(0, std::min(limit, zero));
}

std::string TrimSpaces(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  const size_t b = s.find_last_not_of(" \t");
  return s.substr(a, b - a + 1);
}

constexpr uint32 kBHAV = 0x42484156, kBCON = 0x42434F4E, kOBJD = 0x4F424A44, kTTAB = 0x54544142;
// Not one of the types that Indexed lists, so its records enter the index only through instances
// whose high half is 0xFFFF.
constexpr uint32 kOther = 0x0B10B000;

bool Indexed(const cJQResourceKey& k) {
  // The listed types are indexed for plain 16-bit instances, and any type for instances whose high
  // half is 0xFFFF. So kBCON with 5 is in, kBCON with 0x00010005 is out, and kOther is out with 5
  // but in with 0xFFFF0005.
  const bool old = k.mnType == kBHAV || k.mnType == kBCON || k.mnType == kOBJD || k.mnType == kTypeTextList ||
                   k.mnType == kTTAB;
  return (old && k.mnInstance < 0x10000) || (k.mnInstance >> 16) == 0xFFFF;
}

// Two views per type. When two ids share a name, both keep it in names, while ids holds just the
// one entered last.
struct IndexModel {
  std::map<uint32, std::map<uint16, std::string>> names;
  std::map<uint32, std::map<std::string, uint16>> ids;
};

// Names seeded from every length, with spaces and tabs at the ends, letters
// in both cases, UTF-8 and lone high bytes, and a small pool for repeats.
std::string SeededName(std::mt19937& rng, std::vector<std::string>& pool) {
  if (!pool.empty() && rng() % 4 == 0) return pool[rng() % pool.size()];
  const char* fragments[] = {"a", "B", "z", " ", "\t", "\xC3\xA9", "\xE2\x80\xA2", "\xFF", "7", "_", "Name"};
  std::string s;
  const size_t spans[] = {12, 72, 12};
  const size_t span = spans[rng() % 3];
  // Half of the long names get 60 to 71 bytes, close to the 64-byte cut. The fragments have up to
  // four bytes, so a name can end a little beyond len.
  const size_t len = span == 72 && rng() % 2 ? 60 + rng() % 12 : rng() % span;
  while (s.size() < len) s += fragments[rng() % std::size(fragments)];
  // Blank names trim to nothing and so must not appear in the index.
  if (rng() % 8 == 0) s = "   ";
  pool.push_back(s);
  // The variant goes into the pool without being returned. It serves as a probe that a case-blind
  // index would wrongly find, and later draws may store it as a name of its own.
  if (rng() % 3 == 0 && !s.empty()) {  // a case variant of the same name
    std::string v = s;
    for (char& c : v) c = char(std::toupper(uint8(c)));
    pool.push_back(v);
  }
  return s;
}

// Runs a real resource file over a package written for the test, with mStored as the reference
// copy of its records. A test that changes a record must change mStored too, because BuildIndex
// takes the names from there and just the order of the keys from the real segments.
class ResourceFileModelTest : public PackageSystemTest {
 protected:
  // The name index is process-wide and outlives a test's persistence system,
  // so each test files its package under a group of its own.
  uint32 Open(const std::vector<Rec>& records) {
    StartSystem();
    mGroup = mSystem->GroupIdFromName(::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::vector<Rec> keyed;
    for (Rec r : records) {
      // Callers leave the group at 0 in their records, as it is known only after the system has
      // started.
      r.key.mnGroup = mGroup;
      keyed.push_back(r);
      mStored[{r.key.mnType, r.key.mnInstance}] = r.bytes;
    }
    // The package has to be on disk before the resources are opened, since that step is what picks
    // it up.
    WritePackage(mTree.Path("User/Downloads/library.package"), keyed);
    mSystem->OpenResources(0xF00);
    return mGroup;
  }
  // The group's keys in the order its segments list them.
  cJQResourceKeyList GroupKeys() {
    cJQResourceKeyList keys;
    std::vector<cJQDBSegment*> list;
    // Each segment in the list comes with a reference, which the loop gives back once its keys are
    // copied.
    mSystem->CopyBucket(mGroup, list);
    for (cJQDBSegment* s : list) {
      cJQResourceKeyList part;
      s->GetKeyList(&part, nullptr);
      for (const auto& k : part)
        if (k.mnGroup == mGroup) keys.push_back(k);
      s->Release();
    }
    return keys;
  }
  IndexModel BuildIndex() {
    IndexModel m;
    // The order matters: when a name repeats, the later key replaces the id of the earlier one.
    for (const cJQResourceKey& k : GroupKeys()) {
      if (!Indexed(k)) continue;
      m.names[k.mnType];
      // The name comes from the record with the low 16 bits as its instance. A key 0xFFFF0005
      // therefore gets the name of record 5, and no name when there is no record 5.
      auto rec = mStored.find({k.mnType, k.mnInstance & 0xFFFF});
      if (rec == mStored.end()) continue;
      const std::string name = TrimSpaces(HeaderName(rec->second));
      if (name.empty()) continue;
      const uint16 id = uint16(k.mnInstance & 0xFFFF);
      m.names[k.mnType][id] = name;
      m.ids[k.mnType][name] = id;
    }
    return m;
  }
  void ExpectIndex(cKVResourceFile* file, const IndexModel& m, const std::vector<std::string>& probes) {
    const uint32 types[] = {kBHAV, kBCON, kOBJD, kTypeTextList, kTTAB, kOther, kTypeCATS};
    for (uint32 type : types) {
      SCOPED_TRACE(testing::Message() << "type " << std::hex << type);
      // Fixed ids join the stored ones so that ids without a record are asked for too.
      std::set<uint16> ids = {0, 1, 5, 0xFFFF};
      for (const auto& [key, bytes] : mStored) ids.insert(uint16(key.second));
      for (uint16 id : ids) {
        cJQString got;
        const auto t = m.names.find(type);
        const bool want = t != m.names.end() && t->second.count(id);
        ASSERT_EQ(file->GetResourceName(type, id, got), want) << "id " << id;
        if (want) {
          ASSERT_EQ(got.StdString(), t->second.at(id)) << "id " << id;
        }
      }
      for (const std::string& probe : probes) {
        uint16 id = 0;
        const auto t = m.ids.find(type);
        // The probe is compared exactly, neither trimmed nor folded in case, and an empty one is
        // expected to find nothing.
        const bool want = t != m.ids.end() && !probe.empty() && t->second.count(probe);
        ASSERT_EQ(file->GetResourceId(type, cJQString(probe.c_str()), id), want) << "name '" << probe << "'";
        cKVMemoryRecord* opened = nullptr;
        const bool found = file->OpenNamedResource(type, cJQString(probe.c_str()), &opened);
        if (!want) {
          // Opening by name has to agree with the id lookup: where that finds nothing, no record
          // may be opened.
          ASSERT_FALSE(found) << "name '" << probe << "'";
          continue;
        }
        const uint16 expect = t->second.at(probe);
        ASSERT_EQ(id, expect) << "name '" << probe << "'";
        ASSERT_TRUE(found) << "name '" << probe << "'";
        EXPECT_EQ(opened->GetKey()->mnInstance, expect);
        EXPECT_EQ(opened->GetKey()->mnType, type);
        opened->Release();
      }
    }
  }
  std::string Raw(cKVResourceFile* file, uint32 type, uint32 id) {
    cKVMemoryRecord* back = nullptr;
    // A missing record gives this text, so it cannot be mistaken for a stored record without
    // bytes.
    if (!file->OpenResource(type, id, &back)) return "<none>";
    std::string raw(reinterpret_cast<const char*>(back->GetRawData()), back->GetRawSize());
    back->Release();
    return raw;
  }

  uint32 mGroup = 0;
  std::map<std::pair<uint32, uint32>, std::string> mStored;  // (type, instance) -> record bytes
};

TEST_F(ResourceFileModelTest, RecordsAndTheNameIndexMatchTheReference) {
  std::mt19937 rng(4166);
  std::vector<std::string> pool;
  std::vector<Rec> records;
  std::set<std::pair<uint32, uint32>> used;
  const uint32 types[] = {kBHAV, kBCON, kOBJD, kTypeTextList, kTTAB, kOther, kTypeCATS};
  for (int i = 0; i < 120; ++i) {
    const uint32 type = types[rng() % std::size(types)];
    // With just 24 instances, the same low 16 bits often occur plain, under 0xFFFF and under
    // 0x0001, which exercises the sharing of names between such keys.
    uint32 instance = rng() % 24;
    if (rng() % 6 == 0) instance |= 0xFFFF0000;
    else if (rng() % 10 == 0) instance |= 0x00010000;
    // A type and instance already used is skipped, so the package holds at most 120 records.
    if (!used.insert({type, instance}).second) continue;
    std::string bytes;
    if (rng() % 8 == 0) {  // records shorter than a header
      // Cut to at most 63 bytes and not padded, so the whole record counts as header and its
      // content is empty.
      bytes = SeededName(rng, pool).substr(0, rng() % 64);
    } else {
      bytes = Header(SeededName(rng, pool));
      const size_t content = rng() % 40;
      for (size_t c = 0; c < content; ++c) bytes += char(rng() % 4 == 0 ? 0 : rng());
    }
    records.push_back({{type, 0, instance, 0}, bytes});
  }
  Open(records);
  cJQRefPtr<cKVResourceFile> file(new cKVResourceFile());
  ASSERT_EQ(file->Open(mGroup, 0), 0);

  // Every record reads back whole, the header hidden behind the base offset.
  for (const auto& [key, bytes] : mStored) {
    // The file uses the low 16 bits of an id, so records with larger instances cannot be reached
    // through it.
    if (key.second > 0xFFFF) continue;
    SCOPED_TRACE(testing::Message() << std::hex << key.first << " " << key.second);
    for (uint32 id : {key.second, key.second | 0xFFFF0000u, key.second | 0x00030000u}) {
      cKVMemoryRecord* back = nullptr;
      ASSERT_TRUE(file->OpenResource(key.first, id, &back));
      EXPECT_EQ(back->GetKey()->mnInstance, key.second) << "only the low 16 bits are used";
      const uint32 base = uint32(std::min<size_t>(bytes.size(), 64));
      EXPECT_EQ(back->GetBaseOffset(), base);
      EXPECT_EQ(back->GetSize(), bytes.size() - base);
      EXPECT_EQ(back->GetReadPosition(), 0u);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(back->GetRawData()), back->GetRawSize()), bytes);
      cJQString name;
      file->GetResourceNameOf(back, name);
      EXPECT_EQ(name.StdString(), base ? HeaderName(bytes) : "");
      back->Release();
    }
  }

  std::vector<std::string> probes = pool;
  // For each name also its trimmed form, the form the index holds; one with a space in front,
  // which a trimmed entry cannot match; and one cut to the header's length.
  for (const std::string& p : pool) {
    probes.push_back(TrimSpaces(p));
    probes.push_back(" " + p);
    probes.push_back(p.substr(0, 64));
  }
  ExpectIndex(file.get(), BuildIndex(), probes);

  // Seeded additions and removals: the stored bytes are the written header and
  // the content, and each change is seen by the next lookup.
  for (int step = 0; step < 40; ++step) {
    SCOPED_TRACE(testing::Message() << "step " << step);
    // Draws from the first five types, the ones indexed for plain instances. Ids up to 29 reach
    // past the 24 first stored, so some additions are new and others replace a record.
    const uint32 type = types[rng() % 5];
    const uint32 id = rng() % 30;
    const int op = int(rng() % 4);
    if (op == 1) {  // rewriting a record as read keeps its name and content
      cKVMemoryRecord* old = nullptr;
      // Without such a record the step ends here, and the index check at the end of the loop is
      // skipped with it.
      if (!file->OpenResource(type, id, &old)) continue;
      const std::string before = mStored.at({type, id});
      ASSERT_EQ(file->WriteResource(old), 0);
      old->Release();
      // The header is built anew from the name, so a record of 10 bytes grows to 64. The minimum
      // keeps substr from throwing when the record is shorter than a header.
      const std::string after = WrittenHeader(HeaderName(before)) + before.substr(std::min<size_t>(before.size(), 64));
      mStored[{type, id}] = after;
      EXPECT_EQ(Raw(file.get(), type, id), after);
    } else if (op == 0) {
      cKVMemoryRecord* old = nullptr;
      if (!file->OpenResource(type, id, &old)) continue;
      ASSERT_EQ(file->RemoveResource(old), 0);
      old->Release();
      mStored.erase({type, id});
      EXPECT_EQ(Raw(file.get(), type, id), "<none>");
    } else {
      const std::string name = SeededName(rng, pool);
      std::string content(rng() % 30, '\0');
      for (char& c : content) c = char(rng());
      cJQRefPtr<cKVMemoryRecord> record(new cKVMemoryRecord());
      ASSERT_TRUE(record->Write(content.data(), uint32(content.size())));
      ASSERT_EQ(file->AddResource(record.get(), type, id, cJQString(name.c_str()), 0), 0);
      mStored[{type, id}] = WrittenHeader(name) + content;
      EXPECT_EQ(Raw(file.get(), type, id), WrittenHeader(name) + content);
    }
    // Adds the newest names of the pool, so that a name stored in this step is also looked up.
    probes.insert(probes.end(), pool.end() - std::min<size_t>(pool.size(), 2), pool.end());
    ExpectIndex(file.get(), BuildIndex(), probes);
  }
}

// A unique name is one that no resource of the type has once it is stored:
// names that are cut to the header's 64 bytes or trimmed when indexed are
// compared in the form the index holds them.
TEST_F(ResourceFileModelTest, UniqueNamesStayUniqueOnceStored) {
  const std::string n64(64, 'n');
  const std::string n63(63, 'm');
  // The fifth record occupies the first candidate for the 63-byte name, that name with a 1 behind
  // it, and 64 bytes leave no room for a longer number. The last record has another type and shows
  // that types do not share names.
  Open({{{kTypeTextList, 0, 1, 0}, Header("taken")},
        {{kTypeTextList, 0, 2, 0}, Header("taken1")},
        {{kTypeTextList, 0, 3, 0}, Header(n64)},
        {{kTypeTextList, 0, 4, 0}, Header(n63)},
        {{kTypeTextList, 0, 5, 0}, Header(n63 + "1")},
        {{kBHAV, 0, 1, 0}, Header("Taken")}});
  cJQRefPtr<cKVResourceFile> file(new cKVResourceFile());
  ASSERT_EQ(file->Open(mGroup, 0), 0);
  struct Case {
    std::string given, want;
  };
  // A number counting from 1 is added until the name is free: taken1 is in use, so taken becomes
  // taken2. TAKEN differs in case and is free. "taken " counts as taken because it is trimmed when
  // indexed, yet the number goes behind the untrimmed text.
  const Case cases[] = {
      {"free", "free"},
      {"", ""},
      {"taken", "taken2"},
      {"TAKEN", "TAKEN"},
      {"taken1", "taken11"},
      {"taken ", "taken 1"},
  };
  for (const Case& c : cases) {
    cJQString name(c.given.c_str());
    file->MakeUniqueName(kTypeTextList, name);
    EXPECT_EQ(name.StdString(), c.want) << "given '" << c.given << "'";
  }
  // Names that fill the header: whatever is chosen must differ from every
  // stored name after cutting to 64 bytes, and adding under it must leave the
  // older resource found by its own name.
  uint32 id = 20;
  for (const std::string& given : {n64, n63, n64 + "x"}) {
    SCOPED_TRACE(given.size());
    cJQString name(given.c_str());
    file->MakeUniqueName(kTypeTextList, name);
    const std::string chosen = name.StdString();
    EXPECT_LE(chosen.size(), 64u);
    // The lookup uses the chosen name as it will be stored, and it has to miss before the record
    // is added.
    uint16 existing = 0;
    EXPECT_FALSE(file->GetResourceId(kTypeTextList, cJQString(chosen.substr(0, 64).c_str()), existing))
        << "'" << chosen << "' is taken once stored";
    cJQRefPtr<cKVMemoryRecord> record(new cKVMemoryRecord());
    ASSERT_EQ(file->AddResource(record.get(), kTypeTextList, ++id, name, 0), 0);
    uint16 found = 0;
    ASSERT_TRUE(file->GetResourceId(kTypeTextList, cJQString(chosen.c_str()), found));
    EXPECT_EQ(found, id);
  }
  // If a new name had been cut back to an older one, the index would now give the new id for it,
  // 21 or higher, instead of 3 or 4.
  uint16 found = 0;
  ASSERT_TRUE(file->GetResourceId(kTypeTextList, cJQString(n64.c_str()), found));
  EXPECT_EQ(found, 3) << "the older full-length name still finds its own resource";
  ASSERT_TRUE(file->GetResourceId(kTypeTextList, cJQString(n63.c_str()), found));
  EXPECT_EQ(found, 4);
}

// -------------------------------------------------------------- catalogue texts

// Content after the header: the second text, then the first; each ends at its
// zero or at the end of the content.
void DecodeCatalog(const std::string& content, std::string& second, std::string& first) {
  size_t pos = 0;
  auto next = [&](std::string& out) {
    // Without a further zero, find returns npos and the minimum makes the text end with the
    // content.
    const size_t end = std::min(content.find('\0', pos), content.size());
    out = content.substr(pos, end - pos);
    pos = end < content.size() ? end + 1 : end;
  };
  second.clear();
  first.clear();
  next(second);
  // Nothing is left after "only" and its zero, so the first text stays empty. A content that
  // starts with a zero gives an empty second text and then the first.
  if (pos < content.size()) next(first);
}

TEST_F(ResourceFileModelTest, CatalogueRecordsReadAsTheReferenceAtEveryLength) {
  std::mt19937 rng(4168);
  // The lengths are passed explicitly because a plain literal would end at its first zero.
  std::vector<std::string> contents = {"", std::string(1, '\0'), std::string(2, '\0'), "only", std::string("only\0", 5),
                                       std::string("s\0f\0extra\0", 10), std::string("\0first", 6)};
  for (int i = 0; i < 20; ++i) {
    std::string c(rng() % 24, 'x');
    for (char& ch : c) ch = rng() % 4 == 0 ? '\0' : char('a' + rng() % 26);
    if (rng() % 3 == 0) c += "\xC3\xA9\xE2\x80\xA2";
    contents.push_back(c);
  }
  std::vector<Rec> records;
  std::vector<std::string> stored;
  const std::string full = Header("catalogue") + std::string("second text\0first text\0", 23);
  // 64 header bytes and 23 of text give 88 records of 0 to 87 bytes, so the cuts fall inside the
  // header as well as in both texts.
  for (size_t n = 0; n <= full.size(); ++n) stored.push_back(full.substr(0, n));  // every truncation
  for (const std::string& c : contents) stored.push_back(Header("c") + c);
  for (size_t i = 0; i < stored.size(); ++i) records.push_back({{kTypeCATS, 0, uint32(i + 1), 0}, stored[i]});
  Open(records);
  cJQRefPtr<cKVResourceFile> file(new cKVResourceFile());
  ASSERT_EQ(file->Open(mGroup, 0), 0);
  for (size_t i = 0; i < stored.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "record " << i + 1 << " of " << stored[i].size() << " bytes");
    cJQRefPtr<cKVCatalogStrings> texts(new cKVCatalogStrings());
    // Old values must not survive a load. The older record has no third text, so that one has to
    // come back empty.
    texts->SetFirstText(cJQString("stale"));
    texts->SetThirdText(cJQString("stale"));
    ASSERT_EQ(texts->Load(file.get(), uint32(i + 1)), 0);
    std::string second, first;
    DecodeCatalog(stored[i].size() > 64 ? stored[i].substr(64) : "", second, first);
    cJQString a, b, c;
    texts->GetFirstText(a);
    texts->GetSecondText(b);
    texts->GetThirdText(c);
    EXPECT_EQ(a.StdString(), first);
    EXPECT_EQ(b.StdString(), second);
    EXPECT_EQ(c.StdString(), "");
  }
}

// Saving in each language writes the text list there and, away from the
// default language, in the default language too; loading reads the current
// language and the older record is gone.
TEST_F(ResourceFileModelTest, CatalogueTextsSaveAndLoadInEveryLanguage) {
  std::vector<Rec> records;
  // One older record for each language, since the first save under an id removes the record it was
  // loaded from.
  for (sint32 language = 0; language < kLanguageCount; ++language)
    records.push_back({{kTypeCATS, 0, uint32(100 + language), 0}, Header("old") + std::string("two\0one", 7)});
  Open(records);
  cJQRefPtr<cKVResourceFile> file(new cKVResourceFile());
  ASSERT_EQ(file->Open(mGroup, 0), 0);
  for (sint32 language = 0; language < kLanguageCount; ++language) {
    SCOPED_TRACE(testing::Message() << "language " << language);
    const uint32 id = uint32(100 + language);
    // Must come before the load and the save, as both follow the current language.
    KVSetCurrentLanguageIndex(language);
    cJQRefPtr<cKVCatalogStrings> texts(new cKVCatalogStrings());
    ASSERT_EQ(texts->Load(file.get(), id), 0);
    const std::string tag = std::to_string(language);
    texts->SetThirdText(cJQString(("third \xC3\xA9" + tag).c_str()));
    // The second text is not set, so "two" in the checks below has to come from the older record
    // by way of Load and Save.
    texts->SetFirstText(cJQString(("one " + tag).c_str()));
    ASSERT_EQ(texts->Save(file.get(), id), 0);
    cKVMemoryRecord* old = nullptr;
    EXPECT_FALSE(file->OpenResource(kTypeCATS, id, &old));
    // Drops the cached object, so that the strings checked next come from what was stored.
    mSystem->UncacheResource({kTypeCTSS, mGroup, id, 0});

    cKVStringSet* set = nullptr;
    ASSERT_TRUE(mSystem->GetResource({kTypeCTSS, mGroup, id, 0}, kIIDKVStringSet, reinterpret_cast<void**>(&set)));
    // The language itself and the default one. Strings 1, 2 and 3 are the first, second and third
    // text.
    for (sint32 in : {language, 0}) {
      cJQString t1, t2, t3;
      ASSERT_TRUE(set->GetString(t1, 1, in));
      ASSERT_TRUE(set->GetString(t2, 2, in));
      ASSERT_TRUE(set->GetString(t3, 3, in));
      EXPECT_EQ(t1.StdString(), "one " + tag);
      EXPECT_EQ(t2.StdString(), "two");
      EXPECT_EQ(t3.StdString(), "third \xC3\xA9" + tag);
    }
    set->Release();
    mSystem->UncacheResource({kTypeCTSS, mGroup, id, 0});
    cJQRefPtr<cKVCatalogStrings> again(new cKVCatalogStrings());
    ASSERT_EQ(again->Load(file.get(), id), 0);
    cJQString a, b, c;
    again->GetFirstText(a);
    again->GetSecondText(b);
    again->GetThirdText(c);
    EXPECT_EQ(a.StdString(), "one " + tag);
    EXPECT_EQ(b.StdString(), "two");
    EXPECT_EQ(c.StdString(), "third \xC3\xA9" + tag);
  }
}

// A record closed through its record face keeps its key and name but no
// bytes: it reads as empty, and storing it again writes the header alone.
TEST_F(ResourceFileModelTest, AClosedRecordIsEmptyAndStoresOnlyItsHeader) {
  // The second record is shorter than a header, so all its four bytes are its name.
  Open({{{kTypeTextList, 0, 7, 0}, Header("seven") + "content"}, {{kTypeTextList, 0, 8, 0}, "tiny"}});
  cJQRefPtr<cKVResourceFile> file(new cKVResourceFile());
  ASSERT_EQ(file->Open(mGroup, 0), 0);
  for (uint32 id : {7u, 8u}) {
    SCOPED_TRACE(id);
    cKVMemoryRecord* record = nullptr;
    ASSERT_TRUE(file->OpenResource(kTypeTextList, id, &record));
    // Read while the bytes are still there; it is the reference for the header stored after
    // closing.
    cJQString before;
    file->GetResourceNameOf(record, before);
    ASSERT_TRUE(record->Close());
    ASSERT_EQ(record->GetSize(), 0u);
    ASSERT_EQ(record->GetWriteSize(), 0u);
    uint32 word = 0;
    EXPECT_FALSE(record->ReadUInt32(word));
    ASSERT_EQ(file->WriteResource(record), 0);
    record->Release();
    // Both records end up as exactly 64 bytes: "content" is gone, and "tiny" has grown from 4
    // bytes to a padded header.
    EXPECT_EQ(Raw(file.get(), kTypeTextList, id), Header(before.StdString()));
  }
}

// ------------------------------------------------------------------ string lists

// Indices count from 0 as a signed 16-bit number; every read goes to the
// default language whatever the current one is.
TEST_F(ResourceFileModelTest, StringListsReadTheDefaultLanguageFromZero) {
  Open({{{kOther, 0, 1, 0}, Header("placeholder")}});
  // The set below also has texts in language 3, each starting with "other", so a read that
  // followed the current language would return the wrong text.
  KVSetCurrentLanguageIndex(3);
  cJQRefPtr<cKVStringSet> plain(new cKVStringSet());
  plain->SetKey({kTypeTextList, mGroup, 9, 0});
  const std::vector<std::string> texts = {"Alpha", "", "\xC3\x89t\xC3\xA9", "MiXeD 7"};
  for (size_t i = 0; i < texts.size(); ++i) {
    // The set numbers its strings from 1 and the list from 0, so text i is stored under i + 1 and
    // read with i.
    plain->SetString(cJQString(texts[i].c_str()), sint32(i + 1), 0);
    plain->SetString(cJQString(("other " + texts[i]).c_str()), sint32(i + 1), 3);
    plain->SetDescription(cJQString(("about " + texts[i]).c_str()), sint32(i + 1));
  }
  ASSERT_TRUE(plain->Save());
  // The list has to load what was saved and not the object left in the cache.
  mSystem->UncacheResource({kTypeTextList, mGroup, 9, 0});
  cJQRefPtr<cKVStringList> list(new cKVStringList());
  ASSERT_EQ(list->Load(mGroup, 9), 0);
  ASSERT_EQ(list->GetCount(), sint32(texts.size()));
  const sint32 indices[] = {-2, -1, 0, 1, 2, 3, 4, 5, 65535, 65536, 65537};
  for (sint32 index : indices) {
    // The sum is cut to 16 bits: 65535 gives 0 and finds nothing, 65536 gives 1 and finds "Alpha",
    // and -1 gives 0 as well.
    const sint32 text = sint32(sint16(index + 1));
    cJQString got;
    const bool want = text >= 1 && text <= sint32(texts.size());
    ASSERT_EQ(list->GetText(got, index), want) << "index " << index;
    if (want) {
      EXPECT_EQ(got.StdString(), texts[size_t(text - 1)]) << "index " << index;
    }
    cJQString about;
    ASSERT_EQ(list->GetDescription(about, index), want) << "index " << index;
    if (want) {
      EXPECT_EQ(about.StdString(), "about " + texts[size_t(text - 1)]) << "index " << index;
    }
  }
  EXPECT_EQ(list->LowerCaseAll(), sint32(texts.size()));
  cJQString got;
  ASSERT_TRUE(list->GetText(got, 3));
  EXPECT_EQ(got.StdString(), "mixed 7");
  EXPECT_EQ(list->LowerCaseAll(), 1) << "already lowered: the flag";
  // The changed bits leave the top byte of the group alone and name a group without such a list,
  // for which -98 is expected.
  EXPECT_EQ(list->Load(mGroup ^ 0x00F0F0F0, 9), -98);
}

}  // namespace
