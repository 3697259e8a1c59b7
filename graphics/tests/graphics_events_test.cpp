/*
 * Checks the event descriptors the graphics layer registers and the per-class tables that list
 * them. Registration runs first, then each descriptor is looked up by id and compared field by
 * field. The class tables are then checked for their contents, for misses, and for agreement
 * between the window host and the output window.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graphics/JQGraphic4Events.h"

namespace {

// Keeps the table's order, so comparing the result with a list also checks the sequence of
// entries.
std::vector<std::string> Names(const cAttributeInfoTable& t) {
  std::vector<std::string> out;
  for (const cAttributeInfo& e : t.Entries()) out.push_back(e.name);
  return out;
}

TEST(GraphicsEvents, DescriptorsInTheRegistry) {
  JQGraphic4RegisterEventInfos();
  // Ids are the unique key here, not value types: CurrentDeviceEvent and DeviceEvent share
  // 0x3B6C3E0A, for example. CanvasCloseEvent is the one row with category 1.
  const struct {
    uint32 id;
    const char* name;
    uint32 type;
    uint32 category;
  } cases[] = {
      {0xCA7CCBBC, "CurrentDeviceEvent", 0x3B6C3E0A, 2},
      {0x2B5745F8, "CurrentDeviceRenderSceneEvent", 0xCB573DA1, 2},
      {0x1BF6E8A1, "DevicesChanged", 0x7B256782, 2},
      {0x1B637474, "CanvasEvent", 0x7B637514, 2},
      {0x3B6DECD1, "CanvasSizeMoveEvent", 0xFB6DEC65, 2},
      {0xED016522, "CanvasCloseEvent", 0x7B256782, 1},
      {0x1B637482, "MouseEvent", 0xFB637610, 2},
      {0x5B63748B, "KeyEvent", 0x1B6377B0, 2},
      {0x278FDC1F, "PostedMsgEvent", 0x7B22DD0F, 2},
      {0x9B6C3E15, "DeviceEvent", 0x3B6C3E0A, 2},
      {0xEB573DB7, "DeviceRenderSceneEvent", 0xCB573DA1, 2},
  };
  const cJQAttributeInfoRegistry::tMap& registry = cJQAttributeInfoRegistry::Get();
  for (const auto& c : cases) {
    auto it = registry.find(c.id);
    // Fatal on purpose, because the lines below dereference the iterator.
    ASSERT_NE(it, registry.end()) << c.name;
    EXPECT_STREQ(it->second.name, c.name);
    EXPECT_EQ(it->second.id, c.id);
    EXPECT_EQ(it->second.indexCount, 1u) << c.name;
    EXPECT_EQ(it->second.valueTypeId, c.type) << c.name;
    EXPECT_EQ(it->second.category, c.category) << c.name;
    EXPECT_EQ(it->second.lastWord, 4u) << c.name;
    // Compares addresses: a known id must not resolve to the shared empty entry.
    EXPECT_EQ(&JQGraphic4EventInfo(c.id) == &cAttributeInfoTable::Empty(), false);
  }
  // An unregistered id yields a descriptor whose id is 0, so callers can test for a miss without a
  // null check.
  EXPECT_EQ(JQGraphic4EventInfo(0x12345678).id, 0u);
  // The base table of every attribute object keeps only its own two events.
  EXPECT_EQ(JQAttributeObjectInfoTable().Count(), 2u);
}

TEST(GraphicsEvents, ClassTables) {
  EXPECT_EQ(Names(JQGraphic4OutputWindowInfoTable()),
            (std::vector<std::string>{"CanvasEvent", "MouseEvent", "PostedMsgEvent", "CanvasSizeMoveEvent",
                                      "ConnectionChanged", "KeyEvent", "AttributeInfosUpdated", "CanvasCloseEvent"}));
  EXPECT_EQ(JQGraphic4SystemInfoTable().Count(), 9u);
  EXPECT_TRUE(JQGraphic4SystemInfoTable().Contains(kMsgDevicesChanged));
  EXPECT_FALSE(JQGraphic4SystemInfoTable().Contains(kMsgMouseEvent));
  EXPECT_EQ(JQGraphic4DeviceInfoTable().Count(), 6u);
  EXPECT_EQ(JQGraphic4DeviceInfoTable().Find(kMsgDeviceRenderSceneEvent).valueTypeId, 0xCB573DA1u);
  // Key events are not in the device table, and a miss in a class table also reads as id 0.
  EXPECT_EQ(JQGraphic4DeviceInfoTable().Find(kMsgKeyEvent).id, 0u);
  // The window host's descriptors agree with the output window's own.
  for (uint32 id : {kMsgCanvasEvent, kMsgMouseEvent, kMsgKeyEvent}) {
    const cAttributeInfo& a = JQWindowHostInfoTable().Find(id);
    const cAttributeInfo& b = JQGraphic4OutputWindowInfoTable().Find(id);
    EXPECT_STREQ(a.name, b.name);
    EXPECT_EQ(a.valueTypeId, b.valueTypeId);
    EXPECT_EQ(a.lastWord, b.lastWord);
  }
}

}  // namespace
