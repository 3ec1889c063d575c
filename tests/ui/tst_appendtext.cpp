// SPDX-License-Identifier: GPL-3.0-or-later
#include "comms/gmCommsTxt.h"
#include "support/FakeMessageBoxes.h"
#include "support/LogRows.h"
#include "support/PatternedText.h"
#include "support/ReferenceLog.h"
#include "ui/LogTextBox.h"
#include "ui/gmOstrelGlobal.h"

#include <QApplication>
#include <QClipboard>
#include <QFontMetricsF>
#include <QMenu>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <functional>
#include <memory>

using gmCommsTxt::AppendText;

namespace {

// The message an append must show when the text cannot fit even after a cut; the cap test and the
// random test both compare against it.
const QString kFailure = QStringLiteral("Invalid procedure call or argument");

} // namespace

// Drives a real LogTextBox through AppendText and through simulated keys and mouse, and compares
// it with texts worked out apart from it: ReferenceLog for the size rule, a freshly filled box for
// the row wrapping. Qt Test runs init and cleanup around every test and every data row, and a slot
// ending in _data supplies the rows for the slot of the same name. Most tests get their box from
// showBox and share it with the fake message boxes through the members; those about hiding and
// focus build a window of their own, since they need a parent or sibling widgets.
class TestAppendText : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void aroundTheCap_data();
    void aroundTheCap();
    void hiddenBoxIsLeftAlone();
    void selectionClearedAndCaretAtEnd_data();
    void selectionClearedAndCaretAtEnd();
    void randomAppendsFollowTheRule();
    void wrappingIsDisplayOnly_data();
    void wrappingIsDisplayOnly();
    void endInViewAfterAppend();

    void copySelection_data();
    void copySelection();
    void mouseSelectionCopies();
    void contextMenuOffersOnlyCopyAndSelectAll();
    void keysDoNotEdit_data();
    void keysDoNotEdit();
    void tabMovesFocus();
    void focusStartsOnTheLastLine();

private:
    void showBox(int width = 313, int height = 137);

    // Stands in for the real message boxes, so a failure is recorded in its list and no dialog
    // waits for a click. Tests read the list to count failures.
    FakeMessageBoxes m_boxes;
    // Made by showBox and destroyed by cleanup; null in the tests that build their own window.
    std::unique_ptr<LogTextBox> m_box;
};

// Leaves nothing over from the test before: failure counts start at zero, and the clipboard, which
// the whole application shares, holds no earlier copy that could make a later check pass.
void TestAppendText::init()
{
    m_boxes.clear();
    gmOstrelGlobal::useMessageBoxes(&m_boxes);
    QGuiApplication::clipboard()->clear();
}

// Destroys the box while the fake is still installed, then uninstalls the fake.
void TestAppendText::cleanup()
{
    m_box.reset();
    gmOstrelGlobal::useMessageBoxes(nullptr);
}

// Waits until the window is exposed, so that the viewport has its real size before a test reads
// rows, widths or scroll positions. The width decides where rows wrap; the height decides how many
// are in view.
void TestAppendText::showBox(int width, int height)
{
    m_box = std::make_unique<LogTextBox>();
    m_box->resize(width, height);
    m_box->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_box.get()));
}

