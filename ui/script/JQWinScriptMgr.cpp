/*
 * Turns UI scripts into windows: the service feeds a script to the tag tokenizer, whose callbacks
 * create a record reader for each record tag, let it read its attributes and collect it in an item
 * list for the caller. Parse drives a run, StartDocument sets up the definitions table and the
 * list, the tag callbacks fill them, and EndDocument clears the run's state. A stack of parent
 * records follows nested child lists and gives a new reader its parent. One script runs at a time
 * under a busy flag, yet Stop may arrive in the middle of one, so shared members are checked again
 * after a record is read. Images and texts are looked up through the same service.
 */
#include "ui/script/JQWinScriptMgr.h"

#include <cstdio>
#include <new>
#include <string>
#include <typeinfo>

#include "framework/core/JQNumber.h"
#include "framework/core/JQVariant.h"
#include "image/JQImageSurface.h"
#include "image/converter/JQImageConverterDirector.h"
#include "image/resources/JQImageResources.h"
#include "persist/JQResourceManager.h"
#include "persist/KVResourceFile.h"
#include "persist/KVStringSet.h"
#include "ui/script/JQWinLegacyFormat.h"
#include "ui/script/JQWinScriptKeys.h"

namespace {

// The tag ids the manager gives a meaning to.
enum : uint32 { kTagChildren = 1, kTagEndChildren = 2, kTagDefine = 3, kAttrName = 4, kAttrVal = 5 };

// QueryInterface hands over a reference, so the pointer is attached and not counted again. A null
// object or a refused interface gives an empty pointer.
template <class T>
cJQRefPtr<T> Query(cIJQUnknown* object, uint32 iid) {
  cJQRefPtr<T> out;
  void* p = nullptr;
  if (object && object->QueryInterface(iid, &p) && p) out.Attach(static_cast<T*>(p));
  return out;
}

cIJQWinMgr* WindowManager() {
  static sJQServiceCache<cIJQWinMgr> cache;
  return JQCachedService(cache, kServiceIdWinMgr, kIIDJQWinMgr);
}

cIJQResourceManager* ScriptResourceManager() {
  static sJQServiceCache<cIJQResourceManager> cache;
  return JQCachedService(cache, kResourceManagerService, kIIDResourceManager);
}

// The cast gives null when there is no service or when it is another implementation of the
// interface; the free lookups below then report nothing found.
cJQWinScriptMgr* RunningManager() { return dynamic_cast<cJQWinScriptMgr*>(JQGetWinScriptMgr()); }

}  // namespace

cIJQWinScriptMgr* JQGetWinScriptMgr() {
  static sJQServiceCache<cIJQWinScriptMgr> cache;
  return JQCachedService(cache, kWinScriptMgrService, kIIDJQWinScriptMgr);
}

bool JQWinScriptGetText(uint32 group, uint32 instance, cIJQString& out) {
  cJQWinScriptMgr* mgr = RunningManager();
  return mgr && mgr->LookupText(group, instance, out);
}

cIJQDrawSurface* JQWinScriptGetUIImage(uint32 group, uint32 instance) {
  cJQWinScriptMgr* mgr = RunningManager();
  return mgr ? mgr->LookupImage({kTypeUIImage, group, instance, 0}) : nullptr;
}

// ---------------------------------------------------------------- item list

cJQWinScriptItemList::~cJQWinScriptItemList() {
  // The list is emptied before the first release, so code run by a dying record that reaches back
  // here finds no half released entries.
  std::vector<cIJQWinScriptRecordReader*> items = std::move(mItems);
  mItems.clear();
  for (cIJQWinScriptRecordReader* r : items) r->Release();
}

bool cJQWinScriptItemList::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  // Each case casts to the exact base before storing the pointer as void, because the two bases
  // lie at different addresses and the caller casts back without a check.
  if (iid == kIIDJQUnknown || iid == kIIDJQWinScriptItemList)
    *out = static_cast<cIJQWinScriptItemList*>(this);
  else if (iid == kIIDJQWinScriptItemRouting)
    *out = static_cast<cIJQWinScriptItemRouting*>(this);
  else
    return false;
  AddRef();
  return true;
}

uint32 cJQWinScriptItemList::Release() {
  // A count of 0 is treated like 1, so releasing a list nobody has counted yet deletes it too.
  if (mnRefCount > 1) return --mnRefCount;
  mnRefCount = 0;
  delete this;
  return 0;
}

