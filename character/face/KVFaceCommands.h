#pragma once
// The face system's console commands. Each finds the face system through
// the framework whenever it runs and lets it go afterwards.
//   faceBlendLimits [-on|-off]   switches the blend limits
//   purgeFaceSystemMemory        empties the caches and the history
//   dumpFaceSystemMemory         prints the current and peak byte counts
#include "command/JQCommandInterfaces.h"

// New command objects (count 0).
cIJQCommandParserCommand* KVNewFaceBlendLimitsCommand();
cIJQCommandParserCommand* KVNewPurgeFaceSystemMemoryCommand();
cIJQCommandParserCommand* KVNewDumpFaceSystemMemoryCommand();
