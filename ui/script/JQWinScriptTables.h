#pragma once
// The tables a class reader leaves on a window so that the record writer can
// give the record back: counted objects held as window properties (typed
// values of kind kVarObject), freed with the window.
//
// - cIJQWinScriptTable: an ordered map from names (byte order) and one from
//   signed ids to a value of two numbers and a text; the tree view keeps its
//   image, icon, font and node names in six of them.
// - cIJQWinScriptGridStore: a two-level ordered store (outer key -> inner key
//   -> record); the grid keeps its cell, column and row records in three.
//
// Readers and writer reach them only through these interfaces: a property
// holding any other object (or a plain number) is not a table.
#include <map>
#include <string>

#include "framework/core/JQString.h"
#include "ui/window/JQWinIf.h"

constexpr uint32 kIIDJQWinScriptTable = 0x5A35E1A1;
constexpr uint32 kIIDJQWinScriptGridStore = 0x5A35E1A2;

// Tree-view tables (window property ids).
constexpr uint32 kWinPropTreeImageIndex = 0x46C207A5;  // image name -> icon index (number)
constexpr uint32 kWinPropTreeIconName = 0xC6C207C8;    // icon index -> image name (text)
constexpr uint32 kWinPropTreeImagePair = 0x66C20802;   // image name -> {group (number), instance (second)}
constexpr uint32 kWinPropTreeNodeFont = 0x86C21DA0;    // node name -> font id (number)
constexpr uint32 kWinPropTreeNodeID = 0xE6C21D83;      // node name -> node id (number)
constexpr uint32 kWinPropTreeNodeRecord = 0x26C21E35;  // node id -> the "node" text as read (text)
// Grid stores (window property ids).
constexpr uint32 kWinPropGridCells = 0x287A7136;    // row -> column -> cell record
constexpr uint32 kWinPropGridColumns = 0xC88CCB6D;  // 0 -> column -> column record
constexpr uint32 kWinPropGridRows = 0xC88CCB6E;     // row -> 0 -> row record

struct sJQWinScriptTableValue {
  sint32 number = 0;
  uint32 second = 0;
  cJQString text;
};

class cIJQWinScriptTable : public cIJQUnknown {
 public:
  virtual const std::map<std::string, sJQWinScriptTableValue>& ByName() = 0;
  virtual const std::map<sint32, sJQWinScriptTableValue>& ById() = 0;
  // Enters or replaces an entry.
  virtual void SetByName(const std::string& name, const sJQWinScriptTableValue& value) = 0;
  virtual void SetById(sint32 id, const sJQWinScriptTableValue& value) = 0;

 protected:
  ~cIJQWinScriptTable() = default;
};

// One record of a grid store (its column and row are the store's keys).
// Cells: flags, the text (flag 0x40000) or the resource pair, and with flag
// 0x1000 the font id and the five format words (colour, horizontal and
// vertical alignment, extra byte, extra word). Columns: the second number and
// the width; rows: the last row and the height.
struct sJQWinGridScriptRecord {
  uint32 flags = 0;
  cJQString text;
  uint32 group = 0;
  uint32 instance = 0;
  uint32 fontId = 0;
  uint32 format[5] = {0, 0, 0, 0, 0};
  sint32 values[2] = {0, 0};
};

class cIJQWinScriptGridStore : public cIJQUnknown {
 public:
  using tInner = std::map<sint32, sJQWinGridScriptRecord>;
  virtual const std::map<sint32, tInner>& Records() = 0;
  // Enters or replaces the record under (outer, inner).
  virtual void Put(sint32 outer, sint32 inner, const sJQWinGridScriptRecord& record) = 0;

 protected:
  ~cIJQWinScriptGridStore() = default;
};

// The table held by the window property (no new one is made; one reference
// for the caller), or null when the property is missing or holds anything
// else.
cIJQWinScriptTable* JQWinScriptGetTable(cIJQWin* window, uint32 id);
cIJQWinScriptGridStore* JQWinScriptGetGridStore(cIJQWin* window, uint32 id);
// The table of the property, made and stored when the property is missing or
// holds something else (one reference for the caller); null without a window.
cIJQWinScriptTable* JQWinScriptMakeTable(cIJQWin* window, uint32 id);
cIJQWinScriptGridStore* JQWinScriptMakeGridStore(cIJQWin* window, uint32 id);
