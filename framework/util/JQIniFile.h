#pragma once
// Ini files: "[section]" headers and "key = value" lines, read and edited in
// place through a buffered file object. An index of where each section starts
// serves the edits; value lookups are answered from a parsed table of the
// file's sections and keys. The table is made again after a change through any
// ini object of the program, and when the file on disk has another size,
// modification time or identity (asked at most every 2 ms, so an edit by
// another program is seen from then on).
//
// Reading: a UTF-8 byte order mark at the start of the file is no part of the
// first line; lines end at any run of CR and LF; leading blanks are ignored; a
// header is a line starting with '[' whose first ']' stands at index 2 or
// later; ';' starts a comment line; a key ends at the first '='. Section names
// and keys match without regard to case; the first of duplicate sections and
// keys wins. Writing: "[%s]" and "%s = %s", every line ended by CR LF.
#include <map>
#include <memory>
#include <vector>

#include "framework/core/JQString.h"
#include "framework/core/JQTypes.h"
#include "framework/util/JQDataFolderIds.h"
#include "framework/util/JQFile.h"

class cJQCommandLine;

struct cJQStringPair {
  cJQString msFirst;
  cJQString msSecond;
};

// Called per entry (EnumerateSection) or per section name with an empty value
// (EnumerateSections).
using tJQIniCallback = void (*)(const cIJQString& key, const cIJQString& value, void* userData);

class cJQIniFile {
 public:
  cJQIniFile();
  explicit cJQIniFile(const char* path);
  virtual ~cJQIniFile();
  cJQIniFile(const cJQIniFile&) = delete;
  cJQIniFile& operator=(const cJQIniFile&) = delete;

  virtual const cJQString& GetFileName();
  // Closes first when the file is open or the index is valid; the name
  // reaches the file object when the file is next opened.
  virtual void SetFileName(const char* path);
  // No new reference.
  virtual cIJQFile* GetFileObject();
  // Null makes a fresh file object with the ini file's name.
  virtual bool SetFileObject(cIJQFile* file);
  // Closes the file and drops the section index. True.
  virtual bool CloseFile();

  virtual bool GetValue(const char* section, const char* key, cIJQString& out);
  // "%ld" of the value: true when one number was read.
  virtual bool GetInt(const char* section, const char* key, sint32& out);
  // Decodes at most 2 x capacity hex digits; the number of bytes, 0 on a bad
  // digit or an odd-length value.
  virtual uint32 GetBinary(const char* section, const char* key, void* buffer, uint32 capacity);
  // Like GetBinary into a new buffer (free it with std::free); out becomes null
  // on a bad value and stays untouched when the key is missing.
  virtual uint32 GetBinaryAlloc(const char* section, const char* key, uint8*& out);
  // Creates the file, appends a new section, appends or inserts a new key, or
  // rewrites the line of an existing key. Texts holding a line end, a section
  // name holding ']' and a key holding '=' cannot be stored and give false.
  virtual bool SetValue(const char* section, const char* key, const char* value);
  virtual bool SetInt(const char* section, const char* key, sint32 value);
  // Upper-case hex, two digits per byte.
  virtual bool SetBinary(const char* section, const char* key, const void* bytes, uint32 length);
  // Entries with a non-empty key and value, keys in their own case, in file order.
  virtual bool EnumerateSection(const char* section, tJQIniCallback callback, void* userData);
  // Every section, in the order of the lower-cased names, in its first case.
  virtual bool EnumerateSections(tJQIniCallback callback, void* userData);
  virtual bool HasSection(const char* section);
  // Off: the file is closed and the index dropped after every operation.
  virtual bool SetKeepOpen(bool keepOpen);
  virtual bool BuildIndex(bool forWriting);
  // One line without its line end; the position is left at the next
  // non-empty line. False at the end of the file.
  virtual bool ReadLine(cJQString& line);
  // Reading: shared for reading. Writing: read and write, created when
  // missing, not shared. A file held by another writer is waited for about
  // three seconds.
  virtual bool OpenFile(bool forWriting);

 protected:
  // Finds the section's first entry line: seeks to the section and reads its
  // header. False when the section is unknown or its header cannot be read.
  bool SeekToSection(const char* section);
  void FinishOperation();
  bool WriteText(const cJQString& text);
  // GetValue from the parsed table: false when the table cannot be had (the
  // file object names no file on disk), and the lookup runs on the file.
  bool LookupParsed(const char* section, const char* key, cIJQString& out, bool& found);
  bool ParseTable();

  cJQString msFileName;
  bool mbKeepOpen = true;
  bool mbIndexValid = false;
  std::map<cJQString, uint32> mSectionIndex;
  std::map<cJQString, cJQString> mSectionNames;
  cIJQFile* mpFile = nullptr;
  bool mbOpenedForWriting = false;
  struct sParsedTable;
  std::unique_ptr<sParsedTable> mpParsed;
};

// The program's own ini file: sections are looked up first under the names
// "<context>-<section>" for each context, then plainly; "%GameDataDir%" in
// values becomes the application-root data folder.
class cKVContextIniFile : public cJQIniFile {
 public:
  // The contexts are `context` (when given), then the pieces of the command
  // line's "iniContext" option split at ';' (the framework's command line when
  // none is given).
  cKVContextIniFile(const char* path, const char* context, const cJQCommandLine* commandLine = nullptr);
  ~cKVContextIniFile() override;

  bool GetValue(const char* section, const char* key, cIJQString& out) override;
  bool EnumerateSection(const char* section, tJQIniCallback callback, void* userData) override;
  bool HasContextSection(const char* section);

  const std::vector<cJQString>& GetContexts() const { return mContexts; }

 private:
  std::vector<cJQString> mContexts;
};

// The lookup the context ini file expands "%GameDataDir%" with (the
// application-root folder, kDataFolderAppRoot). The owner of the data-folder table installs
// the lookup; without one the text stays as it is.
using tJQDataFolderPathFunction = bool (*)(uint32 folderId, cIJQString& out);
void JQSetDataFolderPathFunction(tJQDataFolderPathFunction function);
