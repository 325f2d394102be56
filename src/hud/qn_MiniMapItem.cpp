/*
 * Keeps one flag, initially shown, and records a call only when it flips that flag.
 */
#include "hud/qn_MiniMapItem.h"

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_MiniMapItem);

void qn_MiniMapItem::ShowItem() {
  if (shownItem_) return;
  shownItem_ = true;
  Record("ShowItem");
}

void qn_MiniMapItem::HideItem() {
  if (!shownItem_) return;
  shownItem_ = false;
  Record("HideItem");
}

}  // namespace Kelt