// Each row sits on one side of a limit. Lengths that add up to 65,536 or less keep everything; one
// character more cuts the whole down to 64,536. So 65,000 + 537 keeps 64,536 - 537 = 63,999 old
// characters. An append of 64,536 leaves room for none, and 64,537 would need -1, which is the
// failure.
void TestAppendText::aroundTheCap_data()
{
    QTest::addColumn<qsizetype>("oldLength");
    QTest::addColumn<qsizetype>("newLength");
    QTest::addColumn<qsizetype>("keptOld"); // how much of the old text's end stays
    QTest::addColumn<bool>("failure");

    QTest::newRow("65000 + 536 fills the cap")
        << qsizetype(65000) << qsizetype(536) << qsizetype(65000) << false;
    QTest::newRow("65000 + 537 cuts")
        << qsizetype(65000) << qsizetype(537) << qsizetype(kLogKeep - 537) << false;
    QTest::newRow("65536 + 1 cuts") << kLogCap << qsizetype(1) << qsizetype(kLogKeep - 1) << false;
    QTest::newRow("64536 onto 1001 drops all")
        << qsizetype(1001) << kLogKeep << qsizetype(0) << false;
    QTest::newRow("64536 onto 30000 drops all")
        << qsizetype(30000) << kLogKeep << qsizetype(0) << false;
    QTest::newRow("64536 onto 1000 fits")
        << qsizetype(1000) << kLogKeep << qsizetype(1000) << false;
    QTest::newRow("64537 onto empty fits") << qsizetype(0) << kLogKeep + 1 << qsizetype(0) << false;
    // 65,537 in total is over the cap, yet nothing may be cut: the old 1,000 characters stay, the
    // new text still goes in, and the box ends up longer than the cap.
    QTest::newRow("64537 onto 1000 fails, uncut")
        << qsizetype(1000) << kLogKeep + 1 << qsizetype(1000) << true;
    QTest::newRow("70000 onto 10 fails, uncut")
        << qsizetype(10) << qsizetype(70000) << qsizetype(10) << true;
    // An empty append at exactly the cap must not set off a cut, as the total does not pass
    // 65,536.
    QTest::newRow("empty onto 65536") << kLogCap << qsizetype(0) << kLogCap << false;
    QTest::newRow("empty onto empty") << qsizetype(0) << qsizetype(0) << qsizetype(0) << false;
}

// The two texts come from different seeds, so a cut that is off by even a little gives a text that
// differs from the expected one.
void TestAppendText::aroundTheCap()
{
    QFETCH(qsizetype, oldLength);
    QFETCH(qsizetype, newLength);
    QFETCH(qsizetype, keptOld);
    QFETCH(bool, failure);

    showBox();
    const QString old = patterned(oldLength, 1);
    const QString added = patterned(newLength, 2);
    m_box->setText(old);

    AppendText(*m_box, added);

    // In the failure rows keptOld is the whole old length, so this also expects the uncut text
    // with the addition behind it.
    const QString expected = old.right(keptOld) + added;
    QCOMPARE(m_box->textLength(), expected.size());
    QVERIFY(m_box->text() == expected); // whole text; QCOMPARE would print 64K characters
    QCOMPARE(m_box->cursorPosition(), expected.size());
    if (failure) {
        QCOMPARE(m_boxes.shown.size(), 1);
        QCOMPARE(m_boxes.shown[0].text, kFailure);
        QCOMPARE(m_boxes.shown[0].title, gmOstrelGlobal::gAppTitle);
        QCOMPARE(m_boxes.shown[0].buttons, platform::MessageButtons::Ok);
    } else {
        QVERIFY(m_boxes.shown.isEmpty());
    }
}

// An append to a box that was hidden on purpose must change neither text nor caret, and must not
// reach the size rule either.
void TestAppendText::hiddenBoxIsLeftAlone()
{
    QWidget window;
    auto* box = new LogTextBox(&window);
    box->setText(QStringLiteral("kept"));
    box->setCursorPosition(1);

    // Before the window first shows, the box counts as visible and takes text.
    AppendText(*box, QStringLiteral("!"));
    QCOMPARE(box->text(), QStringLiteral("kept!"));

    // Hiding the box itself keeps it hidden when its parent is shown. That differs from the state
    // above, where the box was not on screen only because its window had not been shown yet.
    box->hide();
    window.show();
    box->setCursorPosition(1);
    AppendText(*box, QStringLiteral("dropped"));
    AppendText(*box, patterned(kLogCap + 1, 3)); // would fail if it got that far
    QCOMPARE(box->text(), QStringLiteral("kept!"));
    QCOMPARE(box->cursorPosition(), 1);
    QVERIFY(m_boxes.shown.isEmpty());
}

