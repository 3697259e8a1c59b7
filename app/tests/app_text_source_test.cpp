// The tool's text source: its reader, the texts the program relies on, and
// the packed texts, scripts, pictures and font styles the build makes.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <tuple>

#include "app/KVApplication.h"
#include "app/KVTextSource.h"
#include "app/KVToolTipMgr.h"
#include "app/screens/KVImageImportDialog.h"
#include "app/screens/KVMainWindow.h"
#include "app/screens/KVScriptDialog.h"
#include "app/screens/KVWebServiceDialog.h"
#include "net/exchange/KVWebProtocol.h"
#include "pattern/KVPatternBuild.h"
#include "pattern/KVPatternExport.h"
#include "pattern/KVPatternHelpers.h"
#include "pattern/screens/KVPatternListWindow.h"
#include "pattern/screens/KVPatternWindow.h"
#include "persist/JQDBPackageFile.h"
#include "persist/KVResourceFile.h"
#include "persist/KVStringSet.h"
#include "ui/controls/JQWinControlsIf.h"
#include "ui/controls/JQWinGenTitleBar.h"
#include "ui/script/JQWinScriptIf.h"

namespace {

// The parsed lists feed the record builder in the second half, so the same source is checked both
// as text entries and as packed bytes.
TEST(KVTextSource, ReadsListsEntriesAndEscapes) {
  // In this literal a doubled backslash is one character in the source text, so the parser sees a
  // backslash and an n in entry 15 and two backslashes in entry 8. The stray spaces, the blank
  // line and the mixed-case hex digits are part of what is tested.
  const std::string source =
      "# comment\n"
      "\n"
      "list 0x7FFFBB23 4 Start messages \n"
      "  15 =  Not found.\\nTry again.  \n"
      "8 = 50\\\\50 %s\n"
      "list 0x7f8760bb 8\n"
      "3 = a = b\n";
  std::vector<sKVTextSourceList> lists;
  std::string error;
  ASSERT_TRUE(KVParseTextSource(source, lists, error)) << error;
  ASSERT_EQ(lists.size(), 2u);
  EXPECT_EQ(lists[0].mnGroup, 0x7FFFBB23u);
  EXPECT_EQ(lists[0].mnNumber, 4);
  EXPECT_EQ(lists[0].msName, "Start messages");
  ASSERT_EQ(lists[0].mEntries.size(), 2u);
  // Entry 15 stays ahead of entry 8: the parser keeps the order of the source and does not sort by
  // number. Spaces around the text are dropped, and the escaped n becomes a real line break.
  EXPECT_EQ(lists[0].mEntries[0], (std::pair<uint16, std::string>(15, "Not found.\nTry again.")));
  // Two backslashes in the source give one in the text, while the "%s" passes through untouched
  // for the code that fills it in later.
  EXPECT_EQ(lists[0].mEntries[1], (std::pair<uint16, std::string>(8, "50\\50 %s")));
  EXPECT_EQ(lists[1].mnGroup, 0x7F8760BBu);
  EXPECT_EQ(lists[1].msName, "");
  // Only the first '=' separates number from text, so a text may itself contain one.
  EXPECT_EQ(lists[1].mEntries[0].second, "a = b");

  std::vector<sKVTextRecord> records;
  ASSERT_TRUE(KVBuildTextRecords(lists, records));
  ASSERT_EQ(records.size(), 2u);
  // The group of the list becomes the group of the record and the list number its instance, which
  // is how PackedText looks a list up again.
  EXPECT_EQ(records[0].mnGroup, 0x7FFFBB23u);
  EXPECT_EQ(records[0].mnInstance, 4u);
  // 64-byte name, then form 0xFFFD and the count of texts.
  ASSERT_GT(records[0].mBytes.size(), 68u);
  EXPECT_EQ(records[0].mBytes.substr(0, 14), "Start messages");
  // The 16-bit form is stored low byte first, so 0xFFFD appears as FD and then FF.
  EXPECT_EQ(uint8(records[0].mBytes[64]), 0xFD);
  EXPECT_EQ(uint8(records[0].mBytes[65]), 0xFF);
  EXPECT_EQ(uint8(records[0].mBytes[66]), 15);  // entries 1 to 15, the gaps empty
}

TEST(KVTextSource, FaultsNameTheLineAndKeepNothing) {
  // Several cases sit just outside a limit: 0x1FFFFFFFF needs 33 bits and does not fit a 32-bit
  // group, 65536 is one above the largest list number, and 0 and 32768 lie on either side of the
  // entry range 1 to 32767.
  struct sCase {
    const char* source;
    const char* error;
  } const cases[] = {
      {"1 = before a list\n", "line 1: an entry before the first list"},
      {"list 7FFFBB23 4\n", "line 1: the group is not a hexadecimal number (0x...)"},
      {"list 0x1FFFFFFFF 4\n", "line 1: the group is not a hexadecimal number (0x...)"},
      {"list 0x1 65536\n", "line 1: the list number is not a number from 0 to 65535"},
      {"list 0x1 4\nlist 0x1 4\n", "line 2: the list is given twice"},
      {"list 0x1 4\n\n0 = zero\n", "line 3: the entry number is not a number from 1 to 32767"},
      {"list 0x1 4\n-1 = minus\n", "line 2: the entry number is not a number from 1 to 32767"},
      {"list 0x1 4\n32768 = big\n", "line 2: the entry number is not a number from 1 to 32767"},
      {"list 0x1 4\n2 = a\n2 = b\n", "line 3: the entry is given twice"},
      {"list 0x1 4\n2 = bad \\q escape\n", "line 2: unknown escape (\\n, \\t and \\\\ are known)"},
      {"list 0x1 4\n2 = ends in \\\n", "line 2: unknown escape (\\n, \\t and \\\\ are known)"},
      {"list 0x1 4\njust words\n", "line 2: neither a list nor an entry"},
  };
  for (const auto& c : cases) {
    // The list starts with one element so that the size check below notices both a parser that
    // clears its output and one that appends lists read before the fault.
    std::vector<sKVTextSourceList> lists(1);
    std::string error;
    EXPECT_FALSE(KVParseTextSource(c.source, lists, error)) << c.source;
    EXPECT_EQ(error, c.error) << c.source;
    EXPECT_EQ(lists.size(), 1u) << "kept on failure: " << c.source;
  }
  // The same entry number in two lists is fine.
  std::vector<sKVTextSourceList> lists;
  std::string error;
  // Duplicates are judged within one list, so entry 2 may occur under list 4 and again under list
  // 5.
  EXPECT_TRUE(KVParseTextSource("list 0x1 4\n2 = a\nlist 0x1 5\n2 = b\n", lists, error)) << error;
}

// The shipped source: the texts the program's own code fills in or turns into
// folder names have the form that code needs.
TEST(KVTextSource, ShippedTextsFitTheirUse) {
  // Binary mode hands the parser the bytes as they are stored, without any translation of line
  // ends.
  std::ifstream in(KV_TEXT_SOURCE, std::ios::binary);
  ASSERT_TRUE(in) << KV_TEXT_SOURCE;
  std::stringstream text;
  text << in.rdbuf();
  std::vector<sKVTextSourceList> lists;
  std::string error;
  ASSERT_TRUE(KVParseTextSource(text.str(), lists, error)) << error;
  // Returns a pointer into `lists`, or null when the list or entry is missing. The pointer holds
  // only as long as `lists` is not changed.
  auto find = [&](uint32 group, uint16 list, uint16 entry) -> const std::string* {
    for (const auto& l : lists)
      if (l.mnGroup == group && l.mnNumber == list)
        for (const auto& e : l.mEntries)
          if (e.first == entry) return &e.second;
    return nullptr;
  };
  // Only the first pair spells out its type. The loop deduces the element type from it, and the
  // bare braces after it are converted to that type.
  for (auto [list, entry] : {std::pair<uint16, uint16>{1, 1}, {4, 6}, {4, 15}})
    EXPECT_NE(find(kKVTextGroup, list, entry), nullptr) << list << "," << entry;
  // (4, 8) is filled with the title by substituting one "%s".
  const std::string* busy = find(kKVTextGroup, 4, 8);
  // A fatal check, because the lines after it dereference the pointer.
  ASSERT_NE(busy, nullptr);
  // Equal first and last positions mean at most one "%s". A text with none would pass too, since
  // both searches then return npos, so the next line is needed to make it exactly one.
  EXPECT_EQ(busy->find("%s"), busy->rfind("%s"));
  EXPECT_NE(busy->find("%s"), std::string::npos);
  EXPECT_NE(find(0x7F2128D7, 153, 8), nullptr);
  EXPECT_NE(find(0x7F8760BB, 8, 17), nullptr);
  // Pattern folders and the sample image are made from these names.
  for (uint16 entry : {2, 4, 5, 6, 7}) {
    const std::string* name = find(kKVTextGroup, 5, entry);
    ASSERT_NE(name, nullptr) << entry;
    EXPECT_TRUE(KVIsSafeFolderName(name->c_str())) << *name;
  }
}

}  // namespace

