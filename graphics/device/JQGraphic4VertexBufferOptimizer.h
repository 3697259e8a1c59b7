#pragma once
// Vertex-cache ordering of 16-bit triangle lists (and optionally of their vertices).
#include "framework/core/JQTypes.h"

// Reorders the triangles of a list of 4-50000 triangles spanning at most 50000 index values.
// False, with the list unchanged, outside those limits or when the ordering fails.
bool OptimizeIndexList(uint32 triangleCount, uint16* indices);
// As OptimizeIndexList; with `vertexRemap` (room for the index range: largest - smallest + 1)
// also orders the vertices: vertexRemap[new] = old vertex, indices rewritten to the new order.
// Indices keep the caller's numbering: the remap and the rewritten indices are offset by the
// smallest index. The out-counts get the triangle and vertex counts.
bool OptimizeIndexListAndVertices(uint32 triangleCount, uint16* indices, sint32* vertexRemap,
                                  uint32* outTriangleCount, uint32* outVertexCount);
