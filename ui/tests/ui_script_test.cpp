// UI scripts: the keyword dictionary and class maps, scripts read into
// window trees (a table of small scripts for the format, the manager, the
// generic keys and the record reader), the custom window, and the own-data
// rule (layouts, texts and files only from the tool's own data folders).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "framework/core/JQDirector.h"
#include "framework/util/JQMemoryStream.h"
#include "persist/JQResourceManager.h"
#include "persist/KVStringSet.h"
#include "persist/tests/support/ResourceTestSupport.h"
#include "ui/controls/JQWinClassDirector.h"
#include "ui/controls/JQWinControlsIf.h"
#include "ui/controls/JQWinEventHandler.h"
#include "ui/controls/JQWinGen.h"
#include "ui/script/JQWinCustom.h"
#include "ui/script/JQWinLegacyFormat.h"
#include "ui/script/JQWinScriptDirector.h"
#include "ui/script/JQWinScriptKeyForms.h"
#include "ui/script/JQWinScriptKeys.h"
#include "ui/script/JQWinScriptMgr.h"
#include "ui/tests/support/UILogWin.h"

using namespace nUITest;

namespace {

constexpr uint32 kReentrantClass = 0x7E570001;
constexpr uint32 kGenDoubleClass = 0x7E570002;
constexpr uint32 kCountedClass = 0x7E570003;
constexpr uint32 kNoteReaderClass = 0x7E570004;  // a record class of its own (a tag number)

// A record reader of another class than the built-in one: it makes no
// window and notes the ids of the records it reads.
class cNoteReader final : public cIJQWinScriptRecordReader {
 public:
  static inline std::vector<uint32> read;
  bool QueryInterface(uint32 iid, void** out) override {
    if (iid != kIIDJQUnknown && iid != kIIDJQWinScriptRecordReader) return false;
    *out = static_cast<cIJQWinScriptRecordReader*>(this);
    AddRef();
    return true;
  }
  uint32 AddRef() override { return ++refs; }
  uint32 Release() override {
    if (--refs != 0) return refs;
    delete this;
    return 0;
  }
  bool ReadRecord(const JQTagAttributeList& attributes) override {
    uint32 id = 0;
    JQWinScriptGetUInt(attributes, kScriptKeyID, &id);
    read.push_back(id);
    return false;
  }
  cJQTagAttributeMap* GetDictionary() override { return nullptr; }
  uint32 GetID() override { return 0; }
  void SetID(uint32) override {}
  void SetOwnsWindow(bool) override {}
  bool Visit(cIJQWinScriptItemList*, uint32, uint32, JQValueWord) override { return true; }
  void SetParentItem(cIJQUnknown*) override {}

 private:
  uint32 refs = 0;
};

// A window that counts the instances alive.
class cCountedWin : public cJQWin {
 public:
  static inline int alive = 0;
  static inline std::function<void()> onCreate;
  cCountedWin() { ++alive; }
  ~cCountedWin() override { --alive; }
  bool Create() override {
    if (onCreate) std::exchange(onCreate, nullptr)();
    return cJQWin::Create();
  }
  static inline std::function<void()> onMessage;
  bool ProcessMessage(cJQWinMessage* message) override {
    if (message->type == kWinMsgKeyDown && onMessage) std::exchange(onMessage, nullptr)();
    return cJQWin::ProcessMessage(message);
  }
};

// A window whose Create asks the script manager for another script.
class cReentrantWin : public cJQWin {
 public:
  static inline bool loadGaveNull = false, parseGaveNull = false;
  bool Create() override {
    cIJQWinScriptMgr* m = JQGetWinScriptMgr();
    cJQResourceKey key{0, kUIScriptGroup, 1, 0};
    loadGaveNull = m && !m->Load(&key, nullptr, 1);
    parseGaveNull = m && !m->ParseText(cJQString("<LEGACY clsid=JQWin id=77>"));
    return cJQWin::Create();
  }
};

// The generic framed window, recording the handler the reader installs.
class cGenDouble : public cJQWinGen {
 public:
  static inline cIJQWinEventHandler* lastHandler = nullptr;
  cIJQWinEventHandler* given = nullptr;  // this window's last
  bool SetHandler(cIJQWinEventHandler* handler) override {
    lastHandler = handler;
    given = handler;
    return cJQWinGen::SetHandler(handler);
  }
};

class cTestClasses : public cJQCOMDirector {
 public:
  cTestClasses() {
    RegisterClass(kReentrantClass, [] { return static_cast<cIJQUnknown*>(static_cast<cIJQWin*>(new cReentrantWin())); });
    RegisterClass(kGenDoubleClass, [] { return static_cast<cIJQUnknown*>(static_cast<cIJQWin*>(new cGenDouble())); });
    RegisterClass(kCountedClass, [] { return static_cast<cIJQUnknown*>(static_cast<cIJQWin*>(new cCountedWin())); });
    RegisterClass(kNoteReaderClass, [] { return static_cast<cIJQUnknown*>(new cNoteReader()); });
  }
  uint32 GetDirectorId() override { return 0x7E570000; }
};

class cHandler : public cJQWinEventHandlerBase {};

// A provider of texts (and no images) for the caption keys.
class cProvider final : public cIJQWinScriptResourceProvider {
 public:
  bool QueryInterface(uint32, void**) override { return false; }
  uint32 AddRef() override { return ++refs; }
  uint32 Release() override { return --refs; }
  uint32 refs = 0;
  cIJQDrawSurface* GetImage(const cJQResourceKey&) override { return nullptr; }
  bool GetText(const cJQResourceKey& key, cIJQString& out) override {
    if (key.mnType != kTypeUIText || key.mnGroup != 0x12 || key.mnInstance != 0x34) return false;
    out.AssignCString("From resource");
    return true;
  }
};

class Scripts : public cLightManager {
 protected:
  void SetUp() override {
    cLightManager::SetUp();
    cJQCOMDirector* module = JQGetModuleCOMDirector();
    module->AddSubDirector(JQGetWinClassDirector());
    module->AddSubDirector(JQGetWinScriptDirector());
    module->AddSubDirector(&classes);
    // The framework's object factory serves the module director's classes.
    ASSERT_TRUE(framework.GetCOM()->Start());
    script = new cJQWinScriptMgr();
    script->AddRef();
    framework.RegisterService(script);
    ASSERT_TRUE(script->Start());
  }
  void TearDown() override {
    main->DestroyChildren();
    script->Stop();
    framework.UnregisterService(script);
    script->Release();
    cLightManager::TearDown();
    JQResetModuleCOMDirector();
  }
  cJQRefPtr<cIJQWinScriptItemList> Parse(const std::string& text) {
    cJQRefPtr<cIJQWinScriptItemList> list;
    list.Attach(script->ParseText(cJQString(text.c_str())));
    return list;
  }
  // The IDs of the tree below a window, children back to front (document
  // order): "1(2,3)" for a window 1 with the children 2 and 3.
  static std::string Tree(cIJQWin* window) {
    std::vector<uint32> ids;
    window->ForEachChild(
        kIIDJQWin,
        [](cIJQWin*, uint32 id, void*, void* user) {
          static_cast<std::vector<uint32>*>(user)->push_back(id);
          return true;
        },
        &ids);
    std::reverse(ids.begin(), ids.end());
    std::string out;
    for (uint32 id : ids) {
      if (!out.empty()) out += ",";
      out += std::to_string(id);
      cIJQWin* child = window->FindChildByID(id);
      if (child && child->GetChildCount()) out += "(" + Tree(child) + ")";
    }
    return out;
  }
  cTestClasses classes;
  cJQWinScriptMgr* script = nullptr;
};

std::string Caption(cIJQWin* w) { return w ? std::string(w->GetCaption().ToChar()) : "<none>"; }

}  // namespace

TEST(ScriptDictionary, HoldsEveryNameOnceWithTheFirstValueAndFillsTheClassMaps) {
  EXPECT_EQ(JQWinScriptDictionarySize(), 410u);
  cJQRefPtr<cJQTagAttributeMap> map;
  map.Attach(JQWinScriptBuildDictionary());
  const struct {
    const char* name;
    uint32 value;
  } cases[] = {{"center", 0xF008},     {"CLSID", 0xFFFFFFFF},   {"JQWinBtn", 0x22ECFC47}, {"IJQWinBtn", 0x8810},
               {"UB3WinGen", 0x4386D516}, {"horizontal", 0xC02}, {"name", 0x1314},        {"wparam", 0x110},
               {"tiled", 0},           {"JQWinCustom", 0x478D1E6F}, {"winflag_fadeeffects", 0xF02A}};
  for (const auto& c : cases) {
    cIJQUnknown* object = nullptr;
    ASSERT_TRUE(map->Lookup(c.name, &object)) << c.name;
    cJQRefPtr<cIJQUnknown> hold;
    hold.Attach(object);
    EXPECT_EQ(JQWinScriptVariant(object)->Uint32Value(), c.value) << c.name;
  }
  EXPECT_EQ(JQWinScriptInterfaceOfClass(0x592), 0x212CDC1Fu);
  EXPECT_EQ(JQWinScriptInterfaceOfClass(0x12345), 0u);
  uint32 clsid = 0;
  EXPECT_TRUE(JQWinScriptClassOfInterface(0x5386D516, &clsid));
  EXPECT_EQ(clsid, 0x4386D516u);
  EXPECT_FALSE(JQWinScriptClassOfInterface(0x1234, &clsid));
  EXPECT_NE(JQWinScriptReaderOfInterface(kIIDJQWinCustom), nullptr);
}