// The expected result depends on where the caret stands: at the end it moves along with the new
// text, anywhere else the caret and selection stay on the same characters. The rows starting at
// kLogCap - 3 characters take 7 more, which passes the cap by 4 and forces the cut.
void TestAppendText::selectionClearedAndCaretAtEnd_data()
{
    QTest::addColumn<QString>("appended");
    QTest::addColumn<int>("place"); // 0: caret at the end, 1: caret moved back, 2: selection
    QTest::addColumn<qsizetype>("textBefore"); // the box's text length before the append

    // The operator's selection, or caret moved away from the end, survives appends and the
    // cut at the cap, shifted with the cut; with the caret at the end (and the end in view)
    // the design's steps apply.
    QTest::newRow("empty append, caret at the end") << QString() << 0 << qsizetype(12);
    QTest::newRow("append, caret at the end") << QStringLiteral("04 ") << 0 << qsizetype(12);
    QTest::newRow("empty append keeps a selection") << QString() << 2 << qsizetype(12);
    QTest::newRow("append keeps a selection") << QStringLiteral("04 FD\r\n") << 2 << qsizetype(12);
    QTest::newRow("append keeps the caret") << QStringLiteral("04 FD\r\n") << 1 << qsizetype(12);
    QTest::newRow("the cut keeps a selection") << QStringLiteral("04 FD\r\n") << 2 << kLogCap - 3;
    QTest::newRow("the cut keeps the caret") << QStringLiteral("04 FD\r\n") << 1 << kLogCap - 3;
    QTest::newRow("the cut, caret at the end") << QStringLiteral("04 FD\r\n") << 0 << kLogCap - 3;
}

// Places the caret by keyboard, appends, and then checks that the caret and anchor moved back by
// exactly what the cut removed from the front.
void TestAppendText::selectionClearedAndCaretAtEnd()
{
    QFETCH(QString, appended);
    QFETCH(int, place);
    QFETCH(qsizetype, textBefore);

    showBox();
    const QString tail = QStringLiteral("01 02 FD\r\n03");
    // The tail is 12 characters, so with a length of 12 it is the whole text; longer texts get
    // filler in front and the key presses below still land on the same characters.
    m_box->setText(patterned(textBefore - tail.size(), 4) + tail);
    // The operator selects "02 FD" near the end with the keyboard, or only moves there.
    QTest::keyClick(m_box.get(), Qt::Key_End, Qt::ControlModifier);
    // From the end, three steps left pass "3", "0" and the CR LF pair, which counts as one step.
    // The caret then stands just after "FD", at offset 8 of the tail; five more with Shift reach
    // offset 3.
    if (place > 0)
        for (int i = 0; i < 3; ++i) // the last is over CR LF
            QTest::keyClick(m_box.get(), Qt::Key_Left);
    if (place == 2)
        for (int i = 0; i < 5; ++i)
            QTest::keyClick(m_box.get(), Qt::Key_Left, Qt::ShiftModifier);
    QCOMPARE(m_box->selectedText(), place == 2 ? QStringLiteral("02 FD") : QString());
    const qsizetype cursor = m_box->cursorPosition();
    const qsizetype anchor = m_box->anchorPosition();

    ReferenceLog reference{m_box->text()};
    reference.append(appended);
    AppendText(*m_box, appended);

    QVERIFY(m_box->text() == reference.text);
    // What was there plus what came in, less what is left, is the number of characters cut. It is
    // 0 without a cut; for 65,533 + 7 the box ends at 64,536, so the cut is 1,004 and both
    // positions must drop by that much.
    const qsizetype cut = textBefore + appended.size() - m_box->textLength();
    if (place > 0) {
        QCOMPARE(m_box->cursorPosition(), cursor - cut);
        QCOMPARE(m_box->anchorPosition(), anchor - cut);
    } else {
        QVERIFY(m_box->selectedText().isEmpty());
        QCOMPARE(m_box->cursorPosition(), m_box->textLength());
    }
}

