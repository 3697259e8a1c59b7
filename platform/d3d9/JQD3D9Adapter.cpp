// What the layer reports of its one adapter beyond the Direct3D interfaces.
#include "platform/d3d9/JQD3D9.h"

namespace nJQD3D9 {

double JQD3D9AdapterVideoMemoryMB(UINT adapter) {
  // GL offers no portable query of the card's memory; the layer's devices report this much
  // texture memory, so the adapter reports the same.
  return adapter == 0 ? 256.0 : 0.0;
}

}  // namespace nJQD3D9
