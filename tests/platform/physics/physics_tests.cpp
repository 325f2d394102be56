#include "physics_fixture.h"

#include "platform/physics/physics_internal.h"

#include "platform/engine/time.h"

using namespace Kelt;
using namespace kelt_phys;

namespace {

struct PhysicsTest : ::testing::Test {
  Simulation sim{7};
  Device& d = sim.AddDevice("A");
};

TEST(LayerMaskTest, NamesAndMasks) {
  EXPECT_EQ(LayerMask::NameToLayer("Default"), 0);
  EXPECT_EQ(LayerMask::NameToLayer("Ignore Raycast"), 2);
  EXPECT_EQ(LayerMask::NameToLayer("Player"), Layers::Player);
  EXPECT_EQ(LayerMask::NameToLayer("NoSuchLayer"), -1);
  EXPECT_EQ(LayerMask::NameToLayer(""), -1);
  EXPECT_EQ(LayerMask::LayerToName(2), "Ignore Raycast");
  EXPECT_EQ(LayerMask::LayerToName(40), "");
  EXPECT_EQ(LayerMask::GetMask({"Default", "Player", "Nope"}).value, 1 | (1 << Layers::Player));
  EXPECT_FALSE(LayerMask(Physics::DefaultRaycastLayers).Contains(Layers::IgnoreRaycast));
  EXPECT_TRUE(LayerMask(Physics::DefaultRaycastLayers).Contains(Layers::Default));
  LayerMask m;
  from_json(Json::parse(R"(["Player", "AI"])"), m);
  EXPECT_EQ(m.value, (1 << Layers::Player) | (1 << Layers::AI));
}

TEST_F(PhysicsTest, DefaultMaskSkipsIgnoreRaycastLayer) {
  d.Run([&] {
    Box("Near", {0, 0, 5}, {2, 2, 0.5f}, Layers::IgnoreRaycast);
    Box("Far", {0, 0, 10}, {2, 2, 0.5f});
    RaycastHit hit;
    ASSERT_TRUE(Physics::Raycast({0, 0, 0}, {0, 0, 1}, hit));
    EXPECT_EQ(hit.gameObject()->name(), "Far");
    EXPECT_NEAR(hit.distance, 9.75f, 1e-3f);
    EXPECT_NEAR(hit.normal.z, -1.f, 1e-3f);
    ASSERT_TRUE(Physics::Raycast({0, 0, 0}, {0, 0, 1}, hit, 100.f, Physics::AllLayers));
    EXPECT_EQ(hit.gameObject()->name(), "Near");
    EXPECT_FALSE(Physics::Raycast({0, 0, 0}, {0, 0, 1}, 9.f));  // too short for Far
    EXPECT_FALSE(Physics::Raycast({0, 0, 0}, {0, 0, 1}, 100.f, LayerMask::GetMask({"Player"})));
  });
}

TEST_F(PhysicsTest, TriggersAreHitByDefaultAndSkippedOnRequest) {
  d.Run([&] {
    Box("Zone", {0, 0, 5}, {2, 2, 2}, 0, true);
    Box("Wall", {0, 0, 10}, {2, 2, 0.5f});
    struct Case {
      QueryTriggerInteraction q;
      bool global;
      const char* expect;
    } cases[] = {{QueryTriggerInteraction::UseGlobal, true, "Zone"},
                 {QueryTriggerInteraction::Ignore, true, "Wall"},
                 {QueryTriggerInteraction::UseGlobal, false, "Wall"},
                 {QueryTriggerInteraction::Collide, false, "Zone"}};
    for (auto& c : cases) {
      Physics::SetQueriesHitTriggers(c.global);
      RaycastHit hit;
      ASSERT_TRUE(Physics::Raycast({0, 0, 0}, {0, 0, 1}, hit, 50.f, Physics::DefaultRaycastLayers, c.q));
      EXPECT_EQ(hit.gameObject()->name(), c.expect);
    }
    Physics::SetQueriesHitTriggers(true);
    auto all = Physics::RaycastAll({0, 0, 0}, {0, 0, 1}, 50.f);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].gameObject()->name(), "Zone");
    EXPECT_EQ(all[1].gameObject()->name(), "Wall");
    EXPECT_EQ(Physics::RaycastAll({0, 0, 0}, {0, 0, 1}, 50.f, Physics::AllLayers, QueryTriggerInteraction::Ignore)
                  .size(),
              1u);
  });
}

