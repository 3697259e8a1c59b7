// The UI-script record writer: windows and controls set up in code written
// back as one "LEGACY" record (exact texts), the property operations the
// readers share, the class keys of every control class, and scripts read,
// written, read again and written again.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "framework/core/JQDirector.h"
#include "framework/core/JQVariant.h"
#include "ui/controls/JQWinBtn.h"
#include "ui/controls/JQWinClassDirector.h"
#include "ui/controls/JQWinComboBox.h"
#include "ui/controls/JQWinFileBrowser.h"
#include "ui/controls/JQWinFlatRect.h"
#include "ui/controls/JQWinFolders.h"
#include "ui/controls/JQWinGen.h"
#include "ui/controls/JQWinGridIf.h"
#include "ui/controls/JQWinListBox.h"
#include "ui/controls/JQWinOptGrp.h"
#include "ui/controls/JQWinScrollbar.h"
#include "ui/controls/JQWinSpinner.h"
#include "ui/controls/JQWinText.h"
#include "ui/controls/JQWinTextEdit.h"
#include "ui/controls/JQWinTextTicker.h"
#include "ui/controls/JQWinTreeView.h"
#include "ui/controls/JQWinValueCtrlsIf.h"
#include "ui/script/JQWinLegacyFormat.h"
#include "ui/script/JQWinScriptDirector.h"
#include "ui/script/JQWinScriptKeyForms.h"
#include "ui/script/JQWinScriptKeys.h"
#include "ui/script/JQWinScriptMgr.h"
#include "ui/script/JQWinScriptTables.h"
#include "ui/script/JQWinScriptWriter.h"
#include "ui/tests/support/UIControlsStack.h"

using namespace nUITest;

namespace {

// The twelve flag keys every record ends its generic part with, for a window
// made by code (visible, enabled, moveable, sortable and focusable).
const std::string kCodeFlags =
    "winflag_visible=yes winflag_enabled=yes winflag_moveable=yes winflag_sizeable=no winflag_sortable=yes "
    "winflag_pbuff=no winflag_pbufftrans=no winflag_pbufferase=no winflag_alphablend=no winflag_acceptfocus=yes "
    "winflag_mousetrans=no winflag_ignoremouse=no ";

std::string WrStr(const cIJQString& s) { return std::string(s.Data(), s.Length()); }

// Every property of a window and of an option group's buttons, each as
// its id, type and bytes, for comparing a window with the one its record
// makes again. Object values (the readers' tables) are compared through the
// records the writer makes of them.
void DumpProperties(cIJQWin* w, const std::string& prefix, std::map<std::string, std::string>& out) {
  struct sWalk {
    const std::string* prefix;
    std::map<std::string, std::string>* out;
  } walk{&prefix, &out};
  w->ForEachProperty(
      [](cIJQWin*, uint32 id, cIJQUnknown* object, void* user) {
        auto* wk = static_cast<sWalk*>(user);
        char name[32];
        std::snprintf(name, sizeof name, "%08x", id);
        std::string text = "?";
        cJQRefPtr<cIJQVariant> v;
        if (object && object->QueryInterface(kIIDJQVariant, v.AsOutVoid()) && v) {
          char type[16];
          std::snprintf(type, sizeof type, "%04x:", v->GetType());
          text = type;
          if (v->GetType() == kVarObject) {
            text += "object";
          } else if (v->GetType() == kVarBytes) {
            std::string bytes(v->GetCount(), '\0');
            uint32 length = uint32(bytes.size());
            if (length) v->GetBytes(bytes.data(), &length);
            for (unsigned char c : bytes) {
              char hex[4];
              std::snprintf(hex, sizeof hex, "%02x", c);
              text += hex;
            }
          } else {
            cJQString value;
            v->ToString(value);
            text += WrStr(value);
          }
        }
        (*wk->out)[*wk->prefix + name] = text;
        return true;
      },
      &walk);
  // Only an option group makes children of its own (its option buttons);
  // the children of other windows are records of their own.
  void* group = nullptr;
  if (!w->QueryInterface(kIIDJQWinOptGrp, &group) || !group) return;
  static_cast<cIJQUnknown*>(group)->Release();
  struct sChildren {
    const std::string* prefix;
    std::map<std::string, std::string>* out;
  } children{&prefix, &out};
  w->ForEachChild(
      kIIDJQWin,
      [](cIJQWin*, uint32 id, void* child, void* user) {
        auto* c = static_cast<sChildren*>(user);
        DumpProperties(static_cast<cIJQWin*>(child), *c->prefix + std::to_string(id) + "/", *c->out);
        return true;
      },
      &children);
}


// A tree view's nodes as text, children in their order: "root(a(b),c)".
std::string Subtree(cIJQWinTreeView* tree, sint32 id) {
  std::string out = tree->GetNodeText(id).ToChar();
  const sint32 count = tree->GetChildCount(id);
  if (count <= 0) return out;
  std::vector<sint32> children(size_t(count), 0);
  tree->GetChildIDs(id, children.data());
  out += "(";
  for (sint32 i = 0; i < count; ++i) out += (i ? "," : "") + Subtree(tree, children[size_t(i)]);
  return out + ")";
}

class Writer : public testing::Test, protected cUIControlsStack {
 protected:
  void SetUp() override {
    StartControls(240, 200);
    ASSERT_FALSE(HasFatalFailure());
    font = UseFont(12);
    ASSERT_NE(font, nullptr);
    // The control manager names the button font "main9" (its item under the id).
    cJQRefPtr<cJQString> name(new cJQString("main9"));
    ctrl->SetItem(kButtonFontID, name.get());
    cJQCOMDirector* module = JQGetModuleCOMDirector();
    module->AddSubDirector(JQGetWinClassDirector());
    module->AddSubDirector(JQGetWinScriptDirector());
    ASSERT_TRUE(framework.GetCOM()->Start());
    script = new cJQWinScriptMgr();
    script->AddRef();
    framework.RegisterService(script);
    ASSERT_TRUE(script->Start());
  }
  void TearDown() override {
    lists.clear();
    if (main) main->DestroyChildren();
    if (script) {
      script->Stop();
      framework.UnregisterService(script);
      script->Release();
    }
    StopControls();
    JQResetModuleCOMDirector();
  }

  static std::string Write(cIJQWin* window) {
    cJQString text;
    JQWinScriptWriteRecord(window, text);
    return std::string(text.Data(), text.Length());
  }
  // A window of the class made by the class directory, sized and attached.
  cJQRefPtr<cIJQWin> Make(uint32 clsid, cJQRect area = {0, 0, 100, 60}) {
    cJQRefPtr<cIJQWin> w;
    EXPECT_TRUE(JQWinScriptCreateObject(clsid, kIIDJQWin, w.AsOutVoid())) << std::hex << clsid;
    if (!w) return w;
    w->SetAreaRect(area);
    EXPECT_TRUE(main->AddChild(w));
    return w;
  }
  template <class tFace>
  static cJQRefPtr<tFace> Face(cIJQWin* w, uint32 iid) {
    cJQRefPtr<tFace> face;
    EXPECT_TRUE(w && w->QueryInterface(iid, face.AsOutVoid()));
    return face;
  }
  // The class keys of a record: the text between the generic flags and ">".
  static std::string ClassKeys(const std::string& record) {
    const size_t at = record.find("winflag_ignoremouse=");
    if (at == std::string::npos) return "<no flags>";
    size_t from = record.find(' ', at) + 1;
    for (const char* optional : {"winflag_premulalpha=", "winflag_delayedplot=", "winflag_container=",
                                 "winflag_fadeeffects="})
      if (record.compare(from, std::strlen(optional), optional) == 0) from = record.find(' ', from) + 1;
    return record.substr(from, record.size() - from - 2);
  }
  // The first window of a script read by the script manager (its list kept
  // until the test ends).
  cIJQWin* Read(const std::string& text) {
    cJQRefPtr<cIJQWinScriptItemList> list;
    list.Attach(script->ParseText(cJQString(text.c_str())));
    if (!list || list->Count() == 0) return nullptr;
    lists.push_back(list);
    return list->GetWindowAt(0);
  }
  static void ExpectSameProperties(cIJQWin* first, cIJQWin* second, const std::string& record) {
    // The order of a tree's nodes is no property of its own.
    cJQRefPtr<cIJQWinTreeView> tree1, tree2;
    if (first->QueryInterface(kIIDJQWinTreeView, tree1.AsOutVoid()) &&
        second->QueryInterface(kIIDJQWinTreeView, tree2.AsOutVoid())) {
      EXPECT_EQ(Subtree(tree2.get(), 0), Subtree(tree1.get(), 0)) << record;
    }
    std::map<std::string, std::string> a, b;
    DumpProperties(first, "", a);
    DumpProperties(second, "", b);
    for (const auto& [id, value] : a) {
      // The filters' image keys are compared through the record: a filter
      // without an image is written with the key {0,0}, and reading that
      // back keeps a zero key at its place.
      if (id == "2c64e5c4") continue;
      auto it = b.find(id);
      if (it == b.end()) ADD_FAILURE() << "property " << id << " = " << value << " lost by " << record;
      else EXPECT_EQ(it->second, value) << "property " << id << " of " << record;
    }
    for (const auto& [id, value] : b)
      // A record without "iid" is written with the interface the window
      // answers first; the class made from it is the same.
      if (!a.count(id) && id != "2c64e5c4" && id != "08d6e462") ADD_FAILURE() << "property " << id << " = " << value << " added by " << record;
  }
  // `record` read, written and read again: the windows have the same
  // properties and the record written again is the same text. The window
  // read the second time (null when a reading failed).
  cIJQWin* ExpectRoundTrip(const std::string& record) {
    SCOPED_TRACE(record);
    cIJQWin* first = Read(record);
    if (!first) {
      ADD_FAILURE() << "not read";
      return nullptr;
    }
    const std::string once = Write(first);
    cIJQWin* again = Read(once);
    if (!again) {
      ADD_FAILURE() << "not read back: " << once;
      return nullptr;
    }
    ExpectSameProperties(first, again, once);
    EXPECT_EQ(Write(again), once);
    return again;
  }
  static void SetTyped(cIJQWin* w, uint32 id, cJQVariant* value) {
    cJQRefPtr<cJQVariant> hold(value);
    w->SetProperty(id, value);
  }

  cIJQFont* font = nullptr;
  cJQWinScriptMgr* script = nullptr;
  std::vector<cJQRefPtr<cIJQWinScriptItemList>> lists;
};

}  // namespace

// ---------------------------------------------------------------- the record and its generic keys

TEST_F(Writer, APlainWindowMadeByCodeIsTheClassIdsAreaFillAndTwelveFlags) {
  cJQRefPtr<cJQWin> plain(new cJQWin());
  plain->SetAreaRect({1, 2, 30, 40});
  plain->SetFillColor(10, 20, 30);
  EXPECT_EQ(Write(plain),
            "<LEGACY clsid=JQWin iid=IJQWin area=(1,2,30,40) fillcolor=(10,20,30) " + kCodeFlags + ">\n");

  // The record's item writes the same; without a window it answers false and
  // leaves the caller's text alone.
  cJQRefPtr<cJQWinLegacyFormat> item(new cJQWinLegacyFormat());
  cJQString out("untouched");
  EXPECT_FALSE(item->Write(out));
  EXPECT_EQ(WrStr(out), "untouched");
  item->SetWindow(plain);
  EXPECT_TRUE(item->Write(out));
  EXPECT_EQ(WrStr(out), Write(plain));
  item->SetWindow(nullptr);
}

TEST_F(Writer, ClassIdsComeFromTheStoredPropertiesOrTheFirstAnsweringRow) {
  struct sCase {
    const char* name;
    uint32 clsid, iid;  // stored properties, 0 for none
    bool scrollbar;     // a scroll bar (answers the slider interface too) instead of a plain window
    const char* expect;
  } cases[] = {
      {"ids outside the table", 0x12345678, 0x9ABCDEF0, false, "clsid=0x12345678 iid=0x9abcdef0 "},
      {"a known class keeps its names", 0x592, 0x212CDC1F, false, "clsid=JQWinText iid=IJQWinText "},
      {"the custom window", 0x478D1E6F, 0x678D1E84, false, "clsid=JQWinCustom iid=IJQWinCustom "},
      {"a class id alone", 0x12345678, 0, false, "clsid=0x12345678 iid=IJQWin "},
      {"a scroll bar made by code", 0, 0, true, "clsid=JQWinScrollbar iid=IJQWinScrollbar "},
      {"a zero property counts as absent", 0, 0, false, "clsid=JQWin iid=IJQWin "},
  };
  for (const sCase& c : cases) {
    cJQRefPtr<cIJQWin> w = c.scrollbar ? Make(kJQWinScrollbarClassID) : cJQRefPtr<cIJQWin>(new cJQWin());
    JQWinScriptStoreUIntProperty(w, kWinPropScriptClassID, c.clsid);
    JQWinScriptStoreUIntProperty(w, kWinPropScriptIID, c.iid);
    const std::string record = Write(w);
    EXPECT_EQ(record.substr(8, std::strlen(c.expect)), c.expect) << c.name;
    if (c.scrollbar) main->RemoveChild(w);
  }
}

TEST_F(Writer, GenericKeysTakeTheirFormsAndConditions) {
  cJQRefPtr<cJQWin> w(new cJQWin());
  w->SetAreaRect({-5, 0, 10, 10});
  w->SetID(0x80000001);
  w->SetCaption(cJQString("a\"b&c<d>e'f"));
  const uint32 zeroKey[4] = {kTypeUIText, 0, 0, 0};
  JQWinScriptSetKeyProperty(w, kWinPropCaptionResKey, zeroKey);
  // Only the last comment text set.
  const char comments[] = "\0\0\0\0\0\0\0key down";
  cJQRefPtr<cJQVariant> list(new cJQVariant());
  list->SetCharArray(comments, sizeof comments);
  w->SetProperty(kWinPropComments, list);
  w->SetFlag(winflag_premulalpha, true);
  w->SetFlag(winflag_delayedplot, true);
  w->SetFlag(winflag_container, true);
  w->SetFlag(winflag_fadeeffects, true);
  EXPECT_EQ(Write(w),
            "<LEGACY clsid=JQWin iid=IJQWin id=0x80000001 area=(-5,0,10,10) fillcolor=(0,0,0) "
            "caption=\"a&quot;b&amp;c&lt;d&gt;e&apos;f\" commentskd=\"key down\" " +
                kCodeFlags +
                "winflag_premulalpha=yes winflag_delayedplot=yes winflag_container=yes winflag_fadeeffects=yes >\n");

  // A resource caption with a group or an instance is written; a caption of
  // blanks is not empty.
  const uint32 key[4] = {kTypeUIText, 0x12, 0, 0};
  JQWinScriptSetKeyProperty(w, kWinPropCaptionResKey, key);
  w->SetCaption(cJQString("  "));
  const std::string record = Write(w);
  EXPECT_NE(record.find("caption=\"  \" captionres={00000012,00000000} "), std::string::npos) << record;
}

TEST_F(Writer, TypedPropertiesAreWrittenInIdOrderWithinTheScriptRange) {
  cJQRefPtr<cJQWin> w(new cJQWin());
  SetTyped(w, 0x03010000, new cJQVariant(uint32(1)));  // just above the range
  SetTyped(w, 0x02FFFFFF, new cJQVariant(uint32(2)));  // just below
  SetTyped(w, 0x0300FFFF, new cJQVariant(sint32(-7)));
  SetTyped(w, 0x03000000, new cJQVariant(true));
  SetTyped(w, 0x03000002, new cJQVariant(float32(0.5f)));
  SetTyped(w, 0x03000003, new cJQVariant(float64(1e20)));
  SetTyped(w, 0x03000004, new cJQVariant(uint64(18446744073709551615ull)));
  SetTyped(w, 0x03000005, new cJQVariant(sint8(-128)));
  SetTyped(w, 0x03000006, new cJQVariant("x,\"y\""));
  SetTyped(w, 0x03000007, new cJQVariant(cJQString("utf8")));
  cJQRefPtr<cJQVariant> bytes(new cJQVariant());
  bytes->SetBytes("abc", 3);
  w->SetProperty(0x03000008, bytes);  // raw bytes: no type name
  std::string record = Write(w);
  const size_t from = record.find("wparam");
  ASSERT_NE(from, std::string::npos);
  record = record.substr(from, record.find("winflag_visible") - from);
  EXPECT_EQ(record,
            "wparam=\"0x03000000,bool,1\" wparam=\"0x03000002,float32,0.500000\" "
            "wparam=\"0x03000003,float64,100000000000000000000.000000\" "
            "wparam=\"0x03000004,uint64,18446744073709551615\" wparam=\"0x03000005,sint8,-128\" "
            "wparam=\"0x03000006,string,x,&quot;y&quot;\" wparam=\"0x03000007,string,utf8\" "
            "wparam=\"0x0300ffff,sint32,-7\" ");
}

TEST_F(Writer, ValueHelpersEscapeAndSwitchAsTheFormsSay) {
  EXPECT_EQ(WrStr(JQWinScriptEscapeXML(cJQString("&amp;<'\">\n\xC3\xA9"))), "&amp;amp;&lt;&apos;&quot;&gt;\n\xC3\xA9");
  cJQString out;
  nJQWinScriptWrite::Switch(out, "a", 0x100);  // only the low byte counts
  nJQWinScriptWrite::Switch(out, "b", 0x1);
  nJQWinScriptWrite::Number(out, "c", -3);  // a word with a minus sign would read as a text
  nJQWinScriptWrite::Colour(out, "d", 0x1FF, 256, 7);
  EXPECT_EQ(WrStr(out), "a=no b=yes c=0xfffffffd d=(255,0,7) ");
  out.AssignCString("");
  static const sJQWinScriptStyleRow kTable[] = {{0x1, "always", true}, {0x6, "differs", false}, {0, nullptr, false}};
  JQWinScriptWriteStyleTable(kTable, 0x6, 0x6, out);
  EXPECT_EQ(WrStr(out), "always=no ");
  JQWinScriptWriteStyleTable(kTable, 0x3, 0x6, out);
  EXPECT_EQ(WrStr(out), "always=no always=yes differs=yes ");
}

TEST_F(Writer, FontsAreWrittenByNameNumberOrNotAtAll) {
  cJQRefPtr<cJQWin> w(new cJQWin());
  cJQString out;
  EXPECT_FALSE(JQWinScriptGetFontProperty(w, out, 0));
  JQWinScriptSetUIntProperty(w, kButtonFontID, 0);
  JQWinScriptSetUIntProperty(w, 0xFFFFFFF0, 1);
  JQWinScriptSetStringProperty(w, cJQString("big title"), 2);
  SetTyped(w, 0xFAA3BE85 + 3, new cJQVariant(sint32(5)));  // another kind
  EXPECT_TRUE(JQWinScriptGetFontProperty(w, out, 0));
  out.AppendChars("|", 1);
  EXPECT_TRUE(JQWinScriptGetFontProperty(w, out, 1));
  out.AppendChars("|", 1);
  EXPECT_TRUE(JQWinScriptGetFontProperty(w, out, 2));
  EXPECT_FALSE(JQWinScriptGetFontProperty(w, out, 3));
  EXPECT_EQ(WrStr(out), "main9|0xfffffff0|big title");

  // By id: the registered name, else the id in hex, but nothing for the
  // default font id without a name.
  out.AssignCString("");
  EXPECT_TRUE(JQWinScriptFontName(kButtonFontID, out));
  EXPECT_TRUE(JQWinScriptFontName(0x1234, out));
  EXPECT_FALSE(JQWinScriptFontName(kDefaultFontID, out));
  EXPECT_EQ(WrStr(out), "main90x00001234");
}

TEST_F(Writer, KeyPropertiesHoldSixteenByteRecords) {
  cJQRefPtr<cJQWin> w(new cJQWin());
  const uint32 a[4] = {1, 2, 3, 4}, b[4] = {5, 6, 7, 8};
  uint32 got[4] = {9, 9, 9, 9};
  JQWinScriptSetKeyProperty(nullptr, 0x10, a);
  EXPECT_FALSE(JQWinScriptGetKeyProperty(nullptr, 0x10, got));
  EXPECT_FALSE(JQWinScriptGetKeyProperty(w, 0x10, got));
  JQWinScriptSetKeyProperty(w, 0x10, a);
  EXPECT_TRUE(JQWinScriptGetKeyProperty(w, 0x10, got));
  EXPECT_EQ(got[2], 3u);

  // Inserting: a missing property takes the record whatever the index; then
  // 0 .. count are the places, anything else is refused.
  EXPECT_TRUE(JQWinScriptInsertKeyAt(w, 0x11, 7, a));
  EXPECT_TRUE(JQWinScriptInsertKeyAt(w, 0x11, 0, b));
  EXPECT_FALSE(JQWinScriptInsertKeyAt(w, 0x11, 3, b));
  EXPECT_FALSE(JQWinScriptInsertKeyAt(w, 0x11, -1, b));
  EXPECT_FALSE(JQWinScriptGetKeyProperty(w, 0x11, got)) << "32 bytes are not one key";
  for (sint32 i = 2; i < 40; ++i) EXPECT_TRUE(JQWinScriptInsertKeyAt(w, 0x11, i, i % 2 ? a : b));
  EXPECT_TRUE(JQWinScriptGetKeyAt(w, 0x11, 0, got));
  EXPECT_EQ(got[0], 5u);
  EXPECT_TRUE(JQWinScriptGetKeyAt(w, 0x11, 1, got));
  EXPECT_EQ(got[0], 1u);
  EXPECT_TRUE(JQWinScriptGetKeyAt(w, 0x11, 39, got));
  EXPECT_EQ(got[0], 1u);
  EXPECT_FALSE(JQWinScriptGetKeyAt(w, 0x11, 40, got));
  EXPECT_FALSE(JQWinScriptGetKeyAt(w, 0x11, -1, got));

  // Pairs: an array of at least two words.
  uint32 first = 0, second = 0;
  JQWinScriptSetPairProperty(3, w, 4, 2);
  EXPECT_TRUE(JQWinScriptGetPairProperty(w, 2, &first, &second));
  EXPECT_EQ(first * 10 + second, 34u);
  JQWinScriptStoreUIntProperty(w, 0xDAA3B860 + 3, 9);
  EXPECT_FALSE(JQWinScriptGetPairProperty(w, 3, &first, &second)) << "a number is not an array";
  cJQRefPtr<cJQVariant> shortArray(new cJQVariant());
  shortArray->SetBytes("abcd", 4);
  w->SetProperty(0xDAA3B860 + 4, shortArray);
  EXPECT_FALSE(JQWinScriptGetPairProperty(w, 4, &first, &second)) << "one word is not a pair";
}

// ---------------------------------------------------------------- class keys

