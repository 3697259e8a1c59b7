// The UI-script record writer: windows and controls set up in code written
// back as one "LEGACY" record (exact texts), the property operations the
// readers share, the class keys of every control class, and scripts read,
// written, read again and written again.
#include <gtest/gtest.h>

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

class Writer : public testing::Test, protected cUIControlsStack {
 protected:
  void SetUp() override {
    StartControls(240, 200);
    ASSERT_FALSE(HasFatalFailure());
    font = UseFont(12);
    ASSERT_NE(font, nullptr);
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
  static void SetTyped(cIJQWin* w, uint32 id, cJQVariant* value) {
    cJQRefPtr<cJQVariant> hold(value);
    w->SetProperty(id, value);
  }

  cIJQFont* font = nullptr;
  cJQWinScriptMgr* script = nullptr;
  std::vector<cJQRefPtr<cIJQWinScriptItemList>> lists;
};

std::string WrStr(const cIJQString& s) { return std::string(s.Data(), s.Length()); }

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
  nJQWinScriptWrite::Number(out, "c", -3);
  nJQWinScriptWrite::Colour(out, "d", 0x1FF, 256, 7);
  EXPECT_EQ(WrStr(out), "a=no b=yes c=-3 d=(255,0,7) ");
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
  JQWinScriptSetUIntProperty(w, kDefaultFontID, 0);
  JQWinScriptSetUIntProperty(w, 0xFFFFFFF0, 1);
  JQWinScriptSetStringProperty(w, cJQString("main9"), 2);
  SetTyped(w, 0xFAA3BE85 + 3, new cJQVariant(sint32(5)));  // another kind
  EXPECT_TRUE(JQWinScriptGetFontProperty(w, out, 0));
  out.AppendChars("|", 1);
  EXPECT_TRUE(JQWinScriptGetFontProperty(w, out, 1));
  out.AppendChars("|", 1);
  EXPECT_TRUE(JQWinScriptGetFontProperty(w, out, 2));
  EXPECT_FALSE(JQWinScriptGetFontProperty(w, out, 3));
  EXPECT_EQ(WrStr(out), "DejaVu Sans|-16|main9");

  out.AssignCString("");
  EXPECT_TRUE(JQWinScriptFontName(kButtonFontID, out));
  EXPECT_TRUE(JQWinScriptFontName(0x1234, out));
  EXPECT_EQ(WrStr(out), "DejaVu Sans0x00001234");
  ctrl->SetFont(kDefaultFontID, nullptr);
  EXPECT_FALSE(JQWinScriptFontName(kDefaultFontID, out));
  EXPECT_EQ(WrStr(out), "DejaVu Sans0x00001234");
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
