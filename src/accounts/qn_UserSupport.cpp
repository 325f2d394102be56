/*
 * Connects the support window to the ticket service. Signing in lifts the login block and asks for
 * the player's open ticket, and the reply fills the window with the message and any answer. The
 * three requests share one shape: return unless signed in, call Begin, fill in nick and session,
 * send, and let the reply callback call End. Awake creates web_, so it has to run before any
 * request. The id that Check reads from a reply is the one CloseTicket later sends.
 */
#include "accounts/qn_UserSupport.h"

#include <algorithm>

#include "accounts/PortaReply.h"
#include "accounts/PortaRequests.h"
#include "accounts/qn_DataBase.h"
#include "accounts/qn_DataBaseUtils.h"
#include "accounts/qn_PortaPro.h"
#include "hud/qn_AccountHud.h"
#include "platform/engine/log.h"
#include "platform/engine/time.h"

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_UserSupport);

namespace {
constexpr const char* kAwaiting = "AWAITING FOR REPLY...";
qn_SupportHud* SupportHud() { return qn_SupportHud::Instance(); }
// A plain substring search, so the token may stand anywhere in the reply; a result without a
// request counts as not containing it.
bool Has(const PortaResult& r, std::string_view t) { return r.request && r.request->text().find(t) != std::string::npos; }
}  // namespace

void qn_UserSupport::Awake() {
  web_ = std::make_unique<qn_PortaWebRequest>(*this);
  if (qn_SupportHud* hud = SupportHud()) {
    hud->SetShown("LoginBlock", true);
    hud->SetShown("ReplyWindow", false);
    hud->SetShown("Loading", false);
    hud->SetInteractable("SummitButton", false);
    hud->SetInteractable("CloseButton", false);
    hud->windowX = WindowSize;
  }
}

void qn_UserSupport::OnEnable() {
  if (qn_PortaPro* porta = qn_PortaPro::Instance()) {
    porta->OnLogin.Add<&qn_UserSupport::OnLogin>(this);
    porta->OnLogOut.Add<&qn_UserSupport::OnLogOut>(this);
  }
}

void qn_UserSupport::OnDisable() {
  if (qn_PortaPro* porta = qn_PortaPro::Instance()) {
    // Mirrors OnEnable: the handlers are bound to this object, and one left behind would still be
    // called while the component is disabled.
    porta->OnLogin.Remove<&qn_UserSupport::OnLogin>(this);
    porta->OnLogOut.Remove<&qn_UserSupport::OnLogOut>(this);
  }
}

void qn_UserSupport::OnLogin() {
  if (qn_SupportHud* hud = SupportHud()) hud->SetShown("LoginBlock", false);
  Check();
}

void qn_UserSupport::OnLogOut() {
  if (qn_SupportHud* hud = SupportHud()) {
    hud->SetShown("LoginBlock", true);
    hud->SetShown("ReplyWindow", false);
  }
}

void qn_UserSupport::CheckTexts() {
  // A title of "Bug" (size 3) with a message of size 13 leaves the button off; one more byte in
  // the message turns it on.
  if (qn_SupportHud* hud = SupportHud())
    hud->SetInteractable("SummitButton", TitleInput.size() >= 3 && ContentInput.size() >= 14);
}

void qn_UserSupport::Begin() {
  if (qn_SupportHud* hud = SupportHud()) {
    hud->SetShown("Loading", true);
    hud->SetInteractable("SummitButton", false);
  }
  sending = true;
}

void qn_UserSupport::End() {
  // Only the loading sign and the flag are undone. SummitButton stays as Begin left it until
  // CheckTexts runs again.
  sending = false;
  if (qn_SupportHud* hud = SupportHud()) hud->SetShown("Loading", false);
}