// The list takes its own reference and the caller keeps the one it has. The same record added
// twice is held, and later released, twice.
bool cJQWinScriptItemList::Add(cIJQWinScriptRecordReader* record) {
  if (!record) return false;
  record->AddRef();
  mItems.push_back(record);
  return true;
}

// With duplicate ids the record added first wins. The pointer is not counted and is good only
// while the list holds the record.
cIJQWinScriptRecordReader* cJQWinScriptItemList::FindByID(uint32 id) {
  for (cIJQWinScriptRecordReader* r : mItems)
    if (r->GetID() == id) return r;
  return nullptr;
}

cIJQWinScriptRecordReader* cJQWinScriptItemList::GetAt(uint32 index) {
  return index < mItems.size() ? mItems[index] : nullptr;
}

namespace {
// A null record, or one without the item interface, gives a null window, so the two lookups below
// need no check of their own.
cIJQWin* WindowOf(cIJQWinScriptRecordReader* record) {
  auto item = Query<cIJQWinScriptItem>(record, kIIDJQWinScriptItem);
  return item ? item->GetWindow() : nullptr;
}
}  // namespace

cIJQWin* cJQWinScriptItemList::GetWindowByID(uint32 id) { return WindowOf(FindByID(id)); }
cIJQWin* cJQWinScriptItemList::GetWindowAt(uint32 index) { return WindowOf(GetAt(index)); }

void cJQWinScriptItemList::SetOwnsWindows(bool owns) {
  for (cIJQWinScriptRecordReader* r : mItems) r->SetOwnsWindow(owns);
}

// Stops at the first record that returns false and passes that on. The size is read again on each
// round, so records appended during a visit are visited as well.
bool cJQWinScriptItemList::Visit(uint32 iid, JQValueWord argument) {
  for (uint32 i = 0; i < mItems.size(); ++i) {
    void* face = nullptr;
    if (!mItems[i]->QueryInterface(iid, &face) || !face) continue;
    // The query only tests whether the record has the interface; its reference is dropped at once
    // and the call goes through the record itself.
    static_cast<cIJQUnknown*>(face)->Release();
    if (!mItems[i]->Visit(this, i, iid, argument)) return false;
  }
  return true;
}

bool cJQWinScriptItemList::UpdateAll(JQValueWord argument) {
  for (cIJQWinScriptRecordReader* r : mItems)
    if (auto placement = Query<cIJQWinScriptItemPlacement>(r, kIIDJQWinScriptItemPlacement))
      placement->Update(argument);
  return true;
}

// Searches from the last record to the first, so where areas overlap the later record gets the
// point, and no other does. The result is false whether or not a record took it.
bool cJQWinScriptItemList::HandlePoint(const cJQWinScriptPoint& point, JQValueWord argument) {
  for (size_t i = mItems.size(); i-- > 0;) {
    auto placement = Query<cIJQWinScriptItemPlacement>(mItems[i], kIIDJQWinScriptItemPlacement);
    cJQRect area;
    if (!placement || !placement->GetArea(&area)) continue;
    // The edges count as inside: an area from 10 to 20 takes both x = 10 and x = 20.
    if (point.x < area.left || point.x > area.right || point.y < area.top || point.y > area.bottom) continue;
    placement->HandlePoint(point, argument);
    break;
  }
  return false;
}

// The new list has a count of 0; the caller must add the first reference.
cIJQUnknown* JQNewWinScriptItemList() {
  auto* list = new (std::nothrow) cJQWinScriptItemList();
  return list ? static_cast<cIJQWinScriptItemList*>(list) : nullptr;
}

// ---------------------------------------------------------------- manager

cJQWinScriptMgr::cJQWinScriptMgr() : cJQSystemService(kWinScriptMgrService, kJQWinScriptMgrPriority) {}

// Stop can run again after an earlier call, because it nulls each pointer it releases.
cJQWinScriptMgr::~cJQWinScriptMgr() { Stop(); }

bool cJQWinScriptMgr::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDJQWinScriptMgr || iid == kIIDJQUnknown)
    *out = static_cast<cIJQWinScriptMgr*>(this);
  else if (iid == kIIDJQWinScriptLoader)
    *out = static_cast<cIJQWinScriptLoader*>(this);
  else if (iid == kIIDJQTagDocumentHandler)
    *out = static_cast<cIJQTagDocumentHandler*>(this);
  else if (iid == kIIDJQTagHandler)
    *out = static_cast<cIJQTagHandler*>(this);
  else if (iid == kIIDJQTagListHandler)
    *out = static_cast<cIJQTagListHandler*>(this);
  else
    return cJQSystemService::QueryInterface(iid, out);
  AddRef();
  return true;
}

