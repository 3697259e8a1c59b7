#pragma once
// The tool's own floor sounds: short footsteps (a heel and a toe hit) made from filtered
// noise and resonant knocks, from fixed seeds and with plain arithmetic only, so that every
// build makes the same bytes. 22,050 Hz mono, stored as XA under the names the pattern
// screens play ("wood.XA", ..., "Brightfold/gravel.XA").
#include <string>
#include <vector>

#include "framework/core/JQTypes.h"

constexpr uint32 kKVFloorSoundRate = 22050;
constexpr uint32 kKVFloorSoundCount = 10;
// Relative names below the sound folder, '/' separated.
extern const char* const kKVFloorSoundNames[kKVFloorSoundCount];

// The samples of floor sound `index` (0..9); empty for another index.
std::vector<sint16> KVSynthesizeFloorSound(uint32 index);
// The XA file of floor sound `index`.
std::vector<uint8> KVFloorSoundFile(uint32 index);
// Writes every floor sound below `folder` (its sub-folders are made); false when a file
// cannot be written.
bool KVWriteFloorSounds(const std::string& folder);
