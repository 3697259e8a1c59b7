#include "app/screens/KVPreviewView.h"

#include <cmath>
#include <cstring>

#include "app/screens/KVScreensIf.h"
#include "draw2d/JQPaintContextIf.h"
#include "framework/core/JQCOM.h"
#include "framework/core/JQNodeIds.h"
#include "framework/util/JQCursor.h"
#include "scenegraph/core/SGCore.h"
#include "scenegraph/core/SGImageData.h"
#include "scenegraph/core/SGMaterialDefinition.h"
#include "scenegraph/core/SGTransformNode.h"
#include "scenegraph/geometry/GeometryNode.h"
#include "scenegraph/geometry/IndexedMeshBuilder.h"
#include "scenegraph/materials/MaterialManager.h"
#include "scenegraph/nodes/SceneNode.h"
#include "scenegraph/nodes/Shape.h"
#include "scenegraph/nodes/ShapeRefNode.h"
#include "scenegraph/nodes/ViewerRefNode.h"
#include "ui/controls/JQWinBtn.h"
#include "ui/window/JQWinUtil.h"

namespace {

constexpr float kHalfPi = 1.57079632679f;

// An object of the scene graph made by class id; null when it cannot be made.
// The interface's pointer is turned into the class by `Cast`.
template <class T, class F>
cJQRefPtr<T> MakeObject(uint32 clsid, uint32 iid, F cast) {
  cJQRefPtr<T> object;
  cIJQCOM* com = JQCOMInstance();
  void* face = nullptr;
  if (!com || !com->CreateObject(clsid, iid, &face) || !face) return object;
  object.Attach(cast(face));
  return object;
}

cJQRefPtr<cSceneNode> MakeSceneNode() {
  return MakeObject<cSceneNode>(kClassSceneNode, kIIDSceneNode, [](void* p) { return static_cast<cSceneNode*>(p); });
}
cJQRefPtr<cTransformNode> MakeTransformNode() {
  return MakeObject<cTransformNode>(kClassTransformNode, kIIDTransformNode,
                                    [](void* p) { return static_cast<cTransformNode*>(p); });
}
cJQRefPtr<cViewerRefNode> MakeViewer() {
  return MakeObject<cViewerRefNode>(kClassViewerRefNode, kIIDViewerRefNode,
                                    [](void* p) { return static_cast<cViewerRefNode*>(p); });
}

// The four objects of one shape node: the node, its shape (two for the
// wall), the geometry and the mesh builder filling it.
struct sShapeParts {
  cJQRefPtr<cShapeRefNode> node;
  cJQRefPtr<cShape> shape, second;
  cJQRefPtr<cGeometryNode> geometry;
  cJQRefPtr<cIndexedMeshBuilder> builder;

