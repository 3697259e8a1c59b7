// The stored form of face resources: versions 1 to 5 read, version 5
// written. The vectors of all codes share one table in which vectors within
// 0.0001 per component are stored once; every code keeps 16-bit indices
// into it. Versions 2 to 5 hold the face system's stored form and are
// converted on the way in and out; version 1 holds the vectors themselves.
//
// A read decodes the whole record before the target is touched, and checks
// every count against the bytes left before it allocates; a write builds
// its table and index lists before it writes a byte.
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "character/face/KVFaceResource.h"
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

// Cells of 0.0001 per axis: a vector within 0.0001 of another lies in the
// same or a neighbouring cell on every axis. A float times 10000 is exact in
// double precision. Past a magnitude of 1e6 neighbouring floats are more than
// 0.0001 apart, so only equal values can match and the value's bits serve.
sint64 cKVFaceVectorTable::Cell(float32 v) {
  if (std::fabs(v) < 1e6f) return sint64(std::floor(double(v) * 10000.0));
  uint32 bits;
  std::memcpy(&bits, &v, 4);
  return (sint64(1) << 40) + sint64(bits);
}

uint64 cKVFaceVectorTable::CellKey(sint64 x, sint64 y, sint64 z) {
  uint64 h = uint64(x) * 0x9E3779B97F4A7C15ull;
  h ^= uint64(y) * 0xC2B2AE3D27D4EB4Full + (h << 6) + (h >> 2);
  h ^= uint64(z) * 0x165667B19E3779F9ull + (h << 6) + (h >> 2);
  return h;
}

uint32 cKVFaceVectorTable::Add(const sKVFacePoint& v) {
  const bool finite = std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
  uint32 bits[3];
  std::memcpy(&bits[0], &v.x, 4);
  std::memcpy(&bits[1], &v.y, 4);
  std::memcpy(&bits[2], &v.z, 4);
  const sExact exact{bits[0], bits[1], bits[2]};
  if (finite) {
    // An entry with the very same bits was appended because no earlier entry
    // was within the tolerance of it: it is the first match.
    auto same = mExact.find(exact);
    if (same != mExact.end()) return same->second;
    const sint64 cx = Cell(v.x), cy = Cell(v.y), cz = Cell(v.z);
    uint32 best = 0xFFFFFFFFu;
    for (sint64 dx = -1; dx <= 1; ++dx)
      for (sint64 dy = -1; dy <= 1; ++dy)
        for (sint64 dz = -1; dz <= 1; ++dz) {
          auto cell = mCells.find(CellKey(cx + dx, cy + dy, cz + dz));
          if (cell == mCells.end()) continue;
          for (uint32 i : cell->second)
            if (i < best && Same(mVectors[i], v)) best = i;
        }
    if (best != 0xFFFFFFFFu) return best;
  }
  // Vectors that are not finite are within the tolerance of nothing.
  const uint32 index = uint32(mVectors.size());
  mVectors.push_back(v);
  if (finite) {
    mExact.emplace(exact, index);
    mCells[CellKey(Cell(v.x), Cell(v.y), Cell(v.z))].push_back(index);
  }
  return index;
}

// ---------------------------------------------------------------- bytes

bool KVReadFaceResourceBytes(cKVFaceResource& target, const uint8* data, size_t size) {
  sBytes in{data, size};
  uint32 version = 0, count = 0;
  if (!in.U32(version) || version < 1 || version > 5) return false;
  if (!in.U32(count) || count > in.left / 4) return false;
  std::vector<uint32> codes(count);
  for (uint32& code : codes) in.U32(code);
  if (!in.Tag(kKeyTag)) return false;

  cJQRefPtr<cKVFaceResource> decoded(new cKVFaceResource());
  cKVFaceResource::tPositions list;
  if (version == 1) {
    for (uint32 code : codes) {
      uint32 k = 0;
      if (!in.U32(k) || k > in.left / 12) return false;
      list.resize(k);
      for (sKVFacePoint& v : list) in.Vector(v);
      if (k) decoded->SetPositions(code, &list);
    }
    if (!in.Tag(kEndTag)) return false;
    target.CopyFrom(*decoded);
    return true;
  }

  uint16 shared = 0;
  if (!in.U16(shared) || shared > in.left / 12) return false;
  std::vector<sKVFacePoint> table(shared);
  for (sKVFacePoint& v : table) in.Vector(v);
  if (!in.Tag(kIndexTag)) return false;
  for (uint32 code : codes) {
    uint16 c = 0;
    if (!in.U16(c) || c > in.left / 2) return false;
    list.resize(c);
    for (sKVFacePoint& v : list) {
      uint16 index = 0;
      in.U16(index);
      if (index >= table.size()) return false;
      v = table[index];
    }
    if (c) decoded->SetPositions(code, &list);
  }
  if (!in.Tag(kEndTag)) return false;

  cKVFaceSystem* face = FaceSystem();
  if (!face) return false;
  cJQRefPtr<cKVFaceResource> converted(new cKVFaceResource());
  const bool ok = version == 2 ? face->ConvertVersion2Checked(*decoded, *converted)
                               : face->ConvertMatchedChecked(*decoded, *converted, version);
  if (!ok) return false;
  target.CopyFrom(*converted);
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
    if (list->size() > kMaxShared) return false;
    indices[c].reserve(list->size());
    for (const sKVFacePoint& v : *list) {
      const uint32 index = table.Add(v);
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
