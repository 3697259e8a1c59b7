// The stored form of face resources: versions 1 to 5 read, version 5
// written. The vectors of all codes share one table in which vectors within
// 0.0001 per component are stored once; every code keeps 16-bit indices
// into it. Versions 2 to 5 hold the face system's stored form and are
// converted on the way in and out; version 1 holds the vectors themselves.
//
// A read decodes the whole record before the target is touched, and checks
// every count against the bytes left before it allocates; a write builds
// its table and index lists before it writes a byte.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <unordered_set>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "character/face/KVFaceResource.h"
#include "character/face/KVFaceStoredLists.h"
#include "character/face/KVFaceSystem.h"
#include "persist/JQDBRecord.h"

namespace {

constexpr uint32 kKeyTag = 0x6B657965;
constexpr uint32 kIndexTag = 0x6D737472;
constexpr uint32 kEndTag = 0x64617461;
constexpr uint32 kWrittenVersion = 5;
constexpr size_t kMaxShared = 65535;

// Little-endian reads over a byte buffer; every read checks what is left.
struct sBytes {
  const uint8* p;
  size_t left;
  bool Take(void* out, size_t n) {
    if (n > left) return false;
    std::memcpy(out, p, n);
    p += n;
    left -= n;
    return true;
  }
  bool U32(uint32& v) {
    uint8 b[4];
    if (!Take(b, 4)) return false;
    v = uint32(b[0]) | uint32(b[1]) << 8 | uint32(b[2]) << 16 | uint32(b[3]) << 24;
    return true;
  }
  bool U16(uint16& v) {
    uint8 b[2];
    if (!Take(b, 2)) return false;
    v = uint16(b[0] | b[1] << 8);
    return true;
  }
  bool Vector(sKVFacePoint& v) {
    uint32 x, y, z;
    if (!U32(x) || !U32(y) || !U32(z)) return false;
    std::memcpy(&v.x, &x, 4);
    std::memcpy(&v.y, &y, 4);
    std::memcpy(&v.z, &z, 4);
    return true;
  }
  bool Tag(uint32 wanted) {
    uint32 v;
    return U32(v) && v == wanted;
  }
};

void PutU32(std::string& out, uint32 v) {
  const char b[4] = {char(v & 0xFF), char(v >> 8 & 0xFF), char(v >> 16 & 0xFF), char(v >> 24 & 0xFF)};
  out.append(b, 4);
}
void PutU16(std::string& out, uint16 v) {
  const char b[2] = {char(v & 0xFF), char(v >> 8)};
  out.append(b, 2);
}
void PutVector(std::string& out, const sKVFacePoint& v) {
  uint32 w[3];
  std::memcpy(&w[0], &v.x, 4);
  std::memcpy(&w[1], &v.y, 4);
  std::memcpy(&w[2], &v.z, 4);
  for (uint32 x : w) PutU32(out, x);
}

cKVFaceSystem* FaceSystem() { return dynamic_cast<cKVFaceSystem*>(GetFaceSystem()); }

}  // namespace

// ---------------------------------------------------------------- shared table

bool cKVFaceVectorTable::Same(const sKVFacePoint& a, const sKVFacePoint& b) {
  return std::fabs(a.x - b.x) < 0.0001f && std::fabs(a.y - b.y) < 0.0001f && std::fabs(a.z - b.z) < 0.0001f;
}

cKVFaceVectorTable::cKVFaceVectorTable() : mAnswers(1024), mCells(1024) {}

uint64 cKVFaceVectorTable::Mix(uint64 a, uint64 b, uint64 c) {
  uint64 h = a * 0x9E3779B97F4A7C15ull;
  h ^= (b + 0x7F4A7C15ull) * 0xC2B2AE3D27D4EB4Full;
  h ^= (c + 0x27D4EB4Full) * 0x165667B19E3779F9ull;
  return h ^ (h >> 29);
}