  // False (and nothing kept) when one of them cannot be made.
  bool Make(bool twoShapes) {
    node = MakeObject<cShapeRefNode>(kClsidShapeRefNode, kIIDShapeRefNode,
                                     [](void* p) { return static_cast<cShapeRefNode*>(p); });
    auto makeShape = [] {
      return MakeObject<cShape>(kClsidShape, kIIDShape,
                                [](void* p) { return static_cast<cShape*>(static_cast<cReferentNode*>(p)); });
    };
    shape = makeShape();
    if (twoShapes) second = makeShape();
    geometry = MakeObject<cGeometryNode>(kClsidGeometryNode, kIIDGeometryNode,
                                         [](void* p) { return static_cast<cGeometryNode*>(p); });
    // The builder is asked for its counted builder interface: the mesh-input
    // interface adds no reference and would leave the new object uncounted.
    builder = MakeObject<cIndexedMeshBuilder>(kClsidIndexedMeshBuilder, kIIDGeometryBuilder, [](void* p) {
      return dynamic_cast<cIndexedMeshBuilder*>(static_cast<cGeometryBuilder*>(p));
    });
    if (node && shape && (second || !twoShapes) && geometry && builder) return true;
    node.Clear();
    shape.Clear();
    second.Clear();
    geometry.Clear();
    builder.Clear();
    return false;
  }
  // The builder joins the geometry; the geometry is level 0 of the shape,
  // the material bound to the group; the node stands up in the plane Y = 0.
  void Finish(const char* material, const char* group) {
    node->AddShape(shape.get());
    shape->SetLOD(geometry.get(), 0);
    shape->SetMaterialBinding(material, group);
    node->SetRotation(cQuaternion::FromAxisAngle({1.0f, 0.0f, 0.0f}, kHalfPi));
  }
};

void AddTexCoord(cIndexedMeshBuilder* b, float u, float v) {
  const float uv[2] = {u, v};
  b->AddTexCoord(uv, 0);
}

void AddFace(cIndexedMeshBuilder* b, const uint32 (&positions)[4], const uint32 (&uvs)[4]) {
  b->BeginPolygon();
  for (int k = 0; k < 4; ++k) {
    b->AddPositionIndex(positions[k]);
    b->AddNormalIndex(0);
    b->AddTexCoordIndex(uvs[k], 0);
  }
  b->EndPolygon();
}

// A "StandardMaterial" definition of the preview, registered with the
// material manager and its shaders made again.
void RegisterPreviewMaterial(const char* name, bool blend) {
  cJQRefPtr<cMaterialDefinition> definition = MakeObject<cMaterialDefinition>(
      kClsidMaterialDefinition, kIIDMaterialDefinition, [](void* p) { return static_cast<cMaterialDefinition*>(p); });
  if (!definition) return;
  definition->SetDefinitionName("StandardMaterial");
  definition->SetParameter("stdMatBaseTextureName", kKVFloorGridTexture);
  definition->SetParameter("stdMatLightingEnabled", "false");
  if (blend) definition->SetParameter("stdMatAlphaBlendMode", "blend");
  definition->SetParameter("stdMatBaseTextureEnabled", "true");
  definition->SetParameter("stdMatFillMode", "solid");
  definition->SetMaterialName(name);
  cMaterialManager& materials = MaterialManagerInstance();
  materials.RegisterMaterialDefinition(definition.get(), kMaterialReleasable);
  materials.RebuildShaders(name, 0);
}

cIJQCursorManager* Cursors(cIJQWin* window) {
  cIJQWinMgr* mgr = window->GetWindowMgr();
  return mgr ? mgr->GetCursorManager() : nullptr;
}

}  // namespace

cKVPreviewView::cKVPreviewView() = default;

cKVPreviewView::~cKVPreviewView() = default;

bool cKVPreviewView::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDKVPreviewView) {
    *out = static_cast<cIKVPreviewView*>(this);
    AddRef();
    return true;
  }
  return cJQWin::QueryInterface(iid, out);
}

cKVPreviewView::sTuning cKVPreviewView::GetTuning() const {
  sTuning t;
  t.zoomMax = mfZoomMaxValue;
  t.zoomMin = mfZoomMinValue;
  t.maxRotation = mfMaxRotation;
  t.zoomSpeed = mfZoomSpeed;
  t.rotationSpeed = mfRotationSpeed;
  t.translationSpeed = mfTranslationSpeed;
  t.floorTiles = mnNumFloorTiles;
  t.terrainTiles = mnNumTPTiles;
  t.wallTiles = mnNumWallTiles;
  return t;
}

// ---------------------------------------------------------------- settings

