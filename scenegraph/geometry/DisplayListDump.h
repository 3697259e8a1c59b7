#pragma once
// The text the display list writes for the frames it is asked to dump: a header per scene and,
// per view, a block per render part with its material, flags, render shader context and lights.
#include <functional>
#include <string>

#include "scenegraph/geometry/LightSetCache.h"
#include "scenegraph/materials/ShaderDrawContext.h"

namespace nDisplayListDump {

// "vf:<format> vrt:<n> tfs:<n> morphs:<n>", then " flags:hwvp|skin|morph" for the set bits and
// " lights:point 1,spot 2" for the light types present.
std::string RenderShaderContextText(const cRenderShaderContext& context);

std::string SceneHeaderText(uint32 frameNumber);

// The view block: header, part count, one part block per part, an empty line. `materialName`
// gives the material manager's name of a handle; `access` reads the lights' parameters (none:
// "NA" cells).
std::string ViewBlockText(uint32 viewerRenderType, const cRenderPart* parts, uint32 count,
                          const std::function<std::string(sint32)>& materialName, cIDisplayListLightAccess* access);

}  // namespace nDisplayListDump