TEST(ScriptForms, ScanReadsTheValueFormsAndStopsAtTheFirstMismatch) {
  const struct {
    const char* text;
    const char* form;
    sint32 count;
    std::vector<sint32> values;
  } cases[] = {
      {"( 1,-2,3 ,4)", "( %d, %d, %d, %d)", 3, {1, -2, 3}},
      {"(1, -2,  3,4)", "( %d, %d, %d, %d)", 4, {1, -2, 3, 4}},
      {"(1,2,3)", "(%d,%d,%d,%d)", 3, {1, 2, 3}},
      {"{1a,0x2B}", "{%x,%x}", 2, {0x1A, 0x2B}},
      {"{zz,1}", "{%x,%x}", 0, {}},
      {"(99999999999,-99999999999)", "(%d,%d)", 2, {0x7FFFFFFF, sint32(0x80000000)}},
      {"7:(1,2)", "%u:(%d,%d)", 3, {7, 1, 2}},
  };
  for (const auto& c : cases) {
    sint32 v[4] = {};
    EXPECT_EQ(JQWinScriptScan(c.text, c.form, v, 4), c.count) << c.text;
    for (size_t i = 0; i < c.values.size(); ++i) EXPECT_EQ(v[i], c.values[i]) << c.text;
  }
}

TEST(ScriptForms, ScanOfATextInPlaceReadsOnlyTheText) {
  const struct {
    std::string text;
    const char* form;
  } cases[] = {
      {"( 1,-2,3 ,4)", "( %d, %d, %d, %d)"},
      {"(1,2,3)", "(%d,%d,%d,%d)"},
      {"{1a,0x2B}", "{%x,%x}"},
      {"{1a,0x2", "{%x,%x}"},
      {"12", "%d"},
      {std::string("(1,\0002)", 6), "(%d,%d)"},  // a zero byte ends the scan
      {"(" + std::string(300, ' ') + "5,6)", "( %d, %d)"},
  };
  for (const auto& c : cases) {
    // The text is followed by more digits that a scan past its end would read.
    const std::string padded = c.text + "789)";
    sint32 inPlace[4] = {}, copied[4] = {};
    const sint32 n = JQWinScriptScanView(std::string_view(padded.data(), c.text.size()), c.form, inPlace, 4);
    EXPECT_EQ(n, JQWinScriptScan(c.text.c_str(), c.form, copied, 4)) << c.text;
    for (sint32 i = 0; i < n; ++i) EXPECT_EQ(inPlace[i], copied[i]) << c.text;
  }
}

TEST(ScriptForms, ASingleNumberInPlaceReadsAsTheFormScan) {
  // "%d" and "%x" alone are read in place: the same numbers as the form scan
  // of a copy, never a digit past the end of the text.
  const std::string texts[] = {
      "12",   " -5",  "+7",   "-",          "",           "0x1F",        "0X",           "0x",
      "0xg",  "1a2B", "x1",   "\t42 ",      "007",        "FFFFFFFFFFFF", "99999999999", "-99999999999",
      "2147483648", "-2147483648", "  0x0x1", std::string("4\0005", 3), std::string("\0007", 2),
  };
  for (const std::string& text : texts) {
    for (const char* form : {"%d", "%x"}) {
      SCOPED_TRACE(text + " / " + form);
      const std::string padded = text + "789";
      sint32 inPlace = -1, copied = -1;
      const sint32 n = JQWinScriptScanView(std::string_view(padded.data(), text.size()), form, &inPlace, 1);
      EXPECT_EQ(n, JQWinScriptScan(text.c_str(), form, &copied, 1));
      EXPECT_EQ(inPlace, copied);
      EXPECT_EQ(JQWinScriptScanView(std::string_view(padded.data(), text.size()), form, &inPlace, 0), 0);
    }
  }
}

TEST(ScriptForms, TupleScanReadsAsTheFormOfItsNumbers) {
  const std::string texts[] = {
      "(1,2,3,4)", "( 1, -2,+3,\t4)", "(1 ,2)", "1,2)", "(1,2", "(", "", "(,1)", "(1,,2)", "(-,1)", "(+)",
      "(99999999999,-99999999999,5,6)", "(1,2,3)", "(007,08)", "(1,2,3,4,5)", "(\n5,\r6)", "(12a,3)",
      std::string("(1,\0002)", 6), "(" + std::string(300, ' ') + "5,6,7,8)", "((1,2)", "(1,2,3,4))",
      // Around twelve digits, where the reading starts to watch for saturation.
      "(123456789012,1)", "(1234567890123,5)", "(-999999999999,99999999999999)", "(000000000000000000001,2)",
      "(1,123456789012", "(1,2147483648,-2147483649)",
      // Seven, eight and nine digits in a row, and what ends a number: the
      // bytes next to the digits, a byte from 0x80 up, a zero byte, the end.
      "(1234567,12345678,123456789,1234567890)", "(-1234567,+7654321,0,0)", "(9:,1)", "(5/,1)", "(12\xb5,3)",
      "(\xff" "1,2)", std::string("(1234\0005,6)", 10), "(1,22,333,4444)", "(88888888", "(7777777",
  };
  std::vector<std::string> all(std::begin(texts), std::end(texts));
  // Numbers of one to ten digits ending at every distance from the text's
  // end, and texts shorter than eight bytes.
  for (size_t digits = 1; digits <= 10; ++digits)
    for (size_t lead = 0; lead <= 9; ++lead) {
      const std::string number = std::string("9081726354").substr(0, digits);
      all.push_back("(" + std::string(lead, ' ') + number);
      all.push_back("(" + std::string(lead, ' ') + number + ",-" + number + ")");
    }
  const char* const forms[] = {nullptr, nullptr, "(%d,%d)", "(%d,%d,%d)", "(%d,%d,%d,%d)"};
  for (const std::string& text : all) {
    // The text is followed by more digits that a scan past its end would read.
    const std::string padded = text + "789)";
    const std::string_view view(padded.data(), text.size());
    for (sint32 count = 2; count <= 4; ++count) {
      SCOPED_TRACE(text + " / " + std::to_string(count));
      sint32 tuple[4] = {}, form[4] = {};
      const sint32 n = JQWinScriptScanTupleView(view, tuple, count);
      EXPECT_EQ(n, JQWinScriptScanView(view, forms[count], form, count));
      for (sint32 i = 0; i < n; ++i) EXPECT_EQ(tuple[i], form[i]) << i;
    }
    sint32 spaced[4] = {}, tuple[4] = {};
    EXPECT_EQ(JQWinScriptScanTupleView(view, tuple, 4), JQWinScriptScanView(view, "( %d, %d, %d, %d)", spaced, 4))
        << text;
  }
}

TEST(ScriptForms, FieldsSplitAtTheSeparatorUpToTheirLimit) {
  // (text, limit, fields joined by '|'): the last field keeps the rest.
  const struct {
    const char* text;
    size_t limit;
    const char* fields;
  } cases[] = {
      {"a:b:c", 0, "a|b|c"}, {"a:b:c", 2, "a|b:c"},   {"a:b:c", 1, "a:b:c"},   {"", 3, ""},
      {":", 3, "|"},         {"::x::", 0, "||x||"},   {"abc", 4, "abc"},       {"a:b:c:", 3, "a|b|c:"},
      {"::::::::::::::::::::", 0, "|||||||||||||||:::::"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + std::to_string(c.limit));
    // The text is followed by more separators that a split past its end would see.
    const std::string padded = std::string(c.text) + ":z:z";
    nJQScriptKeys::sFields f;
    nJQScriptKeys::SplitFields(std::string_view(padded.data(), std::strlen(c.text)), ':', c.limit, &f);
    std::string joined;
    for (size_t i = 0; i < f.count; ++i) joined += (i ? "|" : "") + std::string(f[i]);
    EXPECT_EQ(joined, c.fields);
    EXPECT_EQ(f[f.count], std::string_view());
  }
}

