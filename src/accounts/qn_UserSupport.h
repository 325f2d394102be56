#pragma once
// The player's side of support, in the sign-in scene: one open ticket
// (a title and a message), the staff's answer when there is one, and
// closing it. Shown once signed in.
#include <memory>
#include <string>

#include "accounts/qn_PortaWebRequest.h"
#include "platform/engine/component.h"

namespace Kelt {

class qn_UserSupport : public Component {
 public:
  float WindowSize = 141.f;  // the window's hidden x position
  float ShowSpeed = 100.f;   // x 10 units per second
  KELT_FIELDS(qn_UserSupport, WindowSize, ShowSpeed)

  std::string TitleInput, ContentInput;
  bool sending = false;
  int PendingReplyID = 0;
  bool ShowWindow = false;

  void Awake() override;
  void OnEnable() override;
  void OnDisable() override;

  void OnLogin();
  void OnLogOut();
  void Send();
  // The submit button is usable with a title of 3 characters or more and a
  // message of 14 or more.
  void CheckTexts();
  void Show();
  void CloseTicket();

 private:
  void Begin();
  void End();
  void Check();
  Routine Slide(float target);
  std::unique_ptr<qn_PortaWebRequest> web_;
};

}  // namespace Kelt
