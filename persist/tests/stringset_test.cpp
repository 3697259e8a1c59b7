// Text lists: every stored form read from hand-written bytes, languages and
// fallbacks, text conversion, writing through a package and reading back,
// entries as string resources and localized strings.
#include <gtest/gtest.h>

#include "persist/KVCatalogStrings.h"
#include "persist/KVResourceFile.h"
#include "persist/KVStringSet.h"
#include "persist/tests/support/PackageSystemTest.h"
#include "persist/tests/support/ResourceTestSupport.h"

namespace {

using namespace jqrestest;

// Pads the name with zeros to the 64-byte field that comes before a record's body; resize would
// also cut a longer name at 64 bytes, whatever character that splits.
std::string Header(const std::string& name) {
  std::string h = name;
  h.resize(64, '\0');
  return h;
}

// The terminator is added as a one-character string because appending the literal "\0" would add
// nothing: as a C string it has length zero.
std::string Z(const std::string& s) { return s + std::string(1, '\0'); }

// Tests call Open first, since it starts the system that List reads through. List hands out a
// referenced object, so each test releases what it gets from it.
class StringSetTest : public PackageSystemTest {
 protected:
  // Registers a package "texts.package" holding the records, and returns
  // its group.
  uint32 Open(const std::vector<Rec>& records) {
    StartSystem();
    const uint32 group = mSystem->GroupIdFromName("text group");
    std::vector<Rec> keyed;
    for (Rec r : records) {
      // Tests write their keys with group 0 because the group id is known only once the system
      // runs; it is filled in here on a copy of each record.
      r.key.mnGroup = group;
      keyed.push_back(r);
    }
    // The package file has to be in the folder before OpenResources runs, so that its records can
    // be found by the look-ups that follow.
    WritePackage(mTree.Path("User/Downloads/texts.package"), keyed);
    mSystem->OpenResources(0xF00);
    return group;
  }
  cKVStringSet* List(uint32 group, uint32 instance) {
    // Starts as null so that a failed look-up shows up as null in the caller's ASSERT_NE; the
    // result of GetResource itself is not passed on.
    cKVStringSet* set = nullptr;
    mSystem->GetResource({kTypeTextList, group, instance, 0}, kIIDKVStringSet, reinterpret_cast<void**>(&set));
    return set;
  }
  static std::string Text(cKVStringSet* set, sint32 index, sint32 language) {
    cJQString s;
    return set->GetString(s, index, language) ? s.StdString() : "<none>";
  }
};

TEST_F(StringSetTest, EveryStoredFormReads) {
  // What one stored form must read as. language2 holds the texts after fallback, so it needs at
  // least as many entries as language0: the loop below walks both with language0's size. An empty
  // descriptions list means the form carries none.
  struct Form {
    const char* label;
    std::string body;
    std::vector<std::string> language0;
    std::vector<std::string> language2;
    std::vector<std::string> descriptions;
  };
  const std::string le = std::string("\xFD\xFF", 2);
  // In 0xFFFD the count covers all languages and each entry starts with its language plus one:
  // 0x01 is language 0, 0x03 is language 2. The second language 2 text is empty, so "two" from
  // language 0 is expected. 0xFFF6 instead counts language blocks, here two, each with an
  // unshifted language byte and its own 16-bit count: language 2 has one text, so its index 2
  // falls back to the 200 letters. The oldest form has its count high byte first and a length byte
  // before each text.
  const Form forms[] = {
      {"0xFFFD mixed languages",
       le + std::string("\x04\x00", 2) + "\x01" + Z("one") + Z("d1") + "\x03" + Z("uno") + Z("") + "\x01" + Z("two") +
           Z("d2") + "\x03" + Z(""),  // last entry: no terminator for its description
       {"one", "two"}, {"uno", "two"}, {"d1", "d2"}},
      {"0xFFFE", std::string("\xFE\xFF\x02\x00", 4) + Z("a") + Z("da") + Z("b") + Z("db"), {"a", "b"}, {"a", "b"},
       {"da", "db"}},
      {"0xFFFF", std::string("\xFF\xFF\x02\x00", 4) + Z("x") + Z("y"), {"x", "y"}, {"x", "y"}, {}},
      // Stream strings carry their length in 7-bit groups: 200 is 0xC8 0x01.
      {"0xFFF6",
       std::string("\xF6\xFF\x02\x00", 4) + std::string("\x00\x02\x00", 3) + std::string("\x00\x00", 2) + "\x02" +
           "hi" + "\x01" + "d" + std::string("\x00\x00", 2) + "\xC8\x01" + std::string(200, 'w') + std::string(1, '\0') +
           std::string("\x02\x01\x00", 3) + std::string("\x00\x00", 2) + "\x04" + "hola" + std::string(1, '\0'),
       {"hi", std::string(200, 'w')}, {"hola", std::string(200, 'w')}, {"d", ""}},
      {"oldest", std::string("\x00\x02", 2) + "\x03" + "a\xA1" "b" + "\x02" + "\xD5s", {"aob", "'s"}, {"aob", "'s"}, {}},
      {"count 0x8000 reads as none", std::string("\xFD\xFF\x00\x80", 4) + "\x01" + Z("x") + Z(""), {}, {}, {}},
  };
  // Instances follow the order of the array, from 1 up; the counter is set back to 1 before the
  // reading loop so that each form meets its own record.
  uint32 instance = 1;
  std::vector<Rec> records;
  for (const Form& f : forms) records.push_back({{kTypeTextList, 0, instance++, 0}, Header("list") + f.body});
  const uint32 group = Open(records);
  instance = 1;
  for (const Form& f : forms) {
    SCOPED_TRACE(f.label);
    cKVStringSet* set = List(group, instance++);
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(set->GetCount(0), sint32(f.language0.size()));
    for (size_t i = 0; i < f.language0.size(); ++i) {
      EXPECT_EQ(Text(set, sint32(i + 1), 0), f.language0[i]);
      EXPECT_EQ(Text(set, sint32(i + 1), 2), f.language2[i]) << "language 2 falls back to language 0";
    }
    for (size_t i = 0; i < f.descriptions.size(); ++i) {
      cJQString d;
      EXPECT_TRUE(set->GetDescription(d, sint32(i + 1)));
      EXPECT_EQ(d.StdString(), f.descriptions[i]);
    }
    cJQString past;
    // For forms without descriptions this asks for index 1, so it also proves that texts alone do
    // not produce empty descriptions.
    EXPECT_FALSE(set->GetDescription(past, sint32(f.descriptions.size() + 1))) << "no description past the stored ones";
    cJQString name;
    set->GetName(name);
    EXPECT_STREQ(name.ToChar(), "list");
    // Index 0 is below the first entry and must give no text, not the first one.
    EXPECT_EQ(Text(set, 0, 0), "<none>");
    set->Release();
  }
}

TEST_F(StringSetTest, TextConversionRules) {
  const std::string le = "\xFD\xFF";
  // Three entries: two for language 0 and one marked 0x13, which is 19, so language 18. Entries
  // are numbered within their language, so that one is index 1 there. The literal is split before
  // "b" because a hex escape would otherwise take the letter as another digit.
  const std::string body = le + std::string("\x03\x00", 2) + "\x01" + Z("line1\r\nline2") + Z("") + "\x01" +
                           Z("caf\xE9") + Z("") + "\x13" + Z("a\xE2\x80\xA2" "b") + Z("");
  const uint32 group = Open({{{kTypeTextList, 0, 9, 0}, Header("c") + body}});
  cKVStringSet* set = List(group, 9);
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(Text(set, 1, 0), "line1\rline2");
  // A lone 0xE9 at the end of the text is not valid UTF-8, so the whole text is taken as
  // Windows-1252, where that byte is U+00E9, written as C3 A9.
  EXPECT_EQ(Text(set, 2, 0), "caf\xC3\xA9") << "Windows-1252 text becomes UTF-8";
  EXPECT_EQ(Text(set, 1, 18), "a\xE2\x80\x8B" "b") << "language 18 gets zero-width spaces for bullets";
  set->Release();
}

TEST_F(StringSetTest, WrittenThroughAPackageAndReadBack) {
  const uint32 group = Open({{{0x0B10B000, 0, 1, 0}, "placeholder"}});
  cJQRefPtr<cKVStringSet> set(new cKVStringSet());
  // The key is set before any text because a new key empties the list.
  set->SetKey({kTypeTextList, group, 123, 0});
  set->SetString(cJQString("Oak floor"), 1, 0);
  set->SetString(cJQString("A floor of oak"), 2, 0);
  set->SetString(cJQString("1"), 3, 0);
  // Must follow the language 0 texts, as the copy is taken at this moment. Language 3 becomes
  // "Eiche", "A floor of oak", "1", and the record holds six entries in all.
  set->SetString(cJQString("Eiche"), 1, 3);
  set->SetDescription(cJQString("name"), 1);
  // A longer name is cut to at most 64 bytes on a UTF-8 boundary: here the
  // 64th byte would split "\xC3\xA9".
  std::string longName(63, 'n');
  longName += "\xC3\xA9xyz";
  set->SetName(cJQString(longName.c_str()));
  ASSERT_TRUE(set->Save());
  // The check below reads the package file from disk by itself, so the saved record has to be
  // written out first.
  mSystem->FlushSegments();

  jqpkgcheck::Result check = jqpkgcheck::CheckPackageFile(mTree.Path("User/Downloads/texts.package"));
  ASSERT_TRUE(check.ok()) << check.error;
  ASSERT_EQ(check.records.count(jqpkgcheck::Key{kTypeTextList, group, 123, 0}), 1u);

  // Drops the cached list, so that the next look-up has to build it from the stored record and not
  // return the object edited above.
  mSystem->UncacheResource({kTypeTextList, group, 123, 0});
  cKVStringSet* back = List(group, 123);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->GetCount(0), 3);
  EXPECT_EQ(Text(back, 1, 0), "Oak floor");
  EXPECT_EQ(Text(back, 3, 0), "1");
  EXPECT_EQ(Text(back, 1, 3), "Eiche");
  EXPECT_EQ(Text(back, 2, 3), "A floor of oak") << "language 3 got a copy of language 0 when first set";
  cJQString d, name;
  EXPECT_TRUE(back->GetDescription(d, 1));
  EXPECT_STREQ(d.ToChar(), "name");
  back->GetName(name);
  EXPECT_EQ(name.StdString(), std::string(63, 'n')) << "the cut never splits a character";
  back->Release();