TEST(ScriptKeys, ARecordsKeyMaskAnswersAsTheListScan) {
  // Numbers, texts (held and by pointer), repeated keys of mixed kinds, a
  // value that is no variant, an empty value; keys spread so that many share
  // a mask bit with keys the record does not carry.
  JQTagAttributeList list;
  auto add = [&](uint32 key, cIJQUnknown* value) { list.emplace_back(key, cJQRefPtr<cIJQUnknown>(value)); };
  static const char kPointed[] = "(7,8)";
  for (uint32 i = 0; i < 40; ++i) {
    const uint32 key = 0x100 + i * 37;
    switch (i % 5) {
      case 0: add(key, new cJQVariant(i)); break;
      case 1: add(key, new cJQVariant("(1,2,3)")); break;
      case 2: add(key, new cJQVariant(cJQVariant::FromCString(kPointed))); break;
      case 3: add(key, new cJQVariant("text")), add(key, new cJQVariant(i * 3)); break;
      default: add(key, static_cast<cIJQWin*>(new cJQWin())), add(key, nullptr), add(key, new cJQVariant("(4,5)")); break;
    }
  }
  const JQTagAttributeViews views = JQTagAttributeViewsOf(list);
  auto answersOf = [&](const JQTagAttributeViews& views, uint32 key) {
    std::string out;
    uint32 number = 0;
    sint32 a = 0, b = 0;
    uint8 r = 0, g = 0, bl = 0;
    cJQString text;
    std::string_view view;
    out += JQWinScriptGetUInt(views, key, &number) ? "u" + std::to_string(number) : "-";
    out += JQWinScriptGetString(views, key, text) ? std::string("s") + text.ToChar() : "-";
    out += JQWinScriptGetTextView(views, key, &view) ? "v" + std::string(view) : "-";
    out += JQWinScriptHasKey(views, key) ? "h" : "-";
    out += JQWinScriptGetPair(views, key, &a, &b) ? "p" + std::to_string(a) + "," + std::to_string(b) : "-";
    out += JQWinScriptGetColor(views, key, &r, &g, &bl) ? "c" + std::to_string(r + g + bl) : "-";
    return out;
  };
  auto answers = [&](uint32 key) { return answersOf(views, key); };
  std::vector<std::string> scanned;
  for (uint32 key = 0; key < 0x1000; ++key) scanned.push_back(answers(key));
  {
    const cJQWinScriptRecordKeys keys(views);
    size_t present = 0;
    for (uint32 key = 0; key < 0x1000; ++key) {
      ASSERT_EQ(answers(key), scanned[key]) << key;
      present += scanned[key] != "------";
    }
    EXPECT_EQ(present, 40u);
    // Another list is scanned whole while the record's keys are in place.
    JQTagAttributeList other;
    other.emplace_back(0x999u, cJQRefPtr<cIJQUnknown>());
    EXPECT_TRUE(JQWinScriptHasKey(other, 0x999));
  }
  for (uint32 key = 0; key < 0x1000; ++key) ASSERT_EQ(answers(key), scanned[key]) << key;
  // The tokenizer's own views (a number and a text as read, no object)
  // answer as the variants it would have made for them.
  JQTagAttributeViews own = JQTagAttributeViewsOf(list);
  for (size_t i = 0; i < own.size(); ++i) {
    auto* v = dynamic_cast<cJQVariant*>(own[i].object);
    if (!v) continue;
    if (v->GetType() == kVarUint32) {
      own[i].kind = sJQTagAttributeView::kNumber;
      own[i].number = v->RawUint32();
      own[i].object = nullptr;
    } else if (v->GetType() == (kVarArray | kVarChar)) {
      own[i].kind = sJQTagAttributeView::kText;
      own[i].text = std::string_view(v->CharArray(), v->GetCount());
      own[i].object = nullptr;
    }
  }
  for (uint32 key = 0; key < 0x1000; ++key) ASSERT_EQ(answersOf(own, key), scanned[key]) << key;
  const cJQWinScriptRecordKeys keys(own);
  for (uint32 key = 0; key < 0x1000; ++key) ASSERT_EQ(answersOf(own, key), scanned[key]) << key;
  // A record of more than 256 entries: keys first written past entry 255,
  // each as a text and then as a number, answer as the scan answers.
  JQTagAttributeList longList;
  for (uint32 i = 0; i < 300; ++i) longList.emplace_back(0x2000 + i % 7, cJQRefPtr<cIJQUnknown>(new cJQVariant(i)));
  for (uint32 i = 0; i < 64; ++i) {
    longList.emplace_back(0x100 + i * 37, cJQRefPtr<cIJQUnknown>(new cJQVariant("(1,2)")));
    longList.emplace_back(0x100 + i * 37, cJQRefPtr<cIJQUnknown>(new cJQVariant(i)));
  }
  const JQTagAttributeViews longViews = JQTagAttributeViewsOf(longList);
  std::vector<std::string> longScanned;
  for (uint32 key = 0; key < 0x3000; ++key) longScanned.push_back(answersOf(longViews, key));
  const cJQWinScriptRecordKeys longKeys(longViews);
  for (uint32 key = 0; key < 0x3000; ++key) ASSERT_EQ(answersOf(longViews, key), longScanned[key]) << key;
}

TEST_F(Scripts, SmallScriptsBecomeWindowTrees) {
  struct sCase {
    const char* script;
    bool ok;
    const char* tree;  // below the main window while the list is held
    std::function<void(cIJQWinScriptItemList*)> check;
  };
  const sCase cases[] = {
      // The text format: entities, words, numbers, names without case, comments, macros.
      {"<LEGACY clsid=JQWin id=1 caption=\"A &amp; B\"><LEGACY clsid=JQWin id=2 caption=A&amp;B>", true, "1,2",
       [](cIJQWinScriptItemList* l) {
         EXPECT_EQ(Caption(l->GetWindowByID(1)), "A & B");
         EXPECT_EQ(Caption(l->GetWindowByID(2)), "A&amp;B");
       }},
      {"<LEGACY clsid=JQWin id=1 caption=Hello><LEGACY clsid=JQWin id=2 caption=yes>", true, "1,2",
       [](cIJQWinScriptItemList* l) {
         EXPECT_EQ(Caption(l->GetWindowByID(1)), "Hello");
         EXPECT_EQ(Caption(l->GetWindowByID(2)), "");
       }},
      {"<LEGACY clsid=JQWin id=\"7\"><LEGACY clsid=JQWin id=0x10><LEGACY clsid=JQWin id=010>"
       "<legacy CLSID=JQWin id=12ab>",
       true, "0,16,10,12", nullptr},
      {"<!-- a comment <b> --><LEGACY clsid=JQWin id=3 unknownword>", true, "3", nullptr},
      {"<define name=\"W\" val=300><LEGACY clsid=JQWin id=W><define name=\"W\"><LEGACY clsid=JQWin id=W>", true,
       "300,0", nullptr},
      // A name one script defines is gone in the next.
      {"<define name=\"V\" val=44><LEGACY clsid=JQWin id=V>", true, "44", nullptr},
      {"<LEGACY clsid=JQWin id=V>", true, "0", nullptr},
      {"<LEGACY clsid=JQWin id=1 = 3>", false, "", nullptr},
      {"<LEGACY clsid=JQWin id=1><LEGACY clsid=JQWin id=2", true, "1", nullptr},
      // Nesting: children, a second list after "/children", tags without
      // readers, a "children" with no record yet.
      {"<children><LEGACY clsid=JQWin id=1><children><LEGACY clsid=JQWin id=2><children><LEGACY clsid=JQWin id=3>"
       "</children><children><LEGACY clsid=JQWin id=4></children></children><LEGACY clsid=JQWin id=5>",
       true, "1(2(3),4),5", nullptr},
      {"<LEGACY clsid=JQWin id=1><define name=\"x\" val=1><children><LEGACY clsid=JQWin id=2></children>", true,
       "1(2)", nullptr},
      {"<LEGACY clsid=JQWin id=1><children><LEGACY clsid=JQWin id=2><LEGACY clsid=JQWin id=3></children></children>"
       "<LEGACY clsid=JQWin id=4>",
       true, "1(2,3),4", nullptr},
      // Generic keys: defaults, flags before and after Create, area over pos.
      {"<LEGACY clsid=JQWin id=1><LEGACY clsid=JQWin id=2 winflag_visible=no winflag_enabled=no>", true, "1,2",
       [](cIJQWinScriptItemList* l) {
         cIJQWin* w = l->GetWindowByID(1);
         for (uint32 bit : {winflag_visible, winflag_pbuff, winflag_pbufftrans, winflag_pbufferase,
                            winflag_acceptfocus, winflag_enabled})
           EXPECT_TRUE(w->GetFlag(bit)) << std::hex << bit;
         for (uint32 bit : {winflag_sortable, winflag_alphablend, winflag_premulalpha})
           EXPECT_FALSE(w->GetFlag(bit)) << std::hex << bit;
         EXPECT_FALSE(l->GetWindowByID(2)->GetFlag(winflag_visible));
         EXPECT_FALSE(l->GetWindowByID(2)->GetFlag(winflag_enabled));
       }},
      {"<LEGACY clsid=JQWin id=1 area=\"(1, 2, 30, 40)\" pos=(5,5)><LEGACY clsid=JQWin id=2 area=\"(1,2)\" "
       "pos=(5,6) size=(7,8)><LEGACY clsid=JQWin id=3 pos=(5,6) size=(7,8) fillcolor=(256,1,2)>",
       true, "1,2,3",
       [](cIJQWinScriptItemList* l) {
         EXPECT_EQ(l->GetWindowByID(1)->GetAreaRef(), (cJQRect{1, 2, 30, 40}));
         EXPECT_EQ(l->GetWindowByID(2)->GetAreaRef(), (cJQRect{}));
         EXPECT_EQ(l->GetWindowByID(3)->GetAreaRef(), (cJQRect{5, 6, 12, 14}));
         EXPECT_EQ(l->GetWindowByID(3)->GetFillColorWord() & 0xFFFFFF, 0x000102u);
       }},
      // Typed properties: only the script range, exact type names, values that convert.
      {"<LEGACY clsid=JQWin id=1 wparam=\"0x03000001,uint32,7\" wparam=\"0x03000001,uint32,9\" "
       "wparam=\"0x00000010,uint32,7\" wparam=\"0x03000002,UINT32,7\" wparam=\"0x03000003,uint8,300\" "
       "wparam=\"0x03000004,string,a,b\" wparam=\"0x03000005,sint32,-5x\" wparam=\"0x03000006,float64,2.5\">",
       true, "1",
       [](cIJQWinScriptItemList* l) {
         cIJQWin* w = l->GetWindowByID(1);
         uint32 v = 0;
         EXPECT_TRUE(JQWinScriptGetUIntProperty(w, 0x03000001, &v));
         EXPECT_EQ(v, 9u);
         cIJQUnknown* p = nullptr;
         for (uint32 id : {0x10u, 0x03000002u, 0x03000003u, 0x03000005u}) {
           EXPECT_FALSE(w->GetProperty(id, &p)) << std::hex << id;
         }
         cJQString text;
         EXPECT_TRUE(JQWinScriptGetStringProperty(w, 0x03000004, text));
         EXPECT_STREQ(text.ToChar(), "a,b");
         ASSERT_TRUE(w->GetProperty(0x03000006, &p));
         EXPECT_DOUBLE_EQ(JQWinScriptVariant(p)->Float64Value(), 2.5);
         p->Release();
       }},
      // The record reader: no class, a class standing in by interface, a custom window.
      {"<LEGACY id=5><LEGACY clsid=0x7E57FFFF iid=IJQWinText id=6><LEGACY clsid=0x7E57FFFE id=7 fillcolor=(1,2,3)>",
       true, "6,7",
       [](cIJQWinScriptItemList* l) {
         EXPECT_EQ(l->Count(), 3u);
         EXPECT_EQ(l->GetAt(0)->GetID(), 0u);
         void* face = nullptr;
         cIJQWin* text = l->GetWindowByID(6);
         ASSERT_TRUE(text->QueryInterface(kIIDJQWinText, &face));
         static_cast<cIJQUnknown*>(face)->Release();
         uint32 clsid = 0;
         EXPECT_TRUE(JQWinScriptGetUIntProperty(text, kWinPropScriptClassID, &clsid));
         EXPECT_EQ(clsid, 0x7E57FFFFu);
         cIJQWin* custom = l->GetWindowByID(7);
         ASSERT_TRUE(custom->QueryInterface(kIIDJQWinCustom, &face));
         static_cast<cIJQUnknown*>(face)->Release();
         EXPECT_FALSE(custom->QueryInterface(kIIDJQWinText, &face));
         EXPECT_TRUE(JQWinScriptGetUIntProperty(custom, kWinPropScriptClassID, &clsid));
         EXPECT_EQ(clsid, 0x7E57FFFEu);
         EXPECT_FALSE(JQWinScriptGetUIntProperty(custom, kWinPropScriptIID, &clsid));
       }},
  };
  for (const sCase& c : cases) {
    SCOPED_TRACE(c.script);
    cJQRefPtr<cIJQWinScriptItemList> list = Parse(c.script);
    EXPECT_EQ(list.get() != nullptr, c.ok);
    EXPECT_EQ(Tree(main), c.tree);
    if (list && c.check) c.check(list.get());
    list = nullptr;
    EXPECT_EQ(Tree(main), "") << "releasing the list destroys its windows";
    EXPECT_EQ(script->GetParentDepth(), 0u);
  }
  EXPECT_EQ(JQWinScriptDictionary(), nullptr) << "the dictionary goes with its last record";
}

