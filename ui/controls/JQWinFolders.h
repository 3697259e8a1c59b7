#pragma once
// cJQWinFolders: the multi-row tab strip (class kJQWinFoldersClassID, script
// "JQWinFolders", interface cIJQWinFolders). Folders (a text and a value
// each) are dealt round robin into as many rows (cJQWinFolderRow children)
// as the width needs; each row's tabs are stretched to fill it. The first
// row of the list is the selected one and sits at the bottom, next to the
// page the owner shows; the others are stacked above it, each overlapping
// the one above by 4 pixels. A click selects a tab, brings its row to the
// bottom and sends the owner Command {kFoldersNotifySelect, window ID}.
#include <string>
#include <vector>

#include "framework/core/JQString.h"
#include "ui/controls/JQWinControlsIf.h"
#include "ui/window/JQWin.h"

constexpr uint32 kIIDJQWinFolders = 0xA13351B8;
constexpr uint32 kIIDJQWinFolderRow = 0xA13351A3;
constexpr uint32 kFoldersNotifySelect = 0xE87111BE;
// The control manager's tab image: left half normal tab, right half selected.
constexpr uint32 kFolderTabImage = 0xE8963EDF;

// A folder, or a tab of a row (positions within the row).
struct sJQFolder {
  cJQString text;
  sint32 startX = 0;
  sint32 reserved = 0;
  sint32 endX = 0;
  sint32 height = 0;
  uint32 value = 0;
};

class cIJQWinFolderRow : public cIJQUnknown {
 public:
  virtual bool CanFit(const cIJQString& text) = 0;
  virtual bool AddTab(const cIJQString& text, uint32 value) = 0;
  virtual void Justify() = 0;
  virtual void SetFont(cIJQFont* font) = 0;
  virtual void Deselect() = 0;
  virtual sint32 GetSelected() = 0;
  virtual bool GetSelectedText(cIJQString* out) = 0;
  virtual bool GetSelectedValue(uint32* out) = 0;
  virtual bool SelectByValue(uint32 value) = 0;
  virtual bool SelectByText(const cIJQString& text) = 0;

 protected:
  ~cIJQWinFolderRow() = default;
};

class cIJQWinFolders : public cIJQUnknown {
 public:
  virtual cIJQWin* GetWindow() = 0;
  virtual void AddFolder(const cIJQString& text, uint32 value) = 0;
  virtual void InsertFolder(uint32 index, const cIJQString& text, uint32 value) = 0;
  virtual bool SelectFolderByValue(uint32 value) = 0;
  virtual bool SelectFolderByText(const cIJQString& text) = 0;
  virtual void RemoveFolders(uint32 first, uint32 count) = 0;
  virtual void ClearFolders() = 0;
  virtual bool GetSelectedText(cIJQString* out) = 0;
  virtual bool GetSelectedValue(uint32* out) = 0;
  virtual void SetFont(cIJQFont* font) = 0;
  virtual bool GetFontID(uint32* out) = 0;
  virtual void SetFontID(uint32 id) = 0;
  virtual void SetTabImage(cIJQDrawSurface* image) = 0;
  virtual cIJQDrawSurface* GetTabImage() = 0;  // no reference added
  virtual bool Layout() = 0;
  virtual bool GetFolderCount(uint32* out) = 0;
  virtual bool GetFolder(uint32 index, cIJQString* text, uint32* value) = 0;
  virtual bool GetFolderText(uint32 index, cIJQString* text) = 0;

 protected:
  ~cIJQWinFolders() = default;
};

// Cap width of a tab image half: max(half / 8, 4).
inline sint32 JQFolderCapWidth(sint32 halfWidth) { return halfWidth / 8 > 4 ? halfWidth / 8 : 4; }

