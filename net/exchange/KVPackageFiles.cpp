/*
 * Writes and reads package files: a creator text, a four-byte offset, an XML manifest, then the
 * contents of the packaged files back to back. The writer gathers its list in memory, builds the
 * manifest and copies the sources in the same order. The reader parses the manifest once through a
 * handler that fills the reader's own lists; its queries and extractions begin with Read(), which
 * remembers its result. Output on both sides goes to a temporary beside the target and is renamed
 * into place at the end, so a failed run leaves no half-written target.
 */
#include "net/exchange/KVPackageFiles.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <set>

#include "framework/core/JQNumber.h"
#include "framework/util/JQFile.h"
#include "framework/util/JQFileSystem.h"
#include "framework/util/JQXmlReader.h"
#include "framework/util/JQXmlWriter.h"
#include "platform/win/JQWinFile.h"
#include "platform/win/JQWinPath.h"

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// The part of a path up to and including its last separator ("" without one).
std::string FolderPart(const std::string& path) {
  // Both kinds of separator count: "a/b\c.txt" gives "a/b\".
  for (size_t i = path.size(); i > 0; --i)
    if (IsSeparator(path[i - 1])) return path.substr(0, i);
  return {};
}

// Empty for a path that ends in a separator, which is how ExtractFile tells a folder from a file.
std::string FileNamePart(const std::string& path) { return path.substr(FolderPart(path).size()); }

// Shared by the whole process and atomic, so two threads saving at once draw different numbers;
// the process id in the name keeps processes apart.
std::atomic<uint32> gTemporaryNumber{0};

// A new file beside `target` ("<target>.<pid>-<n>.part", or ".<pid>-<n>.part"
// when the target's name is too long for that), open for writing.
bool OpenTemporaryBeside(const std::string& target, cJQRefPtr<cJQFile>& file, std::string& path) {
  // Each attempt draws a new number, so a name already taken costs one attempt and not the whole
  // operation. Sixteen failures in a row, as in a folder that can't be written, give up.
  for (int attempt = 0; attempt < 16; ++attempt) {
    // The longest suffix, with ten digits each for id and number, has 27 characters.
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, ".%d-%u.part", int(getpid()), gTemporaryNumber.fetch_add(1));
    // A target name near the system's 255-byte limit has no room for the
    // suffix: the temporary then takes a short name of its own in the same
    // folder (the rename stays within it).
    if (FileNamePart(target).size() + std::strlen(suffix) <= 255)
      path = target + suffix;
    else
      path = FolderPart(target) + suffix;
    file = new cJQFile(path.c_str());
    // Whole chunks go straight to the system: no buffer between.
    file->SetBufferSizes(0, 0);
    if (file->Open(kJQFileWrite, kJQFileCreateNew, kJQFileShareRead)) return true;
  }
  file = nullptr;
  return false;
}

// Flushes, closes and renames the temporary file over (or, without
// `replace`, onto a free) `target`; removes it on any failure.
bool FinishTemporary(cJQRefPtr<cJQFile>& file, const std::string& path, const std::string& target, bool ok,
                     bool replace) {
  // Commit is skipped once something has failed, but Close runs in any case, and its own failure
  // counts too: the target must not be replaced by a file whose data may not have been stored.
  ok = ok && file->Commit();
  if (!file->Close()) ok = false;
  file = nullptr;
  ok = ok && nJQWin::MoveFileExA(path.c_str(), target.c_str(), replace ? nJQWin::MOVEFILE_REPLACE_EXISTING : 0);
  // Removed through the same case-insensitive resolver that made it: a folder
  // named in another letter case than on disk is the same folder.
  if (!ok) JQDeleteFile(cJQString(path.c_str()));
  return ok;
}

// A plain decimal number of 32 bits (blanks around it allowed).
bool ParseUint32(const std::string& text, uint32& out) {
  size_t begin = 0, end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  // Ten digits is the length of 4294967295, the largest value allowed, and keeps the 64-bit sum
  // far from overflowing. Leading zeros count as digits, so an eleven-digit "00000000001" is
  // refused.
  if (begin == end || end - begin > 10) return false;
  uint64 value = 0;
  for (size_t i = begin; i < end; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + uint64(text[i] - '0');
  }
  // Ten digits can still be too much: 4294967296 stops here. On failure `out` keeps its old value.
  if (value > 0xFFFFFFFFull) return false;
  out = uint32(value);
  return true;
}