// A later layout is handed the table the last one used, unless somebody
// changed its names meanwhile: then it gets a table built afresh.
TEST(ScriptDictionary, ATableWhoseNamesChangedIsBuiltAfresh) {
  ASSERT_EQ(JQWinScriptDictionary(), nullptr);
  cJQTagAttributeMap* first = JQWinScriptAcquireDictionary();
  ASSERT_NE(first, nullptr);
  JQWinScriptReleaseDictionary();
  EXPECT_EQ(JQWinScriptDictionary(), nullptr);

  cJQTagAttributeMap* again = JQWinScriptAcquireDictionary();
  EXPECT_EQ(again, first) << "an unchanged table is used again";
  EXPECT_TRUE(again->Remove("JQWinBtn"));
  JQWinScriptReleaseDictionary();

  cJQTagAttributeMap* fresh = JQWinScriptAcquireDictionary();
  ASSERT_NE(fresh, nullptr);
  cIJQUnknown* button = fresh->Find(std::string_view("JQWinBtn"));
  ASSERT_NE(button, nullptr) << "the changed table is not handed out";
  EXPECT_EQ(JQWinScriptVariant(button)->Uint32Value(), 0x22ECFC47u);
  JQWinScriptReleaseDictionary();
  EXPECT_EQ(JQWinScriptDictionary(), nullptr);
}

TEST_F(Scripts, CaptionsCommentsAndResourceKeysAreStored) {
  cProvider provider;
  script->SetResourceProvider(&provider);
  auto list = Parse(
      "<LEGACY clsid=JQWin id=1 caption=Plain captionres={12,34} comments=\"c1\" commentskd=\"c8\">"
      "<LEGACY clsid=JQWin id=2 caption=Plain captionres={12,35}><LEGACY clsid=JQWin id=3>");
  ASSERT_TRUE(list);
  EXPECT_EQ(Caption(list->GetWindowByID(1)), "From resource");
  EXPECT_EQ(Caption(list->GetWindowByID(2)), "Plain");
  uint32 key[4] = {}, pair[2] = {9, 9};
  EXPECT_TRUE(JQWinScriptGetBytesProperty(list->GetWindowByID(2), kWinPropCaptionResKey, key, sizeof key));
  EXPECT_EQ(key[0], kTypeUIText);
  EXPECT_EQ(key[2], 0x35u);
  EXPECT_TRUE(JQWinScriptGetBytesProperty(list->GetWindowByID(3), kWinPropCaptionRes, pair, sizeof pair));
  EXPECT_EQ(pair[0] | pair[1], 0u);
  EXPECT_FALSE(JQWinScriptGetBytesProperty(list->GetWindowByID(3), kWinPropCaptionResKey, key, sizeof key));
  cIJQUnknown* p = nullptr;
  ASSERT_TRUE(list->GetWindowByID(1)->GetProperty(kWinPropComments, &p));
  cIJQVariant* v = JQWinScriptVariant(p);
  std::string comments(v->CharArray(), v->GetCount());
  p->Release();
  EXPECT_EQ(comments, std::string("c1\0\0\0\0\0\0\0c8\0", 12));
  // Records without comments hold eight empty texts; replacing one window's
  // comments leaves the others' as they were.
  list->GetWindowByID(2)->SetProperty(kWinPropComments, nullptr);
  ASSERT_TRUE(list->GetWindowByID(3)->GetProperty(kWinPropComments, &p));
  v = JQWinScriptVariant(p);
  EXPECT_EQ(std::string(v->CharArray(), v->GetCount()), std::string(8, '\0'));
  p->Release();
  script->SetResourceProvider(nullptr);
}

TEST_F(Scripts, SharedPropertyValuesNearTheirHolderLimitAreCopied) {
  // Records without comments share one value for them, records without a
  // caption resource one for that, records of one class one for its class
  // id; a variant counts its holders in 16 bits.
  auto first = Parse("<LEGACY clsid=JQWin id=1>");
  ASSERT_TRUE(first);
  for (uint32 id : {kWinPropComments, kWinPropCaptionRes, kWinPropScriptClassID}) {
    SCOPED_TRACE(id);
    cIJQUnknown* held = nullptr;
    ASSERT_TRUE(first->GetWindowByID(1)->GetProperty(id, &held));
    auto holders = [&](bool add) {
      for (int i = 0; i < 0xF000; ++i) add ? held->AddRef() : held->Release();
    };
    holders(true);
    auto second = Parse("<LEGACY clsid=JQWin id=2>");
    ASSERT_TRUE(second);
    cIJQUnknown* own = nullptr;
    ASSERT_TRUE(second->GetWindowByID(2)->GetProperty(id, &own));
    EXPECT_NE(own, held);
    cIJQVariant* a = JQWinScriptVariant(held);
    cIJQVariant* b = JQWinScriptVariant(own);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->GetType(), b->GetType());
    EXPECT_EQ(a->GetCount(), b->GetCount());
    own->Release();
    holders(false);
    held->Release();
  }
}

