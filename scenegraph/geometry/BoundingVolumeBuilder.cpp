/*
 * Turns the triangle lists of a geometry container into collision meshes and stores the builder's
 * own settings. Build first finds the strongest bone of each position, then walks the groups twice
 * with the same code: the first walk counts triangles and the highest position number,
 * Collected::Finish allocates the meshes from those numbers, and the second walk fills them.
 * Without usable weights the triangles go into one mesh, otherwise into meshes by bone. Write and
 * Read carry the flag and the name list, which also decide the groups Build looks at.
 */
#include "scenegraph/geometry/BoundingVolumeBuilder.h"

#include <algorithm>
#include <cctype>

#include "scenegraph/geometry/GeometryElementAccess.h"

namespace {

std::string Lower(const std::string& s) {
  std::string out = s;
  for (char& ch : out) ch = char(std::tolower(static_cast<unsigned char>(ch)));
  return out;
}

// One mesh being collected: its triangle count and highest vertex index in
// this run, and the mesh once the first run made it.
struct Collected {
  uint32 triangles = 0;
  uint32 highest = 0;
  cJQRefPtr<cGeometryMesh> mesh;

  // The first run has no mesh, so this merely counts; in the second run the triangle count doubles
  // as the write position in the index array. Vertices keep their position numbers, so a number no
  // collected triangle uses stays at the origin.
  void Put(uint16 a, uint16 b, uint16 c, const cVector3& pa, const cVector3& pb, const cVector3& pc) {
    if (mesh) {
      mesh->mVertices[a] = pa;
      mesh->mVertices[b] = pb;
      mesh->mVertices[c] = pc;
      uint16* t = &mesh->mIndices[size_t(triangles) * 3];
      t[0] = a, t[1] = b, t[2] = c;
    }
    // A lone triangle 2, 7, 4 leaves 7 here, and Finish then makes 8 vertices.
    highest = std::max<uint32>({highest, a, b, c});
    ++triangles;
  }
  // After a run: the mesh is made (sized, vertices at the origin) when the
  // run found triangles and there is none yet.
  void Finish() {
    // The test for an existing mesh keeps the second run's call from replacing the mesh that run
    // has just filled.
    if (triangles == 0 || mesh) return;
    mesh = new cGeometryMesh();
    mesh->mVertices.assign(size_t(highest) + 1, cVector3());
    mesh->mIndices.assign(size_t(triangles) * 3, 0);
  }
  // The mesh stays while the counters go back to zero; otherwise the second run would write behind
  // the end of the index array.
  void Restart() { triangles = highest = 0; }
};

}  // namespace

bool cBoundingVolumeBuilder::QueryInterface(uint32 iid, void** out) {
  if (out && iid == kIIDBoundingVolumeBuilder) {
    *out = static_cast<cGeometryBuilder*>(this);
    AddRef();
    return true;
  }
  // A null out pointer also comes here, so the base class answers it.
  return cGeometryBuilder::QueryInterface(iid, out);
}

void cBoundingVolumeBuilder::AddBoundingGroupName(const char* name) {
  if (!name || HasBoundingGroupName(name)) return;
  const std::string key = Lower(name);
  // The place is searched by lower-case spelling, while the name goes in as it was given. The
  // search relies on the list being in that order already.
  auto at = std::lower_bound(mNames.begin(), mNames.end(), key,
                             [](const std::string& a, const std::string& k) { return Lower(a) < k; });
  mNames.insert(at, name);
}

bool cBoundingVolumeBuilder::HasBoundingGroupName(const char* name) const {
  if (!name) return false;
  const std::string key = Lower(name);
  for (const std::string& n : mNames)
    if (Lower(n) == key) return true;
  return false;
}

