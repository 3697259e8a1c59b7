#include "common/services/KVPackageRegistryService.h"

#include <strings.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define KV_DIGEST_CARRYLESS 1
#else
#define KV_DIGEST_CARRYLESS 0
#endif

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "framework/core/JQCOM.h"
#include "framework/util/JQFileSystem.h"
#include "persist/JQDBFileIO.h"
#include "persist/JQDBPackageFile.h"
#include "persist/JQDBRecord.h"
#include "persist/JQResourceManager.h"
#include "persist/KVDataFolders.h"

namespace {

// The CRC register's polynomial, most significant byte first:
// x^128 + x^127 + x^125 + x^101 + x^99 + 1.
constexpr uint8 kPolynomial[16] = {0xA0, 0x00, 0x00, 0x28, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01};

uint8 gTable[256][16];
// The same table as two 64-bit halves, and fifteen more: sTable[j][v] is the
// register of byte v followed by j zero bytes, so that sixteen input bytes
// fold into the register with sixteen look-ups.
struct sHalves {
  uint64 hi, lo;
};
sHalves gSliced[16][256];
// The same tables as register bytes, most significant first.
alignas(16) uint8 gSlicedBytes[16][256][16];
std::once_flag gTableBuilt;

#if KV_DIGEST_CARRYLESS
void BuildFoldConstants();
#endif

void BuildTable() {
#if KV_DIGEST_CARRYLESS
  BuildFoldConstants();
#endif
  for (uint32 i = 0; i < 256; ++i) {
    uint8 v[16] = {};
    v[0] = uint8(i);
    for (int bit = 0; bit < 8; ++bit) {
      const bool carry = (v[0] & 0x80) != 0;
      for (int b = 0; b < 15; ++b) v[b] = uint8((v[b] << 1) | (v[b + 1] >> 7));
      v[15] = uint8(v[15] << 1);
      if (carry)
        for (int b = 0; b < 16; ++b) v[b] ^= kPolynomial[b];
    }
    std::memcpy(gTable[i], v, 16);
    uint64 hi = 0, lo = 0;
    for (int b = 0; b < 8; ++b) hi = hi << 8 | v[b], lo = lo << 8 | v[b + 8];
    gSliced[0][i] = {hi, lo};
  }
  for (int j = 1; j < 16; ++j)
    for (int i = 0; i < 256; ++i) {
      const sHalves prev = gSliced[j - 1][i];
      const sHalves& t = gSliced[0][prev.hi >> 56];
      gSliced[j][i] = {((prev.hi << 8) | (prev.lo >> 56)) ^ t.hi, (prev.lo << 8) ^ t.lo};
    }
  for (int j = 0; j < 16; ++j)
    for (int i = 0; i < 256; ++i)
      for (int b = 0; b < 8; ++b) {
        gSlicedBytes[j][i][b] = uint8(gSliced[j][i].hi >> (56 - 8 * b));
        gSlicedBytes[j][i][b + 8] = uint8(gSliced[j][i].lo >> (56 - 8 * b));
      }
}

inline uint64 LoadBig64(const uint8* p) {
  uint64 v;
  std::memcpy(&v, p, 8);
  return __builtin_bswap64(v);
}

// Sixteen bytes at a time through the sliced tables: for each block the
// register becomes (register + block) times x^128, reduced.
void SliceBlocks(uint8 reg[16], const uint8* p, size_t blocks) {
  if (blocks == 0) return;
#if defined(__SSE2__)
  alignas(16) uint8 x[16];
  __m128i acc = _mm_loadu_si128(reinterpret_cast<const __m128i*>(reg));
  for (; blocks > 0; p += 16, --blocks) {
    const __m128i v = _mm_xor_si128(acc, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    _mm_store_si128(reinterpret_cast<__m128i*>(x), v);
#define KV_SLICE(i) _mm_load_si128(reinterpret_cast<const __m128i*>(gSlicedBytes[15 - (i)][x[i]]))
    // Four chains of four look-ups each, joined at the end.
    __m128i a = KV_SLICE(0), b = KV_SLICE(1), c = KV_SLICE(2), d = KV_SLICE(3);
    a = _mm_xor_si128(a, KV_SLICE(4)), b = _mm_xor_si128(b, KV_SLICE(5));
    c = _mm_xor_si128(c, KV_SLICE(6)), d = _mm_xor_si128(d, KV_SLICE(7));
    a = _mm_xor_si128(a, KV_SLICE(8)), b = _mm_xor_si128(b, KV_SLICE(9));
    c = _mm_xor_si128(c, KV_SLICE(10)), d = _mm_xor_si128(d, KV_SLICE(11));
    a = _mm_xor_si128(a, KV_SLICE(12)), b = _mm_xor_si128(b, KV_SLICE(13));
    c = _mm_xor_si128(c, KV_SLICE(14)), d = _mm_xor_si128(d, KV_SLICE(15));
#undef KV_SLICE
    acc = _mm_xor_si128(_mm_xor_si128(a, b), _mm_xor_si128(c, d));
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(reg), acc);
#else
  uint64 hi = LoadBig64(reg), lo = LoadBig64(reg + 8);
  for (; blocks > 0; p += 16, --blocks) {
    const uint64 h = hi ^ LoadBig64(p), l = lo ^ LoadBig64(p + 8);
    uint64 nh = 0, nl = 0;
    for (int i = 0; i < 8; ++i) {
      const sHalves& a = gSliced[15 - i][(h >> (56 - 8 * i)) & 0xFF];
      const sHalves& b = gSliced[7 - i][(l >> (56 - 8 * i)) & 0xFF];
      nh ^= a.hi ^ b.hi;
      nl ^= a.lo ^ b.lo;
    }
    hi = nh, lo = nl;
  }
  for (int b = 0; b < 8; ++b) reg[b] = uint8(hi >> (56 - 8 * b)), reg[b + 8] = uint8(lo >> (56 - 8 * b));
#endif
}

#if KV_DIGEST_CARRYLESS
// Long runs fold with carry-less multiplication. The bytes read most
// significant first are one long polynomial; a 256-bit accumulator A holds a
// value congruent (modulo the polynomial) to everything folded so far. Each
// 32-byte step makes A = A * x^256 + next block, where A * x^256 is the sum of
// its four 64-bit words times x^(256 + 64j) mod P: 128-bit constants, so each
// word takes two multiplications and the sum stays below 2^192. At the end two
// table steps reduce A and multiply by x^128, as the byte path does.
constexpr uint32 kFoldMinimum = 64;
// x^(256 + 64j) mod P for j = 0..3, as {low, high} halves.
uint64 gFold[4][2];
std::atomic<bool> gCarrylessSupported{false};
std::atomic<bool> gCarryless{false};

void BuildFoldConstants() {
  constexpr uint64 kPolyHi = 0xA000002800000000ull, kPolyLo = 1;  // x^128 mod P
  uint64 hi = 0, lo = 1;
  for (int e = 1; e <= 256 + 64 * 3; ++e) {
    const bool carry = (hi >> 63) != 0;
    hi = hi << 1 | lo >> 63;
    lo <<= 1;
    if (carry) hi ^= kPolyHi, lo ^= kPolyLo;
    if (e >= 256 && (e - 256) % 64 == 0) gFold[(e - 256) / 64][0] = lo, gFold[(e - 256) / 64][1] = hi;
  }
  __builtin_cpu_init();
  const bool supported = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3");
  gCarrylessSupported.store(supported);
  gCarryless.store(supported);
}

// Folds the whole 32-byte blocks of p (length at least kFoldMinimum) into the
// register and returns the bytes taken.
__attribute__((target("pclmul,ssse3"))) size_t FoldCarryless(uint8 reg[16], const uint8* p, size_t length) {
  // Byte order reversed: the first byte becomes the most significant.
  const __m128i swap = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
#define KV_LOAD(q) _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q)), swap)
  const size_t n = length & ~size_t(31);
  // The register adds into the first sixteen bytes.
  __m128i hi = _mm_xor_si128(KV_LOAD(p), KV_LOAD(reg)), lo = KV_LOAD(p + 16);
  const __m128i k01lo = _mm_set_epi64x(sint64(gFold[1][0]), sint64(gFold[0][0]));
  const __m128i k01hi = _mm_set_epi64x(sint64(gFold[1][1]), sint64(gFold[0][1]));
  const __m128i k23lo = _mm_set_epi64x(sint64(gFold[3][0]), sint64(gFold[2][0]));
  const __m128i k23hi = _mm_set_epi64x(sint64(gFold[3][1]), sint64(gFold[2][1]));
  for (size_t at = 32; at < n; at += 32) {
    // Words 0..3 of A are lo's low and high halves, then hi's.
    const __m128i l = _mm_xor_si128(
        _mm_xor_si128(_mm_clmulepi64_si128(lo, k01lo, 0x00), _mm_clmulepi64_si128(lo, k01lo, 0x11)),
        _mm_xor_si128(_mm_clmulepi64_si128(hi, k23lo, 0x00), _mm_clmulepi64_si128(hi, k23lo, 0x11)));
    const __m128i h = _mm_xor_si128(
        _mm_xor_si128(_mm_clmulepi64_si128(lo, k01hi, 0x00), _mm_clmulepi64_si128(lo, k01hi, 0x11)),
        _mm_xor_si128(_mm_clmulepi64_si128(hi, k23hi, 0x00), _mm_clmulepi64_si128(hi, k23hi, 0x11)));
    lo = _mm_xor_si128(_mm_xor_si128(l, _mm_slli_si128(h, 8)), KV_LOAD(p + at + 16));
    hi = _mm_xor_si128(_mm_srli_si128(h, 8), KV_LOAD(p + at));
  }
#undef KV_LOAD
  // reg = A * x^128 mod P = ((A_hi * x^128 mod P) + A_lo) * x^128 mod P.
  alignas(16) uint8 a[32];
  _mm_store_si128(reinterpret_cast<__m128i*>(a), _mm_shuffle_epi8(hi, swap));
  _mm_store_si128(reinterpret_cast<__m128i*>(a + 16), _mm_shuffle_epi8(lo, swap));
  std::memset(reg, 0, 16);
  SliceBlocks(reg, a, 2);
  return n;
}
#endif

const cJQResourceKey kVersionKey{kTypeKVPackageRegistry, 1, 1, 0};
const cJQResourceKey kDigestKey{kTypeKVPackageRegistry, 2, 1, 0};

// The package name of a path: its file name without folder and extension.
std::string PackageName(const std::string& path) {
  std::string p = path;
  std::replace(p.begin(), p.end(), '\\', '/');
  const size_t slash = p.rfind('/');
  std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot != 0) name.resize(dot);
  return name;
}

std::string SegmentPath(cJQDBSegment* segment) {
  cJQString path;
  segment->GetPath(path);
  return path.ToChar();
}

// The real folder of a path: separators made '/', "." and ".." resolved and
// links followed as far as the path exists; ends with '/'.
std::string RealFolder(const std::string& folder) {
  std::string p = folder;
  std::replace(p.begin(), p.end(), '\\', '/');
  std::error_code ec;
  std::filesystem::path real = std::filesystem::weakly_canonical(std::filesystem::path(p), ec);
  if (ec) real = std::filesystem::path(p).lexically_normal();
  std::string out = real.generic_string();
  if (out.empty() || out.back() != '/') out += '/';
  return out;
}

void PutU32(std::vector<uint8>& out, uint32 v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8(v >> (8 * i)));
}

}  // namespace

