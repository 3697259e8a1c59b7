/*
 * Makes the animation module's classes known to the COM layer and brings its system service up. A
 * constant table ties each class id to a name and a factory; the director's constructor registers
 * the factories from it, and Classes exposes the same table to callers. Once registered, a class
 * can be made from its id alone, which is how OnStart gets the animation system: it asks the COM
 * object for it instead of constructing it, then passes it to the framework. GetAnimDirector
 * supplies the single shared director.
 */
#include "anim/runtime/AnimDirector.h"

#include "anim/data/AnimResource.h"
#include "anim/data/AnimResourceConst.h"
#include "anim/data/AnimScene.h"
#include "anim/data/ChannelUberOutlet.h"
#include "anim/data/ChannelType.h"
#include "anim/data/CinematicScene.h"
#include "anim/data/EventChannel.h"
#include "anim/data/IKChain.h"
#include "anim/data/IKStrategy.h"
#include "anim/data/SharedChannelCubicKeys.h"
#include "anim/data/SharedChannelUniformFrames.h"
#include "anim/runtime/AnimControllerNode.h"
#include "anim/runtime/AnimManager.h"
#include "anim/runtime/AnimSystem.h"
#include "anim/runtime/AttributeChannelBinder.h"
#include "anim/runtime/BlendEnvelope.h"
#include "anim/runtime/ChannelDriver.h"
#include "anim/runtime/ChoreoController.h"
#include "anim/runtime/ChoreoEntry.h"
#include "anim/runtime/ChoreoQueue.h"
#include "anim/runtime/ClipEventController.h"
#include "anim/runtime/HairDynamicsController.h"
#include "anim/runtime/IKChainController.h"
#include "anim/runtime/LocomotionClipPlayer.h"
#include "anim/runtime/LocomotionClipSet.h"
#include "anim/runtime/LocomotionNode.h"
#include "anim/runtime/LookAtController.h"
#include "anim/runtime/Path.h"
#include "framework/core/JQSystemService.h"

