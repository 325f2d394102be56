#pragma once
// One row of the staff's ticket list.
#include <optional>
#include <string>
#include <string_view>

#include "platform/engine/component.h"

namespace Kelt {

class qn_SupportTicketManager;

class qn_SupportTicket : public Component {
 public:
  struct Ticket {
    std::string Title;
    std::string Message;
    std::string Reply;  // empty while unanswered
    std::string User;   // the author's nick
    int ID = 0;         // the server's ticket number
  };

  std::string TitleText;
  Ticket cacheInfo;

  void GetInfo(const Ticket& info, qn_SupportTicketManager& manager);
  void Select();

  // A ticket-list line: title, message, answer, number, author. Null when it
  // has fewer than five fields or the number is not a decimal integer.
  static std::optional<Ticket> FromLine(std::string_view line);

 private:
  Ref<qn_SupportTicketManager> manager_;
};

}  // namespace Kelt