cKVGuid KVDigestFromRegister(const uint8 reg[16]) {
  uint32 w[4];
  for (int i = 0; i < 4; ++i)
    w[i] = uint32(reg[4 * i]) << 24 | uint32(reg[4 * i + 1]) << 16 | uint32(reg[4 * i + 2]) << 8 | reg[4 * i + 3];
  return {w[0], w[1], w[2], w[3]};
}

bool KVSetDigestCarryless(bool enable) {
  std::call_once(gTableBuilt, BuildTable);
#if KV_DIGEST_CARRYLESS
  const bool on = enable && gCarrylessSupported.load();
  gCarryless.store(on);
  return on;
#else
  (void)enable;
  return false;
#endif
}

bool cKVPackageRegistry::sNameLess::operator()(const std::string& a, const std::string& b) const {
  return strcasecmp(a.c_str(), b.c_str()) < 0;
}

cKVPackageRegistry::cKVPackageRegistry() : cJQSystemService(kServiceIdPackageRegistry, kKVPackageRegistryPriority) {
  std::call_once(gTableBuilt, BuildTable);
  mpFileSystem = JQDBDefaultFileSystem();
}

cKVPackageRegistry::~cKVPackageRegistry() {
  if (mpManager) mpManager->Release();
}

bool cKVPackageRegistry::QueryInterface(uint32 iid, void** out) {
  if (iid == kIIDPackageRegistry) {
    *out = static_cast<cIKVPackageRegistry*>(this);
    AddRef();
    return true;
  }
  return cJQSystemService::QueryInterface(iid, out);
}

