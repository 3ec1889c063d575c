// SPDX-License-Identifier: GPL-3.0-or-later
#include "LogSpeech.h"

#include "ui/LogTextBox.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QStringList>
#include <QWidget>

#include <algorithm>

namespace {

// The notification and its status bar: objects of their own for assistive technology only,
// outside the window's list of children, so that nothing walking the window meets them.
class SpeechPartAccessible : public QAccessibleObject
{
public:
    SpeechPartAccessible(QObject* object, LogSpeech* speech, QAccessible::Role role)
        : QAccessibleObject(object), m_speech(speech), m_role(role)
    {}

    QAccessible::Role role() const override { return m_role; }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        s.readOnly = true;
        return s;
    }
    QString text(QAccessible::Text t) const override
    {
        return t == QAccessible::Name && m_role == QAccessible::Notification ? m_speech->spoken()
                                                                             : QString();
    }
    QRect rect() const override
    {
        const QWidget* w = m_speech->window();
        return QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
    }
    QAccessibleInterface* parent() const override
    {
        return m_role == QAccessible::Notification
                   ? QAccessible::queryAccessibleInterface(m_speech->bar())
                   : QAccessible::queryAccessibleInterface(m_speech->window());
    }
    QAccessibleInterface* child(int index) const override
    {
        return m_role == QAccessible::StatusBar && index == 0
                   ? QAccessible::queryAccessibleInterface(m_speech)
                   : nullptr;
    }
    int childCount() const override { return m_role == QAccessible::StatusBar ? 1 : 0; }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        return childCount() == 1 && child && child->object() == m_speech ? 0 : -1;
    }

private:
    LogSpeech* m_speech;
    QAccessible::Role m_role;
};

QAccessibleInterface* logSpeechFactory(const QString& className, QObject* object)
{
    if (className == QLatin1String("LogSpeech") && object)
        return new SpeechPartAccessible(object, static_cast<LogSpeech*>(object),
                                        QAccessible::Notification);
    if (className == QLatin1String("LogSpeechBar") && object)
        return new SpeechPartAccessible(object, static_cast<LogSpeech*>(object->parent()),
                                        QAccessible::StatusBar);
    return nullptr;
}

// The log's lines in `text`, without their line breaks and blank ends.
QStringList linesOf(const QString& text)
{
    QStringList lines;
    for (const QString& line : text.split(u'\n')) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty())
            lines.append(trimmed);
    }
    return lines;
}

} // namespace

LogSpeech::LogSpeech(QWidget* window)
    : QObject(window), m_window(window), m_bar(new LogSpeechBar(this))
{
    static const bool installed = (QAccessible::installFactory(logSpeechFactory), true);
    Q_UNUSED(installed);
    m_clock.start();
}

void LogSpeech::heard(const QString& text)
{
    if (!LogTextBox::accessibilityListening()) {
        forget();
        return;
    }
    m_pending += text;
    m_lastHeardMs = m_clock.elapsed();
    if (!m_timer.isActive()) {
        const qint64 since = m_clock.elapsed() - m_lastSpokenMs;
        m_timer.start(int(std::max<qint64>(kGatherMs, kIntervalMs - since)), Qt::PreciseTimer,
                      this);
    }
}

void LogSpeech::say(const QString& text)
{
    if (!LogTextBox::accessibilityListening())
        return;
    m_spoken = text;
    QAccessibleEvent event(this, QAccessible::ObjectShow);
    LogTextBox::deliverAccessibility(&event);
}

void LogSpeech::forget()
{
    m_timer.stop();
    m_pending.clear();
}

void LogSpeech::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != m_timer.timerId()) {
        QObject::timerEvent(event);
        return;
    }
    m_timer.stop();
    // A frame that came in pieces is spoken whole once its line ends, or once it has
    // stopped growing.
    if (!m_pending.contains(u'\n') && m_clock.elapsed() - m_lastHeardMs < 2 * kGatherMs) {
        m_timer.start(kGatherMs, Qt::PreciseTimer, this);
        return;
    }
    speakPending();
}

void LogSpeech::speakPending()
{
    const QStringList lines = linesOf(m_pending);
    m_pending.clear();
    if (lines.isEmpty())
        return;
    m_lastSpokenMs = m_clock.elapsed();
    say(lines.size() == 1 ? lines.front()
                          : tr("%1 new lines, the last: %2").arg(lines.size()).arg(lines.back()));
}