// A key inserted into a property one window shares with others (its caption
// resource, its class id) changes that window's value alone.
TEST_F(Scripts, InsertingAKeyIntoASharedValueLeavesTheOtherWindowsAlone) {
  auto list = Parse("<LEGACY clsid=JQWin id=1><LEGACY clsid=JQWin id=2>");
  ASSERT_TRUE(list);
  const uint32 key[4] = {kTypeUIText, 7, 8, 0};
  for (uint32 id : {kWinPropCaptionRes, kWinPropScriptClassID}) {
    SCOPED_TRACE(id);
    cIJQUnknown* before = nullptr;
    ASSERT_TRUE(list->GetWindowByID(2)->GetProperty(id, &before));
    cIJQVariant* v = JQWinScriptVariant(before);
    ASSERT_TRUE(v);
    const uint16 kind = v->GetType();
    const uint32 count = v->GetCount();
    const uint32 word = kind == kVarUint32 ? v->RawUint32() : 0;
    EXPECT_TRUE(JQWinScriptInsertKeyAt(list->GetWindowByID(1), id, 0, key));
    uint32 got[4] = {};
    EXPECT_TRUE(JQWinScriptGetKeyAt(list->GetWindowByID(1), id, 0, got));
    EXPECT_EQ(got[2], 8u);
    cIJQUnknown* after = nullptr;
    ASSERT_TRUE(list->GetWindowByID(2)->GetProperty(id, &after));
    EXPECT_EQ(after, before);
    EXPECT_EQ(v->GetType(), kind);
    EXPECT_EQ(v->GetCount(), count);
    if (kind == kVarUint32) {
      EXPECT_EQ(v->RawUint32(), word);
    }
    after->Release();
    before->Release();
  }
  uint32 clsid = 0;
  EXPECT_TRUE(JQWinScriptGetUIntProperty(list->GetWindowByID(2), kWinPropScriptClassID, &clsid));
}

TEST_F(Scripts, ChildListsNestAtMostSixtyFourDeep) {
  auto nested = [](int depth) {
    std::string s;
    for (int i = 1; i <= depth + 1; ++i) s += "<LEGACY clsid=JQWin id=" + std::to_string(i) + "><children>";
    return s;
  };
  auto ok = Parse(nested(63));
  EXPECT_TRUE(ok);
  ok = nullptr;
  EXPECT_FALSE(Parse(nested(64))) << "a 65th level fails the script";
  EXPECT_EQ(Tree(main), "");
}

TEST_F(Scripts, AContextBecomesTheGenericWindowsHandler) {
  cJQRefPtr<cHandler> handler(new cHandler());
  script->SetContext(static_cast<cIJQWinEventHandler*>(handler.get()));
  cGenDouble::lastHandler = nullptr;
  auto list = Parse("<LEGACY clsid=0x7E570002 id=1>");
  ASSERT_TRUE(list);
  EXPECT_EQ(cGenDouble::lastHandler, static_cast<cIJQWinEventHandler*>(handler.get()));
  script->SetContext(nullptr);
}

// Records of the built-in class and of another one taking turns: each tag
// keeps the reader its class makes, and every record of the built-in class
// (the first as the later ones) gets the context as its handler.
TEST_F(Scripts, RecordsOfTwoReaderClassesTakingTurnsEachGetTheirOwnReader) {
  cJQRefPtr<cHandler> handler(new cHandler());
  script->SetContext(static_cast<cIJQWinEventHandler*>(handler.get()));
  cNoteReader::read.clear();
  cGenDouble::lastHandler = nullptr;
  auto list = Parse(
      "<LEGACY clsid=0x7E570002 id=1><0x7E570004 256=5><LEGACY clsid=JQWin id=2><0x7E570004 256=6>"
      "<LEGACY clsid=0x7E570002 id=3>");
  script->SetContext(nullptr);
  ASSERT_TRUE(list);
  EXPECT_EQ(cNoteReader::read, (std::vector<uint32>{5, 6}));
  ASSERT_EQ(list->Count(), 5u);
  for (uint32 id : {1u, 2u, 3u}) {
    ASSERT_NE(list->GetWindowByID(id), nullptr) << id;
    EXPECT_EQ(list->GetWindowByID(id)->GetParent(), main) << id;
  }
  for (uint32 i : {1u, 3u}) {
    void* p = nullptr;
    ASSERT_TRUE(list->GetAt(i)->QueryInterface(kIIDJQWinScriptRecordReader, &p));
    auto* reader = static_cast<cIJQWinScriptRecordReader*>(p);
    EXPECT_NE(dynamic_cast<cNoteReader*>(reader), nullptr) << i;
    reader->Release();
  }
  EXPECT_EQ(list->GetWindowAt(2), list->GetWindowByID(2));
  EXPECT_EQ(cGenDouble::lastHandler, static_cast<cIJQWinEventHandler*>(handler.get()))
      << "the last record of the built-in class has the context";
  for (uint32 id : {1u, 3u}) {
    auto* gen = dynamic_cast<cGenDouble*>(list->GetWindowByID(id));
    ASSERT_NE(gen, nullptr) << id;
    EXPECT_EQ(gen->given, static_cast<cIJQWinEventHandler*>(handler.get())) << id;
  }
  // The next script asks the factory afresh.
  cNoteReader::read.clear();
  list = Parse("<0x7E570004 256=7><LEGACY clsid=JQWin id=8><0x7E570004 256=9>");
  ASSERT_TRUE(list);
  EXPECT_EQ(cNoteReader::read, (std::vector<uint32>{7, 9}));
}

TEST_F(Scripts, AScriptReadDuringAScriptGetsNothingAndTheRunningOneGoesOn) {
  cReentrantWin::loadGaveNull = cReentrantWin::parseGaveNull = false;
  auto list = Parse("<LEGACY clsid=JQWin id=1><children><LEGACY clsid=0x7E570001 id=2><LEGACY clsid=JQWin id=3>");
  ASSERT_TRUE(list);
  EXPECT_TRUE(cReentrantWin::loadGaveNull);
  EXPECT_TRUE(cReentrantWin::parseGaveNull);
  EXPECT_EQ(Tree(main), "1(2,3)");
}

TEST_F(Scripts, ClassKeysRunAroundTheGenericKeysAndCreate) {
  constexpr uint32 kTestIID = 0x7E570010;
  static std::vector<std::string> calls;
  calls.clear();
  ASSERT_TRUE(JQWinScriptRegisterClassReader(kTestIID, [](cIJQWin* w, const JQTagAttributeViews&, bool before) {
    calls.push_back(std::string(before ? "before" : "after") + (w->GetFlag(winflag_created) ? " created" : "") +
                    (w->GetParent() ? " attached" : ""));
    if (before) w->SetFlag(winflag_sortable, true);  // the generic defaults override it
  }));
  EXPECT_FALSE(JQWinScriptRegisterClassReader(kTestIID, [](cIJQWin*, const JQTagAttributeViews&, bool) {}));
  auto list = Parse("<LEGACY clsid=JQWin iid=0x7E570010 id=1>");
  ASSERT_TRUE(list);
  EXPECT_EQ(calls, (std::vector<std::string>{"before", "after created attached"}));
  EXPECT_FALSE(list->GetWindowByID(1)->GetFlag(winflag_sortable));
  uint32 iid = 0;
  EXPECT_TRUE(JQWinScriptGetUIntProperty(list->GetWindowByID(1), kWinPropScriptIID, &iid));
  EXPECT_EQ(iid, kTestIID);
}

TEST_F(Scripts, ItemListFindsVisitsAndRoutesPoints) {
  auto list = Parse("<LEGACY clsid=JQWin id=1 area=\"(0,0,50,50)\"><LEGACY clsid=JQWin id=2 area=\"(40,40,90,90)\">");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->GetWindowAt(1), list->GetWindowByID(2));
  EXPECT_EQ(list->GetAt(2), nullptr);
  EXPECT_EQ(list->GetWindowByID(3), nullptr);
  EXPECT_TRUE(list->Visit(kIIDJQWinScriptItem, 0));
  cJQRefPtr<cIJQWinScriptItemRouting> routing;
  ASSERT_TRUE(list->QueryInterface(kIIDJQWinScriptItemRouting, routing.AsOutVoid()));
  EXPECT_FALSE(routing->HandlePoint({45, 45}, 0));
  EXPECT_TRUE(routing->UpdateAll(0));
  cJQRefPtr<cIJQWinScriptItemPlacement> placement;
  ASSERT_TRUE(list->GetAt(0)->QueryInterface(kIIDJQWinScriptItemPlacement, placement.AsOutVoid()));
  EXPECT_TRUE(placement->SetArea({1, 2, 3, 4}));
  EXPECT_EQ(list->GetWindowByID(1)->GetAreaRef(), (cJQRect{1, 2, 3, 4}));
}

TEST_F(Scripts, ARecordWhoseWindowLostItsParentOnlyDestroysIt) {
  auto list = Parse("<LEGACY clsid=JQWin id=1>");
  ASSERT_TRUE(list);
  cJQRefPtr<cIJQWin> window(list->GetWindowByID(1));
  main->RemoveChild(window);
  EXPECT_EQ(window->GetParent(), nullptr);
  list = nullptr;
  EXPECT_FALSE(window->GetFlag(winflag_created));
}

