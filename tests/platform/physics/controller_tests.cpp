#include "physics_fixture.h"

#include "platform/engine/time.h"

using namespace Kelt;
using namespace kelt_phys;

namespace {

struct ControllerTest : ::testing::Test {
  Simulation sim{11};
  Device& d = sim.AddDevice("A");
  CharacterController* cc = nullptr;

  // A floor with its top at y = 0 and a controller standing on it at `pos`
  // (capsule 2 m high, radius 0.5, origin in its middle).
  void StandOnFloor(const Vector3& pos) {
    d.Run([&] {
      Box("Floor", {0, -0.5f, 0}, {60, 1, 60});
      GameObject& player = GameObject::Create("Player");
      player.SetTag("Player");
      player.SetLayer(Layers::Player);
      player.transform().SetPosition(pos);
      cc = &player.AddComponent<CharacterController>();
    });
  }
  // Walks `perStep` every fixed step with a little downward push, as a player controller does.
  void Walk(const Vector3& perStep, int steps) {
    for (int i = 0; i < steps; ++i) d.Run([&] { cc->Move(perStep + Vector3(0, -0.05f, 0)); });
  }
  Vector3 pos() const { return cc->transform().position(); }
};

TEST_F(ControllerTest, WalksUpAStepButNotUpAWall) {
  StandOnFloor({0, 1.05f, 0});
  d.Run([&] {
    Box("Step", {0, 0.125f, 5}, {4, 0.25f, 4});    // 0.25 m high, under the 0.3 m step offset
    Box("Wall", {0, 0.5f, 12}, {4, 1.0f, 1});       // 1 m high
  });
  Walk({0, 0, 0.1f}, 60);  // z: 0 -> 6, onto the step
  EXPECT_NEAR(pos().y, 1.25f, 0.05f);
  EXPECT_TRUE(cc->isGrounded());
  Walk({0, 0, 0.1f}, 80);  // on towards the wall
  EXPECT_LT(pos().z, 11.5f - 0.5f + 0.01f);
  EXPECT_GT(pos().z, 10.8f);
  EXPECT_NEAR(pos().y, 1.0f, 0.05f);  // stepped back down to the floor, not onto the wall
  EXPECT_NE(cc->collisionFlags() & CollisionSides, 0);
}

TEST_F(ControllerTest, SlidesAlongAWallItHitsAtAnAngle) {
  StandOnFloor({0, 1.02f, 0});
  d.Run([&] { Box("Wall", {0, 2, 3}, {20, 4, 0.5f}); });
  Walk({0.1f, 0, 0.1f}, 50);
  EXPECT_LT(pos().z, 2.75f - 0.49f);
  EXPECT_GT(pos().x, 4.f);  // kept moving sideways
}

TEST_F(ControllerTest, ClimbsGentleRampsButNotSteepOnes) {
  StandOnFloor({0, 1.02f, 0});
  d.Run([&] {
    // Ramps rising along +z from z = 2: 25 degrees at x = 0, 60 degrees at x = 10.
    auto ramp = [](const std::string& name, float x, float deg) {
      GameObject& go = GameObject::Create(name);
      float len = 6.f, h = std::tan(deg * Mathf::Deg2Rad) * len;
      auto mesh = std::make_shared<TriangleMesh>();
      mesh->vertices = {{x - 2, 0, 2}, {x + 2, 0, 2}, {x - 2, h, 2 + len}, {x + 2, h, 2 + len}};
      mesh->indices = {0, 2, 1, 1, 2, 3};
      go.AddComponent<MeshCollider>().SetMesh(mesh);
    };
    ramp("Gentle", 0.f, 25.f);
    ramp("Steep", 10.f, 60.f);
  });
  Walk({0, 0, 0.08f}, 60);  // z 0 -> 4.8: 2.8 m up the gentle ramp
  EXPECT_GT(pos().y, 1.f + 2.8f * std::tan(25.f * Mathf::Deg2Rad) - 0.3f);
  d.Run([&] { cc->transform().SetPosition({10, 1.02f, 0}); });
  Walk({0, 0, 0.08f}, 60);
  EXPECT_LT(pos().y, 1.6f);
  EXPECT_LT(pos().z, 3.5f);
}

TEST_F(ControllerTest, FallsLandsAndReportsGroundedAtEveryFrameRate) {
  for (double dt : {1.0 / 10, 1.0 / 30, 1.0 / 60, 1.0 / 144}) {
    SCOPED_TRACE(dt);
    Simulation s{3};
    Device& dev = s.AddDevice("D");
    CharacterController* c = nullptr;
    dev.Run([&] {
      Box("ThinFloor", {0, -0.05f, 0}, {20, 0.1f, 20});
      GameObject& p = GameObject::Create("Player");
      p.transform().SetPosition({0, 40, 0});
      c = &p.AddComponent<CharacterController>();
    });
    float vy = 0.f;
    bool landed = false;
    for (double t = 0; t < 5.0; t += dt) {
      dev.Run([&] {
        vy = c->isGrounded() ? -1.f : vy - 9.81f * static_cast<float>(dt) * 2.f;  // heavy gravity
        c->Move(Vector3(0, vy * static_cast<float>(dt), 0));
        landed = landed || c->isGrounded();
      });
      ASSERT_GT(c->transform().position().y, 0.9f);
    }
    EXPECT_TRUE(landed);
    EXPECT_TRUE(c->isGrounded());
    EXPECT_NEAR(c->transform().position().y, 1.f, 0.05f);
  }
}

TEST_F(ControllerTest, DoesNotTunnelThroughAThinWallAtAnySpeed) {
  StandOnFloor({0, 1.02f, 0});
  d.Run([&] { Box("Glass", {0, 1, 5}, {10, 3, 0.02f}); });
  d.Run([&] { cc->Move({0, 0, 40}); });  // one huge step
  EXPECT_LT(pos().z, 5.f - 0.5f);
  Walk({0, 0, 0.3f}, 40);  // running into it frame after frame
  EXPECT_LT(pos().z, 5.f - 0.5f);
}

TEST_F(ControllerTest, ReportsVelocityAndTriggersSeeIt) {
  StandOnFloor({0, 1.02f, -5});
  ContactLog* log = nullptr;
  d.Run([&] {
    GameObject& zone = Box("Zone", {0, 1, 0}, {4, 2, 2}, Layers::Trigger, true);
    log = &zone.AddComponent<ContactLog>();
  });
  for (int i = 0; i < 100; ++i) {
    d.Run([&] { cc->Move({0, -0.01f, 0.1f}); });
    sim.Step(0.02);
  }
  EXPECT_EQ(log->events, (std::vector<std::string>{"enter:Player", "exit:Player"}));
  d.Run([&] {
    cc->Move({0, 0, 0.5f});
    EXPECT_NEAR(cc->velocity().z, 0.5f / Time::deltaTime(), 0.5f);
  });
  // Ray casts hit the controller's capsule.
  d.Run([&] {
    RaycastHit hit;
    Vector3 p = pos();
    ASSERT_TRUE(Physics::Raycast(p + Vector3(5, 0, 0), {-1, 0, 0}, hit, 10.f));
    EXPECT_EQ(hit.collider, cc);
  });
}

}  // namespace

