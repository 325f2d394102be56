#pragma once
// Demolition: rounds inside one match scene. The attackers (terroristsTeam)
// bring the map's single bomb into a bomb zone and plant it; the defenders
// defuse it or eliminate the attackers. A round ends when the bomb explodes,
// is defused, or a team has nobody alive left (while the bomb is planted,
// dead attackers alone end nothing under DefuseBomb); its winner gets one
// point ("rTs1"/"rTs2"). After FinishRoundWait seconds the next round
// starts; a match runs "rG" + 2 rounds.
//
// The master picks a random carrier (AutomaticallyRandom), announces every
// round end (event 107), counts the rounds down in "rG" and adds the round
// point. Every member runs the bomb from events 107 and 108 in the
// service's order. The local player's own actions (taking, planting,
// defusing, dropping it at death) are decided on its machine and announced.

#include "match/qn_GameModeBase.h"
#include "modes/demolition_types.h"
#include "platform/engine/input.h"
#include "platform/engine/routine.h"
#include "platform/engine/scene.h"

#include <map>
#include <string>
#include <string_view>

namespace Kelt {

class qn_DemolitionBombZone;
template <class... Args>
class qn_Event;

class qn_Demolition : public qn_GameModeBase {
 public:
  static constexpr std::string_view kRpcStartRound = "DMStartRound";
  static constexpr std::string_view kRpcPlayerDeath = "RPCPlayerDeath";
  // The bomb's state for a member who joins during a round (events are not kept).
  static constexpr std::string_view kRpcBombState = "DMBombState";

  int DetonationTime = 30;    // seconds from planting to the explosion [>= 1]
  int plantDuration = 5;      // seconds the plant input is held [>= 1]
  int defuseDuration = 5;     // seconds the defuse input is held [>= 1]
  int FinishRoundWait = 6;    // seconds between a round's end and the next [>= 1]
  Kelt::Team terroristsTeam = Kelt::Team::Team2;  // qualified: Team is also a type here
  TerroristWinRequire terroristWinRequire = TerroristWinRequire::DefuseBomb;
  BombAssignMethod bombAssignMethod = BombAssignMethod::PlayerPicked;
  KeyCode plantKey = KeyCode::F;  // desktop key for planting and defusing
  SceneRef<GameObject> Content;   // active only when this mode runs
  std::string RoundFinishSound;
  SceneRef<GameObject> SpectatorCamera;  // for players waiting for the next round
  KELT_FIELDS(qn_Demolition, DetonationTime, plantDuration, defuseDuration, FinishRoundWait, terroristsTeam,
              terroristWinRequire, bombAssignMethod, Content, RoundFinishSound, SpectatorCamera)

  static constexpr float kSpawnDelay = 1.f;  // seconds from a round's start to the spawn

  // State.
  bool isLocalInZone = false;
  bool canPlant = false;
  Ref<qn_DemolitionBombZone> plantingZone;
  bool bombInSight = false;
  std::map<int, std::string> Team1AlivePlayers, Team2AlivePlayers;  // actor number -> nickname
  int NumberOfRounds = 1;
  bool InitializatedRound = false;
  Ref<GameObject> LocalKillCamera;

  static qn_Demolition* Instance();
  // Raised whenever the local character enters (true) or leaves (false) a zone (per device).
  static qn_Event<bool>& EnterInZone();
  // Events 107 and 108 go to every member, the sender included, reliably
  // (a lost round end or plant would split the room).
  static bool SendEvent(uint8_t code, const NetTable& payload);

  void Awake() override;
  void OnDisable() override;
  // The defuse look of a defender in a zone.
  void Update() override;

  // IGameMode.
  void Initialize() override;
  void OnFinishTime(bool gameOver) override;
  // Sends "RPCPlayerDeath" and drops the bomb when carrying it.
  // called on: the member whose player died
  void OnLocalPlayerDeath() override;
  // The master sends the newcomer the bomb's state ("DMBombState").
  // called on: every member
  void OnOtherPlayerEnter(const NetPlayer& member) override;
  // called on: every member
  void OnOtherPlayerLeave(const NetPlayer& member) override;
  void OnRoomPropertiesUpdate(const NetTable& changed) override;
  bool isLocalPlayerWinner() const override { return LocalTeamWins(); }
  std::string WinnerName() const override { return TeamWinnerName(); }

  // The required players are in: the master starts the round.
  // called on: every member
  void StartRound();
  // called on: every member, by the master's "DMStartRound"
  void DMStartRound();
  // The master's choice of the bomb's carrier among the attackers.
  // called on: the master
  void SelectPlayerToCarrieBomb(int& viewID, int& actorNumber);
  // called on: the master
  void CallRoundFinish();
  // A round end with its winner given (the explosion, the defuse).
  // called on: the master
  bool SendRoundWinner(Team winner);
  // Team2 when Team1 has nobody alive, else Team1 when Team2 has nobody, else None.
  Team GetWinner() const;
  // called on: the member whose character entered or left a zone
  void OnEnterInZone(bool enter, qn_DemolitionBombZone& zone);
  void OnBombInSight(bool inSight);
  // A newcomer waits for the next round.
  // called on: the newcomer, when it picks a team in a running round
  void SetSpectatorCamera(Team team);
  // Drops the bomb when carrying it and lets the kill camera follow a team mate.
  // called on: the member whose player died
  void OnLocalDeath(GameObject* killCamera);
  // Shows the waiting-for-round panel (nothing calls it).
  void WaitForRoundFinish();
  bool isLocalCarrierInZone() const { return isLocalInZone && canPlant; }

 protected:
  GameMode Mode() const override { return GameMode::DM; }
  void OnAccepted() override;

 private:
  void OnEventReceived(const NetTable* payload, int senderActor);
  void OnFinishRound(int finalType, Team winner);
  Routine RoundFinish(float wait);
  // "DMStartRound" (no arguments): from the master. "RPCPlayerDeath" (no arguments): the dead player's member.
  void RpcStartRound(NetArgs args, const NetMessageInfo& info);
  void RpcPlayerDeath(NetArgs args, const NetMessageInfo& info);
  // "DMBombState" (int status, int carrierID, int viewID, position, rotation,
  // float time, string zone): from the master, to a member that has not
  // started a round yet.
  void RpcBombState(NetArgs args, const NetMessageInfo& info);
  void ShowScores();
  void Unhook();
  bool hooked_ = false;
  bool roundOver_ = false;   // this round's end was applied
  bool finishSent_ = false;  // the master announced this round's end
  bool lookActive_ = false;  // a defender in a zone: the camera's look at the bomb is checked
  bool listening107_ = false;
};

}  // namespace Kelt