TEST_F(Scripts, CustomWindowPassesMessagesToItsParentAndKeysToItsOwner) {
  cJQRefPtr<cLogWin> parent = Win(1, {0, 0, 200, 100}, main);
  cJQRefPtr<cLogWin> owner = Win(2);
  parent->takes = {kWinMsgMouseDownL, kWinMsgMouseDownR, kWinMsgTimer};
  owner->takes = {kWinMsgKeyDown};
  cJQRefPtr<cJQWinCustom> custom(new cJQWinCustom());
  cJQWinMessage m(kWinMsgMouseDownL, 5, 5, 0);
  EXPECT_FALSE(custom->ProcessMessage(&m)) << "no parent";
  custom->SetArea(100, 40, 150, 80);
  ASSERT_TRUE(parent->AddChild(custom));
  custom->SetOwner(owner);
  m = cJQWinMessage(kWinMsgMouseDownL, 5, 5, 0);
  EXPECT_TRUE(custom->ProcessMessage(&m));
  cJQWinMessage right(kWinMsgMouseDownR, 5, 5, 0);
  EXPECT_TRUE(custom->ProcessMessage(&right));
  cJQWinMessage timer(kWinMsgTimer, 10, 0, 0);
  EXPECT_TRUE(custom->ProcessMessage(&timer));
  ASSERT_EQ(parent->got.size(), 3u);
  EXPECT_EQ(JQWinMsgX(parent->got[0]), 105);
  EXPECT_EQ(JQWinMsgY(parent->got[0]), 45);
  EXPECT_EQ(JQWinMsgX(parent->got[1]), 5);
  EXPECT_EQ(parent->got[2].type, uint32(kWinMsgTimer));
  EXPECT_TRUE(custom->OnKeyDown(0x41, 2));
  EXPECT_FALSE(custom->OnKeyUp(0x41, 2)) << "the owner does not take key-up";
  ASSERT_EQ(owner->Of(kWinMsgKeyDown).size(), 1u);
  EXPECT_EQ(owner->Of(kWinMsgKeyDown)[0].p1, 0x41u);
  custom->SetOwner(nullptr);
  EXPECT_FALSE(custom->OnKeyDown(0x41, 0));
}

// ---------------------------------------------------------------- own data

namespace {

class OwnData : public Scripts {
 protected:
  void SetUp() override {
    folders = std::make_unique<jqrestest::TestDataFolders>(tree);
    folders->Setup();
    JQSetDataFolders(folders.get());
    tree.MakeDir("Game/Res/UI");
    tree.MakeDir("Game/Sys");
    tree.MakeDir("User/Downloads");
    resources = new cJQResourceManager();
    resources->AddRef();
    Scripts::SetUp();
    framework.RegisterService(resources);
  }
  void TearDown() override {
    framework.UnregisterService(resources);
    Scripts::TearDown();
    resources->Stop();
    resources->Release();
    for (cJQDBSegment* s : segments) s->Release();
    JQSetDataFolders(nullptr);
  }
  // Writes a package and opens it as a segment, searched first.
  void Package(const std::string& relative, const std::vector<jqrestest::Rec>& records) {
    jqrestest::WritePackage(tree.Path(relative), records);
    auto* p = new cJQDBSegmentPackedFile();
    p->AddRef();
    p->Init();
    p->SetPath(cJQString(tree.Path(relative).c_str()));
    ASSERT_TRUE(p->Open(true, false));
    resources->AddSegmentFirst(p);
    segments.push_back(p);
  }
  static std::string TextList(const char* text) {
    cJQRefPtr<cKVStringSet> set(new cKVStringSet());
    set->SetString(cJQString(text), 1, 0);
    cJQRefPtr<cJQMemoryStream> stream(new cJQMemoryStream());
    set->WriteRecord(*stream);
    return std::string(reinterpret_cast<const char*>(stream->GetData()), stream->GetSize());
  }
  jqrestest::TempTree tree;
  std::unique_ptr<jqrestest::TestDataFolders> folders;
  cJQResourceManager* resources = nullptr;
  std::vector<cJQDBSegment*> segments;
};

}  // namespace

TEST_F(OwnData, LayoutsAndTextsComeOnlyFromTheToolsOwnPackages) {
  const cJQResourceKey key{0, kUIScriptGroup, 1, 0};
  const cJQResourceKey sized{0, 0x02000100, 1, 0};  // the 200 x 100 main window's group
  const cJQResourceKey unmatched{0, kUIScriptGroup, 3, 0};
  Package("Game/Res/UI/Tool.package",
          {{key, "<LEGACY clsid=JQWin id=1 captionres={77,10001}><LEGACY clsid=JQWin id=1>"},
           {unmatched, "<LEGACY clsid=JQWin id=1></children><LEGACY clsid=JQWin id=2>"},
           {{kTypeTextList, 0x77, 1, 0}, TextList("Own text")}});
  // Searched first, the same keys in a downloaded package.
  Package("User/Downloads/Evil.package", {{key, "<LEGACY clsid=JQWin id=1 caption=Evil>"},
                                          {sized, "<LEGACY clsid=JQWin id=1 caption=Evil>"},
                                          {{kTypeTextList, 0x77, 1, 0}, TextList("Evil text")},
                                          {{kTypeTextList, 0x78, 1, 0}, TextList("Evil text")}});
  cJQRefPtr<cIJQWin> window;
  window.Attach(script->Load(&key, nullptr, 1));
  ASSERT_TRUE(window);
  EXPECT_EQ(Caption(window), "Own text");
  EXPECT_EQ(window->GetParent(), main);
  EXPECT_EQ(Tree(main), "1,1") << "both records stay attached; the first is returned";
  main->DestroyChildren();
  window = nullptr;

  // The screen-size group wins when an own package holds it.
  Package("Game/Res/UI/Sized.package", {{sized, "<LEGACY clsid=JQWin id=1 caption=Sized>"}});
  window.Attach(script->Load(&key, nullptr, 1));
  ASSERT_TRUE(window);
  EXPECT_EQ(Caption(window), "Sized");
  main->DestroyChildren();
  window = nullptr;

  // A "/children" without its "children" pops the Load's parent: the records
  // after it go to the main window.
  cJQRefPtr<cLogWin> holder = Win(50, {0, 0, 10, 10}, main);
  window.Attach(script->Load(&unmatched, holder, 1));
  ASSERT_TRUE(window);
  EXPECT_EQ(Tree(main), "50(1),2");
  main->DestroyChildren();
  window = nullptr;

  // Nothing own under a key: nothing, and no parent is left for the next script.
  const cJQResourceKey missing{0, kUIScriptGroup, 2, 0};
  EXPECT_EQ(script->Load(&missing, main, 1), nullptr);
  EXPECT_EQ(script->GetParentDepth(), 0u);
  cJQString text;
  EXPECT_FALSE(JQWinScriptGetText(0x78, 10001, text));
}

TEST_F(OwnData, FilesAreReadOnlyInsideTheDataFolders) {
  auto write = [&](const std::string& relative) {
    std::ofstream(tree.Path(relative)) << "<LEGACY clsid=JQWin id=4>";
    return tree.Path(relative);
  };
  const std::string inside = write("Game/Res/UI/a.txt");
  const std::string sys = write("Game/Sys/b.txt");
  const std::string downloads = write("User/Downloads/c.txt");
  const std::string outside = write("d.txt");
  ASSERT_EQ(::symlink(outside.c_str(), tree.Path("Game/Res/UI/link.txt").c_str()), 0);
  tree.MakeDir("Game/Res/UserData");
  folders->DefineFolder(kDataFolderUserData, 0, (tree.Path("Game/Res/UserData") + "/").c_str(), false);
  const std::string userInRes = write("Game/Res/UserData/e.txt");
  const struct {
    std::string path;
    bool read;
  } cases[] = {{inside, true},           {sys, true},
               {downloads, false},       {outside, false},
               {tree.Path("Game/Res/UI/link.txt"), false},
               {tree.Path("Game/Res/UI/../../d.txt"), false},
               {userInRes, false},       {tree.Path("Game/Res/UI/missing.txt"), false}};
  for (const auto& c : cases) {
    cJQRefPtr<cIJQWinScriptItemList> list;
    list.Attach(script->ParseFile(c.path.c_str()));
    EXPECT_EQ(list.get() != nullptr, c.read) << c.path;
    EXPECT_EQ(script->GetParentDepth(), 0u);
  }
}