// Writes a text as CDATA; a "]]>" in it is split over two sections. A reader
// turns a carriage return inside a section into a line feed, so each one goes
// between sections as a character reference.
bool WriteCDataText(cIJQXMLWriter* writer, const std::string& text) {
  // `start` is the first character not yet written. "a]]>b" goes out as the sections "a]]" and
  // ">b", so neither holds the end mark; "a", carriage return, "b" becomes section, character
  // reference, section.
  size_t start = 0;
  for (size_t at = text.find_first_of("]\r"); at != std::string::npos; at = text.find_first_of("]\r", at + 1)) {
    if (text[at] == '\r') {
      if (at > start && !writer->WriteCData(text.substr(start, at - start).c_str())) return false;
      if (!writer->WriteText("\r")) return false;  // ends the section
      start = at + 1;
    } else if (text.compare(at, 3, "]]>") == 0) {
      if (!writer->WriteCData(text.substr(start, at + 2 - start).c_str())) return false;
      if (!writer->WriteText("")) return false;  // ends the section
      start = at + 2;
    }
  }
  // The rest is written even when it is empty, so an empty text still goes through WriteCData
  // once.
  return writer->WriteCData(text.substr(start).c_str());
}

bool TextElement(cIJQXMLWriter* w, const char* name, const std::string& text) {
  return w->StartElement(name) && w->WriteText(text.c_str()) && w->EndElement(name);
}

}  // namespace

// The first byte of each group of four is the highest: 01 02 03 04 becomes 0x01020304, so
// KVCheckValueText prints the digits in the order of the bytes.
sKVCheckValue KVCheckValueFromBytes(const uint8 b[16]) {
  sKVCheckValue v;
  for (int i = 0; i < 4; ++i)
    v.words[i] = uint32(b[4 * i]) << 24 | uint32(b[4 * i + 1]) << 16 | uint32(b[4 * i + 2]) << 8 | b[4 * i + 3];
  return v;
}

// Each word is padded to eight digits, because KVParseCheckValueText cuts the text in steps of
// eight; without the zeros a small word would shift those before it.
std::string KVCheckValueText(const sKVCheckValue& v) {
  char text[40];
  std::snprintf(text, sizeof text, "%08x%08x%08x%08x", v.words[0], v.words[1], v.words[2], v.words[3]);
  return text;
}

// Works from the end of the text, so a short one fills the last words first: "123456789" puts
// "23456789" in words[3] and "1" in words[2], and the others keep their initial value. Of a text
// longer than 32 characters the front is ignored.
sKVCheckValue KVParseCheckValueText(const char* text) {
  sKVCheckValue v;
  if (!text) return v;
  size_t end = std::strlen(text);
  for (int word = 3; word >= 0 && end > 0; --word) {
    const size_t begin = end > 8 ? end - 8 : 0;
    const std::string piece(text + begin, end - begin);
    v.words[word] = JQHexToUint32(piece.c_str());
    end = begin;
  }
  return v;
}

// Accepts a name only if joining it to a folder stays directly in that folder: no separator of
// either kind, no "." or "..", no drive prefix such as "C:", and no control characters. The casts
// keep bytes from 0x80 up, as in UTF-8 names, from counting as negative and so as control
// characters.
bool KVIsPlainFileName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  if (name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':') return false;
  for (char c : name)
    if (IsSeparator(c) || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  return true;
}

// ---------------------------------------------------------------- writer

bool cKVPackageFileWriter::QueryInterface(uint32 iid, void** out) {
  if (iid != kIIDJQUnknown && iid != kClsidKVPackageFileWriter) return false;
  *out = this;
  // The caller receives a reference of its own and has to release it; for an unknown id `*out` is
  // left as it was.
  AddRef();
  return true;
}

// Only the file name is searched for a dot, so "a.b/pack" becomes "a.b/pack.Qels2Pack" while
// "pack.bin" stays as it is. An empty path is stored as well, and Write then refuses to run.
bool cKVPackageFileWriter::SetPath(const char* path) {
  std::string p = path ? path : "";
  const std::string name = FileNamePart(p);
  if (!p.empty() && name.find('.') == std::string::npos) p += ".Qels2Pack";
  msPath.AssignCString(p.c_str());
  return !p.empty();
}

bool cKVPackageFileWriter::SetPackageType(const char* type) {
  msType.AssignCString(type ? type : "");
  return true;
}

