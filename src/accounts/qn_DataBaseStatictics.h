#pragma once
// The administration scene's statistics panel: accounts, recent players,
// banned accounts and the play time of all users, read once at start.
#include <memory>

#include "accounts/qn_PortaWebRequest.h"
#include "platform/engine/component.h"

namespace Kelt {

class qn_DataBaseStatictics : public Component {
 public:
  void Start() override;

 private:
  std::unique_ptr<qn_PortaWebRequest> web_;
};

}  // namespace Kelt