TEST_F(PhysicsTest, LinecastSphereCastAndOverlapHonourMasks) {
  d.Run([&] {
    Box("Wall", {0, 0, 5}, {4, 4, 0.2f});
    Box("Bot", {3, 0, 0}, {1, 2, 1}, Layers::AI);
    GameObject& ball = Ball("Ball", {-3, 0, 0}, 0.5f);
    ball.GetComponent<Rigidbody>()->SetKinematic(true);
    RaycastHit hit;
    EXPECT_TRUE(Physics::Linecast({0, 0, 0}, {0, 0, 6}, hit));
    EXPECT_NEAR(hit.point.z, 4.9f, 1e-3f);
    EXPECT_FALSE(Physics::Linecast({0, 0, 0}, {0, 0, 4}));
    // A sphere passing beside the wall's edge still touches it.
    EXPECT_TRUE(Physics::SphereCast({2.3f, 0, 0}, 0.5f, {0, 0, 1}, hit, 10.f));
    EXPECT_EQ(hit.gameObject()->name(), "Wall");
    EXPECT_FALSE(Physics::Raycast({2.3f, 0, 0}, {0, 0, 1}, 10.f));

    auto names = [](const std::vector<Collider*>& cs) {
      std::vector<std::string> n;
      for (auto* c : cs) n.push_back(c->name());
      std::sort(n.begin(), n.end());
      return n;
    };
    EXPECT_EQ(names(Physics::OverlapSphere({0, 0, 0}, 3.f)), (std::vector<std::string>{"Ball", "Bot"}));
    EXPECT_EQ(names(Physics::OverlapSphere({0, 0, 0}, 3.f, LayerMask::GetMask({"AI"}))),
              (std::vector<std::string>{"Bot"}));
    EXPECT_TRUE(Physics::OverlapSphere({0, 0, 0}, 1.f).empty());
    Collider* found = Physics::OverlapSphere({-3, 0, 0}, 0.1f).at(0);
    EXPECT_EQ(found->attachedRigidbody(), ball.GetComponent<Rigidbody>());
  });
}

// A body's colliders can sit on different layers: a mask that admits only
// one of them still finds that one (and only it), through every query.
TEST_F(PhysicsTest, QueriesFindTheBodyColliderOnTheMaskedLayer) {
  d.Run([&] {
    GameObject& body = GameObject::Create("Body");
    body.SetLayer(Layers::Player);
    body.transform().SetPosition({0, 0, 5});
    body.AddComponent<BoxCollider>().SetSize({2, 2, 0.2f});
    body.AddComponent<Rigidbody>().SetKinematic(true);
    GameObject& part = Box("Part", {0, 0, 8}, {2, 2, 0.2f}, Layers::BodyPart);
    part.transform().SetParent(&body.transform());
    struct Case {
      LayerMask mask;
      const char* hit;  // nullptr: nothing
    } cases[] = {{LayerMask::GetMask({"Player"}), "Body"},
                 {LayerMask::GetMask({"BodyPart"}), "Part"},
                 {LayerMask::GetMask({"AI"}), nullptr}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.hit ? c.hit : "none");
      RaycastHit ray, sphere;
      const bool rayHit = Physics::Raycast({0, 0, 0}, {0, 0, 1}, ray, 20.f, c.mask);
      const bool sphereHit = Physics::SphereCast({0, 0, 0}, 0.3f, {0, 0, 1}, sphere, 20.f, c.mask);
      const std::vector<Collider*> near = Physics::OverlapSphere({0, 0, 8}, 0.5f, c.mask);
      ASSERT_EQ(rayHit, c.hit != nullptr);
      ASSERT_EQ(sphereHit, c.hit != nullptr);
      ASSERT_EQ(near.size(), std::string(c.hit ? c.hit : "") == "Part" ? 1u : 0u);
      if (!c.hit) continue;
      EXPECT_EQ(ray.gameObject()->name(), c.hit);
      EXPECT_EQ(sphere.gameObject()->name(), c.hit);
    }
  });
}