// Only the path is kept here. The size is taken in WriteManifest and the content is read in Write,
// so the source has to stay in place until then. The check value is stored as given and not
// compared with the content.
bool cKVPackageFileWriter::AddFile(const char* type, const char* source, const sKVCheckValue& check,
                                   const char* description) {
  if (!type || !*type || !source || !JQFileExists(cJQString(source))) return false;
  sFile f;
  f.type = type;
  f.source = source;
  f.check = check;
  f.description = description ? description : "";
  mFiles.push_back(std::move(f));
  return true;
}

// The check value is the key, so the file has to be added first; if several files share one, the
// text goes to the first of them. A second text for the same language replaces the earlier one.
bool cKVPackageFileWriter::AddLocaleText(const sKVCheckValue& check, const char* language, const char* text) {
  for (sFile& f : mFiles)
    if (f.check == check) {
      f.localized[language ? language : ""] = text ? text : "";
      return true;
    }
  return false;
}

bool cKVPackageFileWriter::AddRequiredPack(const char* text) {
  if (!text || !*text) return false;
  mRequiredPacks.push_back(text);
  return true;
}

// Kept as one text, but the reader splits it at commas: "1.0,1.1" comes back as two versions.
bool cKVPackageFileWriter::SetGameVersion(const char* text) {
  if (!text || !*text) return false;
  msGameVersion = text;
  return true;
}

// Builds the manifest in memory and returns the size of each file through `sizes` for Write to
// hold the sources to. Offsets count from the end of the manifest, whose own length is unknown
// until it is finished: files of 100 and 50 bytes get offsets 0 and 100.
bool cKVPackageFileWriter::WriteManifest(std::string& out, std::vector<uint64>* sizes) {
  cIJQXMLWriter* raw = nullptr;
  if (!JQCreateXMLWriter(kClsidJQXMLWriter, kIIDJQXMLWriter, reinterpret_cast<void**>(&raw)) || !raw) return false;
  cJQRefPtr<cIJQXMLWriter> w;
  w.Attach(raw);
  bool ok = w->StartDocument() && w->StartElement("Qels2Package") && w->WriteAttribute("type", msType.ToChar());
  if (ok && !mRequiredPacks.empty()) {
    ok = w->StartElement("RequiredPacks");
    for (const std::string& pack : mRequiredPacks) ok = ok && TextElement(w.get(), "ContentPack", pack);
    ok = ok && w->EndElement("RequiredPacks");
  }
  if (ok && !msGameVersion.empty()) ok = TextElement(w.get(), "GameVersion", msGameVersion);
  uint64 offset = 0;
  for (const sFile& f : mFiles) {
    if (!ok) break;
    const uint64 size = JQGetFileSize(cJQString(f.source.c_str()));
    if (sizes) sizes->push_back(size);
    ok = w->StartElement("PackagedFile") && TextElement(w.get(), "Name", FileNamePart(f.source)) &&
         TextElement(w.get(), "Length", std::to_string(size)) && TextElement(w.get(), "Type", f.type) &&
         TextElement(w.get(), "Crc", KVCheckValueText(f.check)) &&
         TextElement(w.get(), "Offset", std::to_string(offset)) && w->StartElement("Description") &&
         WriteCDataText(w.get(), f.description) && w->EndElement("Description");
    for (const auto& [language, text] : f.localized)
      ok = ok && w->StartElement("LocaleText") && w->WriteAttribute("language", language.c_str()) &&
           WriteCDataText(w.get(), text) && w->EndElement("LocaleText");
    ok = ok && w->EndElement("PackagedFile");
    offset += size;
  }
  ok = ok && w->EndElement("Qels2Package");
  if (!ok) return false;
  void* p = nullptr;
  // The finished text is reached through a second interface of the same writer. That reference is
  // separate and is released by hand, after the text has been copied to `out`.
  if (!w->QueryInterface(kIIDJQXMLStringBuffer, &p) || !p) return false;
  auto* buffer = static_cast<cIJQXMLStringBuffer*>(p);
  out.assign(buffer->GetText() ? buffer->GetText() : "", buffer->GetLength());
  buffer->Release();
  return true;
}