// Runs the box and the reference side by side for 3,000 steps and compares them after each one, so
// a mismatch is reported at the step that caused it.
void TestAppendText::randomAppendsFollowTheRule()
{
    showBox();
    const quint32 seed = QRandomGenerator::global()->generate();
    // The seed differs on each run; the log line is what allows a failing run to be repeated.
    qInfo("seed %u", seed);
    QRandomGenerator random(seed);
    ReferenceLog reference;

    for (int step = 0; step < 3000; ++step) {
        // Out of 100: 60 short runs of bytes, 25 texts below 3,000 characters, 12 between 62,536
        // and 64,536, which can push out nearly all or all of the old text but never fail, and 3
        // from 64,537 up, which fail unless the total still fits the cap.
        const int kind = random.bounded(100);
        QString text;
        if (kind < 60) {
            QByteArray bytes(random.bounded(1, 40), Qt::Uninitialized);
            for (char& b : bytes)
                b = char(random.bounded(4) == 0 ? 0xFD : random.bounded(256));
            text = gmCommsTxt::BytesToHex(bytes, true);
        } else if (kind < 85) {
            text = patterned(random.bounded(0, 3000), int(step));
        } else if (kind < 97) {
            text = patterned(random.bounded(kLogKeep - 2000, kLogKeep + 1), int(step));
        } else {
            text = patterned(random.bounded(kLogKeep + 1, kLogCap + 500), int(step));
        }
        // Both sides must be cleared together, and before the append, or the two texts would part
        // from here on.
        if (random.bounded(500) == 0) {
            m_box->setText(QString()); // the window's Clear
            reference.text.clear();
        }
        if (random.bounded(200) == 0)
            m_box->resize(random.bounded(60, 600), 137); // wrapping must not touch the text

        reference.append(text);
        AppendText(*m_box, text);
        if (m_box->text() != reference.text)
            QFAIL(qPrintable(QStringLiteral("step %1: %2 characters, expected %3")
                                 .arg(step)
                                 .arg(m_box->textLength())
                                 .arg(reference.text.size())));
        QCOMPARE(m_box->cursorPosition(), reference.text.size());
    }
    // Counted once at the end: one message for each append the reference could not fit, and none
    // for the others.
    QCOMPARE(m_boxes.shown.size(), reference.failures);
    for (const auto& shown : m_boxes.shown)
        QCOMPARE(shown.text, kFailure);
}

// The narrow and wide boxes move the wrap points; the last two kinds aim the cut at a line break,
// where the first row is hardest to get right.
void TestAppendText::wrappingIsDisplayOnly_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("boxWidth");
    QTest::newRow("frames of 16 bytes") << "frames" << 313;
    QTest::newRow("frames of 16 bytes, narrow box") << "frames" << 97;
    QTest::newRow("one line, no breaks") << "line" << 313;
    QTest::newRow("one line, no breaks, wide box") << "line" << 604;
    QTest::newRow("long words") << "words" << 313;
    QTest::newRow("cut between CR and LF") << "crlf" << 313;
    QTest::newRow("cut just after LF") << "lf" << 313;
}

