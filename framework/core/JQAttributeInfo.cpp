/*
 * Keeps attribute and event descriptors in one program-wide map and builds from it the sorted
 * tables that attribute objects look ids up in. Each class table starts as a copy of the table
 * below it, and the lowest one copies the map, so data flows one way and only at a table's first
 * use. An entry added to the map after that copy reaches none of the tables here. Lookups are
 * binary searches, which makes ascending id order the rule every insertion has to keep.
 */
#include "framework/core/JQAttributeInfo.h"

#include <algorithm>

#include "framework/core/JQAttributeValue.h"
#include "framework/core/JQNodeIds.h"

namespace {

cJQAttributeInfoRegistry::tMap& RegistryMap() {
  // Never destroyed: tables and objects may ask during static destruction.
  static cJQAttributeInfoRegistry::tMap* map = [] {
    auto* m = new cJQAttributeInfoRegistry::tMap();
    (*m)[kMsgConnectionChanged] = {kMsgConnectionChanged, "ConnectionChanged", 1, kTypeIdConnectionChangedValue, 2, 4};
    (*m)[kMsgAttributeInfosUpdated] = {kMsgAttributeInfosUpdated, "AttributeInfosUpdated", 1,
                                       kTypeIdAttributeValueNone, 2, 12};
    return m;
  }();
  return *map;
}

constexpr cAttributeInfo Event(uint32 id, const char* name, uint32 valueType, uint32 lastWord) {
  return {id, name, 1, valueType, 2, lastWord};
}

constexpr cAttributeInfo Attribute(uint32 id, const char* name, uint32 valueType) {
  return {id, name, 1, valueType, 3, 12};
}

// Event is constexpr and its arguments are constants, so this needs no run-time initialisation and
// is ready even when a table is built during another file's static initialisation.
const cAttributeInfo kCurrentDeviceEvent = Event(kMsgCurrentDeviceEvent, "CurrentDeviceEvent", 0x3B6C3E0A, 4);

}  // namespace

const cJQAttributeInfoRegistry::tMap& cJQAttributeInfoRegistry::Get(uint32 id, const cAttributeInfo& descriptor) {
  tMap& map = RegistryMap();
  // The descriptor's own id must equal the key: the map sorts by key, but the tables copied from
  // it search by the descriptor's id.
  if (id != 0) map[id] = descriptor;
  return map;
}

const cJQAttributeInfoRegistry::tMap& cJQAttributeInfoRegistry::Get() { return RegistryMap(); }

cAttributeInfoTable::cAttributeInfoTable(const cAttributeInfoTable& base, std::initializer_list<cAttributeInfo> own)
    : mEntries(base.mEntries) {
  for (const cAttributeInfo& info : own) Enter(info);
}

cAttributeInfoTable cAttributeInfoTable::FromRegistry() {
  cAttributeInfoTable table;
  // Appending is enough because the map iterates in ascending key order.
  for (const auto& [id, info] : cJQAttributeInfoRegistry::Get()) table.mEntries.push_back(info);
  return table;
}

void cAttributeInfoTable::Enter(const cAttributeInfo& info) {
  auto it = std::lower_bound(mEntries.begin(), mEntries.end(), info.id,
                             [](const cAttributeInfo& e, uint32 id) { return e.id < id; });
  // The search stops at the first id not below the new one. With ids 10 and 20, entering 15
  // inserts before 20, while entering 20 overwrites that entry and keeps the count.
  if (it != mEntries.end() && it->id == info.id)
    *it = info;
  else
    mEntries.insert(it, info);
}

// The reference points into the vector, so a later Enter on the same table can invalidate it.
const cAttributeInfo& cAttributeInfoTable::Find(uint32 id) const {
  auto it = std::lower_bound(mEntries.begin(), mEntries.end(), id,
                             [](const cAttributeInfo& e, uint32 key) { return e.id < key; });
  if (it != mEntries.end() && it->id == id) return *it;
  return Empty();
}

// Compares addresses rather than contents, which works because a failed Find returns the one
// static object from Empty.
bool cAttributeInfoTable::Contains(uint32 id) const { return &Find(id) != &Empty(); }

void cAttributeInfoTable::GetIds(cJQIteratorRange& out) const {
  std::vector<uint32> ids;
  ids.reserve(mEntries.size());
  for (const cAttributeInfo& info : mEntries) ids.push_back(info.id);
  JQMakeValueRange(std::move(ids), out);
}

const cAttributeInfo& cAttributeInfoTable::Empty() {
  static const cAttributeInfo empty;
  return empty;
}

const cAttributeInfoTable& JQAttributeObjectInfoTable() {
  static const cAttributeInfoTable table = cAttributeInfoTable::FromRegistry();
  return table;
}

const cAttributeInfoTable& JQDrawingContextInfoTable() {
  static const cAttributeInfoTable table(JQAttributeObjectInfoTable(), {kCurrentDeviceEvent});
  return table;
}

const cAttributeInfoTable& JQRenderCanvasInfoTable() {
  static const cAttributeInfoTable table(JQAttributeObjectInfoTable(), {kCurrentDeviceEvent});
  return table;
}

const cAttributeInfoTable& JQWindowHostInfoTable() {
  // The list need not be sorted, since Enter places each entry: 0xCA7CCBBC comes first here but
  // ends up after 0x1B637474.
  static const cAttributeInfoTable table(
      JQAttributeObjectInfoTable(),
      {kCurrentDeviceEvent, Event(kMsgCurrentDeviceRenderSceneEvent, "CurrentDeviceRenderSceneEvent", 0xCB573DA1, 4),
       Event(kMsgCanvasEvent, "CanvasEvent", 0x7B637514, 4), Event(kMsgMouseEvent, "MouseEvent", 0xFB637610, 4),
       Event(kMsgKeyEvent, "KeyEvent", 0x1B6377B0, 4)});
  return table;
}

const cAttributeInfoTable& SGObjectGraphInfoTable() {
  static const cAttributeInfoTable table(
      JQAttributeObjectInfoTable(),
      {Event(kMsgGraphConnChanged, "GraphConnChanged", kTypeIdGraphConnChangedValue, 12),
       Event(kMsgSubordinateListChanged, "SubordinateListChanged", kTypeIdSubordinateListChangedValue, 4)});
  return table;
}

const cAttributeInfoTable& SGCompositionTreeInfoTable() {
  static const cAttributeInfoTable table(
      SGObjectGraphInfoTable(),
      {Event(kMsgPartitioningUpdateReqStateChanged, "PartitioningUpdateReqStateChanged", kTypeIdAttributeValueNone, 12),
       Event(kMsgIncludeInPartitionStateChanged, "IncludeInPartitionStateChanged", kTypeIdAttributeValueNone, 12)});
  return table;
}

const cAttributeInfoTable& SGTransformInfoTable() {
  // Initialising this table first builds the composition-tree, object-graph and base tables, if
  // they don't exist yet.
  static const cAttributeInfoTable table(
      SGCompositionTreeInfoTable(),
      {Attribute(kBoneID, "BoneID", kTypeIdAttributeValueInt), Attribute(kBoneTranslation, "BoneTranslation", kTypeIdAttributeValueF3),
       Attribute(kBoneOrientation, "BoneOrientation", kTypeIdAttributeValueQuaternion),
       Attribute(kBoneTransform, "BoneTransform", kTypeIdAttributeValueRigidTransform)});
  return table;
}
