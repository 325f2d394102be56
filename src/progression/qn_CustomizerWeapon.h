#pragma once
// A weapon that shows the player's customization: its attachment models
// and camouflage. On the local player's first-person weapon it reads the
// stored choice once per life, shows it (the attachments' modifiers then
// change the gun) and announces it to the other members with the remote
// call "SyncCustomizer" (again to each member who joins later). On the
// remote copies the character's weapon of the same catalogue ID shows the
// announced choice.

#include "platform/engine/component.h"
#include "platform/net/network.h"
#include "progression/customizer_parts.h"

#include <string>

namespace Kelt {

class qn_Gun;

class qn_CustomizerWeapon : public Component {
 public:
  int WeaponID = 0;           // catalogue index (remote copies match the announcement by it)
  std::string WeaponName;     // the customizer's key of this weapon
  bool ApplyOnStart = false;  // a model outside a match: show the stored choice at start
  bool isFPWeapon = false;    // the local player's first-person weapon
  CustomizerAttachments Attachments;
  CustomizerCamoRender CamoRender;
  KELT_FIELDS(qn_CustomizerWeapon, WeaponID, WeaponName, ApplyOnStart, isFPWeapon, Attachments, CamoRender)

  CustomizerChoice AttachmentsIds{};
  bool isSync = false;  // the choice was announced
  int announcements = 0;  // "SyncCustomizer" calls sent (tests)
  Ref<qn_Gun> Gun;

  static constexpr std::string_view kRpcSyncCustomizer = "SyncCustomizer";
  static constexpr size_t kMaxLineBytes = 64;  // a choice text from a peer

  void LoadAttachments();
  void ApplyAttachments();
  void ApplyAttachments(const CustomizerChoice& ids);
  // A received text; false (nothing shown) when it is not a choice.
  bool ApplyAttachments(std::string_view line);

  void Awake() override;
  void Start() override;
  void OnEnable() override;
  void OnDestroy() override;

 private:
  void Announce();
  NetworkView* View() const;
  bool listening_ = false;
};

}  // namespace Kelt