bool cKVPreviewView::LoadCameraSettings() {
  if (mbSettingsLoaded) return true;
  if (!mSettings.Load(this, kKVPreviewSettingsId)) return false;
  // A key the settings window does not hold keeps the value the control
  // has (a zero maximum rotation or tile count would leave the preview
  // stuck or without its grid).
  auto readFloat = [this](const char* key, float& field) {
    if (mSettings.GetString(key)) field = mSettings.GetFloat(key);
  };
  // A tile count outside 0..kKVPreviewMaxTiles (a negative text, or one far
  // too large) keeps its value as well: the grid is built of (count + 1)^2
  // corners, and a count wrapped from a negative number or that large never
  // finishes building.
  auto readInt = [this](const char* key, uint32& field) {
    if (!mSettings.GetString(key)) return;
    const sint32 count = mSettings.GetInt(key, false);
    if (count >= 0 && uint32(count) <= kKVPreviewMaxTiles) field = uint32(count);
  };
  readFloat("kZoomMaxValue", mfZoomMaxValue);
  readFloat("kZoomMinValue", mfZoomMinValue);
  readFloat("kMaxRotation", mfMaxRotation);
  readFloat("kRotationSpeed", mfRotationSpeed);
  readFloat("kZoomSpeed", mfZoomSpeed);
  readFloat("kTranslationSpeed", mfTranslationSpeed);
  readInt("kNumFloorTiles", mnNumFloorTiles);
  readInt("kNumWallTiles", mnNumWallTiles);
  readInt("kNumTPTiles", mnNumTPTiles);
  mbSettingsLoaded = true;
  return true;
}

// ---------------------------------------------------------------- the scene

bool cKVPreviewView::SetUpScene() {
  LoadCameraSettings();
  if (mScene && mViewer) mScene->RemoveChild(mViewer.get());
  mViewer.Clear();
  if (mModel && mGrid) mModel->RemoveChild(mGrid.get());
  mGrid.Clear();
  if (mScene && mModel) mScene->RemoveChild(mModel.get());
  mModel.Clear();
  mPattern.Clear();

  mViewer = MakeViewer();
  if (mViewer) {
    mViewer->SetViewCount(1);
    mViewer->SetRenderType(kKVPreviewRenderType);
    mViewer->SetViewNearFar(0, mfNearClip, mfFarClip);
    mViewer->SetViewFOV(0, mfFieldOfView);
    PlaceViewport();
    // The view clears the depth of its own rectangle (not its colour: the
    // window's drawing around it stays): the frame's depth buffer is not
    // the preview's, and a square drawn against an old depth would vanish
    // as soon as the camera moved back.
    mViewer->SetClearSettings(cViewerClearSettings{2, {0.0f, 0.0f, 0.0f, 0.0f}, 1.0f, 0});
  }
  if (!mScene) mScene = MakeSceneNode();
  if (!mModel) mModel = MakeTransformNode();
  if (!mScene || !mModel || !mViewer) return false;
  mScene->AddChild(mModel.get());
  return true;
}

void cKVPreviewView::PlaceViewport() {
  if (!mViewer || mViewer->GetViewCount() == 0) return;
  uint32 width = 0, height = 0;
  float pixelAspect = 1.0f;
  mViewer->GetRenderTargetSize(width, height, pixelAspect);
  // The view's rectangle on the screen as fractions of the target; a
  // target of no size leaves the viewport as it is (the whole target for a
  // new viewer).
  if (width == 0 || height == 0) return;
  const cJQRect& r = GetScreenAreaRef();
  const float w = float(width), h = float(height);
  const cViewerRect placed{float(r.left) / w, float(r.top) / h, float(r.right - r.left) / w,
                           float(r.bottom - r.top) / h};
  const cViewerRect& now = mViewer->GetView(0).viewport;
  if (now.x == placed.x && now.y == placed.y && now.width == placed.width && now.height == placed.height) return;
  mViewer->SetViewViewport(0, placed.x, placed.y, placed.width, placed.height);
}

void cKVPreviewView::ShowFloor(const char* materialName, uint32 divisor) {
  ShowPattern(kFloor, materialName, divisor == 0 ? 1 : divisor);
}

void cKVPreviewView::ShowWall(const char* materialName) { ShowPattern(kWall, materialName, 1); }

void cKVPreviewView::ShowTerrainPaint(const char* materialName) { ShowPattern(kTerrainPaint, materialName, 1); }

