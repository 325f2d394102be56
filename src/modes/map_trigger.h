#pragma once
// What the objective modes' map triggers (cover points, bomb zones) share:
// standing on their map place with a trigger collider, and telling the
// local character from copies of other members' characters.

#include <string>
#include <string_view>

namespace Kelt {

class Collider;
class Component;

// Puts `self` on the map's place of `kind` named `placeName`, on the trigger
// layer, and gives it a trigger collider shaped like the place (a box for a
// sized place without radius, else a sphere of its radius, 3 m when none)
// unless the scene authored one. A missing place is logged with `label`;
// false then.
bool PlaceMapTrigger(Component& self, std::string_view kind, const std::string& placeName, std::string_view label);

// The local member's own character: only it reports itself; a copy of
// another member's character is that member's to report.
bool IsLocalCharacter(Collider& other);

}  // namespace Kelt
