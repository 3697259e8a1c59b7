#pragma once
// The named texts shared by the pattern screens, editors, the exchange-package
// export and the import: category and sound words, package types and item
// kinds, and the projects folder. Indexes follow the stored category scale:
// walls 0-8, floors 9-17; floor sounds are index - 18, terrain sounds index - 26.
#include "framework/core/JQString.h"

extern const cJQString kWallCategoryBrick, kWallCategoryMasonry, kWallCategorySiding, kWallCategoryPoured,
    kWallCategoryPaint, kWallCategoryWallpaper, kWallCategoryTile, kWallCategoryPaneling, kWallCategoryAll;
extern const cJQString kFloorCategoryStone, kFloorCategoryWood, kFloorCategoryTile, kFloorCategoryBrick,
    kFloorCategoryCarpet, kFloorCategoryLino, kFloorCategoryPoured, kFloorCategoryAll, kFloorCategoryOther;
extern const cJQString kFloorSoundWood, kFloorSoundLino, kFloorSoundCarpet, kFloorSoundGrass, kFloorSoundCement,
    kFloorSoundWoodDeck, kFloorSoundGravel, kFloorSoundMarble;
extern const cJQString kTerrainSoundGrass, kTerrainSoundDirt, kTerrainSoundGravel;
extern const cJQString kExchangePackageExtension, kPackageTypeWall, kPackageTypeFloor, kPackageTypeTerrainPaint,
    kPackageItemWallPattern, kPackageItemFloorPattern, kPackageItemTerrainPaint, kProjectsFolder;

constexpr uint32 kPatternTextCount = 37;
// The list in its order (index 0 to 36).
const cJQString& KVPatternText(uint32 index);

// The stored words of the editors' selections; empty for a value without a
// word (a floor sound of 3, "all", or anything out of range).
const char* KVFloorCategoryWord(sint32 category);
const char* KVWallCategoryWord(sint32 category);
const char* KVFloorSoundWord(sint32 sound);
// Any value other than 1 and 2 gives "grass".
const char* KVTerrainSoundWord(sint32 sound);
