// Property sets in their binary and XML forms, the serializers and the factory.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "framework/core/JQString.h"
#include "framework/util/JQMemoryRecord.h"
#include "framework/util/JQMemoryStream.h"
#include "framework/util/JQPropertySet.h"

namespace {

using Bytes = std::vector<uint8>;

// Makes a record whose key has its type set and whose position stands at the first byte, so a
// prepared record can be read without seeking. Callers pass temporaries for the bytes, so the
// record has to hold its own copy of them.
cJQRefPtr<cJQMemoryRecord> Record(uint32 type, const Bytes& bytes = {}) {
  cJQResourceKey key;
  key.mnType = type;
  return cJQRefPtr<cJQMemoryRecord>(
      new cJQMemoryRecord(bytes.data(), static_cast<uint32>(bytes.size()), key));
}

// Passes the whole byte range, so a zero byte would not end the text early.
std::string Text(const cJQMemoryRecord& r) { return std::string(r.Bytes().begin(), r.Bytes().end()); }

}  // namespace

// Pins the byte layout: a change that still reads its own output back but no longer matches stored
// data fails here. Integers are little-endian, so the id set ends in 07 00 00 00 for the key 7 and
// 05 00 00 00 for the value 5. A name is stored as a four-byte length and its bytes, here 3 and
// Hat, and a boolean value takes one byte.
TEST(PropSetBinary, GoldenBytesOfBothKinds) {
  cJQRefPtr<cJQPropertySetUint32> ids(new cJQPropertySetUint32());
  ids->SetValue(7, AnyUint32(5));
  auto r1 = Record(kTypePropertySetUint32);
  // The last argument picks the form: true writes the binary one, false the XML one.
  ASSERT_TRUE(ids->Write(*r1, nullptr, true));
  EXPECT_EQ(r1->Bytes(), (Bytes{0x62, 0x48, 0xea, 0x2b, 0x02, 0x00, 0x01, 0x00, 0x00, 0x00, 0xf7,
                                0xe4, 0x61, 0xeb, 0x07, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00}));

  cJQRefPtr<cJQPropertySetString> names(new cJQPropertySetString());
  names->SetValue("Hat", AnyBoolean(true));
  auto r2 = Record(kTypePropertySetString);
  ASSERT_TRUE(names->Write(*r2, nullptr, true));
  EXPECT_EQ(r2->Bytes(), (Bytes{0xe0, 0x50, 0xe7, 0xcb, 0x02, 0x00, 0x01, 0x00, 0x00, 0x00, 0xe1,
                                0x08, 0xa9, 0xcb, 0x03, 0x00, 0x00, 0x00, 0x48, 0x61, 0x74, 0x01}));

  // A longer older content is cut to what was written.
  auto r3 = Record(kTypePropertySetString, Bytes(100, 0xAA));
  ASSERT_TRUE(names->Write(*r3, nullptr, true));
  EXPECT_EQ(r3->Bytes(), r2->Bytes());
}

// Read is not all or nothing: entries go into the set as they are read, so a false result can
// leave some behind. A wrong magic or version fails before the first entry.
TEST(PropSetBinary, BadInputFailsAndKeepsWhatWasRead) {
  // Stops before the count, so that the cases built on it state their own number of entries.
  const Bytes header{0xe0, 0x50, 0xe7, 0xcb, 0x02, 0x00};
  // Builds one stored entry: type id, key length, key, value. The two numbers go low byte first,
  // so 0x12345678 becomes 78 56 34 12. The value bytes are taken as given, which lets a case pass
  // {1, 0} and leave a uint32 two bytes short.
  auto entry = [](uint32 type, const std::string& key, const Bytes& value) {
    Bytes b;
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8>(type >> (8 * i)));
    uint32 n = static_cast<uint32>(key.size());
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8>(n >> (8 * i)));
    b.insert(b.end(), key.begin(), key.end());
    b.insert(b.end(), value.begin(), value.end());
    return b;
  };
  auto cat = [](std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  const Bytes a = entry(kAnyTypeUint32, "a", {1, 0, 0, 0});
  const struct {
    const char* name;
    Bytes bytes;
    bool ok;
    // Entries completed before the failure. For the absurd count this is 1: the reader takes entry
    // a, then runs out of bytes while the count still asks for more.
    uint32 entriesKept;
  } cases[] = {
      {"version 3", cat({{0xe0, 0x50, 0xe7, 0xcb, 0x03, 0x00, 1, 0, 0, 0}, a}), false, 0},
      {"id magic in a name set", cat({{0x62, 0x48, 0xea, 0x2b, 0x02, 0x00, 1, 0, 0, 0}, a}), false, 0},
      {"truncated value", cat({header, {2, 0, 0, 0}, a, entry(kAnyTypeUint32, "b", {1, 0})}), false, 1},
      {"unknown type", cat({header, {2, 0, 0, 0}, a, entry(0x12345678, "b", {})}), false, 1},
      {"absurd count", cat({header, {0xff, 0xff, 0xff, 0xff}, a}), false, 1},
      {"absurd text length",
       cat({header, {1, 0, 0, 0}, {0x18, 0xea, 0x8b, 0x0b, 1, 0, 0, 0, 'k', 0xff, 0xff, 0xff, 0x7f}}),
       false, 0},
      {"version 0 reads like 2", cat({{0xe0, 0x50, 0xe7, 0xcb, 0x00, 0x00, 1, 0, 0, 0}, a}), true, 1},
  };
  for (const auto& c : cases) {
    cJQRefPtr<cJQPropertySetString> set(new cJQPropertySetString());
    auto r = Record(kTypePropertySetString, c.bytes);
    EXPECT_EQ(set->Read(*r, nullptr), c.ok) << c.name;
    EXPECT_EQ(set->GetCount(), c.entriesKept) << c.name;
  }
}

