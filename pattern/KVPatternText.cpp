/*
 * Defines the shared pattern texts once and gives access to them by number. The word functions
 * turn a category or sound value into an index of the one list, most of them after a range check,
 * and return the text found there. The list's order is therefore a contract: moving an entry
 * changes what the stored numbers mean.
 */
#include "pattern/KVPatternText.h"

const cJQString kWallCategoryBrick("brick"), kWallCategoryMasonry("masonry"), kWallCategorySiding("siding"),
    kWallCategoryPoured("poured"), kWallCategoryPaint("paint"), kWallCategoryWallpaper("wallpaper"),
    kWallCategoryTile("tile"), kWallCategoryPaneling("paneling"), kWallCategoryAll("all");
const cJQString kFloorCategoryStone("stone"), kFloorCategoryWood("wood"), kFloorCategoryTile("tile"),
    kFloorCategoryBrick("brick"), kFloorCategoryCarpet("carpet"), kFloorCategoryLino("lino"),
    kFloorCategoryPoured("poured"), kFloorCategoryAll("all"), kFloorCategoryOther("other");
// The spellings are stored data and need not match the constants' names, as "cpet", "cment" and
// "wdeck" show.
const cJQString kFloorSoundWood("wood"), kFloorSoundLino("lino"), kFloorSoundCarpet("cpet"), kFloorSoundGrass("grass"),
    kFloorSoundCement("cment"), kFloorSoundWoodDeck("wdeck"), kFloorSoundGravel("gravel"), kFloorSoundMarble("marble");
const cJQString kTerrainSoundGrass("grass"), kTerrainSoundDirt("dirt"), kTerrainSoundGravel("gravel");
// The extension brings its own dot and the folder its own final slash.
const cJQString kExchangePackageExtension(".Qels2Pack"), kPackageTypeWall("Wall"), kPackageTypeFloor("Floor"),
    kPackageTypeTerrainPaint("TerrainPaint"), kPackageItemWallPattern("WallPattern"),
    kPackageItemFloorPattern("FloorPattern"), kPackageItemTerrainPaint("TerrainPaint"), kProjectsFolder("Projects/");

const cJQString& KVPatternText(uint32 index) {
  // Holds addresses, so no text is copied. An entry left out would leave a null pointer at the
  // end, which the range check below would not catch; a new text needs kPatternTextCount raised
  // with it.
  static const cJQString* const kList[kPatternTextCount] = {
      &kWallCategoryBrick,   &kWallCategoryMasonry,    &kWallCategorySiding,      &kWallCategoryPoured,
      &kWallCategoryPaint,   &kWallCategoryWallpaper,  &kWallCategoryTile,        &kWallCategoryPaneling,
      &kWallCategoryAll,     &kFloorCategoryStone,     &kFloorCategoryWood,       &kFloorCategoryTile,
      &kFloorCategoryBrick,  &kFloorCategoryCarpet,    &kFloorCategoryLino,       &kFloorCategoryPoured,
      &kFloorCategoryAll,    &kFloorCategoryOther,     &kFloorSoundWood,          &kFloorSoundLino,
      &kFloorSoundCarpet,    &kFloorSoundGrass,        &kFloorSoundCement,        &kFloorSoundWoodDeck,
      &kFloorSoundGravel,    &kFloorSoundMarble,       &kTerrainSoundGrass,       &kTerrainSoundDirt,
      &kTerrainSoundGravel,  &kExchangePackageExtension, &kPackageTypeWall,       &kPackageTypeFloor,
      &kPackageTypeTerrainPaint, &kPackageItemWallPattern, &kPackageItemFloorPattern, &kPackageItemTerrainPaint,
      &kProjectsFolder};
  // Static, so that the reference returned for an index out of range stays valid.
  static const cJQString kNone;
  return index < kPatternTextCount ? *kList[index] : kNone;
}

const char* KVFloorCategoryWord(sint32 category) {
  // Floor categories are already list indexes. 16 is left out because it is "all", a choice for
  // filtering and not a word of a floor.
  if ((category >= 9 && category <= 15) || category == 17) return KVPatternText(uint32(category)).ToChar();
  return "";
}

const char* KVWallCategoryWord(sint32 category) {
  // Stops at 7, since index 8 is the walls' "all".
  return category >= 0 && category <= 7 ? KVPatternText(uint32(category)).ToChar() : "";
}

const char* KVFloorSoundWord(sint32 sound) {
  // Sound 3 would be index 21, "grass", which is refused here although the list holds it.
  if (sound < 0 || sound > 7 || sound == 3) return "";
  return KVPatternText(uint32(sound + 18)).ToChar();
}

const char* KVTerrainSoundWord(sint32 sound) {
  // Sound 2 gives index 28, "gravel"; a value such as 5 is first turned into 0 and gives index 26.
  return KVPatternText(uint32((sound == 1 || sound == 2 ? sound : 0) + 26)).ToChar();
}
