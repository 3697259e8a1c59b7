/*
 * Writes a composition tree as indented text, one block per node, followed by node totals by type.
 * Dump prints the heading, resets the counts and starts Walk, which visits the tree parent first
 * and hands accepted nodes to the visitor methods. Those print a label, count the node and call
 * the section methods, which check the dump flags themselves and write nothing when their flag is
 * off. Text reaches the output stream through Put, and the indentation comes from a shared depth
 * that Walk sets before a node is visited. A few small helpers for node and geometry ranges stand
 * at the end.
 */
#include "scenegraph/nodes/TreeDumpVisitor.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "framework/util/JQTextStream.h"
#include "scenegraph/core/SGExtension.h"
#include "scenegraph/geometry/GeometryNodeRenderData.h"
#include "scenegraph/nodes/Light.h"
#include "scenegraph/nodes/LightRefNode.h"
#include "scenegraph/nodes/NodeHelpers.h"
#include "scenegraph/nodes/ShapeRefNode.h"
#include "scenegraph/nodes/ViewerRefNode.h"
#include "scenegraph/nodes/ViewerRefNodeBase.h"

namespace {

// 180 / pi as a float.
constexpr float kDegreesPerRadian = 57.2957763671875f;
// These masks are nested: the shape mask holds the geometry mask plus 0x20000, and the geometry
// mask holds the storage mask plus 0x400. With 0x20000 alone, Shapes writes the shape lines and
// skips the geometries below them. A new flag for something printed deeper down must be added to
// the outer masks too, or the early exits hide it.
constexpr uint32 kShapeSectionFlags = 0x60600;
constexpr uint32 kGeometrySectionFlags = 0x40600;
constexpr uint32 kStorageFlags = 0x40200;

// Hexadecimal digits of an address at the full width of a pointer.
std::string AddressText(const void* address) {
  // 32 characters hold the 16 digits of a 64-bit pointer and the terminator. There, address 0x1234
  // gives "0000000000001234", so addresses line up and compare as text.
  char text[32];
  std::snprintf(text, sizeof text, "%0*" PRIxPTR, int(2 * sizeof(void*)), reinterpret_cast<uintptr_t>(address));
  return text;
}

// The float's bit pattern as an integer that grows with the float.
sint64 OrderedBits(float f) {
  // Positive floats already sort by their bits, but negative ones sort backwards because the
  // format is sign and magnitude. Subtracting from -2^31 mirrors them: -0.0 becomes 0, the same as
  // +0.0, and -1.0 (0xBF800000) becomes -0x3F800000. The result is 64 bits wide so that the
  // difference of two such values cannot overflow.
  sint32 bits;
  std::memcpy(&bits, &f, 4);
  return bits < 0 ? sint64(sint32(0x80000000u)) - bits : bits;
}

// Compares by the number of representable floats between the values, not by a fixed tolerance, so
// it works at any magnitude. The accepted range of a minus b runs from -32 to 31 steps.
bool NearlyEqual(float a, float b) {
  const sint64 d = OrderedBits(a) - OrderedBits(b);
  return d >= -32 && d <= 31;
}

cVector3 EulerDegrees(const cQuaternion& q) { return q.ToEulerAngles() * kDegreesPerRadian; }

}  // namespace

// Whole kilobytes, rounded down, from 2048 bytes on: 2047 gives "2047B", 2048 gives "2K" and 3000
// also gives "2K".
std::string DumpStorageText(uint32 bytes) {
  return bytes > 2047 ? std::to_string(bytes / 1024) + "K" : std::to_string(bytes) + "B";
}

// Answers three ids and adds a reference for the caller on success. A null out or an unknown id
// returns false with no reference added, and for an unknown id *out is left as it was. The casts
// matter because a base class pointer may differ from the pointer to the whole object.
bool cCompositionTreeDumpVisitor::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == 1)
    *out = static_cast<cIJQUnknown*>(this);
  else if (iid == kIIDCompositionTreeDumpVisitor)
    *out = this;
  else if (iid == kIIDNodeVisitor)
    *out = static_cast<cNodeVisitor*>(this);
  else
    return false;
  AddRef();
  return true;
}

