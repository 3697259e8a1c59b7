#pragma once
// The events the graphics classes declare (graphics system, devices, output window; the
// drawing context, render canvas and window host declare a subset): ids, data type ids and
// descriptors, entered in the program-wide attribute-info registry, and the per-class
// descriptor tables of the system, the devices and the output window.
#include "framework/core/JQAttributeInfo.h"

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