// Rows built piece by piece while appending and cutting must be the rows a fresh box
// wraps the same text into, cover the text without gaps, and fit the width; in hex text
// no row ends between the two digits of a byte.
void TestAppendText::wrappingIsDisplayOnly()
{
    QFETCH(QString, kind);
    QFETCH(int, boxWidth);
    showBox(boxWidth, 137);
    // 65,000 + 537 keeps 63,999, so 1,001 characters go. With 1,000 B's the CR is at index 1,000
    // and is dropped while its LF stays as the first character; with 999 B's the whole pair goes
    // and the text starts with an A.
    if (kind == u"crlf" || kind == u"lf") {
        // Appending 537 to 65,000 keeps the old text from index 1,001 on.
        QString lines = QString(kind == u"crlf" ? 1000 : 999, u'B') + QStringLiteral("\r\n");
        while (lines.size() < 65000)
            lines += QString(98, u'A') + QStringLiteral("\r\n");
        lines.truncate(65000);
        m_box->setText(lines);
        AppendText(*m_box, QString(537, u'C'));
        QCOMPARE(m_box->text().at(0), kind == u"crlf" ? u'\n' : u'A');
    } else {
        // A fixed seed, so the words are the same on each run. For "words", CR and LF are replaced
        // one for one, which leaves spaces but no line breaks. For "frames", every 16th byte is
        // 0xFD; the others stay below 200, so that value turns up nowhere else.
        QRandomGenerator random(7);
        for (int i = 0; i < 30000; ++i) {
            QString piece;
            if (kind == u"words")
                piece =
                    patterned(random.bounded(1, 200), i).replace(u'\r', u'x').replace(u'\n', u' ');
            else
                piece = gmCommsTxt::BytesToHex(
                    QByteArray(1, char(kind == u"frames" && i % 16 == 15 ? 0xFD : i % 200)), true);
            AppendText(*m_box, piece);
        }
    }
    // Shows that the text did reach the cap and was cut: from the first cut on, its length stays
    // between these two limits.
    QVERIFY(m_box->textLength() >= kLogKeep && m_box->textLength() <= kLogCap);

    // Gets the final text in one call at the same size, so its rows owe nothing to the order of
    // appends and cuts.
    LogTextBox fresh;
    fresh.resize(m_box->size());
    fresh.show();
    QVERIFY(QTest::qWaitForWindowExposed(&fresh));
    fresh.setText(m_box->text());
    QCOMPARE(m_box->rowCount(), fresh.rowCount());
    // Keeps the row loop below from passing on a box that has hardly any rows.
    QVERIFY(m_box->rowCount() > 100);

    QString joined;
    QFont font = m_box->font();
    // Without kerning a row's width is the plain sum of its characters' advances. The row is
    // trimmed before measuring, so a space at its end may stand past the edge.
    font.setKerning(false);
    const QFontMetricsF metrics(font);
    const qreal width = m_box->viewport()->width();
    for (int row = 0; row < m_box->rowCount(); ++row) {
        const QString text = m_box->rowText(row);
        QCOMPARE(text, fresh.rowText(row));
        QVERIFY2(metrics.horizontalAdvance(text.trimmed()) <= width,
                 qPrintable(QStringLiteral("row %1 too wide").arg(row)));
        joined += text;
    }
    QString withoutBreaks = m_box->text();
    withoutBreaks.remove(QStringLiteral("\r\n"));
    // A cut between CR and LF leaves a lone LF at the front, which the removal of whole pairs
    // above does not catch.
    if (withoutBreaks.startsWith(u'\n'))
        withoutBreaks.remove(0, 1);
    QCOMPARE(joined, withoutBreaks);

    // The other kinds put letters such as A and B side by side as plain text, and rowsProblem
    // would take a wrap between them for a split byte.
    if (kind != u"frames" && kind != u"line")
        return;
    // Only the cut may split a byte, and only at the very start of the text.
    const QString problem = rowsProblem(*m_box, m_box->text());
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

// Checks the two states of the view: following the newest row, and holding its place while the
// operator reads further up.
void TestAppendText::endInViewAfterAppend()
{
    showBox(313, 137);
    QScrollBar* bar = m_box->verticalScrollBar();
    for (int i = 0; i < 2000; ++i)
        AppendText(*m_box, gmCommsTxt::BytesToHex(QByteArray(16, char(i)), true) +
                               QStringLiteral("FD\r\n"));
    // The scroll bar may catch up only once events are processed, so this waits for it.
    QTRY_VERIFY(bar->maximum() > 0 && bar->value() == bar->maximum());
    QCOMPARE(m_box->firstVisibleRow() + m_box->visibleRowCount(), m_box->rowCount());

    // The operator scrolled back: appends and the cut leave the view on the same text.
    bar->setValue(bar->maximum() / 2);
    const auto shown = [this] {
        QString rows;
        for (int i = 0; i < m_box->visibleRowCount(); ++i)
            rows += m_box->rowText(m_box->firstVisibleRow() + i) + u'|';
        return rows;
    };
    const QString top = shown();
    // 200 lines of 10 characters are 2,000, more than the 1,000 between the cap and the length
    // after a cut, so at least one cut happens while the view is held.
    for (int i = 0; i < 200; ++i)
        AppendText(*m_box, QStringLiteral("01 02 FD\r\n"));
    QCOMPARE(shown(), top);
    QVERIFY(m_box->firstVisibleRow() + m_box->visibleRowCount() < m_box->rowCount());

    // Back at the end, with the scroll bar or Ctrl+End, the log follows again.
    const auto followsAgain = [&](const std::function<void()>& returnToEnd) {
        bar->setValue(0);
        AppendText(*m_box, QStringLiteral("02 "));
        QCOMPARE(m_box->firstVisibleRow(), 0);
        returnToEnd();
        AppendText(*m_box, QStringLiteral("03 FD\r\n"));
        // The lower bound of 0 matters after Clear, when there are fewer rows than the view can
        // show.
        QCOMPARE(m_box->firstVisibleRow(),
                 std::max(0, m_box->rowCount() - m_box->visibleRowCount()));
        QCOMPARE(m_box->cursorPosition(), m_box->textLength());
        QTRY_COMPARE(bar->value(), bar->maximum());
    };
    followsAgain([&] { QTest::keyClick(m_box.get(), Qt::Key_End, Qt::ControlModifier); });
    // End on the last line follows too, from a caret that held its place there.
    followsAgain([&] {
        QTest::keyClick(m_box.get(), Qt::Key_End, Qt::ControlModifier);
        QTest::keyClick(m_box.get(), Qt::Key_Home);
        AppendText(*m_box, QStringLiteral("FD\r\n"));
        QVERIFY(m_box->cursorPosition() < m_box->textLength() - 5); // held at "02 "
        // End stops before the CR LF, two characters short of the text's end, and that must still
        // count as being back at the end.
        QTest::keyClick(m_box.get(), Qt::Key_End);
    });
    followsAgain([&] { bar->setValue(bar->maximum()); });
    followsAgain([&] { m_box->setText(QString()); }); // Clear
}

// The keys are pressed in order on "AB CD", "EF", "GH". A key code and its modifiers use separate
// bits, so one int carries both and copySelection can mask them apart.
void TestAppendText::copySelection_data()
{
    QTest::addColumn<QList<int>>("keys"); // each with its modifiers or'ed in
    QTest::addColumn<QString>("copied");

    const int shift = int(Qt::ShiftModifier);
    const int ctrl = int(Qt::ControlModifier);
    QTest::newRow("Shift+Right x4 from the start")
        << QList<int>{Qt::Key_Home | ctrl, Qt::Key_Right | shift, Qt::Key_Right | shift,
                      Qt::Key_Right | shift, Qt::Key_Right | shift}
        << "AB C";
    QTest::newRow("Shift+Right over CR LF")
        << QList<int>{Qt::Key_Home | ctrl, Qt::Key_End, Qt::Key_Right | shift} << "\r\n";
    QTest::newRow("Shift+End on the first row")
        << QList<int>{Qt::Key_Home | ctrl, Qt::Key_Right, Qt::Key_End | shift} << "B CD";
    QTest::newRow("Shift+Down") << QList<int>{Qt::Key_Home | ctrl, Qt::Key_Down | shift}
                                << "AB CD\r\n";
    QTest::newRow("Shift+Ctrl+End from the second row")
        << QList<int>{Qt::Key_Home | ctrl, Qt::Key_Down, Qt::Key_End | shift | ctrl} << "EF\r\nGH";
    QTest::newRow("Shift+Home back from the end")
        << QList<int>{Qt::Key_End | ctrl, Qt::Key_Home | shift} << "GH";
    // Three rows are less than a page, so PageDown goes to the very end and not just to the start
    // of the last row.
    QTest::newRow("Shift+PageDown to the end")
        << QList<int>{Qt::Key_Home | ctrl, Qt::Key_PageDown | shift} << "AB CD\r\nEF\r\nGH";
    QTest::newRow("Ctrl+A") << QList<int>{Qt::Key_A | ctrl} << "AB CD\r\nEF\r\nGH";
    QTest::newRow("nothing selected keeps the clipboard")
        << QList<int>{Qt::Key_Home | ctrl, Qt::Key_Right} << "before";
}

void TestAppendText::copySelection()
{
    QFETCH(QList<int>, keys);
    QFETCH(QString, copied);

    showBox();
    AppendText(*m_box, QStringLiteral("AB CD\r\nEF\r\nGH"));
    // A known value, so that a copy which does nothing can be told from one that copies an empty
    // text.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    for (int key : keys)
        QTest::keyClick(m_box.get(), Qt::Key(key & ~Qt::KeyboardModifierMask),
                        Qt::KeyboardModifiers(key & Qt::KeyboardModifierMask));
    QTest::keyClick(m_box.get(), Qt::Key_C, Qt::ControlModifier);

    QCOMPARE(QGuiApplication::clipboard()->text(), copied);
    QCOMPARE(m_box->text(), QStringLiteral("AB CD\r\nEF\r\nGH"));
}

// Drags from the middle of the first row's height to that of the second. The end point lies far
// right of the short text, so the selection takes the whole second row but not the line break
// after it.
void TestAppendText::mouseSelectionCopies()
{
    showBox();
    AppendText(*m_box, QStringLiteral("AB CD\r\nEF 01\r\nGH"));
    QWidget* view = m_box->viewport();
    const QFontMetrics metrics(m_box->font());
    const int rowHeight = metrics.lineSpacing();
    const QPoint firstRowStart(1, 3 + rowHeight / 2);
    const QPoint secondRowEnd(view->width() - 2, 3 + rowHeight + rowHeight / 2);

    QTest::mousePress(view, Qt::LeftButton, {}, firstRowStart);
    QTest::mouseMove(view, secondRowEnd);
    QTest::mouseRelease(view, Qt::LeftButton, {}, secondRowEnd);
    QCOMPARE(m_box->selectedText(), QStringLiteral("AB CD\r\nEF 01"));

    QTest::keyClick(m_box.get(), Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("AB CD\r\nEF 01"));
}

// The caller owns each menu it asks for, hence the unique_ptr. The second menu is built after
// Select All has run, because whether Copy is enabled is checked on a menu made with the selection
// in place.
void TestAppendText::contextMenuOffersOnlyCopyAndSelectAll()
{
    showBox();
    AppendText(*m_box, QStringLiteral("AB CD"));
    std::unique_ptr<QMenu> menu(m_box->createContextMenu());
    QStringList texts;
    // Drops the mnemonic marks, so that only the visible wording is compared.
    for (QAction* action : menu->actions())
        texts << action->text().remove(u'&');
    QCOMPARE(texts, (QStringList{"Copy", "Select All"}));
    QVERIFY(!menu->actions()[0]->isEnabled()); // nothing selected yet

    menu->actions()[1]->trigger();
    std::unique_ptr<QMenu> second(m_box->createContextMenu());
    QVERIFY(second->actions()[0]->isEnabled());
    second->actions()[0]->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("AB CD"));
}

