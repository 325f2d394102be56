#pragma once
// The lobby scene's controller: picks the nickname, connects to the room
// service and enters its lobby, keeps the room list, creates and joins rooms
// (the service checks passwords; the ping limit and the room's values are
// checked here), finds random matches, switches regions and loads the map
// once inside a room (or leaves that to the waiting room). Its screens are
// qn_LobbyHud; the room list's entries are qn_RoomInfo children of the
// "RoomListPanel" object.

#include "core/game_data.h"
#include "core/network_helper.h"
#include "lobby/lobby_rules.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace Kelt {

class qn_LobbyChat;
class qn_LobbyHud;
class qn_RoomInfo;

class qn_Lobby : public qn_NetworkHelper, public NetworkListener {
 public:
  std::string RoomNamePrefix = "QuarnRoom {0}";
  std::string PlayerNamePrefix = "Guest {0}";
  SeverRegionCode DefaultServer = SeverRegionCode::usw;  // preselected when no region is stored
  bool ShowStatistics = false;                            // the service-statistics panel
  std::vector<int> maxPlayers{6, 2, 4, 8};                // room sizes
  std::vector<int> RoomTime{600, 300, 900, 1200};         // round lengths, seconds
  std::vector<int> MaxPing{100, 200, 500, 1000};          // ping limits, milliseconds
  KELT_FIELDS(qn_Lobby, RoomNamePrefix, PlayerNamePrefix, DefaultServer, ShowStatistics, maxPlayers, RoomTime, MaxPing)

  // The creation choices (indices into the lists above, the modes and the maps).
  int players = 0, r_Time = 0, CurrentGameGoal = 0, CurrentMaxPing = 0, CurrentGameMode = 0, CurrentScene = 0;
  std::vector<GameModesEnabled> GameModes;  // the enabled modes, in the configuration's order
  bool GamePerRounds = false, AutoTeamSelection = false, FriendlyFire = false;
  bool WithBots = true;  // the bots toggle (TDM and FFA only)

  // The view's input fields.
  std::string NameField;          // the "player name" window
  std::string RoomPasswordField;  // a new room's password ("" public)

  std::string playerName, hostName, CachePlayerName, justCreatedRoomName;
  std::optional<RoomInfo> checkingRoom;  // the room whose password is asked
  int PendingRegion = -1;                // a region choice waiting to be applied
  bool rememberMe = false, FirstConnectionMade = false, AppQuit = false, isSeekingMatch = false,
       alreadyLoadHome = false, serverchangeRequested = false;
  bool isCheckingStaffPassword = false;  // the staff password is being checked off the frame

  // The lobby-visible "rPsw" of a private room: a marker, never the password.
  static constexpr std::string_view kPrivateMarker = "*";

  static qn_Lobby* Instance();

  // The nickname path. The name window's confirm (ConfirmName) reads NameField.
  void ConfirmName();
  void SetPlayerName(const std::string& name);
  // Starts the staff password check off the frame; false (nothing started)
  // for an empty password or while one is being checked. The answer arrives
  // in a later frame: it connects, or clears the field ("PasswordField").
  bool EnterPassword(const std::string& password);
  void SetRememberMe(bool value) { rememberMe = value; }
  void SignOut();

  // Connection and regions.
  void ConnectToService();
  void Disconect();
  void DelayDisconnect();
  // A choice of the region list (every region but `none`).
  void ChangeServerCloud(int id);

  // Rooms.
  void ServerList(const std::vector<RoomInfo>& rooms);
  const std::map<std::string, RoomInfo>& roomCache() const { return cachedRooms_; }
  std::vector<qn_RoomInfo*> Entries() const;
  void CreateRoom();
  void AutoMatch();
  void OnNoRoomsToJoin(NetError code, const std::string& message);
  // The list entry's join: the ping check, then by name or through the password window.
  void JoinFromList(const RoomInfo& room);
  void CheckRoomPassword(const RoomInfo& room);
  // The password window's confirm: true when the join was sent (the window
  // closes); otherwise the lobby has said why.
  bool SetRoomPassworld(const std::string& pass);
  void LoadLocalLevel(const std::string& level);
  // The signed-in user's level on the home screen; "new level" when one was
  // reached since the last visit.
  void ShowLevel();
  // The customizer button: the weapon customizer's scene.
  void OpenCustomizer();
  static constexpr std::string_view kCustomizerScene = "Customizer";
  // The classes button: the class-customization scene (it returns to the lobby).
  void OpenClassCustomization();
  static constexpr std::string_view kClassCustomizationScene = "ClassCustomization";
  // The home screen's coin count (the wallet the shop's last purchase left).
  void RefreshCoins();
  void ResetValues();

  // The creation selectors step forwards (+1) or backwards (-1) and wrap.
  void ChangeMap(int step);
  void ChangeRoomSize(int step);
  void ChangeRoundLength(int step);
  void ChangeGoal(int step);
  void ChangeMaxPing(int step);
  void ChangeGameMode(int step);
  const GameModesEnabled* GetSelectedGameMode() const;
  int GetSelectedRoomGoal() const;
  std::string GetSelectedGoalFullName() const;
  // Writes every selector's text to the view.
  void RefreshCreationView();

  void Awake() override;
  void OnEnable() override;
  void OnDisable() override;
  void OnApplicationQuit() override;

  // NetworkListener.
  void OnConnected() override;
  void OnConnectedToMaster() override;
  void OnDisconnected(DisconnectCause cause) override;
  void OnJoinedLobby() override;
  void OnRoomListUpdate(const std::vector<RoomInfo>& rooms) override;
  void OnLobbyStatisticsUpdate(const LobbyStatistics& stats) override;
  void OnJoinedRoom() override;
  void OnCreateRoomFailed(NetError code, const std::string& message) override;
  void OnJoinRoomFailed(NetError code, const std::string& message) override;
  void OnJoinRandomFailed(NetError code, const std::string& message) override;

 private:
  Routine StartUp();
  Routine MoveToGameScene();
  Routine Fade(float from, float to, float seconds);
  Routine HideLoading(float after);
  void ShowLoading(std::string_view text, bool autoHide, float hideAfter = 2.f);
  void FadeTo(float alpha, float seconds);
  void SetUpLobby();
  void BuildGameModes();
  void LoadLobbySettings();
  void GetPlayerName();
  void GeneratePlayerName();
  void GoToMainMenu();
  void OnStaffPasswordChecked(const std::string& name, bool accepted);
  void UseNickName(const std::string& name);
  void ConnectLobbyChat();
  void DisconnectLobbyChat();
  void CancelAutoMatch();
  void JoinRoomByName(const RoomInfo& room, const std::string& password);
  // A create or join the service refused: back from black with the cause.
  void ShowRoomFailure(const std::string& cause);
  void ClearRoomList();
  NetworkClient& Net() const;
  qn_LobbyHud* Hud() const;

  std::map<std::string, RoomInfo> cachedRooms_;
  std::vector<Ref<qn_RoomInfo>> entries_;
  bool setUp_ = false;
  bool listening_ = false;
  bool leavingScene_ = false;
  bool passwordJoin_ = false;  // the join on its way came from the password window
};

}  // namespace Kelt