bool cJQWinScriptMgr::Start() {
  SetRunning(true);
  JQSetResourceRecordOpener(&mOwnData);
  return true;
}

bool cJQWinScriptMgr::Stop() {
  SetRunning(false);
  // An opener that someone else has set in the meantime stays in place.
  if (JQGetResourceRecordOpener() == &mOwnData) JQSetResourceRecordOpener(nullptr);
  if (mpTokenizer) {
    // Stopped while a script is read (from a window's Create): nothing more
    // of it is read, and the records made so far go with the list below.
    if (mbBusy) mpTokenizer->Abort();
    // The handler goes before the reference does: Parse may still hold the tokenizer further up
    // the stack, and it must not call back into a stopped manager.
    mpTokenizer->SetHandler(nullptr);
    mpTokenizer->Release();
    mpTokenizer = nullptr;
  }
  if (mpResult) mpResult->Release();
  mpResult = nullptr;
  ReleaseReader();
  if (mpProvider) mpProvider->Release();
  mpProvider = nullptr;
  ClearParents();
  if (mpDefinitions) mpDefinitions->Release();
  mpDefinitions = nullptr;
  if (mpSpareDefinitions) mpSpareDefinitions->Release();
  mpSpareDefinitions = nullptr;
  if (mpContext) mpContext->Release();
  mpContext = nullptr;
  // The flag is cleared without a pop because the tokenizer is already given up; left set, it
  // would make PopDictionary take a table from the next tokenizer. mbBusy stays as it is, since a
  // Parse still on the stack clears it.
  mbDictionaryPushed = false;
  mpCurrentRecord = nullptr;
  return true;
}

// Made on first use and again after a Stop, with one reference kept by the manager; null when the
// allocation fails.
cJQTagTokenizer* cJQWinScriptMgr::GetTokenizer() {
  if (mpTokenizer) return mpTokenizer;
  mpTokenizer = new (std::nothrow) cJQTagTokenizer();
  if (!mpTokenizer) return nullptr;
  mpTokenizer->AddRef();
  // The tag table, at the bottom of the tokenizer's table stack.
  static const struct {
    const char* name;
    uint32 id;
  } kTags[] = {{"_null", 0},     {"_children", 1}, {"_/children", 2}, {"_define", 3}, {"_name", 4},
               {"_val", 5},      {"none", 0},      {"children", 1},   {"/children", 2}, {"define", 3},
               {"name", 4},      {"val", 5},       {"LEGACY", kJQWinLegacyFormatClassID},
               {"comic9", 18},   {"comic10", 19}};
  // Several names share an id, so both "children" and "_children" stand for tag 1. "LEGACY" stands
  // for the class id that BeginTag hands to the object factory.
  for (const auto& t : kTags) mpTokenizer->DefineValue(t.name, t.id);
  return mpTokenizer;
}

void cJQWinScriptMgr::SetResourceProvider(cIJQWinScriptResourceProvider* provider) {
  // The new provider is counted before the old one is released, so setting the same one again
  // cannot destroy it. Null sends lookups back to the own packages.
  if (provider) provider->AddRef();
  if (mpProvider) mpProvider->Release();
  mpProvider = provider;
}

// Wraps the window in a record, so top level records find their parent on the same stack as nested
// ones. The entry lasts for one script only, and with several calls the last window is the parent.
bool cJQWinScriptMgr::SetParentWindow(cIJQWin* window) {
  if (mbBusy) return false;
  void* out = nullptr;
  if (!JQWinScriptCreateObject(kJQWinLegacyFormatClassID, kIIDJQWinScriptRecordReader, &out) || !out) return false;
  auto* record = static_cast<cIJQWinScriptRecordReader*>(out);
  if (auto item = Query<cIJQWinScriptItem>(record, kIIDJQWinScriptItem)) item->SetWindow(window);
  // The false flag keeps this entry out of the depth that kMaxChildDepth limits.
  mParents.emplace_back(record, false);  // the creation's reference
  return true;
}