void cKVPreviewView::ShowPattern(eKind kind, const char* materialName, uint32 divisor) {
  if (!SetUpScene()) return;
  sShapeParts parts;
  if (!parts.Make(kind == kWall)) return;
  cIndexedMeshBuilder* b = parts.builder.get();
  parts.geometry->AddGeometryBuilder(b);
  b->Begin(false);
  b->AddPosition({-0.5f, -0.5f, 0.0f});
  b->AddPosition({0.5f, -0.5f, 0.0f});
  b->AddPosition({0.5f, 0.5f, 0.0f});
  b->AddPosition({-0.5f, 0.5f, 0.0f});
  switch (kind) {
    case kFloor: {
      const float f = float(mnNumFloorTiles) / float(divisor);
      AddTexCoord(b, 0, f), AddTexCoord(b, f, f), AddTexCoord(b, f, 0), AddTexCoord(b, 0, 0);
      break;
    }
    case kWall: {
      const float w = float(mnNumWallTiles);
      AddTexCoord(b, 0, 1), AddTexCoord(b, w, 1), AddTexCoord(b, w, 0), AddTexCoord(b, 0, 0);
      break;
    }
    case kTerrainPaint: {
      // Mirrored left to right against the floor.
      const float t = float(mnNumTPTiles);
      AddTexCoord(b, t, t), AddTexCoord(b, 0, t), AddTexCoord(b, 0, 0), AddTexCoord(b, t, 0);
      break;
    }
  }
  b->AddNormal({0.0f, 0.0f, 1.0f});
  b->SetGroupName("subset0");
  AddFace(b, {0, 1, 2, 3}, {0, 1, 2, 3});
  b->End();
  parts.Finish(materialName ? materialName : "", "subset0");
  if (kind == kWall) {
    // The wall's mask shape over the same square.
    parts.second->SetLOD(parts.geometry.get(), 0);
    parts.second->SetMaterialBinding(kKVWallMaskMaterial, "subset0");
    parts.node->AddShape(parts.second.get());
  }
  mModel->AddChild(parts.node.get());
  mPattern = parts.node;
  mViewer->SetTranslation(mvCameraPosition);
  mModel->SetRotation(mqModelRotation);
  RebuildGrid();
  BuildBlackSides();
  mScene->AddChild(mViewer.get());
  Invalidate();
}

void cKVPreviewView::RebuildGrid() {
  if (cIJQWin* parent = GetParent()) {
    nJQWinUtil::SetButtonToggleByID(parent, kKVPreviewGridOffButton, !mbGridOn);
    nJQWinUtil::SetButtonToggleByID(parent, kKVPreviewGridOnButton, mbGridOn);
  }
  if (!mpHost) return;
  uint32 n = 0;
  bool wall = false;
  switch (mpHost->GetCurrentScreen()) {
    case kKVScreenWallPattern:
      n = mnNumWallTiles, wall = true;
      break;
    case kKVScreenFloorPattern:
      n = mnNumFloorTiles;
      break;
    case kKVScreenTerrainPaint:
      n = mnNumTPTiles;
      break;
    default:
      return;
  }
  if (mModel && mGrid) mModel->RemoveChild(mGrid.get());
  mGrid.Clear();
  // No grid while it is off, and none of zero cells (the cell size divides
  // by the count).
  if (!mbGridOn || n == 0 || !mModel) return;
  RegisterPreviewMaterial(kKVGridMaterial, true);

  sShapeParts parts;
  if (!parts.Make(false)) return;
  cIndexedMeshBuilder* b = parts.builder.get();
  parts.geometry->AddGeometryBuilder(b);
  b->Begin(false);
  b->AddNormal({0.0f, 0.0f, 1.0f});
  AddTexCoord(b, 0, 0), AddTexCoord(b, 1, 0), AddTexCoord(b, 1, 1), AddTexCoord(b, 0, 1);
  b->SetGroupName("subset1");
  const uint32 rows = wall ? 2 : n + 1;
  const float rowStep = wall ? 1.0f : 1.0f / float(n);
  for (uint32 i = 0; i < rows; ++i)
    for (uint32 j = 0; j <= n; ++j)
      b->AddPosition({float(j) / float(n) - 0.5f, float(i) * rowStep - 0.5f, 0.001f});
  const uint32 cellRows = wall ? 1 : n;
  for (uint32 r = 0; r < cellRows; ++r)
    for (uint32 c = 0; c < n; ++c) {
      const uint32 base = r * (n + 1);
      AddFace(b, {base + c, base + c + 1, base + n + c + 2, base + n + c + 1}, {0, 1, 2, 3});
    }
  b->End();
  parts.Finish(kKVGridMaterial, "subset1");
  mGrid = parts.node;
  mModel->AddChild(mGrid.get());
}

