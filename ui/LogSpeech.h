// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/Clock.h"

#include <QObject>
#include <QString>

#include <memory>

class QWidget;

/// The status bar that LogSpeech's notification sits in, for assistive technology only.
class LogSpeechBar : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
};

/// Speaks what arrives in the log without the operator asking: a screen reader presents
/// text inserted into a box only when it can tie it to a key the operator pressed, so
/// replies and port events reach it as a notification instead. Each line is spoken once.
/// While lines keep coming they are counted ("12 new lines"), at most once a second, never
/// before the utterance before has had time to be said, and with as long a pause after each
/// count: a screen reader queues what it is given, and a frame read out in full takes
/// several seconds, so only short counts keep speech level with the log. Once the stream stops, its
/// newest line is read out (with the count of those not yet told), so the last thing heard is how
/// the stream ended, a moment after it did.
///
/// Nothing is kept while no assistive technology listens (AccessibilityListener decides).
class LogSpeech : public QObject
{
    Q_OBJECT

public:
    /// `window` is where the notification sits in the accessible tree.
    explicit LogSpeech(QWidget* window, platform::Clock& clock = platform::Clock::system());

    /// Text just appended to the log.
    void heard(const QString& text);
    /// Says `text` now, ahead of anything waiting (a port switch's result).
    void say(const QString& text);
    /// Drops what has not been spoken (the log was cleared).
    void forget();
    /// When `widget` takes the focus the screen reader reads it (the log: its name, what it
    /// is, the line at the caret); the next summary then waits a whole interval rather than
    /// cutting that reading short.
    void quietAfterFocusOn(QWidget* widget);

    /// What the notification says now: its accessible name.
    QString spoken() const { return m_spoken; }
    QWidget* window() const { return m_window; }
    /// The status bar the notification sits in: Orca then speaks the notification's text
    /// alone, without calling it a notification each time.
    QObject* bar() const { return m_bar; }

    /// How long a speech synthesizer takes to say `text` at its default rate (espeak-ng's
    /// 175 words a minute), a little more rather than less: hexadecimal bytes are spelled
    /// out, so they take far longer than words of the same length.
    static qint64 speakingMs(QStringView text);

    static constexpr int kIntervalMs = 1000;
    static constexpr int kGatherMs = 100;
    /// A stream counts as stopped after twice its usual gap between lines without one,
    /// within these bounds.
    static constexpr int kSettleMs = 300;
    static constexpr int kLongestSettleMs = 2000;
    /// Of a line without an end (bytes at the wrong speed), only this much is kept.
    static constexpr qsizetype kLongestLine = 200;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void tick();
    /// The lines not yet told, with the newest read out.
    void speakPending();
    /// How long without a new line before a stream counts as stopped.
    qint64 settleMs() const;

    QWidget* m_window;
    QObject* m_bar;
    QWidget* m_quietAfterFocus = nullptr;
    qsizetype m_lines = 0; // complete lines not yet spoken
    QString m_newest;      // the newest of them
    QString m_partial;     // a line still coming in
    QString m_spoken;
    platform::Clock& m_clock;
    std::unique_ptr<platform::Timer> m_timer;
    qint64 m_lastSpokenMs;
    qint64 m_lastSpeakingMs = 0; // how long that takes to say
    qint64 m_lastHeardMs = 0;
    qint64 m_lastLineMs = -1;       // when the last read that ended a line came
    qint64 m_lineGapMs = 0;         // the usual gap between such reads, lately
    bool m_newestUntold = false;    // lines were counted but the newest not yet read out
    bool m_fresh = false;           // the lines waiting came after a quiet spell
    bool m_deferred = false;        // the first look at them found more still coming
    bool m_countOnNextLine = false; // a count is due and waits for a line to show the
                                    // stream goes on
    qint64 m_saidUntilMs;           // when what was said last has been said, as far as known
    // How long until the next summary may be spoken.
    qint64 waitBeforeNextMs() const;
};
