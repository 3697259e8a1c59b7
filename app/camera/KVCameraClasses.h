#pragma once
// The camera classes the common director registers: the program hands their
// factories in before the director is first built.

// Hands in the camera manager, the camera configuration and the game, mouse,
// Maya and animated camera controllers; false when the director would not
// take one of them.
bool KVHandInCameraClasses();