void cJQWinScriptMgr::SetContext(cIJQUnknown* context) {
  if (context) context->AddRef();
  if (mpContext) mpContext->Release();
  mpContext = context;
}

void cJQWinScriptMgr::ClearParents() {
  // The stack is moved out first, so a release that comes back to the manager finds it empty.
  // Entries go from the top down, inner parents before outer ones.
  std::vector<std::pair<cIJQWinScriptRecordReader*, bool>> parents = std::move(mParents);
  mParents.clear();
  for (auto it = parents.rbegin(); it != parents.rend(); ++it) it->first->Release();
}

void cJQWinScriptMgr::ReleaseReader() {
  if (mpReader) mpReader->Release();
  mpReader = nullptr;
}

void cJQWinScriptMgr::PopDictionary() {
  // The flag makes extra calls harmless: EndTag also comes for tags that pushed no dictionary, and
  // EndDocument calls this once more.
  if (!mbDictionaryPushed) return;
  if (mpTokenizer) mpTokenizer->PopSymbols();
  mbDictionaryPushed = false;
}

// ---------------------------------------------------------------- loading and parsing

cIJQWin* cJQWinScriptMgr::Load(const cJQResourceKey* keyIn, cIJQWin* parent, uint32 id) {
  if (!keyIn || mbBusy) return nullptr;
  mOwnData.Refresh();
  cJQResourceKey key = *keyIn;
  cIJQWinMgr* winMgr = WindowManager();
  if (ScriptResourceManager() && winMgr && winMgr->GetMainWindow()) {
    // The layout for the screen size first: 1024 x 768 looks in group 0x10240768.
    cIJQWin* main = winMgr->GetMainWindow();
    char text[40];
    // The decimal digits are padded to four and then read as hex digits, so 800 x 600 gives
    // "0x08000600" and group 0x08000600.
    std::snprintf(text, sizeof text, "0x%.4u%.4u", uint32(main->GetWidth()), uint32(main->GetHeight()));
    key.mnGroup = JQHexToUint32(text);
    // Without a layout for this size the caller's own group is used again.
    if (!mOwnData.HasKey(key)) key.mnGroup = keyIn->mnGroup;
  }
  if (!SetParentWindow(parent)) return nullptr;
  cIJQWinScriptItemList* list = ParseResource(key);
  if (!list) return nullptr;
  cIJQWin* window = nullptr;
  if (cIJQWinScriptRecordReader* record = list->FindByID(id)) {
    window = WindowOf(record);
    // The window needs its own reference before the list goes; the caller releases it.
    if (window) window->AddRef();
  }
  // Must come before the release, or the records would take their windows with them, including the
  // one returned.
  list->SetOwnsWindows(false);
  list->Release();
  return window;
}

bool cJQWinScriptMgr::LoadAs(const cJQResourceKey& key, cIJQWin* parent, uint32 id, uint32 iid, void** out) {
  if (out) *out = nullptr;
  cIJQWin* window = Load(&key, parent, id);
  if (!window) return false;
  // The interface brings its own reference, so the one from Load is dropped whether or not the
  // query succeeds. With a null out the result is false.
  const bool ok = out && window->QueryInterface(iid, out);
  window->Release();
  return ok;
}

cIJQWinScriptItemList* cJQWinScriptMgr::ParseText(const cIJQString& text) {
  return Parse(eSource::kText, &text, nullptr, nullptr);
}

cIJQWinScriptItemList* cJQWinScriptMgr::ParseFile(const char* path) {
  return Parse(eSource::kFile, nullptr, path, nullptr);
}

cIJQWinScriptItemList* cJQWinScriptMgr::ParseResource(const cJQResourceKey& key) {
  return Parse(eSource::kResource, nullptr, nullptr, &key);
}

