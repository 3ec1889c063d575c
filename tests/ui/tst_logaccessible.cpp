// SPDX-License-Identifier: GPL-3.0-or-later
// The log box as assistive technology sees it, through the interfaces Qt hands to the
// accessibility bridge, and the events it sends while appends, cuts and Clear come in.
#include "comms/gmCommsTxt.h"
#include "support/FakeClock.h"
#include "support/PatternedText.h"
#include "support/ReferenceLog.h"
#include "ui/AccessibilityListener.h"
#include "ui/LogTextBox.h"

#include <QAccessible>
#include <QAccessibleTextInterface>
#include <QApplication>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QScreen>
#include <QTest>

#include <memory>

using gmCommsTxt::AppendText;

namespace {

// Every text event sent for the box under test, as "insert 3 CD", "remove 0 AB",
// "update 0 AB>CD", "caret 4", "selection 1-4"; with the time it came.
QStringList g_events;
QList<qint64> g_eventTimes;
QObject* g_watched = nullptr;
QElapsedTimer g_clock;
// No accessibility bridge runs offscreen: this stands in for QAccessible::isActive().
bool g_listening = true;

void recordEvent(QAccessibleEvent* event)
{
    if (event->object() != g_watched)
        return;
    QString text;
    switch (event->type()) {
    case QAccessible::TextInserted: {
        const auto* e = static_cast<QAccessibleTextInsertEvent*>(event);
        text = QStringLiteral("insert %1 %2").arg(e->changePosition()).arg(e->textInserted());
        break;
    }
    case QAccessible::TextRemoved: {
        const auto* e = static_cast<QAccessibleTextRemoveEvent*>(event);
        text = QStringLiteral("remove %1 %2").arg(e->changePosition()).arg(e->textRemoved());
        break;
    }
    case QAccessible::TextUpdated: {
        const auto* e = static_cast<QAccessibleTextUpdateEvent*>(event);
        text = QStringLiteral("update %1 %2>%3")
                   .arg(e->changePosition())
                   .arg(e->textRemoved(), e->textInserted());
        break;
    }
    case QAccessible::TextCaretMoved:
        text = QStringLiteral("caret %1")
                   .arg(static_cast<QAccessibleTextCursorEvent*>(event)->cursorPosition());
        break;
    case QAccessible::TextSelectionChanged: {
        const auto* e = static_cast<QAccessibleTextSelectionEvent*>(event);
        text = QStringLiteral("selection %1-%2").arg(e->selectionStart()).arg(e->selectionEnd());
        break;
    }
    default:
        return;
    }
    g_events << text;
    g_eventTimes << g_clock.elapsed();
}

} // namespace

class TestLogAccessible : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void roleStatesAndNames();
    void textAtOffset_data();
    void textAtOffset();
    void linesAreTheWrappedRows();
    void geometry();
    void caretAndSelection();
    void selectionThroughAppendsCutAndClear();

    void events_data();
    void events();
    void operatorMovesAreHeard_data();
    void operatorMovesAreHeard();
    void floodIsToldInFewerLargerEvents();
    void announcementsAtMostFourASecond();
    void nothingIsSentWhileInactive();

private:
    void showBox(int width = 313, int height = 137);
    QAccessibleInterface* iface() const
    {
        return QAccessible::queryAccessibleInterface(m_box.get());
    }
    QAccessibleTextInterface* text() const { return iface()->textInterface(); }
    // Waits until everything changed so far has been announced, then forgets the events.
    void settle();

    std::unique_ptr<LogTextBox> m_box;
};

void TestLogAccessible::initTestCase()
{
    g_clock.start();
    AccessibilityListener::set([] { return g_listening; }, recordEvent);
}

void TestLogAccessible::init()
{
    g_listening = true;
    g_events.clear();
    g_eventTimes.clear();
}

void TestLogAccessible::cleanup()
{
    g_watched = nullptr;
    m_box.reset();
}

void TestLogAccessible::showBox(int width, int height)
{
    m_box = std::make_unique<LogTextBox>();
    m_box->setAccessibleName(QStringLiteral("Received data"));
    m_box->setAccessibleDescription(QStringLiteral("What the radio sent"));
    m_box->resize(width, height);
    m_box->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_box.get()));
    g_watched = m_box.get();
}