// A layout loaded twice gives two whole trees; a damaged record (a syntax
// error after windows with children were made, an empty record) or one
// missing from the package gives nothing and leaves nothing behind, under the caller's
// parent or the main window; and the next load still works.
TEST_F(OwnData, ADamagedOrMissingLayoutLeavesNothingHalfMade) {
  const cJQResourceKey good{0, kUIScriptGroup, 1, 0};
  const cJQResourceKey broken{0, kUIScriptGroup, 2, 0};
  const cJQResourceKey empty{0, kUIScriptGroup, 3, 0};
  const cJQResourceKey missing{0, kUIScriptGroup, 5, 0};
  Package("Game/Res/UI/Tool.package",
          {{good, "<LEGACY clsid=JQWin id=1><children><LEGACY clsid=JQWinBtn id=2 caption=\"B\"></children>"},
           {broken, "<LEGACY clsid=JQWin id=1><children><LEGACY clsid=JQWinBtn id=2><LEGACY clsid=JQWin id=3 = 4>"
                    "</children>"},
           {empty, ""}});
  cJQRefPtr<cLogWin> holder = Win(50, {0, 0, 100, 100}, main);
  for (int pass = 0; pass < 2; ++pass) {
    cJQRefPtr<cIJQWin> window;
    window.Attach(script->Load(&good, holder, 1));
    ASSERT_TRUE(window) << pass;
    EXPECT_EQ(window->GetParent(), holder.get());
  }
  EXPECT_EQ(Tree(main), "50(1(2),1(2))");
  for (const cJQResourceKey* key : {&broken, &empty, &missing}) {
    SCOPED_TRACE(key->mnInstance);
    EXPECT_EQ(script->Load(key, holder, 1), nullptr);
    EXPECT_EQ(script->Load(key, nullptr, 1), nullptr);
    EXPECT_EQ(Tree(main), "50(1(2),1(2))");
    EXPECT_EQ(script->GetParentDepth(), 0u);
  }
  cJQRefPtr<cIJQWin> again;
  again.Attach(script->Load(&good, nullptr, 1));
  ASSERT_TRUE(again);
  EXPECT_EQ(Tree(main), "50(1(2),1(2)),1(2)");
}

// Every window a layout made is released exactly once, whatever goes first:
// the list, the parent windows, the child windows, the manager, or a second
// load of the same layout; focus and capture inside the layout go with it.
TEST_F(Scripts, LayoutWindowsAreReleasedOnceWhateverGoesFirst) {
  const std::string layout =
      "<LEGACY clsid=JQWin id=1><children><LEGACY clsid=JQWin id=2><children><LEGACY clsid=JQWin id=3>"
      "</children></children><LEGACY clsid=JQWin id=4>";
  auto refs = [](cIJQWin* w) {
    w->AddRef();
    return w->Release();
  };
  const std::vector<std::pair<const char*, std::function<void(cJQRefPtr<cIJQWinScriptItemList>&)>>> orders = {
      {"list", [](cJQRefPtr<cIJQWinScriptItemList>& l) { l = nullptr; }},
      {"parents", [&](cJQRefPtr<cIJQWinScriptItemList>& l) {
         main->DestroyChildren();
         l = nullptr;
       }},
      {"children", [&](cJQRefPtr<cIJQWinScriptItemList>& l) {
         cIJQWin* w2 = l->GetWindowByID(2);
         w2->GetParent()->DestroyChild(w2);
         cIJQWin* w3 = l->GetWindowByID(3);
         if (w3->GetParent()) w3->GetParent()->DestroyChild(w3);
         l = nullptr;
       }},
      {"manager", [&](cJQRefPtr<cIJQWinScriptItemList>& l) {
         script->Stop();
         l = nullptr;
         script->Start();
       }},
      {"reload", [&](cJQRefPtr<cIJQWinScriptItemList>& l) {
         cJQRefPtr<cIJQWinScriptItemList> again = Parse(layout);
         EXPECT_TRUE(again);
         EXPECT_EQ(Tree(main), "1(2(3)),4,1(2(3)),4");
         l = nullptr;
         EXPECT_EQ(Tree(main), "1(2(3)),4");
         again = nullptr;
       }},
  };
  for (const auto& [name, order] : orders) {
    SCOPED_TRACE(name);
    cJQRefPtr<cIJQWinScriptItemList> list = Parse(layout);
    ASSERT_TRUE(list);
    std::vector<cJQRefPtr<cIJQWin>> held;
    for (uint32 id : {1u, 2u, 3u, 4u}) held.emplace_back(list->GetWindowByID(id));
    for (auto& w : held) ASSERT_TRUE(w);
    mgr->SetFocus(held[2]);
    mgr->SetCapture(held[1]);
    order(list);
    EXPECT_EQ(Tree(main), "");
    EXPECT_NE(mgr->GetFocus(), held[2].get());
    EXPECT_EQ(mgr->GetCapture(), nullptr);
    for (auto& w : held) {
      EXPECT_EQ(refs(w), 1u) << w->GetID();
      EXPECT_FALSE(w->GetFlag(winflag_created)) << w->GetID();
      EXPECT_EQ(w->GetParent(), nullptr) << w->GetID();
    }
    EXPECT_EQ(script->GetParentDepth(), 0u);
  }
  EXPECT_EQ(JQWinScriptDictionary(), nullptr);
}

// A script that fails part way (a syntax error or a list nested too deep
// after windows with children were made, a record left open) frees every
// window it made and gives the caller's parent its references back.
TEST_F(Scripts, AScriptFailingPartWayFreesEveryWindowItMade) {
  std::string deep;
  for (int i = 0; i < 66; ++i) deep += "<LEGACY clsid=0x7E570003 id=1><children>";
  const char* const scripts[] = {
      "<LEGACY clsid=0x7E570003 id=1><children><LEGACY clsid=0x7E570003 id=2><children>"
      "<LEGACY clsid=0x7E570003 id=3></children><LEGACY clsid=0x7E570003 id=4 = 5>",
      deep.c_str(),
      "<LEGACY clsid=0x7E570003 id=1><children><LEGACY clsid=0x7E570003 id=2 caption=\"open",
  };
  cJQRefPtr<cLogWin> holder = Win(50, {0, 0, 100, 100}, main);
  auto refs = [](cIJQWin* w) {
    w->AddRef();
    return w->Release();
  };
  const uint32 holderRefs = refs(holder);
  cCountedWin::alive = 0;
  for (const char* text : scripts) {
    SCOPED_TRACE(text);
    ASSERT_TRUE(script->SetParentWindow(holder));
    cJQRefPtr<cIJQWinScriptItemList> list = Parse(text);
    if (list) {
      EXPECT_STREQ(text, scripts[2]) << "only the open record's script may stand";
      list = nullptr;
    }
    EXPECT_EQ(cCountedWin::alive, 0);
    EXPECT_EQ(holder->GetChildCount(), 0u);
    EXPECT_EQ(refs(holder), holderRefs);
    EXPECT_EQ(script->GetParentDepth(), 0u);
  }
}

// The manager stopped from inside a window's Create (the program shutting
// down during a load): the script ends without touching what Stop freed.
TEST_F(Scripts, StoppingTheManagerDuringAScriptEndsIt) {
  cCountedWin::alive = 0;
  cCountedWin::onCreate = [this] { script->Stop(); };
  cJQRefPtr<cIJQWinScriptItemList> list =
      Parse("<LEGACY clsid=JQWin id=1><children><LEGACY clsid=0x7E570003 id=2><LEGACY clsid=0x7E570003 id=3>");
  list = nullptr;
  EXPECT_EQ(Tree(main), "");
  EXPECT_EQ(cCountedWin::alive, 0);
  EXPECT_EQ(script->GetParentDepth(), 0u);
  ASSERT_TRUE(script->Start());
  list = Parse("<LEGACY clsid=JQWin id=1>");
  EXPECT_TRUE(list);
}

// A window of a layout that reloads the layout from its own key handler (the
// list that owns it goes while the handler runs): the old windows go once,
// the new layout stands.
TEST_F(Scripts, ALayoutReloadedFromItsOwnWindowsHandler) {
  const std::string layout = "<LEGACY clsid=JQWin id=1><children><LEGACY clsid=0x7E570003 id=2></children>";
  cCountedWin::alive = 0;
  cJQRefPtr<cIJQWinScriptItemList> list = Parse(layout);
  ASSERT_TRUE(list);
  cCountedWin::onMessage = [&] { list = Parse(layout); };
  mgr->SetFocus(list->GetWindowByID(2));
  ASSERT_EQ(mgr->GetFocus(), list->GetWindowByID(2));
  cJQWinMessage key(kWinMsgKeyDown, 0x41, 0, 0);
  mgr->RouteKeyEvent(&key);
  EXPECT_EQ(Tree(main), "1(2)");
  EXPECT_EQ(cCountedWin::alive, 1);
  list = nullptr;
  EXPECT_EQ(cCountedWin::alive, 0);
}