// Runs a script from any of the three sources through the same steps. The returned list carries
// one reference for the caller; null means the run was refused, failed or was stopped.
cIJQWinScriptItemList* cJQWinScriptMgr::Parse(eSource source, const cIJQString* text, const char* path,
                                               const cJQResourceKey* key) {
  // A script at a time: a call from inside a running one (a window's Create)
  // leaves that script, its list and its parents untouched.
  if (mbBusy) return nullptr;
  cJQTagTokenizer* tokenizer = GetTokenizer();
  if (!tokenizer || tokenizer->IsParsing()) return nullptr;
  mbBusy = true;
  mbBegun = false;
  mbBuiltinReaderTag = false;
  // Stop, called from a window's Create, drops the manager's reference; this one keeps the
  // tokenizer alive until the run has unwound.
  cJQRefPtr<cJQTagTokenizer> hold(tokenizer);
  tokenizer->SetHandler(static_cast<cIJQTagDocumentHandler*>(this));
  bool ok = false;
  switch (source) {
    case eSource::kText:
      ok = tokenizer->ParseText(*text);
      break;
    case eSource::kFile:
      mOwnData.Refresh();
      // The checks come first, so a null path or one outside the own folders is never opened. The
      // script then never begins, and the parents are cleared below.
      ok = path && mOwnData.IsOwnPath(path) && tokenizer->ParseFile(JQWinScriptRealPath(path).c_str());
      break;
    case eSource::kResource:
      mOwnData.Refresh();
      // Start sets this opener too, but another may have replaced it since.
      JQSetResourceRecordOpener(&mOwnData);
      ok = tokenizer->ParseResource(*key);
      break;
  }
  // The handler is dropped between scripts (the tokenizer would otherwise
  // hold the manager that holds it).
  tokenizer->SetHandler(nullptr);
  // A script that never began (a file or resource that could not be read)
  // leaves no parent behind for the next one.
  if (!mbBegun) ClearParents();
  // Cleared only after the parents are gone, so nothing their release triggers can start another
  // script in between.
  mbBusy = false;
  // The manager's reference passes to the caller with the pointer, so there is no AddRef here.
  cJQWinScriptItemList* result = mpResult;
  mpResult = nullptr;
  if (!ok && result) {
    result->Release();
    result = nullptr;
  }
  return result;
}

// ---------------------------------------------------------------- tokenizer callbacks

void cJQWinScriptMgr::StartDocument(cJQTagTokenizer* tokenizer) {
  mbBegun = true;
  if (mpDefinitions) mpDefinitions->Release();
  if (mpSpareDefinitions && mpSpareDefinitions->GetRefCount() == 1 && mpSpareDefinitions->ChangeCount() == 0) {
    mpDefinitions = mpSpareDefinitions;
  } else {
    if (mpSpareDefinitions) mpSpareDefinitions->Release();
    mpDefinitions = new cJQTagAttributeMap();
    mpDefinitions->AddRef();
  }
  mpSpareDefinitions = nullptr;
  // Lies above the tag table for the length of the script; EndDocument pops it, so definitions do
  // not carry over into the next script.
  tokenizer->PushSymbols(mpDefinitions);
  if (mpResult) mpResult->Release();
  mpResult = new (std::nothrow) cJQWinScriptItemList();
  if (mpResult) mpResult->AddRef();
  mpCurrentRecord = nullptr;
  mbDictionaryPushed = false;
  // Without a list no record could be collected, so the script is given up at once.
  if (!mpResult) tokenizer->Abort();
}

void cJQWinScriptMgr::EndDocument(cJQTagTokenizer* tokenizer, bool success) {
  if (!success && mpResult) {
    // Every record made so far goes, and with it its window.
    mpResult->Release();
    mpResult = nullptr;
  }
  // The reader of a record tag the text left open, and its dictionary.
  ReleaseReader();
  // The record's dictionary lies above the definitions table and has to be popped first; in the
  // other order the definitions would go and the dictionary would stay.
  PopDictionary();
  if (mpDefinitions) {
    tokenizer->PopSymbols();
    if (mpDefinitions->GetRefCount() == 1 && mpDefinitions->ChangeCount() == 0) {
      if (mpSpareDefinitions) mpSpareDefinitions->Release();
      mpSpareDefinitions = mpDefinitions;
    } else {
      mpDefinitions->Release();
    }
    mpDefinitions = nullptr;
  }
  // Drops the entry of SetParentWindow and those of child lists the text did not close.
  ClearParents();
  mpCurrentRecord = nullptr;
}

