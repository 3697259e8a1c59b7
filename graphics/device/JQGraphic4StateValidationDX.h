#pragma once
// Validation of render-state records against the device capabilities, before a material's pass
// is accepted. Reasons for a failure are traced to the log group "Shader validation" (level 4)
// when asked.
#include <string>

#include "framework/core/JQTypes.h"
#include "platform/d3d9/JQD3D9.h"

class cJQGraphic4DeviceStateDX;
class cRenderStateValue;

// Checks one record against the capabilities of the hardware (true) or software vertex-
// processing mode. Kinds without a check pass; a stage, sampler, light or coordinate-set number
// outside the cache's tables fails (such a record is never applied).
bool ValidateState(cJQGraphic4DeviceStateDX& state, cRenderStateValue& record, bool hardware, bool log);

// The record check itself, against a given capability record.
bool ValidateStateAgainstCaps(const nJQD3D9::D3DCAPS9& caps, cRenderStateValue& record, bool log);

// Test seam: every traced validation text is also appended here while set (null: off).
void JQGraphic4SetValidationTraceCapture(std::string* capture);

class cJQGraphic4VertexDeclaration;

// The dependent-state checks of texture transforms, texture blending, addressing, coordinate
// wrapping, filters and mip filters over the cache's current values and the textures bound on
// its device, against a capability record. All six run; false when any fails.
bool ValidateDependentStates(const nJQD3D9::D3DCAPS9& caps, cJQGraphic4DeviceStateDX& state, bool log);
// The draw validation of the whole device state with a pass applied: the dependent checks,
// textures, streams and index buffer, Direct3D's ValidateDevice (unless the driver option
// "skipValidateDevice" is set) and, without a vertex program, a test draw of one triangle.
bool ValidateDevice(cJQGraphic4DeviceStateDX& state, bool log);
// Whether the bound streams can be processed in software with the declaration: one vertex is
// processed into a temporary buffer.
bool ProcessVertices(cJQGraphic4DeviceStateDX& state, cJQGraphic4VertexDeclaration* declaration, bool log);
