/*
 * Carries a weapon's attachments and camouflage from the stored choice to its models and to the
 * other room members. Enabling the first-person weapon loads and applies the choice, then sends it
 * as a text line with the gun's ID. The receiving side parses that line and applies it to the
 * matching remote weapons under the same character. AttachmentsIds holds the choice last applied,
 * and it is what a later announcement to a joining player sends.
 */
#include "progression/qn_CustomizerWeapon.h"

#include "core/net_call.h"
#include "core/network_callbacks.h"
#include "platform/engine/log.h"
#include "player/qn_NetworkGun.h"
#include "progression/qn_CustomizerData.h"
#include "weapons/qn_Gun.h"

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_CustomizerWeapon);

namespace {

// The announcement reaches the character's view; the character's remote
// weapon of that catalogue ID shows it. Called on: every member but the owner.
void ReceiveCustomizerSync(const Ref<GameObject>& character, NetArgs args, const NetMessageInfo& info) {
  NetCall call("SyncCustomizer", args, info);
  if (!call.FromViewController()) return;
  const int gunID = call.Int("gunID", 0, INT32_MAX);
  const std::string line = call.Text("line", qn_CustomizerWeapon::kMaxLineBytes);
  // A message that fails to decode is dropped before any weapon is looked up. The ID is read with
  // bounds from 0 to INT32_MAX and the line with a limit of 64 bytes.
  if (!call.Decoded()) return;
  GameObject* root = character.get();
  if (!root) return;
  const auto ids = qn_CustomizerData::ParseLine(line);
  if (!ids) {
    Debug::LogWarning("SyncCustomizer: the choice can't be read: " + line);
    return;
  }
  for (qn_CustomizerWeapon* w : root->GetComponentsInChildren<qn_CustomizerWeapon>(true)) {
    if (w->isFPWeapon) continue;
    qn_NetworkGun* net = w->GetComponent<qn_NetworkGun>();
    // The qn_NetworkGun beside the weapon decides the ID when there is one, otherwise the weapon's
    // own WeaponID does. The loop goes on after a match, so all copies with that ID get the
    // choice.
    const int id = net ? net->GetWeaponID() : w->WeaponID;
    if (id == gunID) w->ApplyAttachments(*ids);
  }
}

}  // namespace

NetworkView* qn_CustomizerWeapon::View() const { return GetComponentInParent<NetworkView>(); }

void qn_CustomizerWeapon::Awake() {
  NetworkView* v = View();
  // Several weapons can share one view: the first to wake registers the call and the others find
  // it there. The handler therefore holds the character's object, not this weapon, and searches
  // its weapons anew for each message.
  if (!v || v->FindRpc(kRpcSyncCustomizer)) return;
  v->AddRpc(std::string(kRpcSyncCustomizer), [character = Ref<GameObject>(&v->gameObject())](
                                                   NetArgs a, const NetMessageInfo& i) { ReceiveCustomizerSync(character, a, i); });
}

void qn_CustomizerWeapon::Start() {
  if (ApplyOnStart && !isFPWeapon) LoadAttachments();
}

void qn_CustomizerWeapon::LoadAttachments() {
  ApplyAttachments(qn_CustomizerData::Instance().LoadAttachmentsForWeapon(WeaponName));
}

void qn_CustomizerWeapon::ApplyAttachments() { ApplyAttachments(AttachmentsIds); }

void qn_CustomizerWeapon::ApplyAttachments(const CustomizerChoice& ids) {
  AttachmentsIds = ids;
  Attachments.Apply(ids);
  CamoRender.ApplyCamo(WeaponName, ids[static_cast<size_t>(qn_AttachType::Camo)]);
}

bool qn_CustomizerWeapon::ApplyAttachments(std::string_view line) {
  const auto ids = qn_CustomizerData::ParseLine(line);
  if (!ids) return false;
  ApplyAttachments(*ids);
  return true;
}

void qn_CustomizerWeapon::OnEnable() {
  // isSync limits this to the first enable, so switching the weapon off and on neither reloads nor
  // announces again.
  if (!isFPWeapon || isSync) return;
  LoadAttachments();
  // Must come before Announce, which sends nothing without a gun; the choice must be loaded by
  // then too, because Announce sends AttachmentsIds.
  Gun = GetComponent<qn_Gun>();
  Announce();
  isSync = true;
  if (!listening_) {
    listening_ = true;
    qn_NetworkCallbacks::PlayerEnteredRoom().Add(this, [this](const NetPlayer&) { Announce(); });
  }
}

void qn_CustomizerWeapon::Announce() {
  NetworkView* v = View();
  qn_Gun* gun = Gun.get();
  if (!v || !v->isMine() || !gun) return;
  ++announcements;
  v->RPC(kRpcSyncCustomizer, RpcTarget::Others,
         {NetValue(static_cast<int32_t>(gun->GunID)), NetValue(qn_CustomizerData::CompileArray(AttachmentsIds))});
}

void qn_CustomizerWeapon::OnDestroy() {
  // The callback captures this object, so it has to be removed before the object goes away.
  if (listening_) qn_NetworkCallbacks::PlayerEnteredRoom().Remove(this);
  listening_ = false;
}

}  // namespace Kelt
