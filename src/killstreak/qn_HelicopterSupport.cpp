/*
 * Runs one helicopter call from start to end. Initialitate sets the end timer, then makes the
 * call: the owner creates the helicopter and hands it to its AI, and owner or not, the notice is
 * shown. At the end the owner orders the flight back and cleans up later, while other members
 * destroy just their executer.
 */
#include "killstreak/qn_HelicopterSupport.h"

#include "core/extensions.h"
#include "killstreak/qn_HelicopterSupportAI.h"
#include "killstreak/qn_KillStreakAbilityUI.h"
#include "match/qn_GameManager.h"
#include "platform/net/network.h"

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_HelicopterSupport);

void qn_HelicopterSupport::Initialitate(float duration, int actor) {
  qn_KillStreakAbilityBase::Initialitate(duration, actor);
  Invoke("OnFinish", duration, [this] { OnFinish(); });
  CallSupport();
}

void qn_HelicopterSupport::CallSupport() {
  NetworkClient& c = NetworkClient::Current();
  if (isLocalOwner()) {
    qn_GameManager* gm = qn_GameManager::Instance();
    GameObject* me = gm ? gm->LocalPlayer.get() : nullptr;
    // Without a local character the origin is the base. A character at (10, 0, 5) gives a start of
    // (10, 75, 655).
    const Vector3 from = (me ? me->transform().position() : Vec3::zero) + Vector3(0.f, kArrivalHeight, kArrivalDistance);
    if (GameObject* heli = c.Instantiate(helicopterPrefab, from, Quat::identity)) {
      instancedHelicopter = heli;
      if (auto* ai = heli->GetComponent<qn_HelicopterSupportAI>()) ai->SetupFor(playerActor);
    }
  }
  const bool friendly = qn_Extensions::isTeamMate(c.FindPlayer(playerActor));
  if (qn_KillStreakAbilityUI* ui = qn_KillStreakAbilityUI::Instance())
    ui->ShowExecuterNotifier(friendly ? kFriendlyText : kEnemyText, friendly, AbilityInfo);
}

void qn_HelicopterSupport::OnFinish() {
  if (!isLocalOwner()) {
    Kelt::Destroy(&gameObject());
    return;
  }
  if (GameObject* heli = instancedHelicopter.get())
    if (auto* ai = heli->GetComponent<qn_HelicopterSupportAI>()) ai->drawBack = true;
  Invoke("FlyBackDone", kFlyBackTime, [this] {
    // Looked up again because the helicopter may be gone after the wait; the local destroy is the
    // fallback when the network one returns false.
    if (GameObject* heli = instancedHelicopter.get())
      if (!NetworkClient::Current().Destroy(*heli)) Kelt::Destroy(heli);
    Kelt::Destroy(&gameObject());
  });
}

}  // namespace Kelt