bool cKVPackageFileWriter::Write(bool replace) {
  const std::string target = msPath.ToChar();
  if (target.empty()) return false;
  std::string manifest;
  std::vector<uint64> sizes;
  if (!WriteManifest(manifest, &sizes)) return false;
  uint64 total = uint64(kKVPackageHeaderLength) + manifest.size();
  for (uint64 size : sizes) total += size;
  if (total > 0x7FFFFFFF) return false;  // the file layer's positions are 31 bits
  // An early refusal that spares the copying. A target that appears later is still kept, since
  // FinishTemporary then moves without replacing.
  if (!replace && JQFileExists(cJQString(target.c_str()))) return false;

  cJQRefPtr<cJQFile> out;
  std::string temporary;
  if (!OpenTemporaryBeside(target, out, temporary)) return false;
  const uint32 offset = uint32(kKVPackageHeaderLength + manifest.size());
  // Low byte first whatever the machine's own order, as Read puts it together again: 0x1234 is
  // stored as 34 12 00 00. The limit on the total above ensures that the offset fits in 32 bits.
  const uint8 d[4] = {uint8(offset), uint8(offset >> 8), uint8(offset >> 16), uint8(offset >> 24)};
  bool ok = out->Write(kKVPackageCreator, kKVPackageCreatorLength) && out->Write(d, 4) &&
            out->Write(manifest.data(), uint32(manifest.size()));
  std::vector<uint8> chunk;
  for (size_t i = 0; ok && i < mFiles.size(); ++i) {
    cJQRefPtr<cJQFile> source(new cJQFile(mFiles[i].source.c_str()));
    source->SetBufferSizes(0, 0);
    // A file that changed size since the manifest named it would misplace
    // every later file.
    ok = source->Open(kJQFileRead, kJQFileOpenExisting, kJQFileShareRead) && source->GetSize() == sizes[i];
    // No larger than the file needs. For an empty file the buffer is empty too and the loop below
    // doesn't run.
    chunk.resize(size_t(std::min<uint64>(sizes[i], kKVPackageCopyChunk)));
    for (uint64 left = sizes[i]; ok && left > 0;) {
      const uint32 n = uint32(std::min<uint64>(left, kKVPackageCopyChunk));
      ok = source->Read(chunk.data(), n) && out->Write(chunk.data(), n);
      left -= n;
    }
    if (source->IsOpen()) source->Close();
  }
  // Reached after a failed copy as well, because this call is what closes and removes the
  // temporary.
  return FinishTemporary(out, temporary, target, ok, replace);
}

// ---------------------------------------------------------------- manifest

namespace {

// Element names as numbers for the handler's switch. A name missing from ElementOf's table becomes
// kElOther: its text is dropped, but it still takes its place on the stack, so its children see
// the right parent.
enum eElement : sint32 {
  kElPackage = 0,
  kElRequiredPacks = 1,
  kElContentPack = 2,
  kElGameVersion = 3,
  kElPackagedFile = 4,
  kElName = 5,
  kElLength = 6,
  kElType = 7,
  kElCrc = 8,
  kElOffset = 9,
  kElAssetId = 10,
  kElDescription = 11,
  kElOther = 12,
  kElLocaleText = 13,
  kElLanguage = 14,
};

}  // namespace

// Fills a reader's lists from the manifest's events.
class cKVPackageManifestHandler final : public cJQXMLNullHandler {
 public:
  // The lists and the type are the reader's own, held by reference, so they have to outlive the
  // handler. What was collected before a refusal stays in them until Read clears it.
  cKVPackageManifestHandler(std::vector<cKVPackageFileReader::sEntry>& files, std::vector<std::string>& packs,
                            std::vector<std::string>& versions, cJQString& type, const std::string& language)
      : mFiles(files), mPacks(packs), mVersions(versions), mType(type), msLanguage(language) {}