void cKVPreviewView::BuildBlackSides() {
  RegisterPreviewMaterial(kKVBlackSideMaterial, false);
  sShapeParts parts;
  if (!parts.Make(false)) return;
  cIndexedMeshBuilder* b = parts.builder.get();
  parts.geometry->AddGeometryBuilder(b);
  b->Begin(false);
  for (float z : {0.0f, -0.05f}) {
    b->AddPosition({-0.5f, -0.5f, z});
    b->AddPosition({0.5f, -0.5f, z});
    b->AddPosition({0.5f, 0.5f, z});
    b->AddPosition({-0.5f, 0.5f, z});
  }
  AddTexCoord(b, 0, 0);
  b->AddNormal({1.0f, 0.0f, 0.0f});
  b->SetGroupName("subset2");
  static const uint32 kFaces[5][4] = {{4, 5, 6, 7}, {1, 5, 6, 2}, {2, 6, 7, 3}, {0, 3, 7, 4}, {0, 4, 5, 1}};
  for (const auto& face : kFaces) AddFace(b, face, {0, 0, 0, 0});
  b->End();
  parts.Finish(kKVBlackSideMaterial, "subset2");
  mModel->AddChild(parts.node.get());
}

void cKVPreviewView::SetScene(cSceneNode* scene) {
  if (mScene) {
    if (mViewer) mScene->RemoveChild(mViewer.get());
    if (mModel) mScene->RemoveChild(mModel.get());
  }
  if (mModel && mGrid) mModel->RemoveChild(mGrid.get());
  mGrid.Clear();
  mScene = scene;
  if (mScene) {
    if (mViewer) mScene->AddChild(mViewer.get());
    if (mModel) mScene->AddChild(mModel.get());
  }
  Invalidate();
}

void cKVPreviewView::PlaceCamera(const cRigidTransform& orientation, const cVector3& target, float distance) {
  if (!mViewer) return;
  mViewer->SetViewNearFar(0, mfNearClip, mfFarClip);
  mViewer->SetViewFOV(0, mfFieldOfView);
  cVector3 offset(0.0f, -distance, 0.0f);
  orientation.mqRotation.RotateVector(offset);
  const cVector3 p(target.x + offset.x, target.y + offset.y, target.z + offset.z);
  mViewer->SetViewEyeTransform(0, cRigidTransform(p, orientation.mqRotation));
}

// ---------------------------------------------------------------- camera

void cKVPreviewView::ResetCamera() {
  mvCameraPosition = {0.0f, -6.0f, 0.0f};
  if (mViewer) mViewer->SetTranslation(mvCameraPosition);
  mqModelRotation = cQuaternion::FromEulerAngles({0.0f, 0.0f, 0.0f});
  if (mModel) mModel->SetRotation(mqModelRotation);
  mbRotating = mbZooming = false;
}

void cKVPreviewView::RotateModel(bool aboutZ, float radians) {
  if (!mModel) return;
  cRigidTransform local;
  mModel->GetLocalTransform(local);
  cVector3 angles = local.mqRotation.ToEulerAngles();
  float& angle = aboutZ ? angles.z : angles.x;
  const float turned = angle + radians;
  // A step that would leave the bounds is dropped whole.
  if (turned > -mfMaxRotation && turned < mfMaxRotation) angle = turned;
  mqModelRotation = cQuaternion::FromEulerAngles(angles);
  mModel->SetRotation(mqModelRotation);
}

