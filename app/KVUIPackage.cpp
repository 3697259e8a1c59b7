/*
 * Builds a resource package from a folder tree of UI scripts, pictures and text sources. The files
 * are listed, sorted and checked by extension; a script or picture becomes one record keyed by its
 * folder and file name, while a .uitext file gives a record for each list, keyed by its contents.
 * Repeated keys are then refused across the whole tree. The first fault ends the build with a
 * message and an empty result, and KVWriteUIPackage writes the file only after a complete build.
 */
#include "app/KVUIPackage.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/KVTextSource.h"
#include "framework/core/JQString.h"
#include "framework/util/JQTagTokenizer.h"
#include "persist/KVStringSet.h"
#include "ui/script/JQWinScriptKeys.h"
#include "ui/script/JQWinScriptMgr.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32 kUIImageType = 0x856DDBAC;

bool ReadFile(const fs::path& path, std::string& out) {
  // Binary mode keeps line ends and zero bytes as they are, which the pictures need. An empty file
  // succeeds with an empty string, because the failed insertion marks the string stream and not
  // the file stream.
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream text;
  text << in.rdbuf();
  out = text.str();
  return !in.bad();
}

// Up to eight hexadecimal digits (an optional 0x first) that make up the
// whole text (`whole`) or its beginning up to '_' (file names).
bool HexName(const std::string& text, bool whole, uint32& out) {
  // "0x1F_icon" starts at index 2, reads 1 and F as 1 * 16 + 15 = 31 and stops at '_', which is
  // accepted for a file name but not when the whole text must match.
  size_t i = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') ? 2 : 0;
  const size_t start = i;
  uint64 value = 0;
  while (i < text.size() && std::isxdigit(static_cast<unsigned char>(text[i]))) {
    const char c = char(std::tolower(static_cast<unsigned char>(text[i])));
    value = value * 16 + uint64(c <= '9' ? c - '0' : c - 'a' + 10);
    ++i;
  }
  const size_t digits = i - start;
  // A long run of digits could overflow the value, but more than eight are refused before it is
  // used. Leading zeros count as digits.
  if (digits == 0 || digits > 8) return false;
  if (whole ? i != text.size() : (i != text.size() && text[i] != '_')) return false;
  out = uint32(value);
  return true;
}

// Reads a script as the script manager does (its tag table below, the
// keyword dictionary pushed while a record tag is open) without making any
// window: false on a syntax error.
class cSyntaxCheck final : public cIJQTagHandler {
 public:
  explicit cSyntaxCheck(cJQTagAttributeMap* dictionary) : mpDictionary(dictionary) {}
  bool QueryInterface(uint32 iid, void** out) override {
    if (iid != kIIDJQTagHandler) return false;
    *out = static_cast<cIJQTagHandler*>(this);
    return true;
  }
  // The count is fixed because the object lives on the stack of ScriptReads and must not be
  // deleted by a Release.
  uint32 AddRef() override { return 1; }
  uint32 Release() override { return 1; }
  void BeginTag(cJQTagTokenizer* tokenizer, uint32 tag) override {
    // The flag allows one outstanding push: a record tag inside another pushes nothing, and the
    // next end tag of whatever kind pops.
    if (tag != kJQWinLegacyFormatClassID || mbPushed) return;
    // Stores the result of the push, so that Pop takes off only what was really put on.
    mbPushed = tokenizer->PushSymbols(mpDictionary);
  }
  void EndTag(cJQTagTokenizer* tokenizer, uint32) override { Pop(tokenizer); }
  void Attribute(cJQTagTokenizer*, uint32, cIJQUnknown*) override {}
  void Pop(cJQTagTokenizer* tokenizer) {
    if (mbPushed) tokenizer->PopSymbols();
    mbPushed = false;
  }

 private:
  cJQTagAttributeMap* mpDictionary;
  bool mbPushed = false;
};

bool ScriptReads(const std::string& text) {
  cJQRefPtr<cJQWinScriptMgr> manager(new cJQWinScriptMgr());
  cJQTagTokenizer* tokenizer = manager->GetTokenizer();
  cJQRefPtr<cJQTagAttributeMap> dictionary;
  dictionary.Attach(JQWinScriptBuildDictionary());
  if (!tokenizer || !dictionary) return false;
  cSyntaxCheck check(dictionary.get());
  tokenizer->SetHandler(&check);
  const bool ok = tokenizer->ParseMarkup(text.c_str());
  // A script that breaks off inside a record tag leaves the dictionary pushed. It is popped, and
  // the handler detached, while the local checker and the dictionary still exist.
  check.Pop(tokenizer);
  tokenizer->SetHandler(nullptr);
  return ok;
}

}  // namespace