  bool StartElement(const char* name, const char** attributes, sint32, sint32) override {
    // Past the deepest nesting a manifest has any use for, the elements are
    // no longer kept: the package is refused (see Read).
    if (++mnDepth > kMaxDepth) {
      mbBad = true;
      return true;
    }
    sOpen open;
    open.element = ElementOf(name);
    // Names and values alternate, ended by a null. They are copied because EndElement looks at
    // them only when the element closes.
    for (const char** a = attributes; a && a[0] && a[1]; a += 2) open.attributes[a[0]] = a[1];
    mStack.push_back(std::move(open));
    return true;
  }
  bool CharacterData(const char* bytes, sint32 length) override {
    if (mStack.empty() || length <= 0) return true;
    const sint32 e = mStack.back().element;
    // Text can arrive in several calls, so it is appended. Elements that only hold other elements
    // have no use for theirs, mostly the white space of the layout.
    if (e != kElPackage && e != kElRequiredPacks && e != kElPackagedFile && e != kElOther)
      mStack.back().text.append(bytes, size_t(length));
    return true;
  }
  // An element is evaluated at its end, when its text is complete. Once it is popped, the top of
  // the stack is its parent, which decides whether it counts: a "Name" or "Length" not directly
  // inside a "PackagedFile" is ignored.
  bool EndElement(const char*) override {
    // Counts down for each end, kept or not. At depth 257 the element has no stack entry and
    // nothing may be popped; at 256 it has one.
    if (mnDepth-- > kMaxDepth || mStack.empty()) return true;
    sOpen top = std::move(mStack.back());
    mStack.pop_back();
    const sint32 parent = mStack.empty() ? -1 : mStack.back().element;
    const bool inFile = parent == kElPackagedFile;
    switch (top.element) {
      case kElPackage: {
        auto it = top.attributes.find("type");
        if (it != top.attributes.end()) mType.AssignCString(it->second.c_str());
        break;
      }
      case kElContentPack:
        if (parent == kElRequiredPacks) mPacks.push_back(top.text);
        break;
      case kElGameVersion: {
        // The added comma closes the last version, so the number of commas is the number of
        // versions: "1.0,1.1" yields "1.0" and "1.1", and an empty text yields one empty version.
        std::string text = top.text + ",";
        // Each version costs many times its bytes (a comma alone makes one):
        // a list longer than any package has use for is refused.
        if (mVersions.size() + size_t(std::count(text.begin(), text.end(), ',')) > kMaxGameVersions) {
          mbBad = true;
          break;
        }
        for (size_t start = 0, comma; (comma = text.find(',', start)) != std::string::npos; start = comma + 1)
          mVersions.push_back(text.substr(start, comma - start));
        break;
      }
      case kElPackagedFile:
        // Also a file without any "Name": it would be extracted onto its folder.
        if (!KVIsPlainFileName(mEntry.name)) mbBad = true;
        mFiles.push_back(mEntry);
        // Without this, a file lacking a "Crc" or "Description" would take over that of the file
        // before it.
        mEntry = {};
        break;
      case kElName:
        if (inFile) {
          mEntry.name = top.text;
          // Tested here as well as at the end of the file: a second "Name" replaces the first, and
          // a bad first one still has to refuse the package.
          if (!KVIsPlainFileName(top.text)) mbBad = true;
        }
        break;
      case kElType:
        if (inFile) mEntry.type = top.text;
        break;
      case kElLength:
        if (inFile && !ParseUint32(top.text, mEntry.length)) mbBad = true;
        break;
      case kElOffset:
        if (inFile && !ParseUint32(top.text, mEntry.offset)) mbBad = true;
        break;
      case kElCrc:
        if (inFile) {
          // The words are cut from the end of the text: white space around
          // the digits (a manifest laid out on lines) would shift every one.
          const size_t begin = top.text.find_first_not_of(" \t\r\n");
          const std::string digits =
              begin == std::string::npos ? std::string()
                                         : top.text.substr(begin, top.text.find_last_not_of(" \t\r\n") + 1 - begin);
          mEntry.check = KVParseCheckValueText(digits.c_str());
          // Records that the element was there, even if it held no digits.
          mEntry.hasCheck = true;
        }
        break;
      case kElDescription:
        // Taken only while the description is empty, so a "LocaleText" in the wanted language that
        // came earlier is not overwritten; one that comes later replaces this text.
        if (inFile && mEntry.description.empty()) mEntry.description = top.text;
        break;
      case kElLocaleText:
        if (inFile && !msLanguage.empty()) {
          auto it = top.attributes.find("language");
          // The comparison is exact, letter case included: a reader set to "en" doesn't take
          // "en-US".
          if (it != top.attributes.end() && it->second == msLanguage) mEntry.description = top.text;
        }
        break;
      default:
        break;
    }
    return true;
  }

  // Once set it stays set for the life of the handler; Read stops feeding the parser when it sees
  // it.
  bool Bad() const { return mbBad; }

  // The format nests three deep (unknown elements may add some levels), and
  // a package names a few game versions.
  static constexpr uint32 kMaxDepth = 256;
  static constexpr size_t kMaxGameVersions = 4096;

