#pragma once
// The UI-script interfaces: the script manager (the service that turns UI
// scripts into window trees), its loader face, the item list of a read
// script and the faces of one record (reader, placement, item), with the
// ids, resource types and window properties they share.
#include <vector>

#include "framework/core/JQRect.h"
#include "framework/core/JQString.h"
#include "framework/core/JQSystemService.h"
#include "framework/util/JQResourceRecord.h"
#include "framework/util/JQTagTokenizer.h"
#include "ui/window/JQWinIf.h"

class cIJQDrawSurface;
class cIJQWinEventHandler;

// -- Service, classes and interfaces.
constexpr uint32 kWinScriptMgrService = kServiceIdUIScriptManager;  // 0x5A356E15
constexpr uint32 kIIDJQWinScriptMgr = kIIDUIScriptManager;          // 0xFA3562FA
constexpr sint32 kJQWinScriptMgrPriority = -3000000;                // starts late, stops early
constexpr uint32 kIIDJQWinScriptLoader = 0x7A4A48ED;
constexpr uint32 kJQWinScriptMgrClassID = 0xFA3562FB;
constexpr uint32 kJQWinScriptItemListClassID = 0x5A354595;
constexpr uint32 kIIDJQWinScriptItemList = 0x1A35608A;
constexpr uint32 kIIDJQWinScriptItemRouting = 0xFA35615F;
constexpr uint32 kJQWinLegacyFormatClassID = 0xFA450242;  // the "LEGACY" tag
constexpr uint32 kIIDJQWinScriptRecordReader = 0x1A356083;
constexpr uint32 kIIDJQWinScriptItemPlacement = 0x5A356159;
constexpr uint32 kIIDJQWinScriptItem = 0x9A4527CB;
constexpr uint32 kJQWinCustomClassID = 0x478D1E6F;
constexpr uint32 kIIDJQWinCustom = 0x678D1E84;
constexpr uint32 kJQWinScriptDirectorID = 0x9A3559B0;

// -- Resources that scripts come from and name.
constexpr uint32 kUIScriptType = 0;
constexpr uint32 kUIScriptGroup = 0xA99D8A11;
constexpr uint32 kTypeUIImage = 0x856DDBAC;
constexpr uint32 kTypeUIText = 0x2026960B;

// -- Window properties the record reader stores.
constexpr uint32 kWinPropScriptClassID = 0xE85EEBDE;  // uint32
constexpr uint32 kWinPropScriptIID = 0x08D6E462;      // uint32
constexpr uint32 kWinPropCaptionResKey = 0x0B31771A;  // 16-byte resource key
constexpr uint32 kWinPropCaptionRes = 0x3ACA6906;     // 8-byte {group, instance}
constexpr uint32 kWinPropComments = 0xBACA6879;       // list of eight strings
constexpr uint32 kWinPropScriptFont = 0xFAA3BE85;     // font property n = 0
// The ids a script may give typed properties ("wparam"): the toolkit's own
// properties (fades, script class ids, font and image keys, table handles)
// lie outside this range and cannot be written by a script.
constexpr uint32 kWinPropScriptUserFirst = 0x03000000;
constexpr uint32 kWinPropScriptUserLast = 0x0300FFFF;

// A point of the routing interfaces.
struct cJQWinScriptPoint {
  sint32 x = 0, y = 0;
};

class cIJQWinScriptItemList;

// One record of a script: the reader face. ReadRecord makes the record's
// window from the tag's attributes.
class cIJQWinScriptRecordReader : public cIJQUnknown {
 public:
  // Reads the record; false in every case (callers do not use the result).
  virtual bool ReadRecord(const JQTagAttributeList& attributes) = 0;
  // The keyword dictionary pushed on the tokenizer while the tag is read (no reference added).
  virtual cJQTagAttributeMap* GetDictionary() = 0;
  virtual uint32 GetID() = 0;
  virtual void SetID(uint32 id) = 0;
  virtual void SetOwnsWindow(bool owns) = 0;
  virtual bool Visit(cIJQWinScriptItemList* list, uint32 index, uint32 iid, JQValueWord argument) = 0;
  // The record whose window becomes the parent (null: none).
  virtual void SetParentItem(cIJQUnknown* record) = 0;

 protected:
  ~cIJQWinScriptRecordReader() = default;
};