void TestLogAccessible::settle()
{
    // A marker appended last: once it is told, so is everything before it.
    AppendText(*m_box, QStringLiteral("|"));
    QTRY_VERIFY_WITH_TIMEOUT(!g_events.isEmpty() && g_events.last().endsWith(u'|'), 10000);
    g_events.clear();
    g_eventTimes.clear();
}

void TestLogAccessible::roleStatesAndNames()
{
    showBox();
    QAccessibleInterface* a = iface();
    QVERIFY(a);
    QCOMPARE(a->role(), QAccessible::EditableText);
    const QAccessible::State state = a->state();
    QVERIFY(state.readOnly);
    QVERIFY(!state.editable);
    QVERIFY(state.multiLine);
    QVERIFY(state.focusable);
    QVERIFY(state.selectableText);
    QCOMPARE(a->text(QAccessible::Name), QStringLiteral("Received data"));
    QCOMPARE(a->text(QAccessible::Description), QStringLiteral("What the radio sent"));
    QVERIFY(a->textInterface());
    QVERIFY(!a->editableTextInterface()); // nothing may be typed in through the bridge either

    m_box->setFocus();
    QTRY_VERIFY(a->state().focused);

    // A box without a description says nothing of the log's.
    LogTextBox other;
    QVERIFY(
        QAccessible::queryAccessibleInterface(&other)->text(QAccessible::Description).isEmpty());
}

void TestLogAccessible::textAtOffset_data()
{
    QTest::addColumn<int>("boundary");
    QTest::addColumn<QString>("which"); // at, before or after
    QTest::addColumn<int>("offset");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("end");

    // The box holds "FE FE 52 E0 03 FD\r\nFB FD\r\n" (26 characters), wide enough for each
    // line to be one row.
    const int ch = QAccessible::CharBoundary;
    const int word = QAccessible::WordBoundary;
    const int para = QAccessible::ParagraphBoundary;
    const int none = QAccessible::NoBoundary;
    QTest::newRow("char at 0") << ch << "at" << 0 << "F" << 0 << 1;
    QTest::newRow("char at the CR") << ch << "at" << 17 << "\r" << 17 << 18;
    QTest::newRow("char at the end") << ch << "at" << 26 << "" << 26 << 26;
    QTest::newRow("char before 1") << ch << "before" << 1 << "F" << 0 << 1;
    QTest::newRow("char after 0") << ch << "after" << 0 << "E" << 1 << 2;
    QTest::newRow("word at 0") << word << "at" << 0 << "FE " << 0 << 3;
    QTest::newRow("word at its blank") << word << "at" << 2 << "FE " << 0 << 3;
    QTest::newRow("word at the end of a line") << word << "at" << 16 << "FD\r\n" << 15 << 19;
    QTest::newRow("word starting a line") << word << "at" << 19 << "FB " << 19 << 22;
    QTest::newRow("word before 4") << word << "before" << 4 << "FE " << 0 << 3;
    QTest::newRow("word after 1") << word << "after" << 1 << "FE " << 3 << 6;
    QTest::newRow("word after the line's last") << word << "after" << 15 << "FB " << 19 << 22;
    QTest::newRow("no word before the first") << word << "before" << 1 << "" << -1 << -1;
    QTest::newRow("no word after the last") << word << "after" << 23 << "" << -1 << -1;
    QTest::newRow("hard line at 5") << para << "at" << 5 << "FE FE 52 E0 03 FD\r\n" << 0 << 19;
    QTest::newRow("hard line at its LF") << para << "at" << 18 << "FE FE 52 E0 03 FD\r\n"
                                         << 0 << 19;
    QTest::newRow("hard line at 19") << para << "at" << 19 << "FB FD\r\n" << 19 << 26;
    QTest::newRow("empty last line") << para << "at" << 26 << "" << 26 << 26;
    QTest::newRow("hard line after 0") << para << "after" << 0 << "FB FD\r\n" << 19 << 26;
    QTest::newRow("hard line before 20") << para << "before" << 20 << "FE FE 52 E0 03 FD\r\n"
                                         << 0 << 19;
    QTest::newRow("no line before the first") << para << "before" << 3 << "" << -1 << -1;
    QTest::newRow("everything") << none << "at" << 7 << "FE FE 52 E0 03 FD\r\nFB FD\r\n" << 0 << 26;
    QTest::newRow("offset below 0") << word << "at" << -1 << "" << -1 << -1;
    QTest::newRow("offset past the end") << ch << "at" << 27 << "" << -1 << -1;
}