void cKVPackageRegistry::SetFileSystem(cIJQDBFileSystem* fs) { mpFileSystem = fs ? fs : JQDBDefaultFileSystem(); }

std::string cKVPackageRegistry::GetEntryPath(uint16 index) const {
  return index < mEntries.size() ? mEntries[index].path : std::string();
}

// ---------------------------------------------------------------- start, load, save

bool cKVPackageRegistry::Start() {
  if (mbStarted) return true;
  std::call_once(gTableBuilt, BuildTable);
  {
    cJQServicePtr<cIJQResourceManager> manager(kServiceIdResourceManager, kIIDJQResourceManager);
    if (mpManager) mpManager->Release();
    mpManager = manager.get();
    if (mpManager) mpManager->AddRef();
  }
  cJQString user;
  GetDataFolderPath(kDataFolderUserData, &user, true, false);
  msUserBase = user.Length() ? RealFolder(user.ToChar()) : std::string();

  mEntries.clear();
  mNames.clear();
  cJQString userRegistry, shipped;
  GetDataFolderPath(kDataFileUserContentRegistry, &userRegistry, true, false);
  // A save of the user's registry killed before its rename left its new file
  // beside it; once its maker is gone it is removed.
  if (!userRegistry.IsEmpty())
    JQDBRemoveAbandonedTempFiles(mpFileSystem, JQDBPathDirectory(userRegistry.StdString()), "ContentRegistry");
  LoadEntry(userRegistry.ToChar());
  if (GetDataFolderPath(kDataFileShippedContentRegistry, &shipped, false, false)) LoadEntry(shipped.ToChar());
  mbStarted = true;
  return true;
}