// Reading into a filled set merges. Key 6 is added, key 9 is not in the record and stays, and key
// 5 keeps its Sint32 type although the record holds a Uint32. That clash does not make Read fail.
TEST(PropSetBinary, ReadMergesAndKeepsExistingTypes) {
  cJQRefPtr<cJQPropertySetUint32> source(new cJQPropertySetUint32());
  source->SetValue(5, AnyUint32(1));
  source->SetValue(6, AnyString("six"));
  auto r = Record(kTypePropertySetUint32);
  ASSERT_TRUE(source->Write(*r, nullptr, true));

  cJQRefPtr<cJQPropertySetUint32> target(new cJQPropertySetUint32());
  target->SetValue(5, AnySint32(-3));
  target->SetValue(9, AnyBoolean(true));
  // Writing moved the record's position to the end of the data; without going back the read would
  // find nothing.
  ASSERT_TRUE(r->SeekTo(0));
  ASSERT_TRUE(target->Read(*r, nullptr));
  EXPECT_EQ(target->GetValue(5)->GetTypeId(), kAnyTypeSint32);
  EXPECT_STREQ(static_cast<AnyString*>(target->GetValue(6))->GetText(), "six");
  EXPECT_TRUE(target->HasValue(9));
}

// Write is told its form by an argument, but Read has to work it out from what it is given, and
// records and plain streams are treated differently there.
TEST(PropSetBinary, FormIsDetectedOnlyOnRecords) {
  // A record holding the name-set magic, read by an id-keyed set, reaches the
  // binary reader, which refuses the magic.
  cJQRefPtr<cJQPropertySetString> names(new cJQPropertySetString());
  names->SetValue("a", AnyUint32(1));
  auto r = Record(kTypePropertySetString);
  ASSERT_TRUE(names->Write(*r, nullptr, true));
  ASSERT_TRUE(r->SeekTo(0));
  cJQRefPtr<cJQPropertySetUint32> ids(new cJQPropertySetUint32());
  EXPECT_FALSE(ids->Read(*r, nullptr));

  // A plain stream is always XML, even when it holds the binary form.
  cJQRefPtr<cJQMemoryStream> plain(new cJQMemoryStream());
  ASSERT_TRUE(names->Write(plain->Out(), nullptr, true));
  cJQRefPtr<cJQPropertySetString> back(new cJQPropertySetString());
  EXPECT_FALSE(back->Read(plain->In(), nullptr));
}

// Pins the XML text exactly, including the two-space indent and the missing line end after the
// root. Ids are written as 0x and eight hex digits, the type id is repeated in an attribute, and a
// string set puts each string in its own Element child.
TEST(PropSetXml, GoldenDocument) {
  cJQRefPtr<cJQPropertySetUint32> set(new cJQPropertySetUint32());
  set->SetValue(7, AnyUint32(5));
  AnyStringSet elements;
  elements.Insert("a");
  set->SetValue(9, elements);
  auto r = Record(kTypePropertySetUint32XML);
  ASSERT_TRUE(set->Write(*r, nullptr, false));
  EXPECT_EQ(Text(*r),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<cJQPropertySetUint32>\n"
            "  <AnyUint32 key=\"0x00000007\" type=\"0xeb61e4f7\">5</AnyUint32>\n"
            "  <AnyStringSet key=\"0x00000009\" type=\"0xad9a861e\">\n"
            "    <Element>a</Element>\n"
            "  </AnyStringSet>\n"
            "</cJQPropertySetUint32>");
}