  // Text entries and localized strings.
  cKVLocalizedString label(123, 1, group, kTypeTextEntry);
  EXPECT_TRUE(label.IsLoaded());
  EXPECT_STREQ(label.ToChar(), "Oak floor");
  // Entry 9 is past the three texts of language 0 as well, so the fallback has nothing to give
  // either.
  cKVLocalizedString missing(123, 9, group, kTypeTextEntry);
  EXPECT_FALSE(missing.IsLoaded());
  EXPECT_STREQ(missing.ToChar(), "");
}

// A list stored in one of the older, single-language forms: other languages
// cannot be read from it, and asking for them again must not read the record
// again over what was changed in memory (its name, here).
TEST_F(StringSetTest, RenamedOlderFormListKeepsItsNewNameThroughSave) {
  // The body is form 0xFFFF with two texts: no language bytes and no descriptions.
  const uint32 group = Open({{{kTypeTextList, 0, 5, 0},
                              Header("old name") + std::string("\xFF\xFF\x02\x00", 4) + Z("x") + Z("y")}});
  cKVStringSet* set = List(group, 5);
  ASSERT_NE(set, nullptr);
  set->SetName(cJQString("new name"));
  // These look-ups in a language the record cannot supply sit between the rename and the name
  // check on purpose: a second read here would bring "old name" back.
  EXPECT_EQ(set->GetCount(7), 2) << "language 7 falls back to language 0";
  EXPECT_EQ(Text(set, 2, 7), "y");
  cJQString name;
  set->GetName(name);
  EXPECT_STREQ(name.ToChar(), "new name");
  ASSERT_TRUE(set->Save());
  set->Release();

  mSystem->FlushSegments();
  mSystem->UncacheResource({kTypeTextList, group, 5, 0});
  cKVStringSet* back = List(group, 5);
  ASSERT_NE(back, nullptr);
  back->GetName(name);
  EXPECT_STREQ(name.ToChar(), "new name");
  // Both texts must survive the save along with the name, although they came from the older form.
  EXPECT_EQ(back->GetCount(0), 2);
  EXPECT_EQ(Text(back, 1, 0), "x");
  back->Release();
}

