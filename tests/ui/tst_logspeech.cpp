// SPDX-License-Identifier: GPL-3.0-or-later
// What the log speaks by itself through assistive technology: each line once, a stream
// summed up at most once a second, and nothing kept while nobody listens.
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
const FakeClock* g_fakeClock = nullptr; // a test's clock, whose time the utterances take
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
    void streamIsSummedUp();
    void nothingKeptWhileNobodyListens();
    void clearDropsWhatWaits();
    void readAsStatusBarNotification();
    void paceOnAClockThatStandsStill();
    void whatIsSpokenWhen_data();
    void whatIsSpokenWhen();

private:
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
    m_window = std::make_unique<QWidget>();
    m_speech = std::make_unique<LogSpeech>(m_window.get());
}

void TestLogSpeech::cleanup()
{
    g_fakeClock = nullptr;
    m_speech.reset();
    m_window.reset();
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
    QTRY_COMPARE(g_spoken.size(), 1);
    QCOMPARE(g_spoken.front().text, spoken);
    // Nothing of it comes again: the next utterance is the next line alone.
    m_speech->heard(QStringLiteral("Next\r\n"));
    QTRY_COMPARE_WITH_TIMEOUT(g_spoken.size(), 2, 3000);
    QCOMPARE(g_spoken.back().text, QStringLiteral("Next"));
}

void TestLogSpeech::streamIsSummedUp()
{
    // Frames every 40 ms for 3 s, as a radio broadcasting at 25 a second.
    int fed = 0;
    QTimer feeder;
    connect(&feeder, &QTimer::timeout, this, [&] {
        m_speech->heard(QStringLiteral("FE FE 00 52 00 %1 FD\r\n").arg(++fed, 3, 10, QChar(u'0')));
    });
    feeder.start(40);
    QTRY_VERIFY_WITH_TIMEOUT(fed >= 75, 10000);
    feeder.stop();
    const int total = fed;
    // The last batch is spoken too, then nothing more is due.
    int counted = 0;
    QRegularExpression summary(QStringLiteral("^(\\d+) new lines, the last: (.*)$"));
    const auto spokenLines = [&] {
        int n = 0;
        for (const Utterance& u : g_spoken) {
            const QRegularExpressionMatch m = summary.match(u.text);
            n += m.hasMatch() ? m.captured(1).toInt() : 1;
        }
        return n;
    };
    QTRY_COMPARE_WITH_TIMEOUT(spokenLines(), total, 5000);

    // A handful of utterances, not one per frame.
    QVERIFY2(g_spoken.size() >= 3 && g_spoken.size() <= 6,
             qPrintable(QString::number(g_spoken.size())));
    for (qsizetype i = 0; i < g_spoken.size(); ++i) {
        const QRegularExpressionMatch m = summary.match(g_spoken[i].text);
        counted += m.hasMatch() ? m.captured(1).toInt() : 1;
        // The newest frame is the one read: the count so far ends on it.
        QCOMPARE(m.hasMatch() ? m.captured(2) : g_spoken[i].text,
                 QStringLiteral("FE FE 00 52 00 %1 FD").arg(counted, 3, 10, QChar(u'0')));
        // At most one utterance a second (the timer never fires early).
        if (i > 0)
            QVERIFY2(
                g_spoken[i].ms - g_spoken[i - 1].ms >= LogSpeech::kIntervalMs - 2,
                qPrintable(QStringLiteral("%1 ms apart").arg(g_spoken[i].ms - g_spoken[i - 1].ms)));
    }
}

void TestLogSpeech::nothingKeptWhileNobodyListens()
{
    g_listening = false;
    m_speech->heard(QStringLiteral("01 FD\r\n02 FD\r\n"));
    m_speech->say(QStringLiteral("Serial port: 2"));
    g_listening = true;
    m_speech->heard(QStringLiteral("03 FD\r\n"));
    QTRY_COMPARE(g_spoken.size(), 1);
    QCOMPARE(g_spoken.front().text, QStringLiteral("03 FD"));
}

void TestLogSpeech::clearDropsWhatWaits()
{
    m_speech->heard(QStringLiteral("01 FD\r\n"));
    QTRY_COMPARE(g_spoken.size(), 1);
    m_speech->heard(QStringLiteral("02 FD\r\n"));
    m_speech->forget();
    m_speech->heard(QStringLiteral("03 FD\r\n"));
    QTRY_COMPARE_WITH_TIMEOUT(g_spoken.size(), 2, 3000);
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

    speech.heard(QStringLiteral("FE FE 00 52 00 01 FD\r\nFE FE 00 52 00 02 FD\r\n"));
    clock.advance(999);
    QCOMPARE(spoken().size(), 1);
    clock.advance(1);
    QCOMPARE(spoken().last(), QStringLiteral("2 new lines, the last: FE FE 00 52 00 02 FD"));

    speech.heard(QStringLiteral("FE FE 00 52 00 03 FD\r\n"));
    clock.advance(500);
    QFocusEvent focus(QEvent::FocusIn);
    QCoreApplication::sendEvent(&log, &focus);
    clock.advance(999);
    QCOMPARE(spoken().size(), 2);
    clock.advance(1);
    QCOMPARE(spoken().last(), QStringLiteral("FE FE 00 52 00 03 FD"));
}

void TestLogSpeech::whatIsSpokenWhen_data()
{
    QTest::addColumn<QList<Step>>("steps");
    QTest::addColumn<QStringList>("spoken"); // "ms: text", the time from the start

    QTest::newRow("a partial line after a summary is told by the next utterance")
        << QList<Step>{{0, QStringLiteral("01 FD\r\n02 FD\r\n03 ")}}
        << QStringList{QStringLiteral("100: 2 new lines, the last: 02 FD"),
                       QStringLiteral("1100: 03")};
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

    FakeClock clock;
    g_fakeClock = &clock;
    QWidget log(m_window.get());
    LogSpeech speech(m_window.get(), clock);
    speech.quietAfterFocusOn(&log);
    g_spoken.clear();
    const qint64 start = clock.nowMs();
    for (const Step& step : steps) {
        clock.advance(start + step.atMs - clock.nowMs());
        if (step.text.isEmpty()) {
            QFocusEvent focus(QEvent::FocusIn);
            QCoreApplication::sendEvent(&log, &focus);
        } else {
            speech.heard(step.text);
        }
    }
    clock.advance(10 * LogSpeech::kIntervalMs);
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
