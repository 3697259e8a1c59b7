#pragma once
// The program's command line as a list of words. A word that begins with one
// of the switch prefixes '/', '-' or '\' is a switch ("-name") or an option
// ("-name:value"); names are matched without regard to case.
#include <vector>

#include "framework/core/JQString.h"
#include "framework/core/JQTypes.h"
#include "framework/core/JQUnknown.h"

constexpr uint32 kIIDJQCommandLine = 0xA31E539C;

struct sJQFrameWorkPlugins;

class cJQCommandLine : public cIJQUnknown {
 public:
  cJQCommandLine();
  // The whole text is kept exactly as passed; the words are parsed from it.
  explicit cJQCommandLine(const char* text);
  // Words given one by one (as a program receives them), taken as they are.
  cJQCommandLine(int count, const char* const* words);
  cJQCommandLine(const cJQCommandLine& other);
  cJQCommandLine& operator=(const cJQCommandLine& other);

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override;
  uint32 Release() override;

  virtual sint32 GetWordCount();
  // The empty string's characters for an index outside the list.
  virtual const char* GetWordChars(sint32 index);
  virtual bool GetCommandLine(cIJQString& out);
  virtual sint32 FindWord(const cIJQString& text, bool caseSensitive);
  // An empty text matches the first non-empty word.
  virtual sint32 FindWordContaining(const cIJQString& text, bool caseSensitive);
  // The value of the first word "<prefix><name>:<value>" (value not empty).
  // With stripQuotes a value between quotes (double or single, in any pairing)
  // loses them. `out` is untouched when no word qualifies.
  virtual bool GetOptionValue(const cIJQString& name, cIJQString& out, bool stripQuotes);
  virtual bool HasOption(const cIJQString& name);
  // The value glued to a one-letter switch ("-ofile"); a bare "-o" gives true
  // and leaves `out` unchanged. Only double quotes are stripped.
  virtual bool GetSwitchValue(char letter, cIJQString& out, bool stripQuotes);
  virtual sint32 FindSwitch(const cIJQString& name, sint32 start);
  virtual sint32 FindSwitchLetter(char letter, sint32 start);
  // Inserts one word unchanged (it may hold blanks) and rebuilds the text.
  virtual bool InsertWord(const cIJQString& text, sint32 position);
  // An index past the end removes the last word; a negative index or an
  // empty list changes nothing.
  virtual bool RemoveWord(sint32 index);
  virtual ~cJQCommandLine();
  virtual const cJQString& GetWord(sint32 index);

  static void Parse(const char* text, std::vector<cJQString>& words);
  // Words holding a blank, tab or line feed are put between double quotes;
  // words are joined by one blank.
  static void RebuildText(const std::vector<cJQString>& words, cJQString& out);
  // Makes word 0 the program's full path (the module file name when `path` is
  // null): it replaces a first word that names the same program, else it is
  // put in front.
  static void SetProgramPath(cJQCommandLine& commandLine, const char* path);
  // The last position at or before `start` (-1: the end) whose character is in
  // `set`, or -1.
  static sint32 FindLastOf(const cJQString& text, const char* set, sint32 start);

  const std::vector<cJQString>& GetWords() const { return mWords; }

 private:
  uint32 mnRefCount = 0;
  std::vector<cJQString> mWords;
  cJQString msText;
  cJQString msEmpty;
};

// Fills the framework's command-line entries (copy, destroy, program path).
void JQFillCommandLinePlugins(sJQFrameWorkPlugins& plugins);