// The name header holds up to 64 bytes; a name that fills it has no
// terminating zero and reads back whole.
TEST_F(StringSetTest, ResourceNamesKeepUpTo64Bytes) {
  const uint32 group = Open({{{0x0B10B000, 0, 1, 0}, "placeholder"}});
  cJQRefPtr<cKVResourceFile> file(new cKVResourceFile());
  ASSERT_EQ(file->Open(group, 0), 0);
  const std::string n64(64, 'a');
  struct Case {
    std::string name, stored;
  };
  // The sizes sit around the limit. 62 bytes plus a two-byte character fill 64 exactly and stay
  // whole; 63 plus two would need 65, so the character is dropped entirely; 61 plus a three-byte
  // character make 64, and just the "x" after it is lost.
  const Case cases[] = {
      {"short", "short"},
      {n64, n64},
      {n64 + "bcd", n64},
      {std::string(62, 'b') + "\xC3\xA9", std::string(62, 'b') + "\xC3\xA9"},
      {std::string(63, 'c') + "\xC3\xA9", std::string(63, 'c')},
      {std::string(61, 'd') + "\xE2\x80\xA2x", std::string(61, 'd') + "\xE2\x80\xA2"},
  };
  uint32 id = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets an id of its own, 41 to 45, so a record left by an earlier case cannot
    // satisfy a later one.
    ++id;
    cJQRefPtr<cKVMemoryRecord> record(new cKVMemoryRecord());
    // The record gets the body alone; the 64-byte name header expected in the raw bytes below is
    // put in front by AddResource.
    ASSERT_TRUE(record->Write("body", 4));
    ASSERT_EQ(file->AddResource(record.get(), kTypeTextList, id, cJQString(c.name.c_str()), 0), 0);
    mSystem->UncacheResource({kTypeTextList, group, id, 0});

    cKVMemoryRecord* back = nullptr;
    ASSERT_TRUE(file->OpenResource(kTypeTextList, id, &back));
    const std::string raw(reinterpret_cast<const char*>(back->GetRawData()), back->GetRawSize());
    EXPECT_EQ(raw, Header(c.stored) + "body") << "zero-padded header, no terminator when full";
    cJQString name;
    file->GetResourceNameOf(back, name);
    EXPECT_EQ(name.StdString(), c.stored);
    back->Release();
    cJQString indexed;
    // Asks for the name by type and id, without the opened record, and must agree with the name
    // taken from the header.
    ASSERT_TRUE(file->GetResourceName(kTypeTextList, id, indexed));
    EXPECT_EQ(indexed.StdString(), c.stored);
  }
}

