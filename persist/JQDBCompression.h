#pragma once
// The package compression codec: an LZ77 coder with a 128 KiB window and
// byte-aligned commands. A compressed block is
//   u32 total length (little-endian, counting itself)
//   u16 signature 0x10FB (big-endian)            [0x11FB: three more bytes follow]
//   u24 uncompressed size (big-endian)
//   commands, ending with an end command.
// Package records, compressed image buffers and the image library's packed
// streams all use this one encoder and decoder.
#include "framework/core/JQTypes.h"
#include "framework/core/JQUnknown.h"

class cIJQString;

constexpr uint32 kIIDJQCompressor = 0x8359908E;
constexpr uint32 kClsidJQCompressor = 0x035990A3;

class cJQCompressor : public cJQUnknown {
 public:
  static constexpr uint32 kMaxBlockSize = 0x1000000;  // 16,777,216
  static constexpr uint32 kHeaderSize = 9;            // length word + signature + size

  cJQCompressor() = default;

  bool QueryInterface(uint32 iid, void** out) override;

  // Writes the whole block (length word, header, commands) to `dst`, which must
  // hold GetMaxCompressedSize(srcLen) bytes; srcLen must be below 16,777,216.
  // Sets outLen to the block's total length; false (outLen 0) on failure.
  virtual bool Compress(const void* src, uint32 srcLen, void* dst, uint32& outLen);
  // Compress, giving up (false, outLen 0) as soon as the block is bound to
  // take `limit` bytes or more; a block below the limit is the one Compress
  // makes.
  bool CompressBelow(const void* src, uint32 srcLen, void* dst, uint32 limit, uint32& outLen);

  // Decodes a block of `storedLen` bytes into `dst` (capacity `cap`). Succeeds
  // only when the block's length word equals storedLen, no command runs past the
  // block or reaches before the output's start, and exactly the header's
  // uncompressed size was produced. On success sets outSize to that size.
  // `consumed` (optional) receives the bytes the stream took, counted from the
  // signature.
  virtual bool Decompress(const void* block, uint32 storedLen, void* dst, uint32 cap,
                          uint32& outSize, uint32* consumed = nullptr);

  // length × 15 / 10 + 1024 (32-bit arithmetic).
  virtual uint32 GetMaxCompressedSize(uint32 length);
  // The block's length word; 0 for a null block (or fewer than 4 bytes).
  virtual uint32 GetCompressedSize(const void* block, uint32 available = 0xFFFFFFFF);
  // The 24-bit size after the signature (offset 6 for 0x10FB, else 9); 0 when
  // the block cannot be read.
  virtual uint32 GetUncompressedSize(const void* block, uint32 available = 0xFFFFFFFF);
  // Assigns "0.90".
  virtual void GetVersion(cIJQString& out);
  static const char* VersionText() { return "0.90"; }

  void SetFastMode(bool fast) { mbFastMode = fast; }
  bool GetFastMode() const { return mbFastMode; }

  // Whole header present, signature 0x10FB or 0x11FB, length word and
  // uncompressed size at most 16,777,216.
  static bool IsValid(const void* block, uint32 length);

  // A lower bound of the length of the block Compress makes for these bytes,
  // in either mode, found without encoding: a byte none of whose three 3-byte
  // neighbourhoods occurred earlier in the input can only be written as a
  // literal. Strings are remembered in a hashed bit table, where a new string
  // can read as seen; that only lowers the bound. Given `enough`, the count
  // stops once it reaches it, or once it can no longer reach it (the result is
  // then below `enough`, as the full count would be).
  static uint32 MinCompressedSize(const uint8* src, uint32 n, uint32 enough = 0xFFFFFFFFu);

  // The command stream alone (no length word, no header): used by the block
  // functions above and by other stored forms built on the same commands.
  // Returns the number of bytes written to `dst` (which must hold
  // GetMaxCompressedSize(n) - 9 bytes), or 0 when the working tables could not
  // be had or the commands would take `limit` bytes or more.
  static uint32 EncodeCommands(const uint8* src, uint32 n, uint8* dst, bool fast, uint32 limit = 0xFFFFFFFFu);
  // Decodes commands from `src` (srcLen bytes) into `dst`, producing at most
  // `cap` bytes. Sets produced and consumed; false on any malformed command.
  static bool DecodeCommands(const uint8* src, uint32 srcLen, uint8* dst, uint32 cap,
                             uint32& produced, uint32& consumed);

  // Public: the packed-file segment keeps the codec as a plain local object.
  ~cJQCompressor() override = default;

 private:
  bool mbFastMode = false;
};