TEST_F(PhysicsTest, CollidersFollowTheirTransformsAndLeaveWhenDestroyed) {
  d.Run([&] {
    GameObject& parent = GameObject::Create("Parent");
    GameObject& wall = Box("Wall", {0, 0, 5}, {2, 2, 0.2f});
    EXPECT_TRUE(Physics::Raycast({0, 0, 0}, {0, 0, 1}, 10.f));
    wall.transform().SetParent(&parent.transform());
    parent.transform().SetPosition({10, 0, 0});  // moves the child with it
    EXPECT_FALSE(Physics::Raycast({0, 0, 0}, {0, 0, 1}, 10.f));
    EXPECT_TRUE(Physics::Raycast({10, 0, 0}, {0, 0, 1}, 10.f));
    parent.transform().SetLocalScale({1, 1, 30});  // scaling grows the box
    RaycastHit hit;
    ASSERT_TRUE(Physics::Raycast({10, 0, 0}, {0, 0, 1}, hit, 200.f));
    EXPECT_LT(hit.distance, 148.f);
    Destroy(&wall);
    EXPECT_FALSE(Physics::Raycast({10, 0, 0}, {0, 0, 1}, 200.f));
    // Disabled colliders are out of the world too.
    GameObject& other = Box("Other", {0, 0, 5}, {2, 2, 0.2f});
    other.GetComponent<BoxCollider>()->SetEnabled(false);
    EXPECT_FALSE(Physics::Raycast({0, 0, 0}, {0, 0, 1}, 10.f));
  });
}

TEST_F(PhysicsTest, TriggerEnterAndExitArriveOnceInOrderOnBothSides) {
  ContactLog* zoneLog = nullptr;
  ContactLog* moverLog = nullptr;
  GameObject* mover = nullptr;
  d.Run([&] {
    GameObject& zone = Box("Zone", {0, 0, 0}, {2, 2, 2}, Layers::Trigger, true);
    zoneLog = &zone.AddComponent<ContactLog>();
    mover = &Box("Mover", {-5, 0, 0}, {0.5f, 0.5f, 0.5f});
    mover->AddComponent<Rigidbody>().SetKinematic(true);
    moverLog = &mover->AddComponent<ContactLog>();
    // A plain collider without a body is scenery to a trigger.
    Box("Crate", {0, 0, 0}, {0.5f, 0.5f, 0.5f});
  });
  for (float x = -5.f; x <= 5.f; x += 0.25f) {
    d.Run([&] { mover->transform().SetPosition({x, 0, 0}); });
    sim.Step(0.02);
  }
  EXPECT_EQ(zoneLog->events, (std::vector<std::string>{"enter:Mover", "exit:Mover"}));
  EXPECT_EQ(moverLog->events, (std::vector<std::string>{"enter:Zone", "exit:Zone"}));

  // Disabling a collider inside the zone ends its stay at once; so does destroying it.
  zoneLog->events.clear();
  d.Run([&] { mover->transform().SetPosition({0, 0, 0}); });
  sim.Step(0.02);
  ASSERT_EQ(zoneLog->events, (std::vector<std::string>{"enter:Mover"}));
  d.Run([&] { mover->GetComponent<BoxCollider>()->SetEnabled(false); });
  EXPECT_EQ(zoneLog->events, (std::vector<std::string>{"enter:Mover", "exit:Mover"}));
  d.Run([&] { mover->GetComponent<BoxCollider>()->SetEnabled(true); });
  sim.Step(0.02);
  EXPECT_EQ(zoneLog->events.size(), 3u);
  d.Run([&] { Destroy(mover); });
  EXPECT_EQ(zoneLog->events, (std::vector<std::string>{"enter:Mover", "exit:Mover", "enter:Mover", "exit:Mover"}));
  sim.Step(0.02);
  EXPECT_EQ(zoneLog->events.size(), 4u);
}

TEST_F(PhysicsTest, TriggersDoNotPairWithMapGeometryOrOtherTriggers) {
  ContactLog* log = nullptr;
  d.Run([&] {
    GameObject& zone = Box("Zone", {0, 0, 0}, {4, 4, 4}, 0, true);
    log = &zone.AddComponent<ContactLog>();
    Box("OtherZone", {1, 0, 0}, {2, 2, 2}, 0, true);
    GameObject& level = GameObject::Create("Level");
    auto mesh = std::make_shared<TriangleMesh>();
    mesh->vertices = {{-5, 0, -5}, {5, 0, -5}, {0, 0, 5}};
    mesh->indices = {0, 1, 2};
    level.AddComponent<MeshCollider>().SetMesh(mesh);
  });
  sim.RunFor(0.2, 0.02);
  EXPECT_TRUE(log->events.empty());
}