class cIJQWinScriptItemPlacement : public cIJQUnknown {
 public:
  virtual bool Update(JQValueWord argument) = 0;
  virtual bool SetArea(const cJQRect& area) = 0;
  virtual bool GetArea(cJQRect* out) = 0;
  virtual bool HandlePoint(const cJQWinScriptPoint& point, JQValueWord argument) = 0;

 protected:
  ~cIJQWinScriptItemPlacement() = default;
};

class cIJQWinScriptItem : public cIJQUnknown {
 public:
  // The record's window (no reference added).
  virtual cIJQWin* GetWindow() = 0;
  virtual void SetOwnsWindow(bool owns) = 0;
  virtual void SetWindow(cIJQWin* window) = 0;
  virtual void SetContext(cIJQUnknown* context) = 0;
  // Writes the record back as script text; the record writer fills it in.
  virtual bool Write(cIJQString& out) = 0;

 protected:
  ~cIJQWinScriptItem() = default;
};

// The records of one script in document order; releasing the list releases
// every record (and so destroys the windows the records still own).
class cIJQWinScriptItemList : public cIJQUnknown {
 public:
  virtual const std::vector<cIJQWinScriptRecordReader*>& GetItems() = 0;
  virtual bool Add(cIJQWinScriptRecordReader* record) = 0;
  virtual cIJQWinScriptRecordReader* FindByID(uint32 id) = 0;
  virtual cIJQWinScriptRecordReader* GetAt(uint32 index) = 0;
  virtual cIJQWin* GetWindowByID(uint32 id) = 0;
  virtual cIJQWin* GetWindowAt(uint32 index) = 0;
  virtual void SetOwnsWindows(bool owns) = 0;
  virtual uint32 Count() = 0;
  virtual bool Visit(uint32 iid, JQValueWord argument) = 0;

 protected:
  ~cIJQWinScriptItemList() = default;
};

class cIJQWinScriptItemRouting : public cIJQUnknown {
 public:
  virtual bool UpdateAll(JQValueWord argument) = 0;
  virtual bool HandlePoint(const cJQWinScriptPoint& point, JQValueWord argument) = 0;

 protected:
  ~cIJQWinScriptItemRouting() = default;
};

// An optional source of the images and texts that script values name.
class cIJQWinScriptResourceProvider : public cIJQUnknown {
 public:
  // The image with a reference for the caller, or null.
  virtual cIJQDrawSurface* GetImage(const cJQResourceKey& key) = 0;
  virtual bool GetText(const cJQResourceKey& key, cIJQString& out) = 0;

 protected:
  ~cIJQWinScriptResourceProvider() = default;
};

class cIJQWinScriptMgr : public cIJQUnknown {
 public:
  virtual bool LoadAs(const cJQResourceKey& key, cIJQWin* parent, uint32 id, uint32 iid, void** out) = 0;
  // The top-level window with the ID, with a reference for the caller; null
  // when nothing was loaded.
  virtual cIJQWin* Load(const cJQResourceKey* key, cIJQWin* parent, uint32 id) = 0;
  // The item list of the script (one reference for the caller), or null.
  virtual cIJQWinScriptItemList* ParseText(const cIJQString& text) = 0;
  virtual cIJQWinScriptItemList* ParseFile(const char* path) = 0;
  virtual cIJQWinScriptItemList* ParseResource(const cJQResourceKey& key) = 0;
  virtual cJQTagTokenizer* GetTokenizer() = 0;
  virtual cIJQWinScriptResourceProvider* GetResourceProvider() = 0;
  virtual void SetResourceProvider(cIJQWinScriptResourceProvider* provider) = 0;

 protected:
  ~cIJQWinScriptMgr() = default;
};

class cIJQWinScriptLoader : public cIJQUnknown {
 public:
  // The records of the next script become children of this window.
  virtual bool SetParentWindow(cIJQWin* window) = 0;
  virtual void SetContext(cIJQUnknown* context) = 0;

 protected:
  ~cIJQWinScriptLoader() = default;
};

// The custom script window's own face.
class cIJQWinCustom : public cIJQUnknown {
 public:
  virtual cIJQWin* GetWindow() = 0;

 protected:
  ~cIJQWinCustom() = default;
};

// The script manager service (cached; null when it is not registered).
cIJQWinScriptMgr* JQGetWinScriptMgr();
