/*
 * Passes a button's class to the customizer and publishes the button's size as text.
 */
#include "progression/qn_ClassButtonHandler.h"

#include "core/text_format.h"
#include "progression/qn_ClassCustomize.h"

namespace Kelt::ClassCustomization {

KELT_REGISTER_COMPONENT(qn_ClassButtonHandler);

void qn_ClassButtonHandler::SendNewClass() {
  qn_ClassCustomize* target = Target.get();
  if (!target) target = qn_ClassCustomize::Instance();
  if (target) target->ChangeClass(m_PlayerClass);
}

void qn_ClassButtonHandler::Highlight(bool on) {
  highlighted_ = on;
  SetValue("width", Text::FormatValue(DefaultWidth, "F0"));
  // Computed from DefaultHeight each time, so repeated calls do not add up: 60 gives 70 when on,
  // 60 when off.
  SetValue("height", Text::FormatValue(on ? DefaultHeight + kHighlightExtraHeight : DefaultHeight, "F0"));
}

}  // namespace Kelt::ClassCustomization