TEST_F(PhysicsTest, BodyFallsLandsAndReportsCollisionWithContactNormal) {
  ContactLog* log = nullptr;
  GameObject* ball = nullptr;
  d.Run([&] {
    Box("Floor", {0, -0.5f, 0}, {20, 1, 20});
    ball = &Ball("Ball", {0, 3, 0}, 0.5f);
    log = &ball->AddComponent<ContactLog>();
  });
  sim.RunFor(2.0, 1.0 / 60.0);
  EXPECT_NEAR(ball->transform().position().y, 0.5f, 0.05f);
  ASSERT_FALSE(log->events.empty());
  EXPECT_EQ(log->events.front(), "hit:Floor");
  EXPECT_NEAR(log->lastNormal.y, 1.f, 0.05f);
  EXPECT_NEAR(log->lastPoint.y, 0.f, 0.05f);
  d.Run([&] { EXPECT_NEAR(Physics::gravity().y, -9.81f, 1e-4f); });
}

TEST(PhysicsPoolsTest, PairsPastTheSetAsideMemoryStillCollide) {
  Simulation sim;
  Device& d = sim.AddDevice("A");
  std::vector<GameObject*> balls;
  d.Run([&] {
    EXPECT_EQ(Physics::pools().contactManifolds, 128);
    Physics::SetPools({1, 1});
    Box("Floor", {0, -0.5f, 0}, {40, 1, 40});
    for (int i = 0; i < 12; ++i) balls.push_back(&Ball("Ball", {i * 2.f - 12.f, 1.f + 0.1f * i, 0}, 0.5f));
  });
  sim.RunFor(2.0, 1.0 / 60.0);
  for (GameObject* b : balls) EXPECT_NEAR(b->transform().position().y, 0.5f, 0.05f);
}

TEST(PhysicsIdleTest, AWorldWhereNothingMovesSkipsItsStepsAndWakesForEveryChange) {
  Simulation sim{3};
  Device& d = sim.AddDevice("A");
  GameObject *mover = nullptr, *ball = nullptr, *wall = nullptr;
  ContactLog* zone = nullptr;
  PhysicsWorld* world = nullptr;
  d.Run([&] {
    world = &PhysicsWorld::Of(d.scenes().activeScene());
    // Map geometry: a body at rest on it may sleep (a kinematic collider keeps waking what touches it).
    detail::MarkStaticGeometry(*Box("Floor", {0, -0.5f, 0}, {40, 1, 40}).GetComponent<BoxCollider>());
    zone = &Box("Zone", {6, 1, 0}, {2, 2, 2}, 0, /*trigger=*/true).AddComponent<ContactLog>();
    wall = &Box("Wall", {-6, 1, 0}, {1, 2, 4});
    mover = &GameObject::Create("Mover");
    mover->transform().SetPosition({0, 1, 0});
    mover->AddComponent<CharacterController>();
  });
  auto steps = [&] { return world->simulatedSteps(); };
  sim.RunFor(0.2, 0.02);
  const uint64_t idle = steps();
  sim.RunFor(1.0, 0.02);
  EXPECT_EQ(steps(), idle);
  // A character walks into the zone: the world steps and the zone sees it.
  d.Run([&] { mover->transform().SetPosition({6, 1, 0}); });
  sim.RunFor(0.1, 0.02);
  EXPECT_GT(steps(), idle);
  EXPECT_EQ(zone->events, (std::vector<std::string>{"enter:Mover"}));
  // Idle again; a field written directly still applies at the next step.
  sim.RunFor(0.5, 0.02);
  const uint64_t idle2 = steps();
  d.Run([&] { wall->GetComponent<BoxCollider>()->isTrigger = true; });
  sim.RunFor(0.1, 0.02);
  EXPECT_GT(steps(), idle2);
  // Queries see a collider moved while the world rests.
  d.Run([&] { wall->GetComponent<BoxCollider>()->SetTrigger(false); });
  sim.RunFor(0.5, 0.02);
  d.Run([&] {
    EXPECT_TRUE(Physics::Raycast({-10, 1, 0}, {1, 0, 0}, 10.f));
    wall->transform().SetPosition({-6, 1, 10});
    EXPECT_FALSE(Physics::Raycast({-10, 1, 0}, {1, 0, 0}, 10.f));
    EXPECT_TRUE(Physics::Raycast({-10, 1, 10}, {1, 0, 0}, 10.f));
  });
  // A body steps the world while it is awake, not once it sleeps; a push wakes it.
  d.Run([&] { ball = &Ball("Ball", {0, 3, 5}, 0.5f); });
  sim.RunFor(4.0, 0.02);
  ASSERT_TRUE(ball->GetComponent<Rigidbody>()->IsSleeping());
  const uint64_t asleep = steps();
  sim.RunFor(0.5, 0.02);
  EXPECT_EQ(steps(), asleep);
  d.Run([&] { ball->GetComponent<Rigidbody>()->AddForce({0, 0, 200}); });
  sim.RunFor(0.5, 0.02);
  EXPECT_GT(steps(), asleep + 10);
  EXPECT_GT(ball->transform().position().z, 5.5f);
}