// Sends one value of each kind, with extreme numbers and characters that XML must escape, through
// both forms and compares what comes back.
TEST(PropSetXml, RoundTripsEveryTypeInBothForms) {
  // Sets compare by exact bytes, so the blanks around the first string have to survive the XML
  // form too.
  AnyStringSet set;
  set.Insert(" spaced ");
  set.Insert("Grüße <&>");
  AnyStringSet emptySet;
  // The first seven values are on the heap and the two sets are on the stack; the delete loop at
  // the end relies on this order. The lowest int is written as a subtraction because 2147483648
  // does not fit an int literal.
  const AnyValue* values[] = {
      new AnyUint32(0xFFFFFFFF), new AnySint32(-2147483647 - 1), new AnyFloat32(0.1f),
      new AnyFloat32(-1e10f),    new AnyBoolean(true),           new AnyBoolean(false),
      new AnyString("ünïcödé \"quoted\" 'a' <b> & c"), &set, &emptySet,
  };
  for (bool binary : {true, false}) {
    cJQRefPtr<cJQPropertySetString> out(new cJQPropertySetString());
    int i = 0;
    for (const AnyValue* v : values) {
      // The number keeps the keys distinct, and the other characters would break the key attribute
      // if they were written unescaped.
      std::string key = "key&<" + std::to_string(i++) + "\">";
      ASSERT_TRUE(out->SetValue(key.c_str(), *v));
    }
    auto r = Record(binary ? kTypePropertySetString : kTypePropertySetStringXML);
    ASSERT_TRUE(out->Write(*r, nullptr, binary));
    ASSERT_TRUE(r->SeekTo(0));
    cJQRefPtr<cJQPropertySetString> in(new cJQPropertySetString());
    ASSERT_TRUE(in->Read(*r, nullptr)) << binary;
    ASSERT_EQ(in->GetCount(), out->GetCount()) << binary;
    for (const auto& [key, value] : out->GetEntries()) {
      AnyValue* back = in->GetValue(key.c_str());
      ASSERT_NE(back, nullptr) << key;
      ASSERT_EQ(back->GetTypeId(), value->GetTypeId()) << key;
      if (value->GetTypeId() == kAnyTypeFloat32) {
        // The float text form keeps ten fraction digits; the binary form is exact.
        EXPECT_FLOAT_EQ(static_cast<AnyFloat32*>(back)->Get(),
                        static_cast<AnyFloat32*>(value)->Get());
      } else if (value->GetTypeId() == kAnyTypeStringSet) {
        // String sets answer 1 for equal and 0 for different, while the other types answer 0 for
        // equal.
        EXPECT_EQ(back->Compare(*value), 1) << key;
      } else {
        EXPECT_EQ(back->Compare(*value), 0) << key;
      }
    }
  }
  // Stops at seven: the last two pointers refer to local objects.
  for (int i = 0; i < 7; ++i) delete values[i];
}