// Fails on a null container or one without groups or linkages. Groups that yield no triangles are
// no failure: the container is then handed null meshes and the result is still true.
bool cBoundingVolumeBuilder::Build(cGeometryDataContainer* container) {
  if (!container || container->GetGroupCount() == 0 || container->GetLinkageCount() == 0) return false;
  cGeometryDataContainer& c = *container;
  const uint32 bones = c.GetTransformCount();

  // The dominant bone of every position: the strictly largest weight, the
  // earlier element keeping a tie.
  std::vector<sint32> dominant;
  std::vector<float> best;
  cGeomElementIndexList weights;
  BuildElementIndexList(weights, container, kUsageBoneWeight, kGeomFloat1, kGeomClassPosition, kGeomAny);
  for (uint32 i = 0; i < weights.Count(); ++i) {
    const cGeomElement& e = c.GetElementInfo(weights.mIndices[i]);
    // A weight of a bone without a transform has no space to go to.
    if (e.mnUsageIndex >= bones) continue;
    if (dominant.empty()) {
      // Positions are 16-bit numbers: the table never needs more places.
      dominant.assign(std::min<uint32>(e.mnItemCount, 65536), -1);
      // Starting below zero lets a weight of 0 still claim its vertex. With 0.5 from bone 2
      // followed by 0.5 from bone 4, the vertex stays with bone 2.
      best.assign(dominant.size(), -1.0f);
    }
    const cGeomRange<float> values = c.GetElementFloat1Range(weights.mIndices[i]);
    for (uint32 k = 0; k < e.mElemIndices.size() && k < values.Count(); ++k) {
      const uint16 v = e.mElemIndices[k];
      // The table has the size of the first accepted weight element, so a later, longer element
      // must be checked against it.
      if (v < dominant.size() && values[k] > best[v]) {
        best[v] = values[k];
        dominant[v] = sint32(e.mnUsageIndex);
      }
    }
  }

  Collected whole;
  std::vector<Collected> perBone(bones);
  // Both runs must accept the same triangles in the same order, because the second one writes into
  // arrays sized by the first. A condition added to the loop must therefore not depend on the run.
  for (int run = 0; run < 2; ++run) {
    whole.Restart();
    for (Collected& b : perBone) b.Restart();
    for (uint32 g = 0; g < c.GetGroupCount(); ++g) {
      const cGeomGroup& group = c.GetGroupInfo(g);
      if (mbNamedOnly && !HasBoundingGroupName(group.msName.c_str())) continue;
      if (group.mnPrimitiveType != kGeomTriangleList || group.mVertexIndices.empty()) continue;
      if (group.mnLinkage >= c.GetLinkageCount()) continue;
      cGeomElementDescriptor pos;
      FindGeometryElement(pos, container, group.mnLinkage, kUsagePosition, 0, kGeomFloat3);
      if (pos.mnIndex < 0) continue;
      const cGeomRange<cGeomFloat3> points = c.GetElementFloat3Range(uint32(pos.mnIndex));
      // Group indices name vertices of the linkage; this range turns them into numbers of the
      // position element, which both the points and the dominant-bone table go by.
      const cGeomRange<uint16> classIndex = c.GetLinkageClassIndexRange(group.mnLinkage, pos.mnClass);
      auto point = [&](uint16 p) {
        const cGeomFloat3 f = points[p];
        return cVector3(f.v[0], f.v[1], f.v[2]);
      };
      const std::vector<uint16>& idx = group.mVertexIndices;
      // Indices left over after the last full triple are ignored: 8 indices give two triangles.
      for (size_t i = 0; i + 3 <= idx.size(); i += 3) {
        const uint16 a = classIndex[idx[i]], b = classIndex[idx[i + 1]], d = classIndex[idx[i + 2]];
        if (dominant.empty()) {
          whole.Put(a, b, d, point(a), point(b), point(d));
          continue;
        }
        sint32 owners[3];
        uint32 distinct = 0;
        for (uint16 p : {a, b, d}) {
          sint32 bone = p < dominant.size() ? dominant[p] : -1;
          // A position that no accepted weight reached is given to bone 0.
          if (bone < 0) bone = 0;
          // A triangle whose corners belong to bones 3, 3 and 5 is put once into the mesh of bone
          // 3 and once into that of bone 5.
          if (std::find(owners, owners + distinct, bone) == owners + distinct) owners[distinct++] = bone;
        }
        for (uint32 k = 0; k < distinct; ++k) {
          // A bone without a transform owns no mesh.
          if (uint32(owners[k]) >= bones) continue;
          const cRigidTransform& t = c.GetTransform(uint32(owners[k]));
          // The points are fetched anew for each owner, since TransformPoint changes them in
          // place.
          cVector3 pa = point(a), pb = point(b), pd = point(d);
          t.TransformPoint(pa);
          t.TransformPoint(pb);
          t.TransformPoint(pd);
          perBone[owners[k]].Put(a, b, d, pa, pb, pd);
        }
      }
    }
    whole.Finish();
    for (Collected& b : perBone) b.Finish();
  }
  c.SetBoundingMesh(whole.mesh.get());
  for (uint32 b = 0; b < bones; ++b) c.SetBoneMesh(b, perBone[b].mesh.get());
  return true;
}

bool cBoundingVolumeBuilder::Write(cISGResourceWriter& out) {
  out.WriteClassDescriptor(ClassDescriptor());
  WriteBaseBlock(out);
  out.WriteBool(mbNamedOnly);
  out.WriteUint32(uint32(mNames.size()));
  for (const std::string& n : mNames) out.WriteString(n.data(), uint32(n.size()));
  return !out.Failed();
}

bool cBoundingVolumeBuilder::Read(cISGResourceReader& in) {
  cSGClassDescriptor header;
  // Everything behind the base block is read into locals first, so a stream that breaks off there
  // leaves the flag and the names as they were.
  if (!in.ReadClassDescriptor(header) || !ReadBaseBlock(in)) return false;
  bool namedOnly = false;
  std::vector<std::string> names;
  if (header.mnVersion > 1) {
    uint32 count = 0;
    if (!in.ReadBool(namedOnly) || !in.ReadUint32(count)) return false;
    // Checking the count against the bytes left keeps a damaged count from causing a huge
    // allocation in the resize below.
    if (count > in.BytesLeft()) {  // every name takes at least its length byte
      in.Fail();
      return false;
    }
    names.resize(count);
    for (std::string& n : names)
      if (!in.ReadString(n)) return false;
  }
  mbNamedOnly = namedOnly;
  mNames.clear();
  // Adding the names one by one restores the sorted order and drops duplicates, whatever order the
  // stream had.
  for (const std::string& n : names) AddBoundingGroupName(n.c_str());
  return !in.Failed();
}

bool cBoundingVolumeBuilder::ReadObject(cIJQPersistReader* reader) {
  if (!reader) return false;
  cSGSerializerInput in(reader);
  return Read(in);
}

bool cBoundingVolumeBuilder::WriteObject(cIJQPersistWriter* writer) {
  if (!writer) return false;
  cSGSerializerOutput out(writer);
  return Write(out);
}
