// The floor objects and the engine components of the benchmarks, kept out
// of sight of the loops that call them (see support.h).
#include "support.h"

#include "core/updatable_behaviour.h"
#include "platform/engine/component.h"

namespace KeltBench {

FloorItem::~FloorItem() = default;

namespace {
class FloorImpl final : public FloorItem {
 public:
  float angle = 0.f;
  void Update() override { angle += 0.5f; }
};

class Spinner : public Kelt::Component {
 public:
  float angle = 0.f;
  void Update() override { angle += 0.5f; }
};

class Inert : public Kelt::Component {};

class Ticker : public Kelt::qn_UpdatableBehaviour {
 public:
  KELT_UPDATE_HOOKS(Ticker)
  float angle = 0.f;
  void OnUpdate() override { angle += 0.5f; }
};
}  // namespace

FloorObjects MakeCompactFloorObjects(int n) {
  auto block = std::shared_ptr<FloorImpl[]>(new FloorImpl[static_cast<size_t>(n)]);
  FloorObjects out;
  out.items.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) out.items.push_back(&block[static_cast<size_t>(i)]);
  out.storage = block;
  return out;
}

Kelt::Component& AddSpinner(Kelt::GameObject& go) { return go.AddComponent<Spinner>(); }
Kelt::Component& AddInert(Kelt::GameObject& go) { return go.AddComponent<Inert>(); }
Kelt::qn_UpdatableBehaviour& AddTicker(Kelt::GameObject& go) { return go.AddComponent<Ticker>(); }

}  // namespace KeltBench
