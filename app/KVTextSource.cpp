/*
 * Turns readable text-list source into string-set records and writes them as a package. Parsing
 * and writing are separate calls: the caller passes the lists from KVParseTextSource to
 * KVWriteTextPackage, which has KVBuildTextRecords serialise them first. The parser and the record
 * builder work on a local vector and move it to the caller's only at the end, so a failure leaves
 * the caller's lists or records as they were.
 */
#include "app/KVTextSource.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>

#include "framework/core/JQUnknown.h"
#include "framework/util/JQMemoryStream.h"
#include "persist/KVNewPackageFile.h"
#include "persist/JQResourceKey.h"
#include "persist/KVStringSet.h"

namespace {

std::string Trim(const std::string& s) {
  // The carriage return counts as a blank because getline removes only the line feed; without it,
  // lines of a CRLF file would keep a stray character at the end.
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

bool ParseUnsigned(const std::string& text, int base, unsigned long long limit, unsigned long long& out) {
  // Signs are refused here because strtoull accepts them and would turn "-1" into a huge positive
  // number.
  if (text.empty() || text[0] == '-' || text[0] == '+') return false;
  const char* start = text.c_str();
  if (base == 16) {
    if (text.size() < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return false;
    start += 2;
  }
  char* end = nullptr;
  errno = 0;
  unsigned long long v = strtoull(start, &end, base);
  // Four separate failures: overflow (errno), no digits at all, text left over as in "12a", and a
  // value above the limit. The output is written only when none applies.
  if (errno != 0 || end == start || *end != 0 || v > limit) return false;
  out = v;
  return true;
}

bool Unescape(const std::string& in, std::string& out) {
  out.clear();
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '\\') {
      out += in[i];
      continue;
    }
    // Steps on to the character after the backslash; a backslash that ends the text has nothing to
    // escape and is an error. The four characters a\nb come out as three, with a line break in the
    // middle.
    if (++i == in.size()) return false;
    switch (in[i]) {
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case '\\': out += '\\'; break;
      default: return false;
    }
  }
  return true;
}

}  // namespace

bool KVParseTextSource(const std::string& text, std::vector<sKVTextSourceList>& out, std::string& error) {
  std::vector<sKVTextSourceList> lists;
  std::set<std::pair<uint32, uint16>> seenLists;
  // Holds the entry numbers of the current list only and is emptied at each list statement, so
  // entry 5 may occur in two lists but not twice in one.
  std::set<uint16> seenEntries;
  std::istringstream in(text);
  std::string line;
  // Skipped lines are counted too, so the number in a message matches the line in the source.
  for (uint32 number = 1; std::getline(in, line); ++number) {
    auto fail = [&](const char* what) {
      error = "line " + std::to_string(number) + ": " + what;
      return false;
    };
    const std::string body = Trim(line);
    if (body.empty() || body[0] == '#') continue;
    // A bare "list" has lost its trailing blank in Trim, so it does not match here and is reported
    // as neither a list nor an entry.
    if (body.compare(0, 5, "list ") == 0) {
      std::istringstream words(body.substr(5));
      std::string group, list;
      words >> group >> list;
      std::string name;
      std::getline(words, name);
      unsigned long long g = 0, n = 0;
      if (!ParseUnsigned(group, 16, 0xFFFFFFFFull, g)) return fail("the group is not a hexadecimal number (0x...)");
      if (!ParseUnsigned(list, 10, 0xFFFF, n)) return fail("the list number is not a number from 0 to 65535");
      // Group and number together identify a list; the same number may appear in different groups.
      if (!seenLists.insert({uint32(g), uint16(n)}).second) return fail("the list is given twice");
      sKVTextSourceList l;
      l.mnGroup = uint32(g);
      l.mnNumber = uint16(n);
      l.msName = Trim(name);
      lists.push_back(std::move(l));
      seenEntries.clear();
      continue;
    }
    // The first '=' divides the line, so the text may contain more of them: "3 = a=b" is entry 3
    // with the text "a=b".
    const size_t eq = body.find('=');
    if (eq == std::string::npos) return fail("neither a list nor an entry");
    unsigned long long entry = 0;
    // Zero passes ParseUnsigned, which has no lower bound, so it is refused separately.
    if (!ParseUnsigned(Trim(body.substr(0, eq)), 10, kMaxTextListEntries, entry) || entry == 0)
      return fail("the entry number is not a number from 1 to 32767");
    if (lists.empty()) return fail("an entry before the first list");
    if (!seenEntries.insert(uint16(entry)).second) return fail("the entry is given twice");
    std::string value;
    // Trimming comes before unescaping: real blanks at the ends are dropped, while a tab written
    // as \t there survives.
    if (!Unescape(Trim(body.substr(eq + 1)), value)) return fail("unknown escape (\\n, \\t and \\\\ are known)");
    lists.back().mEntries.emplace_back(uint16(entry), std::move(value));
  }
  out = std::move(lists);
  return true;
}

bool KVBuildTextRecords(const std::vector<sKVTextSourceList>& lists, std::vector<sKVTextRecord>& out) {
  std::vector<sKVTextRecord> records;
  for (const sKVTextSourceList& list : lists) {
    cJQRefPtr<cKVStringSet> set(new cKVStringSet());
    set->SetName(cJQString(list.msName.c_str()));
    for (const auto& entry : list.mEntries) set->SetString(cJQString(entry.second.c_str()), entry.first, 0);
    cJQRefPtr<cJQMemoryStream> stream(new cJQMemoryStream());
    if (!set->WriteRecord(*stream) || stream->HasError()) return false;
    sKVTextRecord r;
    r.mnGroup = list.mnGroup;
    r.mnInstance = list.mnNumber;
    // The bytes are copied with their length because the stream is released at the end of this
    // pass and the record may contain zero bytes.
    r.mBytes.assign(reinterpret_cast<const char*>(stream->GetData()), stream->GetSize());
    records.push_back(std::move(r));
  }
  out = std::move(records);
  return true;
}

bool KVWriteTextPackage(const std::vector<sKVTextSourceList>& lists, const std::string& path, std::string& error) {
  std::vector<sKVTextRecord> records;
  if (!KVBuildTextRecords(lists, records)) {
    error = "a text list cannot be written";
    return false;
  }
  std::vector<sKVPackageRecord> packageRecords;
  for (sKVTextRecord& r : records) packageRecords.push_back({{kTypeTextList, r.mnGroup, r.mnInstance, 0}, std::move(r.mBytes)});
  if (!KVWriteNewPackageFile(path, packageRecords)) {
    error = "cannot write " + path;
    return false;
  }
  return true;
}
