/*
 * Decides whether this client is banned by its IP, and on request whether a given account is.
 * Process fetches the list, adds it to BanList and lets CheckBan look for the client's IP; only
 * then does it try the stored session, because a match sets blocked_, which stops that sign-in.
 * CheckBanAccount reads the same BanList, so it can find list entries only after Process has
 * filled it.
 */
#include "accounts/qn_BanSystem.h"

#include "accounts/PortaReply.h"
#include "accounts/PortaRequests.h"
#include "accounts/qn_PortaPro.h"
#include "accounts/qn_PortaWebRequest.h"
#include "core/game_data.h"
#include "core/text_format.h"
#include "hud/qn_AccountHud.h"
#include "hud/qn_PortaLoadingWindow.h"
#include "platform/engine/log.h"

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_BanSystem);

namespace {
void OfferGuest() {
  if (qn_LoginHud* hud = qn_LoginHud::Instance()) {
    hud->SetInteractable("GuestButton", true);
    hud->SetShown("GuestButton", true);
  }
}
}  // namespace

// "result\r\na|b|c|d\r\nx|y" gives one entry: the first line is the header, and the last, with
// fewer than 4 fields, is logged and dropped. Fields past the fourth are ignored.
std::vector<qn_BanSystem::BanUserInfo> qn_BanSystem::ParseList(const std::string& reply) {
  std::vector<BanUserInfo> out;
  auto lines = Porta::SplitLines(reply);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Only the header is skipped: a name holding "result" is still a ban.
    if (i == 0 && lines[i].find("result") != std::string::npos) continue;
    auto f = Porta::SplitFields(lines[i]);
    if (f.size() < 4) {
      Debug::LogWarning("Ban list: unreadable entry: " + lines[i]);
      continue;
    }
    out.push_back({f[0], f[1], f[2], f[3]});
  }
  return out;
}

void qn_BanSystem::StartProcess() { StartCoroutine("Process", Process()); }

Routine qn_BanSystem::Process() {
  qn_PortaProDataBase* data = qn_PortaProDataBase::Instance();
  if (!data) co_return;
  if (qn_PortaLoadingWindow* w = qn_PortaLoadingWindow::Instance()) w->SetText("Checking client status with server...");
  auto req = qn_PortaWebRequest::Make(*data, Porta::BanListRequest{});
  req->Send();
  co_await req;
  if (req->isNetworkError() || req->isHttpError()) {
    Debug::Log("Error: " + req->error());
  } else if (const std::string& reply = req->text(); reply.find("result") != std::string::npos) {
    // "result" is tested before "empty", so a list in which some name contains "empty" is still
    // read as a list.
    auto entries = ParseList(reply);
    BanList.insert(BanList.end(), entries.begin(), entries.end());
    CheckBan();
  } else if (reply.find("empty") != std::string::npos) {
    Debug::Log("Don't have banned users.");
    OfferGuest();
  } else {
    Debug::Log(reply);
  }
  if (!qn_GameData::isDataCached()) co_await qn_GameData::AsyncLoadData();
  qn_PortaPro* porta = qn_PortaPro::Instance();
  // A blocked client is not signed in behind the ban message.
  if (!blocked_ && porta && porta->CheckSessionCredentials()) {
    if (qn_PortaLoadingWindow* w = qn_PortaLoadingWindow::Instance()) w->SetText("Authenticating previous session user...");
  } else if (qn_PortaLoadingWindow* w = qn_PortaLoadingWindow::Instance()) {
    // Reached when no sign-in follows; otherwise the window stays open with the text set above.
    w->SetActive(false);
  }
}

void qn_BanSystem::CheckBan() {
  qn_PortaPro* porta = qn_PortaPro::Instance();
  const std::string ip = porta ? porta->CurrentIp() : std::string();
  for (std::size_t i = 0; i < BanList.size(); ++i) {
    // Without a known IP nothing may match; an entry whose own IP is empty would otherwise ban the
    // client.
    if (!ip.empty() && BanList[i].IP == ip) {
      OnBan(static_cast<int>(i));
      return;
    }
  }
  OfferGuest();
}

// The list comes first because its entries carry the reason and the issuer for the message; the
// status then catches a banned account that the list does not hold. True means that ShowBan has
// already run.
bool qn_BanSystem::CheckBanAccount(const std::string& userName, LoginUserInfo::Status status) {
  for (std::size_t i = 0; i < BanList.size(); ++i) {
    if (BanList[i].User == userName) {
      Debug::Log("Ban detected!");
      OnBan(static_cast<int>(i));
      return true;
    }
  }
  if (status == LoginUserInfo::Status::Banned) {
    Debug::Log("Ban detected!");
    BanUserInfo entry;
    entry.User = userName;
    ShowBan(entry);
    return true;
  }
  return false;
}

void qn_BanSystem::OnBan(int index) {
  if (index < 0 || index >= static_cast<int>(BanList.size())) return;
  ShowBan(BanList[index]);
}

void qn_BanSystem::ShowBan(const BanUserInfo& entry) {
  // Set before the HUD check, so the block holds even when there is no login HUD to show it.
  blocked_ = true;
  qn_LoginHud* hud = qn_LoginHud::Instance();
  if (!hud) return;
  hud->SetText("BannedText", Text::Format("You has been permanently <b>banned</b> from the game due {0} by {1}.",
                                          entry.Reason, entry.BannedBy));
  hud->SetShown("BannedUI", true);
}

}  // namespace Kelt
