// The UI-script record writer: windows and controls set up in code written
// back as one "LEGACY" record (exact texts), the property operations the
// readers share, the class keys of every control class, and scripts read,
// written, read again and written again.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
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
#include "ui/controls/JQWinTreeView.h"
#include "ui/controls/JQWinValueCtrlsIf.h"
#include "ui/script/JQWinLegacyFormat.h"
#include "ui/script/JQWinScriptDirector.h"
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
  char longForm[128];
  std::snprintf(longForm, sizeof longForm, "option=\"6:N:o:0:{00000031,00000032}:(%d,%d,%d,%d)\" ", frame.left,
                frame.top, frame.right, frame.bottom);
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
