#pragma once
// The application-root data folder's id: the data-folder table (persist) defines
// the folder, and the context ini file expands "%GameDataDir%" with it.
#include "framework/core/JQTypes.h"

constexpr uint32 kDataFolderAppRoot = 0x4BCFCE5E;