bool KVBuildUIPackageRecords(const std::string& folder, std::vector<sKVPackageRecord>& out, std::string& error) {
  out.clear();
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    error = folder + ": not a folder";
    return false;
  }
  std::vector<fs::path> files;
  // An error while listing ends the loop through ec and is reported after it. The status queries
  // inside use their own error codes, so a dead link is not mistaken for a failed listing.
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    // Folders are walked. A link to a folder (which is not walked), a link to
    // nothing and anything else that is not a file would be left out unseen:
    // each is an error.
    std::error_code own;
    // symlink_status does not follow links, so a linked folder is not skipped here; status below
    // does follow, finds a folder instead of a file, and the error is reached. A link to a plain
    // file is accepted.
    if (fs::is_directory(it->symlink_status(own))) continue;
    std::error_code target;
    if (fs::is_regular_file(it->status(target))) {
      files.push_back(it->path());
      continue;
    }
    error = it->path().string() + ": not a plain file (a link to nothing, a linked folder or a special file)";
    return false;
  }
  if (ec) {
    error = folder + ": cannot be listed";
    return false;
  }
  // The directory iterator promises no order; sorting makes the order of the records, and the
  // fault that is reported first, repeatable.
  std::sort(files.begin(), files.end());
  std::vector<sKVPackageRecord> records;
  for (const fs::path& file : files) {
    const std::string name = file.string();
    const std::string extension = file.extension().string();
    std::string bytes;
    if (!ReadFile(file, bytes)) {
      error = name + ": cannot read";
      return false;
    }
    // Handled before the path check below, since the keys come from the text: such a file may have
    // any name and lie at any depth.
    if (extension == ".uitext") {
      std::vector<sKVTextSourceList> lists;
      std::vector<sKVTextRecord> texts;
      if (!KVParseTextSource(bytes, lists, error)) {
        error = name + ": " + error;
        return false;
      }
      if (!KVBuildTextRecords(lists, texts)) {
        error = name + ": a text list cannot be written";
        return false;
      }
      for (sKVTextRecord& t : texts) records.push_back({{kTypeTextList, t.mnGroup, t.mnInstance, 0}, std::move(t.mBytes)});
      continue;
    }
    uint32 group = 0, instance = 0;
    // The file must lie exactly one folder below the root, as in ui/499DB772/14416190_frame.png,
    // which gives group 0x499DB772 and instance 0x14416190. Comparing the real directories instead
    // of their spelling lets "./ui" match "ui".
    const bool named = fs::equivalent(file.parent_path().parent_path(), folder, ec);
    if (!named || !HexName(file.parent_path().filename().string(), true, group) ||
        !HexName(file.stem().string(), false, instance)) {
      error = name + ": not <group>/<instance>[_name] in hexadecimal";
      return false;
    }
    if (extension == ".ui") {
      if (!ScriptReads(bytes)) {
        error = name + ": the script has a syntax error";
        return false;
      }
      records.push_back({{0, group, instance, 0}, std::move(bytes)});
    } else if (extension == ".png") {
      // Only the signature is compared; the rest of the picture goes into the record unchecked.
      if (bytes.size() < 8 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) {
        error = name + ": not a PNG image";
        return false;
      }
      records.push_back({{kUIImageType, group, instance, 0}, std::move(bytes)});
    } else if (extension == ".bmp") {
      // The form the resource manager's image factory reads (the pictures
      // the program loads as image resources, not through the UI scripts).
      if (bytes.size() < 2 || bytes.compare(0, 2, "BM") != 0) {
        error = name + ": not a BMP image";
        return false;
      }
      // Shares its type with .png, so a .png and a .bmp of the same group and instance collide in
      // the check below.
      records.push_back({{kUIImageType, group, instance, 0}, std::move(bytes)});
    } else {
      error = name + ": unknown kind of file (.ui, .png, .bmp or .uitext)";
      return false;
    }
  }
  // Compares each pair once. Different names can meet in one key: 10_a.ui and 0x10_b.ui in the
  // same folder both give instance 0x10. Lists repeated across two .uitext files also show up only
  // here, as the parser sees one file at a time.
  for (size_t i = 0; i < records.size(); ++i)
    for (size_t j = i + 1; j < records.size(); ++j)
      if (records[i].key == records[j].key) {
        error = folder + ": two files give the same resource key";
        return false;
      }
  out = std::move(records);
  return true;
}

bool KVWriteUIPackage(const std::string& folder, const std::string& path, std::string& error) {
  std::vector<sKVPackageRecord> records;
  // The message is already set by the failed build, so it is passed on unchanged.
  if (!KVBuildUIPackageRecords(folder, records, error)) return false;
  if (!KVWriteNewPackageFile(path, records)) {
    error = "cannot write " + path;
    return false;
  }
  return true;
}
