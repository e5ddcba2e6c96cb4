/*
 * Defines the base slot, which does nothing unless a subclass overrides it.
 */
#include "common/utilities/notifyhelper.h"

void NotifyHelper::slotNoParams() {}
