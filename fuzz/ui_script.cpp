// Runs arbitrary bytes as a UI script under a headless window manager, the
// control manager and a started UI-script manager: every malformed script
// must end in a failed parse or a partial window tree, never a crash, a hang
// or a window left behind once the list is released. The first byte chooses
// whether the records go under a parent window given with SetParentWindow
// (bit 0x1), and whether the rest is script text or (bit 0x2) a program of
// words: records of the control classes built from every name of the keyword
// dictionary with values in the forms the class readers read (colours,
// pairs, rectangles, resource references, tree-view nodes, grid cells,
// filters), so that the class readers see well-formed keys in any mix.
#include <cstdint>
#include <string>
#include <vector>

#include "framework/core/JQDirector.h"
#include "framework/core/JQFrameWork.h"
#include "draw2d/JQDrawSurface.h"
#include "ui/controls/JQWinClassDirector.h"
#include "ui/controls/JQWinCtrlMgr.h"
#include "ui/manager/JQWinMgrW32.h"
#include "ui/script/JQWinScriptDirector.h"
#include "ui/script/JQWinScriptIf.h"
#include "ui/script/JQWinScriptMgr.h"

namespace {

// A window class of the test director whose Create asks the manager for
// another script (the manager must refuse it and go on).
class cReentrantWin : public cJQWin {
 public:
  bool Create() override {
    if (cIJQWinScriptMgr* m = JQGetWinScriptMgr()) {
      cIJQWinScriptItemList* list = m->ParseText(cJQString("<LEGACY clsid=JQWin id=1>"));
      if (list) list->Release();
    }
    return cJQWin::Create();
  }
};

class cFuzzClasses : public cJQCOMDirector {
 public:
  cFuzzClasses() {
    RegisterClass(0x7E570001, [] { return static_cast<cIJQUnknown*>(static_cast<cIJQWin*>(new cReentrantWin())); });
  }
  uint32 GetDirectorId() override { return 0x7E570000; }
};

// The keyword dictionary's names, in the order they are entered.
struct sEntry {
  const char* name;
  uint32 value;
};
struct sBlock {
  const char* className;
  const char* secondClassName;
  uint32 clsid;
  const char* interfaceName;
  uint32 iid;
  const sEntry* entries;
  uint32 count;
};
#include "ui/script/JQWinScriptDictionary.inc"
#include "ui/tests/support/UIScriptServices.h"

const std::vector<const char*>& Vocabulary() {
  static const std::vector<const char*> words = [] {
    std::vector<const char*> out;
    for (const sEntry& e : kGenericEntries) out.push_back(e.name);
    for (const sBlock& b : kBlocks) {
      out.push_back(b.className);
      if (b.secondClassName) out.push_back(b.secondClassName);
      out.push_back(b.interfaceName);
      for (uint32 i = 0; i < b.count; ++i) out.push_back(b.entries[i].name);
    }
    return out;
  }();
  return words;
}

// Small images for the references the word programs make ({1,n} and the
// whole keys {856DDBAC,1,n}); texts for {1,n}.
class cFuzzResources final : public cIJQWinScriptResourceProvider {
 public:
  bool QueryInterface(uint32, void**) override { return false; }
  uint32 AddRef() override { return 1; }
  uint32 Release() override { return 1; }
  // A new image for each lookup (one reference for the caller).
  cIJQDrawSurface* GetImage(const cJQResourceKey& key) override {
    if (key.mnGroup != 1 || key.mnInstance == 0 || key.mnInstance > 4) return nullptr;
    cIJQDrawSurface* image = nullptr;
    JQNewDrawSurface()->QueryInterface(kIIDJQDrawSurface, reinterpret_cast<void**>(&image));
    if (image) image->Create(sint32(8 * key.mnInstance), 12, kPixelFormatA8R8G8B8, 32);
    return image;
  }
  bool GetText(const cJQResourceKey& key, cIJQString& out) override {
    if (key.mnGroup != 1 || key.mnInstance > 4) return false;
    out.AssignCString("text");
    return true;
  }
};

// Turns the bytes into records of words: a class byte, then key and value
// bytes until a byte 0xFF; a class byte 0xFE opens children, 0xFD closes them.
class cWordProgram {
 public:
  cWordProgram(const uint8_t* data, size_t size) : mp(data), mEnd(data + size) {}
  std::string Script() {
    std::string out;
    const size_t classCount = sizeof kBlocks / sizeof kBlocks[0];
    while (mp < mEnd) {
      const uint8_t c = Next();
      if (c == 0xFE) {
        out += "<children>";
        continue;
      }
      if (c == 0xFD) {
        out += "</children>";
        continue;
      }
      out += std::string("<LEGACY clsid=") + kBlocks[c % classCount].className + " id=" + std::to_string(c);
      while (mp < mEnd && *mp != 0xFF) {
        out += " ";
        out += Word();
        const uint8_t form = Next();
        if (form % 13 != 0) out += "=" + Value(form % 13);
      }
      if (mp < mEnd) ++mp;
      out += ">";
    }
    return out;
  }