// ---------------------------------------------------------------- the packed data

// What the build packs (the text package and the UI package of the data
// folder), read back by key and held against what the program's code asks
// of it: every text a notice, question, title or field can show, the form of
// the texts the code fills in, the scripts, pictures and font styles the
// screens name, and no key given twice.
namespace packed_data_test {

// `read` turns true only after every listed record was read in full, so tests check it before
// using the rest. `records` holds one value per key and therefore hides duplicates; `keys` keeps
// them, which the duplicate test depends on.
struct sPackage {
  bool read = false;
  std::vector<cJQResourceKey> keys;  // as the index lists them
  std::map<std::tuple<uint32, uint32, uint32, uint32>, std::string> records;
};

// The order of the parts matters to the tests, which take the type with std::get<0>, the group
// with std::get<1> and the instance with std::get<2>.
std::tuple<uint32, uint32, uint32, uint32> Tie(const cJQResourceKey& k) {
  return {k.mnType, k.mnGroup, k.mnInstance, k.mnInstanceHigh};
}

// Opens the package, lists its keys and copies each record into memory. Any failure returns early
// with `read` still false, possibly with some records already filled in.
sPackage ReadPackage(const std::string& path) {
  sPackage out;
  cJQRefPtr<cJQDBSegmentPackedFile> package(new cJQDBSegmentPackedFile());
  package->Init();
  package->SetPath(cJQString(path.c_str()));
  if (!package->Open(true, false)) return out;
  package->GetKeyList(&out.keys);
  for (const cJQResourceKey& key : out.keys) {
    // The string is sized to the record first, because ReadRecord writes straight into its buffer.
    std::string bytes(package->GetRecordSize(key), '\0');
    uint32 size = uint32(bytes.size());
    // A count other than the record's size is a failed read, so a truncated record cannot pass as
    // a complete one.
    if (package->ReadRecord(key, bytes.data(), size) != bytes.size()) return out;
    out.records[Tie(key)] = bytes;
  }
  package->Close();
  out.read = true;
  return out;
}

// Entry `entry` (1 and up) of a packed text list in English, or null when
// the list or the entry is not there.
std::optional<std::string> PackedText(const sPackage& package, uint32 group, uint32 list, uint32 entry) {
  // The last part of the key is the high instance, which is 0 for the lists looked up here.
  auto found = package.records.find({kTypeTextList, group, list, 0});
  // A record shorter than its name field must be turned away here: the size passed to ParseTexts
  // below is a subtraction that would wrap round to a huge value.
  if (found == package.records.end() || found->second.size() < kKVResourceNameSize) return std::nullopt;
  const std::string& bytes = found->second;
  cJQRefPtr<cKVStringSet> set(new cKVStringSet());
  std::vector<cJQString> texts;
  // Parsing starts behind the fixed-size name, at the form and the count of texts.
  if (!set->ParseTexts(reinterpret_cast<const uint8*>(bytes.data()) + kKVResourceNameSize,
                       uint32(bytes.size() - kKVResourceNameSize), 0, texts, false))
    return std::nullopt;
  // Entries count from 1 and the vector from 0. Entry 0 has to be refused because entry - 1 would
  // wrap round for an unsigned number.
  if (entry < 1 || entry > texts.size()) return std::nullopt;
  return texts[entry - 1].StdString();
}

// The printf-style conversions of a text, in order ("%%" is none).
std::string Conversions(const std::string& text) {
  // Collects one letter per conversion: "%s" gives "s", "%-5.2ld" gives "d" and "100%%" gives an
  // empty string. Flags, widths, precision and the length letter l are skipped.
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    size_t j = i + 1;
    while (j < text.size() && std::strchr("-+ #0123456789.l", text[j])) ++j;
    // Only two adjacent percent signs make a literal one. Moving i to the second sign keeps it
    // from being taken as the start of a new conversion.
    if (j < text.size() && text[j] == '%' && j == i + 1) {
      i = j;
      continue;
    }
    // A text that ends before the conversion letter yields '?', which matches none of the expected
    // strings. A space counts as a flag, so a stray sign as in "100 % sure" yields "s" and shows
    // up as an unexpected conversion.
    out += j < text.size() ? text[j] : '?';
    i = j;
  }
  return out;
}