// Null is accepted: Put then drops its text, and the next Dump sets up a debug stream instead.
void cCompositionTreeDumpVisitor::SetOutput(cJQOTextStream* output) { mpOutput = output; }

// Null means that Walk visits every node. A filter decides only whether a node itself is printed
// and counted; its children are walked either way.
void cCompositionTreeDumpVisitor::SetFilter(cDumpNodePredicate* filter) { mpFilter = filter; }

void cCompositionTreeDumpVisitor::Put(const char* text) {
  if (mpOutput && text) mpOutput->WriteCString(text);
}

void cCompositionTreeDumpVisitor::Printf(const char* format, ...) {
  // Names (tags, subsets, groups) have no length limit: the text is sized
  // first.
  va_list args;
  // The first vsnprintf uses up its argument list, so the copy is taken beforehand for the second
  // call, which does the formatting.
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (length > 0) {
    // vsnprintf reports the length without the terminator but writes one, so the buffer is one
    // character longer and is cut back afterwards. A result of 0 or an error (negative) writes
    // nothing.
    std::string text(size_t(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, again);
    text.resize(size_t(length));
    Put(text.c_str());
  }
  va_end(again);
}

// Starts a new line at k levels below the current node, two spaces a level: at depth 2 with k = 1
// the line begins with six spaces. The line break comes first, so whatever is put next continues
// this line.
void cCompositionTreeDumpVisitor::NewLine(uint32 k) {
  std::string text = "\n";
  for (uint32 i = 0; i < k + mnDepth; ++i) text += "  ";
  Put(text.c_str());
}

// The counts start afresh here, so one visitor can dump several trees in turn. A null root still
// gives the heading and the totals, with a total of 0.
void cCompositionTreeDumpVisitor::Dump(cCompositionTreeNode* root) {
  // The debug stream stays set after this dump, so later dumps go there too unless SetOutput is
  // called.
  if (!mpOutput) mpOutput = new cJQODebugStream();
  const std::string rule(80, '=');
  Put((rule + "\n").c_str());
  Put(mpFilter ? "=                               Composition tree (filtered)                    =\n"
               : "=                               Composition tree                               =\n");
  Put((rule + "\n").c_str());
  mCounts = sNodeTypeCounts{};
  if (root) Walk(root, 0);
  Printf("\n\n[Total num nodes: %u]\n", mCounts.total);
  Put("[Node counts by type]");
  for (uint32 i = 0; i < 10; ++i) {
    // Walk leaves the depth of the last node it took from the stack; without the reset the totals
    // would be indented by it.
    mnDepth = 0;
    NewLine(1);
    Printf("%s count: %u", NodeTypeName(i), mCounts.perBit[i]);
  }
  Put("\n");
}

// Visits the root and its descendants, parents before children. The root's own siblings are not
// followed.
void cCompositionTreeDumpVisitor::Walk(cCompositionTreeNode* node, uint32 depth) {
  // The depth of a tree is bounded when it is read; trees built in memory
  // are walked with an explicit stack all the same.
  std::vector<std::pair<cCompositionTreeNode*, uint32>> stack{{node, depth}};
  while (!stack.empty()) {
    // A copy, since pop_back destroys the entry before its values are used.
    auto [n, d] = stack.back();
    stack.pop_back();
    mnDepth = d;
    // Children of a refused node keep their real depth, so they can appear indented below a parent
    // that was not printed.
    if (!mpFilter || mpFilter->Accept(n)) n->Accept(this);
    std::vector<cCompositionTreeNode*> children;
    for (cCompositionTreeNode* c = n->GetFirstChild(); c; c = c->GetNextSibling()) children.push_back(c);
    // Pushed in reverse because the stack returns the last entry first: children A, B, C go on as
    // C, B, A, and A with its whole subtree is printed before B.
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back({*it, d + 1});
  }
}

// ---------------------------------------------------------------- sections

void cCompositionTreeDumpVisitor::Identity(const void* address, cIJQUnknown* object, const char* tag) {
  // The address is passed apart from the object because converting to cIJQUnknown may shift the
  // pointer; the text shows the address the caller named.
  if (mnFlags & kDumpAddress) Printf(" [Addr 0x%s]", AddressText(address).c_str());
  if (mnFlags & kDumpRefCount) Printf(" [Ref %d]", sint32(GetReferenceCount(object)));
  if (mnFlags & kDumpTag) Printf(" [Tag %s]", tag ? tag : "NULL");
}

void cCompositionTreeDumpVisitor::Extensions(cObjectGraphNode* node) {
  // Leaving early when there is no extension avoids an empty "[Exts]". Either flag lists the key
  // names, while the texts flag also lets the extensions write their own dump directly to the
  // stream.
  if (!(mnFlags & (kDumpExtensions | kDumpExtensionTexts)) || !node->GetFirstExtension()) return;
  Put(" [Exts");
  for (cINodeExtension* e = node->GetFirstExtension(); e; e = e->GetNext()) {
    auto* extension = dynamic_cast<cExtension*>(e);
    Put(" ");
    Put(extension ? extension->GetKeyName() : "");
    // The stream is passed by reference here, so unlike Put this needs its own null check.
    if ((mnFlags & kDumpExtensionTexts) && extension && mpOutput) extension->Dump(*mpOutput);
  }
  Put("]");
}

void cCompositionTreeDumpVisitor::Common(cCompositionTreeNode* node) {
  Identity(node, node, node->GetName());
  Extensions(node);
  if ((mnFlags & kDumpBoneId) && node->GetBoneId() != kNoBoneId) Printf(" [boneID %d]", node->GetBoneId());
  if (mnFlags & kDumpBoundingBox) {
    Put(" [Bounding box: ");
    auto* bounded = dynamic_cast<cBoundedNode*>(node);
    // Both the mask bit and the class must say that the node is bounded; otherwise "None" is
    // printed and no box is asked for.
    if (!node->IsMaskBitSet(kBoundedNodeMaskBit) || !bounded) {
      Put("None");
    } else if (bounded->HasInfiniteBounds()) {
      Put("Infinite");
    } else {
      cBoundingBox box;
      bounded->GetWorldBoundingBox(box);
      const cVector3& lo = box.mvMin;
      const cVector3& hi = box.mvMax;
      // A minimum above the maximum on a single axis is enough to make the box empty.
      if (lo.x > hi.x || lo.y > hi.y || lo.z > hi.z) {
        Put("Empty");
      } else if (NearlyEqual(lo.x, -3.4028235e38f) && NearlyEqual(lo.y, -3.4028235e38f) &&
                 NearlyEqual(lo.z, -3.4028235e38f) && NearlyEqual(hi.x, 3.4028235e38f) &&
                 NearlyEqual(hi.y, 3.4028235e38f) && NearlyEqual(hi.z, 3.4028235e38f)) {
        Put("Infinite");
      } else {
        Printf("Min (%g, %g, %g) Max (%g, %g, %g)", double(lo.x), double(lo.y), double(lo.z), double(hi.x),
               double(hi.y), double(hi.z));
      }
    }
    Put("]");
  }
  if (mnFlags & kDumpTransforms) {
    cRigidTransform world, local;
    node->GetWorldTransform(world);
    node->GetLocalTransform(local);
    // World and local transform share one format; only the label and the source differ. Rotations
    // are printed as Euler angles in degrees.
    for (const auto& [label, t] : {std::pair<const char*, cRigidTransform*>{" [Global Translation ", &world},
                                   std::pair<const char*, cRigidTransform*>{" [Translation ", &local}}) {
      const cVector3 e = EulerDegrees(t->mqRotation);
      Printf("%s%g, %g, %g Rot XYZ %g %g %g]", label, double(t->mvTranslation.x), double(t->mvTranslation.y),
             double(t->mvTranslation.z), double(e.x), double(e.y), double(e.z));
    }
  }
  if (mnFlags & kDumpMaskBits) {
    NewLine(1);
    Printf("[Mask bits: 0x%08x]", node->GetMaskBits());
    for (uint32 i = 0; i < 32; ++i) {
      if (!node->IsMaskBitSet(i)) continue;
      NewLine(3);
      // Bits 0 to 13 have names; the higher ones are shown by number. A mask of 0x00004001 lists
      // the name of bit 0 and then "App bit 14".
      if (i <= 13)
        Put(GetMaskBitName(i));
      else
        Printf("App bit %u", i);
    }
  }
}

void cCompositionTreeDumpVisitor::Partition(cCompositionTreeNode* node) {
  if (!(mnFlags & kDumpPartition)) return;
  // A node that is not a cBoundedNode still gets the line, with a null address, handle 0 and
  // Infinite 0.
  auto* bounded = dynamic_cast<cBoundedNode*>(node);
  NewLine(1);
  Printf("[Partition Addr %s, Handle %u] [Partitioning %u, Infinite %u]",
         AddressText(bounded ? bounded->GetPartition() : nullptr).c_str(), bounded ? bounded->GetPartitionIndex() : 0,
         node->IsMaskBitSet(kIncludeInPartitionMaskBit) ? 1u : 0u, bounded && bounded->HasInfiniteBounds() ? 1u : 0u);
}

// Prints the bindings of the given attribute ids in the order of the list. An id whose range is
// missing or empty is skipped without a heading.
void cCompositionTreeDumpVisitor::Attributes(cCompositionTreeNode* node, std::initializer_list<uint32> ids) {
  if (!(mnFlags & kDumpAttributes)) return;
  for (uint32 id : ids) {
    sAttributeBindingRange range;
    node->GetAttributeIndexRange(range, id);
    if (!range.current || !range.end || range.current->Equals(range.end.get())) continue;
    cAttributeInfo info;
    node->GetAttributeInfo(&info, id);
    NewLine(1);
    Printf("[%s attributes]", info.name ? info.name : "");
    // The index and the range position must advance together: the names come from the range, but
    // the value is fetched by index.
    for (uint32 i = 0; !range.current->Equals(range.end.get()); ++i, range.current->Next()) {
      const char* group = nullptr;
      const char* name = nullptr;
      range.current->Get(&group, &name);
      NewLine(1);
      Printf(" #%u %s::%s ", i, group ? group : "", name ? name : "");
      cAttributeValueF4 f4;
      cAttributeValueF3 f3;
      cAttributeValueF2 f2;
      cAttributeValueF1 f1;
      cAttributeValue* value = nullptr;
      uint32 n = 0;
      float* data = nullptr;
      switch (info.valueTypeId) {
        case kTypeIdAttributeValueF4: value = &f4, n = 4, data = f4.Data(); break;
        case kTypeIdAttributeValueF3: value = &f3, n = 3, data = f3.Data(); break;
        case kTypeIdAttributeValueF2: value = &f2, n = 2, data = f2.Data(); break;
        case kTypeIdAttributeValueF1: value = &f1, n = 1, data = f1.Data(); break;
        default: break;
      }
      if (!value) {
        Put("????");
        continue;
      }
      node->GetAttribute(value, id, i);
      for (uint32 k = 0; k < n; ++k) Printf(k ? " %g" : "%g", double(data[k]));
    }
  }
}

// The comparison flag adds how the group id is matched, which is asked for with lights and viewers
// but not with shapes. The last modified frame is printed even when the node has no groups.
void cCompositionTreeDumpVisitor::RenderGroups(cCompositionTreeNode* node, bool comparison) {
  auto* renderable = dynamic_cast<cRenderableNode*>(node);
  if (!(mnFlags & kDumpRenderGroups) || !renderable) return;
  // Element 0 receives the mask and element 1 the id; only the id is printed.
  uint32 maskAndId[2] = {};
  renderable->GetRenderGroupMaskAndId(maskAndId);
  NewLine(1);
  Printf("[RenderGroupID #%u", maskAndId[1]);
  if (comparison) {
    const uint32 mode = renderable->GetRenderGroupMatchMode();
    Put(mode == 0 ? " ==" : mode == 1 ? " !=" : " NA");
  }
  Put("]");
  if (renderable->GetRenderGroupCount() != 0) {
    cRenderGroupRange groups;
    renderable->GetRenderGroups(groups);
    for (; !groups.AtEnd(); groups.Next()) {
      NewLine(1);
      Printf(" %s", groups.Get() ? groups.Get() : "");
    }
  }
  NewLine(1);
  Printf("[LastModifiedFrame #%u]", renderable->GetLastModifiedFrame());
}

void cCompositionTreeDumpVisitor::Light(cCompositionTreeNode* node) {
  auto* ref = dynamic_cast<cLightRefNode*>(node);
  cILight* light = ref ? ref->GetLight() : nullptr;
  if (!(mnFlags & kDumpLights) || !light) return;
  NewLine(1);
  Put("->Light ");
  Identity(light, light, light->GetName());
  NewLine(2);
  const uint32 type = light->GetLightType();
  Printf("[%s]", cILight::GetLightTypeName(type));
  cStandardLightBase* standard = light->GetStandardLight();
  // Without standard light data the output ends after the type name.
  if (!standard) return;
  const cVector3 diffuse = standard->GetColor() * standard->GetDiffuseScale();
  // Specular builds on the scaled diffuse colour, so both scales apply. Colour (1, 0.5, 0) with
  // diffuse scale 2 and relative specular scale 0.25 prints diffuse 2 1 0 and specular 0.5 0.25 0.
  const cVector3 specular = diffuse * standard->GetRelSpecularScale();
  NewLine(2);
  Printf(" Diffuse color  %g %g %g", double(diffuse.x), double(diffuse.y), double(diffuse.z));
  NewLine(2);
  Printf(" Specular color %g %g %g", double(specular.x), double(specular.y), double(specular.z));
  // Cone values are printed for spot lights, falloff and range for point and spot lights; other
  // types end with the two colours.
  if (type == kLightSpot) {
    NewLine(2);
    Printf(" ConeAngle %g", double(standard->GetConeAngle()));
    NewLine(2);
    Printf(" Penumbra %g", double(standard->GetConePenumbra()));
  }
  if (type == kLightPoint || type == kLightSpot) {
    NewLine(2);
    Printf(" FalloffRate %g", double(standard->GetFalloffRate()));
    NewLine(2);
    Printf(" Range %g", double(standard->GetRange()));
  }
}

void cCompositionTreeDumpVisitor::ClearSettings(cCompositionTreeNode* node) {
  auto* viewer = dynamic_cast<cViewerRefNodeBase*>(node);
  if (!(mnFlags & kDumpViewers) || !viewer) return;
  // The stored colour is red, green, blue, alpha; "ARGB" is only the label.
  cViewerClearSettings clear;
  // The qualified call runs the base class's own version and bypasses any override, so the
  // settings held by the base are what is printed.
  viewer->cViewerRefNodeBase::GetClearSettings(clear);
  NewLine(1);
  Printf(" Clear flags:%u ARGB:(%.1f,%.1f,%.1f,%.1f) Z:%g Stencil:%u", clear.mnFlags, double(clear.mColor[0]),
         double(clear.mColor[1]), double(clear.mColor[2]), double(clear.mColor[3]), double(clear.mfDepth),
         clear.mnStencil);
}

void cCompositionTreeDumpVisitor::Views(cCompositionTreeNode* node) {
  auto* viewer = dynamic_cast<cViewerRefNode*>(node);
  if (!(mnFlags & kDumpViewers) || !viewer) return;
  for (uint32 i = 0; i < viewer->GetViewCount(); ++i) {
    const cViewerView& v = viewer->GetView(i);
    NewLine(1);
    Printf("->View #%u", i);
    NewLine(2);
    Printf(" Viewport X:%g, Y:%g, W:%g, H:%g, Zmin:%g, Zmax:%g", double(v.viewport.x), double(v.viewport.y),
           double(v.viewport.width), double(v.viewport.height), double(v.depthMin), double(v.depthMax));
    NewLine(2);
    Printf(" Near clip:%g, far clip:%g", double(v.nearClip), double(v.farClip));
    NewLine(2);
    // The stored angle is in radians and is printed in degrees: 0.7853982 shows as about 45.
    Printf(" FOV:%g", double(v.fov * kDegreesPerRadian));
    NewLine(2);
    Printf(" COP:(%g,%g)", double(v.projectionOffsetX), double(v.projectionOffsetY));
    const cVector3& t = v.eyeTransform.mvTranslation;
    const cVector3 e = EulerDegrees(v.eyeTransform.mqRotation);
    NewLine(2);
    Printf(" RelTf trans:(%g,%g,%g) rot:%g,%g,%g)", double(t.x), double(t.y), double(t.z), double(e.x), double(e.y),
           double(e.z));
  }
}

void cCompositionTreeDumpVisitor::Shapes(cCompositionTreeNode* node) {
  auto* ref = dynamic_cast<cShapeRefNode*>(node);
  if (!(mnFlags & kShapeSectionFlags) || !ref) return;
  for (uint32 n = 0; n < ref->GetShapeCount(); ++n) {
    cShape* shape = ref->GetShape(n);
    // An empty slot is skipped but keeps its number, so the printed numbers are the indices that
    // GetShape takes.
    if (!shape) continue;
    NewLine(1);
    Printf("->Shape #%u", n);
    Identity(shape, shape, shape->GetName());
    Extensions(shape);
    const uint32* summary = shape->GetRenderSummary();
    if (mnFlags & kDumpShapeBones) {
      Printf(" [bones %d] [morphs %d]", sint32(summary[2]), sint32(summary[1]));
      cGeometryNode* first = shape->GetFirstGeometry();
      const cGeometrySkinInfo* skin = first ? first->GetRenderData().GetSkinInfo() : nullptr;
      // Nothing is printed unless the first geometry has skin data with at least one mesh; the
      // bone count in the summary then picks the wording.
      if (skin && skin->mnMeshCount != 0) Put(summary[2] ? " [boneIntersectionBounds]" : " [intersectionBounds]");
    }
    if (!(mnFlags & kGeometrySectionFlags)) continue;
    std::vector<sint32> lods;
    shape->GetLODs(lods);
    // "Geometry #" is the position in the LOD list, while "[LOD n]" is the level stored there.
    // With levels 0 and 5, the second geometry prints as "#1" and "LOD 5".
    for (size_t position = 0; position < lods.size(); ++position) {
      cGeometryNode* geometry = shape->GetLODGeometry(lods[position]);
      if (!geometry) continue;
      cGeometryNodeRenderData& data = geometry->GetRenderData();
      const cGeometryRenderInfo* info = data.GetRenderInfo();
      NewLine(2);
      Printf("->Geometry #%d", sint32(position));
      Identity(geometry, geometry, geometry->GetName());
      Extensions(geometry);
      if (info && info->mnTransformCount) Printf(" [bones %d]", sint32(info->mnTransformCount));
      Printf(" [LOD %d]", lods[position]);

      // Subsets: the parts of each material name, in name order.
      std::map<sint32, std::vector<uint32>> subsets;
      // Several parts can carry the same material name, so they are gathered under its handle. The
      // map sorts by the handle's number, and the parts within a subset keep the order in which
      // they are read.
      for (const auto& [name, part] : data.GetMaterialParts()) subsets[name].push_back(part);
      // Adds up the parts of this geometry alone, and grows only while a bit of kStorageFlags is
      // set.
      uint32 total = 0;
      for (const auto& [handle, parts] : subsets) {
        const char* subset = cNameHandle::FromHandle(handle).GetString();
        NewLine(3);
        Printf("subset '%s'", subset ? subset : "");
        if (mnFlags & kDumpRenderGroups) {
          if (const cMaterialBinding* binding = shape->FindBinding(subset)) {
            NewLine(4);
            Printf("[RenderGroupID #%u] [RenderGroups %08x]", binding->value, binding->mask);
          }
        }
        for (uint32 index : parts) {
          const cGeometryRenderPartInfo* part = data.GetPart(index);
          if (!part) continue;
          NewLine(4);
          Printf("part #%u%s", index, part->mpSoftwareDeclaration ? " [swvp]" : " [hwvp]");
          if (!part->mBoneList.empty()) {
            Put(" [bonesUsed");
            for (uint32 bone : part->mBoneList) Printf(" %u", bone);
            Put("]");
          }
          // Three indices for each primitive, as in a triangle list.
          const uint32 indices = 3 * part->mnPrimitiveCount;
          if (mnFlags & kStorageFlags) {
            uint32 vertexSize = 0;
            // The vertex size is the sum of the element sizes over all streams. A part without a
            // format counts as 0 bytes a vertex, which leaves only its indices in the storage
            // figure.
            if (cJQGraphic4VertexFormat* format = part->mpFormat)
              for (uint32 s = 0; s < format->GetStreamCount(); ++s)
                for (uint32 e = 0; e < format->GetElementCount(s); ++e) vertexSize += format->GetElementSize(s, e);
            // Indices take two bytes each. With 32-byte vertices, 100 vertices and 50 primitives,
            // this is 3200 + 2 * 150 = 3500 bytes, shown as "3K".
            const uint32 storage = vertexSize * part->mnVertexCount + 2 * indices;
            total += storage;
            if (mnFlags & kDumpPartFormats) {
              cJQString text;
              if (part->mpFormat) part->mpFormat->GetText(text);
              Printf(" [%s] [storage %s]", text.ToChar() ? text.ToChar() : "", DumpStorageText(storage).c_str());
            }
          }
          Printf(" [#verts %u] [#indices %u]", part->mnVertexCount, indices);
        }
      }
      if (mnFlags & kDumpMaterialBindings) {
        // A second pass, so the bindings follow as one block after the part lines. A null binding
        // name means that the subset is not bound.
        for (const auto& entry : subsets) {
          const char* subset = cNameHandle::FromHandle(entry.first).GetString();
          const char* bound = shape->GetMaterialBindingName(subset);
          NewLine(3);
          if (bound)
            Printf("subset '%s' bound to '%s'", subset ? subset : "", bound);
          else
            Printf("subset '%s' not bound", subset ? subset : "");
        }
      }
      if (mnFlags & kDumpGeometryStorage) {
        NewLine(3);
        Printf("Total geom storage: %s", DumpStorageText(total).c_str());
      }
    }
  }
}

// ---------------------------------------------------------------- visits

void cCompositionTreeDumpVisitor::VisitCompositionTreeNode(cCompositionTreeNode* node) {
  Label("Composition");
  Count(node);
  Common(node);
}

void cCompositionTreeDumpVisitor::VisitTransformNode(cCompositionTreeNode* node) {
  Label("Transform");
  Count(node);
  Common(node);
}

// The section calls need no conditions here, as the sections test their flags themselves; their
// order is the order of the text. A new section belongs where its lines should appear.
void cCompositionTreeDumpVisitor::VisitShapeRefNode(cCompositionTreeNode* node) {
  Count(node);
  Label("ShapeRef");
  if (mnFlags & kDumpGeometryFlags)
    if (auto* ref = dynamic_cast<cShapeRefNode*>(node)) Printf(" [GeomDisplayListFlags %d]", sint32(ref->GetFlags()));
  Common(node);
  Partition(node);
  Attributes(node, {kMorphWeight, kMaterialFloat1, kMaterialFloat2, kMaterialFloat3, kMaterialFloat4});
  RenderGroups(node, false);
  Shapes(node);
}

void cCompositionTreeDumpVisitor::VisitLightRefNode(cCompositionTreeNode* node) {
  Count(node);
  Label("LightRef");
  Common(node);
  Partition(node);
  Attributes(node, {kLightDiffuseScale, kLightRelSpecularScale, kLightColor, kLightFalloffRate, kLightRange,
                    kLightConeAngle, kLightConePenumbra});
  RenderGroups(node, true);
  Light(node);
}

void cCompositionTreeDumpVisitor::VisitViewerRefNodeBase(cCompositionTreeNode* node) {
  Label("ViewerRefBase");
  Count(node);
  Common(node);
  Partition(node);
  RenderGroups(node, true);
  ClearSettings(node);
}

void cCompositionTreeDumpVisitor::VisitViewerRefNode(cCompositionTreeNode* node) {
  auto* viewer = dynamic_cast<cViewerRefNode*>(node);
  // Writes its own heading because the view count belongs on the same line; a node that is not a
  // cViewerRefNode shows 0.
  NewLine(0);
  Printf("ViewerRef [View count: %u]", viewer ? viewer->GetViewCount() : 0u);
  Count(node);
  Common(node);
  Partition(node);
  Attributes(node, {kViewerFOV, kViewerNearFarClip});
  RenderGroups(node, true);
  // Covers the part shared with the base viewer nodes; Views then adds what only a cViewerRefNode
  // has.
  ClearSettings(node);
  Views(node);
}

void cCompositionTreeDumpVisitor::VisitResourceNode(cCompositionTreeNode* node) {
  Label("Resource");
  Count(node);
  Common(node);
}

void cCompositionTreeDumpVisitor::VisitPartitionNode(cCompositionTreeNode* node) {
  Label("Partition");
  Count(node);
  Common(node);
  Partition(node);
}

void cCompositionTreeDumpVisitor::VisitSceneNode(cCompositionTreeNode* node) {
  Label("Scene");
  Count(node);
  Common(node);
}

void cCompositionTreeDumpVisitor::VisitExplicitBoundNode(cCompositionTreeNode* node) {
  Label("ExplicitBound");
  Count(node);
  Common(node);
  Partition(node);
}

cIJQUnknown* SGNewCompositionTreeDumpVisitor() {
  // The same base pointer that QueryInterface gives for id 1, from which the caller can ask for
  // the other interfaces.
  return static_cast<cIJQUnknown*>(new cCompositionTreeDumpVisitor());
}

// ---------------------------------------------------------------- range helpers

void ReleaseNodeRange(cNodeRange& range) { range.Clear(); }

// The first element's value, or a default-constructed one when the range has no begin. The begin
// is not compared with an end, so an empty range whose begin is set must not be passed.
cGeomFloat4 GetRangeValue(const cGeomElementRange4& range) { return range.mBegin ? range.mBegin->Get() : cGeomFloat4{}; }

void FreeIndexList(cGeomElementIndexList& list) {
  // Swapping with a temporary gives the memory back, whereas clear() would keep the vector's
  // capacity.
  std::vector<uint32>().swap(list.mIndices);
  list.mContainer.Clear();
}
