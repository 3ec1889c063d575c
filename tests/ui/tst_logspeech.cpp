// SPDX-License-Identifier: GPL-3.0-or-later
// What the log speaks by itself through assistive technology: each line once, a stream
// counted while it lasts and its newest line read once it stops, nothing kept while nobody
// listens.
#include "support/FakeClock.h"
#include "ui/AccessibilityListener.h"
#include "ui/LogSpeech.h"
#include "ui/LogTextBox.h"

#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QFocusEvent>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <memory>

namespace {

struct Utterance
{
    QString text;
    qint64 ms;
};

QList<Utterance> g_spoken;
QElapsedTimer g_clock;
const FakeClock* g_fakeClock = nullptr; // the time utterances are stamped with, when set
bool g_listening = true;

void recordShow(QAccessibleEvent* event)
{
    if (event->type() != QAccessible::ObjectShow)
        return;
    if (auto* speech = qobject_cast<LogSpeech*>(event->object()))
        g_spoken.append({speech->spoken(), g_fakeClock ? g_fakeClock->nowMs() : g_clock.elapsed()});
}

// One step of a timed script: at `atMs`, the log hears `text`, or takes the focus.
struct Step
{
    qint64 atMs;
    QString text; // empty: the log takes the focus
};

QString numbered(int from, int to)
{
    QStringList numbers;
    for (int i = from; i <= to; ++i)
        numbers.append(QStringLiteral("%1").arg(i, 3, 10, QChar(u'0')));
    return numbers.join(u' ');
}

} // namespace

Q_DECLARE_METATYPE(Step)

class TestLogSpeech : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void speaksEachLineOnce_data();
    void speaksEachLineOnce();
    void streamIsSummedUp_data();
    void streamIsSummedUp();
    void speakingTime_data();
    void speakingTime();
    void nothingKeptWhileNobodyListens();
    void clearDropsWhatWaits();
    void readAsStatusBarNotification();
    void paceOnAClockThatStandsStill();
    void whatIsSpokenWhen_data();
    void whatIsSpokenWhen();

private:
    // Lets the speech's time run until everything due has been said.
    void settle() { m_clock->advance(60000); }

    std::unique_ptr<FakeClock> m_clock;
    std::unique_ptr<QWidget> m_window;
    std::unique_ptr<LogSpeech> m_speech;
};

void TestLogSpeech::initTestCase()
{
    g_clock.start();
    AccessibilityListener::set([] { return g_listening; }, recordShow);
}

void TestLogSpeech::init()
{
    g_spoken.clear();
    g_listening = true;
    m_clock = std::make_unique<FakeClock>();
    g_fakeClock = m_clock.get();
    m_window = std::make_unique<QWidget>();
    m_speech = std::make_unique<LogSpeech>(m_window.get(), *m_clock);
}

void TestLogSpeech::cleanup()
{
    g_fakeClock = nullptr;
    m_speech.reset();
    m_window.reset();
    m_clock.reset();
}

void TestLogSpeech::speaksEachLineOnce_data()
{
    QTest::addColumn<QStringList>("pieces");
    QTest::addColumn<QString>("spoken");

    const QString reply = QStringLiteral("FE FE E0 52 03 00 40 07 07 00 FD");
    QTest::newRow("a reply") << QStringList{reply + "\r\n"} << reply;
    QTest::newRow("a reply in pieces")
        << QStringList{QStringLiteral("FE FE E0 "), QStringLiteral("52 03 00 40 07 07 00 FD\r\n")}
        << reply;
    QTest::newRow("a port event") << QStringList{QStringLiteral("Device Removed\r\n")}
                                  << QStringLiteral("Device Removed");
    QTest::newRow("the no-cable line")
        << QStringList{QStringLiteral(" Computer: No Cable Detected\r\n")}
        << QStringLiteral("Computer: No Cable Detected");
    QTest::newRow("bytes without a frame's end")
        << QStringList{QStringLiteral("01 02 03 ")} << QStringLiteral("01 02 03");
    QTest::newRow("three frames at once")
        << QStringList{QStringLiteral("01 FD\r\n02 FD\r\n"), QStringLiteral("03 FD\r\n")}
        << QStringLiteral("3 new lines, the last: 03 FD");
}