// The path is joined without a separator, so KV_DATA_DIR has to end in a slash. The string is
// built on the first call and the reference stays valid for later ones.
const std::string& TextPackagePath() {
  static const std::string path = std::string(KV_DATA_DIR) + "Res/Text/bfkt.package";
  return path;
}
const std::string& UIPackagePath() {
  static const std::string path = std::string(KV_DATA_DIR) + "Res/UI/ToolUI.package";
  return path;
}

// Selects the extra check on a text: kQuestion wants a question mark in it and kFolder a name that
// KVIsSafeFolderName accepts. kShown adds nothing to the checks made on every text.
enum eUse { kShown, kQuestion, kFolder };

// One expected text. `conversions` is compared with the result of Conversions, so "" means that
// the text must hold no placeholder; `where` only labels a failure.
struct sAsked {
  uint32 group;
  uint16 list, entry;
  const char* conversions;  // what the code fills in
  eUse use;
  const char* where;
};

// Every text the code asks for by (list, entry) of a group, from the place
// that shows it.
std::vector<sAsked> AskedTexts() {
  // The fixed rows come first; the two loops below append the texts whose keys the program
  // computes, so those follow the program's own tables without being copied here.
  std::vector<sAsked> asked = {
      {kKVTextGroup, 1, 1, "", kShown, "program title"},
      {kKVTextGroup, 4, 8, "s", kShown, "another copy runs (filled with the title)"},
      {kKVTextGroup, 4, 6, "", kShown, "the game runs"},
      {kKVTextGroup, 4, 15, "", kShown, "the game is not installed"},
      {0x7F2128D7, 153, 8, "", kShown, "crash notice"},
      {0x7F8760BB, 8, 17, "", kShown, "come-forward notice"},
      {0x7F8760BB, 8, 36, "", kShown, "message box button Abort"},
      {0x7F8760BB, 8, 37, "", kShown, "message box button Cancel"},
      {0x7F8760BB, 8, 38, "", kShown, "message box button Ignore"},
      {0x7F8760BB, 8, 20, "", kShown, "message box button No"},
      {0x7F8760BB, 8, 18, "", kShown, "message box button OK"},
      {0x7F8760BB, 8, 39, "", kShown, "message box button Retry"},
      {0x7F8760BB, 8, 19, "", kShown, "message box button Yes"},
      {kKVTextGroup, 5, 2, "", kFolder, "pattern folder"},
      {kKVTextGroup, 5, 4, "", kFolder, "wall pattern folder"},
      {kKVTextGroup, 5, 5, "", kFolder, "floor pattern folder"},
      {kKVTextGroup, 5, 6, "", kFolder, "terrain paint folder"},
      {kKVTextGroup, 5, 7, "", kFolder, "sample picture name"},
      {kKVTextGroup, 2, 45, "", kShown, "working picture folder (a final ':' is dropped)"},
      {kKVLeaveListGroup, 8, 32, "", kQuestion, "leave from the menu or a list"},
      {kKVLeaveEditorGroup, 3, 7, "", kQuestion, "leave from an editor"},
      {kPatternTextGroup, 1, 2, "", kShown, "wall editor title"},
      {kPatternTextGroup, 1, 3, "", kShown, "floor editor title"},
      {kPatternTextGroup, 1, 5, "", kShown, "terrain paint editor title"},
      {kPatternTextGroup, 1, 7, "", kShown, "wall list title"},
      {kPatternTextGroup, 1, 8, "", kShown, "floor list title"},
      {kPatternTextGroup, 1, 10, "", kShown, "terrain paint list title"},
      {kPatternTextGroup, 2, 14, "", kShown, "price placeholder"},
      {kPatternTextGroup, 2, 18, "", kShown, "name placeholder"},
      {kPatternTextGroup, 2, 37, "", kShown, "description placeholder"},
      {kPatternTextGroup, 2, 38, "", kShown, "picture folder label of the import dialog"},
      {kPatternTextGroup, 3, 1, "", kQuestion, "delete question"},
      {kPatternTextGroup, 3, 3, "s", kShown, "export notice (filled with the path)"},
      {kPatternTextGroup, 3, 4, "", kShown, "export: no name"},
      {kPatternTextGroup, 3, 6, "", kShown, "saved notice"},
      {kPatternTextGroup, 3, 8, "", kQuestion, "discard question"},
      {kPatternTextGroup, 4, 1, "", kShown, "export failed"},
      {kPatternTextGroup, 4, 4, "", kShown, "export: the file exists"},
      {kPatternFailureTextGroup, 8, 3, "", kShown, "failure notice"},
      {kKVWebDialogTextGroup, 167, 8, "", kShown, "exchange title: login"},
      {kKVWebDialogTextGroup, 167, 5, "", kShown, "exchange title: text page"},
      {kKVWebDialogTextGroup, 169, 32, "", kShown, "exchange title: checklist"},
      {kKVWebDialogTextGroup, 167, 6, "", kShown, "exchange title: upload"},
      {kKVWebDialogTextGroup, 167, 7, "", kShown, "exchange title: wait"},
      {kKVWebDialogTextGroup, 167, 10, "d", kShown, "exchange progress (filled with kilobytes)"},
      {kKVWebDialogTextGroup, 22, 13, "", kQuestion, "exchange remember-me question"},
      {kKVWebTextGroup, kKVWebTextList, kKVWebLabelCode, "", kShown, "exchange error: code label"},
      {kKVWebTextGroup, kKVWebTextList, kKVWebLabelTransaction, "", kShown, "exchange error: transaction label"},
  };
  // The pattern build's dialogs, as the build names them.
  for (uint32 m = kPatternMsgFieldsMissing; m <= kPatternMsgFailureNotice; ++m) {
    // The script that a message uses decides its kind: those shown with the question script must
    // also contain a question mark.
    const sKVPatternMessageText& t = KVPatternMessageText(eKVPatternMessage(m));
    asked.push_back({t.group, t.table, t.entry, "", t.script == kQuestionDialogScript ? kQuestion : kShown,
                     "pattern build message"});
  }
  // Every error index of the exchange, as the service computes its text.
  for (uint32 index = 0; index <= kKVWebErrorUnknownName; ++index) {
    // The loop includes kKVWebErrorUnknownName itself, so the text for that last index is required
    // as well.
    const sKVWebTextEntry e = KVWebErrorText(index);
    asked.push_back({e.group, e.list, e.entry, "", kShown, "exchange error text"});
  }
  return asked;
}

}  // namespace packed_data_test

