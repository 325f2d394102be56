/*
 * Asks the account server once, at start, for its totals and writes them into the administration
 * HUD; an error or an unexpected reply leaves the texts as they were.
 */
#include "accounts/qn_DataBaseStatictics.h"

#include "accounts/PortaReply.h"
#include "accounts/PortaRequests.h"
#include "accounts/qn_DataBaseUtils.h"
#include "hud/qn_AccountHud.h"
#include "platform/engine/log.h"

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_DataBaseStatictics);

void qn_DataBaseStatictics::Start() {
  qn_PortaProDataBase* data = qn_PortaProDataBase::Instance();
  if (!data) return;
  web_ = std::make_unique<qn_PortaWebRequest>(*this);
  web_->Send(*data, Porta::RequestStatsRequest{}, [](PortaResult res) {
    if (res.isError()) {
      res.PrintError();
      return;
    }
    const std::string body = res.request->text();
    auto f = Porta::SplitFields(body);
    if (f[0].find("info") == std::string::npos) {
      Debug::LogWarning(body);
      return;
    }
    // Asks for five fields, the header f[0] and the values up to f[4], before any value is
    // indexed.
    if (!Porta::ReadRecord("Statistics", body, 5)) return;
    // Looked up only when the reply is in, since the HUD may be absent by then.
    qn_AdminHud* hud = qn_AdminHud::Instance();
    if (!hud) return;
    hud->SetText("PlayersCountText", f[1]);
    hud->SetText("LastPlayersCountText", f[2]);
    hud->SetText("BanPlayersCountText", f[3]);
    hud->SetText("GamePlayTimeText", qn_DataBaseUtils::TimeFormat(static_cast<float>(qn_DataBaseUtils::ToInt(f[4]))));
  });
}

}  // namespace Kelt