void TestLogSpeech::speaksEachLineOnce()
{
    QFETCH(QStringList, pieces);
    QFETCH(QString, spoken);

    for (const QString& piece : pieces)
        m_speech->heard(piece);
    settle();
    QCOMPARE(g_spoken.size(), 1);
    QCOMPARE(g_spoken.front().text, spoken);
    // Nothing of it comes again: the next utterance is the next line alone.
    m_speech->heard(QStringLiteral("Next\r\n"));
    settle();
    QCOMPARE(g_spoken.size(), 2);
    QCOMPARE(g_spoken.back().text, QStringLiteral("Next"));
}

void TestLogSpeech::streamIsSummedUp_data()
{
    QTest::addColumn<int>("seconds");
    QTest::addColumn<int>("gapMs");
    QTest::newRow("25 a second, 3 s") << 3 << 40;
    QTest::newRow("25 a second, 60 s") << 60 << 40;
    QTest::newRow("10 a second, 20 s") << 20 << 100;
    QTest::newRow("one a second, 20 s") << 20 << 1000;
    QTest::newRow("one in 1.5 s, 30 s") << 30 << 1500;
}

void TestLogSpeech::streamIsSummedUp()
{
    // Frames at a radio's broadcast pace, on a clock that moves only when told: the speech
    // keeps level with the stream however long it lasts, and ends on its last frame.
    QFETCH(int, seconds);
    QFETCH(int, gapMs);
    FakeClock& clock = *m_clock;
    LogSpeech& speech = *m_speech;
    const auto frame = [](int n) {
        return QStringLiteral("FE FE 00 52 00 %1 07 07 00 00 FD").arg(n % 100, 2, 10, QChar(u'0'));
    };
    int fed = 0;
    qint64 lastFrameMs = 0;
    while (fed < seconds * 1000 / gapMs) {
        lastFrameMs = clock.nowMs();
        speech.heard(frame(++fed) + QStringLiteral("\r\n"));
        clock.advance(gapMs);
    }
    clock.advance(60000);
    QVERIFY(!g_spoken.isEmpty());

    const QRegularExpression count(QStringLiteral("^(\\d+) new lines?$"));
    const QRegularExpression summary(QStringLiteral("^(\\d+) new lines, the last: (.*)$"));
    int counted = 0;
    for (qsizetype i = 0; i < g_spoken.size(); ++i) {
        const QString& text = g_spoken[i].text;
        const bool last = i == g_spoken.size() - 1;
        if (const QRegularExpressionMatch m = count.match(text); m.hasMatch()) {
            QVERIFY2(!last, qPrintable(text));
            counted += m.captured(1).toInt();
        } else {
            // A line is read out only where the stream starts or ends, and then it is the
            // newest so far: nothing older is ever read.
            QVERIFY2(i == 0 || last, qPrintable(QStringLiteral("utterance %1 of %2 mid-stream: %3")
                                                    .arg(i)
                                                    .arg(g_spoken.size())
                                                    .arg(text)));
            const QRegularExpressionMatch whole = summary.match(text);
            if (whole.hasMatch())
                counted += whole.captured(1).toInt();
            else if (i == 0)
                counted += 1;
            else if (counted == fed - 1) // the newest line alone: one more, or one counted
                ++counted;
            QCOMPARE(whole.hasMatch() ? whole.captured(2) : text, frame(counted));
        }
        if (i == 0)
            continue;
        // Never before the utterance before has had time to be said, nor within a second.
        const qint64 apart = g_spoken[i].ms - g_spoken[i - 1].ms;
        const qint64 needed =
            std::max<qint64>(LogSpeech::kIntervalMs, LogSpeech::speakingMs(g_spoken[i - 1].text));
        QVERIFY2(apart >= needed, qPrintable(QStringLiteral("utterance %1 came %2 ms after the "
                                                            "one before, which takes %3 ms")
                                                 .arg(i)
                                                 .arg(apart)
                                                 .arg(needed)));
        // Within a stream, the speech pauses as long as it speaks.
        if (count.match(g_spoken[i - 1].text).hasMatch() && count.match(text).hasMatch())
            QVERIFY2(
                apart >= 2 * LogSpeech::speakingMs(g_spoken[i - 1].text),
                qPrintable(
                    QStringLiteral("count %1 came %2 ms after the one before").arg(i).arg(apart)));
    }
    // Every line is told, and the last utterance, which reads the last frame, starts within
    // a couple of seconds of it, however long the stream was.
    QCOMPARE(counted, fed);
    const Utterance& last = g_spoken.back();
    QVERIFY(last.text.endsWith(frame(fed)));
    QVERIFY2(last.ms - lastFrameMs <= LogSpeech::kLongestSettleMs,
             qPrintable(QStringLiteral("the last utterance came %1 ms after the last frame")
                            .arg(last.ms - lastFrameMs)));
}