 private:
  struct sOpen {
    sint32 element = kElOther;
    std::string text;
    std::map<std::string, std::string> attributes;
  };
  // Names have to match in letter case too. The table is built on the first call and then shared.
  static sint32 ElementOf(const char* name) {
    static const std::map<std::string, sint32> kNames = {
        {"Qels2Package", kElPackage}, {"RequiredPacks", kElRequiredPacks}, {"ContentPack", kElContentPack},
        {"GameVersion", kElGameVersion}, {"PackagedFile", kElPackagedFile}, {"Name", kElName},
        {"Length", kElLength}, {"Type", kElType}, {"Crc", kElCrc}, {"Offset", kElOffset},
        {"AssetId", kElAssetId}, {"Description", kElDescription}, {"LocaleText", kElLocaleText},
        {"language", kElLanguage}};
    auto it = kNames.find(name ? name : "");
    return it == kNames.end() ? kElOther : it->second;
  }

  std::vector<cKVPackageFileReader::sEntry>& mFiles;
  std::vector<std::string>& mPacks;
  std::vector<std::string>& mVersions;
  cJQString& mType;
  std::string msLanguage;
  std::vector<sOpen> mStack;
  cKVPackageFileReader::sEntry mEntry;
  // Counts the open elements including those beyond kMaxDepth, so it can be larger than the stack.
  uint32 mnDepth = 0;
  bool mbBad = false;
};

// ---------------------------------------------------------------- reader

cKVPackageFileReader::~cKVPackageFileReader() { ClosePackage(); }

bool cKVPackageFileReader::QueryInterface(uint32 iid, void** out) {
  if (iid != kIIDJQUnknown && iid != kClsidKVPackageFileReader) return false;
  *out = this;
  AddRef();
  return true;
}

// Gives back the reference taken in Read. The pointer is cleared, so a repeated call, such as the
// destructor's after ExtractAll, does nothing. The lists are left alone.
void cKVPackageFileReader::ClosePackage() {
  if (!mpFile) return;
  if (mpFile->IsOpen()) mpFile->Close();
  mpFile->Release();
  mpFile = nullptr;
}

// A different path drops the open file and the remembered result, so the next query reads the new
// package. Setting the same path again keeps both. The comparison has to come before the
// assignment.
bool cKVPackageFileReader::SetPath(const char* path) {
  const char* p = path ? path : "";
  if (std::strcmp(p, msPath.ToChar()) != 0) {
    mbReadDone = false;
    ClosePackage();
  }
  msPath.AssignCString(p);
  return *p != 0;
}

// Has to be called before the first query: the description is chosen while the manifest is parsed,
// and a remembered result is not parsed again for another language. An empty language is stored
// too, though the result is false, and selects the plain descriptions.
bool cKVPackageFileReader::SetLanguage(const char* language) {
  msLanguage.AssignCString(language ? language : "");
  return msLanguage.Length() != 0;
}