void cKVPackageRegistry::LoadEntry(const std::string& path) {
  mEntries.emplace_back();
  sEntry& entry = mEntries.back();
  entry.path = path;
  entry.digests.reserve(50);
  if (!path.empty() && mpFileSystem->Exists(path)) {
    cJQRefPtr<cJQDBSegmentPackedFile> segment(new cJQDBSegmentPackedFile());
    segment->Init();
    segment->SetPath(cJQString(path.c_str()));
    if (segment->Open(true, false)) {
      ReadVersionRecord(segment.get(), entry);
      ReadDigestRecord(segment.get(), entry);
      segment->Close();
    }
  }
  entry.dirty = false;
}

bool cKVPackageRegistry::ReadVersionRecord(cJQDBSegment* segment, sEntry& entry) {
  const uint32 size = segment->GetRecordSize(kVersionKey);
  if (size < 12) return false;
  std::vector<uint8> bytes(size);
  uint32 n = size;
  if (segment->ReadRecord(kVersionKey, bytes.data(), n) != size) return false;
  auto u32 = [&](size_t at) { return uint32(bytes[at]) | uint32(bytes[at + 1]) << 8 | uint32(bytes[at + 2]) << 16 | uint32(bytes[at + 3]) << 24; };
  entry.version.major = sint32(u32(4));
  entry.version.minor = sint16(uint16(bytes[8] | bytes[9] << 8));
  entry.version.patch = sint16(uint16(bytes[10] | bytes[11] << 8));
  return true;
}

