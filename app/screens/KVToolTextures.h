#pragma once
// The tool's own textures, made by our code at build time into the tool
// texture package ("Res/Textures/ToolTextures.package" of the data folder,
// opened as a segment by the resource configuration): "floor-grid", the
// preview's grid texture, as the texture image "floor-grid_txtr".
#include <string>

// Writes the package at `path` (beside it first, then moved over it). False
// with nothing left behind on failure.
bool KVWriteToolTexturePackage(const std::string& path);
