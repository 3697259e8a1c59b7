#pragma once
// Test-only writer of linear-predictive bit streams: fields of chosen values, least
// significant bit first, and the pieces of headers, frames and residual codes.
#include <cstdint>
#include <string>
#include <vector>

class cLpcBitWriter {
 public:
  // n bits of v, least significant first.
  cLpcBitWriter& Field(uint32_t v, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) Bit((v >> i) & 1);
    return *this;
  }
  cLpcBitWriter& Bit(uint32_t b) {
    if (mnBits % 8 == 0) mBytes.push_back(0);
    if (b) mBytes.back() = uint8_t(mBytes.back() | (1u << (mnBits % 8)));
    ++mnBits;
    return *this;
  }
  // Bits in reading order, e.g. "11111110".
  cLpcBitWriter& Code(const std::string& bits) {
    for (char c : bits) Bit(c == '1');
    return *this;
  }
  cLpcBitWriter& Align() {
    mnBits = (mnBits + 7) / 8 * 8;
    return *this;
  }
  cLpcBitWriter& Byte(uint8_t b) {
    Align();
    mBytes.push_back(b);
    mnBits += 8;
    return *this;
  }
  cLpcBitWriter& Be16(uint16_t v) { return Byte(uint8_t(v >> 8)).Byte(uint8_t(v)); }

  // Header: half-rate flag, t (threshold 32 - t), q0 and r of the steps.
  cLpcBitWriter& Header(bool halfRate, uint32_t t, uint32_t q0, uint32_t r) {
    return Bit(halfRate).Field(t, 4).Field(q0, 4).Field(r, 6);
  }
  // Reflection indices: four 6-bit, eight 5-bit. Zero coefficients: 0 and 16.
  cLpcBitWriter& Coefficients(const uint32_t six[4], const uint32_t five[8]) {
    for (int i = 0; i < 4; ++i) Field(six[i], 6);
    for (int i = 0; i < 8; ++i) Field(five[i], 5);
    return *this;
  }
  cLpcBitWriter& ZeroCoefficients(uint32_t first = 0) {
    const uint32_t six[4] = {first, 0, 0, 0};
    const uint32_t five[8] = {16, 16, 16, 16, 16, 16, 16, 16};
    return Coefficients(six, five);
  }
  // Subframe head: lag, gain (of 15), step index.
  cLpcBitWriter& Subframe(uint32_t lag, uint32_t gain, uint32_t step) {
    return Field(lag, 8).Field(gain, 4).Field(step, 6);
  }
  // Variable-length code of state 0 for small values (-1, 0, +1), which keep state 0.
  cLpcBitWriter& Small(int v) { return Code(v == 0 ? "00" : v < 0 ? "01" : "10"); }
  // Zero run of n + 7 zeros in state 0.
  cLpcBitWriter& ZeroRun0(uint32_t n) { return Code("11111111").Field(n, 6); }
  // `count` zeros of the variable code from state 0 (zero runs, then "00" codes).
  cLpcBitWriter& Zeros0(uint32_t count) {
    while (count >= 7) {
      const uint32_t run = count - 7 > 63 ? 63 : count - 7;
      ZeroRun0(run);
      count -= run + 7;
    }
    for (uint32_t i = 0; i < count; ++i) Small(0);
    return *this;
  }

  const std::vector<uint8_t>& Bytes() const { return mBytes; }
  uint32_t BitCount() const { return mnBits; }

 private:
  std::vector<uint8_t> mBytes;
  uint32_t mnBits = 0;
};