void TestLogSpeech::speakingTime_data()
{
    // As espeak-ng takes to say them at its default rate, measured; the estimate may be a
    // little long, never much short.
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("measuredMs");
    QTest::newRow("a summary") << "91 new lines, the last: FE FE 00 52 00 40 07 07 00 00 FD"
                               << 8310;
    QTest::newRow("a frame") << "FE FE 00 52 00 40 07 07 00 00 FD" << 6140;
    QTest::newRow("an event") << "Device Removed" << 1190;
    QTest::newRow("a port refused") << "Port 3 not opened; port 1 stays open" << 2990;
    QTest::newRow("a full box") << "full, delete first" << 1480;
    QTest::newRow("nothing") << "" << 0;
}

void TestLogSpeech::speakingTime()
{
    QFETCH(QString, text);
    QFETCH(int, measuredMs);
    const qint64 estimate = LogSpeech::speakingMs(text);
    QVERIFY2(estimate >= measuredMs * 9 / 10 && estimate <= measuredMs * 14 / 10 + 100,
             qPrintable(QStringLiteral("%1 ms for %2 ms said").arg(estimate).arg(measuredMs)));
}

void TestLogSpeech::nothingKeptWhileNobodyListens()
{
    g_listening = false;
    m_speech->heard(QStringLiteral("01 FD\r\n02 FD\r\n"));
    m_speech->say(QStringLiteral("Serial port: 2"));
    g_listening = true;
    m_speech->heard(QStringLiteral("03 FD\r\n"));
    settle();
    QCOMPARE(g_spoken.size(), 1);
    QCOMPARE(g_spoken.front().text, QStringLiteral("03 FD"));
}

void TestLogSpeech::clearDropsWhatWaits()
{
    m_speech->heard(QStringLiteral("01 FD\r\n"));
    settle();
    QCOMPARE(g_spoken.size(), 1);
    m_speech->heard(QStringLiteral("02 FD\r\n"));
    m_speech->forget();
    m_speech->heard(QStringLiteral("03 FD\r\n"));
    settle();
    QCOMPARE(g_spoken.size(), 2);
    QCOMPARE(g_spoken.back().text, QStringLiteral("03 FD"));
}

void TestLogSpeech::paceOnAClockThatStandsStill()
{
    // At most one utterance a second; a line after a quiet spell waits 100 ms (it may come
    // in pieces); the log taking the focus holds the next summary a whole second, so what
    // the screen reader reads there is not cut short.
    FakeClock clock;
    QWidget log(m_window.get());
    LogSpeech speech(m_window.get(), clock);
    speech.quietAfterFocusOn(&log);
    g_spoken.clear();
    const auto spoken = [] {
        QStringList texts;
        for (const Utterance& u : std::as_const(g_spoken))
            texts.append(u.text);
        return texts;
    };

    speech.heard(QStringLiteral("FE FE E0 52 03 FD\r\n"));
    clock.advance(99);
    QCOMPARE(spoken(), QStringList{});
    clock.advance(1);
    QCOMPARE(spoken(), QStringList{"FE FE E0 52 03 FD"});

    // The next waits until that has been said, a second at least.
    const qint64 saying = LogSpeech::speakingMs(spoken().last());
    QVERIFY(saying > LogSpeech::kIntervalMs);
    speech.heard(QStringLiteral("FE FE 00 52 00 01 FD\r\nFE FE 00 52 00 02 FD\r\n"));
    clock.advance(saying - 1);
    QCOMPARE(spoken().size(), 1);
    clock.advance(1);
    QCOMPARE(spoken().last(), QStringLiteral("2 new lines, the last: FE FE 00 52 00 02 FD"));

    // A short utterance holds the next a second.
    clock.advance(LogSpeech::speakingMs(spoken().last()));
    speech.say(QStringLiteral("E0"));
    speech.heard(QStringLiteral("01 FD\r\n"));
    clock.advance(999);
    QCOMPARE(spoken().last(), QStringLiteral("E0"));
    clock.advance(1);
    QCOMPARE(spoken().last(), QStringLiteral("01 FD"));

    clock.advance(LogSpeech::speakingMs(spoken().last()));
    speech.heard(QStringLiteral("FE FE 00 52 00 03 FD\r\n"));
    clock.advance(50);
    QFocusEvent focus(QEvent::FocusIn);
    QCoreApplication::sendEvent(&log, &focus);
    clock.advance(999);
    QCOMPARE(spoken().size(), 4);
    clock.advance(1);
    QCOMPARE(spoken().last(), QStringLiteral("FE FE 00 52 00 03 FD"));
}