TEST(PackedData, EveryTextTheCodeAsksForIsPackedInTheFormItIsUsed) {
  using namespace packed_data_test;
  const sPackage texts = ReadPackage(TextPackagePath());
  ASSERT_TRUE(texts.read) << TextPackagePath();
  for (const sAsked& a : AskedTexts()) {
    // The group is printed in hex and the list and entry in decimal, the way the table above
    // writes them.
    SCOPED_TRACE(testing::Message() << std::hex << "{" << a.group << ", (" << std::dec << a.list << ", " << a.entry
                                    << ")} " << a.where);
    const std::optional<std::string> text = PackedText(texts, a.group, a.list, a.entry);
    // A missing text ends the whole test, since the checks after it dereference the optional. The
    // checks on form below are not fatal, so one run can report several badly formed texts.
    ASSERT_TRUE(text.has_value()) << "not in the text package";
    EXPECT_FALSE(text->empty()) << "an empty text";
    // The comparison is exact in both directions: it fails when a text lacks the placeholder its
    // code fills in and when it has one that nothing fills.
    EXPECT_EQ(Conversions(*text), a.conversions) << *text;
    if (a.use == kQuestion) {
      EXPECT_NE(text->find('?'), std::string::npos) << "a question that asks nothing: " << *text;
    }
    if (a.use == kFolder) {
      EXPECT_TRUE(KVIsSafeFolderName(text->c_str())) << *text;
    }
  }
}

