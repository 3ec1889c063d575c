// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

class QAccessibleEvent;

/// Who hears what the log and its speech tell assistive technology: the toolkit's bridge
/// (QAccessible::isActive() and updateAccessibility()), unless a listener stands in: the
/// program's asks the accessibility bus too, and tests and benchmarks, offscreen where no
/// bridge runs, set their own.
class AccessibilityListener
{
public:
    AccessibilityListener() = delete;

    /// Null for both puts the bridge back.
    static void set(bool (*listening)(), void (*deliver)(QAccessibleEvent*));
    static bool listening();
    static void deliver(QAccessibleEvent* event);
};