bool cKVPackageRegistry::ReadDigestRecord(cJQDBSegment* segment, sEntry& entry) {
  const uint32 size = segment->GetRecordSize(kDigestKey);
  if (size < 8) return false;
  std::vector<uint8> bytes(size);
  uint32 n = size;
  if (segment->ReadRecord(kDigestKey, bytes.data(), n) != size) return false;
  auto u32 = [&](size_t at) { return uint32(bytes[at]) | uint32(bytes[at + 1]) << 8 | uint32(bytes[at + 2]) << 16 | uint32(bytes[at + 3]) << 24; };
  const uint32 count = u32(4);
  // Every digest takes at least 20 bytes: a count past the record is refused
  // before anything is taken.
  if (uint64(count) * 20 > uint64(size) - 8) return false;
  std::vector<std::pair<cKVGuid, std::string>> read;
  read.reserve(count);
  size_t at = 8;
  for (uint32 i = 0; i < count; ++i) {
    if (size - at < 20) return false;
    const cKVGuid digest{u32(at), u32(at + 4), u32(at + 8), u32(at + 12)};
    const uint32 length = u32(at + 16);
    at += 20;
    if (length > size - at) return false;
    read.emplace_back(digest, std::string(reinterpret_cast<const char*>(bytes.data() + at), length));
    at += length;
  }
  // Names go into the names map in the file's order, so that a name carried
  // by several digests stands for the first of them, whatever the hash order.
  for (const auto& [digest, name] : read) mNames.emplace(name, digest);
  for (auto& [digest, name] : read) entry.digests[digest] = std::move(name);
  return true;
}

std::vector<uint8> cKVPackageRegistry::VersionRecordBytes(const sKVVersionTriple& version) {
  std::vector<uint8> out;
  PutU32(out, 1);
  PutU32(out, uint32(version.major));
  out.push_back(uint8(uint16(version.minor))), out.push_back(uint8(uint16(version.minor) >> 8));
  out.push_back(uint8(uint16(version.patch))), out.push_back(uint8(uint16(version.patch) >> 8));
  return out;
}

std::vector<uint8> cKVPackageRegistry::DigestRecordBytes(const std::vector<std::pair<cKVGuid, std::string>>& digests) {
  std::vector<uint8> out;
  PutU32(out, 1);
  PutU32(out, uint32(digests.size()));
  for (const auto& [d, name] : digests) {
    for (uint32 w : {d.d0, d.d1, d.d2, d.d3}) PutU32(out, w);
    PutU32(out, uint32(name.size()));
    out.insert(out.end(), name.begin(), name.end());
  }
  return out;
}

bool cKVPackageRegistry::WriteEntryFile(const sEntry& entry) {
  if (entry.path.empty()) return false;
  cIJQDBFileSystem* fs = mpFileSystem;
  const std::string folder = JQDBPathDirectory(entry.path);
  // A folder made here is synced into its parent, so that it lasts with the
  // file renamed into it.
  if (!folder.empty() && !JQDBMakeFolders(fs, folder)) return false;
  std::string temporary;
  if (!fs->MakeUniqueFile(folder, "ContentRegistry", temporary)) return false;
  // The digests in a fixed order, so that the same content writes the same bytes.
  std::vector<std::pair<cKVGuid, std::string>> digests(entry.digests.begin(), entry.digests.end());
  std::sort(digests.begin(), digests.end(), [](const auto& a, const auto& b) {
    return std::tie(a.first.d0, a.first.d1, a.first.d2, a.first.d3) <
           std::tie(b.first.d0, b.first.d1, b.first.d2, b.first.d3);
  });
  const std::vector<uint8> version = VersionRecordBytes(entry.version);
  const std::vector<uint8> names = DigestRecordBytes(digests);
  bool ok;
  {
    cJQRefPtr<cJQDBSegmentPackedFile> segment(new cJQDBSegmentPackedFile());
    segment->SetFileSystem(fs);
    segment->Init();
    segment->SetPath(cJQString(temporary.c_str()));
    ok = segment->Open(true, true);
    ok = ok && segment->WriteRecord(kVersionKey, version.data(), uint32(version.size()));
    ok = ok && segment->WriteRecord(kDigestKey, names.data(), uint32(names.size()));
    // Closing flushes the index and the bytes to disk.
    if (segment->IsOpen() && !segment->Close()) ok = false;
  }
  ok = ok && fs->Rename(temporary, entry.path) && fs->SyncDirectory(folder.empty() ? "." : folder);
  if (!ok && fs->Exists(temporary)) fs->Remove(temporary);
  return ok;
}

