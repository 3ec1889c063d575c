// SPDX-License-Identifier: GPL-3.0-or-later
#include "AccessibilityListener.h"

#include <QAccessible>

namespace {

bool (*g_listening)() = nullptr;
void (*g_deliver)(QAccessibleEvent*) = nullptr;

} // namespace

void AccessibilityListener::set(bool (*listening)(), void (*deliver)(QAccessibleEvent*))
{
    g_listening = listening;
    g_deliver = deliver;
}

bool AccessibilityListener::listening()
{
    return g_listening ? g_listening() : QAccessible::isActive();
}

void AccessibilityListener::deliver(QAccessibleEvent* event)
{
    if (g_deliver)
        g_deliver(event);
    else
        QAccessible::updateAccessibility(event);
}