TEST_F(PhysicsTest, GravityOffKinematicAndIgnoredPairs) {
  GameObject *floating = nullptr, *kinematic = nullptr, *ghost = nullptr;
  std::vector<GameObject*> pile;  // overlapping bodies set to ignore one another, as a ragdoll's parts
  d.Run([&] {
    GameObject& floor = Box("Floor", {0, -0.5f, 0}, {20, 1, 20});
    std::vector<Collider*> parts;
    for (float y : {0.5f, 0.8f, 1.1f}) {
      pile.push_back(&Ball("Part" + std::to_string(y), {6, y, 0}, 0.5f));
      parts.push_back(pile.back()->GetComponent<Collider>());
    }
    Physics::IgnoreCollisions(parts);
    EXPECT_TRUE(Physics::GetIgnoreCollision(*parts[2], *parts[0]));
    floating = &Ball("Floating", {0, 3, 0}, 0.5f);
    floating->GetComponent<Rigidbody>()->SetUseGravity(false);
    kinematic = &Ball("Kinematic", {3, 3, 0}, 0.5f);
    kinematic->GetComponent<Rigidbody>()->SetKinematic(true);
    ghost = &Ball("Ghost", {-3, 3, 0}, 0.5f);
    Physics::IgnoreCollision(*ghost->GetComponent<SphereCollider>(), *floor.GetComponent<BoxCollider>());
    EXPECT_TRUE(Physics::GetIgnoreCollision(*floor.GetComponent<BoxCollider>(), *ghost->GetComponent<SphereCollider>()));
  });
  sim.RunFor(1.5, 0.02);
  EXPECT_NEAR(floating->transform().position().y, 3.f, 1e-3f);
  EXPECT_NEAR(kinematic->transform().position().y, 3.f, 1e-3f);
  EXPECT_LT(ghost->transform().position().y, -2.f);  // fell through the floor it ignores
  for (GameObject* part : pile) {  // all settled on the floor where they fell, none pushed aside
    EXPECT_NEAR(part->transform().position().y, 0.5f, 0.05f);
    EXPECT_NEAR(part->transform().position().x, 6.f, 1e-3f);
  }
}