// Covers typing, deleting, undo and both the Ctrl and the Shift shortcuts for cut and paste.
void TestAppendText::keysDoNotEdit_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");

    QTest::newRow("letter") << int(Qt::Key_A) << 0;
    QTest::newRow("digit") << int(Qt::Key_1) << 0;
    QTest::newRow("space") << int(Qt::Key_Space) << 0;
    QTest::newRow("Enter") << int(Qt::Key_Return) << 0;
    QTest::newRow("Backspace") << int(Qt::Key_Backspace) << 0;
    QTest::newRow("Delete") << int(Qt::Key_Delete) << 0;
    QTest::newRow("Ctrl+X") << int(Qt::Key_X) << int(Qt::ControlModifier);
    QTest::newRow("Ctrl+V") << int(Qt::Key_V) << int(Qt::ControlModifier);
    QTest::newRow("Shift+Insert") << int(Qt::Key_Insert) << int(Qt::ShiftModifier);
    QTest::newRow("Shift+Delete") << int(Qt::Key_Delete) << int(Qt::ShiftModifier);
    QTest::newRow("Ctrl+Z") << int(Qt::Key_Z) << int(Qt::ControlModifier);
}

void TestAppendText::keysDoNotEdit()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);

    showBox();
    AppendText(*m_box, QStringLiteral("AB CD"));
    // One value catches two faults: a paste would bring it into the text, and a cut would replace
    // it with "AB CD".
    QGuiApplication::clipboard()->setText(QStringLiteral("pasted"));
    // Select everything, so that a cut or a typed replacement would show.
    QTest::keyClick(m_box.get(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(m_box.get(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));

    QCOMPARE(m_box->text(), QStringLiteral("AB CD"));
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("pasted"));
}