class cJQWinFolderRow : public cJQWin, public cIJQWinFolderRow {
 public:
  cJQWinFolderRow() = default;
  ~cJQWinFolderRow() override;

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cJQWin::AddRef(); }
  uint32 Release() override { return cJQWin::Release(); }

  bool CanFit(const cIJQString& text) override;
  bool AddTab(const cIJQString& text, uint32 value) override;
  void Justify() override;
  void SetFont(cIJQFont* font) override;
  void Deselect() override { mnSelected = -1; }
  sint32 GetSelected() override { return mnSelected; }
  bool GetSelectedText(cIJQString* out) override;
  bool GetSelectedValue(uint32* out) override;
  bool SelectByValue(uint32 value) override;
  bool SelectByText(const cIJQString& text) override;

  bool Create() override;
  bool Destroy() override;
  bool Draw() override;
  bool OnMouseDownL(sint32 x, sint32 y, uint32 modifiers) override;

  void SetTabImage(cIJQDrawSurface* image);
  // The width a tab of the text needs in this row's font.
  sint32 TabWidth(const cIJQString& text);
  sint32 UsedWidth() const { return mTabs.empty() ? 0 : mTabs.back().endX; }
  const std::vector<sJQFolder>& GetTabs() const { return mTabs; }

 private:
  void DrawTab(const sJQFolder& tab, bool selected, bool first, bool last);

  cIJQDrawSurface* mpImage = nullptr;  // counted
  sint32 mnHalfWidth = 0;
  sint32 mnRowHeight = 0;
  sint32 mnCapBase = 5;
  std::vector<sJQFolder> mTabs;
  cIJQFont* mpFont = nullptr;  // counted
  sint32 mnSelected = -1;
};

class cJQWinFolders : public cJQWin, public cIJQWinFolders {
 public:
  cJQWinFolders();
  ~cJQWinFolders() override;

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cJQWin::AddRef(); }
  uint32 Release() override { return cJQWin::Release(); }

  cIJQWin* GetWindow() override { return this; }
  void AddFolder(const cIJQString& text, uint32 value) override;
  void InsertFolder(uint32 index, const cIJQString& text, uint32 value) override;
  bool SelectFolderByValue(uint32 value) override;
  bool SelectFolderByText(const cIJQString& text) override;
  void RemoveFolders(uint32 first, uint32 count) override;
  void ClearFolders() override;
  bool GetSelectedText(cIJQString* out) override;
  bool GetSelectedValue(uint32* out) override;
  void SetFont(cIJQFont* font) override;
  bool GetFontID(uint32* out) override;
  void SetFontID(uint32 id) override;
  void SetTabImage(cIJQDrawSurface* image) override;
  cIJQDrawSurface* GetTabImage() override { return mpImage; }
  bool Layout() override;
  bool GetFolderCount(uint32* out) override;
  bool GetFolder(uint32 index, cIJQString* text, uint32* value) override;
  bool GetFolderText(uint32 index, cIJQString* text) override;

  bool Create() override;
  bool Destroy() override;
  bool Draw() override;
  bool OnMouseDownL(sint32 x, sint32 y, uint32 modifiers) override;

  // -- For tests: the rows in list order (the first is the selected one).
  const std::vector<cJQWinFolderRow*>& GetRows() const { return mRows; }
  sint32 GetRowHeight() const { return mnRowHeight; }
  bool IsLayoutNeeded() const { return mbLayoutNeeded; }

 private:
  cJQWinFolderRow* MakeRow(bool sortable);
  void RemoveRows();
  void DeselectRows();
  // Rows placed bottom (first) to top (last) and stacked front to back.
  void Arrange();
  void MoveRowToFront(size_t index);
  bool SelectWith(bool (*match)(cJQWinFolderRow*, const void*), const void* key);

  std::vector<sJQFolder> mFolders;
  std::vector<cJQWinFolderRow*> mRows;  // counted
  uint32 mnFontID = 0;
  cIJQFont* mpFont = nullptr;           // counted
  cIJQDrawSurface* mpImage = nullptr;   // counted
  sint32 mnHalfWidth = 0;
  sint32 mnRowHeight = 0;
  bool mbLayoutNeeded = true;
  sint32 mnRowCount = 0;
};

cIJQUnknown* JQNewWinFolders();