TEST_F(StringSetTest, EditingOperations) {
  const uint32 group = Open({});
  (void)group;
  cJQRefPtr<cKVStringSet> set(new cKVStringSet());
  set->SetString(cJQString("a"), 1, 0);
  set->SetString(cJQString("b"), 2, 0);
  // Setting index 5 in a list of two fills places 3 and 4 with empty texts, hence the count of 5.
  set->SetString(cJQString("e"), 5, 0);
  EXPECT_EQ(set->GetCount(0), 5);
  EXPECT_EQ(Text(set.get(), 3, 0), "");
  // The list goes from a, b, "", "", e to a, x, b, "", "", e; removing index 1 then leaves x, b,
  // "", "", e.
  set->InsertText(cJQString("x"), 2);
  EXPECT_EQ(Text(set.get(), 2, 0), "x");
  EXPECT_EQ(Text(set.get(), 3, 0), "b");
  set->RemoveString(1);
  EXPECT_EQ(Text(set.get(), 1, 0), "x");
  set->SortByText();
  // Sorted positions count from 1 like the texts, so position 0 gives 0, which is no valid index.
  // Position 1 leads to one of the two empty texts, as these sort before x, b and e.
  EXPECT_EQ(set->GetSortedIndex(0), 0);
  cJQString first;
  set->GetString(first, set->GetSortedIndex(1), 0);
  EXPECT_STREQ(first.ToChar(), "");
  set->SetKey({0, 5, 6, 0});
  EXPECT_EQ(set->GetType(), kTypeTextList) << "type 0 stores 'STR#'";
  EXPECT_EQ(set->GetCount(0), 0) << "a new key empties the list";
}