TEST_F(Writer, ListBoxWritesItsRowsInOrderQuotedAndEscaped) {
  cJQRefPtr<cIJQWin> w = Make(kJQWinListBoxClassID);
  cJQRefPtr<cIJQWinListBox> list = Face<cIJQWinListBox>(w, kIIDJQWinListBox);
  EXPECT_EQ(Write(w).find("listelement"), std::string::npos);
  for (const char* row : {"one", "t<w>o", "\"three\""}) list->InsertItem(cJQString(row), -2, 0);
  const std::string keys = ClassKeys(Write(w));
  EXPECT_NE(keys.find("initselection=0xffffffff listelement=\"one\" listelement=\"t&lt;w&gt;o\" "
                      "listelement=\"&quot;three&quot;\" "),
            std::string::npos)
      << keys;
}

TEST_F(Writer, FlatRectangleWritesEdgeColoursAndOneStyleWordPerBit) {
  cJQRefPtr<cIJQWin> w = Make(kJQWinFlatRectClassID);
  cJQRefPtr<cIJQWinFlatRect> rect = Face<cIJQWinFlatRect>(w, kIIDJQWinFlatRect);
  rect->SetStyle(0x41);
  rect->SetEdgeColor(0, 1, 2, 3);
  rect->SetEdgeColor(1, 0, 0, 0);
  rect->SetEdgeColor(2, 0, 0, 0);
  rect->SetEdgeColor(3, 255, 128, 0);
  EXPECT_EQ(ClassKeys(Write(w)),
            "colorleft=(1,2,3) colortop=(0,0,0) colorright=(0,0,0) colorbottom=(255,128,0) style=left style=nofill ");
  rect->SetStyle(0);
  EXPECT_EQ(ClassKeys(Write(w)).find("style"), std::string::npos);
  // A raised rectangle's control turns all four edges on itself; a style word
  // of 0x11 as such is written as its two bits, left first.
  struct cStyle11 : cJQWinFlatRect {
    uint8 GetStyle() override { return 0x11; }
  };
  cJQRefPtr<cStyle11> eleven(new cStyle11());
  const std::string keys = ClassKeys(Write(eleven));
  EXPECT_EQ(keys.substr(keys.find("style")), "style=left style=raised ");
}

TEST_F(Writer, StaticTextWritesAlignmentWordsAndOtherValuesInHex) {
  cJQRefPtr<cIJQWin> w = Make(kJQWinTextClassID);
  cJQRefPtr<cIJQWinText> text = Face<cIJQWinText>(w, kIIDJQWinText);
  const struct {
    uint32 alignment;
    const char* expect;
  } cases[] = {{0, "align=lefttop "}, {4, "align=center "}, {8, "align=rightbottom "}};
  for (const auto& c : cases) {
    EXPECT_TRUE(text->SetAlignment(c.alignment));
    EXPECT_NE(ClassKeys(Write(w)).find(c.expect), std::string::npos) << c.alignment;
  }
  // The control refuses 9 itself; a text answering 9 is written in hex.
  struct cAlign9 : cJQWinText {
    bool GetAlignment(uint32* out) override {
      *out = 9;
      return true;
    }
  };
  cJQRefPtr<cAlign9> nine(new cAlign9());
  EXPECT_NE(ClassKeys(Write(nine)).find("align=0x00000009 "), std::string::npos);

  // "autofit" is a bare word, written last and only when the property is true.
  JQWinScriptStoreUIntProperty(w, 0xDACF8F9C, 1);
  EXPECT_EQ(Write(w).find("autofit"), std::string::npos) << "a number is not the switch";
  SetTyped(w, 0xDACF8F9C, new cJQVariant(true));
  const std::string record = Write(w);
  EXPECT_EQ(record.substr(record.size() - 11), " autofit >\n");
}

TEST_F(Writer, TextEditWritesItsFlagTableAgainstTheDefaultStyle) {
  cJQRefPtr<cIJQWin> w = Make(kJQWinTextEditClassID);
  cJQRefPtr<cIJQWinTextEdit> edit = Face<cIJQWinTextEdit>(w, kIIDJQWinTextEdit);
  // The class directory's edit has the default style word (the control
  // itself drops the horizontal bar of a wrapped edit).
  ASSERT_EQ(edit->GetFlags() | kTextEditHScroll, 0x11FFu);
  const std::string tenSwitches =
      "editable=yes wrapped=yes hscrollbar=no vscrollbar=yes outline=yes opaque=yes caretvisible=yes "
      "allowinsert=yes allowundo=yes singleline=no ";
  std::string keys = ClassKeys(Write(w));
  EXPECT_EQ(keys.substr(0, tenSwitches.size() + 11), tenSwitches + "initvalue=\"");
  // Clipboard support off adds its key; insert mode is "overwrite" off.
  edit->RemoveFlags(kTextEditClipboard);
  edit->AddFlags(kTextEditNotifyReturn);
  edit->SetInsertMode(true);
  keys = ClassKeys(Write(w));
  EXPECT_EQ(keys.substr(tenSwitches.size(), 49), "notifyonreturn=yes enableclipboard=no initvalue=\"");
  EXPECT_NE(keys.find(" overwrite=no "), std::string::npos);
  edit->SetInsertMode(false);
  EXPECT_NE(ClassKeys(Write(w)).find(" overwrite=yes "), std::string::npos);
}

TEST_F(Writer, APasswordNeverGoesIntoTheScriptInClear) {
  cJQRefPtr<cIJQWin> w = Make(kJQWinTextEditClassID);
  cJQRefPtr<cIJQWinTextEdit> edit = Face<cIJQWinTextEdit>(w, kIIDJQWinTextEdit);
  edit->SetText("s3cret", 6, false);
  EXPECT_NE(Write(w).find(" initvalue=\"s3cret\" "), std::string::npos);
  edit->AddFlags(kTextEditPassword);
  const std::string record = Write(w);
  EXPECT_EQ(record.find("s3cret"), std::string::npos) << record;
  EXPECT_NE(record.find(" passwordmode=yes "), std::string::npos);
  EXPECT_NE(record.find(" initvalue=\"\" "), std::string::npos);
}

TEST_F(Writer, ButtonSwitchesUseOnOffAndInvertedWords) {
  cJQRefPtr<cIJQWin> w = Make(kJQWinBtnClassID);
  cJQRefPtr<cIJQWinBtn> button = Face<cIJQWinBtn>(w, kIIDJQWinBtn);
  button->SetStyle(0x1, true);
  button->SetStyle(0x10, true);
  button->SetStyle(0x200, true);
  button->SetStyle(0x400, false);
  button->SetSound(0, 0x55);
  const uint32 tip[4] = {kTypeUIText, 0, 0x77, 0};
  JQWinScriptSetKeyProperty(w, 0x2B340FFE, tip);
  const std::string keys = ClassKeys(Write(w));
  EXPECT_NE(keys.find("toggle=on triggerondown=off showcaption="), std::string::npos) << keys;
  EXPECT_NE(keys.find(" fill=no "), std::string::npos);
  EXPECT_NE(keys.find(" tipsdelay=no tipstimeout=yes "), std::string::npos);
  EXPECT_NE(keys.find(" tipres={00000000,00000077} "), std::string::npos);
  EXPECT_NE(keys.find(" btnclicksnd={00000000,00000055} "), std::string::npos);
  EXPECT_EQ(keys.find("btnupsnd"), std::string::npos);
  // An empty tip text is left out (read back it would turn the tips off).
  EXPECT_EQ(keys.find("tiptext"), std::string::npos);
  button->SetTipText(cJQString("a \"tip\""));
  EXPECT_NE(ClassKeys(Write(w)).find(" tiptext=\"a &quot;tip&quot;\" "), std::string::npos);
}

TEST_F(Writer, SpinnerTakesDisabledFromSlotTwoAndHighlightedFromSlotOne) {
  cJQRefPtr<cIJQWin> w = Make(kJQWinSpinnerClassID);
  cJQRefPtr<cIJQWinSpinner> spinner = Face<cIJQWinSpinner>(w, kIIDJQWinSpinner);
  spinner->SetTextColorNative(0, w->MapRGB(1, 1, 1));
  spinner->SetTextColorNative(1, w->MapRGB(2, 2, 2));
  spinner->SetTextColorNative(2, w->MapRGB(3, 3, 3));
  EXPECT_NE(ClassKeys(Write(w)).find("colorfontnormal=(1,1,1) colorfontdisabled=(3,3,3) colorfonthilited=(2,2,2) "),
            std::string::npos);
  // The line input, list box and combo box take them in slot order.
  cJQRefPtr<cIJQWin> l = Make(kJQWinListBoxClassID);
  cJQRefPtr<cIJQWinListBox> list = Face<cIJQWinListBox>(l, kIIDJQWinListBox);
  list->SetColorNative(0, l->MapRGB(1, 1, 1));
  list->SetColorNative(1, l->MapRGB(2, 2, 2));
  list->SetColorNative(2, l->MapRGB(3, 3, 3));
  EXPECT_NE(ClassKeys(Write(l)).find("colorfontnormal=(1,1,1) colorfontdisabled=(2,2,2) colorfonthilited=(3,3,3) "),
            std::string::npos);
}

TEST_F(Writer, GridWritesItsFlagsAndStoredRecords) {
  cJQRefPtr<cIJQWin> w = Make(kJQWinGridClassID);
  EXPECT_NE(Write(w).find(" fnone=no fedit="), std::string::npos);
  // The two group keys only with their whole masks (reading "fall" back sets
  // every bit).
  cJQRefPtr<cIJQWinGrid> grid = Face<cIJQWinGrid>(w, kIIDJQWinGrid);
  const struct {
    uint32 style;
    const char* tail;
  } groups[] = {{0x1, "fhlcelldata=no colgridclr="},
                {0x19BFF, "fhlcelldata=no fdefault=yes colgridclr="},
                {0xFFFFFFFF, "fhlcelldata=yes fdefault=yes fall=yes colgridclr="}};
  for (const auto& g : groups) {
    grid->SetStyle(g.style);
    EXPECT_NE(Write(w).find(g.tail), std::string::npos) << std::hex << g.style;
  }
  grid->SetStyle(0x1);
  cJQRefPtr<cJQWinScriptGridLineTable> columns(new cJQWinScriptGridLineTable()), rows(new cJQWinScriptGridLineTable());
  cJQRefPtr<cJQWinScriptGridCellTable> cells(new cJQWinScriptGridCellTable());
  columns->entries[0][3] = {40, 50};
  rows->entries[2][0] = {4, 18};
  sJQWinScriptGridCell cell;
  cell.flags = 0x40000;
  cell.text = "word";
  cells->entries[3][2] = cell;
  cell.flags = 0x41000;
  cell.fontId = 0x999;  // no name
  cell.format[0] = 0xFF0000;
  cell.format[1] = 3;
  cells->entries[1][5] = cell;
  cell.fontId = kButtonFontID;
  cells->entries[1][6] = cell;
  sJQWinScriptGridCell image;
  image.flags = 0x2000;
  image.pair = {0xA, 0xB};
  cells->entries[1][4] = image;
  cells->entries[7];  // a row without cells writes nothing
  JQWinScriptSetTableProperty(w, kWinPropGridColumns, columns.get());
  JQWinScriptSetTableProperty(w, kWinPropGridRows, rows.get());
  // A cell table held as the row table is not read as one.
  JQWinScriptSetTableProperty(w, kWinPropGridCells, rows.get());
  EXPECT_EQ(ClassKeys(Write(w)).find("wingridcell"), std::string::npos);
  JQWinScriptSetTableProperty(w, kWinPropGridCells, cells.get());
  const std::string keys = ClassKeys(Write(w));
  EXPECT_EQ(keys.substr(keys.find("wingridcell")),
            "wingridcell=\"4,1,00002000,0000000a,0000000b\" "
            "wingridcell=\"5,1,00041000,word,NONAME,00ff0000,00000003,00000000,00000000,00000000\" "
            "wingridcell=\"6,1,00041000,word,main9,00ff0000,00000003,00000000,00000000,00000000\" "
            "wingridcell=\"2,3,00040000,word\" wingridcol=\"3,40,50 \" wingridrow=\"2,4,18 \" ");
}

TEST_F(Writer, TreeViewWritesImagesInNameOrderAndNodesInTreeOrder) {
  cJQRefPtr<cIJQWin> w = Make(kJQWinTreeViewClassID);
  cJQRefPtr<cIJQWinTreeView> tree = Face<cIJQWinTreeView>(w, kIIDJQWinTreeView);
  const sint32 b = tree->AddNode(0, kTreePosLast, cJQString("Bee"), 0);
  const sint32 a = tree->AddNode(b, kTreePosFirst, cJQString("Ant"), 0);
  tree->SetExpanded(b, true);
  cJQRefPtr<cJQWinScriptNameIndexTable> ids(new cJQWinScriptNameIndexTable());
  cJQRefPtr<cJQWinScriptNodeRecordTable> records(new cJQWinScriptNodeRecordTable());
  cJQRefPtr<cJQWinScriptNameFontTable> fonts(new cJQWinScriptNameFontTable());
  ids->entries["zb"] = b;
  ids->entries["an"] = a;
  fonts->entries["an"] = kButtonFontID;
  // Only "zb" has a record: the root's child "zb" is written with the parent
  // "Root", and "an" with its parent's name "zb".
  records->entries[b].name = "zb";
  JQWinScriptSetTableProperty(w, kWinPropTreeNodeID, ids.get());
  JQWinScriptSetTableProperty(w, kWinPropTreeNodeRecord, records.get());
  JQWinScriptSetTableProperty(w, kWinPropTreeNodeFont, fonts.get());
  const std::string keys = ClassKeys(Write(w));
  const std::string an = "node=\"an:Ant:zb:first:Default:Default:Default:Default:";
  const std::string zb = "node=\"zb:Bee:Root:last:Default:Default:Default:Default:";
  ASSERT_NE(keys.find(an), std::string::npos) << keys;
  ASSERT_NE(keys.find(zb), std::string::npos) << keys;
  EXPECT_LT(keys.find(zb), keys.find(an)) << "tree order, not name order";
  EXPECT_NE(keys.find(":main9:yes:no\" " + an), std::string::npos) << "no font entry: main9; " << keys;
  EXPECT_EQ(keys.find("rooticon"), std::string::npos);
  EXPECT_EQ(keys.find("image="), std::string::npos);

  // Images by name, with their pairs and icon rectangles; icon names from the
  // icon table.
  cJQRefPtr<cJQWinScriptNameIndexTable> images(new cJQWinScriptNameIndexTable());
  cJQRefPtr<cJQWinScriptIndexNameTable> icons(new cJQWinScriptIndexNameTable());
  cJQRefPtr<cJQWinScriptNamePairTable> pairs(new cJQWinScriptNamePairTable());
  images->entries["folder"] = tree->GetNodeIcon(0, 0);
  images->entries["bare"] = 999;
  icons->entries[tree->GetNodeIcon(0, 0)] = "folder";
  pairs->entries["folder"] = {0x12, 0x34};
  JQWinScriptSetTableProperty(w, kWinPropTreeImageIndex, images.get());
  JQWinScriptSetTableProperty(w, kWinPropTreeIconName, icons.get());
  JQWinScriptSetTableProperty(w, kWinPropTreeImagePair, pairs.get());
  cIJQDrawSurface* image = nullptr;
  cJQRect icon;
  ASSERT_TRUE(tree->GetIcon(tree->GetNodeIcon(0, 0), &image, &icon));
  char folder[96];
  std::snprintf(folder, sizeof folder, "image=\"folder:{00000012,00000034}:(%d,%d,%d,%d)\" ", icon.left, icon.top,
                icon.right, icon.bottom);
  const std::string withImages = ClassKeys(Write(w));
  EXPECT_EQ(withImages.substr(withImages.find("image="), withImages.find("roottext") - withImages.find("image=")),
            std::string("image=\"bare:{00000000,00000000}:(0,0,0,0)\" ") + folder);
  EXPECT_NE(withImages.find(" rooticon=\"folder\" "), std::string::npos);

  // A table property holding anything else (a number that could pass for a
  // handle) is not read.
  JQWinScriptStoreUIntProperty(w, kWinPropTreeNodeID, 0x12345678);
  JQWinScriptStoreUIntProperty(w, kWinPropTreeIconName, 0x12345678);
  const std::string forged = Write(w);
  EXPECT_EQ(forged.find("node="), std::string::npos);
  EXPECT_EQ(forged.find("rooticon"), std::string::npos);
  EXPECT_EQ(forged.substr(forged.size() - 2), ">\n");
}

TEST_F(Writer, FileBrowserWritesTheFiltersOfFileTypeZeroOnly) {
  cJQRefPtr<cIJQWin> w = Make(kJQWinFileBrowserClassID, {0, 0, 396, 236});
  cJQRefPtr<cIJQWinFileBrowser> browser = Face<cIJQWinFileBrowser>(w, kIIDJQWinFileBrowser);
  browser->ClearFilters();
  ASSERT_TRUE(browser->AddFilterPattern(cJQString("*.png"), nullptr, 3, 0));
  ASSERT_TRUE(browser->AddFilterPattern(cJQString("*.bmp"), nullptr, 4, 0));
  ASSERT_TRUE(browser->AddFilterPattern(cJQString("*.jpg"), nullptr, 5, 1));
  const uint32 key[4] = {kTypeUIImage, 0x21, 0x22, 0};
  JQWinScriptInsertKeyAt(w, 0x2C64E5C4, 0, key);
  const std::string keys = ClassKeys(Write(w));
  EXPECT_EQ(keys.substr(keys.find("filter=")),
            "filter=\"*.png:3:{00000021,00000022}\" filter=\"*.bmp:4:{00000000,00000000}\" ");
}

TEST_F(Writer, OptionGroupWritesItsButtonChildrenLongAndShort) {
  cJQRefPtr<cIJQWin> w = Make(kJQWinOptGrpClassID, {0, 0, 200, 100});
  cJQRefPtr<cIJQWinOptGrp> group = Face<cIJQWinOptGrp>(w, kIIDJQWinOptGrp);
  ASSERT_TRUE(group->AddItem(5, cJQString("Yes"), 0, nullptr, nullptr));
  ASSERT_TRUE(group->AddItem(6, cJQString("N:o"), 0, nullptr, nullptr));
  cIJQWin* six = w->FindChildByID(6);
  ASSERT_NE(six, nullptr);
  JQWinScriptSetPairProperty(0x31, six, 0x32, 0);
  std::vector<std::string> options;
  const std::string keys = ClassKeys(Write(w));
  for (size_t at = keys.find("option="); at != std::string::npos; at = keys.find("option=", at + 1))
    options.push_back(keys.substr(at, keys.find("\" ", at + 8) + 2 - at));
  ASSERT_EQ(options.size(), 2u) << keys;
  cJQRect frame;
  cJQRefPtr<cIJQWinBtn> button = Face<cIJQWinBtn>(six, kIIDJQWinBtn);
  button->GetFrameRect(&frame);
  ASSERT_EQ(button->GetKind(), 4u);
  // The rectangle is the strip of the check-box kind's eight frames.
  char longForm[128];
  std::snprintf(longForm, sizeof longForm, "option=\"6:N:o:0:{00000031,00000032}:(%d,%d,%d,%d)\" ", frame.left,
                frame.top, frame.left + 8 * frame.Width(), frame.bottom);
  std::vector<std::string> expect = {"option=\"5:Yes:0::\" ", longForm};
  // Children in the order they were added (the reverse of the front-to-back
  // child list), so that reading back keeps the child list.
  std::vector<uint32> order;
  w->ForEachChild(
      kIIDJQWinBtn,
      [](cIJQWin*, uint32 id, void*, void* user) {
        static_cast<std::vector<uint32>*>(user)->push_back(id);
        return true;
      },
      &order);
  ASSERT_EQ(order, (std::vector<uint32>{6, 5}));
  EXPECT_EQ(options, expect);
  cIJQWin* five = w->FindChildByID(5);
  char moved[96];
  std::snprintf(moved, sizeof moved, "optionmoveto=\"5:(%d,%d)\" optionsetsize=\"5:(%d,%d)\" ", five->GetLeft(),
                five->GetTop(), five->GetWidth(), five->GetHeight());
  EXPECT_NE(keys.find(moved), std::string::npos) << keys;
}

TEST_F(Writer, AWindowThatDoesNotAnswerItsInterfaceGetsNoClassKeys) {
  cJQRefPtr<cJQWin> w(new cJQWin());
  JQWinScriptStoreUIntProperty(w, kWinPropScriptClassID, kJQWinBtnClassID);
  JQWinScriptStoreUIntProperty(w, kWinPropScriptIID, kIIDJQWinBtn);
  const std::string record = Write(w);
  EXPECT_EQ(record.substr(0, 36), "<LEGACY clsid=JQWinBtn iid=IJQWinBtn");
  EXPECT_EQ(ClassKeys(record), "");
  EXPECT_EQ(record.substr(record.size() - 2), ">\n");
}

// ---------------------------------------------------------------- reading back

TEST_F(Writer, GenericKeysReadBackToAnEqualWindow) {
  const std::string script =
      "<LEGACY clsid=JQWin id=0x80000001 area=(1,2,30,40) fillcolor=(300,20,30) caption=\"q&quot;a&amp;b&lt;c&gt;&apos;\" "
      "commentsmm=\"moved\" commentskd=\"down\" winflag_moveable=no winflag_container=yes winflag_enabled=no "
      "wparam=\"0x03000001,uint32,7\" wparam=\"0x03000000,bool,1\" wparam=\"0x03000002,float32,0.5\" "
      "wparam=\"0x03000003,string,a, b\" wparam=\"0x03000004,sint16,-3\" >";
  cIJQWin* first = Read(script);
  ASSERT_NE(first, nullptr);
  const std::string once = Write(first);
  EXPECT_EQ(once,
            "<LEGACY clsid=JQWin iid=IJQWin id=0x80000001 area=(1,2,30,40) fillcolor=(44,20,30) "
            "caption=\"q&quot;a&amp;b&lt;c&gt;&apos;\" commentsmm=\"moved\" commentskd=\"down\" "
            "wparam=\"0x03000000,bool,1\" wparam=\"0x03000001,uint32,7\" wparam=\"0x03000002,float32,0.500000\" "
            "wparam=\"0x03000003,string,a, b\" wparam=\"0x03000004,sint16,-3\" "
            "winflag_visible=yes winflag_enabled=no winflag_moveable=no winflag_sizeable=no winflag_sortable=no "
            "winflag_pbuff=yes winflag_pbufftrans=yes winflag_pbufferase=yes winflag_alphablend=no "
            "winflag_acceptfocus=yes winflag_mousetrans=no winflag_ignoremouse=no winflag_container=yes >\n");
  cIJQWin* second = Read(once);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->GetID(), 0x80000001u);
  EXPECT_EQ(WrStr(second->GetCaption()), "q\"a&b<c>'");
  EXPECT_EQ(Write(second), once);
}