namespace {

// These three factories cast through a named base before the object leaves as a cIJQUnknown
// pointer. A class that inherits that interface along several paths has no single conversion to
// it, so the cast states which path the pointer takes.
cIJQUnknown* NewAnimSystem() { return static_cast<cIJQSystemService*>(new cSceneDBAnimSystem_PredictiveMap()); }
cIJQUnknown* NewAnimScene() { return static_cast<cJQPersistResource*>(new cAnimScene()); }
cIJQUnknown* NewCinematicScene() { return static_cast<cJQPersistResource*>(new cCinematicScene()); }

// Every class of the module, in registration order.
const sAnimClassEntry kClasses[] = {
    {0x5AFEED72, "cSceneDBAnimSystem_PredictiveMap", &NewAnimSystem},
    {0x3C163443, "cChannelTypeF1", &NewChannelTypeF1},
    {0x6D41B703, "cChannelTypeF2", &NewChannelTypeF2},
    {0x9B071A30, "cChannelTypeF3", &NewChannelTypeF3},
    {0x1B115A91, "cChannelTypeF4", &NewChannelTypeF4},
    {0x5B0AFF38, "cChannelTypeXYZ", &NewChannelTypeXYZ},
    {0x1B115B24, "cChannelTypeQ", &NewChannelTypeQ},
    {0xDBD60B2F, "cChannelValueOpsF", &NewChannelValueOpsF},
    {0x3B11AF68, "cChannelValueOpsXYZ", &NewChannelValueOpsXYZ},
    {0x9B11AF6F, "cChannelValueOpsQ", &NewChannelValueOpsQ},
    {0x3B071A5B, "cChannelData", &NewChannelData},
    {0x3B427765, "cEventKey", &NewEventKey},
    {0x9B427BF9, "cEventKeyList", &NewEventKeyList},
    {0xBB426C5D, "cEventChannel", &NewEventChannel},
    {0xDB4265EC, "cNullEventHandler", &NewNullEventHandler},
    {0x5D35D710, "cSharedChannelCubicKeys", &NewSharedChannelCubicKeys},
    {0x5B1AA574, "cSharedChannelUniformFrames", &NewSharedChannelUniformFrames},
    {0x8C1EB8DC, "cSharedChannelFunctionHair", &NewSharedChannelFunctionHair},
    {0x7D55B13E, "cIKChain", &NewIKChain},
    {0xEB2A8E03, "cIKTarget", &NewIKTarget},
    {0x48EE7A41, "cIKStrategy7DOF", &NewIKStrategy7DOF},
    {0x09F9E87E, "cIKStrategyLookAt", &NewIKStrategyLookAt},
    {0x2BB6BFB3, "cChannelUberOutletQ", &NewChannelUberOutletQ},
    {0x4BB92FF3, "cChannelUberOutletXYZ", &NewChannelUberOutletXYZ},
    {0x6CE2F84C, "cChannelUberOutletAttribute", &NewChannelUberOutletAttribute},
    {0x0BB543A3, "cRotationChannelDriver", &NewRotationChannelDriver},
    {0x6BB93007, "cTranslationChannelDriver", &NewTranslationChannelDriver},
    {0x8CE2E07B, "cAttributeChannelDriver", &NewAttributeChannelDriver},
    {0xCC1E854C, "cHairDynamicsController", &NewHairDynamicsController},
    {0xDC1D30CB, "cPathWayPoint", &NewPathWayPoint},
    {0xFC1E349A, "cPathShaperLinear", &NewPathShaperLinear},
    {0xBC27C513, "cPathShaperSpline", &NewPathShaperSpline},
    {0x1D110377, "cPathShaperFixed", &NewPathShaperFixed},
    {0x1C1D06AD, "cPath", &NewPath},
    {0x1C38B7A0, "cPathSegmentLine", &NewPathSegmentLine},
    {0x5C38D2D4, "cPathSegmentCubic", &NewPathSegmentCubic},
    {0xCD332895, "cNodeGroupChannelBinder", &NewNodeGroupChannelBinder},
    {0x3C154630, "cBoneChannelBinder", &NewBoneChannelBinder},
    {0xBC15313F, "cLocomotionNode", &NewLocomotionNode},
    {0x49F5F8AB, "cAttributeChannelBinder", &NewAttributeChannelBinder},
    {0x3D558FF8, "cIKChainController", &NewIKChainController},
    {0x6A6FD053, "cLookAtController", &NewLookAtController},
    {0xC8EBFF4D, "cClipEventController", &NewClipEventController},
    {0xAAC27E64, "cLocomotionClipPlayer", &NewLocomotionClipPlayer},
    {0xCB05B68B, "cLocomotionClipSet", &NewLocomotionClipSet},
    {0xA9DE45BA, "cAnimTarget", &NewAnimTarget},
    {0xFB00791D, "cAnimResource", &NewAnimResource},
    {0xFB00791E, "cAnimResourceConst", &NewAnimResourceConst},
    {0x499743E5, "cAnimScene", &NewAnimScene},
    {0x4D51F042, "cCinematicScene", &NewCinematicScene},
    {0x8B969D64, "cBlendEnvelope", &NewBlendEnvelope},
    {0x4B96AA16, "cRampSegment", &NewRampSegment},
    {0xC9DE69B6, "cChoreoClipEntry", &NewChoreoClipEntry},
    {0x9C1D008C, "cChoreoPathEntry", &NewChoreoPathEntry},
    {0x2A6F2E97, "cChoreoLookAtEntry", &NewChoreoLookAtEntry},
    {0xA9DE6C9C, "cChoreoChannelController", &NewChoreoChannelController},
    {0x7C152DC7, "cChoreoLocomotionController", &NewChoreoLocomotionController},
    {0x68ECE76A, "cChoreoIKController", &NewChoreoIKController},
    {0xC8EBF859, "cChoreoClipController", &NewChoreoClipController},
    {0xDAFF3BDA, "cChoreoQueue", &NewChoreoQueue},
    {0xFAFEF2F2, "cAnimClock", &NewAnimClock},
    {0x5AFEEF66, "cAnimManager", &NewAnimManager},
};

}  // namespace

// The count comes from the array's own size, so a new row needs no second edit. Rows with a null
// factory are counted too, although the constructor skips them. Callers that don't need the count
// may pass null, and the returned rows belong to the module, so nobody frees them.
const sAnimClassEntry* cAnimDirector::Classes(uint32* count) {
  if (count) *count = uint32(sizeof kClasses / sizeof kClasses[0]);
  return kClasses;
}

// Rows are registered from top to bottom, and a row without a factory stays in the table but can't
// be created through this director. The table is built from constants alone, so it is ready before
// any dynamic initialisation runs, even if the first call comes from another static initialiser.
cAnimDirector::cAnimDirector() {
  for (const sAnimClassEntry& c : kClasses)
    if (c.factory) RegisterClass(c.clsid, c.factory);
}

// Every path returns true, so the result does not tell the caller whether a service was
// registered.
bool cAnimDirector::OnStart(cIJQCOM* com) {
  if (!com) return true;
  cIJQSystemService* service = nullptr;
  // Both the result and the pointer are tested, since a call that succeeds without giving an
  // object leaves nothing to register or release.
  if (!com->CreateObject(kClsidAnimSystem, kIIDJQSystemService, reinterpret_cast<void**>(&service)) || !service)
    return true;
  // The local reference is held across the registration, so the service is alive while the
  // framework receives it. With no framework instance the registration is skipped, and the Release
  // below still gives up that reference.
  if (cIJQFrameWork* framework = JQFrameWorkInstance()) framework->RegisterService(service);
  service->Release();
  return true;
}

// The static is a pointer, so process exit runs no destructor on the director itself. The language
// guarantees that it is initialised once, even when the first calls come from several threads.
cAnimDirector* GetAnimDirector() {
  // Never destroyed: a COM object going away during static destruction
  // still walks the directors that hold this one.
  static auto* director = new cAnimDirector();
  return director;
}
