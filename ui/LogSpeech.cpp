// SPDX-License-Identifier: GPL-3.0-or-later
#include "LogSpeech.h"

#include "ui/AccessibilityListener.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QEvent>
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

} // namespace

LogSpeech::LogSpeech(QWidget* window, platform::Clock& clock)
    : QObject(window), m_window(window), m_bar(new LogSpeechBar(this)), m_clock(clock),
      m_timer(clock.timer()), m_lastSpokenMs(clock.nowMs() - kIntervalMs),
      m_saidUntilMs(clock.nowMs())
{
    static const bool installed = (QAccessible::installFactory(logSpeechFactory), true);
    Q_UNUSED(installed);
    m_timer->onTick([this] { tick(); });
}

void LogSpeech::heard(const QString& text)
{
    if (!AccessibilityListener::listening()) {
        forget();
        return;
    }
    // Only the count of lines and the newest are kept, so a flood costs a scan for line
    // breaks and no more.
    QStringView rest(text);
    for (qsizetype newline = rest.indexOf(u'\n'); newline >= 0; newline = rest.indexOf(u'\n')) {
        m_partial += rest.left(newline);
        const QString line = m_partial.trimmed();
        if (!line.isEmpty()) {
            ++m_lines;
            m_newest = line;
        }
        m_partial.clear();
        rest = rest.mid(newline + 1);
    }
    // Bytes without a frame's end are read as far as the last of them.
    m_partial += rest;
    if (m_partial.size() > kLongestLine)
        m_partial = m_partial.right(kLongestLine);
    m_lastHeardMs = m_clock.nowMs();
    if (!m_timer->isActive() && (m_lines > 0 || !m_partial.trimmed().isEmpty()))
        m_timer->start(std::chrono::milliseconds(std::max<qint64>(kGatherMs, waitBeforeNextMs())));
}

qint64 LogSpeech::waitBeforeNextMs() const
{
    const qint64 now = m_clock.nowMs();
    return std::max(m_lastSpokenMs + kIntervalMs, m_saidUntilMs) - now;
}

qint64 LogSpeech::speakingMs(QStringView text)
{
    // Measured with espeak-ng at its default rate: a byte of one or two hex digits is about
    // 0.6 s ("F E", "five two"), a longer number 0.3 s a digit, a word 70 ms a letter and
    // 0.1 s more, a comma or a colon a short pause.
    constexpr qint64 kHexDigitMs = 300;
    constexpr qint64 kDecimalDigitMs = 300;
    constexpr qint64 kLetterMs = 70;
    constexpr qint64 kWordMs = 100;
    constexpr qint64 kPauseMs = 150;
    const auto isHexDigit = [](QChar c) {
        return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
    };
    qint64 ms = 0;
    for (QStringView word : text.split(u' ', Qt::SkipEmptyParts)) {
        qsizetype end = word.size();
        while (end > 0 && QStringLiteral(",.;:!?").contains(word.at(end - 1)))
            --end;
        if (end < word.size())
            ms += kPauseMs;
        const QStringView core = word.left(end);
        if (core.isEmpty())
            continue;
        if (core.size() <= 2 && std::all_of(core.begin(), core.end(), isHexDigit))
            ms += kHexDigitMs * core.size();
        else if (std::all_of(core.begin(), core.end(), [](QChar c) { return c.isDigit(); }))
            ms += kDecimalDigitMs * core.size();
        else
            ms += kWordMs + kLetterMs * core.size();
    }
    // A tenth more: a summary a little late is better than one that queues up.
    return ms + ms / 10;
}

void LogSpeech::say(const QString& text)
{
    if (!AccessibilityListener::listening())
        return;
    m_spoken = text;
    m_lastSpokenMs = m_clock.nowMs();
    m_saidUntilMs = std::max(m_saidUntilMs, m_clock.nowMs()) + speakingMs(text);
    QAccessibleEvent event(this, QAccessible::ObjectShow);
    AccessibilityListener::deliver(&event);
}

void LogSpeech::forget()
{
    m_timer->stop();
    m_lines = 0;
    m_newest.clear();
    m_partial.clear();
}

void LogSpeech::quietAfterFocusOn(QWidget* widget)
{
    m_quietAfterFocus = widget;
    widget->installEventFilter(this);
}

bool LogSpeech::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_quietAfterFocus && event->type() == QEvent::FocusIn) {
        m_lastSpokenMs = m_clock.nowMs();
        if (m_timer->isActive())
            m_timer->start(std::chrono::milliseconds(waitBeforeNextMs()));
    }
    return QObject::eventFilter(watched, event);
}

void LogSpeech::tick()
{
    m_timer->stop();
    // Something was said meanwhile (a notice): the summary waits its turn.
    if (const qint64 wait = waitBeforeNextMs(); wait > 0) {
        m_timer->start(std::chrono::milliseconds(wait));
        return;
    }
    if (m_lines == 0) {
        // A frame that comes in pieces is spoken whole once its line ends, or once it has
        // stopped growing.
        if (m_clock.nowMs() - m_lastHeardMs < 2 * kGatherMs) {
            m_timer->start(std::chrono::milliseconds(kGatherMs));
            return;
        }
        m_lines = 1;
        m_newest = m_partial.trimmed();
        m_partial.clear();
    }
    speakPending();
}

void LogSpeech::speakPending()
{
    const qsizetype lines = m_lines;
    m_lines = 0;
    if (lines == 0 || m_newest.isEmpty())
        return;
    say(lines == 1 ? m_newest : tr("%1 new lines, the last: %2").arg(lines).arg(m_newest));
    // A line still coming in is told by the next utterance.
    if (!m_partial.trimmed().isEmpty())
        m_timer->start(std::chrono::milliseconds(waitBeforeNextMs()));
}