const cKVFaceVectorTable::sAnswer* cKVFaceVectorTable::FindAnswer(const uint32 (&bits)[3]) const {
  const size_t mask = mAnswers.size() - 1;
  for (size_t i = Mix(bits[0], bits[1], bits[2]) & mask;; i = (i + 1) & mask) {
    const sAnswer& a = mAnswers[i];
    if (!a.index) return nullptr;
    if (a.x == bits[0] && a.y == bits[1] && a.z == bits[2]) return &a;
  }
}

template <class T>
void cKVFaceVectorTable::Grow(std::vector<T>& slots, uint32 used) {
  if (size_t(used) * 2 < slots.size()) return;
  std::vector<T> old(slots.size() * 2);
  old.swap(slots);
  const size_t mask = slots.size() - 1;
  for (const T& slot : old) {
    if constexpr (std::is_same_v<T, sAnswer>) {
      if (!slot.index) continue;
      size_t i = Mix(slot.x, slot.y, slot.z) & mask;
      while (slots[i].index) i = (i + 1) & mask;
      slots[i] = slot;
    } else {
      if (!slot.head) continue;
      size_t i = slot.key & mask;
      while (slots[i].head) i = (i + 1) & mask;
      slots[i] = slot;
    }
  }
}

void cKVFaceVectorTable::PutAnswer(const uint32 (&bits)[3], uint32 index) {
  Grow(mAnswers, mnAnswers + 1);
  const size_t mask = mAnswers.size() - 1;
  size_t i = Mix(bits[0], bits[1], bits[2]) & mask;
  while (mAnswers[i].index) i = (i + 1) & mask;
  mAnswers[i] = {bits[0], bits[1], bits[2], index + 1};
  ++mnAnswers;
}

uint32 cKVFaceVectorTable::CellHead(uint64 key) const {
  const size_t mask = mCells.size() - 1;
  for (size_t i = key & mask;; i = (i + 1) & mask) {
    const sCell& c = mCells[i];
    if (!c.head) return 0;
    if (c.key == key) return c.head;
  }
}

void cKVFaceVectorTable::PushCell(uint64 key, uint32 index) {
  size_t mask = mCells.size() - 1;
  for (size_t i = key & mask;; i = (i + 1) & mask) {
    sCell& c = mCells[i];
    if (!c.head) break;
    if (c.key == key) {
      mNext[index] = c.head;
      c.head = index + 1;
      return;
    }
  }
  Grow(mCells, mnCells + 1);
  mask = mCells.size() - 1;
  size_t i = key & mask;
  while (mCells[i].head) i = (i + 1) & mask;
  mCells[i] = {key, index + 1};
  mNext[index] = 0;
  ++mnCells;
}

namespace {

// The cell of 0.0002 along one axis that holds v. A float times 5000 is
// exact in double precision. Past a magnitude of 1e6 neighbouring floats lie
// more than 0.0001 apart, so only equal values match and the value's bits
// name the cell.
sint64 CellOf(float32 v) {
  if (!(std::fabs(v) < 1e6f)) {
    uint32 bits;
    std::memcpy(&bits, &v, 4);
    return (sint64(1) << 40) + sint64(bits);
  }
  return sint64(std::floor(double(v) * 5000.0));
}

// The cells that can hold a value within 0.0001 of v: its own and the one on
// the nearer side (both near the middle, where rounding could decide).
uint32 CellsOf(float32 v, sint64 (&out)[3]) {
  const sint64 c = CellOf(v);
  if (!(std::fabs(v) < 1e6f)) {
    out[0] = c;
    return 1;
  }
  const double frac = double(v) * 5000.0 - double(c);
  if (frac < 0.499) {
    out[0] = c - 1, out[1] = c;
    return 2;
  }
  if (frac > 0.501) {
    out[0] = c, out[1] = c + 1;
    return 2;
  }
  out[0] = c - 1, out[1] = c, out[2] = c + 1;
  return 3;
}

}  // namespace