void TestLogSpeech::whatIsSpokenWhen_data()
{
    QTest::addColumn<QList<Step>>("steps");
    QTest::addColumn<QStringList>("spoken"); // "ms: text", the time from the start

    // The next utterance waits until the summary has been said.
    const QString summary = QStringLiteral("2 new lines, the last: 02 FD");
    QTest::newRow("a partial line after a summary is told by the next utterance")
        << QList<Step>{{0, QStringLiteral("01 FD\r\n02 FD\r\n03 ")}}
        << QStringList{QStringLiteral("100: ") + summary,
                       QStringLiteral("%1: 03").arg(100 + LogSpeech::speakingMs(summary))};
    QTest::newRow("the focus holds the next line a second, no timer running")
        << QList<Step>{{0, {}}, {10, QStringLiteral("01 FD\r\n")}}
        << QStringList{QStringLiteral("1000: 01 FD")};
    QTest::newRow("the focus holds a line that waits, a second from the focus")
        << QList<Step>{{0, QStringLiteral("01 FD\r\n")}, {50, {}}}
        << QStringList{QStringLiteral("1050: 01 FD")};
    QTest::newRow("a long line without an end is read at its newest end")
        << QList<Step>{{0, numbered(0, 124) + u' '}}
        << QStringList{QStringLiteral("200: ") + numbered(75, 124)};
    QTest::newRow("a long line in pieces, read at its newest end")
        << QList<Step>{{0, numbered(0, 99) + u' '}, {50, numbered(100, 199) + u' '}}
        << QStringList{QStringLiteral("300: ") + numbered(150, 199)};
}

void TestLogSpeech::whatIsSpokenWhen()
{
    QFETCH(QList<Step>, steps);
    QFETCH(QStringList, spoken);

    QWidget log(m_window.get());
    m_speech->quietAfterFocusOn(&log);
    const qint64 start = m_clock->nowMs();
    for (const Step& step : steps) {
        m_clock->advance(start + step.atMs - m_clock->nowMs());
        if (step.text.isEmpty()) {
            QFocusEvent focus(QEvent::FocusIn);
            QCoreApplication::sendEvent(&log, &focus);
        } else {
            m_speech->heard(step.text);
        }
    }
    settle();
    QStringList said;
    for (const Utterance& u : std::as_const(g_spoken))
        said.append(QStringLiteral("%1: %2").arg(u.ms - start).arg(u.text));
    QCOMPARE(said, spoken);
}

void TestLogSpeech::readAsStatusBarNotification()
{
    // Orca speaks a notification inside a status bar by its text alone.
    m_speech->say(QStringLiteral("Device Removed"));
    QAccessibleInterface* note = QAccessible::queryAccessibleInterface(m_speech.get());
    QVERIFY(note);
    QCOMPARE(note->role(), QAccessible::Notification);
    QCOMPARE(note->text(QAccessible::Name), QStringLiteral("Device Removed"));
    QAccessibleInterface* bar = note->parent();
    QVERIFY(bar);
    QCOMPARE(bar->role(), QAccessible::StatusBar);
    QCOMPARE(bar->childCount(), 1);
    QCOMPARE(bar->child(0)->object(), m_speech.get());
    QCOMPARE(bar->indexOfChild(note), 0);
    QCOMPARE(bar->parent()->object(), m_window.get());
}

QTEST_MAIN(TestLogSpeech)
#include "tst_logspeech.moc"