// A text property that code set to an empty string is written as such and
// must come back from its record: saving a layout must not drop it.
TEST_F(Writer, AnEmptyTextPropertyComesBackFromItsRecord) {
  auto w = Make(kJQWinClassID);
  SetTyped(w, 0x03000005, new cJQVariant(""));
  const std::string once = Write(w);
  ASSERT_NE(once.find(" wparam=\"0x03000005,string,\" "), std::string::npos) << once;
  cIJQWin* again = Read(once);
  ASSERT_NE(again, nullptr);
  cJQRefPtr<cIJQUnknown> value;
  EXPECT_TRUE(again->GetProperty(0x03000005, value.AsOutParam()));
  EXPECT_EQ(Write(again), once);
  // Numbers still need a value, and a text still needs its second comma.
  for (const char* text : {"0x03000006,uint32,", "0x03000007,string"}) {
    SCOPED_TRACE(text);
    cIJQWin* read = Read(std::string("<LEGACY clsid=JQWin wparam=\"") + text + "\" >");
    ASSERT_NE(read, nullptr);
    cJQRefPtr<cIJQUnknown> none;
    EXPECT_FALSE(read->GetProperty(0x03000006, none.AsOutParam()) || read->GetProperty(0x03000007, none.AsOutParam()));
  }
}

TEST_F(Writer, EveryClassReadWrittenReadAndWrittenAgainGivesTheSameText) {
  for (const sJQWinScriptClassName& row : kJQWinScriptClassNames) {
    const std::string script = std::string("<LEGACY clsid=") + row.name + " id=0x21 area=(0,0,396,236) >";
    cIJQWin* first = Read(script);
    ASSERT_NE(first, nullptr) << row.name;
    const std::string once = Write(first);
    EXPECT_EQ(once.substr(0, 15 + std::strlen(row.name)), std::string("<LEGACY clsid=") + row.name + " ");
    cIJQWin* second = Read(once);
    ASSERT_NE(second, nullptr) << once;
    EXPECT_EQ(Write(second), once) << row.name;
  }
}

// The tool's own layouts, the class test layouts among them: every record
// read, written and read again gives windows with the same properties as the
// first ones, and the record written again is the first byte for byte.
TEST_F(Writer, EveryRecordOfTheToolsLayoutsComesBackWithTheSameProperties) {
  cJQRefPtr<cJQString> main9(new cJQString("main9"));
  ctrl->SetItem(0x6FA3C501, main9.get());
  size_t records = 0;
  const std::filesystem::path dir = std::filesystem::path(JQ_TEST_SOURCE_DIR) / "../../data/UI";
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (entry.path().extension() != ".ui") continue;
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    cJQRefPtr<cIJQWinScriptItemList> list;
    list.Attach(script->ParseText(cJQString(text.str().c_str())));
    ASSERT_TRUE(list) << entry.path();
    lists.push_back(list);
    for (uint32 i = 0; i < list->Count(); ++i) {
      cIJQWin* window = list->GetWindowAt(i);
      if (!window) continue;
      SCOPED_TRACE(entry.path().filename().string() + " record " + std::to_string(i));
      const std::string once = Write(window);
      cIJQWin* again = Read(once);
      ASSERT_NE(again, nullptr) << once;
      ExpectSameProperties(window, again, once);
      EXPECT_EQ(Write(again), once);
      ++records;
    }
  }
  EXPECT_GT(records, 40u);
}

// Records with the values that are easy to get wrong: texts with commas,
// quotes, line breaks, UTF-8 and '%', colours with every bit set, negative
// numbers, image keys, fonts by number and by name, and the packed records
// of the tree view, grid, file browser and option group. Each comes back
// from its own written record with the same properties, and the record
// written again is the same byte for byte.
TEST_F(Writer, RecordsWithAwkwardValuesComeBackFromTheirOwnText) {
  const std::string text = "a, &quot;b&quot; &amp; &apos;c&apos;\nd \xC3\xA9\xE2\x82\xAC 100% %s %d %n";
  const std::string bare = " a; b \xC3\xA9 100% %s %n ";  // for packed fields (no comma, colon or quote)
  const std::string records[] = {
      "<LEGACY clsid=JQWin id=0xFFFFFFFE area=\"(-5,-6,10,10)\" fillcolor=(255,255,255) caption=\"" + text +
          "\" comments=\"" + text + "\" wparam=\"0x03000001,string," + text + "\" >",
      "<LEGACY clsid=JQWinText area=\"(0,0,120,20)\" caption=\"" + text +
          "\" font=7 forecolor=(255,255,255) bkgcolor=(254,255,253) gutters=(-3,-4) textoffsets=(-1,2) autofit >",
      "<LEGACY clsid=JQWinTextEdit area=\"(0,0,120,60)\" initvalue=\"" + text +
          "\" caretcolor=(255,255,255) highlightcolor=(255,255,255) outline=1 outlinecolor=(255,255,255) "
          "hscrollimage={499DB772,C9090520} hscrollimageRect=(0,0,16,16) >",
      "<LEGACY clsid=JQWinListBox area=\"(0,0,120,80)\" listelement=\"" + text + "\" listelement=\"\" listelement=\"" +
          bare + "\" colorfontnormal=(255,255,255) outlinecolor=\"(255,255,255)(0,0,0)\" gutters=(-2,-3) >",
      "<LEGACY clsid=JQWinLineInput area=\"(0,0,120,20)\" gutters=\"(1,-2,3,-4)\" colorlt=(255,255,255) font=7 >",
      "<LEGACY clsid=JQWinCombo area=\"(0,0,120,20)\" listelement=\"" + text +
          "\" combodownarrowimage={499DB772,C9090520} combodownarrowrect=(0,0,16,16) gutters=(-1,-2) >",
      "<LEGACY clsid=JQWinBtn area=\"(0,0,80,24)\" caption=\"" + text + "\" tiptext=\"" + text +
          "\" image={499DB772,C9090520} tipres={7FFFBB41,10001} tipoffsets=(4,-4) btnclicksnd={0,1234} "
          "btnupsnd={0,FFFFFFFF} colorfontnormal=(255,255,255) >",
      "<LEGACY clsid=JQWinBMP area=\"(0,0,80,24)\" image={499DB772,C9090520} imagerect=(-1,-2,16,16) alpha=128 >",
      "<LEGACY clsid=JQWinScrollbar area=\"(0,0,16,100)\" minmaxvalue=(-100,-10) image={499DB772,C9090520} >",
      "<LEGACY clsid=JQWinSlider area=\"(0,0,100,16)\" minmaxvalue=(-100,-10) image={499DB772,C9090520} >",
      "<LEGACY clsid=JQWinSpinner area=\"(0,0,100,24)\" minmax=(-50,5) coloroutlinel=(255,255,255) font=\"big title\" "
      "image={499DB772,C9090520} >",
      "<LEGACY clsid=JQWinScrollbar2 area=\"(0,0,16,100)\" arrowsimage={856DDBAC,499DB772,4C15B002} >",
      "<LEGACY clsid=JQWinOptGrp area=\"(0,0,200,120)\" captiontextresid={7FFFBB41,10001} labelfont=7 "
      "buttonfont=\"big title\" backimage={499DB772,C9090520} option=\"1:" +
          bare + ":5:{499DB772,C9090520}:(0,0,128,16)\" option=\"2:" + bare + ":7::\" >",
      "<LEGACY clsid=JQWinGen area=\"(0,0,240,160)\" image={499DB772,14416190} userdata=4294967295 >",
      "<LEGACY clsid=JQWinFolders area=\"(0,0,240,160)\" image={499DB772,14416190} listelement=\"" + text + "\" >",
      "<LEGACY clsid=JQWinFileBrowser area=\"(0,0,396,236)\" defaultpath=\"" + text +
          "\" backdirtext=\"" + text + "\" backgroundimage={499DB772,C9090520} backgroundcolor=(255,255,255) "
          "filter=\"*." + bare + ":1:{499DB772,C9090520}\" filter=\"*.*:-3:\" >",
      "<LEGACY clsid=JQWinTreeView area=\"(0,0,200,200)\" roottext=\"" + text +
          "\" image=\"closed:{499DB772,C9090520}:(0,0,16,16)\" rooticon=\"closed\" backgroundcolor=(255,255,255) "
          "node=\"one:" + bare +
          ":Root:last:closed:closed:closed:closed:(255,255,255):(0,0,0):(1,2,3):(4,5,6):main9:yes:no\" "
          "node=\"two:" + bare + ":one:first:Default:Default:Default:Default:(0,0,0):(0,0,0):(0,0,0):(0,0,0):main9:no:yes\" "
          "node=\"b:B:Root:last:Default:Default:Default:Default:(0,0,0):(0,0,0):(0,0,0):(0,0,0):main9:no:no\" "
          "node=\"a:A:Root:last:Default:Default:Default:Default:(0,0,0):(0,0,0):(0,0,0):(0,0,0):main9:no:no\" "
          "node=\"z:Z:Root:first:Default:Default:Default:Default:(0,0,0):(0,0,0):(0,0,0):(0,0,0):main9:no:no\" "
          "node=\"y:Y:Root:first:Default:Default:Default:Default:(0,0,0):(0,0,0):(0,0,0):(0,0,0):main9:no:no\" "
          "node=\"x:X:one:last:Default:Default:Default:Default:(0,0,0):(0,0,0):(0,0,0):(0,0,0):main9:no:no\" >",
      "<LEGACY clsid=JQWinGrid area=\"(0,0,300,200)\" font=7 fontcolor=(255,255,255) gutters=(-1,-2,-3,-4) "
      "wingridcell=\"0,0,40000," + bare + "\" wingridcell=\"1,0,41000," + bare +
          ",main9,ffffffff,ff,ff,ff,ffffffff\" wingridcell=\"2,1,2000,499DB772,C9090520\" "
          "wingridcell=\"0x3,0x2,51000,7FFFBB41,10001,NONAME,ff000000,1,2,3,4\" wingridcol=\"1,0,40\" "
          "wingridrow=\"1,3,24\" >",
  };
  std::vector<cIJQWin*> read;
  for (const std::string& record : records) read.push_back(ExpectRoundTrip(record));
  for (cIJQWin* window : read) ASSERT_NE(window, nullptr);
  // The texts themselves came through both readings.
  const std::string plain = "a, \"b\" & 'c'\nd \xC3\xA9\xE2\x82\xAC 100% %s %d %n";
  EXPECT_EQ(WrStr(read[0]->GetCaption()), plain);
  EXPECT_EQ(read[0]->GetID(), 0xFFFFFFFEu);
  cJQString item;
  auto list = Face<cIJQWinListBox>(read[3], kIIDJQWinListBox);
  ASSERT_EQ(list->GetItemCount(), 3);
  EXPECT_TRUE(list->GetItem(0, &item, nullptr));
  EXPECT_EQ(WrStr(item), plain);
  EXPECT_TRUE(list->GetItem(2, &item, nullptr));
  EXPECT_EQ(WrStr(item), bare);
  auto tree = Face<cIJQWinTreeView>(read[16], kIIDJQWinTreeView);
  EXPECT_EQ(WrStr(tree->GetNodeText(0)), plain);
  EXPECT_EQ(Subtree(tree.get(), 0), plain + "(Y,Z," + bare + "(" + bare + ",X),B,A)");
  auto grid = Face<cIJQWinGrid>(read[17], kIIDJQWinGrid);
  EXPECT_TRUE(grid->GetCellText(0, 0, &item));
  EXPECT_EQ(WrStr(item), bare);
}

// Values below zero (or numbers past 0x7FFFFFFF) that code set on a control
// come back from the record it writes.
TEST_F(Writer, NegativeNumbersComeBackFromTheRecord) {
  const struct {
    const char* record;
    std::function<void(cIJQWin*)> set;
    std::function<sint32(cIJQWin*)> get;
    sint32 expect;
  } cases[] = {
      {"<LEGACY clsid=JQWinSlider area=\"(0,0,100,16)\" minmaxvalue=(-100,100) >",
       [](cIJQWin* w) { Face<cIJQWinSlider>(w, kIIDJQWinSlider)->SetValue(-50); },
       [](cIJQWin* w) { return Face<cIJQWinSlider>(w, kIIDJQWinSlider)->GetValue(); }, -50},
      {"<LEGACY clsid=JQWinScrollbar area=\"(0,0,16,100)\" minmaxvalue=(-100,100) >",
       [](cIJQWin* w) { Face<cIJQWinScrollbar>(w, kIIDJQWinScrollbar)->SetValue(-40); },
       [](cIJQWin* w) { return Face<cIJQWinScrollbar>(w, kIIDJQWinScrollbar)->GetValue(); }, -40},
      {"<LEGACY clsid=JQWinSpinner area=\"(0,0,100,24)\" minmax=(-50,50) >",
       [](cIJQWin* w) { Face<cIJQWinSpinner>(w, kIIDJQWinSpinner)->SetValue(-20); },
       [](cIJQWin* w) {
         sint32 v = 0;
         Face<cIJQWinSpinner>(w, kIIDJQWinSpinner)->GetValue(&v);
         return v;
       },
       -20},
      {"<LEGACY clsid=JQWinScrollbar2 area=\"(0,0,16,100)\" >",
       [](cIJQWin* w) {
         auto bar = Face<cIJQWinScrollbar2>(w, kIIDJQWinScrollbar2);
         bar->SetMin(-300, false);
         bar->SetValue(-200, false);
       },
       [](cIJQWin* w) {
         sint32 v = 0;
         Face<cIJQWinScrollbar2>(w, kIIDJQWinScrollbar2)->GetValue(&v);
         return v;
       },
       -200},
      {"<LEGACY clsid=JQWinGen area=\"(0,0,100,100)\" >",
       [](cIJQWin* w) { Face<cIJQWinGen>(w, kIIDJQWinGen)->SetUserValue(0xFFFFFFF0u); },
       [](cIJQWin* w) { return sint32(Face<cIJQWinGen>(w, kIIDJQWinGen)->GetUserValue()); }, -16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record);
    cIJQWin* first = Read(c.record);
    ASSERT_NE(first, nullptr);
    c.set(first);
    ASSERT_EQ(c.get(first), c.expect);
    const std::string once = Write(first);
    cIJQWin* again = Read(once);
    ASSERT_NE(again, nullptr) << once;
    EXPECT_EQ(c.get(again), c.expect) << once;
    EXPECT_EQ(Write(again), once);
  }
}

// Fonts named by the application's font-style table come back as the same
// font ids; names the table does not know come back as the same names.
TEST_F(Writer, FontsByNumberAndByNameComeBackFromTheRecord) {
  cJQRefPtr<cJQTagAttributeMap> styles(new cJQTagAttributeMap());
  styles->DefineValue("main9", kButtonFontID);
  ASSERT_TRUE(script->GetTokenizer()->PushSymbols(styles.get()));
  const std::string records[] = {
      "<LEGACY clsid=JQWinText font=main9 >",
      "<LEGACY clsid=JQWinText font=0x1234 >",
      "<LEGACY clsid=JQWinBtn area=\"(0,0,80,24)\" font=main9 >",
      "<LEGACY clsid=JQWinListBox font=main9 >",
      "<LEGACY clsid=JQWinLineInput font=main9 >",
      "<LEGACY clsid=JQWinLineInput font=\"9 points\" >",
      "<LEGACY clsid=JQWinSpinner font=\"center\" >",
      "<LEGACY clsid=JQWinGrid font=main9 >",
      "<LEGACY clsid=JQWinTextTicker font=main9 >",
      "<LEGACY clsid=JQWinOptGrp area=\"(0,0,200,120)\" maincaption=yes labelfont=main9 buttonfont=\"a&amp;b\" >",
      "<LEGACY clsid=JQWinFileBrowser area=\"(0,0,396,236)\" filenamefont=main9 fileextensionfont=0x77 "
      "drivenamefont=\"my font\" >",
      "<LEGACY clsid=JQWinTreeView rootfont=main9 >",
  };
  for (const std::string& record : records) ExpectRoundTrip(record);
  script->GetTokenizer()->PopSymbols();
}

// Every word a class writer writes for a value reads back as that value.
TEST_F(Writer, TheWordsOfTheClassWritersReadBackAsTheirValues) {
  const std::string records[] = {
      "<LEGACY clsid=JQWinFlatRect style=left style=top style=right style=bottom style=raised style=nofill >",
      "<LEGACY clsid=JQWinFlatRect style=sunken >",
      "<LEGACY clsid=JQWinOutline style=flat style=sunken style=raised style=fill node=\"(1,-2)\" node=\"(3,4)\" >",
      "<LEGACY clsid=JQWinText align=rightbottom >",
      "<LEGACY clsid=JQWinText align=centertop wrapped=no opaque=yes notify=yes >",
      "<LEGACY clsid=JQWinLineInput style=outline3dex >",
      "<LEGACY clsid=JQWinLineInput style=normal >",
      "<LEGACY clsid=JQWinLineInput style=outline3d selection=(2,5) >",
      "<LEGACY clsid=JQWinBtn area=\"(0,0,80,24)\" style=label align=right >",
      "<LEGACY clsid=JQWinBtn area=\"(0,0,80,24)\" style=togglebtn toggle=yes triggerondown=yes >",
      "<LEGACY clsid=JQWinBtn area=\"(0,0,80,24)\" style=radiobtn align=left >",
      "<LEGACY clsid=JQWinBtn area=\"(0,0,80,24)\" style=standard align=center >",
      "<LEGACY clsid=JQWinScrollbar area=\"(0,0,16,100)\" direction=vertical >",
      "<LEGACY clsid=JQWinScrollbar area=\"(0,0,100,16)\" direction=horizontal >",
      "<LEGACY clsid=JQWinSlider area=\"(0,0,16,100)\" direction=vertical >",
      "<LEGACY clsid=JQWinScrollbar2 area=\"(0,0,100,16)\" orientation=horizontal >",
      "<LEGACY clsid=JQWinSpinner area=\"(0,0,100,24)\" digits=right align=center >",
      "<LEGACY clsid=JQWinSpinner area=\"(0,0,100,24)\" digits=no align=left >",
      "<LEGACY clsid=JQWinGen area=\"(0,0,100,100)\" blttype=tiled >",
      "<LEGACY clsid=JQWinGen area=\"(0,0,100,100)\" blttype=normal >",
      "<LEGACY clsid=JQWinOptGrp area=\"(0,0,200,120)\" autofilltype=manual >",
      "<LEGACY clsid=JQWinFileBrowser area=\"(0,0,396,236)\" defaultselectiontype=file defaultselectionname=\"a.b\" "
      "filesortprimary=bynamedescending filesortsecondary=byextensiondescending directorysort=topdescending "
      "column1data=extension column2data=icon column3data=name filenamealignment=right "
      "fileextensionalignment=unused drivenamealignment=default >",
      "<LEGACY clsid=JQWinFileBrowser area=\"(0,0,396,236)\" defaultselectiontype=dir directorysort=topascending "
      "filenamealignment=left fileextensionalignment=center >",
      "<LEGACY clsid=JQWinTreeView node=\"s:S:Root:sorted:Default:Default:Default:Default:(0,0,0):(0,0,0):(0,0,0):"
      "(0,0,0):main9:no:no\" node=\"r:R:Root:sorted:Default:Default:Default:Default:(0,0,0):(0,0,0):(0,0,0):"
      "(0,0,0):main9:no:no\" >",
  };
  for (const std::string& record : records) ExpectRoundTrip(record);
}

// ---------------------------------------------------------------- generated round trips