TEST(PropSetXml, ReaderRulesForEntries) {
  // Unlike a record, the memory stream needs no seek between writing through it and reading from
  // In().
  auto read = [](const std::string& doc, cJQPropertySetString& set) {
    cJQRefPtr<cJQMemoryStream> s(new cJQMemoryStream());
    s->WriteBytes(doc.data(), static_cast<uint32>(doc.size()));
    return set.Read(s->In(), nullptr);
  };
  {
    cJQRefPtr<cJQPropertySetString> set(new cJQPropertySetString());
    // The root and attribute names match in any case. The text of s loses its outer blanks, abc is
    // no number so entry n is dropped without failing the read, and 0x10 is read as hex, giving
    // 16. The fourth entry has no key and is refused.
    EXPECT_TRUE(read("<cjqpropertysetSTRING>"
                     "<AnyString KEY=\"s\" Type=\"0x0b8bea18\">  x\t</AnyString>"
                     "<AnySint32 key=\"n\" type=\"0x0c264712\">abc</AnySint32>"
                     "<AnyUint32 key=\"u\" type=\"0xeb61e4f7\">0x10</AnyUint32>"
                     "<AnyUint32 type=\"0xeb61e4f7\">1</AnyUint32>"
                     "<AnyUint32 key=\"late\" type=\"0xeb61e4f7\">2</AnyUint32>"
                     "</cjqpropertysetSTRING>",
                     *set));
    EXPECT_STREQ(static_cast<AnyString*>(set->GetValue("s"))->GetText(), "x");
    EXPECT_FALSE(set->HasValue("n"));
    EXPECT_EQ(static_cast<AnyUint32*>(set->GetValue("u"))->Get(), 16u);
    EXPECT_FALSE(set->HasValue("late"));  // the refused entry's end tag ended the root
  }
  {
    // Id keys are parsed as hex: 0x0000000A is 10. Of the nine digits in 0x123456789 the first
    // eight count, giving 0x12345678. Boolean text is true in any case, and no gives false.
    cJQRefPtr<cJQPropertySetUint32> ids(new cJQPropertySetUint32());
    std::string doc =
        "<cJQPropertySetUint32><AnyBoolean key=\"0x0000000A\" type=\"0xcba908e1\">TRUE"
        "</AnyBoolean><AnyBoolean key=\"0x123456789\" type=\"0xcba908e1\">no</AnyBoolean>"
        "</cJQPropertySetUint32>";
    cJQRefPtr<cJQMemoryStream> s(new cJQMemoryStream());
    s->WriteBytes(doc.data(), static_cast<uint32>(doc.size()));
    ASSERT_TRUE(ids->Read(s->In(), nullptr));
    EXPECT_TRUE(static_cast<AnyBoolean*>(ids->GetValue(10))->Get());
    EXPECT_FALSE(static_cast<AnyBoolean*>(ids->GetValue(0x12345678))->Get());
  }
  {
    // A malformed document fails but keeps the entries read before the error.
    cJQRefPtr<cJQPropertySetString> set(new cJQPropertySetString());
    EXPECT_FALSE(read("<cJQPropertySetString><AnyUint32 key=\"a\" type=\"0xeb61e4f7\">1"
                      "</AnyUint32><AnyUint32 key=\"b\"",
                      *set));
    EXPECT_TRUE(set->HasValue("a"));
    // With no root element there is no document, so empty input is a failure and not an empty set.
    EXPECT_FALSE(read("", *set));
  }
  {
    // External entities are never fetched.
    cJQRefPtr<cJQPropertySetString> set(new cJQPropertySetString());
    // The brackets show where the reference stood: it yields no text, the characters around it are
    // kept, and the read still succeeds.
    EXPECT_TRUE(read("<!DOCTYPE r [<!ENTITY ext SYSTEM \"file:///etc/passwd\">]>"
                     "<cJQPropertySetString><AnyString key=\"a\" type=\"0x0b8bea18\">[&ext;]"
                     "</AnyString></cJQPropertySetString>",
                     *set));
    EXPECT_STREQ(static_cast<AnyString*>(set->GetValue("a"))->GetText(), "[]");
  }
}

TEST(PropSetXml, EmptyMapsAndUnknownTypesWriteNothing) {
  cJQRefPtr<cJQPropertySetString> set(new cJQPropertySetString());
  auto r = Record(kTypePropertySetStringXML);
  // A map without entries is refused in both forms before a header or root element reaches the
  // record.
  EXPECT_FALSE(set->Write(*r, nullptr, false));
  EXPECT_FALSE(set->Write(*r, nullptr, true));
  EXPECT_TRUE(r->Bytes().empty());
  AnyStringSet empty;
  set->SetValue("e", empty);
  ASSERT_TRUE(set->Write(*r, nullptr, false));
  // An empty string set is still an entry, so the map counts as filled and the set is written as
  // an element without children.
  EXPECT_NE(Text(*r).find("<AnyStringSet key=\"e\" type=\"0xad9a861e\"/>"), std::string::npos);
}

// An XML parser turns a raw CR LF or CR in text into LF, and raw tabs and line ends in an
// attribute into blanks. Keys are attributes, so the writer has to escape these characters in both
// places for the values to compare equal.
TEST(PropSetXml, LineEndsAndBlanksInsideTextsAndKeysReadBack) {
  cJQRefPtr<cJQPropertySetString> out(new cJQPropertySetString());
  out->SetValue("multi\tline\nkey", AnyUint32(3));
  out->SetValue("text", AnyString("one\r\ntwo\rthree"));
  AnyStringSet set;
  set.Insert("a\r\nb");
  out->SetValue("set", set);
  auto r = Record(kTypePropertySetStringXML);
  ASSERT_TRUE(out->Write(*r, nullptr, false));
  ASSERT_TRUE(r->SeekTo(0));
  cJQRefPtr<cJQPropertySetString> in(new cJQPropertySetString());
  ASSERT_TRUE(in->Read(*r, nullptr));
  ASSERT_EQ(in->GetCount(), 3u);
  for (const char* key : {"multi\tline\nkey", "text", "set"}) {
    AnyValue* back = in->GetValue(key);
    ASSERT_NE(back, nullptr) << key;
    EXPECT_EQ(back->Compare(*out->GetValue(key)), back->GetTypeId() == kAnyTypeStringSet ? 1 : 0) << key;
  }
}