// Makes the reader for a record tag. When no reader can be made for the tag, mpReader stays null,
// and TagComplete then treats it as one of the manager's own tags.
void cJQWinScriptMgr::BeginTag(cJQTagTokenizer* tokenizer, uint32 tag) {
  mnCurrentTag = tag;
  ReleaseReader();
  void* out = nullptr;
  if (mbBuiltinReaderTag && tag == mnBuiltinReaderTag) {
    // Made as the factory makes it: the new object and the interface asked of it.
    cIJQUnknown* made = JQNewWinLegacyFormat();
    if (!made) return;
    if (!made->QueryInterface(kIIDJQWinScriptRecordReader, &out) || !out) {
      // Counting up and down again lets the unused object delete itself.
      made->AddRef();
      made->Release();
      return;
    }
  } else {
    if (!JQWinScriptCreateObject(tag, kIIDJQWinScriptRecordReader, &out) || !out) return;
    // The test is for the exact class, so a tag served by a derived or different reader keeps
    // going through the factory.
    if (typeid(*static_cast<cIJQWinScriptRecordReader*>(out)) == typeid(cJQWinLegacyFormat)) {
      mnBuiltinReaderTag = tag;
      mbBuiltinReaderTag = true;
    }
  }
  mpReader = static_cast<cIJQWinScriptRecordReader*>(out);
  if (typeid(*mpReader) == typeid(cJQWinLegacyFormat))
    static_cast<cJQWinLegacyFormat*>(mpReader)->SetContext(mpContext);
  else if (auto item = Query<cIJQWinScriptItem>(mpReader, kIIDJQWinScriptItem))
    item->SetContext(mpContext);
  // The parent has to be known before TagComplete lets the record read its attributes, because the
  // window is created during that read.
  mpReader->SetParentItem(mParents.empty() ? nullptr : mParents.back().first);
  // Not counted: after TagComplete the item list keeps the record alive, and a "children" tag that
  // follows makes it a parent.
  mpCurrentRecord = mpReader;
  if (cJQTagAttributeMap* dictionary = mpReader->GetDictionary()) {
    // On top of the stack while the tag's attributes are read; EndTag takes it off again.
    tokenizer->PushSymbols(dictionary);
    mbDictionaryPushed = true;
  }
}

void cJQWinScriptMgr::EndTag(cJQTagTokenizer*, uint32) { PopDictionary(); }

void cJQWinScriptMgr::TagCompleteViews(cJQTagTokenizer* tokenizer, uint32 tag, const JQTagAttributeViews& attributes) {
  if (mpReader && mpResult && typeid(*mpReader) == typeid(cJQWinLegacyFormat)) {
    // As TagComplete reads it (the list's values read alike from the views).
    cJQRefPtr<cIJQWinScriptRecordReader> reader(mpReader);
    static_cast<cJQWinLegacyFormat*>(reader.get())->ReadRecordViews(attributes);
    if (mpResult) mpResult->Add(reader.get());
    ReleaseReader();
    return;
  }
  // The remaining tags need the full attribute list, which is asked of the tokenizer only here.
  TagComplete(tokenizer, tag, tokenizer->AttributeList());
}

void cJQWinScriptMgr::TagComplete(cJQTagTokenizer* tokenizer, uint32 tag, const JQTagAttributeList& attributes) {
  if (mpReader && mpResult) {
    // The window's Create may stop the manager, which drops the reader and
    // the list: the record is held through its read and joins the list only
    // when the list is still there.
    cJQRefPtr<cIJQWinScriptRecordReader> reader(mpReader);
    reader->ReadRecord(attributes);
    if (mpResult) mpResult->Add(reader.get());
    ReleaseReader();
    return;
  }
  switch (tag) {
    case kTagChildren: {
      // A child list with no record before it has no parent to offer and is ignored.
      if (!mpCurrentRecord) return;
      uint32 depth = 0;
      for (const auto& entry : mParents) depth += entry.second ? 1 : 0;
      // Depth counts the lists already open: the 64th nested list still finds 63 and is taken, the
      // 65th finds 64 and aborts the script.
      if (depth >= kMaxChildDepth) {
        tokenizer->Abort();
        return;
      }
      mpCurrentRecord->AddRef();
      mParents.emplace_back(mpCurrentRecord, true);
      // Cleared so that a second "children" tag directly after this one does not push the same
      // record again.
      mpCurrentRecord = nullptr;
      return;
    }
    case kTagEndChildren:
      if (!mParents.empty()) {
        mParents.back().first->Release();
        mParents.pop_back();
      }
      // The entry below becomes current. With window W and record A on the stack, the end of A's
      // list leaves W as the parent of the records that follow.
      mpCurrentRecord = mParents.empty() ? nullptr : mParents.back().first;
      return;
    case kTagDefine:
      ApplyDefine(attributes);
      return;
    default:
      return;
  }
}

