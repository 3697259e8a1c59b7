/*
 * Pairs three factories with their class ids for the common director and folds its answers into
 * one result.
 */
#include "app/render/KVRenderClasses.h"

#include "app/render/KVEffectsExtension.h"
#include "app/render/KVPoolWater.h"
#include "app/render/KVRenderTargetTextureManager.h"
#include "common/services/KVCommonDirectors.h"

bool KVHandInRenderClasses() {
  bool all = cKVCommonCOMDirector::HandInClass(kClassKVRenderTargetTextureManager,
                                               {&KVNewRenderTargetTextureManager, nullptr});
  // The call stands left of && so that an earlier refusal cannot skip it.
  all = cKVCommonCOMDirector::HandInClass(kClassKVEffectsExtension, {&KVNewEffectsExtension, nullptr}) && all;
  all = cKVCommonCOMDirector::HandInClass(kClassKVPoolWater, {&KVNewPoolWater, nullptr}) && all;
  return all;
}
