#pragma once
// The tables a class reader leaves on a window for the record writer: the
// tree view's names of images, icons and nodes, and the grid's cell, column
// and row records. Each table is one counted object held by a window property
// (a variant of kind object), so it lives exactly as long as the window (or
// until the property is replaced) and nothing but a table of the right kind
// is ever read back as one: readers ask the held object for the table's own
// interface id.
#include <cstddef>
#include <functional>
#include <map>
#include <memory_resource>
#include <string>

#include "framework/core/JQBlockCache.h"
#include "framework/core/JQVariant.h"
#include "ui/window/JQWinIf.h"

// -- Tree view (window properties).
constexpr uint32 kWinPropTreeImageIndex = 0x46C207A5;  // image name -> icon index
constexpr uint32 kWinPropTreeIconName = 0xC6C207C8;    // icon index -> image name
constexpr uint32 kWinPropTreeImagePair = 0x66C20802;   // image name -> {group, instance}
constexpr uint32 kWinPropTreeNodeFont = 0x86C21DA0;    // node name -> font id
constexpr uint32 kWinPropTreeNodeID = 0xE6C21D83;      // node name -> node id
constexpr uint32 kWinPropTreeNodeRecord = 0x26C21E35;  // node id -> node record
// -- Grid (window properties).
constexpr uint32 kWinPropGridCells = 0x287A7136;    // row -> column -> cell record
constexpr uint32 kWinPropGridColumns = 0xC88CCB6D;  // 0 -> column -> {second number, width}
constexpr uint32 kWinPropGridRows = 0xC88CCB6E;     // first row -> 0 -> {last row, height}

// A {group, instance} resource pair.
struct sJQWinScriptPair {
  uint32 group = 0;
  uint32 instance = 0;
  bool operator==(const sJQWinScriptPair&) const = default;
};

// A tree view node as the reader took it from its "node" record.
struct sJQWinScriptNodeRecord {
  std::string name;
  std::string text;
  std::string parent;
  sint32 position = -3;  // -2 first, -3 last, -4 sorted
  std::string iconNames[4];
  sint32 icons[4] = {0, 1, 2, 3};
  uint32 colors[4] = {0, 0, 0, 0};  // native: foreground, background, and the two highlighted
  std::string fontName;
  uint32 fontId = 0;
  bool expanded = false;
  bool selected = false;
};

// A grid cell as the reader took it from its "wingridcell" record.
struct sJQWinScriptGridCell {
  uint32 flags = 0;
  std::string text;       // with flag 0x40000
  sJQWinScriptPair pair;  // without it: the image or text resource
  std::string fontName;   // with flag 0x1000
  uint32 fontId = 0;
  // With flag 0x1000, in their stored order: colour, horizontal alignment,
  // vertical alignment, extra byte, extra word.
  uint32 format[5] = {0, 0, 0, 0, 0};
};

// The two numbers a column or row record keeps beside its key.
struct sJQWinScriptGridLine {
  sint32 first = 0;
  sint32 second = 0;
  bool operator==(const sJQWinScriptGridLine&) const = default;
};

// One ordered table; names are ordered and compared by their bytes (case
// counts, as the tree view compares node names), and looked up by views too. A table is filled once,
// before it is stored, and never loses entries: its nodes come from an arena
// of its own that starts inside the table object (the first few entries cost
// no allocation of their own; more take blocks of growing size) and is freed
// with the table.
template <class Key, class Value, uint32 IID, size_t InlineBytes = 320>
class cJQWinScriptTable final : public cIJQUnknown {
  // A layout makes tables for control after control and frees them together.
  JQ_BLOCK_CACHED(cJQWinScriptTable)

 public:
  static constexpr uint32 kIID = IID;
  using tEntries = std::pmr::map<Key, Value, std::less<>>;

