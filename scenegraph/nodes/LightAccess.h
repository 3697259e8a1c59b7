#pragma once
// How the display list reads the lights of this module: type, parameters,
// the influence on a part's box (the light's GetMaxIntensity) and the values
// the shader controllers read (the light itself, in light space). The
// program hands it to the display list with SetLightAccess.
#include "scenegraph/geometry/LightSetCache.h"

// The module's access object (one for the process; no reference counting).
cIDisplayListLightAccess* SGNodesLightAccess();