void qn_UserSupport::Send() {
  qn_DataBase* db = qn_DataBase::Instance();
  qn_PortaProDataBase* data = qn_PortaProDataBase::Instance();
  // The sending flag drops a second press while a request is out. Only emptiness is tested here;
  // the length limits act through the button in CheckTexts.
  if (sending || !db || !data || !db->isSignedIn() || TitleInput.empty() || ContentInput.empty()) return;
  Begin();
  Porta::SupportSubmitRequest r;
  r.nick = db->LocalUser.NickName;
  r.title = TitleInput;
  r.content = ContentInput;
  r.session = db->session();
  // The message is captured by value because ContentInput can be edited before the reply arrives,
  // and the window must show what was sent.
  web_->Send(*data, r, [this, content = ContentInput](PortaResult res) {
    if (res.isError()) {
      res.PrintError();
    } else if (Has(res, "success")) {
      if (qn_PortaPro* porta = qn_PortaPro::Instance()) porta->SetLogText("Summited!");
      if (qn_SupportHud* hud = SupportHud()) {
        hud->SetText("MessageText", content);
        hud->SetText("ReplyText", kAwaiting);
        hud->SetInteractable("CloseButton", false);
        hud->SetShown("ReplyWindow", true);
      }
    } else {
      Debug::LogWarning(res.request->text());
    }
    End();
  });
}

void qn_UserSupport::Check() {
  qn_DataBase* db = qn_DataBase::Instance();
  qn_PortaProDataBase* data = qn_PortaProDataBase::Instance();
  if (!db || !data || !db->isSignedIn()) return;
  Begin();
  Porta::SupportCheckRequest r;
  r.nick = db->LocalUser.NickName;
  r.session = db->session();
  web_->Send(*data, r, [this](PortaResult res) {
    // End comes first because this callback has several early returns, and each would otherwise
    // leave the loading sign up and sending set.
    End();
    if (res.isError()) {
      res.PrintError();
      return;
    }
    const std::string body = res.request->text();
    // The fields are, in order, the reply tag, the player's message, the staff's answer and the
    // ticket id. With only three fields there is no id, so the warning path is taken.
    auto f = Porta::SplitFields(body);
    if (f[0].find("reply") == std::string::npos) return;  // no open ticket
    auto id = f.size() >= 4 ? qn_DataBaseUtils::TryParseInt(f[3]) : std::nullopt;
    if (!id) {
      Debug::LogWarning("Support: unreadable reply: " + body);
      return;
    }
    PendingReplyID = *id;
    if (qn_SupportHud* hud = SupportHud()) {
      hud->SetText("MessageText", f[1]);
      // An empty answer means the ticket is still waiting: the placeholder is shown and the close
      // button stays off.
      hud->SetText("ReplyText", f[2].empty() ? std::string(kAwaiting) : f[2]);
      hud->SetInteractable("CloseButton", !f[2].empty());
      hud->SetShown("ReplyWindow", true);
    }
  });
}

void qn_UserSupport::CloseTicket() {
  qn_DataBase* db = qn_DataBase::Instance();
  qn_PortaProDataBase* data = qn_PortaProDataBase::Instance();
  if (qn_SupportHud* hud = SupportHud()) hud->SetInteractable("CloseButton", false);
  if (!db || !data || !db->isSignedIn()) return;
  Begin();
  Porta::SupportCloseRequest r;
  r.nick = db->LocalUser.NickName;
  // Send does not set this id, but it also leaves CloseButton off; the button is turned on in
  // Check, right after the id is stored.
  r.id = PendingReplyID;
  r.session = db->session();
  web_->Send(*data, r, [this](PortaResult res) {
    if (res.isError()) {
      res.PrintError();
    } else if (Has(res, "success")) {
      if (qn_PortaPro* porta = qn_PortaPro::Instance()) porta->SetLogText("Close ticket!");
      if (qn_SupportHud* hud = SupportHud()) hud->SetShown("ReplyWindow", false);
    } else {
      Debug::LogWarning(res.request->text());
    }
    End();
  });
}

void qn_UserSupport::Show() {
  ShowWindow = !ShowWindow;
  // A slide still running has to stop first, or two coroutines with different targets would pull
  // windowX in opposite directions.
  StopCoroutine("Slide");
  StartCoroutine("Slide", Slide(ShowWindow ? 0.f : WindowSize));
}

Routine qn_UserSupport::Slide(float target) {
  for (;;) {
    qn_SupportHud* hud = SupportHud();
    if (!hud) co_return;
    // With the default speed of 100 this is 1000 units per second: at 60 frames a second a step is
    // about 16.7, so the 141 units take 9 frames.
    const float step = ShowSpeed * 10.f * Time::deltaTime();
    const float x = hud->windowX;
    hud->windowX = x < target ? std::min(target, x + step) : std::max(target, x - step);
    // The exact float comparison works because min and max above clamp the last step onto the
    // target itself.
    if (hud->windowX == target) co_return;
    co_await NextFrame{};
  }
}

}  // namespace Kelt
