#pragma once
// Exchange package files (".Qels2Pack", and the start-up import files of the
// same format): the creator text "Qels2 Packager 1.0" (18 bytes), the data
// offset D (u32, 22 + manifest size), the UTF-8 XML manifest, then the
// packaged files' bytes back to back, file i at D + its Offset. The writer
// collects files and writes the whole package; the reader reads the header
// and manifest once per path, lists what it holds and extracts files.
//
// Reading outside data is guarded: every packaged file's "Name" must be one
// plain file-name component, its "Length" and "Offset" plain decimal numbers
// of 32 bits whose bytes lie inside the package, or the read fails.
// Extracted files and written packages go to a temporary file beside the
// target, renamed over it only when complete.
#include <map>
#include <string>
#include <vector>

#include "framework/core/JQString.h"
#include "framework/core/JQUnknown.h"

class cJQFile;

constexpr uint32 kClsidKVPackageFileWriter = 0xAD50AC22;
constexpr uint32 kClsidKVPackageFileReader = 0x2D524D58;
constexpr const char* kKVPackageCreator = "Qels2 Packager 1.0";
constexpr uint32 kKVPackageCreatorLength = 18;
constexpr uint32 kKVPackageHeaderLength = 22;
// Bytes moved per step when packaged files are copied.
constexpr uint32 kKVPackageCopyChunk = 1u << 20;

// A 128-bit check value: four words.
struct sKVCheckValue {
  uint32 words[4] = {0, 0, 0, 0};
  bool operator==(const sKVCheckValue&) const = default;
};
// Word i is bytes 4i..4i+3 read most significant first.
sKVCheckValue KVCheckValueFromBytes(const uint8 bytes[16]);
// The manifest's "Crc" text: 32 lower-case hexadecimal digits.
std::string KVCheckValueText(const sKVCheckValue& value);
// A "Crc" text back: cut from its end into pieces of eight characters (the
// first may be shorter), the last piece word 3, and so on; words without a
// piece are 0.
sKVCheckValue KVParseCheckValueText(const char* text);
// True for one plain file-name component: not empty, no separator, no drive
// prefix, not "." or "..", no control character.
bool KVIsPlainFileName(const std::string& name);

class cKVPackageFileWriter final : public cJQUnknown {
 public:
  // 1 and the class id.
  bool QueryInterface(uint32 iid, void** out) override;

  // Adds ".Qels2Pack" to a path without extension; true when not empty.
  virtual bool SetPath(const char* path);
  virtual const cJQString& GetPath() { return msPath; }
  virtual bool SetPackageType(const char* type);
  virtual const cJQString& GetPackageType() { return msType; }
  // False for an empty type or a missing source file.
  virtual bool AddFile(const char* type, const char* sourcePath, const sKVCheckValue& check, const char* description);
  // Sets the description for the language of the first file with that check
  // value; false when none has it.
  virtual bool AddLocaleText(const sKVCheckValue& check, const char* language, const char* text);
  virtual bool AddRequiredPack(const char* text);
  virtual bool SetGameVersion(const char* text);
  // Writes the package; without `replace` an existing file fails. A source
  // file whose size changed since the manifest was written fails it too.
  // Nothing is left at the path unless the whole package was written.
  virtual bool Write(bool replace);

  // The manifest text as Write makes it (the sizes measured now); false when
  // the XML writer fails.
  bool WriteManifest(std::string& out, std::vector<uint64>* sizes = nullptr);

 private:
  struct sFile {
    std::string type, source, description;
    sKVCheckValue check;
    std::map<std::string, std::string> localized;  // language -> text, byte order
  };
  cJQString msPath;
  cJQString msType{"assets"};
  std::vector<sFile> mFiles;
  std::vector<std::string> mRequiredPacks;
  std::string msGameVersion;
};

class cKVPackageFileReader final : public cJQUnknown {
 public:
  struct sEntry {
    std::string type, name, description;
    uint32 length = 0;
    bool hasCheck = false;
    sKVCheckValue check;
    uint32 offset = 0;
  };

  cKVPackageFileReader() = default;
  bool QueryInterface(uint32 iid, void** out) override;

  // A new path is read again on next use; true when not empty.
  virtual bool SetPath(const char* path);
  virtual const cJQString& GetPath() { return msPath; }
  virtual bool SetLanguage(const char* language);
  virtual const cJQString& GetPackageType() { return msType; }
  virtual bool GetFileCount(uint32& count);
  virtual bool GetFileInfo(uint32 index, cIJQString* name, uint32* length, cIJQString* type, cIJQString* description,
                           bool* hasCheck, uint32 check[4]);
  virtual bool GetRequiredPackCount(uint32& count);
  virtual bool GetRequiredPack(uint32 index, cIJQString& out);
  virtual bool GetGameVersionCount(uint32& count);
  virtual bool GetGameVersion(uint32 index, cIJQString& out);
  // Maps the type to the folder part of the path (the first mapping stays);
  // false for an empty type or a path without a folder part.
  virtual bool SetFolderForType(const char* type, const char* path);
  // Every file to its type's folder; false (nothing extracted) when a type has
  // no folder or two files have one destination (in any letter case), else
  // the result of the last file, stopping at a failure. Closes the package:
  // the next use opens and reads it again.
  virtual bool ExtractAll();
  // A path without a file-name part is a folder: the entry's Name is added.
  // An existing file is never overwritten (true, nothing written).
  virtual bool ExtractFile(uint32 index, const char* path);
  // The package's first D bytes (header and manifest) into a file.
  virtual bool CopyHeadTo(const char* path);

  // Reads the header and the manifest once per path.
  bool Read();
  const std::vector<sEntry>& Entries() const { return mEntries; }
  uint32 GetDataOffset() const { return mnDataOffset; }

 private:
  ~cKVPackageFileReader() override;
  bool ExtractTo(const sEntry& entry, const std::string& destination);
  void ClosePackage();

  cJQString msPath, msType, msLanguage;
  cJQFile* mpFile = nullptr;
  uint64 mnFileSize = 0;
  bool mbReadDone = false, mbReadResult = false;
  uint32 mnDataOffset = 0;
  std::map<std::string, std::string> mFolders;
  std::vector<uint8> mCopyBuffer;
  std::vector<sEntry> mEntries;
  std::vector<std::string> mRequiredPacks, mGameVersions;
};

// The class factories: new objects (count 0).
cIJQUnknown* KVNewPackageFileWriter();
cIJQUnknown* KVNewPackageFileReader();
