// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

class QWidget;

namespace platform {

/// Keeps a fixed-size top-level window at its size when it is maximized anyway. Under
/// Wayland, Qt's own title bar offers maximize even on a fixed-size window, and the compositor
/// then requires the next frame to have the maximized size: refused, the client is cut off.
/// So the window takes the maximized size while it is maximized, asks at once to be normal
/// again, and is fixed at its old size once it is. Call once the window exists.
void keepFixedSizeWhenMaximized(QWidget& window);

} // namespace platform