void cKVPreviewView::Zoom(float distance) {
  if (!mViewer) return;
  cRigidTransform local;
  mViewer->GetLocalTransform(local);
  const float y = local.mvTranslation.y + distance;
  if (!(y > mfZoomMinValue && y < mfZoomMaxValue)) return;
  mvCameraPosition = {local.mvTranslation.x, y, local.mvTranslation.z};
  mViewer->SetTranslation(mvCameraPosition);
}

void cKVPreviewView::Pan(float right, float up) {
  if (!mViewer) return;
  cRigidTransform local;
  mViewer->GetLocalTransform(local);
  mvCameraPosition = {local.mvTranslation.x - right, local.mvTranslation.y, local.mvTranslation.z + up};
  mViewer->SetTranslation(mvCameraPosition);
}

// ---------------------------------------------------------------- window

bool cKVPreviewView::OnButton(uint32 id, bool down) {
  switch (id) {
    case kKVPreviewResetButton:
      ResetCamera();
      return true;
    case kKVPreviewZoomInButton:
      mfZoomRate = down ? mfZoomSpeed : 0.0f;
      return true;
    case kKVPreviewZoomOutButton:
      mfZoomRate = down ? -mfZoomSpeed : 0.0f;
      return true;
    case kKVPreviewTurnLeftButton:
      mfRotationRate = down ? -mfRotationSpeed : 0.0f;
      return true;
    case kKVPreviewTurnRightButton:
      mfRotationRate = down ? mfRotationSpeed : 0.0f;
      return true;
    case kKVPreviewGridOnButton:
      mbGridOn = true;
      RebuildGrid();
      return true;
    case kKVPreviewGridOffButton:
      mbGridOn = false;
      RebuildGrid();
      return true;
    default:
      return false;
  }
}

bool cKVPreviewView::ProcessMessage(cJQWinMessage* message) {
  if (message && message->type == kWinMsgCommand && uint32(message->p1) == kBtnNotifyPressed &&
      OnButton(uint32(message->p2), message->p3 != 0))
    return true;
  return cJQWin::ProcessMessage(message);
}

bool cKVPreviewView::Create() {
  if (!mpHost) mpHost = KVGetMainWindow();
  // The 3D pass draws straight into the frame: no private buffer, and drawn
  // after the window tree of each pass (delayed plot), so that its buffered
  // ancestors, blitted during the tree, do not cover it and a pass whose
  // ancestors are clean still draws it.
  SetFlag(winflag_pbuff, false);
  SetFlag(winflag_delayedplot, true);
  return cJQWin::Create();
}

bool cKVPreviewView::Destroy() {
  // Destroyed in the middle of a drag (its screen switched away), the view
  // never sees the button's release: the cursor it hid would stay hidden
  // over every screen after it.
  if (mbRotating || mbZooming) EndDrag();
  if (mViewer && mScene) SetScene(nullptr);
  mViewer.Clear();
  mModel.Clear();
  mGrid.Clear();
  mPattern.Clear();
  mpHost = nullptr;
  return cJQWin::Destroy();
}

void cKVPreviewView::SetArea(sint32 left, sint32 top, sint32 right, sint32 bottom) {
  const cJQRect& area = GetAreaRef();
  if (area.left == left && area.top == top && area.right == right && area.bottom == bottom) return;
  cJQWin::SetArea(left, top, right, bottom);
}