// The first usable name and the first non-null value win; later ones are ignored. A name that
// cannot be turned into text is passed over, so a later one may still serve.
void cJQWinScriptMgr::ApplyDefine(const JQTagAttributeList& attributes) {
  cJQString name;
  bool haveName = false;
  cIJQUnknown* value = nullptr;
  bool haveVal = false;
  for (const auto& [id, object] : attributes) {
    if (id == kAttrName && !haveName) {
      if (!JQWinScriptVariantText(JQWinScriptVariant(object.get()), name)) continue;
      haveName = true;
    } else if (id == kAttrVal && !haveVal && object) {
      // Borrowed from the attribute list, which outlives this call, so it is not counted.
      value = object.get();
      haveVal = true;
    }
  }
  if (!haveName || name.IsEmpty() || !mpTokenizer) return;
  // The old meaning goes first, so a define with a value replaces it and a define without one just
  // removes the name.
  mpTokenizer->Undefine(name.ToChar());
  if (haveVal) mpTokenizer->DefineObject(name.ToChar(), value);
}

// ---------------------------------------------------------------- images and texts

bool cJQWinScriptMgr::LookupText(uint32 group, uint32 instance, cIJQString& out) {
  const cJQResourceKey key{kTypeUIText, group, instance, 0};
  // A provider has the last word: when it finds nothing, the own packages are not tried.
  if (mpProvider) return mpProvider->GetText(key, out);
  // A text is entry (instance & 0xFFFF) of the text list (instance >> 16) of
  // the group, read from the own package that holds the list.
  std::string bytes;
  if (!mOwnData.ReadBytes({kTypeTextList, group, instance >> 16, 0}, bytes)) return false;
  // The list follows a name field of fixed size; for a shorter record the subtraction below would
  // wrap to a huge size.
  if (bytes.size() < kKVResourceNameSize) return false;
  cJQRefPtr<cKVStringSet> set(new cKVStringSet());
  const uint8* body = reinterpret_cast<const uint8*>(bytes.data()) + kKVResourceNameSize;
  const uint32 size = uint32(bytes.size() - kKVResourceNameSize);
  // Instance 0x00120003 means list 0x12 and index 3, stored at texts[2]. Entries count from 1, so
  // index 0 finds nothing.
  const sint32 index = sint32(instance & 0xFFFF);
  const sint32 language = KVCurrentLanguageIndex();
  // The current language is tried first, then language 0; a negative index is skipped.
  for (sint32 lang : {language, 0}) {
    if (lang < 0) continue;
    std::vector<cJQString> texts;
    if (!set->ParseTexts(body, size, lang, texts, false)) continue;
    if (index < 1 || index > sint32(texts.size())) continue;
    const cJQString& s = texts[size_t(index - 1)];
    // An empty text in the current language falls through to language 0, where an empty text is
    // accepted as the answer.
    if (lang != 0 && s.IsEmpty()) continue;
    out.Assign(s);
    return true;
  }
  return false;
}

cIJQDrawSurface* cJQWinScriptMgr::LookupImage(const cJQResourceKey& key) {
  if (mpProvider) return mpProvider->GetImage(key);
  void* image = nullptr;
  if (!mOwnData.LoadResource(key, kIIDJQUIImage, &image) || !image) {
    // No factory registered for UI images: the image converter's reads them.
    cJQRefPtr<cJQImageConverterResourceFactory> converter(new cJQImageConverterResourceFactory());
    // Only keys of the UI image type get this second try; other types end with null.
    if (key.mnType != kTypeUIImage || !mOwnData.LoadResourceWith(converter.get(), key, kIIDJQUIImage, &image) ||
        !image)
      return nullptr;
  }
  cJQRefPtr<cIJQUnknown> hold;
  // Takes over the reference from loading, so the image object is released on return. The surface
  // queried below carries its own reference, which the caller must release.
  hold.Attach(static_cast<cIJQUnknown*>(image));
  void* surface = nullptr;
  if (!hold->QueryInterface(kIIDJQDrawSurface, &surface)) return nullptr;
  return static_cast<cIJQDrawSurface*>(surface);
}

cIJQUnknown* JQNewWinScriptMgr() {
  auto* mgr = new (std::nothrow) cJQWinScriptMgr();
  return mgr ? static_cast<cIJQSystemService*>(mgr) : nullptr;
}