// Records of every control class built by a seeded generator: each key its
// class reader takes, in a random order, some given twice, with random values
// of its form (negative numbers and 0x80000000, colours, texts with quotes,
// commas, colons and UTF-8, image keys, fonts by number and by name, and the
// packed option, filter, node and cell records). Each record is read, written,
// read again and written again: the two windows answer the same through their
// control interfaces, and the two texts are the same.
namespace nGenRoundTrip {

constexpr uint32 kImageGroup = 0x499DB772;

// Two images under the group (a third instance is not found), one text.
class cGenProvider final : public cIJQWinScriptResourceProvider {
 public:
  bool QueryInterface(uint32, void**) override { return false; }
  uint32 AddRef() override { return 1; }
  uint32 Release() override { return 1; }
  cIJQDrawSurface* GetImage(const cJQResourceKey& key) override {
    if (key.mnGroup != kImageGroup || (key.mnType != kTypeUIImage && key.mnType != 0x856DDBAC)) return nullptr;
    sint32 w = 0, h = 0;
    if (key.mnInstance == 0xC9090520) w = 16, h = 16;
    else if (key.mnInstance == 0xC9090525) w = 32, h = 16;
    else return nullptr;
    auto& slot = images[{key.mnType, key.mnInstance}];
    if (!slot) slot = cUIControlsStack::Memory(w, h);
    slot->AddRef();
    return slot.get();
  }
  bool GetText(const cJQResourceKey& key, cIJQString& out) override {
    if (key.mnType != kTypeUIText || key.mnGroup != 0x7FFFBB41 || key.mnInstance != 0x10001) return false;
    out.AssignCString("From resource");
    return true;
  }
  std::map<std::pair<uint32, uint32>, cJQRefPtr<cIJQDrawSurface>> images;
};

// A small fixed-seed generator (the same records on every run).
class cGen {
 public:
  explicit cGen(uint64 seed) : mState(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint32 Next() {
    mState ^= mState << 13;
    mState ^= mState >> 7;
    mState ^= mState << 17;
    return uint32(mState >> 11);
  }
  sint32 Range(sint32 low, sint32 high) { return low + sint32(Next() % uint32(high - low + 1)); }
  bool Coin(uint32 in = 2) { return Next() % in == 0; }
  template <class T>
  const T& Pick(const std::vector<T>& from) { return from[Next() % from.size()]; }

  // A number word as a script writes it: decimal, or hex (a negative one
  // must be hex: "-5" would be a text).
  std::string Number(sint32 low = -100000, sint32 high = 100000) {
    sint32 v;
    switch (Next() % 8) {
      case 0: v = 0; break;
      case 1: v = sint32(0x80000000u); break;
      case 2: v = 0x7FFFFFFF; break;
      default: v = Range(low, high); break;
    }
    return Word(v);
  }
  std::string Small(sint32 low, sint32 high) { return Word(Range(low, high)); }
  static std::string Word(sint32 v) {
    char text[16];
    if (v < 0) std::snprintf(text, sizeof text, "0x%08x", uint32(v));
    else std::snprintf(text, sizeof text, "%d", v);
    return text;
  }
  std::string Switch() { return Pick<std::string>({"yes", "no", "1", "0", "on", "off", "true", "false"}); }
  std::string Colour() {
    char text[48];
    std::snprintf(text, sizeof text, Coin(4) ? "\"( %d, %d, %d)\"" : "(%d,%d,%d)", Range(0, 255), Range(0, 255),
                  Range(0, 255));
    return text;
  }
  std::string RGB() {
    return "(" + std::to_string(Range(0, 255)) + "," + std::to_string(Range(0, 255)) + "," +
           std::to_string(Range(0, 255)) + ")";
  }
  std::string Tuple(int count, sint32 low, sint32 high) {
    std::string out = "\"(";
    for (int i = 0; i < count; ++i) out += (i ? "," : "") + std::to_string(Range(low, high));
    return out + ")\"";
  }
  // A quoted text: quotes, apostrophes, commas, colons, markup characters
  // and UTF-8, entity-escaped as a script writes them.
  std::string Text(bool allowEmpty = true) {
    static const std::vector<std::string> kPieces = {
        "a", "Bc", " ", "&quot;", "&apos;", ",", ":", "&amp;", "&lt;", "&gt;", "\xC3\xA9", "\xE2\x82\xAC", "%s",
        "100%", ";", "(", ")", "{", "}", "x y", "\xF0\x9F\x98\x80", "0x12"};
    std::string out;
    const int n = allowEmpty ? Range(0, 8) : Range(1, 8);
    for (int i = 0; i < n; ++i) out += Pick(kPieces);
    return "\"" + out + "\"";
  }
  // A field of a packed record: no comma, colon or quote.
  std::string Field() {
    static const std::vector<std::string> kPieces = {"a", "Bc", " ", "\xC3\xA9", "\xE2\x82\xAC", "%", ";", "-", "_",
                                                     "7"};
    std::string out = "f";
    const int n = Range(0, 5);
    for (int i = 0; i < n; ++i) out += Pick(kPieces);
    return out;
  }
  std::string ImageRef() {
    return Pick<std::string>({"{499DB772,C9090520}", "{499DB772,C9090525}", "{499DB772,12345678}", "{0,0}",
                              "{499db772,c9090520}"});
  }
  std::string Font() { return Pick<std::string>({"main9", "7", "0x80000000", "0", "\"big title\"", "\"main9\"", "MAIN9"}); }

 private:
  uint64 mState;
};

// One key of a class: its name and a maker of one value ("" for a bare word).
struct sKey {
  std::string name;
  std::function<std::string(cGen&)> value;
  bool repeats = false;  // a key a record gives many times (list rows, records)
  bool always = false;   // a key every record of the class gives
};

using tKeys = std::vector<sKey>;

std::string Words(cGen& g, std::vector<std::string> words) { return g.Pick(words); }

tKeys GenericKeys() {
  return {
      {"id", [](cGen& g) { return g.Number(); }},
      {"area", [](cGen& g) { return g.Tuple(4, -300, 400); }},
      {"fillcolor", [](cGen& g) { return g.Colour(); }},
      {"caption", [](cGen& g) { return g.Text(); }},
      {"captionres", [](cGen& g) { return Words(g, {"{7FFFBB41,10001}", "{7FFFBB41,10002}", "{0,0}"}); }},
      {"comments", [](cGen& g) { return g.Text(); }},
      {"commentskd", [](cGen& g) { return g.Text(); }},
      {"commentsmm", [](cGen& g) { return g.Text(); }},
      {"wparam",
       [](cGen& g) {
         char head[32];
         std::snprintf(head, sizeof head, "\"0x%08x,", 0x03000000u + uint32(g.Range(0, 40)));
         switch (g.Next() % 4) {
           case 0: return std::string(head) + "uint32," + std::to_string(g.Next()) + "\"";
           case 1: return std::string(head) + "sint32," + std::to_string(sint32(g.Next())) + "\"";
           case 2: return std::string(head) + "bool," + std::to_string(g.Range(0, 1)) + "\"";
           default: {
             const std::string text = g.Text();
             return std::string(head) + "string," + text.substr(1);
           }
         }
       },
       true},
      {"winflag_visible", [](cGen& g) { return g.Switch(); }},
      {"winflag_enabled", [](cGen& g) { return g.Switch(); }},
      {"winflag_moveable", [](cGen& g) { return g.Switch(); }},
      {"winflag_sortable", [](cGen& g) { return g.Switch(); }},
      {"winflag_pbuff", [](cGen& g) { return g.Switch(); }},
      {"winflag_pbufftrans", [](cGen& g) { return g.Switch(); }},
      {"winflag_pbufferase", [](cGen& g) { return g.Switch(); }},
      {"winflag_alphablend", [](cGen& g) { return g.Switch(); }},
      {"winflag_acceptfocus", [](cGen& g) { return g.Switch(); }},
      {"winflag_mousetrans", [](cGen& g) { return g.Switch(); }},
      {"winflag_ignoremouse", [](cGen& g) { return g.Switch(); }},
      {"winflag_premulalpha", [](cGen& g) { return g.Switch(); }},
      {"winflag_delayedplot", [](cGen& g) { return g.Switch(); }},
      {"winflag_container", [](cGen& g) { return g.Switch(); }},
      {"winflag_fadeeffects", [](cGen& g) { return g.Switch(); }},
  };
}

auto Sw = [](cGen& g) { return g.Switch(); };
auto Col = [](cGen& g) { return g.Colour(); };
auto Num = [](cGen& g) { return g.Number(); };
auto Txt = [](cGen& g) { return g.Text(); };
auto Img = [](cGen& g) { return g.ImageRef(); };
auto Fnt = [](cGen& g) { return g.Font(); };
auto Pr = [](cGen& g) { return g.Tuple(2, -300, 300); };
auto Rc = [](cGen& g) { return g.Tuple(4, -50, 300); };
auto Bare = [](cGen&) { return std::string(); };

// A record's keys as "name=value" (or a bare name).
using tParts = std::vector<std::string>;

bool Gives(const tParts& parts, const std::string& key) {
  for (const std::string& p : parts)
    if (p == key || p.compare(0, key.size() + 1, key + "=") == 0) return true;
  return false;
}

// Whether a value of a switch key is on (the keys are shuffled after, so
// any of them may be the first, the one the reader takes).
bool SwitchedOn(const tParts& parts, const std::string& key) {
  for (const std::string& p : parts)
    if (p.compare(0, key.size() + 1, key + "=") == 0) {
      const std::string v = p.substr(key.size() + 1);
      if (v == "yes" || v == "1" || v == "on" || v == "true") return true;
    }
  return false;
}

// An empty "caption" is not written (a window without a caption is written
// without the key): a record whose empty caption undoes what another key
// did (a caption text from a resource, a button's caption switch) gives a
// caption instead.
void CaptionNotEmpty(cGen& g, tParts& parts) {
  for (std::string& p : parts)
    if (p == "caption=\"\"") p = "caption=" + g.Text(false);
}

struct sClass {
  const char* name;
  tKeys keys;
  // Keys a record of the class must give together for its window to come
  // back from the written text (see the classes below).
  std::function<void(cGen&, tParts&)> complete = nullptr;
};

std::vector<sClass> Classes() {
  std::vector<sClass> c;
  c.push_back({"JQWinFlatRect",
               {{"style", [](cGen& g) { return Words(g, {"left", "top", "right", "bottom", "all", "lrb", "trb", "raised", "sunken", "nofill"}); }, true},
                {"colorleft", Col}, {"colortop", Col}, {"colorright", Col}, {"colorbottom", Col}}});
  c.push_back({"JQWinText",
               {{"align", [](cGen& g) { return Words(g, {"lefttop", "leftcenter", "leftbottom", "centertop", "center", "centerbottom", "righttop", "rightcenter", "rightbottom", "3"}); }},
                {"notify", Sw}, {"wrapped", Sw}, {"opaque", Sw}, {"font", Fnt}, {"forecolor", Col}, {"bkgcolor", Col},
                {"gutters", [](cGen& g) { return g.Tuple(2, -128, 127); }},
                {"textoffsets", [](cGen& g) { return g.Tuple(2, -128, 127); }}, {"autofit", Bare}}});
  c.push_back({"JQWinTextEdit",
               {{"editable", Sw}, {"wrapped", Sw}, {"hscrollbar", Sw}, {"vscrollbar", Sw}, {"outline", Sw}, {"opaque", Sw},
                {"caretvisible", Sw}, {"allowinsert", Sw}, {"allowundo", Sw}, {"singleline", Sw}, {"notifyonreturn", Sw},
                {"notifyonchange", Sw}, {"notifyonlostfocus", Sw}, {"enableclipboard", Sw}, {"font", Fnt},
                {"colorfontnormal", Col}, {"colorfontdisabled", Col}, {"colorfonthilited", Col}, {"colorfontnormalbkg", Col},
                {"colorfontdisabledbkg", Col}, {"colorfonthilitedbkg", Col}, {"caretcolor", Col}, {"highlightcolor", Col},
                {"outlinecolor", Col}, {"maxtext", Num}, {"maxglyphs", Num}, {"gutters", Pr}, {"overwrite", Sw},
                {"insertindex", Num}, {"insertpos", Pr}, {"caretperiod", Num}, {"maxundo", Num}, {"hscrollimage", Img},
                {"hscrollimageRect", Rc}, {"vscrollimage", Img}, {"vscrollimageRect", Rc}, {"autofit", Bare}}});
  c.push_back({"JQWinListBox",
               {{"vscrollbar", Sw}, {"hscrollbar", Sw}, {"font", Fnt}, {"colorfontnormal", Col}, {"colorfontdisabled", Col},
                {"colorfonthilited", Col}, {"highlightcolor", Col}, {"outline", Sw},
                {"outlinecolor", [](cGen& g) { return "\"" + g.RGB() + g.RGB() + "\""; }},
                {"sunken", Sw}, {"scrollbargutters", [](cGen& g) { return g.Tuple(2, -128, 127); }},
                {"gutters", [](cGen& g) { return g.Tuple(2, -128, 127); }}, {"drop", Sw}, {"listelement", Txt, true},
                {"sort", Sw}, {"initselection", [](cGen& g) { return g.Small(-1, 6); }}, {"autofit", Bare}}});
  c.push_back({"JQWinLineInput",
               {{"font", Fnt}, {"colorfontnormal", Col}, {"colorfontdisabled", Col}, {"colorfonthilited", Col},
                {"colorLT", Col}, {"colorRB", Col}, {"colorLTinside", Col}, {"colorRBinside", Col},
                {"fillcolorhilite", Col}, {"fillalphahilite", [](cGen& g) { return g.Small(0, 300); }}, {"filled", Sw},
                {"style", [](cGen& g) { return Words(g, {"normal", "outline3d", "outline3dex"}); }},
                {"gutters", [](cGen& g) { return g.Coin() ? g.Tuple(2, -128, 255) : g.Tuple(4, -128, 255); }},
                {"caretpos", [](cGen& g) { return g.Small(0, 20); }}, {"editable", Sw},
                {"charlimit", [](cGen& g) { return g.Small(0, 400); }},
                {"selection", [](cGen& g) { return g.Tuple(2, 0, 20); }}}});
  c.push_back({"JQWinCombo",
               {{"font", Fnt}, {"combodownarrowimage", Img}, {"combodownarrowrect", Rc},
                {"buttongutter", [](cGen& g) { return g.Small(0, 255); }},
                {"gutters", [](cGen& g) { return g.Tuple(2, 0, 255); }}, {"colorfontnormal", Col},
                {"colorfontdisabled", Col}, {"colorfonthilited", Col}, {"highlightcolor", Col}, {"outlinecolor", Col},
                {"combodowncolor", Col}, {"editable", Sw}, {"listelement", Txt, true},
                {"initselection", [](cGen& g) { return g.Small(-1, 6); }}},
               // Without an area the box keeps the window's own (0,0,0,0) where
               // its arrow frame does not make it grow (a frame rectangle of no
               // height); a record's area goes through SetArea, which gives the
               // box at least its minimum size (one pixel high).
               [](cGen& g, tParts& parts) {
                 if (!Gives(parts, "area")) parts.push_back("area=" + g.Tuple(4, -300, 400));
               }});
  c.push_back({"JQWinBtn",
               {{"toggle", Sw}, {"triggerondown", Sw}, {"showcaption", Sw}, {"fill", Sw}, {"autosize", Sw},
                {"wrapcaption", Sw}, {"shiftcaption", Sw}, {"tips", Sw}, {"tipsdelay", Sw}, {"tipstimeout", Sw},
                {"style", [](cGen& g) { return Words(g, {"label", "standard", "standardfixed", "togglebtn", "togglebtnfixed", "checkbox", "radiobtn", "radiocheck", "toggle"}); }},
                {"font", Fnt}, {"colorfontnormal", Col}, {"colorfontdisabled", Col}, {"colorfonthilited", Col},
                {"colorfontnormalbkg", Col}, {"colorfontdisabledbkg", Col}, {"colorfonthilitedbkg", Col},
                // Always given, as the written record gives it: the button takes
                // its font (and, for the colours not set, the font's colours) at
                // its first layout, which a record without "gutters" or "area"
                // and without caption switches may not cause before Create.
                {"gutters", [](cGen& g) { return g.Coin() ? g.Tuple(2, 0, 255) : g.Tuple(4, 0, 255); }, false, true},
                {"image", Img},
                {"align", [](cGen& g) { return Words(g, {"left", "right", "center"}); }}, {"tiptext", [](cGen& g) { return g.Text(false); }},
                {"tipres", [](cGen& g) { return Words(g, {"{7FFFBB41,10001}", "{7FFFBB41,10002}"}); }},
                {"tipoffsets", [](cGen& g) { return g.Tuple(2, -32768, 32767); }}, {"tipflag", Num},
                {"btnclicksnd", [](cGen& g) { return "{0," + std::to_string(g.Range(1, 0xFFFF)) + "}"; }},
                {"btnupsnd", [](cGen& g) { return "{0," + std::to_string(g.Range(1, 0xFFFF)) + "}"; }}},
               // A button of no kind (no "style") does not take the record's
               // image, and Create makes it a standard button; the written
               // record gives that kind with the image the record named, which
               // the button then takes. A record naming an image names a kind.
               // A wrapped caption is measured at the button's width, and Create
               // sizes an auto-sized button to the caption measured at the width
               // it had then (none before the record's area); read again with
               // the written area, the caption wraps into other lines. A wrapped
               // caption goes with a button that does not size itself.
               [](cGen& g, tParts& parts) {
                 CaptionNotEmpty(g, parts);
                 if (SwitchedOn(parts, "wrapcaption")) {
                   std::erase_if(parts, [](const std::string& p) { return p.rfind("autosize=", 0) == 0; });
                   parts.push_back("autosize=no");
                 }
                 if (Gives(parts, "image") && !Gives(parts, "style"))
                   parts.push_back("style=" + Words(g, {"label", "standard", "togglebtn", "checkbox", "radiocheck"}));
               }});
  c.push_back({"JQWinBMP",
               {{"alpha", [](cGen& g) { return g.Small(0, 300); }}, {"notify", Sw}, {"transparentbkg", Sw},
                {"edgeimage", Sw}, {"image", Img}, {"imagerect", Rc}}});
  c.push_back({"JQWinScrollbar",
               {{"minmaxvalue", Pr}, {"direction", [](cGen& g) { return Words(g, {"vertical", "horizontal"}); }},
                {"linepagecount", [](cGen& g) { return g.Tuple(2, 1, 100); }},
                {"image", Img}, {"imagerect", Rc}, {"initvalue", Num}}});
  c.push_back({"JQWinSlider",
               {{"minmaxvalue", Pr}, {"direction", [](cGen& g) { return Words(g, {"vertical", "horizontal"}); }},
                {"image", Img}, {"imagerect", Rc}, {"initvalue", Num}}});
  c.push_back({"JQWinOptGrp",
               {{"maincaption", Sw, false, true}, {"itemcaption", Sw}, {"drawfill", Sw}, {"outline", Sw},
                {"gutters", [](cGen& g) { return g.Tuple(2, 0, 255); }}, {"labelfont", Fnt}, {"buttonfont", Fnt},
                {"labelfontcolornormal", Col}, {"labelfontcolordisabled", Col}, {"buttonfontcolornormal", Col},
                {"buttonfontcolorhilited", Col}, {"buttonfontcolordisabled", Col},
                {"captiontextresid", [](cGen& g) { return Words(g, {"{7FFFBB41,10001}", "{7FFFBB41,10002}"}); }},
                {"backimage", Img},
                {"outlinecolor",
                 [](cGen& g) {
                   std::string out = "\"";
                   for (int i = 0; i < 4; ++i) out += g.RGB();
                   return out + "\"";
                 }},
                {"autofilltype", [](cGen& g) { return Words(g, {"automatic", "manual"}); }},
                {"autofillsize", [](cGen& g) { return g.Small(0, 200); }},
                {"option",
                 [](cGen& g) {
                   std::string out = "\"" + std::to_string(g.Range(1, 6)) + ":" + g.Field() + ":" + std::to_string(g.Range(0, 9)) + ":";
                   if (g.Coin()) out += g.ImageRef() + ":" + g.Tuple(4, 0, 40).substr(1, std::string::npos);
                   else out += ":\"";
                   return out;
                 },
                 true},
                {"optionmoveto", [](cGen& g) { return "\"" + std::to_string(g.Range(1, 6)) + ":" + g.Tuple(2, -20, 200).substr(1); }, true},
                {"optionsetsize", [](cGen& g) { return "\"" + std::to_string(g.Range(1, 6)) + ":" + g.Tuple(2, 0, 200).substr(1); }, true},
                {"initselection", [](cGen& g) { return g.Small(0, 6); }}},
               // A group's area is set before Create, while it has none of its
               // options, and the group keeps it inside the extent of its
               // children then (an automatic group also takes the height it
               // was given as its column height, before keeping it inside): an
               // area smaller than the content, or none (the group's own
               // (0,0,0,0)), comes back as the extent the group had when the
               // written record was read. The records give areas larger than
               // any content, and no empty caption (it undoes the caption text
               // of "captiontextresid" and is not written). "maincaption" is
               // always given, as the written record gives it: the caption it
               // makes at once takes the default font, and that font's colour
               // for the caption colours not set; without it the caption is
               // made at Create, after the label font.
               [](cGen& g, tParts& parts) {
                 CaptionNotEmpty(g, parts);
                 std::erase_if(parts, [](const std::string& p) { return p.rfind("area=", 0) == 0; });
                 const sint32 left = g.Range(-300, 300), top = g.Range(-300, 300);
                 parts.push_back("area=\"(" + std::to_string(left) + "," + std::to_string(top) + "," +
                                 std::to_string(left + g.Range(1000, 2000)) + "," +
                                 std::to_string(top + g.Range(1000, 2000)) + ")\"");
               }});
  c.push_back({"JQWinSpinner",
               {{"digits", [](cGen& g) { return Words(g, {"no", "left", "right"}); }}, {"outline", Sw}, {"fill", Sw},
                {"autonumber", Sw}, {"autonumbercomma", Sw}, {"autonumbercurrency", Sw}, {"font", Fnt},
                {"colorfontnormal", Col}, {"colorfontdisabled", Col}, {"colorfonthilited", Col}, {"image", Img},
                {"align", [](cGen& g) { return Words(g, {"left", "center", "right"}); }},
                {"gutters", [](cGen& g) { return g.Tuple(2, 0, 255); }}, {"coloroutline", Col}, {"coloroutlinel", Col},
                {"coloroutlinet", Col}, {"coloroutliner", Col}, {"coloroutlineb", Col}, {"minmax", Pr},
                {"stepsize", Num}, {"initvalue", Num, false, true}}});
  c.push_back({"JQWinOutline",
               {{"style", [](cGen& g) { return Words(g, {"flat", "sunken", "raised", "fill"}); }, true},
                {"colordark", Col}, {"colorlight", Col}, {"node", [](cGen& g) { return g.Tuple(2, -100, 300); }, true}}});
  c.push_back({"JQWinTextTicker", {{"speed", Num}, {"frequency", Num}, {"font", Fnt}}});
  c.push_back({"JQWinGen",
               {{"moveable", Sw}, {"sizeable", Sw}, {"defaultkeys", Sw}, {"closevisible", Sw}, {"gobackvisible", Sw},
                {"minmaxvisible", Sw}, {"closedisabled", Sw}, {"gobackdisabled", Sw}, {"minmaxdisabled", Sw},
                {"sidebar", Sw}, {"titlebar", Sw}, {"fill", Sw}, {"outline", Sw}, {"paint", Sw}, {"userdata", Num},
                {"image", Img}, {"blttype", [](cGen& g) { return Words(g, {"tiled", "normal", "edge", "1", "7"}); }},
                {"gutters", [](cGen& g) { return g.Tuple(2, 0, 255); }}}});
  const auto side = [](const char* prefix) {
    const std::string p(prefix);
    tKeys keys;
    for (const char* k : {"font", "foregroundcolor", "backgroundcolor", "foregroundcolordisabled",
                          "backgroundcolordisabled", "foregroundcolorhilited", "backgroundcolorhilited", "alignment"}) {
      const std::string name = p + k;
      if (std::string(k) == "font") keys.push_back({name, Fnt});
      else if (std::string(k) == "alignment")
        keys.push_back({name, [](cGen& g) { return Words(g, {"unused", "default", "left", "center", "right"}); }});
      else keys.push_back({name, Col});
    }
    return keys;
  };
  tKeys browser = {
      {"defaultpath", Txt}, {"defaultselectiontype", [](cGen& g) { return Words(g, {"backdir", "dir", "file"}); }},
      {"defaultselectionname", Txt}, {"defaultselectionextension", Txt},
      {"filesortprimary", [](cGen& g) { return Words(g, {"bynameascending", "bynamedescending", "byextensionascending", "byextensiondescending"}); }},
      {"filesortsecondary", [](cGen& g) { return Words(g, {"bynameascending", "bynamedescending", "byextensionascending", "byextensiondescending"}); }},
      {"directorysort", [](cGen& g) { return Words(g, {"topascending", "topdescending", "bottomascending", "bottomdescending"}); }},
      {"iconcolumnwidth", [](cGen& g) { return g.Small(0, 200); }},
      {"extensioncolumnwidth", [](cGen& g) { return g.Small(0, 200); }},
      {"rowheight", [](cGen& g) { return g.Small(1, 60); }}, {"linegridenabled", Sw}, {"linegridcolor", Col},
      {"columngridenabled", Sw}, {"columngridcolor", Col}, {"highlightcolorforeground", Col},
      {"highlightcolorbackground", Col}, {"backdirtext", Txt}, {"drivelistsize", [](cGen& g) { return g.Small(0, 20); }},
      {"backgroundcolor", Col}, {"backgroundimage", Img}, {"backgroundtransparent", Sw}, {"outline", Sw},
      {"filter",
       [](cGen& g) {
         std::string out = "\"*." + g.Field() + ":" + g.Word(g.Range(-5, 40)) + ":";
         if (g.Coin()) out += g.ImageRef();
         return out + "\"";
       },
       true}};
  for (const char* p : {"filename", "fileextension", "drivename"})
    for (sKey& k : side(p)) browser.push_back(k);
  c.push_back({"JQWinFileBrowser", browser});
  c.push_back({"JQWinTreeView",
               {{"displayroot", Sw}, {"displaynodeicons", Sw}, {"displaytreelines", Sw}, {"multiselect", Sw},
                {"icongutter", [](cGen& g) { return g.Small(0, 40); }}, {"rowheight", [](cGen& g) { return g.Small(1, 40); }},
                {"minmaxboxsize", [](cGen& g) { return g.Small(0, 20); }}, {"backgroundcolor", Col},
                {"highlightcolor", Col},
                {"image", [](cGen& g) { return "\"" + g.Pick<std::string>({"open", "closed", "leaf"}) + ":" + g.ImageRef() + ":" + g.Tuple(4, 0, 16).substr(1); }, true},
                {"roottext", Txt},
                {"rooticon", [](cGen& g) { return Words(g, {"open", "closed", "leaf", "none"}); }},
                {"rooticonselected", [](cGen& g) { return Words(g, {"open", "closed", "leaf"}); }},
                {"rooticonexpanded", [](cGen& g) { return Words(g, {"open", "closed", "leaf"}); }},
                {"rooticonexpandedselected", [](cGen& g) { return Words(g, {"open", "closed", "leaf"}); }},
                {"rootcolorforeground", Col}, {"rootcolorbackground", Col}, {"rootcolorforegroundhilited", Col},
                {"rootcolorbackgroundhilited", Col}, {"rootfont", Fnt}, {"rootexpanded", Sw}, {"rootselected", Sw},
                {"node",
                 [](cGen& g) {
                   static const std::vector<std::string> kNames = {"n1", "n2", "n3", "n4", "n5", "n6"};
                   static const std::vector<std::string> kParents = {"Root", "Root", "n1", "n2", "n3", "n4", "n5", "zz"};
                   static const std::vector<std::string> kIcons = {"open", "closed", "leaf", "Default"};
                   std::string out = "\"" + g.Pick(kNames) + ":" + g.Field() + ":" + g.Pick(kParents) + ":" +
                                     g.Pick<std::string>({"first", "last", "sorted", "other"});
                   for (int i = 0; i < 4; ++i) out += ":" + g.Pick(kIcons);
                   for (int i = 0; i < 4; ++i) out += ":" + g.RGB();
                   out += ":" + g.Pick<std::string>({"main9", "other"});
                   out += ":" + g.Pick<std::string>({"yes", "no"}) + ":" + g.Pick<std::string>({"yes", "no"});
                   return out + "\"";
                 },
                 true}},
               // Node records name their parent by name: of two nodes of one
               // name the reader gives every child to the one it places first,
               // and the written records cannot say which of the two a child
               // stood under. The records give each name once.
               [](cGen&, tParts& parts) {
                 std::set<std::string> names;
                 std::erase_if(parts, [&](const std::string& p) {
                   if (p.rfind("node=\"", 0) != 0) return false;
                   return !names.insert(p.substr(6, p.find(':') - 6)).second;
                 });
               }});
  c.push_back({"JQWinFolders", {{"font", Fnt}, {"image", Img}, {"listelement", Txt, true}}});
  tKeys grid = {
      {"font", Fnt}, {"fontcolor", Col}, {"textalign", [](cGen& g) { return g.Small(0, 8); }}, {"textwrapping", Sw},
      {"gutters", [](cGen& g) { return g.Tuple(4, -20, 40); }}, {"selrule", [](cGen& g) { return g.Small(0, 4); }},
      {"maxselcount", [](cGen& g) { return g.Small(0, 40); }}, {"olinecolor", Col},
      {"dcolwidth", [](cGen& g) { return g.Small(1, 200); }}, {"drowheight", [](cGen& g) { return g.Small(1, 60); }},
      {"enablehdr", [](cGen& g) { return g.Small(0, 3); }}, {"colhdrsz", [](cGen& g) { return g.Small(0, 40); }},
      {"rowhdrsz", [](cGen& g) { return g.Small(0, 40); }}, {"colgridclr", Col}, {"rowgridclr", Col},
      {"wingridcell",
       [](cGen& g) {
         char head[64];
         const bool text = g.Coin();
         const bool style = g.Coin();
         uint32 flags = (text ? 0x40000u : g.Pick<uint32>({0x2000u, 0x10000u, 0u})) | (style ? 0x1000u : 0u) |
                        (g.Coin(3) ? 0x80000u : 0u) | (g.Coin(3) ? 0x100000u : 0u);
         std::snprintf(head, sizeof head, "\"%d,%d,%08x,", g.Range(0, 5), g.Range(0, 5), flags);
         std::string out = head;
         out += text ? g.Field() : g.Pick<std::string>({"499DB772,C9090520", "7FFFBB41,10001", "0,0"});
         if (style) {
           std::snprintf(head, sizeof head, ",%s,%08x,%x,%x,%x,%08x", g.Pick<std::string>({"main9", "NONAME"}).c_str(),
                         g.Next(), g.Range(0, 255), g.Range(0, 255), g.Range(0, 255), g.Next());
           out += head;
         }
         return out + "\"";
       },
       true},
      {"wingridcol", [](cGen& g) { return "\"" + std::to_string(g.Range(0, 6)) + ",0," + std::to_string(g.Range(0, 90)) + "\""; }, true},
      {"wingridrow",
       [](cGen& g) {
         // First rows in a walk that now and then gives a first row again.
         static sint32 next = 0;
         const sint32 first = (next = (next + g.Range(0, 3)) % 60);
         return "\"" + std::to_string(first) + "," + std::to_string(first + g.Range(0, 3)) + "," + std::to_string(g.Range(0, 40)) + "\"";
       },
       true}};
  for (const char* f : {"fnone", "fedit", "fhscroll", "fvscroll", "fcolheading", "frowheading", "fcolgrid", "frowgrid",
                        "finsmode", "fopqbkgnd", "fdoutline", "fdgridoutline", "fcellwrap", "fallownosel", "ffixcolcnt",
                        "ffixrowcnt", "fdpastlastcol", "fdpastlastrow", "fcelloverlap", "fdrpdnmenu", "fhlcelldata",
                        "fdefault", "fall"})
    grid.push_back({f, Sw});
  c.push_back({"JQWinGrid", grid});
  c.push_back({"JQWinScrollbar2",
               {{"orientation", [](cGen& g) { return Words(g, {"vertical", "horizontal"}); }}, {"value", Num},
                {"minvalue", Num}, {"maxvalue", Num}, {"visiblerange", Num}, {"pageoverlap", Num}, {"increment", Num},
                {"arrowsimage", [](cGen& g) { return Words(g, {"{856DDBAC,499DB772,C9090520}", "{856DDBAC,499DB772,1}"}); }},
                {"containerimage", [](cGen& g) { return Words(g, {"{856DDBAC,499DB772,C9090525}", "{0,0,0}"}); }},
                {"thumbimage", [](cGen& g) { return Words(g, {"{856DDBAC,499DB772,C9090520}"}); }}},
               // The bar's own area (0,0,32,96) is set by its constructor, past
               // the thickness its SetArea gives it; a record's "area" goes
               // through SetArea, so an area written from a bar that kept the
               // constructor's comes back as thick as the bar's images.
               [](cGen& g, tParts& parts) {
                 if (!Gives(parts, "area")) parts.push_back("area=" + g.Tuple(4, -300, 400));
               }});
  c.push_back({"JQWinCustom", {}});
  c.push_back({"JQWin", {}});
  return c;
}

// A record of the class: each key present or not, repeated keys a few times,
// one key now and then given twice, all in a random order.
std::string MakeRecord(cGen& g, const sClass& cls) {
  std::vector<std::string> parts;
  auto add = [&](const sKey& k) {
    const std::string v = k.value(g);
    parts.push_back(v.empty() ? k.name : k.name + "=" + v);
  };
  for (const tKeys* keys : {&cls.keys}) {
    for (const sKey& k : *keys) {
      if (k.repeats) {
        const int n = g.Range(0, 4);
        for (int i = 0; i < n; ++i) add(k);
      } else if (k.always || g.Coin(3) == false) {
        add(k);
        if (g.Coin(12)) add(k);  // the same key twice
      }
    }
  }
  static const tKeys generic = GenericKeys();
  for (const sKey& k : generic) {
    if (k.repeats) {
      const int n = g.Range(0, 2);
      for (int i = 0; i < n; ++i) add(k);
    } else if (g.Coin(3)) {
      add(k);
    }
  }
  if (cls.complete) cls.complete(g, parts);
  for (size_t i = parts.size(); i > 1; --i) std::swap(parts[i - 1], parts[g.Next() % i]);
  std::string record = std::string("<LEGACY clsid=") + cls.name;
  for (const std::string& p : parts) record += " " + p;
  return record + " >";
}

}  // namespace nGenRoundTrip

namespace nGenRoundTrip {

// The settings of a window read back through its interfaces, one line each.
class cSnap {
 public:
  template <class... T>
  void Add(const char* what, T... values) {
    out += what;
    ((out += " " + Text(values)), ...);
    out += "\n";
  }
  std::string out;

