#include "player/qn_DamageArea.h"
#include "player/qn_DeathZone.h"
#include "platform/engine/device.h"
#include "platform/engine/scene.h"
#include "platform/physics/map.h"
#include "platform/physics/physics.h"

#include <gtest/gtest.h>

using namespace Kelt;

// Every damage area and death zone of a map has its hazard in the map's
// scene, at the same place and of the same size (the scene carries them;
// the map file is where a designer moves them).
TEST(Hazards, EachMapsScenePlacesItsDamageAreasAndDeathZones) {
  for (const char* scene : {"Outpost", "Harbor"}) {
    Device d(scene);
    DeviceScope scope(d);
    ASSERT_TRUE(d.scenes().LoadSceneNow(scene));
    const MapData* map = Map::Current();
    ASSERT_NE(map, nullptr);
    size_t places = 0;
    for (const char* kind : {"damageArea", "deathZone"})
      for (const MapPlace* p : map->PlacesOf(kind)) {
        ++places;
        Transform* t = nullptr;
        if (GameObject* hazards = GameObject::Find("Hazards"))
          t = hazards->transform().Find(std::string(kind) + "/" + p->name);
        ASSERT_NE(t, nullptr) << scene << ": " << kind << " " << p->name;
        GameObject* go = &t->gameObject();
        EXPECT_LT(Vec3::Distance(t->position(), p->position), 1e-4f) << scene << ": " << p->name;
        auto* box = go->GetComponent<BoxCollider>();
        ASSERT_NE(box, nullptr) << p->name;
        EXPECT_TRUE(box->isTrigger);
        EXPECT_LT(Vec3::Distance(box->size, p->size), 1e-4f) << p->name;
        if (std::string_view(kind) == "damageArea") {
          auto* area = go->GetComponent<qn_DamageArea>();
          ASSERT_NE(area, nullptr) << p->name;
          EXPECT_EQ(area->Damage, static_cast<int>(p->Number("damage", 5.f))) << p->name;
          EXPECT_FLOAT_EQ(area->Interval, p->Number("interval", 1.f)) << p->name;
        } else {
          EXPECT_NE(go->GetComponent<qn_DeathZone>(), nullptr) << p->name;
        }
      }
    EXPECT_GE(places, 3u) << scene;
  }
}
