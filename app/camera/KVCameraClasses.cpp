/*
 * Hands the camera class ids, each paired with its factory function, to the common director and
 * folds the answers into one flag.
 */
#include "app/camera/KVCameraClasses.h"

#include "app/camera/KVAnimatedCameraController.h"
#include "app/camera/KVCameraConfig.h"
#include "app/camera/KVCameraManager.h"
#include "app/camera/KVGameCameraController.h"
#include "app/camera/KVMouseCameraController.h"
#include "common/services/KVCommonDirectors.h"

bool KVHandInCameraClasses() {
  bool all = cKVCommonCOMDirector::HandInClass(kClassKVCameraManager, {&KVNewCameraManager, nullptr});
  // The call stands to the left of `&& all`, so it runs even after an earlier class was refused.
  // With the operands swapped, one refusal would keep the later factories from being handed in.
  all = cKVCommonCOMDirector::HandInClass(kClassKVCameraConfig, {&KVNewCameraConfig, nullptr}) && all;
  all = cKVCommonCOMDirector::HandInClass(kClassKVAnimatedCameraController,
                                          {&KVNewAnimatedCameraController, nullptr}) &&
        all;
  all = cKVCommonCOMDirector::HandInClass(kClassKVGameCameraController, {&KVNewGameCameraController, nullptr}) &&
        all;
  all = cKVCommonCOMDirector::HandInClass(kClassKVMouseCameraController, {&KVNewMouseCameraController, nullptr}) &&
        all;
  all = cKVCommonCOMDirector::HandInClass(kClassKVMayaCameraController, {&KVNewMayaCameraController, nullptr}) &&
        all;
  return all;
}
