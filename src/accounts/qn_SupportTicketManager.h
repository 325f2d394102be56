#pragma once
// The staff's side of support, in the administration scene: every open
// ticket, one row each, and answering the selected one.
#include <memory>
#include <string>
#include <vector>

#include "accounts/qn_PortaWebRequest.h"
#include "accounts/qn_SupportTicket.h"
#include "platform/engine/component.h"

namespace Kelt {

class qn_SupportTicketManager : public Component {
 public:
  std::string ReplyInput;
  Ref<qn_SupportTicket> CurrentTicket;

  void Start() override;
  void LoadTickets();
  void SelectTicket(qn_SupportTicket& ticket);
  void Reply();
  // Adds one row per ticket; rows already shown stay.
  void InstanceTickets(const std::vector<qn_SupportTicket::Ticket>& tickets);
  std::vector<qn_SupportTicket*> Rows() const;

 private:
  void ClearTexts();
  std::unique_ptr<qn_PortaWebRequest> web_;
};

}  // namespace Kelt
