/*
 * Fetches the best players from the account server and shows them as child row objects. Waking
 * with FetchOnStart set, opening the window and refreshing it all go through Fetch, whose callback
 * parses the reply into users and rebuilds the rows in reply order. The requester is created in
 * Awake, so Open and Refresh need Awake to have run before them.
 */
#include "accounts/qn_RankingPro.h"

#include "accounts/PortaReply.h"
#include "accounts/PortaRequests.h"
#include "hud/qn_AccountHud.h"
#include "platform/engine/log.h"
#include "platform/engine/object.h"

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_RankingPro);

namespace {
// Only the whole reply: a score such as 10095 holds "009" too.
bool NobodyRegistered(const std::string& reply) { return reply == "009"; }
}  // namespace

std::vector<LoginUserInfo> qn_RankingPro::ParseReply(const std::string& reply) {
  std::vector<LoginUserInfo> users;
  if (NobodyRegistered(reply)) return users;
  for (const auto& line : Porta::SplitLines(reply)) {
    if (auto u = LoginUserInfo::FromRankingLine(line)) users.push_back(std::move(*u));
    else Debug::LogWarning("Ranking: unreadable line: " + line);
  }
  return users;
}

void qn_RankingPro::Awake() {
  web_ = std::make_unique<qn_PortaWebRequest>(*this);
  if (FetchOnStart) Fetch();
}

void qn_RankingPro::Open() {
  if (qn_ProfileHud* hud = qn_ProfileHud::Instance()) hud->SetShown("RankingContent", true);
  Fetch();
}

void qn_RankingPro::Refresh() {
  // The request under way will rebuild the rows itself when it succeeds.
  if (Requesting) return;
  Clean();
  Fetch();
}

void qn_RankingPro::Fetch() {
  qn_PortaProDataBase* data = qn_PortaProDataBase::Instance();
  if (!data) return;
  Requesting = true;
  Porta::RankingRequest r;
  r.top = Top;
  web_->Send(*data, r, [this](PortaResult res) {
    // Cleared before the reply is looked at, so a failed request or an empty ranking also lets
    // Refresh work again.
    Requesting = false;
    if (res.isError()) {
      res.PrintError();
      return;
    }
    const std::string& reply = res.request->text();
    if (NobodyRegistered(reply)) {
      Debug::Log("Any user register yet.");
      return;
    }
    InstanceUI(ParseReply(reply));
  });
}

void qn_RankingPro::InstanceUI(const std::vector<LoginUserInfo>& users) {
  Clean();
  for (std::size_t i = 0; i < users.size(); ++i) {
    GameObject& row = GameObject::Create("RankingRow", &transform());
    auto& ui = row.AddComponent<qn_RankingUIPro>();
    // Nothing is sorted here: the rank is the position in the list plus one, so index 0 shows as
    // 1.
    ui.SetInfo(users[i], static_cast<int>(i) + 1);
    currentList_.emplace_back(&ui);
  }
}

void qn_RankingPro::Clean() {
  // A row may have been destroyed elsewhere; its reference is then null and is skipped.
  for (auto& r : currentList_)
    if (qn_RankingUIPro* ui = r.get()) Destroy(&ui->gameObject());
  currentList_.clear();
}

std::vector<qn_RankingUIPro*> qn_RankingPro::Rows() const {
  std::vector<qn_RankingUIPro*> out;
  for (const auto& r : currentList_)
    if (qn_RankingUIPro* ui = r.get()) out.push_back(ui);
  return out;
}

}  // namespace Kelt