// Taking the focus must put the caret at the start of the last line with text, without making the
// box hold its view there.
void TestAppendText::focusStartsOnTheLastLine()
{
    QWidget window;
    auto* other = new QPushButton(QStringLiteral("Clear"), &window);
    auto* box = new LogTextBox(&window);
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(other);
    layout->addWidget(box);
    window.show();
    // A widget has the focus only while its window is active, so exposure alone would not be
    // enough here.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    AppendText(*box, QStringLiteral("01 FD\r\n02 FD\r\n"));

    // Twice: as the log first takes the focus, and again after Ctrl+End there.
    for (int round = 0; round < 2; ++round) {
        other->setFocus();
        box->setFocus();
        QVERIFY(box->hasFocus());
        // On the newest line, not on the empty row after it.
        const qsizetype lastLine = box->textLength() - 7;
        QCOMPARE(box->cursorPosition(), lastLine);
        QCOMPARE(box->text().mid(lastLine, 5),
                 round == 0 ? QStringLiteral("02 FD") : QStringLiteral("03 FD"));
        // That place is no hold: the next frame is followed.
        AppendText(*box, QStringLiteral("03 FD\r\n"));
        QCOMPARE(box->cursorPosition(), box->textLength());
        // Puts the caret at the very end, so the second round shows that regaining the focus moves
        // it back to the last line.
        QTest::keyClick(box, Qt::Key_End, Qt::ControlModifier);
    }
}

