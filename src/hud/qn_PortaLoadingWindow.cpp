/*
 * Records each request to show, hide or set the text, repeats included, and keeps the latest flag
 * and text for the getters.
 */
#include "hud/qn_PortaLoadingWindow.h"

#include "platform/engine/scene.h"

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_PortaLoadingWindow);

qn_PortaLoadingWindow* qn_PortaLoadingWindow::Instance() { return FindInstance<qn_PortaLoadingWindow>(); }

void qn_PortaLoadingWindow::SetActive(bool active) {
  Record("SetActive", active);
  showing_ = active;
}

void qn_PortaLoadingWindow::SetText(std::string_view text) {
  Record("SetText", text);
  text_ = std::string(text);
}

}  // namespace Kelt
