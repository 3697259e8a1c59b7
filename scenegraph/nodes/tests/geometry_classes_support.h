#pragma once
// A base of the node tests that build geometry: the material name tables
// installed once for the suite, and a COM object with the core's and the
// geometry module's classes, started and stopped by the test's own set-up
// and tear-down.
#include <gtest/gtest.h>

#include "framework/core/JQCOM.h"
#include "framework/core/JQDirector.h"
#include "scenegraph/core/SGSystem.h"
#include "scenegraph/geometry/SGGeometryDirector.h"
#include "scenegraph/materials/NameTable.h"
#include "scenegraph/materials/SGMaterialsDirector.h"

namespace nodetest {

class GeometryClassesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    SGMaterialsInstall();
    NameTableInstance().Init();
  }
  void StartClasses() {
    ASSERT_TRUE(com.Start());
    JQGetModuleCOMDirector()->AddSubDirector(SGGetCOMDirector());
    JQGetModuleCOMDirector()->AddSubDirector(SGGetGeometryCOMDirector());
  }
  void StopClasses() {
    com.Stop();
    JQResetModuleCOMDirector();
  }

  cJQCOM com;
};

}  // namespace nodetest