// Qt's tab order follows the order in which the widgets are created, so the box must be made
// between the two buttons. The text is checked at the end because a box that accepted Tab would
// have changed it.
void TestAppendText::tabMovesFocus()
{
    QWidget window;
    auto* before = new QPushButton(QStringLiteral("Clear"), &window);
    auto* box = new LogTextBox(&window);
    auto* after = new QPushButton(QStringLiteral("Exit"), &window);
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(before);
    layout->addWidget(box);
    layout->addWidget(after);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    box->setText(QStringLiteral("AB"));

    box->setFocus();
    QVERIFY(box->hasFocus());
    QTest::keyClick(box, Qt::Key_Tab);
    QVERIFY(after->hasFocus());

    box->setFocus();
    QTest::keyClick(box, Qt::Key_Backtab, Qt::ShiftModifier);
    QVERIFY(before->hasFocus());
    QCOMPARE(box->text(), QStringLiteral("AB"));

    // The focus shows on the box's frame, not only as its thin caret.
    const auto frameColour = [box] {
        const QImage image = box->grab().toImage();
        return image.pixelColor(0, image.height() / 2);
    };
    // Taken while the first button still has the focus from the Backtab above.
    const QColor unfocused = frameColour();
    box->setFocus();
    QVERIFY(box->hasFocus());
    QVERIFY2(frameColour() != unfocused, qPrintable(unfocused.name()));
}

// Supplies the main function with the application object that widgets and the clipboard need. The
// moc include after it is required because the Q_OBJECT class is declared in a source file.
QTEST_MAIN(TestAppendText)
#include "tst_appendtext.moc"