bool cKVPackageRegistry::Shutdown() {
  if (!mbStarted) return true;
  SaveUserRegistry();
  if (mpManager) mpManager->Release();
  mpManager = nullptr;
  mbStarted = false;
  return true;
}

bool cKVPackageRegistry::SaveUserRegistry() { return mEntries.empty() ? true : SaveEntry(0); }

bool cKVPackageRegistry::SaveEntry(uint16 index) {
  if (index >= mEntries.size()) return false;
  sEntry& entry = mEntries[index];
  if (!entry.dirty) return true;
  if (!WriteEntryFile(entry)) return false;
  entry.dirty = false;
  return true;
}

// ---------------------------------------------------------------- digests

bool cKVPackageRegistry::UpdateDigest(uint8 reg[16], const void* bytes, uint32 length, bool proceed) {
  if (!proceed) std::memset(reg, 0xFF, 16);
  const uint8* p = static_cast<const uint8*>(bytes);
#if KV_DIGEST_CARRYLESS
  if (length >= kFoldMinimum && gCarryless.load(std::memory_order_relaxed)) {
    const size_t done = FoldCarryless(reg, p, length);
    p += done, length -= uint32(done);
  }
#endif
  SliceBlocks(reg, p, length / 16);
  p += length & ~15u, length &= 15u;
  for (uint32 i = 0; i < length; ++i) {
    const uint8* row = gTable[reg[0] ^ p[i]];
    for (int b = 0; b < 15; ++b) reg[b] = reg[b + 1] ^ row[b];
    reg[15] = row[15];
  }
  return true;
}

bool cKVPackageRegistry::DigestLongRecord(cJQDBSegment* segment, const cJQResourceKey& key, uint32 size,
                                          uint8 reg[16], bool proceed, std::vector<uint8>& buffer) {
  cJQDBRecord* record = nullptr;
  if (!segment->OpenRecord(key, &record, 1) || !record) return false;
  if (buffer.size() < kWholeReadLimit) buffer.assign(kWholeReadLimit, 0);
  bool ok = record->GetSize() == size;
  for (uint32 at = 0; ok && at < size;) {
    const uint32 n = std::min<uint32>(size - at, kWholeReadLimit);
    ok = record->Read(buffer.data(), n);
    if (ok) UpdateDigest(reg, buffer.data(), n, proceed || at != 0);
    at += n;
  }
  segment->CloseRecord(record);
  record->Release();
  return ok;
}

bool cKVPackageRegistry::DigestPackage(cJQDBSegment* segment, cKVGuid& digest) {
  if (!segment) return false;
  cJQResourceKeyList keys;
  segment->GetKeyList(&keys);
  // Key order: type, group, instance. Records that share those three go by
  // their high instance, so that the digest never depends on the order in
  // which the records were written (the key list comes in file order).
  std::sort(keys.begin(), keys.end(), [](const cJQResourceKey& a, const cJQResourceKey& b) {
    return std::tie(a.mnType, a.mnGroup, a.mnInstance, a.mnInstanceHigh) <
           std::tie(b.mnType, b.mnGroup, b.mnInstance, b.mnInstanceHigh);
  });
  uint8 reg[16];
  std::memset(reg, 0xFF, 16);
  std::vector<uint8> buffer(2048);
  bool proceed = false;
  for (const cJQResourceKey& key : keys) {
    const uint32 size = segment->GetRecordSize(key);
    if (size > kWholeReadLimit) {
      // A long record streams through a bounded buffer: the size comes from
      // the package's index, and a size claimed for bytes that are not there
      // must cost no memory.
      if (!DigestLongRecord(segment, key, size, reg, proceed, buffer)) return false;
      proceed = true;
      continue;
    }
    if (size > buffer.size()) buffer.assign(size, 0);
    uint32 n = size;
    // A record that cannot be read whole gives no digest.
    if (segment->ReadRecord(key, buffer.data(), n) != size) return false;
    UpdateDigest(reg, buffer.data(), size, proceed);
    proceed = true;
  }
  digest = KVDigestFromRegister(reg);
  return true;
}

