/*
 * Collects the object's attribute ids and hands them out in ascending order.
 */
#include "scenegraph/core/SGObject.h"

#include <algorithm>

void cSGObject::GetAttributeInfos(cJQIteratorRange& out) {
  std::vector<uint32> ids;
  GetAttributeInfoIds(ids);
  std::sort(ids.begin(), ids.end());
  SGMakeValueRange(std::move(ids), out);
}
