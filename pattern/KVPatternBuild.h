#pragma once
// The save road: what a pattern editor's save button runs. It checks the
// editor's inputs, asks the user, reads the working image into texture
// images, creates a new package "floor_%lx", "wall_%lx" or
// "terrainPaint_%lx" in the user's Downloads/ folder and writes into it, under
// one new group, the pattern's text list, texture(s), material (floors and
// walls) and catalogue entry; then the catalogue reloads.
//
// A user's pattern is never lost and a failure is never reported as success:
// a change writes the new package first and removes the old one only after
// success; any failure after the package was created removes the package
// again, so nothing partial is left in Downloads/.
#include <functional>
#include <string>

#include "framework/core/JQTypes.h"
#include "pattern/KVPackageRegistry.h"
#include "pattern/KVPatternCatalog.h"
#include "pattern/KVPatternHelpers.h"

class cIKVPersistSystem;

// The messages of the road and their localized texts.
enum eKVPatternMessage : uint32 {
  kPatternMsgFieldsMissing,
  kPatternMsgSaveQuestion,
  kPatternMsgReplaceQuestion,
  kPatternMsgImageNotice,
  kPatternMsgFailureNotice,
};
constexpr uint32 kPatternTextGroup = 0x7FFFBB23;
constexpr uint32 kPatternFailureTextGroup = 0x7F8760BB;
constexpr uint32 kPatternTextType = 0x2026960B;
constexpr uint32 kNoticeDialogScript = 0xBECA0020;
constexpr uint32 kQuestionDialogScript = 0xBECA0021;
struct sKVPatternMessageText {
  uint32 script;  // notice or question dialog
  uint32 group;
  uint16 table, entry;
};
const sKVPatternMessageText& KVPatternMessageText(eKVPatternMessage message);

// Dialog results: 0, 1 or 2 for the three buttons, 4 when the dialog cannot
// be shown. Only 2 confirms.
constexpr sint32 kDialogConfirm = 2;
constexpr sint32 kDialogNotShown = 4;
constexpr uint32 kCursorBusy = 15;
constexpr uint32 kCursorArrow = 1;

// What the editor window offers the road: its modal messages and the cursor.
class cIKVPatternDialogs {
 public:
  virtual ~cIKVPatternDialogs() = default;
  virtual sint32 ShowMessage(eKVPatternMessage message) = 0;
  virtual void SetCursor(uint32 cursor) = 0;
};

// The steps at which the road writes; a gate may refuse one (fault
// injection in tests), which counts as that step failing.
enum eKVPatternWriteStep : uint32 {
  kPatternStepCreatePackage,
  kPatternStepTextList,
  kPatternStepTexture,
  kPatternStepDetailTexture,
  kPatternStepMaterial,
  kPatternStepEntry,
  kPatternStepFlush,
  kPatternStepCount,
};

struct sKVPatternInputs {
  sint32 kind = kEntryKindFloor;  // floor 1, wall 2, terrain paint 6
  // A field that does not exist is not tested.
  bool hasNameField = true, hasPriceField = true, hasDescriptionField = true;
  std::string name, price, description;
  std::string namePlaceholder, pricePlaceholder, descriptionPlaceholder;
  sint32 category = -1;  // floors 9-15 or 17 (16 none), walls 0-7 (8 none)
  sint32 sound = -1;     // floors 0-2, 4-7 (8 none); terrain 0-2
  sint32 tiling = 0;     // floors 1, 2 or 5 (0 none)
  std::string imagePath;  // the working image file (a BMP)
  sint32 editFlag = 0;    // 0 new, 1 change the selected entry, 2 copy it
  cKVPatternCatalogEntry* selectedEntry = nullptr;
};

struct sKVPatternServices {
  cIKVPersistSystem* persist = nullptr;  // null: the framework's
  cIKVPatternCatalog* catalog = nullptr;
  cIKVPackageRegistry* registry = nullptr;  // null: the registered service
  cIKVPatternDialogs* dialogs = nullptr;
  std::function<bool(eKVPatternWriteStep)> writeGate;
  // Fresh unique 32-bit ids (package number, entry guid and entry instance);
  // unset: the framework COM object's, which hands out a batch once a second.
  std::function<bool(uint32* out, uint32 count)> uniqueIds;
  // New identifiers for the group; unset: cKVGuid::Create.
  std::function<bool(cKVGuid& out)> newGuid;
};

// What a successful build made.
struct sKVPatternResult {
  std::string packageName;  // "floor_1a2b" …
  std::string packagePath;
  std::string baseName;  // B: "##0x7f......!floor_1a2b"
  uint32 group = 0;
  bool oldPackageRemoved = false;  // a change: the replaced pattern's package is gone
};

// The group of a pattern's resources made from an identifier: CRC-24 of its
// text (lower-cased) OR 0x7F000000.
uint32 KVGroupFromGuid(const cKVGuid& guid);

bool KVBuildPattern(const sKVPatternInputs& inputs, sKVPatternServices& services, sKVPatternResult* result = nullptr);

// The price as typed, read as a decimal integer: leading blanks and one '+'
// allowed, digits up to the first other character; false for no digits or a
// value above 2^32-1.
bool KVParsePrice(const std::string& text, uint32& out);

