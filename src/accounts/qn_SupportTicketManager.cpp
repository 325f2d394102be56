/*
 * Loads the support tickets for a staff account, shows them as child rows and sends the answer to
 * the selected one. Start asks for the list, and the callback builds the rows. A row's Select
 * comes back through SelectTicket, which sets the current ticket and the reply text that Reply
 * then works from. Both requests need a staff account and the settings, and share a requester made
 * on first use.
 */
#include "accounts/qn_SupportTicketManager.h"

#include "accounts/PortaReply.h"
#include "accounts/PortaRequests.h"
#include "accounts/qn_DataBase.h"
#include "hud/qn_AccountHud.h"
#include "platform/engine/log.h"
#include "platform/engine/object.h"

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_SupportTicketManager);

namespace {
// Null when there is no staff account; the callers then stop before sending.
qn_DataBase* StaffAccountOrWarn() {
  qn_DataBase* db = qn_DataBase::StaffInstance();
  if (!db) Debug::LogWarning("Staff tools need a staff account.");
  return db;
}
}  // namespace

void qn_SupportTicketManager::Start() { LoadTickets(); }

void qn_SupportTicketManager::LoadTickets() {
  qn_DataBase* db = StaffAccountOrWarn();
  qn_PortaProDataBase* data = qn_PortaProDataBase::Instance();
  if (!db || !data) return;
  if (!web_) web_ = std::make_unique<qn_PortaWebRequest>(*this);
  Porta::SupportListRequest r;
  r.session = db->session();
  web_->Send(*data, r, [this](PortaResult res) {
    if (res.isError()) {
      res.PrintError();
      return;
    }
    std::vector<qn_SupportTicket::Ticket> tickets;
    for (const auto& line : Porta::SplitLines(res.request->text())) {
      // Such a short line cannot hold a ticket's five fields, so it is passed over without a
      // warning.
      if (line.size() <= 2) continue;
      if (auto t = qn_SupportTicket::FromLine(line)) tickets.push_back(std::move(*t));
      else Debug::LogWarning("Support: unreadable ticket: " + line);
    }
    InstanceTickets(tickets);
  });
}

void qn_SupportTicketManager::InstanceTickets(const std::vector<qn_SupportTicket::Ticket>& tickets) {
  for (const auto& t : tickets) {
    GameObject& row = GameObject::Create("Ticket", &transform());
    row.AddComponent<qn_SupportTicket>().GetInfo(t, *this);
  }
}

std::vector<qn_SupportTicket*> qn_SupportTicketManager::Rows() const {
  // No list of rows is kept: they are looked up among the children on each call.
  return GetComponentsInChildren<qn_SupportTicket>(true);
}

void qn_SupportTicketManager::SelectTicket(qn_SupportTicket& ticket) {
  CurrentTicket = &ticket;
  const auto& t = ticket.cacheInfo;
  ReplyInput = t.Reply.empty() ? std::string("Reply...") : t.Reply;
  if (qn_AdminHud* hud = qn_AdminHud::Instance()) {
    hud->SetText("MessageText", t.Message);
    hud->SetText("TitleText", t.Title);
    hud->SetText("NameText", t.User);
    hud->SetText("ReplyInput", ReplyInput);
  }
}

void qn_SupportTicketManager::ClearTexts() {
  // The reply text exists both as a member and in the HUD, so both are emptied.
  ReplyInput.clear();
  if (qn_AdminHud* hud = qn_AdminHud::Instance())
    for (const char* e : {"ReplyInput", "MessageText", "TitleText", "NameText"}) hud->SetText(e, "");
}

void qn_SupportTicketManager::Reply() {
  qn_SupportTicket* ticket = CurrentTicket.get();
  if (!ticket || ReplyInput.empty()) return;
  qn_DataBase* db = StaffAccountOrWarn();
  qn_PortaProDataBase* data = qn_PortaProDataBase::Instance();
  if (!db || !data) return;
  if (!web_) web_ = std::make_unique<qn_PortaWebRequest>(*this);
  Porta::SupportAnswerRequest r;
  r.id = ticket->cacheInfo.ID;
  r.reply = ReplyInput;
  r.session = db->session();
  // The row may be destroyed before the answer arrives; the callback therefore holds a reference
  // it can test, not the bare pointer.
  Ref<qn_SupportTicket> row = ticket;
  web_->Send(*data, r, [this, row](PortaResult res) {
    // After an error or a reply without "success", the row, the selection and the typed text stay,
    // so the answer can be sent again.
    if (res.isError()) {
      res.PrintError();
    } else if (res.request->text().find("success") != std::string::npos) {
      if (qn_SupportTicket* t = row.get()) Destroy(&t->gameObject());
      CurrentTicket = nullptr;
      ClearTexts();
    } else {
      Debug::LogWarning(res.request->text());
    }
  });
}

}  // namespace Kelt
