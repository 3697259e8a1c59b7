#pragma once
// Descriptors of attributes and events, the program-wide registry of them and
// the per-class tables attribute objects answer their three attribute-info
// operations from.
//
// A class's table is built once, on its first use: a copy of the table of the
// class below it, then the class's own descriptors (one under an id already
// present replaces it). The lowest table is a copy of the registry taken when
// it is first asked for. A class makes its table with a function-local static,
// which builds the tables below first:
//
//   const cAttributeInfoTable& cMyNode::ClassAttributeInfoTable() {
//     static const cAttributeInfoTable table(SGCompositionTreeInfoTable(), {kMyEventInfo});
//     return table;
//   }
#include <initializer_list>
#include <map>
#include <vector>

#include "framework/core/JQIteratorRange.h"
#include "framework/core/JQTypes.h"

// One descriptor: the id, its name, the index count (1 for events and plain
// attributes, 0 for an indexed attribute whose owner supplies the count), the
// value type id of its value or payload, a category word (3 attributes,
// 2 events) and a last word, both carried unchanged.
struct cAttributeInfo {
  uint32 id = 0;
  const char* name = "";
  uint32 indexCount = 0;
  uint32 valueTypeId = 0;
  uint32 category = 0;
  uint32 lastWord = 0;
};

constexpr uint32 kMsgConnectionChanged = 0x5B51E806;     // "ConnectionChanged"
constexpr uint32 kMsgAttributeInfosUpdated = 0xE9DD42CF;  // "AttributeInfosUpdated"
constexpr uint32 kTypeIdConnectionChangedValue = 0xDB27D6D4;

// The program-wide map from id to descriptor, kept for the whole run. Main
// thread only.
class cJQAttributeInfoRegistry {
 public:
  using tMap = std::map<uint32, cAttributeInfo>;
  // The map; the first call enters "ConnectionChanged" and
  // "AttributeInfosUpdated". A non-zero id enters the descriptor under it
  // (replacing one there).
  static const tMap& Get(uint32 id, const cAttributeInfo& descriptor);
  static const tMap& Get();
};

// One class's descriptors in ascending id order.
class cAttributeInfoTable {
 public:
  cAttributeInfoTable() = default;
  // A copy of `base`, then `own` entered in order.
  cAttributeInfoTable(const cAttributeInfoTable& base, std::initializer_list<cAttributeInfo> own);
  // A copy of the program-wide registry as it is now.
  static cAttributeInfoTable FromRegistry();

  // Inserts or replaces the descriptor under its id.
  void Enter(const cAttributeInfo& info);
  uint32 Count() const { return uint32(mEntries.size()); }
  // The descriptor of an id, or the shared all-zero descriptor.
  const cAttributeInfo& Find(uint32 id) const;
  bool Contains(uint32 id) const;
  // The entries in ascending id order.
  const std::vector<cAttributeInfo>& Entries() const { return mEntries; }
  // A range over a new counted array of the ids, ascending.
  void GetIds(cJQIteratorRange& out) const;

  // The descriptor every failed lookup gives: id 0, empty name, all words 0.
  static const cAttributeInfo& Empty();

 private:
  std::vector<cAttributeInfo> mEntries;  // sorted by id
};

// ---- the tables of the attribute-object families ----

// The base of every attribute object: the registry copy ("ConnectionChanged",
// "AttributeInfosUpdated").
const cAttributeInfoTable& JQAttributeObjectInfoTable();

// Graphics objects: the drawing context and the render canvas add
// "CurrentDeviceEvent"; the window host adds that and four more.
constexpr uint32 kMsgCurrentDeviceEvent = 0xCA7CCBBC;
constexpr uint32 kMsgCurrentDeviceRenderSceneEvent = 0x2B5745F8;
constexpr uint32 kMsgCanvasEvent = 0x1B637474;
constexpr uint32 kMsgMouseEvent = 0x1B637482;
constexpr uint32 kMsgKeyEvent = 0x5B63748B;
const cAttributeInfoTable& JQDrawingContextInfoTable();
const cAttributeInfoTable& JQRenderCanvasInfoTable();
const cAttributeInfoTable& JQWindowHostInfoTable();

// Scene-graph nodes (ids in framework/core/JQNodeIds.h): the object-graph
// table adds "GraphConnChanged" and "SubordinateListChanged"; the
// composition-tree table the two partition state events; the transform table
// the four bone attributes.
const cAttributeInfoTable& SGObjectGraphInfoTable();
const cAttributeInfoTable& SGCompositionTreeInfoTable();
const cAttributeInfoTable& SGTransformInfoTable();
