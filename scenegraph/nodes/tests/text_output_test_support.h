#pragma once
// Fixtures of the text-output billboard tests: the COM classes, shape
// settings, managers and font source a billboard needs, and the billboard
// found under a parent with both its references held.
#include <gtest/gtest.h>

#include "framework/core/JQCOM.h"
#include "framework/core/JQDirector.h"
#include "scenegraph/core/SGCore.h"
#include "scenegraph/core/SGSystem.h"
#include "scenegraph/geometry/DisplayList.h"
#include "scenegraph/geometry/SGGeometryDirector.h"
#include "scenegraph/materials/MaterialManager.h"
#include "scenegraph/materials/TextureManager.h"
#include "scenegraph/nodes/ShapeRefNode.h"
#include "scenegraph/nodes/TextOutput.h"

namespace textouttest {

// Started and stopped around each test; `font` stays the caller's.
struct BillboardServices {
  cJQCOM com;
  cJQRefPtr<cDisplayList> list;

  void Start(cISGFontSource* font) {
    SGResetAccessorCaches();
    ASSERT_TRUE(com.Start());
    JQGetModuleCOMDirector()->AddSubDirector(SGGetCOMDirector());
    JQGetModuleCOMDirector()->AddSubDirector(SGGetGeometryCOMDirector());
    SGShapesProvideLODSwitch(0);
    list = new cDisplayList();
    SGShapesProvideDisplayList(list.get());
    MaterialManagerInstance().Start();
    TextureManagerInstance().Start();
    SGProvideFontSource(font);
  }
  void Stop() {
    SGProvideFontSource(nullptr);
    MaterialManagerInstance().Shutdown();
    TextureManagerInstance().Shutdown();
    SGShapesProvideDisplayList(nullptr);
    list.Clear();
    SGShapesProvideLODSwitch(-1);
    com.Stop();
  }
};

// The billboard named `name` under `parent`, each part null when not found.
struct HeldTextOutput {
  cJQRefPtr<cTextOutput> output;
  cJQRefPtr<cSGProceduralTexture> texture;
};
inline HeldTextOutput FindHeldTextOutput(cCompositionTreeNode* parent, const char* name) {
  cTextOutputRefs found;
  FindTextOutput(&found, parent, name);
  HeldTextOutput held;
  held.output.Attach(found.output);
  held.texture.Attach(found.texture);
  return held;
}

}  // namespace textouttest