namespace {

TEST_F(ControllerTest, CrouchingByWritingHeightReshapesTheCapsule) {
  StandOnFloor({0, 1.02f, 0});
  auto headHit = [&] {
    RaycastHit hit;
    return Physics::Raycast({5, 1.8f, 0}, {-1, 0, 0}, hit, 10.f) && hit.collider == cc;
  };
  d.Run([&] {
    cc->Move({0, -0.05f, 0});
    EXPECT_TRUE(headHit());
    cc->height = 1.4f;
    cc->center = {0, -0.3f, 0};
    cc->Move({0, -0.05f, 0});
    EXPECT_FALSE(headHit());
    EXPECT_TRUE(cc->isGrounded());
    EXPECT_NEAR(pos().y, 1.f, 0.05f);  // the feet stay on the floor
  });
}

}  // namespace

namespace {

TEST_F(ControllerTest, OwnHitBoxesDoNotBlockTheController) {
  StandOnFloor({0, 1.02f, 0});
  d.Run([&] {
    GameObject& chest = Box("Chest", {0, 1.3f, 0.2f}, {0.6f, 0.6f, 0.4f}, Layers::BodyPart);
    chest.SetTag("BodyPart");
    chest.transform().SetParent(&cc->transform());
  });
  Walk({0, 0, 0.1f}, 30);
  EXPECT_NEAR(pos().z, 3.f, 0.05f);
  EXPECT_TRUE(cc->isGrounded());
}

}  // namespace
