#pragma once
// Name hashes shared program-wide (every caller computes bit-identical values;
// stored resource keys depend on the two CRCs), the integer and block hashes
// used as fingerprints, and the small smoothing steps of the camera code.
#include "framework/core/JQTypes.h"

// CRC-32/MPEG-2 of the bytes up to the first NUL: polynomial 0x04C11DB7, most
// significant bit first, start 0xFFFFFFFF, no final inversion. With lowerCase
// the bytes 'A'-'Z' enter as 'a'-'z' (every other byte unchanged). The text
// must not be null.
uint32 HashStringCRC32(const char* text, bool lowerCase);
// OpenPGP CRC-24 (RFC 4880): generator 0x1864CFB, start 0xB704CE, result
// masked to 24 bits.
uint32 HashStringCRC24(const char* text, bool lowerCase);

// The same CRCs over a counted block of bytes (NUL bytes included).
uint32 HashDataCRC32(const void* data, size_t length, bool lowerCase);
uint32 HashDataCRC24(const void* data, size_t length, bool lowerCase);

// Bucket hash of string-keyed tables: h = h * 33 + (signed byte).
uint32 HashString33(const char* text);

// Thomas Wang's 32-bit integer hash.
uint32 HashInt32(uint32 key);
// Thomas Wang's 64-bit integer hash of high:low; the low 32 bits.
uint32 HashInt64To32(uint32 low, uint32 high);
// Bob Jenkins' mix of three words (lookup2); the mixed c.
uint32 HashMix3(uint32 a, uint32 b, uint32 c);
// Bob Jenkins' lookup2 hash of a byte block.
uint32 HashBytes(const void* data, uint32 length, uint32 initval);

// Builds the CRC tables (they are built at compile time here; kept so that
// callers that ask for them keep working).
void BuildNameHashTables();

// to - from, brought into [-pi, pi).
float WrapAngleDelta(float from, float to);
// 1 for x > 0, -1 for x < 0, else 0 (zero, negative zero and NaN).
float Sign(float x);

// Values that move toward a target: a step covers 2% of the remaining
// distance per mReferenceInterval of elapsed time; within mSnapDistanceSq
// (squared) of the target the value snaps; while the proportional step is
// shorter than that, a fixed mMinStep is taken.
struct cSmoothFloat {
  uint32 mReferenceInterval = 1;
  float mSnapDistanceSq = 0.0f;
  float mMinStep = 0.0f;
  float mCurrent = 0.0f;
  float mTarget = 0.0f;
  void Update(uint32 elapsed);
};

// As cSmoothFloat for an angle in radians: the current angle is kept in
// [0, 2 pi) and turns the shorter way toward the target.
struct cSmoothAngle {
  uint32 mReferenceInterval = 1;
  float mSnapDistanceSq = 0.0f;
  float mMinStep = 0.0f;
  float mCurrent = 0.0f;
  float mTarget = 0.0f;
  void Update(uint32 elapsed);
};

struct cSmoothVector3 {
  uint32 mReferenceInterval = 1;
  float mSnapDistanceSq = 0.0f;
  float mMinStep = 0.0f;
  float mCurrent[3] = {0.0f, 0.0f, 0.0f};
  float mTarget[3] = {0.0f, 0.0f, 0.0f};
  void Update(uint32 elapsed);
  // out = (x, y, z) / |(x, y, z)|; no test for a zero vector. Returns out.
  static float* UnitVector(float* out, float x, float y, float z);
};