void TestLogAccessible::textAtOffset()
{
    QFETCH(int, boundary);
    QFETCH(QString, which);
    QFETCH(int, offset);
    QFETCH(QString, expected);
    QFETCH(int, start);
    QFETCH(int, end);

    showBox(600, 137);
    AppendText(*m_box, gmCommsTxt::BytesToHex(QByteArray::fromHex("FEFE52E003FDFBFD"), true));
    QCOMPARE(text()->characterCount(), 26);
    QCOMPARE(text()->text(0, 26), m_box->text());

    const auto type = QAccessible::TextBoundaryType(boundary);
    int s = -2;
    int e = -2;
    const QString got = which == QLatin1String("at") ? text()->textAtOffset(offset, type, &s, &e)
                        : which == QLatin1String("before")
                            ? text()->textBeforeOffset(offset, type, &s, &e)
                            : text()->textAfterOffset(offset, type, &s, &e);
    QCOMPARE(got, expected);
    QCOMPARE(s, start);
    QCOMPARE(e, end);
}

void TestLogAccessible::linesAreTheWrappedRows()
{
    // A narrow box: the long frame wraps, so a line (as a screen reader reads it) is a
    // row, not the whole frame; the row that ends a frame carries its CR LF.
    showBox(140, 137);
    const QString hex =
        gmCommsTxt::BytesToHex(QByteArray::fromHex("FEFEE0520300400714001122334455FD0102FD"), true);
    AppendText(*m_box, hex);
    QVERIFY(m_box->rowCount() > 3); // two frames and the empty row after the last

    QString joined;
    int offset = 0;
    for (int row = 0; row < m_box->rowCount(); ++row) {
        int s = -1;
        int e = -1;
        const QString line = text()->textAtOffset(offset, QAccessible::LineBoundary, &s, &e);
        QCOMPARE(s, offset);
        const QString rowText = m_box->rowText(row);
        QVERIFY2(line == rowText || line == rowText + QStringLiteral("\r\n"),
                 qPrintable(QStringLiteral("row %1: %2").arg(row).arg(line)));
        // Every offset inside the row reads the same line.
        for (int inside = s; inside < e; ++inside) {
            int s2 = -1;
            int e2 = -1;
            QCOMPARE(text()->textAtOffset(inside, QAccessible::LineBoundary, &s2, &e2), line);
        }
        if (row > 0) {
            int s3 = -1;
            int e3 = -1;
            text()->textBeforeOffset(offset, QAccessible::LineBoundary, &s3, &e3);
            QCOMPARE(e3, offset);
        }
        joined += line;
        offset = e;
        if (s == e)
            break; // the empty row at the end
    }
    QCOMPARE(joined, hex);
    // The hard line still is the whole frame.
    int s = -1;
    int e = -1;
    QCOMPARE(text()->textAtOffset(3, QAccessible::ParagraphBoundary, &s, &e),
             hex.left(hex.indexOf(u'\n') + 1));
}