uint32 cKVFaceVectorTable::Add(const sKVFacePoint& v, bool coordinate) {
  const bool finite = std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
  uint32 bits[3];
  std::memcpy(&bits[0], &v.x, 4);
  std::memcpy(&bits[1], &v.y, 4);
  std::memcpy(&bits[2], &v.z, 4);
  // Whether an entry lies on the coordinate's sides of zero in x and y.
  auto sides = [&](const sKVFacePoint& e) {
    return kvface_stored::Side(e.x) == kvface_stored::Side(v.x) && kvface_stored::Side(e.y) == kvface_stored::Side(v.y);
  };
  // The answers hold the first entry within the tolerance whatever its
  // sides; a coordinate whose answer lies across zero searches on.
  bool answered = false;
  if (finite) {
    // The answer given before to the very same bits still holds: entries
    // appended since come after it.
    if (const sAnswer* known = FindAnswer(bits)) {
      if (!coordinate || sides(mVectors[known->index - 1])) return known->index - 1;
      answered = true;
    }
    sint64 xs[3], ys[3], zs[3];
    const uint32 nx = CellsOf(v.x, xs), ny = CellsOf(v.y, ys), nz = CellsOf(v.z, zs);
    uint32 best = 0xFFFFFFFFu, bestSided = 0xFFFFFFFFu;
    for (uint32 a = 0; a < nx; ++a)
      for (uint32 b = 0; b < ny; ++b)
        for (uint32 c = 0; c < nz; ++c)
          for (uint32 e = CellHead(Mix(uint64(xs[a]), uint64(ys[b]), uint64(zs[c]))); e; e = mNext[e - 1]) {
            const uint32 i = e - 1;
            // bestSided is never below best: a coordinate searches on past best.
            if (i >= (coordinate ? bestSided : best) || !Same(mVectors[i], v)) continue;
            best = std::min(best, i);
            if (coordinate && sides(mVectors[i])) bestSided = std::min(bestSided, i);
          }
    if (best != 0xFFFFFFFFu && !answered) {
      PutAnswer(bits, best);
      answered = true;
    }
    const uint32 found = coordinate ? bestSided : best;
    if (found != 0xFFFFFFFFu) return found;
  }
  // Vectors that are not finite are within the tolerance of nothing.
  const uint32 index = uint32(mVectors.size());
  mVectors.push_back(v);
  mNext.push_back(0);
  if (finite) {
    if (!answered) PutAnswer(bits, index);
    PushCell(Mix(uint64(CellOf(v.x)), uint64(CellOf(v.y)), uint64(CellOf(v.z))), index);
  }
  return index;
}

// ---------------------------------------------------------------- bytes

namespace {

// One code's index list inside the record: `count` little-endian u16
// indices into the shared table, every one already checked to lie inside
// it. The conversions read the vectors through it, so the list is never
// expanded into a copy of its vectors.
struct sIndexedList {
  const sKVFacePoint* table;
  const uint8* indices;
  size_t count;
  size_t size() const { return count; }
  const sKVFacePoint& operator[](size_t k) const { return table[indices[2 * k] | indices[2 * k + 1] << 8]; }
};

// The places of the entries that a resource built by storing each entry in
// turn (a later entry of a code replacing the earlier and moving the code to
// the end) keeps, in its code order: the last entry of each code, ordered by
// position.
std::vector<uint32> KeptEntries(const std::vector<uint32>& codes, const std::vector<bool>& present) {
  std::vector<uint32> kept;
  std::unordered_set<uint32> seen;
  for (size_t i = codes.size(); i-- > 0;)
    if (present[i] && seen.insert(codes[i]).second) kept.push_back(uint32(i));
  std::reverse(kept.begin(), kept.end());
  return kept;
}

// Whether any of n little-endian u16 indices is at or past `shared`. This
// check is most of the time a read takes: with SSE2 eight indices at a time
// (an index past shared - 1 leaves something after a saturating
// subtraction of it).
bool AnyIndexPast(const uint8* p, size_t n, uint32 shared) {
  if (n && !shared) return true;
  size_t k = 0;
#if defined(__SSE2__)
  if constexpr (std::endian::native == std::endian::little) {
    const __m128i limit = _mm_set1_epi16(short(uint16(shared - 1)));
    __m128i past = _mm_setzero_si128();
    for (; k + 8 <= n; k += 8)
      past = _mm_or_si128(past, _mm_subs_epu16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2 * k)), limit));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(past, _mm_setzero_si128())) != 0xFFFF) return true;
  }
