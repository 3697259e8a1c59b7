#pragma once
// The events the graphics classes declare (graphics system, devices, output window; the
// drawing context, render canvas and window host declare a subset): ids, data type ids and
// descriptors, entered in the program-wide attribute-info registry, and the per-class
// descriptor tables of the system, the devices and the output window.
#include "framework/core/JQAttributeInfo.h"
#include "framework/core/JQAttributeValue.h"

// Event ids (kMsgCurrentDeviceEvent, kMsgCurrentDeviceRenderSceneEvent, kMsgCanvasEvent,
// kMsgMouseEvent and kMsgKeyEvent come with the attribute-info tables).
constexpr uint32 kMsgDevicesChanged = 0x1BF6E8A1;
constexpr uint32 kMsgCanvasSizeMoveEvent = 0x3B6DECD1;
constexpr uint32 kMsgCanvasCloseEvent = 0xED016522;
constexpr uint32 kMsgPostedMsgEvent = 0x278FDC1F;
constexpr uint32 kMsgDeviceEvent = 0x9B6C3E15;
constexpr uint32 kMsgDeviceRenderSceneEvent = 0xEB573DB7;

// Data type ids of their records.
constexpr uint32 kTypeIdDeviceEventData = 0x3B6C3E0A;       // "DeviceEvent", "CurrentDeviceEvent"
constexpr uint32 kTypeIdRenderSceneEventData = 0xCB573DA1;  // the two render-scene events
constexpr uint32 kTypeIdNoEventData = 0x7B256782;           // "DevicesChanged", "CanvasCloseEvent"
constexpr uint32 kTypeIdCanvasEventData = 0x7B637514;
constexpr uint32 kTypeIdCanvasSizeMoveEventData = 0xFB6DEC65;
constexpr uint32 kTypeIdMouseEventData = 0xFB637610;
constexpr uint32 kTypeIdKeyEventData = 0x1B6377B0;
constexpr uint32 kTypeIdPostedMsgEventData = 0x7B22DD0F;

// The descriptor of a graphics event ({id, name, 1, data type id, 2, 4}; the close query
// has 1 in its category word); the all-zero descriptor for another id.
const cAttributeInfo& JQGraphic4EventInfo(uint32 eventId);

// Enters every graphics event's descriptor in the attribute-info registry (once; the base
// table of attribute objects is taken first, so it keeps only the base's two events).
void JQGraphic4RegisterEventInfos();

// Class tables: the base's two events plus
// - graphics system: "CurrentDeviceEvent", "CurrentDeviceRenderSceneEvent", "DevicesChanged",
//   "CanvasEvent", "CanvasSizeMoveEvent", "DeviceEvent", "DeviceRenderSceneEvent";
// - device: "DeviceEvent", "DeviceRenderSceneEvent", "CanvasEvent", "CanvasSizeMoveEvent";
// - output window: "CanvasEvent", "CanvasSizeMoveEvent", "CanvasCloseEvent", "MouseEvent",
//   "KeyEvent", "PostedMsgEvent".
const cAttributeInfoTable& JQGraphic4SystemInfoTable();
const cAttributeInfoTable& JQGraphic4DeviceInfoTable();
const cAttributeInfoTable& JQGraphic4OutputWindowInfoTable();

// ---- Event records ----

// An event record: the fields of one event kind behind the attribute-value protocol.
template <uint32 TypeId, class Fields>
class tJQGraphic4EventData : public cAttributeValue {
 public:
  tJQGraphic4EventData() = default;
  explicit tJQGraphic4EventData(const Fields& f) : data(f) {}
  bool Assign(const cAttributeValue& other) override {
    if (other.GetTypeId() != TypeId) return false;
    data = static_cast<const tJQGraphic4EventData&>(other).data;
    return true;
  }
  uint32 GetTypeId() const override { return TypeId; }
  uint32 GetObjectSize() const override { return sizeof(tJQGraphic4EventData); }
  uint32 GetDataSize() const override { return sizeof(Fields); }
  cAttributeValue* CloneInto(void* memory) override { return JQCloneAttributeValueInto(this, memory); }

  Fields data{};
};

struct sJQKindEvent {
  sint32 kind;
};
// Client area in screen coordinates and the size-move flags (0x1 moved, 0x2 sized,
// 0x4 maximised, 0x8 minimised, 0x10 inside a move or size loop, 0x20 loop ended).
struct sJQSizeMoveEvent {
  sint32 left, top, right, bottom;
  sint32 flags;
};
// Mouse kinds 7-9 button down (left, right, middle), 10-12 up, 13 move, 14 wheel, 20 left
// the window; modifiers 0x1 Shift, 0x2 Ctrl, 0x4 Alt, 0x10/0x20/0x40 left/right/middle button.
struct sJQMouseEvent {
  sint32 kind, x, y, modifiers;
  uint32 doubleClick;
  sint32 wheelDelta;
  float wheelAmount;
};
// Key kinds 4 character (code: one UTF-8 byte as a signed 8-bit value), 5 down, 6 up.
struct sJQKeyEvent {
  sint32 kind, code, repeat, modifiers;
};
struct sJQPostedMsgEvent {
  sint32 value;
};

using cJQGraphic4CanvasEventData = tJQGraphic4EventData<kTypeIdCanvasEventData, sJQKindEvent>;
using cJQGraphic4SizeMoveEventData = tJQGraphic4EventData<kTypeIdCanvasSizeMoveEventData, sJQSizeMoveEvent>;
using cJQGraphic4MouseEventData = tJQGraphic4EventData<kTypeIdMouseEventData, sJQMouseEvent>;
using cJQGraphic4KeyEventData = tJQGraphic4EventData<kTypeIdKeyEventData, sJQKeyEvent>;
using cJQGraphic4PostedMsgEventData = tJQGraphic4EventData<kTypeIdPostedMsgEventData, sJQPostedMsgEvent>;
// "DeviceEvent" / "CurrentDeviceEvent" and the two render-scene events: one kind each.
using cJQGraphic4DeviceEventData = tJQGraphic4EventData<kTypeIdDeviceEventData, sJQKindEvent>;
using cJQGraphic4RenderSceneEventData = tJQGraphic4EventData<kTypeIdRenderSceneEventData, sJQKindEvent>;
