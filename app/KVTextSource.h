#pragma once
// The tool's own texts in readable form, turned into the text lists ('STR#'
// records) of its text package at build time.
//
// Source form, one statement a line; blank lines and lines starting with '#'
// are skipped:
//   list <group> <number> <name>   starts a text list: group in hexadecimal
//                                  (with 0x), list number in decimal, the rest
//                                  of the line is the list's name
//   <entry> = <text>               entry number (1 and up) of the current list
//                                  and its English text; "\n" is a line break,
//                                  "\t" a tab, "\\" a backslash
#include <string>
#include <vector>

#include "framework/core/JQTypes.h"

struct sKVTextSourceList {
  uint32 mnGroup = 0;
  uint16 mnNumber = 0;
  std::string msName;
  std::vector<std::pair<uint16, std::string>> mEntries;  // entry number, text
};

// Parses the source; false with a message naming the line on the first fault
// (unknown statement, bad number, entry outside a list, repeated list or
// entry, bad escape). Nothing is kept on failure.
bool KVParseTextSource(const std::string& text, std::vector<sKVTextSourceList>& out, std::string& error);

// The text lists as package records: key {'STR#', group, list number, 0} and
// the record bytes of the text list.
struct sKVTextRecord {
  uint32 mnGroup = 0;
  uint32 mnInstance = 0;
  std::string mBytes;
};
bool KVBuildTextRecords(const std::vector<sKVTextSourceList>& lists, std::vector<sKVTextRecord>& out);

// Writes the package of the source's lists: built beside the target and moved
// over it once complete, so a failed build leaves no partial package.
bool KVWriteTextPackage(const std::vector<sKVTextSourceList>& lists, const std::string& path, std::string& error);