// One layout spelled with LF, CRLF or CR line ends, a byte-order mark,
// comments, tabs and no final line end reads alike from a string, a file and
// a package resource (Load).
TEST_F(OwnData, ALayoutReadsAlikeFromTextFileAndResourceInEverySpelling) {
  const std::string lf =
      "<LEGACY clsid=JQWin id=1 area=\"(0,0,200,100)\" caption=\"Top &amp; more\">\n<children>\n"
      "<LEGACY clsid=JQWin id=2 caption=Two winflag_visible=no>\n<LEGACY clsid=JQWin id=3 caption=\"a\nb\">\n"
      "<children>\n<LEGACY clsid=JQWin id=4 >\n</children>\n</children>\n";
  auto replaced = [](std::string text, const std::string& lineEnd) {
    std::string out;
    bool quoted = false;
    for (char c : text) {
      if (c == '"') quoted = !quoted;
      out += c == '\n' && !quoted ? lineEnd : std::string(1, c);
    }
    return out;
  };
  const std::vector<std::string> spellings = {
      lf,
      replaced(lf, "\r\n"),
      replaced(lf, "\r"),
      "\xEF\xBB\xBF" + replaced(lf, "\r\n"),
      "\xEF\xBB\xBF<!-- layout -->\r\n" + replaced(lf, "\t\r\n\t"),
      replaced(lf, "\r\n").substr(0, replaced(lf, "\r\n").size() - 2),  // no final line end
  };
  auto describe = [&](cIJQWin* top) {
    if (!top) return std::string("<none>");
    std::string out = Tree(top) + " " + Caption(top);
    for (uint32 id : {2u, 3u}) {
      cIJQWin* child = top->FindChildByID(id);
      out += " [" + Caption(child) + "]" + (child && child->GetFlag(winflag_visible) ? "v" : "h");
    }
    return out;
  };
  const std::string expected = "2,3(4) Top & more [Two]h [a\nb]v";
  std::vector<jqrestest::Rec> records;
  for (size_t i = 0; i < spellings.size(); ++i) records.push_back({{0, kUIScriptGroup, uint32(10 + i), 0}, spellings[i]});
  Package("Game/Res/UI/Spellings.package", records);
  for (size_t i = 0; i < spellings.size(); ++i) {
    SCOPED_TRACE(i);
    cJQRefPtr<cIJQWinScriptItemList> list;
    list.Attach(script->ParseText(cJQString(spellings[i].c_str())));
    ASSERT_TRUE(list);
    EXPECT_EQ(describe(list->GetWindowByID(1)), expected) << "text";
    list = nullptr;
    const std::string path = tree.Path("Game/Res/UI/layout" + std::to_string(i) + ".txt");
    std::ofstream(path, std::ios::binary) << spellings[i];
    list.Attach(script->ParseFile(path.c_str()));
    ASSERT_TRUE(list);
    EXPECT_EQ(describe(list->GetWindowByID(1)), expected) << "file";
    list = nullptr;
    const cJQResourceKey key{0, kUIScriptGroup, uint32(10 + i), 0};
    cJQRefPtr<cIJQWin> window;
    window.Attach(script->Load(&key, nullptr, 1));
    EXPECT_EQ(describe(window), expected) << "resource";
    main->DestroyChildren();
  }
}

// Text macros stand for their values wherever the format lets a word stand:
// a layout with macros reads as the one with the values written out.
TEST_F(Scripts, MacrosReadAsTheValuesTheyStandFor) {
  const struct {
    const char* withMacros;
    const char* written;
  } cases[] = {
      // (A number is no caption.)
      {"<define name=\"W\" val=300><LEGACY clsid=JQWin id=W caption=W>", "<LEGACY clsid=JQWin id=300>"},
      {"<DEFINE NAME=w VAL=0x12C>\r\n<LEGACY clsid=JQWin id=W>", "<LEGACY clsid=JQWin id=300>"},
      {"<_define _name=\"w\" _val=300><legacy clsid=JQWin ID=W>", "<LEGACY clsid=JQWin id=300>"},
      {"<define name=\"T\" val=\"Hello there\"><LEGACY clsid=JQWin id=1 caption=T>",
       "<LEGACY clsid=JQWin id=1 caption=\"Hello there\">"},
      {"<define name=\"K\" val=0x100><LEGACY clsid=JQWin K=5>", "<LEGACY clsid=JQWin id=5>"},
      {"<define name=\"C\" val=0xE2BA00EE><LEGACY clsid=C id=6>", "<LEGACY clsid=JQWin id=6>"},
      {"<define name=\"W\" val=300><define name=\"W\" val=400><LEGACY clsid=JQWin id=W>", "<LEGACY clsid=JQWin id=400>"},
      {"<define name=\"W\" val=300><define name=\"W\"><LEGACY clsid=JQWin id=W caption=W>",
       "<LEGACY clsid=JQWin caption=W>"},
      // A dictionary word keeps its meaning inside a record.
      {"<define name=\"yes\" val=5><define name=\"id\" val=0x105><LEGACY clsid=JQWin id=yes winflag_visible=yes>",
       "<LEGACY clsid=JQWin id=1 winflag_visible=1>"},
      // A name that is a number defines nothing.
      {"<define name=12 val=5><LEGACY clsid=JQWin id=12>", "<LEGACY clsid=JQWin id=12>"},
      // Definitions end with their script.
      {"<LEGACY clsid=JQWin id=W>", "<LEGACY clsid=JQWin>"},
  };
  auto look = [](cIJQWinScriptItemList* list) {
    if (!list || list->Count() != 1 || !list->GetWindowAt(0)) return std::string("<none>");
    cIJQWin* w = list->GetWindowAt(0);
    return std::to_string(w->GetID()) + " [" + Caption(w) + "] " + (w->GetFlag(winflag_visible) ? "v" : "h");
  };
  for (const auto& c : cases) {
    const std::string with = look(Parse(c.withMacros).get());
    main->DestroyChildren();
    const std::string written = look(Parse(c.written).get());
    main->DestroyChildren();
    EXPECT_EQ(with, written) << c.withMacros;
  }
}

// A script ends at its first zero byte, whether it comes as a string, a
// file or a resource: what follows the zero byte is not read.
TEST_F(OwnData, AScriptEndsAtItsFirstZeroByteFromEverySource) {
  const std::string bytes("<LEGACY clsid=JQWin id=1>\r\n\0<LEGACY clsid=JQWin id=2>", 52);
  ASSERT_EQ(bytes.size(), 52u);
  const cJQResourceKey key{0, kUIScriptGroup, 30, 0};
  Package("Game/Res/UI/Zero.package", {{key, bytes}});
  const std::string path = tree.Path("Game/Res/UI/zero.txt");
  std::ofstream(path, std::ios::binary) << bytes;
  cJQString text;
  text.AssignChars(bytes.data(), uint32(bytes.size()));
  cJQRefPtr<cIJQWinScriptItemList> fromText, fromFile, fromResource;
  fromText.Attach(script->ParseText(text));
  fromFile.Attach(script->ParseFile(path.c_str()));
  fromResource.Attach(script->ParseResource(key));
  for (cIJQWinScriptItemList* list : {fromText.get(), fromFile.get(), fromResource.get()}) {
    ASSERT_TRUE(list);
    EXPECT_EQ(list->Count(), 1u);
    EXPECT_EQ(list->GetWindowByID(2), nullptr);
  }
}

// A word means what the tables hold when it is read: a macro defined,
// removed or defined again, within a script or in the scripts after it,
// and a name table that changed between scripts.
TEST_F(Scripts, AWordMeansWhatTheTablesHoldWhenItIsRead) {
  auto ids = [&](const std::string& text) {
    cJQRefPtr<cIJQWinScriptItemList> list = Parse(text);
    std::string out;
    for (uint32 i = 0; list && i < list->Count(); ++i) out += (i ? "," : "") + std::to_string(list->GetWindowAt(i)->GetID());
    main->DestroyChildren();
    return list ? out : "<failed>";
  };
  const char* use = "<LEGACY clsid=JQWin id=W>";
  const struct {
    std::string text, ids;
  } steps[] = {
      {use, "0"},
      {std::string("<define name=\"W\" val=300>") + use, "300"},
      {use, "0"},
      {std::string("<define name=\"W\" val=400>") + use + use, "400,400"},
      {std::string(use) + "<define name=\"W\" val=5>" + use + "<define name=\"W\">" + use + "<define name=\"w\" val=6>" + use,
       "0,5,0,6"},
      {std::string("<LEGACY clsid=JQWin id=w>") + use, "0,0"},
      {std::string("<define name=\"W\" val=7>") + "<LEGACY clsid=JQWin id=w>" + use, "7,7"},
      {use, "0"},
      // A name that begins with a digit, given as a string, is a name too.
      {"<define name=\"12x\" val=5><LEGACY clsid=JQWin id=12x><LEGACY clsid=JQWin id=12y>", "5,12"},
      {"<define name=\"7\" val=300><LEGACY clsid=JQWin id=7><LEGACY clsid=JQWin id=07>", "300,7"},
      {"<LEGACY clsid=JQWin id=12x><LEGACY clsid=JQWin id=7>", "12,7"},
  };
  for (int round = 0; round < 2; ++round)
    for (const auto& s : steps) EXPECT_EQ(ids(s.text), s.ids) << s.text;
  // A name table of the application pushed, changed and popped between
  // scripts.
  cJQRefPtr<cJQTagAttributeMap> table(new cJQTagAttributeMap());
  ASSERT_TRUE(script->GetTokenizer()->PushSymbols(table.get()));
  EXPECT_EQ(ids(use), "0");
  table->DefineValue("W", 11);
  EXPECT_EQ(ids(use), "11");
  EXPECT_EQ(ids(std::string("<define name=\"W\" val=12>") + use), "12");
  EXPECT_EQ(ids(use), "11");
  table->Remove("W");
  EXPECT_EQ(ids(use), "0");
  table->DefineValue("w", 13);
  EXPECT_EQ(ids(use), "13");
  ASSERT_TRUE(script->GetTokenizer()->PopSymbols());
  EXPECT_EQ(ids(use), "0");
}