void TestLogAccessible::geometry()
{
    showBox();
    AppendText(*m_box, QStringLiteral("AB CD FD\r\nEF 01"));
    // Extents are in the screen's pixels: at a device pixel ratio of 2 (the run with
    // QT_SCALE_FACTOR=2) twice the toolkit's coordinates.
    const qreal ratio = m_box->screen()->devicePixelRatio();
    if (qEnvironmentVariable("QT_SCALE_FACTOR") == QLatin1String("2"))
        QCOMPARE(ratio, 2.0);
    const auto pixels = [ratio](const QRect& r) {
        return QRectF(QPointF(r.topLeft()) * ratio, QSizeF(r.size()) * ratio).toAlignedRect();
    };
    const QRect box = pixels(QRect(m_box->mapToGlobal(QPoint(0, 0)), m_box->size()));
    QCOMPARE(iface()->rect(), box);
    for (int offset : {0, 4, 10, 13}) {
        const QRect r = text()->characterRect(offset);
        QVERIFY2(r.isValid() && box.contains(r), qPrintable(QString::number(offset)));
        // The character under the point, on its left half and on its right half.
        QCOMPARE(text()->offsetAtPoint(r.center() - QPoint(r.width() / 4, 0)), offset);
        QCOMPARE(text()->offsetAtPoint(r.center() + QPoint(r.width() / 4, 0)), offset);
    }
    // The first character's cell is where the box paints it, in the screen's pixels.
    const QRect first = text()->characterRect(0);
    const QPoint origin =
        pixels(QRect(m_box->viewport()->mapToGlobal(QPoint(0, 0)), QSize(1, 1))).topLeft();
    QVERIFY2(first.left() - origin.x() == qRound(3 * ratio) &&
                 first.top() - origin.y() == qRound(3 * ratio),
             qPrintable(QStringLiteral("%1,%2 from %3,%4")
                            .arg(first.left())
                            .arg(first.top())
                            .arg(origin.x())
                            .arg(origin.y())));
    // The second line stands below the first, its first character at the left.
    QVERIFY(text()->characterRect(10).top() > text()->characterRect(0).bottom() - 1);
    QCOMPARE(text()->characterRect(10).left(), text()->characterRect(0).left());
    QVERIFY(!text()->characterRect(15).isValid());
    QCOMPARE(text()->offsetAtPoint(box.topLeft() - QPoint(5, 5)), -1);
}

