/*
 * Keeps one descriptor for each graphics event and builds the class tables from them. The registry
 * and the class tables both draw on the same array, so an event's id, name and data type are
 * written once. Each class table is built on its first request and then shared for the rest of the
 * program.
 */
#include "graphics/JQGraphic4Events.h"

namespace {

// Being constexpr, it lets the array below be filled at compile time, so the descriptors are ready
// even for calls made during static initialisation.
constexpr cAttributeInfo Event(uint32 id, const char* name, uint32 type, uint32 category = 2) {
  return {id, name, 1, type, category, 4};
}

const cAttributeInfo kEvents[] = {
    Event(kMsgCurrentDeviceEvent, "CurrentDeviceEvent", kTypeIdDeviceEventData),
    Event(kMsgCurrentDeviceRenderSceneEvent, "CurrentDeviceRenderSceneEvent", kTypeIdRenderSceneEventData),
    Event(kMsgDevicesChanged, "DevicesChanged", kTypeIdNoEventData),
    Event(kMsgCanvasEvent, "CanvasEvent", kTypeIdCanvasEventData),
    Event(kMsgCanvasSizeMoveEvent, "CanvasSizeMoveEvent", kTypeIdCanvasSizeMoveEventData),
    Event(kMsgCanvasCloseEvent, "CanvasCloseEvent", kTypeIdNoEventData, 1),
    Event(kMsgMouseEvent, "MouseEvent", kTypeIdMouseEventData),
    Event(kMsgKeyEvent, "KeyEvent", kTypeIdKeyEventData),
    Event(kMsgPostedMsgEvent, "PostedMsgEvent", kTypeIdPostedMsgEventData),
    Event(kMsgDeviceEvent, "DeviceEvent", kTypeIdDeviceEventData),
    Event(kMsgDeviceRenderSceneEvent, "DeviceRenderSceneEvent", kTypeIdRenderSceneEventData),
};

// The base table plus the class's own events.
cAttributeInfoTable ClassTable(std::initializer_list<uint32> ids) {
  // Registration comes before the table is built, so a class table can be requested before the
  // director exists.
  JQGraphic4RegisterEventInfos();
  // A copy, so the events entered below do not reach the shared base table.
  cAttributeInfoTable table = JQAttributeObjectInfoTable();
  for (uint32 id : ids) table.Enter(JQGraphic4EventInfo(id));
  return table;
}

}  // namespace

// A linear search over eleven entries. The reference points to static storage, so callers may keep
// it.
const cAttributeInfo& JQGraphic4EventInfo(uint32 eventId) {
  for (const cAttributeInfo& e : kEvents)
    if (e.id == eventId) return e;
  return cAttributeInfoTable::Empty();
}

void JQGraphic4RegisterEventInfos() {
  // The static's initialiser runs once, even with several threads calling; later calls find it
  // done and return.
  static const bool done = [] {
    JQAttributeObjectInfoTable();  // the base table stays the registry's first two entries
    for (const cAttributeInfo& e : kEvents) cJQAttributeInfoRegistry::Get(e.id, e);
    return true;
  }();
  (void)done;
}

const cAttributeInfoTable& JQGraphic4SystemInfoTable() {
  static const cAttributeInfoTable table =
      ClassTable({kMsgCurrentDeviceEvent, kMsgCurrentDeviceRenderSceneEvent, kMsgDevicesChanged, kMsgCanvasEvent,
                  kMsgCanvasSizeMoveEvent, kMsgDeviceEvent, kMsgDeviceRenderSceneEvent});
  return table;
}

const cAttributeInfoTable& JQGraphic4DeviceInfoTable() {
  static const cAttributeInfoTable table =
      ClassTable({kMsgDeviceEvent, kMsgDeviceRenderSceneEvent, kMsgCanvasEvent, kMsgCanvasSizeMoveEvent});
  return table;
}

// Of the three class tables, this one alone has the close, mouse, key and posted-message events.
const cAttributeInfoTable& JQGraphic4OutputWindowInfoTable() {
  static const cAttributeInfoTable table = ClassTable({kMsgCanvasEvent, kMsgCanvasSizeMoveEvent, kMsgCanvasCloseEvent,
                                                       kMsgMouseEvent, kMsgKeyEvent, kMsgPostedMsgEvent});
  return table;
}