 private:
  static std::string Text(const std::string& s) { return "[" + s + "]"; }
  static std::string Text(const cJQString& s) { return "[" + std::string(s.Data(), s.Length()) + "]"; }
  static std::string Text(const char* s) { return s; }
  static std::string Text(bool b) { return b ? "T" : "F"; }
  static std::string Text(const void* p) { return p ? "img" : "null"; }
  template <class N>
  static std::string Text(N n) {
    if constexpr (std::is_pointer_v<N>) return n ? "img" : "null";
    else return std::to_string(n);
  }
};

template <class T>
cJQRefPtr<T> As(cIJQWin* w, uint32 iid) {
  cJQRefPtr<T> face;
  void* p = nullptr;
  if (w->QueryInterface(iid, &p) && p) face.Attach(static_cast<T*>(p));
  return face;
}

std::string Rect(const cJQRect& r) {
  return "(" + std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
         std::to_string(r.bottom) + ")";
}

// A native colour as the record carries it: red, green and blue (a pixel
// without alpha, such as a control's unset colour 0, is written as black).
uint32 Px(uint32 pixel) { return pixel & 0xFFFFFF; }

std::string Snapshot(cIJQWin* w) {
  cSnap s;
  cJQRect area;
  w->GetArea(&area);
  uint8 r = 0, g = 0, b = 0;
  w->GetFillColor(&r, &g, &b);
  s.Add("generic", w->GetID(), Rect(area), r, g, b, w->GetCaption());
  for (uint32 bit : {winflag_visible, winflag_enabled, winflag_moveable, winflag_sortable, winflag_pbuff,
                     winflag_pbufftrans, winflag_pbufferase, winflag_alphablend, winflag_acceptfocus,
                     winflag_mousetrans, winflag_ignoremouse, winflag_premulalpha, winflag_delayedplot,
                     winflag_container, winflag_fadeeffects})
    s.Add("flag", bit, w->GetFlag(bit));
  uint32 u = 0, v = 0;
  sint32 x = 0, y = 0;
  bool on = false;
  cJQString text;
  cIJQDrawSurface* image = nullptr;
  cJQRect rect;
  if (auto c = As<cIJQWinFlatRect>(w, kIIDJQWinFlatRect)) {
    s.Add("flat style", c->GetStyle());
    for (uint32 e = 0; e < 4; ++e) {
      r = g = b = 0;
      const bool ok = c->GetEdgeColor(e, &r, &g, &b);
      s.Add("edge", e, ok, r, g, b);
    }
  }
  if (auto c = As<cIJQWinText>(w, kIIDJQWinText)) {
    const bool font = c->GetFontID(&u);
    s.Add("text font", font, u);
    const bool align = c->GetAlignment(&v);
    s.Add("text align", align, v);
    s.Add("text style", c->HasStyle(1), c->HasStyle(2), c->HasStyle(4));
    for (uint32 i = 0; i < 2; ++i) {
      const bool ok = c->GetColorNative(i, &u);
      s.Add("text colour", i, ok, Px(u));
    }
    c->GetGutters(&x, &y);
    s.Add("text gutters", x, y);
    c->GetTextOffsets(&x, &y);
    s.Add("text offsets", x, y);
  }
  if (auto c = As<cIJQWinTextEdit>(w, kIIDJQWinTextEdit)) {
    s.Add("edit flags", c->GetFlags());
    const bool font = c->GetFontID(&u);
    s.Add("edit font", font, u);
    for (uint32 i = 0; i < 6; ++i) {
      const bool ok = c->GetColorNative(i, &u);
      s.Add("edit colour", i, ok, Px(u));
    }
    c->GetCaretColor(&u);
    c->GetHighlightColor(&v);
    s.Add("edit caret highlight", Px(u), Px(v));
    c->GetOutline(&on, &u);
    s.Add("edit outline", on, on ? Px(u) : 0);
    s.Add("edit limits", c->GetMaxText(), c->GetMaxGlyphs(), c->GetLeftGutter(), c->GetTopGutter());
    c->GetCaretLineCol(&u, &v);
    s.Add("edit caret", c->IsInsertMode(), c->GetCaretPos(), u, v, c->GetCaretPeriod(), c->GetMaxUndo());
    s.Add("edit text", std::string(c->GetTextData() ? c->GetTextData() : ""));
    image = nullptr;
    rect = cJQRect{};
    c->GetHScrollImage(&image, &rect);
    s.Add("edit hscroll", image, Rect(rect));
    image = nullptr;
    rect = cJQRect{};
    c->GetVScrollImage(&image, &rect);
    s.Add("edit vscroll", image, Rect(rect));
  }
  if (auto c = As<cIJQWinListBox>(w, kIIDJQWinListBox)) {
    bool vertical = false, horizontal = false;
    c->GetScrollbars(&vertical, &horizontal);
    s.Add("list bars", vertical, horizontal);
    const bool font = c->GetFontID(&u);
    s.Add("list font", font, u);
    for (uint32 i = 0; i < 3; ++i) {
      const bool ok = c->GetColorNative(i, &u);
      s.Add("list colour", i, ok, Px(u));
    }
    const bool sel = c->GetSelectionColorNative(&u);
    s.Add("list selection colour", sel, Px(u));
    const bool frame = c->GetFrameColorsNative(&u, &v);
    s.Add("list frame", frame, Px(u), Px(v), c->GetOutline(), c->GetSunken());
    sint8 a = 0, bb = 0;
    c->GetScrollbarGutters(&a, &bb);
    s.Add("list bar gutters", int(a), int(bb));
    c->GetGutters(&a, &bb);
    s.Add("list gutters", int(a), int(bb));
    s.Add("list state", c->IsSorted(), c->GetDropMode(), c->GetSelection(), c->GetTopIndex(), c->GetItemCount());
    for (sint32 i = 0; i < c->GetItemCount(); ++i) {
      c->GetItem(i, &text, nullptr);
      s.Add("list row", text);
    }
  }
  if (auto c = As<cIJQWinLineInput>(w, kIIDJQWinLineInput)) {
    for (uint32 i = 0; i < 3; ++i) {
      const bool ok = c->GetColor(i, &u);
      s.Add("input colour", i, ok, Px(u));
    }
    for (uint32 i = 0; i < 4; ++i) {
      const bool ok = c->GetOutlineColorNative(i, &u);
      s.Add("input outline", i, ok, Px(u));
    }
    c->GetHighlightColorNative(&u);
    float32 alpha = 0;
    c->GetHighlightAlpha(&alpha);
    c->GetOutlineStyle(&v);
    s.Add("input look", Px(u), alpha, v, c->GetFilled(), c->IsEditable());
    uint8 gutters[4] = {};
    c->GetGutters(gutters);
    s.Add("input gutters", gutters[0], gutters[1], gutters[2], gutters[3]);
    c->GetCaretPos(&u);
    c->GetCharLimit(&v);
    uint32 start = 0;
    sint32 length = 0;
    c->GetSelection(&start, &length);
    s.Add("input caret", u, v, start, length);
  }
  if (auto c = As<cIJQWinCombo>(w, kIIDJQWinCombo)) {
    const bool font = c->GetFontID(&u);
    s.Add("combo font", font, u);
    for (uint32 i = 0; i < 3; ++i) {
      const bool ok = c->GetColorNative(i, &u);
      s.Add("combo colour", i, ok, Px(u));
    }
    bool ok = c->GetSelectionColorNative(&u);
    s.Add("combo selection colour", ok, Px(u));
    ok = c->GetFrameColorNative(&u);
    s.Add("combo frame", ok, Px(u));
    ok = c->GetButtonColorNative(&u);
    s.Add("combo button", ok, Px(u));
    image = nullptr;
    rect = cJQRect{};
    ok = c->GetArrowImage(&image, &rect);
    s.Add("combo arrow", ok, image, Rect(rect));
    uint8 gutter = 0, gx = 0, gy = 0;
    c->GetButtonGutter(&gutter);
    c->GetGutters(&gx, &gy);
    s.Add("combo gutters", gutter, gx, gy, c->IsEditable(), c->GetSelection());
    for (sint32 i = 0; c->GetItemText(i, &text); ++i) s.Add("combo row", text);
  }
  if (auto c = As<cIJQWinBtn>(w, kIIDJQWinBtn)) {
    std::string styles;
    for (uint32 bit = 1; bit <= 0x400; bit <<= 1) styles += c->HasStyle(bit) ? "1" : "0";
    s.Add("button styles", styles, c->GetKind());
    const bool font = c->GetFontID(&u);
    s.Add("button font", font, u);
    for (uint32 i = 0; i < 6; ++i) {
      const bool ok = c->GetColor(i, &u);
      s.Add("button colour", i, ok, Px(u));
    }
    uint8 l = 0, t = 0, rr = 0, bt = 0;
    c->GetGutters(&l, &t, &rr, &bt);
    s.Add("button gutters", l, t, rr, bt);
    image = nullptr;
    c->GetImage(&image);
    rect = cJQRect{};
    c->GetFrameRect(&rect);
    s.Add("button image", image, Rect(rect));
    text = cJQString("");
    c->GetTipText(&text);
    sint16 tx = 0, ty = 0;
    c->GetTipOffsets(&tx, &ty);
    u = v = 0;
    c->GetTipFlags(&u);
    c->GetCaptionAlign(&v);
    s.Add("button tip", text, tx, ty, u, v, c->GetSound(0), c->GetSound(1));
  }
  if (auto c = As<cIJQWinBMP>(w, kIIDJQWinBMP)) {
    float32 alpha = 0;
    c->GetAlpha(&on, &alpha);
    rect = cJQRect{};
    const bool src = c->GetSourceRect(&rect);
    s.Add("bitmap", on, alpha, src, Rect(rect), c->HasStyle(1), c->HasStyle(2), c->HasStyle(8), c->HasStyle(0x10));
  }
  if (auto c = As<cIJQWinScrollbar>(w, kIIDJQWinScrollbar)) {
    c->GetRange(&x, &y);
    c->GetStepCounts(&u, &v);
    s.Add("scrollbar", x, y, c->GetOrientation(), c->GetPageSize(), c->GetLineSize(), u, v, c->GetValue());
    image = nullptr;
    rect = cJQRect{};
    const bool ok = c->GetImage(&rect, &image, nullptr);
    s.Add("scrollbar image", ok, image, Rect(rect));
  }
  if (auto c = As<cIJQWinSlider>(w, kIIDJQWinSlider)) {
    x = 0;
    c->GetOrientation(&x);
    s.Add("slider", c->GetMin(), c->GetMax(), x, c->GetValue());
    image = nullptr;
    rect = cJQRect{};
    const bool ok = c->GetThumbImage(&image, &rect);
    s.Add("slider image", ok, image, Rect(rect));
  }
  if (auto c = As<cIJQWinOptGrp>(w, kIIDJQWinOptGrp)) {
    uint8 h = 0, vv = 0;
    c->GetGaps(&h, &vv);
    s.Add("group", c->HasStyle(1), c->HasStyle(2), c->HasStyle(4), c->HasStyle(8), h, vv);
    u = v = 0;
    const bool f1 = c->GetCaptionFontID(&u);
    const bool f2 = c->GetItemFontID(&v);
    s.Add("group fonts", f1, u, f2, v);
    for (uint32 i = 0; i < 5; ++i) {
      const bool ok = c->GetColorNative(i, &u);
      s.Add("group colour", i, ok, Px(u));
    }
    uint32 e[4] = {};
    const bool edges = c->GetEdgeColorsNative(&e[0], &e[1], &e[2], &e[3]);
    s.Add("group edges", edges, Px(e[0]), Px(e[1]), Px(e[2]), Px(e[3]));
    u = 0;
    c->GetSelectedItem(&u);
    sint32 size = 0;
    v = 0;
    const bool fill = c->GetAutoFill(&v, &size);
    s.Add("group state", u, fill, v, size);
    struct sWalk {
      cSnap* s;
    } walk{&s};
    w->ForEachChild(
        kIIDJQWinBtn,
        [](cIJQWin*, uint32 id, void* child, void* user) {
          auto* button = static_cast<cIJQWinBtn*>(child);
          cIJQWin* bw = button->GetWindow();
          cJQRect frame;
          button->GetFrameRect(&frame);
          cIJQDrawSurface* img = nullptr;
          button->GetImage(&img);
          cJQRect a;
          bw->GetArea(&a);
          static_cast<sWalk*>(user)->s->Add("option", id, bw->GetCaption(), Rect(a), img, Rect(frame),
                                            button->IsToggled());
          return true;
        },
        &walk);
  }
  if (auto c = As<cIJQWinSpinner>(w, kIIDJQWinSpinner)) {
    x = 0;
    c->GetDigitsPlacement(&x);
    std::string styles;
    for (uint32 bit : {0x1u, 0x2u, 0x1000u, 0x2000u, 0x4000u}) styles += c->HasStyle(bit) ? "1" : "0";
    sint32 value = 0, lo = 0, hi = 0, step = 0;
    c->GetValue(&value);
    c->GetRange(&lo, &hi);
    c->GetStep(&step);
    s.Add("spinner", x, styles, value, lo, hi, step);
    u = 0;
    const bool font = c->GetFontID(&u);
    s.Add("spinner font", font, u);
    for (uint32 i = 0; i < 3; ++i) {
      const bool ok = c->GetTextColorNative(i, &u);
      s.Add("spinner colour", i, ok, Px(u));
    }
    image = nullptr;
    c->GetButtonImage(&image);
    u = 0;
    c->GetTextAlign(&u);
    uint8 h = 0, vv = 0;
    c->GetPadding(&h, &vv);
    uint32 e[4] = {};
    c->GetEdgeColorsNative(&e[0], &e[1], &e[2], &e[3]);
    s.Add("spinner look", image, u, h, vv, Px(e[0]), Px(e[1]), Px(e[2]), Px(e[3]));
  }
  if (auto c = As<cIJQWinOutline>(w, kIIDJQWinOutline)) {
    uint8 r2 = 0, g2 = 0, b2 = 0;
    r = g = b = 0;
    c->GetColor(1, &r, &g, &b);
    c->GetColor(2, &r2, &g2, &b2);
    s.Add("outline", c->GetStyle(), r, g, b, r2, g2, b2, c->GetPointCount());
    std::vector<cJQWinPoint> points(size_t(std::max(0, c->GetPointCount())));
    if (!points.empty()) c->GetPoints(points.data());
    for (const cJQWinPoint& p : points) s.Add("point", p.x, p.y);
  }
  if (auto c = As<cIJQWinTextTicker>(w, kIIDJQWinTextTicker)) s.Add("ticker", c->GetScrollStep(), c->GetStepInterval());
  if (auto c = As<cIJQWinGen>(w, kIIDJQWinGen)) {
    std::string styles;
    for (uint32 bit = 1; bit <= 0x10000; bit <<= 1) styles += c->HasStyle(bit) ? "1" : "0";
    u = 0;
    image = nullptr;
    const bool blt = c->GetBackgroundImageBlt(&u, &image);
    uint8 ex = 0, ey = 0;
    c->GetEdgeSize(&ex, &ey);
    s.Add("gen", styles, blt, u, image, c->GetUserValue(), ex, ey);
  }
  if (auto c = As<cIJQWinFileBrowser>(w, kIIDJQWinFileBrowser)) {
    c->GetDefaultPath(&text);
    s.Add("browser path", text);
    c->GetDefaultSelection(&u, &text);
    s.Add("browser selection", u, text);
    c->GetFileSort(&u, &v);
    sint32 c1 = 0, c2 = 0, c3 = 0;
    c->GetColumns3(&c1, &c2, &c3);
    s.Add("browser sorts", u, v, c->GetDirectorySort(), c1, c2, c3);
    for (uint32 i = 0; i < 6; ++i)
      s.Add("browser colours", i, Px(c->GetNameColorNative(i)), Px(c->GetExtensionColorNative(i)), Px(c->GetDriveNameColorNative(i)));
    uint32 f1 = 0, f2 = 0, f3 = 0;
    c->GetNameFontId(&f1);
    c->GetExtensionFontId(&f2);
    c->GetDriveNameFontId(&f3);
    s.Add("browser fonts", f1, f2, f3, c->GetNameAlignment(), c->GetExtensionAlignment(), c->GetDriveNameAlignment());
    s.Add("browser sizes", c->GetIconColumnWidth(), c->GetExtensionColumnWidth(), c->GetRowHeight(),
          c->GetDriveListSize());
    bool lg = false, cg = false;
    c->GetLineGrid(&lg, &u);
    c->GetColumnGrid(&cg, &v);
    s.Add("browser grids", lg, Px(u), cg, Px(v));
    c->GetHighlightColors(&u, &v);
    s.Add("browser look", Px(u), Px(v), Px(c->GetBackgroundColorNative()), c->IsBackgroundTransparent(), c->GetOutline(),
          static_cast<const void*>(c->GetBackgroundImage()));
    c->GetBackDirText(&text);
    s.Add("browser back", text);
    for (sint32 i = 0;; ++i) {
      image = nullptr;
      u = 0;
      if (!c->GetFilterPattern(i, &text, &image, &u, 0)) break;
      s.Add("filter", text, image, u);
    }
  }
  if (auto c = As<cIJQWinTreeView>(w, kIIDJQWinTreeView)) {
    s.Add("tree", c->HasStyle(2), c->HasStyle(4), c->HasStyle(8), c->HasStyle(0x10), c->GetIconGutter(),
          c->GetRowHeight(), c->GetBoxSize(), Px(c->GetBackgroundColorNative()), Px(c->GetSelectionColor()));
    // Icons by the names the records gave them (the writer writes the image
    // records in name order, so the icons are numbered anew).
    auto names = JQWinScriptGetTableProperty<cJQWinScriptIndexNameTable>(w, kWinPropTreeIconName);
    auto icon = [&](sint32 id, sint32 place) {
      const sint32 index = c->GetNodeIcon(id, place);
      auto it = names ? names->entries.find(index) : decltype(names->entries.end()){};
      if (!names || it == names->entries.end()) return std::to_string(index);
      cIJQDrawSurface* img = nullptr;
      cJQRect source;
      c->GetIcon(index, &img, &source);
      return it->second + Rect(source);
    };
    std::vector<sint32> stack{0};
    while (!stack.empty()) {
      const sint32 id = stack.back();
      stack.pop_back();
      s.Add("node", c->GetNodeText(id), c->GetParentID(id) < 0 ? -1 : 1, c->GetPositionCode(id), icon(id, 0), icon(id, 1),
            icon(id, 2), icon(id, 3), Px(c->GetNodeColor(id, 0)),
            Px(c->GetNodeColor(id, 1)), Px(c->GetNodeColor(id, 2)), Px(c->GetNodeColor(id, 3)),
            static_cast<const void*>(c->GetNodeFont(id)), c->IsExpanded(id), c->IsSelected(id), c->GetChildCount(id));
      const sint32 count = c->GetChildCount(id);
      if (count <= 0) continue;
      std::vector<sint32> children(static_cast<size_t>(count));
      c->GetChildIDs(id, children.data());
      for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
    }
  }
  if (auto c = As<cIJQWinFolders>(w, kIIDJQWinFolders)) {
    u = 0;
    const bool font = c->GetFontID(&u);
    s.Add("folders", font, u, static_cast<const void*>(c->GetTabImage()));
    for (uint32 i = 0; c->GetFolderText(i, &text); ++i) s.Add("folder", text);
  }
  if (auto c = As<cIJQWinGrid>(w, kIIDJQWinGrid)) {
    u = 0;
    c->GetColorNative(&u, 0);
    sint32 m[4] = {};
    c->GetMargins(&m[0], &m[1], &m[2], &m[3]);
    s.Add("grid", c->GetFontID(), Px(u), c->GetTextAlign(), c->GetTextWrapping(), m[0], m[1], m[2], m[3], c->GetStyle());
    c->GetSelectionRule(&u, &v);
    sint32 hh = 0, hw = 0;
    c->GetHeadingSizes(&hh, &hw);
    s.Add("grid sizes", u, v, Px(c->GetOutlineColor()), c->GetDefaultColumnWidth(), c->GetDefaultRowHeight(), hh, hw);
    c->GetGridLineColors(&u, &v);
    s.Add("grid lines", Px(u), Px(v));
    for (sint32 col = 0; col < 8; ++col) s.Add("grid column", col, c->GetColumnsWidth(col, 1));
    for (sint32 row = 0; row < 10; ++row) s.Add("grid row", row, c->GetRowsHeight(row, 1));
    for (sint32 row = 0; row < 6; ++row)
      for (sint32 col = 0; col < 6; ++col) {
        text = cJQString("");
        const bool t = c->GetCellText(col, row, &text);
        image = nullptr;
        const bool i = c->GetCellImage(col, row, &image);
        cJQWinGridStyle style;
        const bool st = c->GetCellStyle(col, row, &style);
        s.Add("cell", col, row, t, text, i, image, st, static_cast<const void*>(style.font), style.colors[0],
              style.mark, style.horizontal, style.vertical, style.extra, style.extraWord);
      }
  }
  if (auto c = As<cIJQWinScrollbar2>(w, kIIDJQWinScrollbar2)) {
    bool vertical = false;
    c->GetVertical(&vertical);
    sint32 n[6] = {};
    c->GetValue(&n[0]);
    c->GetMin(&n[1]);
    c->GetMax(&n[2]);
    c->GetVisibleRange(&n[3]);
    c->GetPageOverlap(&n[4]);
    c->GetIncrement(&n[5]);
    s.Add("scrollbar2", vertical, n[0], n[1], n[2], n[3], n[4], n[5],
          static_cast<const void*>(c->GetArrowsImage()), static_cast<const void*>(c->GetContainerImage()),
          static_cast<const void*>(c->GetThumbImage()));
  }
  return s.out;
}

}  // namespace nGenRoundTrip

class WriterGenerated : public Writer {
 protected:
  void SetUp() override {
    Writer::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    script->SetResourceProvider(&provider);
    // The font style table of the application: "main9" names the button font.
    styles = new cJQTagAttributeMap();
    styles->DefineValue("main9", kButtonFontID);
    ASSERT_TRUE(script->GetTokenizer()->PushSymbols(styles.get()));
    ctrl->SetFont(kButtonFontID, font);
    // The control manager's colours, as the application's start-up sets
    // them (a record names colours by red, green and blue only).
    uint32 shade = 10;
    for (uint32 id : {kColorTextDisabled, kColorTextSelected, kColorTextEdit, kColorDarkEdge, kColorLightEdge,
                      kColorButtonFace, kColorFill, kColorHighlight}) {
      ctrl->SetColor(id, shade, shade + 1, shade + 2);
      shade += 20;
    }
  }
  void TearDown() override {
    if (script) {
      script->GetTokenizer()->PopSymbols();
      script->SetResourceProvider(nullptr);
    }
    Writer::TearDown();
  }
  // One record read, written and read again: `check` looks at both windows
  // (with the written text), and the second write gives the first's text.
  template <class tCheck>
  void ReadWriteRead(const std::string& record, tCheck check) {
    SCOPED_TRACE(record);
    cIJQWin* first = Read(record);
    ASSERT_NE(first, nullptr);
    const std::string once = Write(first);
    cIJQWin* again = Read(once);
    ASSERT_NE(again, nullptr) << once;
    check(first, again, once);
    EXPECT_EQ(Write(again), once);
  }
  // One record through read, write, read, write: false when a step failed.
  bool RoundTrip(const std::string& record) {
    SCOPED_TRACE(record);
    cIJQWin* first = Read(record);
    if (!first) {
      ADD_FAILURE() << "not read";
      return false;
    }
    const std::string once = Write(first);
    cIJQWin* again = Read(once);
    if (!again) {
      ADD_FAILURE() << "not read back: " << once;
      return false;
    }
    const std::string twice = Write(again);
    const std::string a = nGenRoundTrip::Snapshot(first), b = nGenRoundTrip::Snapshot(again);
    bool same = true;
    if (a != b) {
      same = false;
      std::istringstream sa(a), sb(b);
      std::string la, lb;
      while (std::getline(sa, la) && std::getline(sb, lb))
        if (la != lb) ADD_FAILURE() << "read back differs:\n  first: " << la << "\n  again: " << lb << "\n  written: " << once;
    }
    if (twice != once) {
      same = false;
      EXPECT_EQ(twice, once);
    }
    lists.clear();
    return same;
  }
  nGenRoundTrip::cGenProvider provider;
  cJQRefPtr<cJQTagAttributeMap> styles;
};

TEST_F(WriterGenerated, RecordsOfEveryClassComeBackFromTheirWrittenText) {
  const std::vector<nGenRoundTrip::sClass> classes = nGenRoundTrip::Classes();
  for (uint64 seed = 1; seed <= 40; ++seed) {
    nGenRoundTrip::cGen gen(seed);
    for (const nGenRoundTrip::sClass& cls : classes) RoundTrip(nGenRoundTrip::MakeRecord(gen, cls));
  }
}

// A thumb image's frame (a cell of the strip "imagerect" names) comes back
// from the record: without "imagerect" the whole image would be the strip.
TEST_F(WriterGenerated, ThumbImageFramesComeBackFromTheRecord) {
  const struct {
    const char* record;
    cJQRect frame;
  } cases[] = {
      {"<LEGACY clsid=JQWinScrollbar area=\"(0,0,16,100)\" direction=vertical image={499DB772,C9090525} "
       "imagerect=(2,1,26,15) >",
       {14, 1, 16, 15}},
      {"<LEGACY clsid=JQWinScrollbar area=\"(0,0,100,16)\" direction=horizontal image={499DB772,C9090525} "
       "imagerect=(4,0,29,16) >",
       {4, 0, 6, 16}},
      {"<LEGACY clsid=JQWinSlider area=\"(0,0,100,16)\" direction=horizontal image={499DB772,C9090525} "
       "imagerect=(0,2,18,16) >",
       {0, 2, 4, 16}},
      {"<LEGACY clsid=JQWinSlider area=\"(0,0,16,100)\" direction=vertical image={499DB772,C9090525} "
       "imagerect=(1,0,16,13) >",
       {1, 0, 16, 3}},
  };
  auto frameOf = [](cIJQWin* w) {
    cJQRect frame;
    cIJQDrawSurface* image = nullptr;
    if (auto bar = nGenRoundTrip::As<cIJQWinScrollbar>(w, kIIDJQWinScrollbar)) bar->GetImage(&frame, &image, nullptr);
    else if (auto slider = nGenRoundTrip::As<cIJQWinSlider>(w, kIIDJQWinSlider)) slider->GetThumbImage(&image, &frame);
    EXPECT_NE(image, nullptr);
    return frame;
  };
  for (const auto& c : cases)
    ReadWriteRead(c.record, [&](cIJQWin* first, cIJQWin* again, const std::string& once) {
      EXPECT_EQ(frameOf(first), c.frame);
      EXPECT_EQ(frameOf(again), c.frame) << once;
    });
}

// A rectangle outline answers the four corners of its window as its points;
// only a polygon outline (the style bit its nodes set) writes nodes, so that
// a rectangle does not come back as a polygon through its corners.
TEST_F(WriterGenerated, OutlinesComeBackAsRectanglesOrPolygons) {
  const struct {
    const char* record;
    uint32 style;
    std::vector<cJQWinPoint> points;
  } cases[] = {
      {"<LEGACY clsid=JQWinOutline area=\"(0,0,40,20)\" >", 0x1, {{0, 0}, {0, 20}, {40, 20}, {40, 0}}},
      {"<LEGACY clsid=JQWinOutline area=\"(5,5,45,25)\" style=sunken style=fill >", 0x22,
       {{0, 0}, {0, 20}, {40, 20}, {40, 0}}},
      {"<LEGACY clsid=JQWinOutline style=raised node=\"(10,5)\" node=\"(0,0)\" node=\"(20,0)\" >", 0x14,
       {{0, 0}, {20, 0}, {10, 5}}},
  };
  auto look = [](cIJQWin* w, uint32* style, std::vector<cJQWinPoint>* points) {
    auto outline = nGenRoundTrip::As<cIJQWinOutline>(w, kIIDJQWinOutline);
    ASSERT_TRUE(outline);
    *style = outline->GetStyle();
    points->assign(size_t(std::max(0, outline->GetPointCount())), cJQWinPoint{});
    if (!points->empty()) outline->GetPoints(points->data());
  };
  for (const auto& c : cases)
    ReadWriteRead(c.record, [&](cIJQWin* first, cIJQWin* again, const std::string& once) {
      for (cIJQWin* w : {first, again}) {
        uint32 style = 0;
        std::vector<cJQWinPoint> points;
        look(w, &style, &points);
        EXPECT_EQ(style, c.style) << once;
        ASSERT_EQ(points.size(), c.points.size()) << once;
        for (size_t i = 0; i < points.size(); ++i)
          EXPECT_TRUE(points[i].x == c.points[i].x && points[i].y == c.points[i].y) << i << " " << once;
      }
      EXPECT_EQ(first->GetAreaRef(), again->GetAreaRef()) << once;
    });
}

// An option's image rectangle is the strip its button cuts eight frames
// from: the written record gives the same frame back (written as the frame,
// it became the strip and the frame an eighth of it).
TEST_F(WriterGenerated, OptionImageFramesComeBackFromTheRecord) {
  const struct {
    const char* rectangle;
    cJQRect frame;
  } cases[] = {
      {"(8,2,88,15)", {8, 2, 18, 15}},
      {"(0,0,100,13)", {0, 0, 12, 13}},
      {"(24,38,11,20)", {24, 38, 23, 20}},
  };
  auto frameOf = [](cIJQWin* w) {
    cJQRect frame;
    cIJQWin* child = w ? w->FindChildByID(2) : nullptr;
    auto button = child ? nGenRoundTrip::As<cIJQWinBtn>(child, kIIDJQWinBtn) : cJQRefPtr<cIJQWinBtn>();
    EXPECT_TRUE(button);
    if (!button) return frame;
    cIJQDrawSurface* image = nullptr;
    button->GetImage(&image);
    EXPECT_NE(image, nullptr);
    button->GetFrameRect(&frame);
    return frame;
  };
  for (const auto& c : cases) {
    const std::string record = std::string("<LEGACY clsid=JQWinOptGrp area=\"(0,0,300,300)\" autofilltype=manual "
                                           "option=\"2:Medium:7:{499DB772,C9090520}:") + c.rectangle + "\" >";
    ReadWriteRead(record, [&](cIJQWin* first, cIJQWin* again, const std::string& once) {
      EXPECT_EQ(frameOf(first), c.frame);
      EXPECT_EQ(frameOf(again), c.frame) << once;
    });
  }
}

// A tree image name given twice, the second time with an image that is not
// found: the name keeps its icon, and the record writes that icon with the
// key of its own image (not the key of the image that was not found).
TEST_F(WriterGenerated, TreeImageNamedTwiceKeepsTheKeyOfItsIcon) {
  cIJQWin* first = Read(
      "<LEGACY clsid=JQWinTreeView area=\"(0,0,200,200)\" image=\"leaf:{499DB772,C9090525}:(0,0,8,8)\" "
      "image=\"leaf:{499DB772,12345678}:\" rooticon=leaf >");
  ASSERT_NE(first, nullptr);
  const std::string once = Write(first);
  EXPECT_NE(once.find("image=\"leaf:{499db772,c9090525}:(0,0,8,8)\""), std::string::npos) << once;
  cIJQWin* again = Read(once);
  ASSERT_NE(again, nullptr) << once;
  auto tree = nGenRoundTrip::As<cIJQWinTreeView>(again, kIIDJQWinTreeView);
  ASSERT_TRUE(tree);
  cIJQDrawSurface* image = nullptr;
  cJQRect rect;
  EXPECT_TRUE(tree->GetIcon(tree->GetNodeIcon(0, 0), &image, &rect));
  EXPECT_NE(image, nullptr);
  EXPECT_EQ(rect, (cJQRect{0, 0, 8, 8}));
  EXPECT_EQ(Write(again), once);
}

// Tree nodes come back as they stand: two nodes of one name are both
// written (the name table keeps only the later), and children added "first"
// and "sorted" are written in an order that adds them where they stand.
TEST_F(WriterGenerated, TreeNodesComeBackWhereTheyStand) {
  const auto node = [](const std::string& name, const std::string& text, const std::string& parent,
                       const std::string& position) {
    return "node=\"" + name + ":" + text + ":" + parent + ":" + position +
           ":Default:Default:Default:Default:(0,0,0):(0,0,0):(0,0,0):(0,0,0):main9:yes:no\" ";
  };
  const struct {
    std::string nodes, tree;
  } cases[] = {
      {node("n1", "A", "Root", "last") + node("n1", "B", "Root", "last"), "R(A,B)"},
      {node("n1", "A", "Root", "last") + node("n2", "C", "n1", "last") + node("n1", "B", "Root", "first"),
       "R(B,A(C))"},
      {node("x", "fa", "Root", "sorted") + node("y", "fb", "Root", "sorted") + node("z", "fz", "Root", "first"),
       "R(fz,fa,fb)"},
      {node("x", "fb", "Root", "first") + node("y", "fa", "Root", "sorted") + node("z", "fc", "Root", "last"),
       "R(fa,fb,fc)"},
  };
  for (const auto& c : cases) {
    const std::string record = "<LEGACY clsid=JQWinTreeView roottext=\"R\" " + c.nodes + ">";
    SCOPED_TRACE(record);
    cIJQWin* first = Read(record);
    ASSERT_NE(first, nullptr);
    auto tree = nGenRoundTrip::As<cIJQWinTreeView>(first, kIIDJQWinTreeView);
    ASSERT_TRUE(tree);
    EXPECT_EQ(Subtree(tree.get(), 0), c.tree);
    const std::string once = Write(first);
    cIJQWin* again = Read(once);
    ASSERT_NE(again, nullptr) << once;
    auto tree2 = nGenRoundTrip::As<cIJQWinTreeView>(again, kIIDJQWinTreeView);
    ASSERT_TRUE(tree2);
    EXPECT_EQ(Subtree(tree2.get(), 0), c.tree) << once;
    EXPECT_EQ(Write(again), once);
  }
}

// Row records whose ranges overlap: the later record sets the rows they
// share, and the written record gives the same heights whatever order the
// table keeps them in.
TEST_F(WriterGenerated, OverlappingGridRowRecordsComeBackWithTheirHeights) {
  const std::string records[] = {
      "<LEGACY clsid=JQWinGrid area=\"(0,0,300,200)\" drowheight=20 wingridrow=\"1,2,30\" wingridrow=\"0,3,14\" >",
      "<LEGACY clsid=JQWinGrid area=\"(0,0,300,200)\" drowheight=20 wingridrow=\"0,3,14\" wingridrow=\"1,2,30\" "
      "wingridrow=\"2,6,9\" wingridrow=\"8,8,40\" >",
      // The same first row twice: rows 4 to 6, which only the first record
      // names, keep its height in the written record too.
      "<LEGACY clsid=JQWinGrid area=\"(0,0,300,200)\" drowheight=20 wingridrow=\"2,6,9\" wingridrow=\"2,3,30\" >",
      "<LEGACY clsid=JQWinGrid area=\"(0,0,300,200)\" drowheight=20 wingridrow=\"2,3,30\" wingridrow=\"2,6,9\" "
      "wingridrow=\"2,2,5\" >",
  };
  for (const std::string& record : records) {
    SCOPED_TRACE(record);
    cIJQWin* first = Read(record);
    ASSERT_NE(first, nullptr);
    auto grid = nGenRoundTrip::As<cIJQWinGrid>(first, kIIDJQWinGrid);
    ASSERT_TRUE(grid);
    std::vector<sint32> heights;
    for (sint32 row = 0; row < 10; ++row) heights.push_back(grid->GetRowsHeight(row, 1));
    const std::string once = Write(first);
    cIJQWin* again = Read(once);
    ASSERT_NE(again, nullptr) << once;
    auto grid2 = nGenRoundTrip::As<cIJQWinGrid>(again, kIIDJQWinGrid);
    ASSERT_TRUE(grid2);
    for (sint32 row = 0; row < 10; ++row) EXPECT_EQ(grid2->GetRowsHeight(row, 1), heights[size_t(row)]) << row << " " << once;
    EXPECT_EQ(Write(again), once);
  }
  // Ranges that do not overlap go out as they are.
  cIJQWin* plain = Read("<LEGACY clsid=JQWinGrid wingridrow=\"4,9,12\" wingridrow=\"1,3,24\" >");
  ASSERT_NE(plain, nullptr);
  const std::string keys = ClassKeys(Write(plain));
  EXPECT_NE(keys.find("wingridrow=\"1,3,24 \" wingridrow=\"4,9,12 \" "), std::string::npos) << keys;
}

// A cell given twice whose later record sets no content (its image is not
// found) keeps the earlier text and style in the grid, and in the written
// record too.
TEST_F(WriterGenerated, ACellGivenAgainKeepsWhatTheGridHolds) {
  const std::string record =
      "<LEGACY clsid=JQWinGrid area=\"(0,0,300,200)\" "
      "wingridcell=\"1,1,00041000,abc,main9,ff102030,1,2,3,00000004\" "
      "wingridcell=\"1,1,00002000,499DB772,12345678\" >";
  auto cellOf = [](cIJQWin* w, std::string* text, cJQWinGridStyle* style) {
    auto grid = nGenRoundTrip::As<cIJQWinGrid>(w, kIIDJQWinGrid);
    ASSERT_TRUE(grid);
    cJQString t("");
    EXPECT_TRUE(grid->GetCellText(1, 1, &t));
    *text = std::string(t.Data(), t.Length());
    EXPECT_TRUE(grid->GetCellStyle(1, 1, style));
  };
  cIJQWin* first = Read(record);
  ASSERT_NE(first, nullptr);
  std::string text;
  cJQWinGridStyle style;
  cellOf(first, &text, &style);
  EXPECT_EQ(text, "abc");
  const std::string once = Write(first);
  cIJQWin* again = Read(once);
  ASSERT_NE(again, nullptr) << once;
  std::string text2;
  cJQWinGridStyle style2;
  cellOf(again, &text2, &style2);
  EXPECT_EQ(text2, text) << once;
  EXPECT_EQ(style2.colors[0], style.colors[0]) << once;
  EXPECT_EQ(style2.horizontal, style.horizontal) << once;
  EXPECT_EQ(style2.vertical, style.vertical) << once;
  EXPECT_EQ(style2.extra, style.extra) << once;
  EXPECT_EQ(style2.extraWord, style.extraWord) << once;
  EXPECT_EQ(Write(again), once);
}

// A layout of thousands of records, one of them a very long line, is read
// and written back record by record.
TEST_F(WriterGenerated, ALargeLayoutAndAVeryLongLineComeBack) {
  std::string layout;
  const std::string longText(200000, 'x');
  layout += "<LEGACY clsid=JQWinListBox id=1 listelement=\"" + longText + "\" caption=\"" + longText + "\" >\n";
  for (int i = 2; i <= 3000; ++i)
    layout += "<LEGACY clsid=" + std::string(i % 2 ? "JQWinText" : "JQWinFlatRect") + " id=" + std::to_string(i) +
              " area=\"(0,0,10,10)\" caption=\"c" + std::to_string(i) + "\" >\n";
  cJQRefPtr<cIJQWinScriptItemList> list;
  list.Attach(script->ParseText(cJQString(layout.c_str())));
  ASSERT_TRUE(list);
  ASSERT_EQ(list->Count(), 3000u);
  std::string written;
  for (uint32 i = 0; i < list->Count(); ++i) written += Write(list->GetWindowAt(i));
  cJQRefPtr<cIJQWinScriptItemList> again;
  again.Attach(script->ParseText(cJQString(written.c_str())));
  ASSERT_TRUE(again);
  ASSERT_EQ(again->Count(), 3000u);
  std::string rewritten;
  for (uint32 i = 0; i < again->Count(); ++i) rewritten += Write(again->GetWindowAt(i));
  EXPECT_TRUE(rewritten == written);
  cJQString row;
  auto box = nGenRoundTrip::As<cIJQWinListBox>(again->GetWindowAt(0), kIIDJQWinListBox);
  ASSERT_TRUE(box);
  EXPECT_TRUE(box->GetItem(0, &row, nullptr));
  EXPECT_EQ(row.Length(), longText.size());
  EXPECT_EQ(again->GetWindowAt(0)->GetCaption().Length(), longText.size());
  EXPECT_EQ(again->GetWindowAt(2999)->GetID(), 3000u);
}

// ---------------------------------------------------------------- equivalent spellings

namespace nSpellings {

using nGenRoundTrip::cGen;
using tParts = std::vector<std::string>;

// The number a word stands for inside a record (the record's dictionary,
// then the font styles, then the manager's tag table), when it names one.
class cWords {
 public:
  explicit cWords(cJQTagAttributeMap* styles) : mpStyles(styles) { mDictionary.Attach(JQWinScriptBuildDictionary()); }
  bool Number(const std::string& word, uint32* out) const {
    for (cJQTagAttributeMap* table : {mDictionary.get(), mpStyles}) {
      cIJQUnknown* object = table ? table->Find(std::string_view(word)) : nullptr;
      if (!object) continue;
      cIJQVariant* v = JQWinScriptVariant(object);
      if (!v || v->GetType() != kVarUint32) return false;
      *out = v->RawUint32();
      return true;
    }
    static const std::map<std::string, uint32> kTags = {
        {"_null", 0}, {"_children", 1}, {"_/children", 2}, {"_define", 3}, {"_name", 4}, {"_val", 5},
        {"none", 0},  {"children", 1},  {"/children", 2},  {"define", 3},  {"name", 4},  {"val", 5},
        {"legacy", 0xFA450242}, {"comic9", 18}, {"comic10", 19}};
    std::string lower = word;
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    auto it = kTags.find(lower);
    if (it == kTags.end()) return false;
    *out = it->second;
    return true;
  }
  // Whether a word is read as itself (a string).
  bool Plain(const std::string& word) const {
    uint32 n = 0;
    return !word.empty() && !std::isdigit(static_cast<unsigned char>(word[0])) && !Number(word, &n);
  }

