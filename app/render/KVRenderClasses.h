#pragma once
// The render extras' classes the common director registers: the program
// hands their factories in before the director is first built.

// Hands in the render-target texture manager, the effects extension and the
// pool water; false when the director would not take one of them.
bool KVHandInRenderClasses();