// ---------------------------------------------------------------- queries

bool cKVPackageRegistry::GetEntryVersion(uint16 index, sKVVersionTriple& out) {
  if (index >= mEntries.size()) return false;
  out = mEntries[index].version;
  return true;
}

bool cKVPackageRegistry::FindEntryOfDigest(const cKVGuid& digest, uint16& index) {
  for (size_t i = 0; i < mEntries.size(); ++i)
    if (mEntries[i].digests.count(digest)) {
      index = uint16(i);
      return true;
    }
  return false;
}

bool cKVPackageRegistry::IsKnownDigest(const cKVGuid& digest) {
  uint16 index;
  return FindEntryOfDigest(digest, index);
}

bool cKVPackageRegistry::GetNameOfDigest(const cKVGuid& digest, cIJQString& out) {
  for (const sEntry& e : mEntries) {
    auto it = e.digests.find(digest);
    if (it != e.digests.end()) {
      out.AssignCString(it->second.c_str());
      return true;
    }
  }
  return false;
}

bool cKVPackageRegistry::FindEntryOfName(const char* name, uint16& index) {
  if (!name || !*name) return false;
  auto it = mNames.find(name);
  return it != mNames.end() && FindEntryOfDigest(it->second, index);
}

bool cKVPackageRegistry::FindEntryOfResource(const cJQResourceKey& key, uint16& index) {
  if (!mpManager) return false;
  cJQDBSegment* segment = nullptr;
  if (!mpManager->FindSegmentWithKey(key, &segment) || !segment) return false;
  const std::string name = PackageName(SegmentPath(segment));
  segment->Release();
  return FindEntryOfName(name.c_str(), index);
}

bool cKVPackageRegistry::InUserFolder(const std::string& path) {
  if (msUserBase.empty()) return false;
  std::string p = path;
  std::replace(p.begin(), p.end(), '\\', '/');
  const size_t slash = p.rfind('/');
  const std::string folder = RealFolder(slash == std::string::npos ? "." : p.substr(0, slash + 1));
  return folder.size() >= msUserBase.size() && strncasecmp(folder.c_str(), msUserBase.c_str(), msUserBase.size()) == 0;
}

bool cKVPackageRegistry::IsUserContent(const char* path) {
  if (!path) return false;
  uint16 index;
  if (FindEntryOfName(PackageName(path).c_str(), index)) return index == 0;
  return InUserFolder(path);
}

// ---------------------------------------------------------------- changes

void cKVPackageRegistry::RegisterDigest(const cKVGuid& digest, cJQDBSegment* segment, uint16 index) {
  const std::string name = PackageName(SegmentPath(segment));
  sEntry& entry = mEntries[index];
  entry.digests[digest] = name;
  entry.dirty = true;
  mNames.emplace(name, digest);
}

uint16 cKVPackageRegistry::AddEntry(const sKVVersionTriple& version, const std::string& path) {
  sEntry entry;
  entry.dirty = true;
  entry.version = version;
  entry.path = path;
  entry.digests.reserve(50);
  mEntries.push_back(std::move(entry));
  return uint16(mEntries.size() - 1);
}

template <class F>
void cKVPackageRegistry::ForEachOpenSegment(F&& f) {
  if (!mpManager) return;
  std::vector<cJQRefPtr<cJQDBSegment>> segments;
  for (uint32 i = 0, n = mpManager->GetSegmentCount(); i < n; ++i)
    if (cJQDBSegment* s = mpManager->GetSegmentAt(i)) segments.emplace_back(s);
  for (auto& s : segments) f(s.get());
}