#endif
  for (; k < n; ++k)
    if (uint32(p[2 * k] | p[2 * k + 1] << 8) >= shared) return true;
  return false;
}

// n stored vectors (little-endian x, y, z) into out.
void TakeVectors(const uint8* p, size_t n, sKVFacePoint* out) {
  if constexpr (std::endian::native == std::endian::little && sizeof(sKVFacePoint) == 12) {
    if (n) std::memcpy(static_cast<void*>(out), p, n * 12);
  } else {
    sBytes in{p, n * 12};
    for (size_t i = 0; i < n; ++i) in.Vector(out[i]);
  }
}

}  // namespace

bool KVReadFaceResourceBytes(cKVFaceResource& target, const uint8* data, size_t size) {
  sBytes in{data, size};
  uint32 version = 0, count = 0;
  if (!in.U32(version) || version < 1 || version > 5) return false;
  if (!in.U32(count) || count > in.left / 4) return false;
  std::vector<uint32> codes(count);
  for (uint32& code : codes) in.U32(code);
  if (!in.Tag(kKeyTag)) return false;

  if (version == 1) {
    // The lists are stored as they are: each decoded straight into the list
    // the resource keeps.
    cJQRefPtr<cKVFaceResource> decoded(new cKVFaceResource());
    for (uint32 code : codes) {
      uint32 k = 0;
      if (!in.U32(k) || k > in.left / 12) return false;
      if (!k) continue;
      cKVFaceResource::tPositions list(k);
      TakeVectors(in.p, k, list.data());
      in.p += size_t(k) * 12;
      in.left -= size_t(k) * 12;
      decoded->TakePositions(code, std::move(list));
    }
    if (!in.Tag(kEndTag)) return false;
    target.SwapCodes(*decoded);
    return true;
  }

  uint16 shared = 0;
  if (!in.U16(shared) || shared > in.left / 12) return false;
  std::vector<sKVFacePoint> table(shared);
  TakeVectors(in.p, shared, table.data());
  in.p += size_t(shared) * 12;
  in.left -= size_t(shared) * 12;
  if (!in.Tag(kIndexTag)) return false;
  // Every index list checked in place: its count against the bytes left, its
  // indices against the table.
  std::vector<sIndexedList> lists(count);
  std::vector<bool> present(count);
  for (uint32 i = 0; i < count; ++i) {
    uint16 c = 0;
    if (!in.U16(c) || c > in.left / 2) return false;
    const uint8* p = in.p;
    if (AnyIndexPast(p, c, shared)) return false;
    lists[i] = {table.data(), p, c};
    present[i] = c != 0;
    in.p += size_t(c) * 2;
    in.left -= size_t(c) * 2;
  }
  if (!in.Tag(kEndTag)) return false;

  cKVFaceSystem* face = FaceSystem();
  if (!face) return false;
  // The conversion of each kept list, straight from its indices into the
  // list the resource keeps.
  cJQRefPtr<cKVFaceResource> converted(new cKVFaceResource());
  for (uint32 i : KeptEntries(codes, present)) {
    cKVFaceResource::tPositions made;
    const bool ok = version == 2 ? kvface_stored::ConvertVersion2List(*face, codes[i], lists[i], made)
                                 : kvface_stored::ConvertMatchedList(*face, codes[i], version, lists[i], made);
    if (!ok) return false;
    converted->TakePositions(codes[i], std::move(made));
  }
  target.SwapCodes(*converted);
  return true;
}

