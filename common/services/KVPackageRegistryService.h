#pragma once
// The package registry: content packages known by a 128-bit digest of their
// records (a CRC over every record in key order), in entries loaded from
// "ContentRegistry" package files: entry 0 the user's own registry, entry 1
// the one shipped with the game. The tool registers every package it writes,
// asks whether content is known and from which entry, and the user's entry is
// saved at stop.
//
// A registry file is a package with two records of type 0xCDB467B8:
// (type, 1, 1, 0) the version: u32 1, u32 major, u16 minor, u16 patch;
// (type, 2, 1, 0) the digests: u32 1, u32 count, then per digest its four
// u32 words and the package name as a u32 byte count and that many bytes.
// Saving writes a new file beside the old one and replaces the old one only
// after a complete, flushed write.
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "framework/core/JQSystemService.h"
#include "pattern/KVPackageRegistry.h"

class cIJQDBFileSystem;
class cIJQResourceManager;

constexpr uint32 kClassKVPackageRegistry = 0xCDB467B8;
constexpr uint32 kTypeKVPackageRegistry = 0xCDB467B8;
constexpr sint32 kKVPackageRegistryPriority = -1000000;
constexpr uint32 kDataFileUserContentRegistry = 0xEDB70568;
constexpr uint32 kDataFileShippedContentRegistry = 0xEDB70C55;

// The digest of a register: its 16 bytes read four at a time, most
// significant first.
cKVGuid KVDigestFromRegister(const uint8 reg[16]);

// Long digests use the processor's carry-less multiplication when it has one
// (the default); turned off, they run through the sliced tables, which give
// the same digest. Returns whether the carry-less path is now in use.
bool KVSetDigestCarryless(bool enable);

struct sKVGuidHash {
  size_t operator()(const cKVGuid& g) const { return size_t(uint32(g.d0 + g.d1 + g.d2 + g.d3)); }
};

class cKVPackageRegistry final : public cJQSystemService, public cIKVPackageRegistry {
 public:
  cKVPackageRegistry();
  bool QueryInterface(uint32 iid, void** out) override;
  JQ_SERVICE_REFCOUNT()

  bool Start() override;
  bool Stop() override { return Shutdown(); }
  bool Shutdown() override;
  bool SaveUserRegistry() override;
  // True when the entry's file holds its content (written now, or nothing
  // to write); false when the write failed, the old file left as it was.
  bool SaveEntry(uint16 index) override;
  // False for a null segment or a record that cannot be read whole.
  bool DigestPackage(cJQDBSegment* segment, cKVGuid& digest) override;
  bool UpdateDigest(uint8 reg[16], const void* bytes, uint32 length, bool proceed) override;
  uint32 GetEntryCount() override { return uint32(mEntries.size()); }
  bool GetEntryVersion(uint16 index, sKVVersionTriple& out) override;
  bool IsKnownDigest(const cKVGuid& digest) override;
  bool FindEntryOfResource(const cJQResourceKey& key, uint16& index) override;
  bool FindEntryOfName(const char* name, uint16& index) override;
  bool FindEntryOfDigest(const cKVGuid& digest, uint16& index) override;
  // A registered name answers by its entry; else whether the package's real
  // folder lies inside the user's data folder.
  bool IsUserContent(const char* path) override;
  // Entry 0 stays as loaded; the shipped entry is made anew from the open
  // packages outside the user's folder and saved.
  bool RebuildShippedRegistry(const sKVVersionTriple& version) override;
  // False, adding nothing, when 65536 entries are there already.
  bool AddEntryFromOpenPackages(const sKVVersionTriple& version, const char* path) override;
  bool RegisterUserName(const char* name, const cKVGuid& digest) override;
  bool RegisterPackage(cJQDBSegment* segment) override;
  bool UnregisterPackage(cJQDBSegment* segment) override;
  // Unregisters, closes and removes the segment; its file is deleted only
  // when it lies inside the user's data folder.
  bool RemovePackage(cJQDBSegment* segment) override;
  bool ForgetUserDigest(const cKVGuid& digest) override;
  bool GetNameOfDigest(const cKVGuid& digest, cIJQString& out) override;

  // The file system saves go through (null: the host's); for tests.
  void SetFileSystem(cIJQDBFileSystem* fs);
  // The path of an entry's file ("" out of range).
  std::string GetEntryPath(uint16 index) const;

  // The two records of an entry, as stored.
  static std::vector<uint8> VersionRecordBytes(const sKVVersionTriple& version);
  static std::vector<uint8> DigestRecordBytes(const std::vector<std::pair<cKVGuid, std::string>>& digests);

 private:
  struct sEntry {
    bool dirty = false;
    sKVVersionTriple version;
    std::string path;
    std::unordered_map<cKVGuid, std::string, sKVGuidHash> digests;
  };
  struct sNameLess {
    bool operator()(const std::string& a, const std::string& b) const;
  };
  ~cKVPackageRegistry() override;

  void LoadEntry(const std::string& path);
  bool ReadVersionRecord(cJQDBSegment* segment, sEntry& entry);
  bool ReadDigestRecord(cJQDBSegment* segment, sEntry& entry);
  bool WriteEntryFile(const sEntry& entry);
  // Records up to this size are read whole; longer ones stream in pieces of
  // this size.
  static constexpr uint32 kWholeReadLimit = 1u << 20;
  // Folds a long record into the register; false when it cannot be read whole.
  bool DigestLongRecord(cJQDBSegment* segment, const cJQResourceKey& key, uint32 size, uint8 reg[16], bool proceed,
                        std::vector<uint8>& buffer);
  void RegisterDigest(const cKVGuid& digest, cJQDBSegment* segment, uint16 index);
  // Drops the name from the names map where it stands for that digest.
  void ForgetName(const std::string& name, const cKVGuid& digest);
  uint16 AddEntry(const sKVVersionTriple& version, const std::string& path);
  bool InUserFolder(const std::string& path);
  template <class F>
  void ForEachOpenSegment(F&& f);

  bool mbStarted = false;
  std::vector<sEntry> mEntries;
  std::map<std::string, cKVGuid, sNameLess> mNames;
  std::string msUserBase;
  cIJQResourceManager* mpManager = nullptr;
  cIJQDBFileSystem* mpFileSystem = nullptr;
};

// The class factory: a new registry (count 0) as its system-service interface.
cIJQUnknown* KVNewPackageRegistry();