bool cKVPackageRegistry::RebuildShippedRegistry(const sKVVersionTriple& version) {
  // The user's entry stays as loaded; every other entry is made anew.
  if (mEntries.empty()) AddEntry({}, "");
  mEntries.resize(1);
  mNames.clear();
  for (const auto& [digest, name] : mEntries[0].digests) mNames.emplace(name, digest);
  cJQString shipped;
  GetDataFolderPath(kDataFileShippedContentRegistry, &shipped, true, false);
  const uint16 index = AddEntry(version, shipped.ToChar());
  ForEachOpenSegment([&](cJQDBSegment* segment) {
    if (InUserFolder(SegmentPath(segment))) return;
    cKVGuid digest;
    if (DigestPackage(segment, digest)) RegisterDigest(digest, segment, index);
  });
  SaveEntry(index);
  return true;
}

bool cKVPackageRegistry::AddEntryFromOpenPackages(const sKVVersionTriple& version, const char* path) {
  // Entry indices are 16 bits: a further entry's index would wrap round to
  // the user's entry and register the open packages there.
  if (mEntries.size() > 0xFFFF) return false;
  const uint16 index = AddEntry(version, path ? path : "");
  ForEachOpenSegment([&](cJQDBSegment* segment) {
    cKVGuid digest;
    if (DigestPackage(segment, digest)) RegisterDigest(digest, segment, index);
  });
  return true;
}

void cKVPackageRegistry::ForgetName(const std::string& name, const cKVGuid& digest) {
  // The name (case ignored) may stand for another digest that carries it,
  // held by this or another entry: that one stays findable by name.
  auto named = mNames.find(name);
  if (named != mNames.end() && named->second == digest) mNames.erase(named);
}

bool cKVPackageRegistry::RegisterUserName(const char* name, const cKVGuid& digest) {
  if (!name || mEntries.empty()) return false;
  mEntries[0].digests[digest] = name;
  mEntries[0].dirty = true;
  mNames.emplace(name, digest);
  return true;
}

bool cKVPackageRegistry::RegisterPackage(cJQDBSegment* segment) {
  cKVGuid digest;
  if (!DigestPackage(segment, digest)) return false;
  if (mEntries.empty()) AddEntry({}, "");
  RegisterDigest(digest, segment, 0);
  return true;
}

bool cKVPackageRegistry::UnregisterPackage(cJQDBSegment* segment) {
  if (!segment) return false;
  cKVGuid digest;
  uint16 index;
  if (DigestPackage(segment, digest) && FindEntryOfDigest(digest, index)) {
    sEntry& entry = mEntries[index];
    auto it = entry.digests.find(digest);
    ForgetName(it->second, digest);
    entry.digests.erase(it);
    entry.dirty = true;
  }
  return true;
}

bool cKVPackageRegistry::RemovePackage(cJQDBSegment* segment) {
  if (!segment) return false;
  cJQRefPtr<cJQDBSegment> hold(segment);
  UnregisterPackage(segment);
  const std::string path = SegmentPath(segment);
  segment->Close();
  segment->Shutdown();
  if (mpManager) mpManager->RemoveSegment(segment);
  // Only the user's own packages are ever deleted. The removal lasts through
  // a power loss only with its folder's sync.
  if (!path.empty() && InUserFolder(path) && JQDeleteFile(cJQString(path.c_str()))) {
    std::string p = path;
    std::replace(p.begin(), p.end(), '\\', '/');
    const size_t slash = p.rfind('/');
    mpFileSystem->SyncDirectory(RealFolder(slash == std::string::npos ? "." : p.substr(0, slash + 1)));
  }
  return true;
}

bool cKVPackageRegistry::ForgetUserDigest(const cKVGuid& digest) {
  uint16 index;
  if (!FindEntryOfDigest(digest, index)) return false;
  if (index != 0) return true;
  sEntry& entry = mEntries[0];
  auto it = entry.digests.find(digest);
  ForgetName(it->second, digest);
  entry.digests.erase(it);
  entry.dirty = true;
  return true;
}

cIJQUnknown* KVNewPackageRegistry() { return static_cast<cIJQSystemService*>(new cKVPackageRegistry()); }
