#pragma once
// cJQWinLegacyFormat: one window record of a UI script (the class of the
// "LEGACY" tag). Reading the record makes the window of the named class,
// applies the class keys and the generic keys around the window's Create and
// attaches the window to its parent; afterwards the record stays in the
// script's item list, owning its window until told otherwise. Every record
// holds a reference to the shared keyword dictionary.
#include "framework/core/JQBlockCache.h"
#include "framework/core/JQUnknown.h"
#include "ui/script/JQWinScriptIf.h"

class cJQWinLegacyFormat final : public cIJQWinScriptRecordReader,
                                 public cIJQWinScriptItemPlacement,
                                 public cIJQWinScriptItem {
  // A layout makes one record per window and frees them all together.
  JQ_BLOCK_CACHED(cJQWinLegacyFormat)

 public:
  cJQWinLegacyFormat();
  ~cJQWinLegacyFormat();
  cJQWinLegacyFormat(const cJQWinLegacyFormat&) = delete;
  cJQWinLegacyFormat& operator=(const cJQWinLegacyFormat&) = delete;

  // 1 and the reader id: the reader face; the placement and item ids.
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override;

  bool ReadRecord(const JQTagAttributeList& attributes) override;
  // The same over the record's attributes read in place (as the script
  // manager hands them from the tokenizer).
  bool ReadRecordViews(const JQTagAttributeViews& attributes);
  cJQTagAttributeMap* GetDictionary() override { return mpDictionary; }
  uint32 GetID() override;
  void SetID(uint32 id) override;
  void SetOwnsWindow(bool owns) override { mbOwnsWindow = owns; }
  bool Visit(cIJQWinScriptItemList*, uint32, uint32, JQValueWord) override { return true; }
  void SetParentItem(cIJQUnknown* record) override;

  bool Update(JQValueWord) override { return true; }
  bool SetArea(const cJQRect& area) override;
  bool GetArea(cJQRect* out) override;
  bool HandlePoint(const cJQWinScriptPoint&, JQValueWord) override { return true; }

  cIJQWin* GetWindow() override { return mpWindow; }
  void SetWindow(cIJQWin* window) override;
  void SetContext(cIJQUnknown* context) override;
  // The window as one record (JQWinScriptWriter.cpp); false without a window,
  // and `out` is then left alone.
  bool Write(cIJQString& out) override;

  bool OwnsWindow() const { return mbOwnsWindow; }
  cIJQWin* GetParentWindow() const { return mpParentWindow; }

 private:
  uint32 mnRefCount = 0;
  cIJQWin* mpWindow = nullptr;        // counted
  cIJQWin* mpParentWindow = nullptr;  // counted
  cIJQUnknown* mpContext = nullptr;   // counted
  bool mbOwnsWindow = false;
  cJQTagAttributeMap* mpDictionary = nullptr;  // one of the shared table's references
};

// The class factory of kJQWinLegacyFormatClassID.
cIJQUnknown* JQNewWinLegacyFormat();

// Makes an object of a class through the framework's object factory.
bool JQWinScriptCreateObject(uint32 clsid, uint32 iid, void** out);