void TestLogAccessible::caretAndSelection()
{
    showBox();
    AppendText(*m_box, QStringLiteral("AB CD FD\r\nEF 01"));
    QCOMPARE(text()->cursorPosition(), 15);
    QCOMPARE(text()->selectionCount(), 0);

    text()->setCursorPosition(3);
    QCOMPARE(m_box->cursorPosition(), 3);
    QCOMPARE(text()->cursorPosition(), 3);

    text()->setSelection(0, 3, 8);
    QCOMPARE(m_box->selectedText(), QStringLiteral("CD FD"));
    QCOMPARE(text()->selectionCount(), 1);
    int s = -1;
    int e = -1;
    text()->selection(0, &s, &e);
    QCOMPARE(s, 3);
    QCOMPARE(e, 8);
    QCOMPARE(text()->cursorPosition(), 8);

    text()->removeSelection(0);
    QCOMPARE(text()->selectionCount(), 0);
    QCOMPARE(m_box->selectedText(), QString());

    text()->addSelection(10, 15);
    QCOMPARE(m_box->selectedText(), QStringLiteral("EF 01"));

    // The operator's keyboard selection, read back through the interface.
    QTest::keyClick(m_box.get(), Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClick(m_box.get(), Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(m_box.get(), Qt::Key_Right, Qt::ShiftModifier | Qt::ControlModifier);
    text()->selection(0, &s, &e);
    QCOMPARE(s, 0);
    QCOMPARE(e, 2); // Ctrl+Right stops at the end of the word
}

void TestLogAccessible::selectionThroughAppendsCutAndClear()
{
    showBox();
    const QString old = patterned(kLogCap - 100, 1);
    m_box->setText(old);
    // The operator selects 5 characters near the end through the bridge.
    text()->setSelection(0, int(old.size()) - 50, int(old.size()) - 45);
    const QString selected = old.mid(old.size() - 50, 5);
    QCOMPARE(m_box->selectedText(), selected);

    AppendText(*m_box, QStringLiteral("01 02 "));
    int s = -1;
    int e = -1;
    text()->selection(0, &s, &e);
    QCOMPARE(text()->text(s, e), selected);
    QCOMPARE(s, int(old.size()) - 50);

    // The cut at the cap shifts it with the text.
    const QString added = patterned(200, 2);
    const qsizetype before = m_box->textLength();
    AppendText(*m_box, added);
    const int dropped = int(before + added.size() - m_box->textLength());
    QVERIFY(dropped > 1000);
    text()->selection(0, &s, &e);
    QCOMPARE(s, int(old.size()) - 50 - dropped);
    QCOMPARE(text()->text(s, e), selected);
    QCOMPARE(text()->characterCount(), int(m_box->textLength()));
    QVERIFY(text()->text(0, -1) == m_box->text());

    // Clear takes it away; the log follows again.
    m_box->setText(QString());
    QCOMPARE(text()->selectionCount(), 0);
    QCOMPARE(text()->characterCount(), 0);
    AppendText(*m_box, QStringLiteral("FE FD\r\n"));
    QCOMPARE(m_box->cursorPosition(), 7);
    // Following the end, the caret is told on the newest line, which a screen reader then
    // reads whenever it asks, rather than on the empty row after it.
    QCOMPARE(text()->cursorPosition(), 0);
}

void TestLogAccessible::events_data()
{
    QTest::addColumn<QString>("before");    // the text already told
    QTest::addColumn<QStringList>("edits"); // "+text" appends, "=text" replaces (Clear, Send)
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("appends in one go, one insert")
        << QString() << QStringList{"+FE FE ", "+E0 FD\r\n"}
        << QStringList{"insert 0 FE FE E0 FD\r\n"};
    QTest::newRow("append after text already told")
        << "AB " << QStringList{"+CD"} << QStringList{"insert 3 CD"};
    QTest::newRow("Clear") << "AB CD\r\n" << QStringList{"="} << QStringList{"update 0 AB CD\r\n>"};
    QTest::newRow("Clear, then appends")
        << "AB" << QStringList{"=", "+CD", "+EF"} << QStringList{"update 0 AB>CDEF"};
    QTest::newRow("appends, then Clear")
        << "AB" << QStringList{"+CD", "="} << QStringList{"update 0 AB>"};
    QTest::newRow("Send replaces the echo")
        << "FE FE 52 E0 FD\r\n"
        << QStringList{"=FE FE 52 E0 03 FD\r\n"}
        << QStringList{"update 0 FE FE 52 E0 FD\r\n>FE FE 52 E0 03 FD\r\n"};
    QTest::newRow("Clear of an empty log says nothing, the append after it does")
        << QString() << QStringList{"=", "+AB"} << QStringList{"update 0 >AB"};

    // At the cap: the cut is told as a removal from the front, then the new text.
    const QString big = patterned(kLogCap - 10, 3);
    const QString added = patterned(600, 4);
    ReferenceLog atCap{big};
    const QString firstCut = atCap.append(added);
    QTest::newRow("the cut at the cap")
        << big << QStringList{"+" + added}
        << QStringList{"remove 0 " + firstCut,
                       QStringLiteral("insert %1 %2").arg(kLogKeep - added.size()).arg(added)};
    // Two cuts in one batch: both removals in one event.
    const QString second = patterned(1500, 5);
    const QString dropped = firstCut + atCap.append(second);
    QTest::newRow("two cuts in one batch")
        << big << QStringList{"+" + added, "+" + second}
        << QStringList{
               "remove 0 " + dropped,
               QStringLiteral("insert %1 %2").arg(big.size() - dropped.size()).arg(added + second)};
    // A cut of text that was never told is no removal.
    const QString first = patterned(kLogKeep - 100, 6);
    const QString more = patterned(2000, 7);
    ReferenceLog untold{first};
    untold.append(more);
    QTest::newRow("a cut of untold text") << QString() << QStringList{"+" + first, "+" + more}
                                          << QStringList{"insert 0 " + untold.text};
}

void TestLogAccessible::events()
{
    QFETCH(QString, before);
    QFETCH(QStringList, edits);
    QFETCH(QStringList, expected);

    showBox();
    if (!before.isEmpty()) {
        m_box->setText(before);
        QTRY_VERIFY_WITH_TIMEOUT(!g_events.isEmpty(), 10000);
        g_events.clear();
    }

    for (const QString& edit : edits) {
        if (edit.startsWith(u'+'))
            AppendText(*m_box, edit.mid(1));
        else
            m_box->setText(edit.mid(1));
    }
    // Everything above happened before the event loop ran: one batch.
    QTRY_COMPARE_WITH_TIMEOUT(g_events.size(), expected.size(), 10000);
    for (qsizetype i = 0; i < expected.size(); ++i) {
        if (g_events[i] != expected[i])
            QFAIL(qPrintable(QStringLiteral("event %1: %2... expected %3...")
                                 .arg(i)
                                 .arg(g_events[i].left(60), expected[i].left(60))));
    }
}

void TestLogAccessible::operatorMovesAreHeard_data()
{
    QTest::addColumn<QList<int>>("keys"); // each with its modifiers or'ed in
    QTest::addColumn<QStringList>("expected");

    const int shift = int(Qt::ShiftModifier);
    const int ctrl = int(Qt::ControlModifier);
    QTest::newRow("Ctrl+Home") << QList<int>{Qt::Key_Home | ctrl} << QStringList{"caret 0"};
    QTest::newRow("Right") << QList<int>{Qt::Key_Home | ctrl, Qt::Key_Right}
                           << QStringList{"caret 0", "caret 1"};
    // End is told on the line's last character (7), where the caret stands after it (8):
    // Orca reads the character at the caret, and the line break as "blank".
    QTest::newRow("Right over CR LF") << QList<int>{Qt::Key_Home | ctrl, Qt::Key_End, Qt::Key_Right}
                                      << QStringList{"caret 0", "caret 7", "caret 10"};
    // To the end of each word, so that Orca reads the word reached, not the one passed.
    QTest::newRow("Ctrl+Right") << QList<int>{Qt::Key_Home | ctrl, Qt::Key_Right | ctrl,
                                              Qt::Key_Right | ctrl}
                                << QStringList{"caret 0", "caret 2", "caret 5"};
    QTest::newRow("Ctrl+Right over the line break")
        << QList<int>{Qt::Key_Home | ctrl, Qt::Key_End, Qt::Key_Right | ctrl}
        << QStringList{"caret 0", "caret 7", "caret 12"};
    QTest::newRow("Down") << QList<int>{Qt::Key_Home | ctrl, Qt::Key_Down}
                          << QStringList{"caret 0", "caret 10"};
    QTest::newRow("Shift+Right selects") << QList<int>{Qt::Key_Home | ctrl, Qt::Key_Right | shift}
                                         << QStringList{"caret 0", "selection 0-1", "caret 1"};
    QTest::newRow("Left drops the selection")
        << QList<int>{Qt::Key_Left | shift, Qt::Key_Left}
        << QStringList{"selection 14-15", "caret 14", "selection 13-13", "caret 13"};
    QTest::newRow("Ctrl+A, the caret already at the end")
        << QList<int>{Qt::Key_A | ctrl} << QStringList{"selection 0-15"};
    QTest::newRow("a key that moves nothing") << QList<int>{Qt::Key_End | ctrl} << QStringList{};
}

void TestLogAccessible::operatorMovesAreHeard()
{
    QFETCH(QList<int>, keys);
    QFETCH(QStringList, expected);

    showBox();
    m_box->setText(QStringLiteral("AB CD FD\r\nEF 01"));
    m_box->setCursorPosition(15);
    QTRY_VERIFY_WITH_TIMEOUT(!g_events.isEmpty(), 10000);
    g_events.clear();

    for (int key : keys)
        QTest::keyClick(m_box.get(), Qt::Key(key & ~Qt::KeyboardModifierMask),
                        Qt::KeyboardModifiers(key & Qt::KeyboardModifierMask));
    // Operator moves are told at once.
    QCOMPARE(g_events, expected);
}

void TestLogAccessible::announcementsAtMostFourASecond()
{
    // Four a second at most: 250 ms from one batch to the next, and what comes after a quiet
    // spell is gathered for 50 ms first (a frame arriving in pieces). On a clock that stands
    // still, so no real time is waited and a slow machine changes nothing.
    showBox();
    settle();
    FakeClock clock;
    m_box->useClock(clock);
    auto backToTheSystemClock = qScopeGuard([this] { m_box->useClock(platform::Clock::system()); });
    const qsizetype start = m_box->textLength();

    AppendText(*m_box, QStringLiteral("FE FE "));
    clock.advance(49);
    QCOMPARE(g_events, QStringList{});
    clock.advance(1);
    QCOMPARE(g_events, QStringList{QStringLiteral("insert %1 FE FE ").arg(start)});

    AppendText(*m_box, QStringLiteral("E0 52 "));
    clock.advance(100);
    AppendText(*m_box, QStringLiteral("FD\r\n"));
    clock.advance(149);
    QCOMPARE(g_events.size(), 1);
    clock.advance(1);
    QCOMPARE(g_events.size(), 2);
    QCOMPARE(g_events.last(), QStringLiteral("insert %1 E0 52 FD\r\n").arg(start + 6));
    // Quiet for good: nothing more is told.
    clock.advance(10000);
    QCOMPARE(g_events.size(), 2);
}

void TestLogAccessible::floodIsToldInFewerLargerEvents()
{
    showBox();
    settle();
    const qsizetype start = m_box->textLength();
    // One byte at a time, bursts paced by the event loop, until a few batches were told.
    QString sent;
    QElapsedTimer deadline;
    deadline.start();
    QString firstBurst;
    int appends = 0;
    while (g_events.size() < 4 && deadline.elapsed() < 20000) {
        for (int i = 0; i < 5; ++i, ++appends) {
            const QString piece = gmCommsTxt::BytesToHex(QByteArray(1, char(appends)), true);
            AppendText(*m_box, piece);
            sent += piece;
        }
        if (firstBurst.isEmpty())
            firstBurst = sent;
        QTest::qWait(1);
    }
    QCOMPARE(g_events.size(), 4);
    // The first burst's five appends all came before the event loop ran: one event holds them.
    QVERIFY2(g_events.first().startsWith(QStringLiteral("insert %1 ").arg(start) + firstBurst),
             qPrintable(g_events.first().left(40)));
    QVERIFY(start + sent.size() < kLogCap); // no cut in this test

    // Nothing lost, nothing told twice: each batch starts where the one before ended, and
    // the batches join up to what came, in order; a few a second at most.
    QString told;
    for (qsizetype i = 0; i < g_events.size(); ++i) {
        const QString expectedHead = QStringLiteral("insert %1 ").arg(start + told.size());
        QVERIFY2(g_events[i].startsWith(expectedHead), qPrintable(g_events[i].left(40)));
        told += g_events[i].mid(expectedHead.size());
        if (i > 0)
            QVERIFY2(g_eventTimes[i] - g_eventTimes[i - 1] >= LogTextBox::kAnnounceIntervalMs - 1,
                     qPrintable(QStringLiteral("%1 ms between batches %2 and %3")
                                    .arg(g_eventTimes[i] - g_eventTimes[i - 1])
                                    .arg(i - 1)
                                    .arg(i)));
    }
    QVERIFY(sent.startsWith(told));
}

void TestLogAccessible::nothingIsSentWhileInactive()
{
    showBox();
    settle();
    g_listening = false;
    AppendText(*m_box, QStringLiteral("FE FE E0 52 FD\r\n"));
    m_box->setText(patterned(kLogCap - 10, 6)); // and a cut at the cap
    AppendText(*m_box, patterned(100, 7));
    QCOMPARE(m_box->textLength(), kLogKeep);
    QTest::keyClick(m_box.get(), Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClick(m_box.get(), Qt::Key_End, Qt::ControlModifier);

    // Something listens again: the next append is told, and only that.
    g_listening = true;
    const qsizetype length = m_box->textLength();
    AppendText(*m_box, QStringLiteral("01 "));
    QTRY_VERIFY_WITH_TIMEOUT(!g_events.isEmpty(), 10000);
    QCOMPARE(g_events.join(u'|').left(200), QStringLiteral("insert %1 01 ").arg(length));
    QCOMPARE(g_events.size(), 1);
}

QTEST_MAIN(TestLogAccessible)
#include "tst_logaccessible.moc"