bool KVWriteFaceResourceBytes(const cKVFaceResource& source, std::string& out) {
  cKVFaceSystem* face = FaceSystem();
  if (!face) return false;
  cJQRefPtr<cKVFaceResource> stored(new cKVFaceResource());
  if (!face->ConvertToStoredFormChecked(source, *stored)) return false;

  const std::vector<uint32>& codes = stored->GetCodes();
  cKVFaceVectorTable table;
  std::vector<std::vector<uint16>> indices(codes.size());
  for (size_t c = 0; c < codes.size(); ++c) {
    const cKVFaceResource::tPositions* list = stored->FindPositions(codes[c]);
    if (!list) continue;
    // Lists of pairs only: a list of odd length is one Read refuses, so a
    // record holding one could not be read back.
    if (list->size() > kMaxShared || list->size() % 2) return false;
    indices[c].reserve(list->size());
    for (size_t k = 0; k < list->size(); ++k) {
      // Entries 2k + 1 of the stored form are texture coordinates.
      const uint32 index = table.Add((*list)[k], k % 2 == 1);
      if (index >= kMaxShared) return false;
      indices[c].push_back(uint16(index));
    }
  }

  std::string bytes;
  bytes.reserve(16 + codes.size() * 6 + table.Vectors().size() * 12 + stored->GetCodes().size() * 2);
  PutU32(bytes, kWrittenVersion);
  PutU32(bytes, uint32(codes.size()));
  for (uint32 code : codes) PutU32(bytes, code);
  PutU32(bytes, kKeyTag);
  PutU16(bytes, uint16(table.Vectors().size()));
  for (const sKVFacePoint& v : table.Vectors()) PutVector(bytes, v);
  PutU32(bytes, kIndexTag);
  for (const auto& list : indices) {
    PutU16(bytes, uint16(list.size()));
    for (uint16 i : list) PutU16(bytes, i);
  }
  PutU32(bytes, kEndTag);
  out.swap(bytes);
  return true;
}

// ---------------------------------------------------------------- factory

bool cKVFaceResourceFactory::Read(cIJQUnknown* targetObject, cIJQUnknown* recordObject) {
  if (!targetObject || !recordObject) return false;
  try {
    cJQIStream* streamRaw = nullptr;
    if (!recordObject->QueryInterface(kIIDJQIStream, reinterpret_cast<void**>(&streamRaw)) || !streamRaw)
      return false;
    cJQRefPtr<cJQIStream> stream;
    stream.Attach(streamRaw);
    void* p = nullptr;
    if (!targetObject->QueryInterface(kIIDFaceResource, &p) || !p) return false;
    cJQRefPtr<cKVFaceResource> target;
    target.Attach(static_cast<cKVFaceResource*>(static_cast<cJQPersistResource*>(p)));

    // The record's bytes from the stream's position on: its size where the
    // record tells it, else read until the stream has no more.
    std::vector<uint8> bytes;
    cIJQDBRecord* recordRaw = nullptr;
    if (recordObject->QueryInterface(kIIDJQDBRecord, reinterpret_cast<void**>(&recordRaw)) && recordRaw) {
      const uint32 size = recordRaw->GetSize(), position = recordRaw->GetPosition();
      recordRaw->Release();
      if (size > position) {
        bytes.resize(size - position);
        if (!stream->ReadBytes(bytes.data(), uint32(bytes.size()))) return false;
      }
    } else {
      uint8 b = 0;
      while (stream->ReadBytes(&b, 1)) bytes.push_back(b);
    }
    return KVReadFaceResourceBytes(*target, bytes.data(), bytes.size());
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool cKVFaceResourceFactory::Write(cIJQUnknown* sourceObject, cIJQUnknown* recordObject) {
  if (!sourceObject || !recordObject) return false;
  try {
    cJQOStream* streamRaw = nullptr;
    if (!recordObject->QueryInterface(kIIDJQOStream, reinterpret_cast<void**>(&streamRaw)) || !streamRaw)
      return false;
    cJQRefPtr<cJQOStream> stream;
    stream.Attach(streamRaw);
    void* p = nullptr;
    if (!sourceObject->QueryInterface(kIIDFaceResource, &p) || !p) return false;
    cJQRefPtr<cKVFaceResource> source;
    source.Attach(static_cast<cKVFaceResource*>(static_cast<cJQPersistResource*>(p)));
    std::string bytes;
    if (!KVWriteFaceResourceBytes(*source, bytes)) return false;
    return stream->WriteBytes(bytes.data(), uint32(bytes.size())) && !stream->HasError();
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool cKVFaceResourceFactory::Load(cIJQUnknown* resource, cIJQUnknown* record) { return Read(resource, record); }
bool cKVFaceResourceFactory::Save(cIJQUnknown* resource, cIJQUnknown* record) { return Write(resource, record); }
