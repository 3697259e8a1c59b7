// The face data: the blend-limit rules and the blend-limit table, read from
// the 'FACE' record of "FaceInfo.package".
#include <cstring>

#include "character/face/KVFaceSystem.h"
#include "framework/util/JQFileSystem.h"
#include "framework/util/JQPathObjects.h"
#include "framework/util/JQStream.h"
#include "persist/JQResourceManager.h"
#include "persist/KVDataFolders.h"
#include "persist/KVPersistSegmentIf.h"
#include "persist/KVPersistSystem.h"

namespace {

constexpr uint32 kMaxFaceStringUnits = 200000;

void AppendUtf8(uint32 c, std::string& out) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

// A string of the record: a length word whose top byte is 0x00 (8-bit text,
// the length in bytes below it) or 0x10 (UTF-16 text, the length in units),
// at most 200000 units, then the characters. UTF-16 text becomes UTF-8.
bool ReadRecordString(cJQIStream& in, std::string& out) {
  out.clear();
  uint32 word = 0;
  if (!in.ReadUInt32(word)) return false;
  const uint32 top = word >> 24, n = word & 0xFFFFFF;
  if ((top != 0 && top != 0x10) || n > kMaxFaceStringUnits) return false;
  if (n == 0) return true;
  if (top == 0) {
    std::string text(n, '\0');
    if (!in.ReadBytes(text.data(), n)) return false;
    out = std::move(text);
    return true;
  }
  std::vector<uint16> units(n);
  if (!in.ReadBytes(units.data(), n * 2)) return false;
  for (uint32 i = 0; i < n; ++i) {
    uint32 c = units[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < n && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    AppendUtf8(c, out);
  }
  return true;
}

// A 32-bit float as its four bytes stand.
bool ReadRawFloat(cJQIStream& in, float32& out) { return in.ReadBytes(&out, 4); }

}  // namespace

bool cKVFaceSystem::ReadFaceData(cJQIStream& in) {
  uint32 format = 0, rules = 0, limits = 0;
  if (!in.ReadUInt32(format) || !in.ReadUInt32(rules)) return false;
  // The counts are not trusted: each entry is read before it is added, and
  // nothing is reserved ahead of the reads.
  for (uint32 i = 0; i < rules; ++i) {
    sKVBlendRule rule;
    if (!ReadRecordString(in, rule.first) || !ReadRecordString(in, rule.second) ||
        !ReadRecordString(in, rule.upperCorrection) || !ReadRecordString(in, rule.lowerCorrection))
      return false;
    mpTables->rules.push_back(std::move(rule));
  }
  if (!in.ReadUInt32(limits)) return false;
  for (uint32 i = 0; i < limits; ++i) {
    uint32 age = 0, gender = 0;
    std::string first, second;
    float32 lower = 0.0f, upper = 0.0f;
    if (!in.ReadUInt32(age) || !in.ReadUInt32(gender) || !ReadRecordString(in, first) ||
        !ReadRecordString(in, second) || !ReadRawFloat(in, lower) || !ReadRawFloat(in, upper))
      return false;
    AddBlendLimit(age, gender, first.c_str(), second.c_str(), lower, upper);
  }
  return true;
}

void cKVFaceSystem::LoadFaceData(const char*) {
  cIKVPersistSystem* persistRaw = nullptr;
  if (!JQLookupService(kResourceManagerService, kIIDPersistSystem, reinterpret_cast<void**>(&persistRaw)) ||
      !persistRaw)
    return;
  cJQRefPtr<cIKVPersistSystem> persist;
  persist.Attach(persistRaw);

  // The file of the data folder's own path; where the program stands beside
  // the game (the tool's data folder the first application root, the game's
  // after it), the same place under the first other root that holds it.
  cJQString path;
  GetDataFolderPath(kDataFolderFaceInfoPackage, &path, true, true);
  cJQString root;
  GetDataFolderPath(kDataFolderAppRoot, &root, true, true);
  if (!path.IsEmpty() && !JQFileExists(path) && !root.IsEmpty() && path.Length() > root.Length() &&
      std::strncmp(path.ToChar(), root.ToChar(), root.Length()) == 0) {
    const cJQString below(path.ToChar() + root.Length());
    tJQStringList roots;
    GetDataFolderPathList(kDataFolderAppRoot, &roots, true, true);
    for (const cJQString& other : roots) {
      cJQString candidate(other);
      KVAppendPath(candidate, below.ToChar());
      if (JQFileExists(candidate)) {
        path = candidate;
        break;
      }
    }
  }
  // Opening a package segment creates a missing package (and one beside a
  // package it has not registered): look first, and have an existing
  // package registered, which fails for a file that is no package.
  if (path.IsEmpty() || !JQFileExists(path) || !persist->OpenPackageFile(path)) return;
  cJQPathSpec spec(path.ToChar());
  cJQString directory(spec.FetchDrive());
  directory += spec.FetchDirectory();
  cJQString name(spec.FetchName());

  cIKVPersistSegment* packageRaw = nullptr;
  if (!persist->CreateSegment(kIIDKVPersistSegment, reinterpret_cast<void**>(&packageRaw), 2, directory.ToChar(),
                              name.ToChar(), kSegmentKindPackage, true) ||
      !packageRaw)
    return;
  cJQRefPtr<cIKVPersistSegment> package;
  package.Attach(packageRaw);

  // The record of the package's own group, as the package presents the
  // records of its own group (the group read-mapped); opened from that
  // package, as another package's own records look the same.
  cJQDBSegment* segment = package->GetSegment();
  if (!segment) return;
  const cJQResourceKey key{kTypeFaceData, package->GetOwnGroup(), 1, 0};
  cJQResourceKey mapped = key;
  package->MapKeyForRead(key, mapped);
  cJQDBRecord* record = nullptr;
  if (!segment->OpenRecord(key, &record, 1) || !record) {
    record = nullptr;
    if (!segment->OpenRecord(mapped, &record, 1) || !record) return;
  }
  cJQIStream* stream = nullptr;
  if (record->QueryInterface(kIIDJQIStream, reinterpret_cast<void**>(&stream)) && stream) {
    ReadFaceData(*stream);
    stream->Release();
  }
  record->Close();
  record->Release();
}

void cKVFaceSystem::AddBlendLimit(uint32 age, uint32 gender, const char* first, const char* second, float32 lower,
                                  float32 upper) {
  const uint32 key = KVFaceAgeGenderKey(age, gender);
  auto& list = mpTables->blendLimits[first ? first : ""][second ? second : ""][key];
  list.push_back(lower);
  list.push_back(upper);
}

void cKVFaceSystem::ClearFaceData() {
  sTables& t = *mpTables;
  Renew(t.regionWeights);
  Renew(t.rules);
  Renew(t.blendLimits);
}

void cKVFaceSystem::ListBlendRules(std::vector<std::string>* out) {
  if (!out) return;
  out->clear();
  for (const sKVBlendRule& r : mpTables->rules)
    out->push_back(r.first + "," + r.second + "," + r.upperCorrection + "," + r.lowerCorrection);
}
