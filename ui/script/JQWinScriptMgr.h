#pragma once
// cJQWinScriptMgr: the UI-script manager service (kWinScriptMgrService). It
// owns the tag tokenizer, answers its three callback interfaces, keeps the
// stack of parent records while child lists nest, makes one record reader
// per record tag and the item list of each script, and looks up the images
// and texts that script values name. Layouts, images and texts come only
// from the tool's own packages and files (JQWinScriptData.h). Main thread.
#include <utility>
#include <vector>

#include "ui/script/JQWinScriptData.h"
#include "ui/script/JQWinScriptIf.h"

// The item list of one script.
class cJQWinScriptItemList final : public cIJQWinScriptItemList, public cIJQWinScriptItemRouting {
 public:
  cJQWinScriptItemList() { mItems.reserve(8); }
  ~cJQWinScriptItemList();
  cJQWinScriptItemList(const cJQWinScriptItemList&) = delete;
  cJQWinScriptItemList& operator=(const cJQWinScriptItemList&) = delete;

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override;

  const std::vector<cIJQWinScriptRecordReader*>& GetItems() override { return mItems; }
  bool Add(cIJQWinScriptRecordReader* record) override;
  cIJQWinScriptRecordReader* FindByID(uint32 id) override;
  cIJQWinScriptRecordReader* GetAt(uint32 index) override;
  cIJQWin* GetWindowByID(uint32 id) override;
  cIJQWin* GetWindowAt(uint32 index) override;
  void SetOwnsWindows(bool owns) override;
  uint32 Count() override { return uint32(mItems.size()); }
  bool Visit(uint32 iid, JQValueWord argument) override;

  bool UpdateAll(JQValueWord argument) override;
  bool HandlePoint(const cJQWinScriptPoint& point, JQValueWord argument) override;

 private:
  uint32 mnRefCount = 0;
  std::vector<cIJQWinScriptRecordReader*> mItems;  // counted
};

cIJQUnknown* JQNewWinScriptItemList();

class cJQWinScriptMgr final : public cJQSystemService,
                              public cIJQWinScriptMgr,
                              public cIJQWinScriptLoader,
                              public cIJQTagDocumentHandler,
                              public cIJQTagHandler,
                              public cIJQTagListHandler {
 public:
  // Child lists nest at most this deep; a deeper one fails the script
  // (geometry and drawing recurse once per level).
  static constexpr uint32 kMaxChildDepth = 64;

  cJQWinScriptMgr();
  ~cJQWinScriptMgr() override;
  cJQWinScriptMgr(const cJQWinScriptMgr&) = delete;
  cJQWinScriptMgr& operator=(const cJQWinScriptMgr&) = delete;

  bool QueryInterface(uint32 iid, void** out) override;
  JQ_SERVICE_REFCOUNT()

  bool Start() override;
  bool Stop() override;

  // cIJQWinScriptMgr.
  bool LoadAs(const cJQResourceKey& key, cIJQWin* parent, uint32 id, uint32 iid, void** out) override;
  cIJQWin* Load(const cJQResourceKey* key, cIJQWin* parent, uint32 id) override;
  cIJQWinScriptItemList* ParseText(const cIJQString& text) override;
  // Only files inside the program's data folders (real paths) are read.
  cIJQWinScriptItemList* ParseFile(const char* path) override;
  cIJQWinScriptItemList* ParseResource(const cJQResourceKey& key) override;
  cJQTagTokenizer* GetTokenizer() override;
  cIJQWinScriptResourceProvider* GetResourceProvider() override { return mpProvider; }
  void SetResourceProvider(cIJQWinScriptResourceProvider* provider) override;

  // cIJQWinScriptLoader (refused while a script is being read).
  bool SetParentWindow(cIJQWin* window) override;
  void SetContext(cIJQUnknown* context) override;

  // Tokenizer callbacks.
  void StartDocument(cJQTagTokenizer* tokenizer) override;
  void EndDocument(cJQTagTokenizer* tokenizer, bool success) override;
  void Text(cJQTagTokenizer*, const cIJQString&) override {}
  bool TakesText() const override { return false; }
  void BeginTag(cJQTagTokenizer* tokenizer, uint32 tag) override;
  void EndTag(cJQTagTokenizer* tokenizer, uint32 tag) override;
  // A record's attributes are read from its complete list.
  void Attribute(cJQTagTokenizer*, uint32, cIJQUnknown*) override {}
  bool TakesAttributes() const override { return false; }
  void TagComplete(cJQTagTokenizer* tokenizer, uint32 tag, const JQTagAttributeList& attributes) override;
  // A record of the built-in reader is read in place; other records and the
  // manager's own tags get the attribute list.
  bool TakesViews() const override { return true; }
  void TagCompleteViews(cJQTagTokenizer* tokenizer, uint32 tag, const JQTagAttributeViews& attributes) override;

  // Lookups of script values: the provider when set, else the own packages.
  bool LookupText(uint32 group, uint32 instance, cIJQString& out);
  cIJQDrawSurface* LookupImage(const cJQResourceKey& key);

  bool IsReading() const { return mbBusy; }
  uint32 GetParentDepth() const { return uint32(mParents.size()); }
  cJQWinScriptOwnData& OwnData() { return mOwnData; }

 private:
  enum class eSource { kText, kFile, kResource };
  cIJQWinScriptItemList* Parse(eSource source, const cIJQString* text, const char* path, const cJQResourceKey* key);
  void PopDictionary();
  void ClearParents();
  void ReleaseReader();
  void ApplyDefine(const JQTagAttributeList& attributes);

  cJQTagTokenizer* mpTokenizer = nullptr;          // counted
  cJQTagAttributeMap* mpDefinitions = nullptr;     // counted
  // The last script's definitions table when nothing was ever defined in it
  // and only the manager held it at the end: the next script starts with it
  // (an empty table either way, and one the tokenizer's remembered look-ups
  // of the last script still hold for).
  cJQTagAttributeMap* mpSpareDefinitions = nullptr;  // counted
  // Records whose windows are the parents, top last; the flag tells a
  // "children" tag's entry from one of SetParentWindow.
  std::vector<std::pair<cIJQWinScriptRecordReader*, bool>> mParents;
  cIJQWinScriptRecordReader* mpCurrentRecord = nullptr;  // not counted
  bool mbDictionaryPushed = false;
  uint32 mnCurrentTag = 0;
  cJQWinScriptItemList* mpResult = nullptr;        // counted
  cIJQWinScriptRecordReader* mpReader = nullptr;   // counted
  // The tag whose reader the object factory made of the built-in record
  // class in the script being read: the factory's classes do not change
  // while a script is read, so the later records of the tag get a reader of
  // that class without asking the factory again (a layout of hundreds of
  // records would otherwise look the class up once for each).
  uint32 mnBuiltinReaderTag = 0;
  bool mbBuiltinReaderTag = false;
  cIJQUnknown* mpContext = nullptr;                // counted
  cIJQWinScriptResourceProvider* mpProvider = nullptr;  // counted
  bool mbBusy = false;
  bool mbBegun = false;
  cJQWinScriptOwnData mOwnData;
};

cIJQUnknown* JQNewWinScriptMgr();