// A character's hit boxes: kinematic bodies under one parent, each its own
// collider and Rigidbody to queries and contacts however the world files
// them, following the parent and their own moves, and falling alone once
// one turns dynamic.
TEST_F(PhysicsTest, KinematicPartsUnderOneParentAnswerAsThemselvesAndFallApart) {
  GameObject *root = nullptr, *head = nullptr, *chest = nullptr, *leg = nullptr, *ball = nullptr;
  d.Run([&] {
    detail::MarkStaticGeometry(*Box("Floor", {0, -0.5f, 0}, {40, 1, 40}).GetComponent<BoxCollider>());
    root = &GameObject::Create("Character");
    GameObject& model = GameObject::Create("Model", &root->transform());
    auto part = [&](const char* name, const Vector3& local, const Vector3& size) {
      GameObject& go = GameObject::Create(name, &model.transform());
      go.SetLayer(Layers::AI);
      go.transform().SetLocalPosition(local);
      go.AddComponent<BoxCollider>().SetSize(size);
      go.AddComponent<Rigidbody>().SetKinematic(true);
      return &go;
    };
    head = part("Head", {0, 1.7f, 0}, {0.3f, 0.3f, 0.3f});
    chest = part("Chest", {1, 1.2f, 0}, {0.5f, 0.6f, 0.3f});
    leg = part("Leg", {2, 0.5f, 0}, {0.2f, 0.8f, 0.2f});
  });
  // What a ray along +z at (x, y) hits: the part's name and its own body, or "".
  auto rayAt = [&](float x, float y) -> std::string {
    std::string name;
    d.Run([&] {
      RaycastHit hit;
      if (!Physics::Raycast({x, y, -5}, {0, 0, 1}, hit, 10.f, LayerMask::GetMask({"AI"}))) return;
      name = hit.gameObject()->name();
      EXPECT_EQ(hit.rigidbody(), hit.gameObject()->GetComponent<Rigidbody>()) << name;
      EXPECT_NEAR(hit.distance, 5.f - hit.collider->GetComponent<BoxCollider>()->size.z * 0.5f, 0.02f) << name;
    });
    return name;
  };
  EXPECT_EQ(rayAt(0, 1.7f), "Head");
  EXPECT_EQ(rayAt(1, 1.2f), "Chest");
  EXPECT_EQ(rayAt(2, 0.5f), "Leg");
  d.Run([&] {
    root->transform().SetPosition({10, 0, 0});
    root->transform().SetRotation(Quat::Euler({0, 180, 0}));  // parts now at x = 10, 9, 8
    head->transform().SetLocalPosition({0, 2.2f, 0});       // and the head moves on its own
  });
  struct Case {
    float x, y;
    const char* expect;
  } cases[] = {{0, 1.7f, ""},      {10, 1.7f, ""},     {10, 2.2f, "Head"},
               {9, 1.2f, "Chest"}, {8, 0.5f, "Leg"},   {2, 0.5f, ""}};
  for (const Case& c : cases) EXPECT_EQ(rayAt(c.x, c.y), c.expect) << c.x << "," << c.y;
  d.Run([&] {
    std::vector<Collider*> near = Physics::OverlapSphere({10, 2.2f, 0}, 0.2f, LayerMask::GetMask({"AI"}));
    ASSERT_EQ(near.size(), 1u);
    EXPECT_EQ(near[0]->gameObject().name(), "Head");
    chest->GetComponent<Rigidbody>()->SetKinematic(false);  // a ragdoll part
    ball = &Ball("Ball", {8, 1.5f, 0}, 0.1f);               // drops onto the leg
    ball->AddComponent<ContactLog>();
  });
  sim.RunFor(1.5, 0.02);
  EXPECT_NEAR(chest->transform().position().y, 0.3f, 0.05f);  // fell to the floor alone
  EXPECT_NEAR(chest->transform().position().x, 9.f, 0.05f);
  // and, once kinematic, it still comes to rest: asleep half a second after landing
  EXPECT_TRUE(chest->GetComponent<Rigidbody>()->IsSleeping());
  EXPECT_EQ(rayAt(10, 2.2f), "Head");
  EXPECT_EQ(rayAt(8, 0.5f), "Leg");
  ASSERT_FALSE(ball->GetComponent<ContactLog>()->events.empty());
  EXPECT_EQ(ball->GetComponent<ContactLog>()->events.front(), "hit:Leg");
  EXPECT_NEAR(ball->transform().position().y, 1.0f, 0.05f);  // resting on the leg's top
  d.Run([&] { Destroy(leg); });
  sim.RunFor(0.1, 0.02);
  EXPECT_EQ(rayAt(8, 0.5f), "");
  EXPECT_EQ(rayAt(10, 2.2f), "Head");
}

TEST_F(PhysicsTest, ExplosionForceFallsOffWithDistanceAndStopsAtRadius) {
  std::vector<GameObject*> balls;
  d.Run([&] {
    Physics::SetGravity({0, 0, 0});
    for (float x : {1.5f, 3.f, 4.5f, 7.f}) balls.push_back(&Ball("B" + std::to_string(x), {x, 0, 0}, 0.25f));
    for (auto* b : balls) b->GetComponent<Rigidbody>()->AddExplosionForce(10.f, {0, 0, 0}, 6.f, 0.f, ForceMode::Impulse);
  });
  std::vector<float> speed;
  for (auto* b : balls) speed.push_back(glm::length(b->GetComponent<Rigidbody>()->velocity()));
  EXPECT_GT(speed[0], speed[1]);
  EXPECT_GT(speed[1], speed[2]);
  EXPECT_GT(speed[2], 0.f);
  EXPECT_EQ(speed[3], 0.f);
  // 1.25 m from the centre to the nearest point of a 6 m blast: 10 * (1 - 1.25 / 6).
  EXPECT_NEAR(speed[0], 10.f * (1.f - 1.25f / 6.f), 1e-3f);
  EXPECT_GT(balls[0]->GetComponent<Rigidbody>()->velocity().x, 0.f);  // pushed away
  sim.Step(0.02);
  EXPECT_GT(balls[0]->transform().position().x, 1.5f);
}

