#pragma once
// A small stand-in for the game's installation, made entirely by this
// program's own code, for machines without the game: the game and user data
// folders, a catalogue package with one floor, one wall and one terrain-paint
// entry (with their text lists, textures and materials, the materials being
// "StandardMaterial" definitions) and, on request, the registry keys the
// application looks the game up by. A user with a real installation points
// the registry (or the ini file's "GameDataDir") at it instead.
//
// The scene-graph name table must be running (the textures and materials are
// scene-graph resources).
#include <string>

#include "framework/core/JQTypes.h"

struct sKVStandInInstall {
  std::string gameFolder;      // base folder of the game's data, ends with '/'
  std::string userFolder;      // the user's data folder, ends with '/'
  std::string catalogPackage;  // the catalogue package written
};

// Resource names of the stand-in catalogue (the material of each entry is
// "<group prefix><name>", its texture the same name with "_txtr").
constexpr const char* kStandInFloorName = "standin_floor";
constexpr const char* kStandInWallName = "standin_wall";
constexpr const char* kStandInTerrainName = "standin_terrain";
constexpr uint32 kStandInFloorInstance = 0x00005101;
constexpr uint32 kStandInWallInstance = 0x00005102;
constexpr uint32 kStandInTerrainInstance = 0x00005103;

// The face data record of "Res/Catalog/Skins/FaceInfo.package".
constexpr uint32 kTypeStandInFaceData = 0x46414345;  // 'FACE'

// Makes the folders under `gameFolder` and `userFolder` ("Res/Catalog/",
// "Downloads/", "Projects/") and writes the catalogue package and the face
// data package; an existing package is kept. False when a folder or a
// package cannot be made.
bool KVCreateStandInInstall(const std::string& gameFolder, const std::string& userFolder, sKVStandInInstall* out);
// Whether `gameFolder` holds a stand-in installation (its catalogue package).
bool KVIsStandInInstall(const std::string& gameFolder);
// Copies the sounds below `soundSource` (the tool's own "Res/Sound/": its floor sounds,
// sub-folders included) into the stand-in's sound folder, `gameFolder` + "Res/Sound/", each
// one only when it is not there yet. False when a sound cannot be copied or the source
// folder is missing.
bool KVCopyStandInSounds(const std::string& soundSource, const std::string& gameFolder);
// The game's App Paths entry ("Qels2.exe": default value, "Path", "Game
// Registry", "Installed") and its game key, through the platform registry.
bool KVWriteStandInRegistry(const std::string& gameFolder);
// The group of a stand-in entry's resources (CRC-24 of its name | 0x7F000000).
uint32 KVStandInGroup(const char* name);
