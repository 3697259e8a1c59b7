#pragma once
// The camera classes the common director registers: the program hands their
// factories in before the director is first built.

// Hands in the camera manager, the camera configuration and the animated
// camera controller; false when the director would not take one of them.
bool KVHandInCameraClasses();
