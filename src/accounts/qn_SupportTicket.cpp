/*
 * Reads a ticket-list line into a Ticket, and lets a row hand itself to its manager when it is
 * selected.
 */
#include "accounts/qn_SupportTicket.h"

#include "accounts/PortaReply.h"
#include "accounts/qn_DataBaseUtils.h"
#include "accounts/qn_SupportTicketManager.h"

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_SupportTicket);

std::optional<qn_SupportTicket::Ticket> qn_SupportTicket::FromLine(std::string_view line) {
  auto f = Porta::SplitFields(line);
  if (f.size() < 5) return std::nullopt;
  auto id = qn_DataBaseUtils::TryParseInt(f[3]);
  if (!id) return std::nullopt;
  // The line has the number before the author, but Ticket declares ID last, so f[4] comes before
  // the number here.
  return Ticket{f[0], f[1], f[2], f[4], *id};
}

void qn_SupportTicket::GetInfo(const Ticket& info, qn_SupportTicketManager& manager) {
  cacheInfo = info;
  manager_ = &manager;
  TitleText = info.Title;
}

void qn_SupportTicket::Select() {
  if (qn_SupportTicketManager* m = manager_.get()) m->SelectTicket(*this);
}

}  // namespace Kelt
