// The tool's text source: its reader, and the texts the program relies on.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/KVApplication.h"
#include "app/KVTextSource.h"
#include "pattern/KVPatternHelpers.h"

namespace {

TEST(KVTextSource, ReadsListsEntriesAndEscapes) {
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
  EXPECT_EQ(lists[0].mEntries[0], (std::pair<uint16, std::string>(15, "Not found.\nTry again.")));
  EXPECT_EQ(lists[0].mEntries[1], (std::pair<uint16, std::string>(8, "50\\50 %s")));
  EXPECT_EQ(lists[1].mnGroup, 0x7F8760BBu);
  EXPECT_EQ(lists[1].msName, "");
  EXPECT_EQ(lists[1].mEntries[0].second, "a = b");

  std::vector<sKVTextRecord> records;
  ASSERT_TRUE(KVBuildTextRecords(lists, records));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].mnGroup, 0x7FFFBB23u);
  EXPECT_EQ(records[0].mnInstance, 4u);
  // 64-byte name, then form 0xFFFD and the count of texts.
  ASSERT_GT(records[0].mBytes.size(), 68u);
  EXPECT_EQ(records[0].mBytes.substr(0, 14), "Start messages");
  EXPECT_EQ(uint8(records[0].mBytes[64]), 0xFD);
  EXPECT_EQ(uint8(records[0].mBytes[65]), 0xFF);
  EXPECT_EQ(uint8(records[0].mBytes[66]), 15);  // entries 1 to 15, the gaps empty
}

TEST(KVTextSource, FaultsNameTheLineAndKeepNothing) {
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
    std::vector<sKVTextSourceList> lists(1);
    std::string error;
    EXPECT_FALSE(KVParseTextSource(c.source, lists, error)) << c.source;
    EXPECT_EQ(error, c.error) << c.source;
    EXPECT_EQ(lists.size(), 1u) << "kept on failure: " << c.source;
  }
  // The same entry number in two lists is fine.
  std::vector<sKVTextSourceList> lists;
  std::string error;
  EXPECT_TRUE(KVParseTextSource("list 0x1 4\n2 = a\nlist 0x1 5\n2 = b\n", lists, error)) << error;
}

// The shipped source: the texts the program's own code fills in or turns into
// folder names have the form that code needs.
TEST(KVTextSource, ShippedTextsFitTheirUse) {
  std::ifstream in(KV_TEXT_SOURCE, std::ios::binary);
  ASSERT_TRUE(in) << KV_TEXT_SOURCE;
  std::stringstream text;
  text << in.rdbuf();
  std::vector<sKVTextSourceList> lists;
  std::string error;
  ASSERT_TRUE(KVParseTextSource(text.str(), lists, error)) << error;
  auto find = [&](uint32 group, uint16 list, uint16 entry) -> const std::string* {
    for (const auto& l : lists)
      if (l.mnGroup == group && l.mnNumber == list)
        for (const auto& e : l.mEntries)
          if (e.first == entry) return &e.second;
    return nullptr;
  };
  for (auto [list, entry] : {std::pair<uint16, uint16>{1, 1}, {4, 6}, {4, 15}})
    EXPECT_NE(find(kKVTextGroup, list, entry), nullptr) << list << "," << entry;
  // (4, 8) is filled with the title by substituting one "%s".
  const std::string* busy = find(kKVTextGroup, 4, 8);
  ASSERT_NE(busy, nullptr);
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