// Does its work once for a path and leaves the file open for ExtractTo and CopyHeadTo. A failure
// is remembered like a success, so later queries fail at once.
bool cKVPackageFileReader::Read() {
  if (mbReadDone) return mbReadResult;
  // Set before anything can fail, so each early return below leaves a remembered failure behind.
  mbReadDone = true;
  mbReadResult = false;
  // Nothing of an earlier package stays: a root without "type" has none.
  msType.AssignCString("");
  mEntries.clear();
  mRequiredPacks.clear();
  mGameVersions.clear();
  if (!mpFile) {
    mpFile = new cJQFile(msPath.ToChar());
    mpFile->AddRef();
  }
  if (!mpFile->IsOpen() && !mpFile->Open(kJQFileRead, kJQFileOpenExisting, kJQFileShareRead)) return false;
  mnFileSize = mpFile->GetSize();
  char creator[kKVPackageCreatorLength];
  uint8 d[4];
  if (mpFile->Seek(0) != 0 || !mpFile->Read(creator, kKVPackageCreatorLength) ||
      std::memcmp(creator, kKVPackageCreator, kKVPackageCreatorLength) != 0 || !mpFile->Read(d, 4))
    return false;
  mnDataOffset = uint32(d[0]) | uint32(d[1]) << 8 | uint32(d[2]) << 16 | uint32(d[3]) << 24;
  // The offset counts from the start of the file and includes the header. The lower bound keeps
  // the subtraction below from wrapping round, and the upper one keeps the manifest buffer from
  // outgrowing the file.
  if (mnDataOffset < kKVPackageHeaderLength || mnDataOffset > mnFileSize) return false;
  std::string manifest(mnDataOffset - kKVPackageHeaderLength, '\0');
  if (!manifest.empty() && !mpFile->Read(manifest.data(), uint32(manifest.size()))) return false;

  cIJQXMLReader* raw = nullptr;
  if (!JQCreateXMLReaderObject(kClsidJQXMLReader, kIIDJQXMLReader, reinterpret_cast<void**>(&raw)) || !raw)
    return false;
  cJQRefPtr<cIJQXMLReader> reader;
  reader.Attach(raw);
  cJQRefPtr<cKVPackageManifestHandler> handler(
      new cKVPackageManifestHandler(mEntries, mRequiredPacks, mGameVersions, msType, msLanguage.ToChar()));
  reader->SetContentHandler(handler.get());
  reader->SetCommentHandler(handler.get());
  reader->SetDefaultHandler(handler.get());
  reader->SetProcessingInstructionHandler(handler.get());
  reader->SetDeclarationHandlerB(handler.get());
  reader->SetEntityDeclHandler(handler.get());
  // The manifest goes to the parser in pieces, and a manifest the handler has
  // refused is not read further: the parser's own memory for open elements
  // stays within what one piece can open.
  constexpr size_t kPiece = 64 * 1024;
  // An empty manifest never enters the loop, so it has to count as failed from the start.
  bool parsed = !manifest.empty();
  for (size_t at = 0; parsed && at < manifest.size() && !handler->Bad(); at += kPiece) {
    const size_t n = std::min(kPiece, manifest.size() - at);
    // The last argument is true only for the piece that reaches the end: 150000 bytes go in as
    // 65536, 65536 and 18928, the third one marked final.
    parsed = reader->Parse(manifest.data() + at, uint32(n), at + n == manifest.size());
  }
  // Whatever the outcome, the reader is detached from the handler, which refers to this object's
  // lists, before both are let go.
  reader->SetContentHandler(nullptr);
  reader->SetCommentHandler(nullptr);
  reader->SetDefaultHandler(nullptr);
  reader->SetProcessingInstructionHandler(nullptr);
  reader->SetDeclarationHandlerB(nullptr);
  reader->SetEntityDeclHandler(nullptr);
  // A package without files counts as unreadable. The check below adds in 64 bits, because in 32
  // bits an offset of 4294967290 and a length of 10 would wrap to 4 and seem to fit.
  bool ok = parsed && !handler->Bad() && !mEntries.empty();
  // Every packaged file lies inside the package.
  for (const sEntry& e : mEntries)
    if (uint64(mnDataOffset) + e.offset + e.length > mnFileSize) ok = false;
  // All or nothing: the handler has been filling the lists directly, so a late failure has to
  // empty them again.
  if (!ok) {
    msType.AssignCString("");
    mEntries.clear();
    mRequiredPacks.clear();
    mGameVersions.clear();
  }
  mbReadResult = ok;
  return ok;
}

bool cKVPackageFileReader::GetFileCount(uint32& count) {
  if (!Read()) return false;
  count = uint32(mEntries.size());
  return true;
}

// Each output may be null if the caller doesn't want it. With a bad index or an unreadable package
// nothing is written.
bool cKVPackageFileReader::GetFileInfo(uint32 index, cIJQString* name, uint32* length, cIJQString* type,
                                       cIJQString* description, bool* hasCheck, uint32 check[4]) {
  if (!Read() || index >= mEntries.size()) return false;
  const sEntry& e = mEntries[index];
  if (name) name->AssignCString(e.name.c_str());
  if (length) *length = e.length;
  if (type) type->AssignCString(e.type.c_str());
  if (description) description->AssignCString(e.description.c_str());
  if (hasCheck) *hasCheck = e.hasCheck;
  if (check)
    for (int i = 0; i < 4; ++i) check[i] = e.check.words[i];
  return true;
}

bool cKVPackageFileReader::GetRequiredPackCount(uint32& count) {
  if (!Read()) return false;
  count = uint32(mRequiredPacks.size());
  return true;
}

bool cKVPackageFileReader::GetRequiredPack(uint32 index, cIJQString& out) {
  if (!Read() || index >= mRequiredPacks.size()) return false;
  out.AssignCString(mRequiredPacks[index].c_str());
  return true;
}

bool cKVPackageFileReader::GetGameVersionCount(uint32& count) {
  if (!Read()) return false;
  count = uint32(mGameVersions.size());
  return true;
}

bool cKVPackageFileReader::GetGameVersion(uint32 index, cIJQString& out) {
  if (!Read() || index >= mGameVersions.size()) return false;
  out.AssignCString(mGameVersions[index].c_str());
  return true;
}

