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
    // One class serves both objects: for the notification `object` and `speech` are the same, for
    // the bar `object` is the bar and `speech` its parent.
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
    // The name is read from the LogSpeech at each query, so a new utterance needs no new
    // interface. The bar itself has no name.
    QString text(QAccessible::Text t) const override
    {
        return t == QAccessible::Name && m_role == QAccessible::Notification ? m_speech->spoken()
                                                                             : QString();
    }
    // Neither object is a widget with a place of its own, so both report the whole window's
    // rectangle in screen coordinates.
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

// Qt asks the factory by class name, and a null result lets it try others. The cast for the bar
// holds because LogSpeech creates it with itself as parent.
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
    const qint64 now = m_clock.nowMs();
    QStringView rest(text);
    bool endedALine = false;
    for (qsizetype newline = rest.indexOf(u'\n'); newline >= 0; newline = rest.indexOf(u'\n')) {
        m_partial += rest.left(newline);
        const QString line = m_partial.trimmed();
        if (!line.isEmpty()) {
            ++m_lines;
            m_newest = line;
            endedALine = true;
        }
        m_partial.clear();
        rest = rest.mid(newline + 1);
    }
    // Bytes without a frame's end are read as far as the last of them.
    m_partial += rest;
    if (m_partial.size() > kLongestLine)
        m_partial = m_partial.right(kLongestLine);
    if (endedALine) {
        // A quiet spell ends a stream: what comes after it has a pace of its own.
        const qint64 gap = m_lastLineMs >= 0 ? now - m_lastLineMs : kLongestSettleMs;
        m_lineGapMs = gap >= kLongestSettleMs ? 0 : (3 * m_lineGapMs + gap) / 4;
        m_lastLineMs = now;
        if (m_countOnNextLine) {
            m_countOnNextLine = false;
            m_timer->start(std::chrono::milliseconds(0));
        }
    }
    m_lastHeardMs = now;
    if (!m_timer->isActive() && (m_lines > 0 || !m_partial.trimmed().isEmpty())) {
        const qint64 wait = waitBeforeNextMs();
        m_fresh = wait <= kGatherMs;
        m_deferred = false;
        m_timer->start(std::chrono::milliseconds(std::max<qint64>(kGatherMs, wait)));
    }
}

qint64 LogSpeech::settleMs() const
{
    return std::clamp<qint64>(2 * m_lineGapMs, kSettleMs, kLongestSettleMs);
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
    m_lastSpeakingMs = speakingMs(text);
    m_saidUntilMs = std::max(m_saidUntilMs, m_clock.nowMs()) + m_lastSpeakingMs;
    QAccessibleEvent event(this, QAccessible::ObjectShow);
    AccessibilityListener::deliver(&event);
}

void LogSpeech::forget()
{
    m_timer->stop();
    m_lines = 0;
    m_newest.clear();
    m_partial.clear();
    m_newestUntold = false;
    m_fresh = false;
    m_deferred = false;
    m_countOnNextLine = false;
}

// One widget is remembered at a time, and it must not be null.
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
    const qint64 quiet = m_clock.nowMs() - m_lastHeardMs;
    if (m_lines == 0) {
        if (!m_partial.trimmed().isEmpty()) {
            // A frame that comes in pieces is spoken whole once its line ends, or once it
            // has stopped growing.
            if (quiet < 2 * kGatherMs) {
                m_timer->start(std::chrono::milliseconds(kGatherMs));
                return;
            }
            m_lines = 1;
            m_newest = m_partial.trimmed();
            m_partial.clear();
            speakPending();
        } else if (m_newestUntold) {
            // The stream was counted: its newest line is read once it has stopped.
            if (quiet < settleMs()) {
                m_timer->start(std::chrono::milliseconds(settleMs() - quiet));
                return;
            }
            m_newestUntold = false;
            say(m_newest);
        }
        return;
    }
    // Lines after a quiet spell (a reply, a few frames at once) are read out as soon as
    // they have stopped coming; a second look that finds more still coming, or any look
    // within a stream, only counts them.
    const qint64 settle = m_fresh ? kGatherMs : settleMs();
    if (quiet < settle && m_fresh && !m_deferred) {
        m_deferred = true;
        m_timer->start(std::chrono::milliseconds(settle - quiet));
        return;
    }
    m_fresh = false;
    m_deferred = false;
    m_countOnNextLine = false;
    if (quiet >= settle) {
        speakPending();
        return;
    }
    // Counts leave as much silence as they take (two seconds at most): the screen reader's
    // queue may hold speech of its own that the program never learns of, and it drains only
    // in the pauses.
    const qint64 countAt =
        m_lastSpokenMs + m_lastSpeakingMs + std::min<qint64>(m_lastSpeakingMs, kLongestSettleMs);
    if (const qint64 now = m_clock.nowMs(); now < countAt) {
        m_timer->start(
            std::chrono::milliseconds(std::min(countAt, m_lastHeardMs + settleMs()) - now));
        return;
    }
    // A slow stream is counted as a line comes, so that a count never takes the place of
    // the newest line when the stream has just stopped.
    if (quiet > kSettleMs) {
        m_countOnNextLine = true;
        m_timer->start(std::chrono::milliseconds(settle - quiet));
        return;
    }
    const qsizetype lines = m_lines;
    m_lines = 0;
    m_newestUntold = true;
    say(lines == 1 ? tr("1 new line") : tr("%1 new lines").arg(lines));
    m_timer->start(std::chrono::milliseconds(waitBeforeNextMs()));
}

void LogSpeech::speakPending()
{
    const qsizetype lines = m_lines;
    m_lines = 0;
    m_newestUntold = false;
    if (lines == 0 || m_newest.isEmpty())
        return;
    say(lines == 1 ? m_newest : tr("%1 new lines, the last: %2").arg(lines).arg(m_newest));
    // A line still coming in is told by the next utterance.
    if (!m_partial.trimmed().isEmpty())
        m_timer->start(std::chrono::milliseconds(waitBeforeNextMs()));
}
