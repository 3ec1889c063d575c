// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/FixedSizeWindow.h"

#include <QEvent>
#include <QGuiApplication>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace platform {
namespace {

class MaximizeGuard : public QObject
{
public:
    explicit MaximizeGuard(QWidget& window) : QObject(&window), m_window(window)
    {
        // Emitted inside the title bar's request, before the compositor answers it.
        connect(window.windowHandle(), &QWindow::windowStateChanged, this,
                [this](Qt::WindowState state) {
                    if (state == Qt::WindowMaximized)
                        lift();
                });
        window.windowHandle()->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // A spontaneous change is the compositor's configured state.
        QWindow* const handle = m_window.windowHandle();
        if (watched == handle && event->type() == QEvent::WindowStateChange &&
            event->spontaneous()) {
            if (handle->windowStates() & Qt::WindowMaximized) {
                lift();
                m_restorePending = true;
            } else if (m_fixed.isValid()) {
                m_window.setFixedSize(m_fixed);
                m_fixed = QSize();
            }
        }
        // Asked before the maximized frame is on the compositor, the request to be normal
        // again would find the window not yet maximized there, and be dropped: it goes out
        // after the frame painted at the new size.
        if (watched == handle && event->type() == QEvent::Resize && m_restorePending) {
            m_restorePending = false;
            QTimer::singleShot(0, this, [this] {
                m_window.setWindowState(m_window.windowState() & ~Qt::WindowMaximized);
            });
        }
        return false;
    }

private:
    void lift()
    {
        if (m_fixed.isValid())
            return;
        m_fixed = m_window.maximumSize();
        m_window.setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    }

    QWidget& m_window;
    QSize m_fixed; // the fixed size while lifted
    bool m_restorePending = false;
};

} // namespace

void keepFixedSizeWhenMaximized(QWidget& window)
{
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland")) &&
        window.windowHandle())
        new MaximizeGuard(window);
}

} // namespace platform