 private:
  cJQRefPtr<cJQTagAttributeMap> mDictionary;
  cJQTagAttributeMap* mpStyles;
};

std::string Hex(uint32 v, bool upper = false) {
  char text[16];
  std::snprintf(text, sizeof text, upper ? "0X%X" : "0x%x", v);
  return text;
}

bool IsDecimal(const std::string& v) {
  return !v.empty() && std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
}
bool IsHexWord(const std::string& v) {
  return v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X') &&
         std::all_of(v.begin() + 2, v.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

// The numbers of a tuple value ("(1,2)", "\"( 1, 2)\"", "\"(1,2,3)(4,5,6)\""),
// by group; false for any other value.
bool TupleGroups(const std::string& value, std::vector<std::vector<sint32>>* groups) {
  std::string v = value;
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  if (v.empty() || v[0] != '(') return false;
  groups->clear();
  size_t i = 0;
  while (i < v.size()) {
    if (v[i] != '(') return false;
    ++i;
    std::vector<sint32> numbers;
    for (;;) {
      while (i < v.size() && v[i] == ' ') ++i;
      size_t end = i;
      if (end < v.size() && (v[end] == '-' || v[end] == '+')) ++end;
      while (end < v.size() && std::isdigit(static_cast<unsigned char>(v[end]))) ++end;
      if (end == i) return false;
      numbers.push_back(sint32(std::stol(v.substr(i, end - i))));
      i = end;
      if (i < v.size() && v[i] == ',') {
        ++i;
        continue;
      }
      if (i < v.size() && v[i] == ')') {
        ++i;
        break;
      }
      return false;
    }
    groups->push_back(numbers);
  }
  return !groups->empty();
}

// The numbers of a resource reference "{%x,%x}" or "{%x,%x,%x}".
bool RefNumbers(const std::string& value, std::vector<uint32>* numbers) {
  if (value.size() < 5 || value.front() != '{' || value.back() != '}') return false;
  numbers->clear();
  std::string body = value.substr(1, value.size() - 2);
  std::stringstream in(body);
  std::string field;
  while (std::getline(in, field, ',')) {
    if (field.empty() || !std::all_of(field.begin(), field.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }))
      return false;
    numbers->push_back(uint32(std::stoul(field, nullptr, 16)));
  }
  return numbers->size() == 2 || numbers->size() == 3;
}

std::string Upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}
std::string Mixed(std::string s) {
  for (size_t i = 0; i < s.size(); ++i)
    s[i] = char(i % 2 ? std::toupper(static_cast<unsigned char>(s[i])) : std::tolower(static_cast<unsigned char>(s[i])));
  return s;
}

// The ways of spelling one value that the format reads as the same value.
enum class eForm { kWordCase, kWordNumber, kNumberForm, kTupleForm, kRefForm, kTextForm };

// The value spelled another way (the value itself when the form does not
// apply to it). `variant` picks among the spellings.
std::string Respell(const cWords& words, const std::string& value, eForm form, int variant) {
  if (value.empty()) return value;
  std::vector<std::vector<sint32>> groups;
  std::vector<uint32> ref;
  uint32 number = 0;
  switch (form) {
    case eForm::kWordCase:
      // Dictionary words and font styles are names without case.
      if (!std::isdigit(static_cast<unsigned char>(value[0])) && value[0] != '"' && words.Number(value, &number))
        return variant % 2 ? Upper(value) : Mixed(value);
      return value;
    case eForm::kWordNumber:
      // A word for a number and the number written as a word.
      if (!std::isdigit(static_cast<unsigned char>(value[0])) && value[0] != '"' && words.Number(value, &number))
        return variant % 2 ? Hex(number) : std::to_string(number);
      if (IsDecimal(value) && (value == "0" || value == "1"))
        return value == "1" ? std::vector<std::string>{"yes", "TRUE", "On"}[size_t(variant) % 3]
                            : std::vector<std::string>{"no", "FALSE", "Off"}[size_t(variant) % 3];
      return value;
    case eForm::kNumberForm:
      if (IsDecimal(value)) {
        const uint32 n = uint32(std::stoul(value));
        switch (variant % 4) {
          case 0: return "00" + value;
          case 1: return Hex(n);
          case 2: return Hex(n, true);
          default: return value + "q";  // reading stops at the first character that does not fit
        }
      }
      if (IsHexWord(value)) {
        const uint32 n = uint32(std::stoul(value.substr(2), nullptr, 16));
        switch (variant % 3) {
          case 0: return std::to_string(n);
          case 1: return Hex(n, true);
          default: return "0x000" + value.substr(2);
        }
      }
      return value;
    case eForm::kTupleForm: {
      if (!TupleGroups(value, &groups)) return value;
      const bool colour = groups.size() == 1 && groups[0].size() == 3;
      const bool blanks = variant % 3 == 0, plus = variant % 2 == 0, zeros = variant % 3 == 1;
      std::string out;
      for (const auto& g : groups) {
        out += "(";
        for (size_t i = 0; i < g.size(); ++i) {
          if (i) out += ",";
          if (blanks) out += i % 2 ? "  " : " \t";
          sint32 n = g[i];
          // A colour takes the low 8 bits of each number.
          if (colour && variant % 4 == 3) n += n % 2 ? 256 : -512;
          const std::string digits = std::to_string(n < 0 ? -sint64(n) : sint64(n));
          out += n < 0 ? "-" : (plus ? "+" : "");
          out += (zeros ? "00" : "") + digits;
        }
        out += ")";
      }
      // Characters after the form are not read.
      if (variant % 5 == 4) out += ")junk";
      // A tuple without blanks may also stand as a word.
      return blanks || variant % 2 == 1 ? "\"" + out + "\"" : out;
    }
    case eForm::kRefForm: {
      std::string v = value;
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      if (!RefNumbers(v, &ref)) return value;
      std::string out = "{";
      for (size_t i = 0; i < ref.size(); ++i) {
        if (i) out += ",";
        char text[24];
        switch (variant % 4) {
          case 0: std::snprintf(text, sizeof text, "%X", ref[i]); break;
          case 1: std::snprintf(text, sizeof text, "0x%x", ref[i]); break;
          case 2: std::snprintf(text, sizeof text, " 0X%08X", ref[i]); break;
          default: std::snprintf(text, sizeof text, "00%x", ref[i]); break;
        }
        out += text;
      }
      out += "}";
      if (variant % 3 == 2) out += "tail";
      return variant % 4 == 2 || variant % 2 == 1 ? "\"" + out + "\"" : out;
    }
    case eForm::kTextForm: {
      if (value.size() < 2 || value.front() != '"' || value.back() != '"') return value;
      std::string text = value.substr(1, value.size() - 2);
      // A text that is a plain word needs no quotes.
      bool word = !text.empty() && words.Plain(text);
      for (char c : text)
        if (!std::isalpha(static_cast<unsigned char>(c))) word = false;
      if (word && variant % 2 == 0) return text;
      // Entities for characters that may also stand as they are.
      std::string out;
      for (size_t i = 0; i < text.size();) {
        if (text.compare(i, 4, "&gt;") == 0) out += ">", i += 4;
        else if (text.compare(i, 6, "&apos;") == 0) out += "'", i += 6;
        else if (text.compare(i, 4, "&lt;") == 0) out += "<", i += 4;
        else if (text[i] == '\'') out += "&apos;", ++i;
        else if (text.compare(i, 5, "&amp;") == 0 && variant % 3 == 0) out += "&#;", i += 5;
        else out += text[i++];
      }
      // "&#;" stands for an ampersand spelled as the entity again ("&amp;").
      std::string final;
      for (size_t i = 0; i < out.size();) {
        if (out.compare(i, 3, "&#;") == 0) final += "&amp;", i += 3;
        else final += out[i++];
      }
      return "\"" + final + "\"";
    }
  }
  return value;
}

// The switches of a class that take any non-zero number as on, and those
// that take only 1 as on (every other number is off).
bool NonZeroSwitch(const std::string& cls, const std::string& key) {
  static const std::map<std::string, std::set<std::string>> kKeys = {
      {"JQWinText", {"notify", "wrapped", "opaque"}},
      {"JQWinTextEdit", {"overwrite"}},
      {"JQWinLineInput", {"filled", "editable"}},
      {"JQWinBtn", {"toggle", "triggerondown", "showcaption", "fill", "autosize", "wrapcaption", "shiftcaption", "tips",
                    "tipsdelay", "tipstimeout"}},
      {"JQWinBMP", {"notify", "transparentbkg", "edgeimage"}},
      {"JQWinSpinner", {"outline", "fill", "autonumber", "autonumbercomma", "autonumbercurrency"}},
      {"JQWinGen", {"moveable", "sizeable", "defaultkeys", "closevisible", "gobackvisible", "minmaxvisible",
                    "closedisabled", "gobackdisabled", "minmaxdisabled", "sidebar", "titlebar", "fill", "outline",
                    "paint"}},
      {"JQWinFileBrowser", {"linegridenabled", "columngridenabled", "backgroundtransparent", "outline"}},
      {"JQWinTreeView", {"displayroot", "displaynodeicons", "displaytreelines", "multiselect"}},
  };
  if (key.rfind("winflag_", 0) == 0) return true;
  if (cls == "JQWinGrid") return key == "textwrapping" || (key[0] == 'f' && key != "fdoutline" && key != "font" && key != "fontcolor");
  auto it = kKeys.find(cls);
  return it != kKeys.end() && it->second.count(key) != 0;
}
bool ExactlyOneSwitch(const std::string& cls, const std::string& key) {
  static const std::map<std::string, std::set<std::string>> kKeys = {
      {"JQWinTextEdit", {"editable", "wrapped", "hscrollbar", "vscrollbar", "opaque", "caretvisible", "allowinsert",
                         "allowundo", "singleline", "notifyonreturn", "notifyonchange", "notifyonlostfocus",
                         "enableclipboard"}},
      {"JQWinListBox", {"vscrollbar", "hscrollbar", "outline", "sunken", "drop", "sort"}},
      {"JQWinCombo", {"editable"}},
      {"JQWinOptGrp", {"maincaption", "itemcaption", "drawfill", "outline"}},
      {"JQWinTreeView", {"rootexpanded", "rootselected"}},
  };
  auto it = kKeys.find(cls);
  return it != kKeys.end() && it->second.count(key) != 0;
}

std::string KeyOf(const std::string& part) { return part.substr(0, part.find('=')); }
std::string ValueOf(const std::string& part) {
  const size_t at = part.find('=');
  return at == std::string::npos ? std::string() : part.substr(at + 1);
}

// The canonical record of a class: every key of the class once (a
// repeating key twice), every generic key, in the table's order.
tParts CanonicalParts(cGen& g, const nGenRoundTrip::sClass& cls) {
  tParts parts;
  auto add = [&](const nGenRoundTrip::sKey& k) {
    const std::string v = k.value(g);
    parts.push_back(v.empty() ? k.name : k.name + "=" + v);
  };
  for (const nGenRoundTrip::sKey& k : cls.keys) {
    add(k);
    if (k.repeats) add(k);
  }
  static const nGenRoundTrip::tKeys generic = nGenRoundTrip::GenericKeys();
  for (const nGenRoundTrip::sKey& k : generic) {
    if (k.name == "area" && nGenRoundTrip::Gives(parts, "area")) continue;
    add(k);
  }
  if (cls.complete) cls.complete(g, parts);
  if (std::string(cls.name) == "JQWinTextTicker") {
    // Messages in the colours given before them (a ticker needs a width).
    std::erase_if(parts, [](const std::string& p) { return p.rfind("area=", 0) == 0; });
    parts.push_back("area=\"(0,0,120,20)\"");
    for (const char* p : {"message=\"one\"", "forecolor=(250,1,2)", "message=two", "bkgcolor=\"( 3, 4, 5)\"",
                          "message=\"th&apos;ree\""})
      parts.push_back(p);
  }
  return parts;
}

// The keys whose occurrences take effect in their order among each other.
std::string OrderGroup(const std::string& key) {
  return key == "forecolor" || key == "bkgcolor" ? "message" : key;
}

// A layout of a parent window and the record as its child, with the given
// blanks between tokens, line end and spellings of the tags.
struct sLayout {
  std::string head;           // before the first tag
  std::string between = " ";  // between the keys of a record
  std::string equals = "=";   // between a key and its value
  std::string beforeClose = " ";
  std::string lineEnd = "\n";
  std::string tail;  // after the last tag
  std::string legacy = "LEGACY", children = "children", endChildren = "/children";
};

std::string Record(const std::string& clsid, const tParts& parts, const sLayout& l) {
  std::string out = "<" + l.legacy + l.between + "clsid" + l.equals + clsid;
  for (const std::string& p : parts) {
    out += l.between;
    const size_t at = p.find('=');
    out += at == std::string::npos ? p : p.substr(0, at) + l.equals + p.substr(at + 1);
  }
  return out + l.beforeClose + ">";
}

std::string Layout(const std::string& clsid, const tParts& parts, const sLayout& l) {
  return l.head + "<" + l.legacy + l.between + "clsid" + l.equals + "JQWin" + l.between + "id" + l.equals + "900" +
         l.between + "area" + l.equals + "\"(0,0,400,300)\"" + l.beforeClose + ">" + l.lineEnd + "<" + l.children +
         ">" + l.lineEnd + Record(clsid, parts, l) + l.lineEnd + "<" + l.endChildren + ">" + l.tail;
}

}  // namespace nSpellings

class Spellings : public WriterGenerated {
 protected:
  // The snapshot of a window and, for a ticker, its messages (which no
  // interface answers and no record writes).
  static std::string Snapshot(cIJQWin* w) {
    std::string out = nGenRoundTrip::Snapshot(w);
    if (auto* ticker = dynamic_cast<cJQWinTextTicker*>(w))
      for (const auto* messages : {&ticker->GetRunning(), &ticker->GetWaiting()})
        for (const auto& m : *messages)
          out += "message [" + std::string(m->text.Data(), m->text.Length()) + "] " + std::to_string(m->foreground) +
                 " " + std::to_string(m->background) + "\n";
    return out;
  }
  // The snapshots of the parent and the child record of a layout, and the
  // child's written record; empty when the layout did not read as two
  // windows, the second a child of the first.
  struct sRead {
    std::string parent, child, written;
  };
  sRead ReadLayout(const std::string& text) {
    sRead out;
    cJQRefPtr<cIJQWinScriptItemList> list;
    list.Attach(script->ParseText(cJQString(text.c_str())));
    if (!list || list->Count() != 2) return out;
    cIJQWin* parent = list->GetWindowAt(0);
    cIJQWin* child = list->GetWindowAt(1);
    if (!parent || !child) return out;
    out.parent = nGenRoundTrip::Snapshot(parent);
    // (A window whose Create fails, such as a combo box without a font,
    // is not attached.)
    out.child = std::string(child->GetParent() == parent ? "child\n" : "not attached\n") +
                Snapshot(child);
    out.written = Write(child);
    return out;
  }
  static std::string FirstDifference(const std::string& a, const std::string& b) {
    std::istringstream sa(a), sb(b);
    std::string la, lb;
    while (true) {
      const bool ga = bool(std::getline(sa, la)), gb = bool(std::getline(sb, lb));
      if (!ga && !gb) return "";
      if (la != lb || ga != gb) return "canonical: " + la + "\n  variant:   " + lb;
    }
  }
  // The variant reads as the canonical layout did.
  static std::string WithoutMessages(std::string s) {
    for (size_t at; (at = s.find("message [")) != std::string::npos;) s.erase(at, s.find('\n', at) + 1 - at);
    return s;
  }
  // (`messages` false: a ticker's messages are not compared; its record
  // does not give them.)
  void ExpectSame(sRead canonical, const std::string& label, const std::string& text, bool messages = true) {
    sRead got = ReadLayout(text);
    if (!messages) {
      canonical.child = WithoutMessages(canonical.child);
      got.child = WithoutMessages(got.child);
    }
    const std::string shown = text.size() > 3000 ? text.substr(0, 3000) + "..." : text;
    if (got.child.empty()) {
      ADD_FAILURE() << label << ": not read as a parent and its child\n" << shown;
      return;
    }
    if (got.parent != canonical.parent)
      ADD_FAILURE() << label << ": parent differs\n  " << FirstDifference(canonical.parent, got.parent) << "\n" << shown;
    if (got.child != canonical.child)
      ADD_FAILURE() << label << ": child differs\n  " << FirstDifference(canonical.child, got.child) << "\n" << shown;
    else if (got.written != canonical.written)
      ADD_FAILURE() << label << ": written record differs\n  canonical: " << canonical.written
                    << "\n  variant:   " << got.written << "\n" << shown;
  }
};

// One canonical layout per class (every key the readers take), spelled in
// every way the format reads as the same text: line ends, byte-order mark,
// blanks, comments, case of names, number, tuple, reference and text forms,
// another order of the keys, no final line end, long blanks and comments.
TEST_F(Spellings, EquivalentSpellingsOfALayoutGiveTheSameWindows) {
  using namespace nSpellings;
  const cWords words(styles.get());
  const std::vector<nGenRoundTrip::sClass> classes = nGenRoundTrip::Classes();
  for (uint64 seed = 1; seed <= 3; ++seed) {
    cGen gen(seed * 7919);
    for (const nGenRoundTrip::sClass& cls : classes) {
      tParts parts = CanonicalParts(gen, cls);
      // The interface named as well, by its word.
      uint32 iid = 0;
      if (words.Number(std::string("I") + cls.name, &iid)) parts.insert(parts.begin(), std::string("iid=I") + cls.name);
      const sLayout plain;
      const std::string canonicalText = Layout(cls.name, parts, plain);
      SCOPED_TRACE(canonicalText);
      const sRead canonical = ReadLayout(canonicalText);
      ASSERT_FALSE(canonical.child.empty()) << canonicalText;

      // The text around and between the tokens.
      std::vector<std::pair<std::string, sLayout>> layouts;
      auto with = [&](const char* label, auto change) {
        sLayout l;
        change(l);
        layouts.emplace_back(label, l);
      };
      with("LF", [](sLayout& l) { l.between = "\n"; l.lineEnd = "\n"; l.tail = "\n"; });
      with("CRLF", [](sLayout& l) { l.between = "\r\n"; l.lineEnd = "\r\n"; l.tail = "\r\n"; l.beforeClose = "\r\n"; });
      with("CR", [](sLayout& l) { l.between = "\r"; l.lineEnd = "\r"; l.tail = "\r"; });
      with("tabs", [](sLayout& l) { l.between = "\t\t"; l.lineEnd = "\t\n\t"; l.beforeClose = "\t"; });
      with("blank runs", [](sLayout& l) { l.between = "    \t  "; l.equals = " \t= \r\n"; l.beforeClose = "   "; });
      with("byte-order mark", [](sLayout& l) { l.head = "\xEF\xBB\xBF"; l.tail = "\r\n"; });
      with("byte-order mark, CRLF", [](sLayout& l) { l.head = "\xEF\xBB\xBF"; l.between = "\r\n  "; l.lineEnd = "\r\n"; });
      with("trailing blanks", [](sLayout& l) { l.lineEnd = "   \t\n"; l.tail = " \t \r\n  "; });
      with("no final line end, no blank before >", [](sLayout& l) { l.beforeClose = ""; l.tail = ""; });
      with("comments", [](sLayout& l) {
        l.head = "<!-- a layout -->\r\n<!--x=\"a > b\" <c> = -->\n";
        l.lineEnd = "\n<!-- between -->\n";
        l.tail = "\n<!-- the end -->";
      });
      with("tag names", [](sLayout& l) { l.legacy = "legacy"; l.children = "_CHILDREN"; l.endChildren = "_/Children"; });
      with("tag names 2", [](sLayout& l) { l.legacy = "Legacy"; l.children = "Children"; l.endChildren = "/CHILDREN"; });
      with("blanks inside tags", [](sLayout& l) {
        l.legacy = "\r\n\tLEGACY";
        l.children = " children\r\n";
        l.endChildren = "\t/children ";
      });
      with("attributes of a child list", [](sLayout& l) { l.children = "children id=5 x=\"y\""; l.endChildren = "/children 7"; });
      with("line over 4 KiB", [](sLayout& l) { l.between = std::string(5000, ' '); });
      with("blanks over 64 KiB", [](sLayout& l) { l.between = " " + std::string(70000, '\t') + "\r\n"; });
      with("comment over 64 KiB", [](sLayout& l) {
        l.head = "<!-- " + std::string(70000, 'c') + " -->";
        l.lineEnd = "\r\n<!-- " + std::string(5000, '-') + " -->\r\n";
      });
      for (const auto& [label, l] : layouts) ExpectSame(canonical, label, Layout(cls.name, parts, l));

      // The keys and values spelled another way.
      auto respelled = [&](auto change) {
        tParts out;
        for (const std::string& p : parts) out.push_back(change(KeyOf(p), ValueOf(p), p.find('=') != std::string::npos));
        return out;
      };
      auto join = [](const std::string& key, const std::string& value, bool hasValue) {
        return hasValue ? key + "=" + value : key;
      };
      ExpectSame(canonical, "key names in capitals", Layout(cls.name, respelled([&](auto k, auto v, bool h) { return join(Upper(k), v, h); }), plain));
      ExpectSame(canonical, "key names mixed", Layout(Upper(cls.name), respelled([&](auto k, auto v, bool h) { return join(Mixed(k), v, h); }), plain));
      const struct {
        const char* label;
        eForm form;
      } forms[] = {{"word case", eForm::kWordCase},     {"words as numbers", eForm::kWordNumber},
                   {"number forms", eForm::kNumberForm}, {"tuple forms", eForm::kTupleForm},
                   {"reference forms", eForm::kRefForm}, {"text forms", eForm::kTextForm}};
      for (const auto& f : forms)
        for (int variant = 0; variant < 8; ++variant) {
          const tParts changed = respelled([&](const std::string& k, const std::string& v, bool h) {
            return join(k, Respell(words, v, f.form, variant + int(k.size())), h);
          });
          ExpectSame(canonical, std::string(f.label) + " " + std::to_string(variant), Layout(cls.name, changed, plain));
        }
      {
        uint32 clsid = 0;
        ASSERT_TRUE(words.Number(cls.name, &clsid));
        ExpectSame(canonical, "class id as a number", Layout(Hex(clsid, true), parts, plain));
      }
      // Switches: any non-zero number where a switch takes that as on, any
      // number but 1 where only 1 is on.
      for (const char* on : {"7", "0x100", "0xFFFFFFFF"}) {
        const tParts changed = respelled([&](const std::string& k, const std::string& v, bool h) {
          uint32 n = 0;
          const bool number = IsDecimal(v) || IsHexWord(v) || (!v.empty() && v[0] != '"' && words.Number(v, &n));
          if (number && !words.Number(v, &n)) n = uint32(std::stoul(v, nullptr, 0));
          if (number && n == 1 && NonZeroSwitch(cls.name, k)) return join(k, on, h);
          if (number && n == 0 && ExactlyOneSwitch(cls.name, k)) return join(k, std::string(on) == "7" ? "2" : on, h);
          return join(k, v, h);
        });
        ExpectSame(canonical, std::string("switch numbers ") + on, Layout(cls.name, changed, plain));
      }
      // Another order of the keys (the keys a record gives many times keep
      // their order among themselves).
      for (int round = 0; round < 3; ++round) {
        tParts shuffled = parts;
        for (size_t i = shuffled.size(); i > 1; --i) std::swap(shuffled[i - 1], shuffled[gen.Next() % i]);
        std::map<std::string, std::vector<std::string>> byKey;
        for (const std::string& p : parts) byKey[OrderGroup(KeyOf(p))].push_back(p);
        std::map<std::string, size_t> taken;
        for (std::string& p : shuffled) {
          const std::string k = OrderGroup(KeyOf(p));
          p = byKey[k][taken[k]++];
        }
        ExpectSame(canonical, "key order " + std::to_string(round), Layout(cls.name, shuffled, plain));
      }
      // The written record, spelled with other blanks and line ends.
      {
        std::string written = canonical.written;
        std::string crlf;
        bool quoted = false;
        for (char c : written) {
          if (c == '"') quoted = !quoted;
          crlf += !quoted && c == ' ' ? std::string("\r\n\t") : std::string(1, c);
        }
        const std::string parent = "<LEGACY clsid=JQWin id=900 area=\"(0,0,400,300)\" >";
        for (const std::string& text : {parent + "\n<children>\n" + written + "\n</children>",
                                        "\xEF\xBB\xBF" + parent + "\r\n<children>\r\n" + crlf + "\r\n</children>\r\n",
                                        parent + "\r<children>\r" + crlf + "\r</children>"})
          ExpectSame(canonical, "written record", text, false);
      }
    }
  }
}

// A value spelled in a form the format does not read for its key (a number
// with a plus sign or in quotes, a tuple with a blank before a comma or a
// number missing, a number for a text) is ignored as if the key were
// absent: nothing of it is applied.
TEST_F(Spellings, AValueInAFormItsKeyDoesNotReadIsIgnoredAsIfAbsent) {
  using namespace nSpellings;
  const cWords words(styles.get());
  const std::vector<nGenRoundTrip::sClass> classes = nGenRoundTrip::Classes();
  const sLayout plain;
  for (uint64 seed = 1; seed <= 2; ++seed) {
    cGen gen(seed * 104729);
    for (const nGenRoundTrip::sClass& cls : classes) {
      const tParts parts = CanonicalParts(gen, cls);
      for (size_t i = 0; i < parts.size(); ++i) {
        const std::string key = KeyOf(parts[i]), value = ValueOf(parts[i]);
        if (value.empty()) continue;
        std::vector<std::string> wrong;
        uint32 number = 0;
        std::vector<std::vector<sint32>> groups;
        const bool font = key.find("font") != std::string::npos && key.find("color") == std::string::npos;
        if (IsDecimal(value) && !font) {
          wrong = {"+" + value, "\"" + value + "\""};
        } else if (IsHexWord(value) && !font) {
          wrong = {"\"" + value + "\""};
        } else if (value[0] != '"' && value[0] != '(' && value[0] != '{' && !font && words.Number(value, &number)) {
          wrong = {"\"" + value + "\""};
        } else if (TupleGroups(value, &groups)) {
          std::string spaced = "\"", missing = "\"";
          for (size_t g = 0; g < groups.size(); ++g) {
            spaced += "(";
            missing += "(";
            for (size_t n = 0; n < groups[g].size(); ++n) {
              spaced += (n ? " ," : "") + std::to_string(groups[g][n]);
              if (g + 1 < groups.size() || n + 1 < groups[g].size()) missing += (n ? "," : "") + std::to_string(groups[g][n]);
            }
            spaced += ")";
            missing += ")";
          }
          wrong = {spaced + "\"", missing + "\"", "7"};
        } else if (value[0] == '"' && key != "wparam" && !font) {
          wrong = {"7"};
        }
        tParts without = parts;
        without.erase(without.begin() + std::ptrdiff_t(i));
        const std::string absentText = Layout(cls.name, without, plain);
        const sRead absent = ReadLayout(absentText);
        ASSERT_FALSE(absent.child.empty()) << absentText;
        for (const std::string& w : wrong) {
          tParts changed = parts;
          changed[i] = key + "=" + w;
          ExpectSame(absent, key + "=" + w + " (for " + value + ")", Layout(cls.name, changed, plain));
        }
      }
    }
  }
}

// The fields of packed records, typed properties, text macros and the tag
// names spelled in the forms each reads alike: every layout of a group
// reads as the first one.
TEST_F(Spellings, EquivalentFieldsOfPackedRecordsGiveTheSameWindows) {
  const std::vector<std::vector<std::string>> groups = {
      {"clsid=JQWin wparam=\"0x10,uint32,7\" wparam=\"0x11,string,a,b\"",
       "clsid=JQWin wparam=\"16,uint32,7\" wparam=\"17,string,a,b\"",
       "clsid=JQWin wparam=\"020,uint32,7\" wparam=\"021,string,a,b\"",
       "clsid=JQWin wparam=\"0X10,uint32,7\" wparam=\"0X00011,string,a,b\""},
      {"clsid=JQWinOptGrp area=\"(0,0,300,300)\" autofilltype=manual option=\"2:Medium:7:{499DB772,C9090520}:(8,2,88,15)\" "
       "optionmoveto=\"2:(5,6)\" optionsetsize=\"2:(30,20)\"",
       "clsid=JQWinOptGrp area=\"(0,0,300,300)\" autofilltype=manual option=\"2:Medium:7:{0x499db772, 0XC9090520}:( 8,+2,088,15)\" "
       "optionmoveto=\"2:( 5,+6)\" optionsetsize=\"2:(030, 20)\"",
       "clsid=JQWinOptGrp area=\"( 0, 0,300,300)\" autofilltype=MANUAL option=\"02:Medium:07:{499DB772,C9090520}tail:(8,2,88,15)\" "
       "optionmoveto=\"02:(5,6)x\" optionsetsize=\"002:(30,20)\""},
      {"clsid=JQWinFileBrowser filter=\"*.abc:5:{499DB772,C9090520}\" filter=\"*.d:12:\"",
       "clsid=JQWinFileBrowser filter=\"*.abc:+5:{0x499db772,0xc9090520}\" filter=\"*.d: 12:\"",
       "clsid=JQWinFileBrowser filter=\"*.abc:005:{ 499DB772, C9090520}\" filter=\"*.d:012x:\""},
      {"clsid=JQWinGrid wingridcell=\"1,2,00040000,abc\" wingridcell=\"3,4,00041000,de,main9,ff102030,1,2,3,00000004\" "
       "wingridcol=\"1,0,30\" wingridrow=\"2,3,25\"",
       "clsid=JQWinGrid wingridcell=\"0x1,0x2,40000,abc\" wingridcell=\"0X3,4,0x41000,de,MAIN9,0xFF102030,01,0x2,3,4\" "
       "wingridcol=\" 1, 0, 30\" wingridrow=\"+2,+3,+25\"",
       "clsid=JQWinGrid wingridcell=\"01,02,040000,abc\" wingridcell=\"3,4,41000,de,main9,FF102030,1,2,3,0000004\" "
       "wingridcol=\"01,00,030\" wingridrow=\"2,3,025\"",
       // A record broken over lines: blanks of every kind before a number.
       "clsid=JQWinGrid wingridcell=\"\r\n0x1,\n0X2,\r\n40000,abc\" wingridcell=\"\t3,\r4,\n41000,de,main9,\r\nff102030,\n1,\r2,\t3,\n4\" "
       "wingridcol=\"\r\n1,\n0,\r30\" wingridrow=\"\n2,\r\n3,\n25\""},
      {"clsid=JQWinTreeView image=\"leaf:{499DB772,C9090525}:(0,0,8,8)\" rooticon=leaf "
       "node=\"n1:A:Root:last:leaf:Default:Default:Default:(1,2,3):(4,5,6):(7,8,9):(10,11,12):main9:yes:no\"",
       "clsid=JQWinTreeView image=\"leaf:{0x499db772,0xc9090525}:( 0, 0,+8,08)\" rooticon=\"leaf\" "
       "node=\"n1:A:Root:last:leaf:Default:Default:Default:( 1, 2,+3):(04,5,6):(263,8,9):(10,11,12)x:main9:yes:no\""},
      {"clsid=JQWinGen divider=\"(1,2)\" bluebar=\"(3,4,5,6,7)\" blttype=edge image={499DB772,C9090520}",
       "clsid=JQWinGen divider=\"( 1, +2)\" bluebar=\"( 3, 4, 5, +6, 07)\" blttype=2 image=\"{ 499db772, 0xC9090520}\"",
       "clsid=UB3WinGen divider=(01,2) bluebar=(3,4,5,6,7)x blttype=EDGE image={499DB772,C9090520}"},
      {"clsid=JQWinScrollbar2 area=\"(0,0,16,100)\" orientation=vertical arrowsimage={856DDBAC,499DB772,C9090520} "
       "thumbimage={856DDBAC,499DB772,C9090520}",
       "clsid=JQWinScrollbar2 area=\"(0,0,16,100)\" orientation=VERTICAL arrowsimage=\"{0x856ddbac, 0x499db772, 0xc9090520}\" "
       "thumbimage={0856DDBAC,0499DB772,0C9090520}"},
      // (A ticker without a width cannot be made.)
      {"clsid=JQWinTextTicker area=\"(0,0,100,20)\" message=\"A\" forecolor=(255,0,0) message=\"B\" bkgcolor=(1,2,3) message=\"C\"",
       "clsid=JQWinTextTicker area=(0,0,100,20) message=A forecolor=\"( 255, 0, +0)\" message=B bkgcolor=(257,2,-253) message=C"},
  };
  for (const auto& group : groups) {
    auto layout = [](const std::string& keys) {
      return "<LEGACY clsid=JQWin id=900 area=\"(0,0,400,300)\" >\n<children>\n<LEGACY " + keys +
             " >\n</children>";
    };
    const sRead canonical = ReadLayout(layout(group[0]));
    ASSERT_FALSE(canonical.child.empty()) << group[0];
    for (size_t i = 1; i < group.size(); ++i) ExpectSame(canonical, "spelling " + std::to_string(i), layout(group[i]));
  }
}

// Texts over 4 KiB and over 64 KiB, as whole values and as fields of packed
// records, at the end of a text without a final line end or after long
// blanks: each is read whole (the written record gives it back).
TEST_F(Spellings, LongTextsAreReadWholeWhereverTheyStand) {
  for (const size_t length : {size_t(5000), size_t(70000)}) {
    const std::string t(length, 'x');
    const std::vector<std::pair<std::string, std::string>> records = {
        {"clsid=JQWin caption=\"" + t + "\"", t},
        {"clsid=JQWin comments=\"" + t + "\" commentskd=" + t, t},
        {"clsid=JQWin wparam=\"0x03000010,string," + t + "\"", t},
        {"clsid=JQWinBtn style=standard tiptext=\"" + t + "\"", t},
        {"clsid=JQWinListBox listelement=" + t, t},
        {"clsid=JQWinFolders listelement=\"" + t + "\"", t},
        {"clsid=JQWinOptGrp area=\"(0,0,300,300)\" autofilltype=manual option=\"2:" + t + ":7::\"", t},
        {"clsid=JQWinFileBrowser filter=\"*." + t + ":5:\" defaultpath=\"" + t + "y\" backdirtext=\"" + t + "z\"", t},
        {"clsid=JQWinGrid wingridcell=\"1,2,00040000," + t + "\"", t},
        {"clsid=JQWinTreeView roottext=\"" + t + "\" node=\"n1:" + t +
             "q:Root:last:Default:Default:Default:Default:(0,0,0):(0,0,0):(0,0,0):(0,0,0):main9:yes:no\"",
         t + "q"},
        {"clsid=JQWinTextTicker area=\"(0,0,100,20)\" message=\"" + t + "\"", t},
    };
    for (const auto& [keys, expected] : records) {
      for (const std::string& text :
           {"<LEGACY " + keys + " >", "<LEGACY" + std::string(70000, ' ') + keys + "\r\n>",
            "\xEF\xBB\xBF<LEGACY\r\n" + keys + ">"}) {
        cJQRefPtr<cIJQWinScriptItemList> list;
        list.Attach(script->ParseText(cJQString(text.c_str())));
        ASSERT_TRUE(list && list->Count() == 1) << keys.substr(0, 80);
        const std::string written = Write(list->GetWindowAt(0));
        // The ticker writes no messages.
        const std::string& read = keys.find("Ticker") != std::string::npos ? Snapshot(list->GetWindowAt(0)) : written;
        EXPECT_NE(read.find(expected), std::string::npos) << length << " " << keys.substr(0, 80);
      }
    }
  }
}

// Texts holding line ends of each kind, tabs, runs of blanks, blanks at
// either end and the characters entities stand for come back from the
// written record as they were read.
TEST_F(Spellings, TextsWithLineEndsAndBlanksComeBackFromTheWrittenRecord) {
  for (const std::string t : {"a\r\nb", "a\rb", "a\nb\n", "\ta\t b  ", "  lead", "trail  ", "x&amp;y&lt;&gt;&quot;&apos;z",
                              "\r\n", "\xEF\xBB\xBFmark"}) {
    const std::string keys = "clsid=JQWinBtn style=standard area=\"(0,0,80,20)\" autosize=no caption=\"" + t +
                             "\" tiptext=\"" + t + "\" comments=\"" + t + "\" wparam=\"0x03000001,string," + t + "\"";
    const std::string layout =
        "<LEGACY clsid=JQWin id=900 area=\"(0,0,400,300)\" >\n<children>\n<LEGACY " + keys + " >\n</children>";
    SCOPED_TRACE(layout);
    const sRead first = ReadLayout(layout);
    ASSERT_FALSE(first.child.empty());
    const std::string again = "<LEGACY clsid=JQWin id=900 area=\"(0,0,400,300)\" >\r\n<children>\r\n" + first.written +
                              "\r\n</children>\r\n";
    ExpectSame(first, "written", again);
  }
  // The same for a list row and a tree root text.
  for (const std::string t : {"a\r\nb", "\tx  y ", "\r"}) {
    for (const std::string& keys : {"clsid=JQWinListBox listelement=\"" + t + "\" listelement=\"" + t + "2\"",
                                   "clsid=JQWinTreeView roottext=\"" + t + "\""}) {
      const std::string layout =
          "<LEGACY clsid=JQWin id=900 area=\"(0,0,400,300)\" >\n<children>\n<LEGACY " + keys + " >\n</children>";
      SCOPED_TRACE(layout);
      const sRead first = ReadLayout(layout);
      ASSERT_FALSE(first.child.empty());
      ExpectSame(first, "written",
                 "<LEGACY clsid=JQWin id=900 area=\"(0,0,400,300)\" >\n<children>\n" + first.written + "\n</children>");
    }
  }
}

// A key given again with a value of the other kind (a text where a number
// is read, a number where a text is read), before or after the value that
// is read, changes nothing: readers take the first value of their kind.
TEST_F(Spellings, AValueOfTheOtherKindBesideAKeyChangesNothing) {
  using namespace nSpellings;
  const cWords words(styles.get());
  const std::vector<nGenRoundTrip::sClass> classes = nGenRoundTrip::Classes();
  const sLayout plain;
  for (uint64 seed = 1; seed <= 2; ++seed) {
    cGen gen(seed * 15485863);
    for (const nGenRoundTrip::sClass& cls : classes) {
      const tParts parts = CanonicalParts(gen, cls);
      const std::string canonicalText = Layout(cls.name, parts, plain);
      const sRead canonical = ReadLayout(canonicalText);
      ASSERT_FALSE(canonical.child.empty()) << canonicalText;
      tParts before, after;
      for (const std::string& p : parts) {
        const std::string key = KeyOf(p), value = ValueOf(p);
        const bool font = key.find("font") != std::string::npos && key.find("color") == std::string::npos;
        uint32 n = 0;
        std::string other;
        if (!value.empty() && !font) {
          const bool number = IsDecimal(value) || IsHexWord(value) ||
                              (value[0] != '"' && value[0] != '(' && value[0] != '{' && words.Number(value, &n));
          other = number ? "\"(1,2,3,4)\"" : "7";
        }
        if (!other.empty()) before.push_back(key + "=" + other);
        before.push_back(p);
        after.push_back(p);
        if (!other.empty()) after.push_back(key + "=" + other);
      }
      ExpectSame(canonical, "other kind before", Layout(cls.name, before, plain));
      ExpectSame(canonical, "other kind after", Layout(cls.name, after, plain));
    }
  }
}

// Numbers written with over 4 KiB and over 64 KiB of leading zeros, or of
// blanks before them inside a form, read as the short numbers.
TEST_F(Spellings, NumbersWithLongRunsOfZerosOrBlanksReadAsTheShortOnes) {
  auto layout = [](const std::string& keys) {
    return "<LEGACY clsid=JQWin id=900 area=\"(0,0,400,300)\" >\n<children>\n<LEGACY " + keys + " >\n</children>";
  };
  const std::string canonical =
      "clsid=JQWinBtn id=7 iid=0x8810 area=\"(1,2,83,24)\" fillcolor=(1,2,3) style=standard image={499DB772,C9090520} "
      "tipoffsets=\"(-5,6)\" wparam=\"0x03000001,uint32,9\"";
  const sRead first = ReadLayout(layout(canonical));
  ASSERT_FALSE(first.child.empty());
  for (const size_t n : {size_t(5000), size_t(70000)}) {
    const std::string z(n, '0'), b(n, ' ');
    ExpectSame(first, "zeros " + std::to_string(n),
               layout("clsid=JQWinBtn id=" + z + "7 iid=0x" + z + "8810 area=\"(" + z + "1,2," + z + "83,24)\" fillcolor=(" +
                      z + "1,2,3) style=standard image={" + z + "499DB772,0x" + z + "C9090520} tipoffsets=\"(-" + z +
                      "5,+" + z + "6)\" wparam=\"0x" + z + "3000001,uint32,9\""));
    ExpectSame(first, "blanks " + std::to_string(n),
               layout("clsid=JQWinBtn id=7 iid=0x8810 area=\"(" + b + "1,\r\n" + b + "2," + b + "83,24)\" fillcolor=\"(" +
                      b + "1,2,\t" + b + "3)\" style=standard image=\"{" + b + "499DB772," + b + "C9090520}\" tipoffsets=\"(" +
                      b + "-5," + b + "6)\" wparam=\"" + b + "0x03000001,uint32,9\""));
  }
}
