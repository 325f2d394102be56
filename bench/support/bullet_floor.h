/*
 * Builds a bare Bullet collision world from a map, so that queries can be timed against Bullet
 * alone. The constructor gives each geometry entry a shape and a collision object, places the
 * object and adds it to the world, then refreshes the bounding boxes once. Triangle data is not
 * copied: Bullet reads the map's own mesh buffers, which must outlive this world.
 */
#pragma once
// The physics floors' world: a map's boxes and meshes in a bare Bullet
// collision world, queried directly (for the benchmarks that see Bullet).

#include <btBulletCollisionCommon.h>

#include "platform/physics/map.h"

#include <memory>
#include <vector>

namespace KeltBench {

struct BulletFloorWorld {
  btDefaultCollisionConfiguration config;
  btCollisionDispatcher dispatcher{&config};
  btDbvtBroadphase broadphase;
  btCollisionWorld world{&dispatcher, &broadphase, &config};
  std::vector<std::unique_ptr<btCollisionShape>> shapes;
  std::vector<std::unique_ptr<btTriangleIndexVertexArray>> arrays;
  std::vector<std::unique_ptr<btCollisionObject>> objects;

  explicit BulletFloorWorld(const Kelt::MapData& map) {
    for (const auto& g : map.geometry) {
      auto o = std::make_unique<btCollisionObject>();
      btTransform t(btQuaternion(g.rotation.x, g.rotation.y, g.rotation.z, g.rotation.w),
                    btVector3(g.position.x, g.position.y, g.position.z));
      if (g.shape == "box") {
        // btBoxShape takes half extents, so a size of (2, 4, 6) becomes (1, 2, 3).
        shapes.push_back(std::make_unique<btBoxShape>(btVector3(g.size.x, g.size.y, g.size.z) * 0.5f));
      } else {
        btIndexedMesh im;
        // Three 32-bit indices make a triangle: 12 indices give 4 triangles, 12 bytes apart.
        im.m_numTriangles = static_cast<int>(g.mesh->indices.size() / 3);
        im.m_triangleIndexBase = reinterpret_cast<const unsigned char*>(g.mesh->indices.data());
        im.m_triangleIndexStride = 3 * sizeof(uint32_t);
        im.m_numVertices = static_cast<int>(g.mesh->vertices.size());
        im.m_vertexBase = reinterpret_cast<const unsigned char*>(g.mesh->vertices.data());
        im.m_vertexStride = sizeof(Kelt::Vector3);
        arrays.push_back(std::make_unique<btTriangleIndexVertexArray>());
        arrays.back()->addIndexedMesh(im, PHY_INTEGER);
        shapes.push_back(std::make_unique<btBvhTriangleMeshShape>(arrays.back().get(), true));
      }
      o->setCollisionShape(shapes.back().get());
      o->setWorldTransform(t);
      // Adding an object computes its broadphase box from its shape and transform, so both are set
      // first.
      world.addCollisionObject(o.get());
      objects.push_back(std::move(o));
    }
    world.updateAabbs();
  }
};

}  // namespace KeltBench