bool cKVPreviewView::Draw() {
  // The 2D drawing queued so far goes out and the 2D context ends its
  // drawing before the 3D pass changes the device's states and viewport;
  // resumed, it sets its own again at its next drawing, so that the windows
  // drawn after the view (those in front of it) keep their places.
  cIJQPaintContext* paint = GetDrawContext();
  if (paint) paint->Suspend();
  if (mViewer && mScene) {
    if (mfRotationRate != 0.0f) RotateModel(true, mfRotationRate);
    if (mfZoomRate != 0.0f) Zoom(mfZoomRate);
    // The fractions hold only for the target size and the rectangle they
    // were taken at: a resized window resets the back buffer to its new size
    // and a moved control has a new rectangle.
    PlaceViewport();
    mViewer->RenderViews();
  }
  if (paint) paint->Resume();
  return true;
}

bool cKVPreviewView::OnMouseDownL(sint32 x, sint32 y, uint32) {
  mnLastX = x, mnLastY = y;
  mbRotating = true;
  SetCapture();
  if (cIJQCursorManager* cursors = Cursors(this)) cursors->HideWindowsCursor();
  return true;
}

bool cKVPreviewView::OnMouseDownR(sint32 x, sint32 y, uint32) {
  mnLastX = x, mnLastY = y;
  mbZooming = true;
  SetCapture();
  if (cIJQCursorManager* cursors = Cursors(this)) cursors->HideWindowsCursor();
  return true;
}

bool cKVPreviewView::OnMouseUpL(sint32, sint32, uint32) {
  if (HasCapture()) ReleaseCapture();
  mbRotating = false;
  if (cIJQCursorManager* cursors = Cursors(this)) cursors->ShowWindowsCursor();
  return true;
}

bool cKVPreviewView::OnMouseUpR(sint32, sint32, uint32) {
  if (HasCapture()) ReleaseCapture();
  mbZooming = false;
  if (cIJQCursorManager* cursors = Cursors(this)) cursors->ShowWindowsCursor();
  return true;
}

void cKVPreviewView::EndDrag() {
  mbRotating = mbZooming = false;
  if (cIJQCursorManager* cursors = Cursors(this)) cursors->ShowWindowsCursor();
}

bool cKVPreviewView::OnCaptureChanged(cIJQWin* previous, cIJQWin* next) {
  // Once the capture is gone the button's release goes elsewhere (or to
  // another application); a button still thought held would also turn the
  // next right drag into a pan.
  if (previous == static_cast<cIJQWin*>(this) && next != static_cast<cIJQWin*>(this) && (mbRotating || mbZooming))
    EndDrag();
  return cJQWin::OnCaptureChanged(previous, next);
}

bool cKVPreviewView::OnMouseMove(sint32 x, sint32 y, uint32) {
  if (!HasCapture()) return false;
  const sint32 dx = x - mnLastX, dy = y - mnLastY;
  mnLastX = x, mnLastY = y;
  if (mbRotating && mbZooming) {
    Pan(float(dx) * mfTranslationSpeed, float(dy) * mfTranslationSpeed);
  } else if (mbRotating) {
    RotateModel(true, float(dx) * mfRotationSpeed);
    RotateModel(false, float(dy) * mfRotationSpeed);
  } else if (mbZooming) {
    Zoom(float(dy) * mfZoomSpeed);
  }
  Invalidate();
  return true;
}

cIJQUnknown* KVNewPreviewView() {
  auto* view = new (std::nothrow) cKVPreviewView();
  return view ? static_cast<cIKVPreviewView*>(view) : nullptr;
}

cImageData* KVMakeFloorGridImage() {
  constexpr uint32 kSize = 32, kLine = 2;
  auto* image = new cImageData();
  image->AddRef();
  image->Init(kSize, kSize, 1, kImageFormatA8R8G8B8, 1.0f, 1);
  uint8* bits = image->GetLevelData(0);
  for (uint32 y = 0; y < kSize; ++y)
    for (uint32 x = 0; x < kSize; ++x) {
      const bool line = x < kLine || y < kLine || x >= kSize - kLine || y >= kSize - kLine;
      const uint32 pixel = line ? 0xFF000000u : 0x00000000u;
      std::memcpy(bits + 4 * (size_t(y) * kSize + x), &pixel, 4);
    }
  return image;
}