TEST(PackedData, TheScreensScriptsPicturesAndTextsArePackedUnderTheirKeys) {
  using namespace packed_data_test;
  const sPackage ui = ReadPackage(UIPackagePath());
  ASSERT_TRUE(ui.read) << UIPackagePath();
  // Matches the full key with a high instance of 0, so a resource packed under another type or
  // group does not count.
  auto has = [&](uint32 type, uint32 group, uint32 instance) { return ui.records.count({type, group, instance, 0}) != 0; };

  // The scripts the screens and dialogs are made from.
  for (uint32 script : {kKVScriptStartup, kKVScriptMainMenu, kKVScriptPatternList, kKVScriptPatternTile,
                        kKVScriptPatternEditor, kKVScriptImageImport, kKVScriptNotice, kKVScriptQuestion,
                        kKVScriptTwoFields, kKVWebDialogScript})
    EXPECT_TRUE(has(0, kUIScriptGroup, script)) << std::hex << script;

  // The pictures the code loads by key, in the form its reader takes.
  struct sPicture {
    // `magic` holds the opening bytes a picture must have: four for PNG, two for BMP. The escape
    // \x89 ends before the P because P is not a hex digit.
    uint32 instance;
    const char* magic;
  } const pictures[] = {
      {kGenTitleButtonImageID, "\x89PNG"}, {kCLSIDKVToolTipBackground, "\x89PNG"}, {kKVWebRowImage, "\x89PNG"},
      {kKVWebCheckedImage, "\x89PNG"},     {kKVWebUncheckedImage, "\x89PNG"},      {kKVTileFrameImage, "\x89PNG"},
      {kKVTileMarkerImage, "\x89PNG"},     {0x4EB84365, "BM"},                     {0xEEB8430F, "BM"},
      {0x2EB84359, "BM"},
  };
  for (const sPicture& p : pictures) {
    auto found = ui.records.find({kTypeUIImage, kUIImageGroup, p.instance, 0});
    ASSERT_NE(found, ui.records.end()) << std::hex << p.instance;
    // Compares only as many bytes as the magic has; a record shorter than that compares as
    // different and fails.
    EXPECT_EQ(found->second.compare(0, std::strlen(p.magic), p.magic), 0) << std::hex << p.instance;
  }

  // Every text and picture a script names in braces, and the pictures and
  // the font the import list's settings name by number.
  const std::regex text(R"((captionres|tipres)\s*=\s*\{([0-9A-Fa-f]+)\s*,\s*([0-9A-Fa-f]+)\})");
  // Captures just the instance, as the group is spelled out in the pattern. Ignoring case lets a
  // script write the group's hex letters either way.
  const std::regex picture(R"(\{499DB772\s*,\s*([0-9A-Fa-f]+)\})", std::regex::icase);
  // The backslash before the last quote is needed by C++, not by the pattern: a closing
  // parenthesis directly followed by a quote would end the raw string there.
  const std::regex setting(R"(caption="kListBox(ScrollbarThumb|ScrollbarContainer)=([0-9A-Fa-f]+)\")");
  // Counts the matches of all three patterns, so that the test cannot pass merely because none of
  // them found anything.
  size_t named = 0;
  for (const auto& [key, bytes] : ui.records) {
    // Type 0 is the type the scripts were looked up under above; other records are not searched.
    if (std::get<0>(key) != 0) continue;
    SCOPED_TRACE(testing::Message() << "script " << std::hex << std::get<2>(key));
    // The iterator refers to both `bytes` and the pattern rather than copying them, so both have
    // to outlive the loop.
    for (std::sregex_iterator it(bytes.begin(), bytes.end(), text), end; it != end; ++it, ++named) {
      const uint32 group = uint32(std::stoul((*it)[2], nullptr, 16));
      const uint32 instance = uint32(std::stoul((*it)[3], nullptr, 16));
      // The instance packs two numbers, the list in the upper 16 bits and the entry in the lower:
      // 00990008 means list 0x99, which is 153, and entry 8. The text is sought in the UI package,
      // not in the text package.
      const std::optional<std::string> t = PackedText(ui, group, instance >> 16, instance & 0xFFFF);
      EXPECT_TRUE(t && !t->empty()) << (*it)[0];
    }
    for (std::sregex_iterator it(bytes.begin(), bytes.end(), picture), end; it != end; ++it, ++named)
      EXPECT_TRUE(has(kTypeUIImage, kUIImageGroup, uint32(std::stoul((*it)[1], nullptr, 16)))) << (*it)[0];
    for (std::sregex_iterator it(bytes.begin(), bytes.end(), setting), end; it != end; ++it, ++named)
      EXPECT_TRUE(has(kTypeUIImage, kUIImageGroup, uint32(std::stoul((*it)[2], nullptr, 16)))) << (*it)[0];
  }
  EXPECT_GT(named, 0u);
}

