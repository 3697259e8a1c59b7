// The scaler's memory context (block table, guards, scratch slots, disposal on
// error) and its streams (memory, callback, windows, bounds).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fonts/scaler/ScalerMemory.h"

namespace {

// Drives the memory context and the streams built on it, both through normal use and into their
// error paths. Errors travel as cScalerRaised exceptions, and the tests meet them in two ways.
// ScalerEntry and ScalerEntryVoid turn one into an error code and dispose the context, so nothing
// may be used or freed afterwards. RaisedCode only catches the exception and returns its code, or
// 0 if none came, so the context stays alive for further checks and must still be deleted.
sint32 RaisedCode(const std::function<void()>& body) {
  try {
    body();
  } catch (const cScalerRaised& r) {
    return r.code;
  }
  return 0;
}

TEST(ScalerMemoryTest, BlockTableFillsAt501AndEntryDisposesEveryBlock) {
  sint32 error = -1;
  cScalerMemory* memory = ScalerNewMemory(&error);
  ASSERT_TRUE(memory);
  EXPECT_EQ(error, 0);
  // The nullptr passed here is the result when the body raises. Blocks 1 to 501 fit the table, and
  // the next request fails.
  const void* result = ScalerEntry<void*>(memory, &error, nullptr, [&]() -> void* {
    for (int i = 0; i < 501; ++i) ScalerAlloc(memory, uint32(i + 1));
    return ScalerAlloc(memory, 8);  // the 502nd live block
  });
  EXPECT_EQ(result, nullptr);
  EXPECT_EQ(error, kScalerErrTableFull);  // and the context is gone (ASan checks the 501 blocks were freed)
}

TEST(ScalerMemoryTest, GuardsAndSlots) {
  cScalerMemory* memory = ScalerNewMemory(nullptr);
  auto* a = static_cast<uint8*>(ScalerAlloc(memory, 10));
  auto* b = static_cast<uint8*>(ScalerAlloc(memory, 20));
  EXPECT_EQ(memory->liveCount, 2u);
  b = static_cast<uint8*>(ScalerRealloc(memory, b, 4000));
  std::memset(b, 1, 4000);
  EXPECT_EQ(ScalerBlockSize(b), 4000u);
  // Unlike the C library's realloc, a null block is not treated as a new allocation.
  EXPECT_EQ(ScalerRealloc(memory, nullptr, 5), nullptr);
  ScalerFree(memory, b);
  ScalerFree(memory, nullptr);
  EXPECT_EQ(memory->liveCount, 1u);
  // The block has 10 usable bytes, so index 10 is the first one behind them; the damage is noticed
  // when the block is freed.
  a[10] = 0;  // overwrites the trailer
  sint32 error = 0;
  ScalerEntryVoid(memory, &error, [&] { ScalerFree(memory, a); });
  EXPECT_EQ(error, kScalerErrBadBlock);
}

TEST(ScalerMemoryTest, ScratchSlotsAreReusedAndFallBackToPlainBlocks) {
  cScalerMemory* memory = ScalerNewMemory(nullptr);
  void* s = ScalerScratchAlloc(memory, 100, 3);
  void* busy = ScalerScratchAlloc(memory, 50, 3);  // slot in use: a plain block
  EXPECT_NE(s, busy);
  ScalerReleaseBlock(memory, busy);
  ScalerReleaseBlock(memory, s);  // back to the slot, not to the heap
  EXPECT_EQ(memory->liveCount, 1u);
  EXPECT_EQ(ScalerScratchAlloc(memory, 80, 3), s);  // large enough: the same block
  ScalerReleaseBlock(memory, s);
  void* bigger = ScalerScratchAlloc(memory, 200, 3);
  EXPECT_EQ(ScalerBlockSize(bigger), 200u);
  // The slot's 100-byte block was too small and has been replaced, not kept beside the new one.
  EXPECT_EQ(memory->liveCount, 1u);
  // The 200-byte block was never released, yet freeing the scratch slots frees it too.
  ScalerFreeScratch(memory);
  EXPECT_EQ(memory->liveCount, 0u);
  ScalerDeleteMemory(memory);
}

TEST(ScalerMemoryTest, BlockSizeWhoseGuardsOverflowIsRefused) {
  cScalerMemory* memory = ScalerNewMemory(nullptr);
  sint32 error = 0;
  // The size is only 16 below 2^32, so adding the guards in 32 bits would wrap to a tiny
  // allocation.
  ScalerEntryVoid(memory, &error, [&] { ScalerAlloc(memory, 0xFFFFFFF0u); });
  EXPECT_EQ(error, kScalerErrHeap);
}

struct cCallbackSource {
  std::vector<uint8> bytes;
  int calls = 0;
  bool fail = false;
  static sint32 Read(void* user, void* destination, uint32 position, uint32 count) {
    auto* self = static_cast<cCallbackSource*>(user);
    ++self->calls;
    // The sum is widened to 64 bits so that a large position plus count cannot wrap and pass the
    // bounds check.
    if (self->fail || uint64(position) + count > self->bytes.size()) return -1;
    std::memcpy(destination, self->bytes.data() + position, count);
    return 1;
  }
};

std::vector<uint8> Counting(size_t n) {
  std::vector<uint8> v(n);
  // Neighbouring bytes differ by 7 modulo 256, so a read that is a few bytes off gives other
  // values. Bytes 3 to 5 are 22, 29 and 36.
  for (size_t i = 0; i < n; ++i) v[i] = uint8(i * 7 + 1);
  return v;
}

TEST(ScalerStreamTest, ReadersOnMemoryCallbackAndWindowsAgree) {
  cCallbackSource source{Counting(2000)};
  cScalerMemory* memory = ScalerNewMemory(nullptr);
  cScalerStream* mem = ScalerNewMemoryStream(memory, source.bytes.data(), 2000, nullptr);
  cScalerStream* cb = ScalerNewCallbackStream(memory, &source, &cCallbackSource::Read, 2000, nullptr);
  cScalerStream* windows[] = {ScalerNewSubStream(mem, 100, 1500, false, nullptr),
                              ScalerNewSubStream(cb, 100, 1500, true, nullptr)};
  for (cScalerStream* s : {mem, cb}) {
    ScalerStreamSeek(s, 3);
    EXPECT_EQ(ScalerStreamReadU8(s), 22);
    EXPECT_EQ(ScalerStreamReadU16(s), (29 << 8) | 36);
    EXPECT_EQ(ScalerStreamReadU32(s), 0x2B323940u);
    EXPECT_EQ(ScalerStreamTell(s), 10u);
  }
  for (cScalerStream* w : windows) {
    EXPECT_EQ(ScalerStreamLength(w), 1500u);
    // Walk the whole window: the callback window refills its 512-byte cache on the way.
    for (uint32 i = 0; i < 1500; i += 2) {
      const uint16 v = ScalerStreamReadU16(w);
      ASSERT_EQ(v, (uint16(source.bytes[100 + i]) << 8) | source.bytes[101 + i]) << i;
    }
    ScalerStreamSeek(w, 10);  // back before the cache
    EXPECT_EQ(ScalerStreamReadU8(w), source.bytes[110]);
    uint8 tail[8];
    ScalerStreamSeek(w, 1496);
    // Only four bytes remain in the window. The source goes on with nonzero bytes from index 1600,
    // so the zeros show that the window's own end applies, not its parent's.
    ScalerStreamReadBytes(w, tail, 8);  // past the end: missing bytes are zero
    EXPECT_EQ(tail[3], source.bytes[1599]);
    EXPECT_EQ(tail[4], 0);
    EXPECT_EQ(tail[7], 0);
  }
  ScalerDeleteStream(windows[1], nullptr);
  // Deleting the callback window must leave scratch slot 2 free for the next user.
  EXPECT_TRUE(memory->scratch[2].available);
  ScalerDeleteStream(windows[0], nullptr);
  const uint8* loaded = ScalerStreamLoad(cb);
  EXPECT_EQ(std::memcmp(loaded, source.bytes.data(), 2000), 0);
  ScalerDeleteStream(cb, nullptr);
  ScalerDeleteStream(mem, nullptr);
  ScalerFreeScratch(memory);
  EXPECT_EQ(memory->liveCount, 0u);
  ScalerDeleteMemory(memory);
}

TEST(ScalerStreamTest, ReadsPastTheEndAndBadWindowsRaise10025) {
  const uint8 bytes[] = {0x81, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x80};
  cScalerMemory* memory = ScalerNewMemory(nullptr);
  cScalerStream* s = ScalerNewMemoryStream(memory, bytes, sizeof bytes, nullptr);
  EXPECT_EQ(ScalerStreamReadVarint(s), 129u);
  EXPECT_EQ(RaisedCode([&] { ScalerStreamReadVarint(s); }), kScalerErrBadData);  // more than 5 bytes
  ScalerStreamSeek(s, 8);
  EXPECT_EQ(RaisedCode([&] { ScalerStreamReadVarint(s); }), kScalerErrBadData);  // ends inside the number
  ScalerStreamSeek(s, 8);
  EXPECT_EQ(RaisedCode([&] { ScalerStreamReadU16(s); }), kScalerErrBadData);
  ScalerStreamSeek(s, 6);
  EXPECT_EQ(RaisedCode([&] { ScalerStreamReadU32(s); }), kScalerErrBadData);
  // Seeking past the end is accepted; the error comes with the next read.
  ScalerStreamSeek(s, 100);
  EXPECT_EQ(RaisedCode([&] { ScalerStreamReadU8(s); }), kScalerErrBadData);
  // 4 + 6 is 10, one more than the 9 bytes present, while the window of 5 below ends exactly at
  // the end.
  EXPECT_EQ(RaisedCode([&] { ScalerNewSubStream(s, 4, 6, false, nullptr); }), kScalerErrBadData);
  cScalerStream* w = ScalerNewSubStream(s, 4, 5, false, nullptr);
  // In 32 bits 0xFFFFFFFF + 2 wraps to 1, which would seem to fit the five-byte window.
  EXPECT_EQ(RaisedCode([&] { ScalerNewSubStream(w, 0xFFFFFFFFu, 2, false, nullptr); }), kScalerErrBadData);
  ScalerDeleteStream(w, nullptr);
  ScalerDeleteStream(s, nullptr);
  ScalerDeleteMemory(memory);
}

TEST(ScalerStreamTest, FailedCallbackReports10024AndDisposes) {
  cCallbackSource source{Counting(100)};
  source.fail = true;
  cScalerMemory* memory = ScalerNewMemory(nullptr);
  cScalerStream* cb = ScalerNewCallbackStream(memory, &source, &cCallbackSource::Read, 100, nullptr);
  sint32 error = 0;
  // Given an error pointer, the call stores the code and returns nullptr; with nullptr in its
  // place the exception reaches the caller, as in the test above. The context is disposed, so
  // neither cb nor memory is freed here.
  EXPECT_EQ(ScalerNewSubStream(cb, 0, 50, false, &error), nullptr);
  EXPECT_EQ(error, kScalerErrReadFailed);
}

TEST(ScalerStreamTest, NumberReaders) {
  // Results are 16.16 fixed point. The exponent and adjust scale only the fraction: "1.5E1" gives
  // 1 + 0.5 * 10 = 6, and "1.05" with adjust -1 gives 65536 + 327, the 327 being 0.005 * 65536 cut
  // to an integer. Characters before the number are skipped.
  struct cCase {
    const char* text;
    sint32 adjust, expected;
  } cases[] = {{"1.5", 0, 0x18000},    {"-.5", 0, -0x8000},   {"1.5E1", 0, 0x60000}, {" /x 2", 0, 0x20000},
               {"0.25", 1, 0x28000},   {"1.05", -1, 65863}, {"3.7e-1", 0, 201195},  // only the fraction scales
               // The exponent saturates instead of wrapping the divisor to zero.
               {"1.5E-40", 0, 0x10000}, {"1.5E40", 0, 0x7FFFFFFF}};
  for (const auto& c : cases) {
    const char* p = c.text;
    EXPECT_EQ(ScalerReadNumber(p, c.text + std::strlen(c.text), c.adjust), c.expected) << c.text;
  }
  const std::string ints = "abc -42 17";
  const char* p = ints.data();
  // The reader skips "abc " and moves p past the number, so the second call continues at 17.
  EXPECT_EQ(ScalerReadInteger(p, ints.data() + ints.size()), -42);
  EXPECT_EQ(ScalerReadInteger(p, ints.data() + ints.size()), 17);
}

}  // namespace
