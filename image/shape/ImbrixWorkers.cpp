#include "image/shape/ImbrixWorkers.h"

#include "persist/JQWorkerPool.h"

namespace {

cJQWorkerPool& Workers() {
  static cJQWorkerPool workers;
  return workers;
}

}  // namespace

void ImbrixParallelFor(uint32 count, uint32 grain, const tImbrixRange& fn) { Workers().Run(count, grain, fn); }
void ImbrixSetWorkerCount(uint32 count) { Workers().SetCount(count); }
uint32 ImbrixWorkerCount() { return Workers().Count(); }