TEST(PackedData, NoKeyIsGivenTwice) {
  using namespace packed_data_test;
  const sPackage texts = ReadPackage(TextPackagePath());
  const sPackage ui = ReadPackage(UIPackagePath());
  ASSERT_TRUE(texts.read && ui.read);
  // Within a package, and for the text lists across the two (both are open
  // at once: a list in both would hide one of them).
  for (const sPackage* p : {&texts, &ui}) {
    // A fresh set for each package, so this loop finds repeats inside one package only.
    std::set<std::tuple<uint32, uint32, uint32, uint32>> seen;
    // Walks the key list and not the map, where a repeated key would already have been merged.
    // insert reports false in `second` when the key was there before.
    for (const cJQResourceKey& k : p->keys) EXPECT_TRUE(seen.insert(Tie(k)).second) << std::hex << k.mnInstance;
  }
  // Only text lists are compared across the packages; for other types the same key in both is not
  // reported here.
  for (const auto& [key, bytes] : texts.records) {
    if (std::get<0>(key) != kTypeTextList) continue;
    EXPECT_EQ(ui.records.count(key), 0u) << std::hex << std::get<1>(key) << " list " << std::get<2>(key);
  }
}

// Counts how often each style number occurs in the ini file, then requires exactly one for each
// number the code uses. Numbers the code does not use may occur any number of times.
TEST(PackedData, EveryFontStyleTheCodeAsksForIsDefinedOnce) {
  std::ifstream in(std::string(KV_DATA_DIR) + "Res/UI/Fonts/FontStyle.ini", std::ios::binary);
  ASSERT_TRUE(in);
  std::map<uint32, int> defined;
  for (std::string line; std::getline(in, line);) {
    // Takes the last "0x" on the line, so an earlier one, for instance in a style's name, does not
    // get mistaken for its number.
    const size_t at = line.rfind("0x");
    // Skips empty lines, comments, section headings and lines without a hex number. The test for
    // an empty line comes before the first character is looked at.
    if (line.empty() || line[0] == ';' || line[0] == '[' || at == std::string::npos) continue;
    // With base 16, stoul accepts the 0x prefix and stops at the first character that is no hex
    // digit, so text after the number does no harm.
    ++defined[uint32(std::stoul(line.substr(at), nullptr, 16))];
  }
  // Looking up an absent number in the map creates it with a count of 0, so a missing style fails
  // the comparison with 1 just as a repeated one does.
  for (uint32 id : {kDefaultFontID, kButtonFontID, kOptGrpFontID, kGenTitleFontID, kKVToolTipTitleFont,
                    kKVToolTipTextFont, kKVImportFallbackFont, kKVPasswordFontID})
    EXPECT_EQ(defined[id], 1) << std::hex << id;
}