TEST(PropSetXml, TextThatXmlCannotCarryFailsTheWrite) {
  // One value with a control character or with bytes that are no UTF-8 would
  // make the whole document unreadable and so lose every other entry: the
  // write fails instead and the record keeps what it held.
  for (const char* bad : {"bell\x07", "caf\xe9"}) {
    for (bool inKey : {false, true}) {
      cJQRefPtr<cJQPropertySetString> set(new cJQPropertySetString());
      set->SetValue("a", AnyUint32(1));
      // The bad string is either the key or the value. In both cases its entry sorts between a and
      // z, so good entries lie before and after it.
      set->SetValue(inKey ? bad : "k", AnyString(inKey ? "v" : bad));
      set->SetValue("z", AnyUint32(2));
      auto r = Record(kTypePropertySetStringXML);
      EXPECT_FALSE(set->Write(*r, nullptr, false)) << bad << inKey;
      // Entry a comes before the bad one, so its text must not reach the record until the whole
      // document is known to be writable.
      EXPECT_TRUE(r->Bytes().empty()) << bad << inKey;
      EXPECT_TRUE(set->Write(*r, nullptr, true)) << "the binary form holds any bytes";
    }
  }
}

// Runs the factory's whole path for both resource types: create an empty map, fill it, save it to
// a record, and load a second map from that record.
TEST(PropSetFactory, CreateSaveAndLoadByResourceType) {
  cJQRefPtr<cJQPropertySetFactory> factory(new cJQPropertySetFactory());
  void* p = nullptr;
  EXPECT_FALSE(factory->Create(0x12345678, kIIDJQPersistResource, &p));
  for (uint32 type : {kTypePropertySetString, kTypePropertySetStringXML}) {
    cJQRefPtr<cIJQPropertyMapString> map;
    ASSERT_TRUE(factory->Create(type, kIIDJQPropertyMapString, map.AsOutVoid()));
    map->SetValue("Price", AnyUint32(250));
    auto r = Record(type);
    ASSERT_TRUE(factory->Save(map.get(), r->AsUnknown()));
    // Save takes no form argument; the form follows the resource type. The binary form starts with
    // 0xe0, the XML form with a less-than sign.
    EXPECT_EQ(r->Bytes()[0] == 0xe0, type == kTypePropertySetString);
    ASSERT_TRUE(r->SeekTo(0));
    cJQRefPtr<cIJQPropertyMapString> back;
    // No type is passed here, so the factory has to take it from the record.
    ASSERT_TRUE(factory->CreateAndLoad(r->AsUnknown(), kIIDJQPropertyMapString, back.AsOutVoid()));
    AnyUint32 price;
    EXPECT_TRUE(back->CopyValue("price", price));
    EXPECT_EQ(price.Get(), 250u);
    cJQRefPtr<cJQPersistResource> resource;
    ASSERT_TRUE(back->QueryInterface(kIIDJQPersistResource, resource.AsOutVoid()));
    // The loaded set knows the resource type it came from, which keeps the binary and XML kinds
    // apart after loading.
    EXPECT_EQ(resource->GetType(), type);
  }
}

// A record that does not read gives no object: the set made for it is let go
// (the resource manager takes nothing from a failed load, so a set handed out
// with the failure was never released).
TEST(PropSetFactory, AFailedLoadHandsOutNothing) {
  cJQRefPtr<cJQPropertySetFactory> factory(new cJQPropertySetFactory());
  for (uint32 type : {kTypePropertySetString, kTypePropertySetStringXML}) {
    // The binary form's header cut short, and text that is no document.
    auto r = Record(type, type == kTypePropertySetString ? Bytes{0xe0, 0x50} : Bytes{'<', 'x'});
    // A raw pointer is enough, since a failed load leaves no reference to release.
    void* out = nullptr;
    EXPECT_FALSE(factory->CreateAndLoad(r->AsUnknown(), kIIDJQPropertyMapString, &out)) << type;
    EXPECT_EQ(out, nullptr) << type;
  }
}