TEST_F(StringSetTest, CatalogTextsMoveFromTheOlderFormToTextLists) {
  // The older form stores the second text before the first. Record 5 ends after one unterminated
  // field, so it has a second text and an empty first one.
  const uint32 group =
      Open({{{kTypeCATS, 0, 4, 0}, Header("cat") + Z("second") + Z("first")}, {{kTypeCATS, 0, 5, 0}, Header("c") + "only"}});
  cJQRefPtr<cKVResourceFile> file(new cKVResourceFile());
  ASSERT_EQ(file->Open(group, 0), 0);
  cJQRefPtr<cKVCatalogStrings> texts(new cKVCatalogStrings());
  cJQString a, b;
  ASSERT_EQ(texts->Load(file.get(), 5), 0);
  texts->GetFirstText(a);
  texts->GetSecondText(b);
  EXPECT_STREQ(a.ToChar(), "");
  EXPECT_STREQ(b.ToChar(), "only");
  // Loads into the object that already holds record 5, so nothing of "only" may be left over.
  ASSERT_EQ(texts->Load(file.get(), 4), 0);
  texts->GetFirstText(a);
  texts->GetSecondText(b);
  EXPECT_STREQ(a.ToChar(), "first");
  EXPECT_STREQ(b.ToChar(), "second");
  texts->SetThirdText(cJQString("third"));
  EXPECT_EQ(texts->Save(file.get(), 4), 0);
  cKVMemoryRecord* old = nullptr;
  EXPECT_FALSE(file->OpenResource(kTypeCATS, 4, &old)) << "the older resource is gone after saving";
  // Saving moved the texts to the text list type under the same id; with that list out of the
  // cache, the new object has to read what was stored.
  mSystem->UncacheResource({kTypeCTSS, group, 4, 0});
  cJQRefPtr<cKVCatalogStrings> again(new cKVCatalogStrings());
  ASSERT_EQ(again->Load(file.get(), 4), 0);
  cJQString c;
  again->GetThirdText(c);
  again->GetFirstText(a);
  EXPECT_STREQ(c.ToChar(), "third");
  EXPECT_STREQ(a.ToChar(), "first");
  // Id 77 exists in neither form.
  EXPECT_EQ(again->Load(file.get(), 77), -1);

  // String lists count from 0 and keep a sign-extended id in their key.
  cJQRefPtr<cKVStringSet> plain(new cKVStringSet());
  plain->SetKey({kTypeTextList, group, 6, 0});
  plain->SetString(cJQString("first"), 1, 0);
  ASSERT_TRUE(plain->Save());
  cKVStringList* list = nullptr;
  ASSERT_TRUE(mSystem->GetNumberedStringList({0x5B561442, group, 6, 0}, kIIDKVStringList,
                                             reinterpret_cast<void**>(&list)));
  cJQString t;
  EXPECT_TRUE(list->GetText(t, 0));
  EXPECT_STREQ(t.ToChar(), "first");
  EXPECT_FALSE(list->GetText(t, -1));
  // The id is taken as a signed 16-bit value: 0x8000 has its top bit set and widens to 0xFFFF8000,
  // while an id such as 6 would stay 6. The list's key follows the change made on its string set.
  list->GetStringSet()->SetId(0x8000);
  EXPECT_EQ(list->GetInstance(), 0xFFFF8000u);
  list->Release();
}

// A text list that cannot be written keeps the older catalogue record: with
// the current language not the default one, the list of a full default
// language would double past the most entries a list can hold.
TEST_F(StringSetTest, CatalogTextsKeepTheOlderFormWhenTheListCannotBeSaved) {
  // The count word 0x7FFF is 32767, the limit itself, so this list is still readable. Each entry
  // takes three bytes: language 0, an empty text and an empty description.
  std::string full = std::string("\xFD\xFF", 2) + std::string("\xFF\x7F", 2);
  for (uint32 i = 0; i < kMaxTextListEntries; ++i) full += std::string("\x01\x00\x00", 3);
  const uint32 group = Open({{{kTypeCATS, 0, 4, 0}, Header("cat") + Z("second") + Z("first")},
                             {{kTypeCTSS, 0, 4, 0}, Header("cat") + full}});
  // Setting a text in language 1 first copies the 32767 entries of language 0, which makes 65534
  // in total, more than the count word can carry, so the list is refused.
  KVSetCurrentLanguageIndex(1);
  cJQRefPtr<cKVResourceFile> file(new cKVResourceFile());
  ASSERT_EQ(file->Open(group, 0), 0);
  cJQRefPtr<cKVCatalogStrings> texts(new cKVCatalogStrings());
  ASSERT_EQ(texts->Load(file.get(), 4), 0);
  texts->Save(file.get(), 4);
  cKVMemoryRecord* old = nullptr;
  // The older record may be removed only after the list has been stored; otherwise a refused save
  // would lose both texts.
  EXPECT_TRUE(file->OpenResource(kTypeCATS, 4, &old)) << "the texts are still stored somewhere";
  if (old) old->Release();
  mSystem->UncacheResource({kTypeCTSS, group, 4, 0});
  cJQRefPtr<cKVCatalogStrings> again(new cKVCatalogStrings());
  ASSERT_EQ(again->Load(file.get(), 4), 0);
  cJQString a;
  again->GetFirstText(a);
  // The list stored under the same id has just empty texts, so "first" can come from the older
  // record alone.
  EXPECT_STREQ(a.ToChar(), "first");
}

}  // namespace