// Keeps the path up to its last separator: "a/b/" stays whole, "a/b" gives "a/", and "b" alone is
// refused. The first folder given for a type stays; a later call for that type returns true but
// changes nothing.
bool cKVPackageFileReader::SetFolderForType(const char* type, const char* path) {
  if (!type || !*type || !path) return false;
  const std::string folder = FolderPart(path);
  if (folder.empty()) return false;
  mFolders.emplace(type, folder);
  return true;
}

bool cKVPackageFileReader::ExtractTo(const sEntry& entry, const std::string& destination) {
  // An existing file is never overwritten.
  if (JQFileExists(cJQString(destination.c_str()))) return true;
  cJQRefPtr<cJQFile> out;
  std::string temporary;
  if (!OpenTemporaryBeside(destination, out, temporary)) return false;
  if (mpFile) mpFile->SetBufferSizes(0, 0);
  // Manifest offsets count from the end of the manifest, so mnDataOffset is added. Seek returns
  // the position reached, and any other value than the one asked for is a failure.
  bool ok = mpFile && mpFile->IsOpen() && mpFile->Seek(sint32(mnDataOffset + entry.offset)) ==
                                               sint32(mnDataOffset + entry.offset);
  // The buffer only grows, up to one chunk, and is reused from file to file.
  if (mCopyBuffer.size() < std::min<uint32>(entry.length, kKVPackageCopyChunk))
    mCopyBuffer.resize(std::min<uint32>(entry.length, kKVPackageCopyChunk));
  for (uint32 left = entry.length; ok && left > 0;) {
    const uint32 n = std::min(left, kKVPackageCopyChunk);
    ok = mpFile->Read(mCopyBuffer.data(), n) && out->Write(mCopyBuffer.data(), n);
    left -= n;
  }
  return FinishTemporary(out, temporary, destination, ok, false);
}

// A path that ends in a separator names a folder and gets the packaged name added: "out/" and
// "a.dat" give "out/a.dat". Any other path is the destination itself.
bool cKVPackageFileReader::ExtractFile(uint32 index, const char* path) {
  if (!Read() || index >= mEntries.size() || !path) return false;
  std::string destination = path;
  if (FileNamePart(destination).empty()) destination += mEntries[index].name;
  return ExtractTo(mEntries[index], destination);
}

// Folders and destinations are checked for all files before the first is written, so those
// refusals leave nothing behind. If a copy fails later, the files already extracted stay.
bool cKVPackageFileReader::ExtractAll() {
  if (!Read()) return false;
  for (const sEntry& e : mEntries)
    if (!mFolders.count(e.type)) return false;
  // Two files bound for one destination (in any letter case): the second
  // would be taken for an existing file and left out, the whole reported done.
  std::set<std::string> destinations;
  for (const sEntry& e : mEntries)
    if (!destinations.insert(nJQWin::JQFoldName((mFolders[e.type] + e.name).c_str())).second) return false;
  bool ok = true;
  for (const sEntry& e : mEntries) {
    ok = ExtractTo(e, mFolders[e.type] + e.name);
    if (!ok) break;
  }
  // The next operation that needs the content opens and reads it again.
  ClosePackage();
  // With the file closed, the remembered success would no longer hold: ExtractTo would find no
  // open file, and CopyHeadTo would use a null pointer.
  mbReadDone = false;
  return ok;
}

// Copies the header and manifest without any contents, replacing an existing file. The stored
// offset then equals the size of the copy, so Read refuses the copy if an entry has a length above
// zero.
bool cKVPackageFileReader::CopyHeadTo(const char* path) {
  if (!Read() || !path || !*path) return false;
  std::vector<uint8> head(mnDataOffset);
  if (mpFile->Seek(0) != 0 || !mpFile->Read(head.data(), mnDataOffset)) return false;
  cJQRefPtr<cJQFile> out;
  std::string temporary;
  if (!OpenTemporaryBeside(path, out, temporary)) return false;
  return FinishTemporary(out, temporary, path, out->Write(head.data(), mnDataOffset), true);
}

// Both factories return the base interface; QueryInterface with the matching class id leads to the
// object itself.
cIJQUnknown* KVNewPackageFileWriter() { return new cKVPackageFileWriter(); }
cIJQUnknown* KVNewPackageFileReader() { return new cKVPackageFileReader(); }