 private:
  uint8_t Next() { return mp < mEnd ? *mp++ : 0; }
  std::string Word() { return Vocabulary()[(size_t(Next()) << 8 | Next()) % Vocabulary().size()]; }
  std::string Number() { return std::to_string(int(int8_t(Next())) * int(Next() % 8 + 1)); }
  std::string Hex() { return std::to_string(Next() % 5); }
  std::string Quoted(const std::string& text) { return "\"" + text + "\""; }
  std::string Colour() { return "(" + Number() + "," + Number() + "," + Number() + ")"; }
  std::string Name() { return "n" + std::to_string(Next() % 6); }
  std::string Value(uint8_t form) {
    switch (form) {
      case 1: return Word();
      case 2: return Number();
      case 3: return Colour();
      case 4: return "(" + Number() + "," + Number() + ")";
      case 5: return "(" + Number() + "," + Number() + "," + Number() + "," + Number() + ")";
      case 6: return "{1," + Hex() + "}";
      case 7: return "{856DDBAC,1," + Hex() + "}";
      case 8: {
        static const char* const kPositions[] = {"first", "last", "sorted", "", "Last"};
        const std::string icon = Name();
        return Quoted(Name() + ":t" + Hex() + ":" + (Next() & 1 ? "Root" : Name()) + ":" + kPositions[Next() % 5] +
                      ":" + icon + ":" + icon + ":x:" + icon + ":" + Colour() + ":" + Colour() + ":(1):" +
                      Colour() + ":main9:" + (Next() & 1 ? "yes" : "no") + ":" + (Next() & 1 ? "yes" : "no"));
      }
      case 9: {
        static const char* const kFlags[] = {"40000", "41000", "2000", "10000", "1000", "102000", "c0000", "0"};
        std::string cell = Number() + "," + Number() + "," + kFlags[Next() % 8];
        const int fields = Next() % 9;
        for (int i = 0; i < fields; ++i) cell += "," + Hex();
        return Quoted(cell);
      }
      case 10: return Quoted("*." + Name() + ":" + Number() + ":{1," + Hex() + "}");
      case 11: return Quoted(Name() + ":{1," + Hex() + "}:(0,0," + Number() + "," + Number() + ")");
      default: {
        std::string text;
        const int length = Next() % 12;
        for (int i = 0; i < length; ++i) {
          const char ch = char(' ' + Next() % 94);
          if (ch != '"' && ch != '&' && ch != '<' && ch != '>') text += ch;
        }
        return Quoted(text);
      }
    }
  }
  const uint8_t* mp;
  const uint8_t* mEnd;
};

struct sWorld {
  cJQFrameWork framework;
  cFuzzClasses classes;
  cFuzzResources resources;
  cJQWinMgrW32* windows = nullptr;
  cJQWinCtrlMgr* controls = nullptr;
  cJQWinScriptMgr* scripts = nullptr;
  sWorld() {
    nUITest::cUIScriptServices services;
    services.Start(framework, true, &classes);
    windows = services.windows;
    controls = services.controls;
    scripts = services.scripts;
    scripts->SetResourceProvider(&resources);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static sWorld* world = new sWorld();
  if (size == 0) return 0;
  cIJQWin* main = world->windows->GetMainWindow();
  std::string text;
  if (data[0] & 2) {
    text = cWordProgram(data + 1, size - 1).Script();
  } else {
    text.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
    text = text.c_str();  // scripts end at the first zero byte
  }
  if (data[0] & 1) world->scripts->SetParentWindow(main);
  cIJQWinScriptItemList* list = world->scripts->ParseText(cJQString(text.c_str()));
  if (list) {
    for (uint32 i = 0; i < list->Count(); ++i) list->GetWindowAt(i);
    list->Release();
  }
  if (main->GetChildCount() != 0) __builtin_trap();  // released records take their windows along
  if (world->scripts->GetParentDepth() != 0) __builtin_trap();
  world->windows->ProcessDeleteLater();
  return 0;
}