  cJQWinScriptTable() = default;
  cJQWinScriptTable(const cJQWinScriptTable&) = delete;
  cJQWinScriptTable& operator=(const cJQWinScriptTable&) = delete;

  bool QueryInterface(uint32 iid, void** out) override {
    if (!out || (iid != kIIDJQUnknown && iid != IID)) return false;
    *out = static_cast<cIJQUnknown*>(this);
    AddRef();
    return true;
  }
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override {
    if (mnRefCount > 1) return --mnRefCount;
    delete this;
    return 0;
  }

 private:
  alignas(std::max_align_t) std::byte mInline[InlineBytes];
  std::pmr::monotonic_buffer_resource mArena{mInline, sizeof mInline, std::pmr::new_delete_resource()};

 public:
  // Declared after the arena: the entries go before the arena does.
  tEntries entries{&mArena};

 private:
  ~cJQWinScriptTable() = default;
  uint32 mnRefCount = 0;
};

using cJQWinScriptNameIndexTable = cJQWinScriptTable<std::string, sint32, 0x5A7E0601>;
using cJQWinScriptIndexNameTable = cJQWinScriptTable<sint32, std::string, 0x5A7E0602>;
using cJQWinScriptNamePairTable = cJQWinScriptTable<std::string, sJQWinScriptPair, 0x5A7E0603>;
using cJQWinScriptNameFontTable = cJQWinScriptTable<std::string, uint32, 0x5A7E0604>;
using cJQWinScriptNodeRecordTable = cJQWinScriptTable<sint32, sJQWinScriptNodeRecord, 0x5A7E0605, 768>;
// Two-level stores of the grid: outer key -> inner key -> record (the inner
// tables take their nodes from the outer table's arena).
using cJQWinScriptGridCellTable =
    cJQWinScriptTable<sint32, std::pmr::map<sint32, sJQWinScriptGridCell>, 0x5A7E0606, 768>;
using cJQWinScriptGridLineTable =
    cJQWinScriptTable<sint32, std::pmr::map<sint32, sJQWinScriptGridLine>, 0x5A7E0607, 256>;

// Stores the table under the property id (the window's variant holds the
// reference); false without a window or table.
bool JQWinScriptSetTableProperty(cIJQWin* window, uint32 id, cIJQUnknown* table);

// Stores the value under the property id, shared with the other windows that
// hold it; a value with very many holders is first replaced by a new one
// made by make (the holders of the old one keep it).
bool JQWinScriptSetSharedTableValue(cIJQWin* window, uint32 id, cJQVariant*& shared, cJQVariant* (*make)());

// Stores a table of type T without entries under the property id. Tables are
// only filled before they are stored, so one empty table (and the value that
// holds it) serves every window that has none of the table's records.
template <class T>
bool JQWinScriptSetEmptyTableProperty(cIJQWin* window, uint32 id) {
  static cJQVariant* shared = nullptr;
  return JQWinScriptSetSharedTableValue(window, id, shared,
                                        [] { return new cJQVariant(static_cast<cIJQUnknown*>(new T())); });
}

// The table of type T held under the property id, with a reference; null when
// the property is missing or holds anything else.
template <class T>
cJQRefPtr<T> JQWinScriptGetTableProperty(cIJQWin* window, uint32 id) {
  cJQRefPtr<T> out;
  cIJQUnknown* object = nullptr;
  if (!window || !window->GetProperty(id, &object) || !object) return out;
  cJQRefPtr<cIJQUnknown> hold;
  hold.Attach(object);
  void* p = nullptr;
  cJQRefPtr<cIJQVariant> value;
  if (!object->QueryInterface(kIIDJQVariant, &p) || !p) return out;
  value.Attach(static_cast<cIJQVariant*>(p));
  if (value->GetType() != kVarObject) return out;
  void* table = nullptr;
  if (value->QueryObject(T::kIID, &table) && table) out.Attach(static_cast<T*>(static_cast<cIJQUnknown*>(table)));
  return out;
}