TEST_F(PhysicsTest, SmallFastBodiesDoNotPassThroughThinWallsOrFloors) {
  GameObject *grenade = nullptr, *missile = nullptr;
  d.Run([&] {
    Box("ThinWall", {0, 5, 10}, {10, 10, 0.1f});
    Box("ThinFloor", {20, -0.1f, 0}, {10, 0.2f, 10});
    grenade = &Ball("Grenade", {0, 5, 0}, 0.05f, 0.4f);
    grenade->GetComponent<Rigidbody>()->SetUseGravity(false);
    grenade->GetComponent<Rigidbody>()->SetVelocity({0, 0, 150});
    missile = &Ball("Missile", {20, 300, 0}, 0.1f, 5.f);
    missile->GetComponent<Rigidbody>()->SetVelocity({0, -200, 0});
  });
  sim.RunFor(3.0, 0.02);
  EXPECT_LT(grenade->transform().position().z, 10.f);
  EXPECT_GT(missile->transform().position().y, -0.05f);
}

TEST_F(PhysicsTest, ForcesTorqueAndImpulses) {
  GameObject* b = nullptr;
  d.Run([&] {
    Physics::SetGravity({0, 0, 0});
    b = &Ball("Ball", {0, 0, 0}, 0.5f, 2.f);
    auto* rb = b->GetComponent<Rigidbody>();
    rb->AddForce({4, 0, 0}, ForceMode::Impulse);  // 2 m/s on 2 kg
    EXPECT_NEAR(rb->velocity().x, 2.f, 1e-4f);
    rb->AddForce({0, 1, 0}, ForceMode::VelocityChange);
    EXPECT_NEAR(rb->velocity().y, 1.f, 1e-4f);
    rb->AddTorque({0, 3, 0}, ForceMode::VelocityChange);
    EXPECT_NEAR(rb->angularVelocity().y, 3.f, 1e-4f);
    rb->AddForce({0, 0, 100}, ForceMode::Force);  // over one 0.02 s step: +1 m/s
  });
  sim.Step(0.02);
  auto* rb = b->GetComponent<Rigidbody>();
  EXPECT_NEAR(rb->velocity().z, 1.f, 0.02f);
  EXPECT_NE(b->transform().rotation(), Quat::identity);
  d.Run([&] {
    rb->AddForceAtPosition({0, 0, 10}, b->transform().position() + Vector3(1, 0, 0), ForceMode::Impulse);
  });
  EXPECT_GT(std::abs(rb->angularVelocity().y), 3.f);
}

TEST_F(PhysicsTest, EachSceneAndDeviceHasItsOwnWorld) {
  Device& other = sim.AddDevice("B");
  d.Run([&] { Box("Wall", {0, 0, 5}, {2, 2, 0.2f}); });
  other.Run([&] { EXPECT_FALSE(Physics::Raycast({0, 0, 0}, {0, 0, 1}, 10.f)); });
  d.Run([&] { EXPECT_TRUE(Physics::Raycast({0, 0, 0}, {0, 0, 1}, 10.f)); });
}

}  // namespace

namespace {

TEST(PhysicsFieldsTest, FieldsWrittenDirectlyApplyAtTheNextStep) {
  Simulation sim{9};
  Device& d = sim.AddDevice("A");
  GameObject* ball = nullptr;
  ContactLog* log = nullptr;
  d.Run([&] {
    ball = &Ball("Ball", {0, 10, 0}, 0.5f);
    GameObject& zone = Box("Zone", {5, 10, 0}, {1, 1, 1});
    log = &zone.AddComponent<ContactLog>();
  });
  sim.RunFor(0.2, 0.02);
  d.Run([&] {
    ball->GetComponent<Rigidbody>()->isKinematic = true;
    ball->transform().SetPosition({5, 10, 0});
  });
  sim.RunFor(0.5, 0.02);
  EXPECT_NEAR(ball->transform().position().y, 10.f, 1e-3f);
  EXPECT_TRUE(log->events.empty());  // a solid box is no zone
  d.Run([&] { log->GetComponent<BoxCollider>()->isTrigger = true; });
  sim.RunFor(0.1, 0.02);
  EXPECT_EQ(log->events, (std::vector<std::string>{"enter:Ball"}));
}

}  // namespace
