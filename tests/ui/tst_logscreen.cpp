// SPDX-License-Identifier: GPL-3.0-or-later
#include "comms/gmCommsTxt.h"
#include "support/FakeClock.h"
#include "ui/LogTextBox.h"

#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>

#include <functional>

namespace {

/// A frequency broadcast of the dial at `hz`, as the log shows it.
QString broadcast(qint64 hz)
{
    QByteArray frame = QByteArray::fromHex("FEFE005200");
    for (int pair = 0; pair < 5; ++pair, hz /= 100)
        frame += char((hz % 10) | (((hz / 10) % 10) << 4));
    frame += char(0xFD);
    return gmCommsTxt::BytesToHex(frame, true);
}

/// The same colours whether the window is active or not: a paint caused by the activation
/// changing would hide what the stream's own paints left.
void oneColourGroup(QWidget& widget)
{
    QPalette palette = widget.palette();
    for (int role = 0; role < QPalette::NColorRoles; ++role)
        palette.setColor(QPalette::Inactive, QPalette::ColorRole(role),
                         palette.color(QPalette::Active, QPalette::ColorRole(role)));
    widget.setPalette(palette);
}

} // namespace

using Piece = std::function<QString(int)>;
Q_DECLARE_METATYPE(Piece)

/// What the screen shows of the log while a stream comes in, against a log that is given
/// the same text at once and painted whole: the same pixels, rows and scroll bar alike.
class TestLogScreen : public QObject
{
    Q_OBJECT

private slots:
    void streamPaintsWhatAWholePaintDoes_data()
    {
        QTest::addColumn<Piece>("piece");
        QTest::addColumn<int>("pieces");
        QTest::addColumn<int>("stepMs"); // between pieces, on the log's clock
        // The dial turning: every line new. At 1,440 B/s, a frame every 7.6 ms.
        QTest::newRow("broadcasts, dial turning")
            << Piece([](int i) { return broadcast(14074000 + 10 * i); }) << 2400 << 8;
        // A radio repeating itself: the same line again and again, at 11,520 B/s.
        QTest::newRow("broadcasts, dial still")
            << Piece([](int i) { return broadcast(7000000 + 10 * (i / 50)); }) << 2400 << 1;
        // A line at a time byte by byte, a reply after a quiet spell now and then.
        QTest::newRow("bytes one at a time") << Piece([](int i) {
            const QString frame = broadcast(21000000 + 10 * (i / 11));
            return frame.mid((i % 11) * 3, 3) + (i % 11 == 10 ? frame.mid(33) : QString());
        }) << 24000 << 3;
        // Replies into an empty log, the view not yet full: rows painted where they land.
        QTest::newRow("replies, a view not yet full") << Piece([](int i) {
            return broadcast(3500000 + 10 * i).mid(i % 2 ? 15 : 0, i % 2 ? -1 : 15);
        }) << 12 << 30;
        // No line break at all: one line wrapped into rows, that grows at its end.
        QTest::newRow("one long line")
            << Piece([](int i) { return gmCommsTxt::BytesToHex(QByteArray(16, char(i)), true); })
            << 1500 << 10;
    }

    void streamPaintsWhatAWholePaintDoes()
    {
        QFETCH(Piece, piece);
        QFETCH(int, pieces);
        QFETCH(int, stepMs);
        FakeClock clock;
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* button = new QPushButton(QStringLiteral("Clear"), &window);
        auto* box = new LogTextBox(&window);
        layout->addWidget(button);
        layout->addWidget(box);
        box->useClock(clock);
        oneColourGroup(window);
        window.resize(410, 220);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        button->setFocus(); // no caret: it blinks by the clock
        const auto settle = [&clock] {
            for (int i = 0; i < 3; ++i) {
                clock.advance(250);
                QApplication::processEvents();
            }
        };
        settle();

        int compared = 0;
        for (int i = 0; i < pieces; ++i) {
            gmCommsTxt::AppendText(*box, piece(i));
            clock.advance(stepMs);
            QApplication::processEvents();
            if ((i + 1) % (pieces / 6) != 0)
                continue;
            // What the stream's paints left on the screen, nothing painted again for it.
            settle();
            QVERIFY(!box->hasFocus());
            const QImage shown =
                window.screen()
                    ->grabWindow(window.winId(), box->x(), box->y(), box->width(), box->height())
                    .toImage()
                    .convertToFormat(QImage::Format_RGB32);

            LogTextBox whole;
            whole.useClock(clock);
            oneColourGroup(whole);
            whole.setAttribute(Qt::WA_DontShowOnScreen);
            whole.resize(box->size());
            whole.show();
            whole.setText(box->text());
            whole.setCursorPosition(whole.textLength());
            whole.ensureCursorVisible();
            settle();
            QVERIFY(!whole.hasFocus());
            QVERIFY(shown.pixel(shown.width() / 2, 0) != shown.pixel(shown.width() / 2, 8) ||
                    shown.pixel(10, shown.height() / 2) != shown.pixel(10, 0)); // a frame, text
            QCOMPARE(whole.rowCount(), box->rowCount());
            QCOMPARE(whole.firstVisibleRow(), box->firstVisibleRow());
            const QImage painted = whole.grab().toImage().convertToFormat(QImage::Format_RGB32);
            if (shown != painted) {
                const QString where = QDir::temp().filePath(QStringLiteral("tst_logscreen-%1-%2")
                                                                .arg(QTest::currentDataTag())
                                                                .arg(i)
                                                                .replace(u' ', u'_'));
                shown.save(where + QStringLiteral("-shown.png"));
                painted.save(where + QStringLiteral("-whole.png"));
                QFAIL(qPrintable(QStringLiteral("the screen differs after %1 pieces: %2-*.png")
                                     .arg(i + 1)
                                     .arg(where)));
            }
            ++compared;
        }
        QCOMPARE(compared, 6);
        // Past the cap, its cuts in what was compared; or a view never full.
        if (pieces > 100) {
            QVERIFY2(box->text().size() > 60000, qPrintable(QString::number(box->text().size())));
            QVERIFY(!box->text().startsWith(piece(0)));
        } else {
            QCOMPARE(box->firstVisibleRow(), 0);
        }
    }
};

QTEST_MAIN(TestLogScreen)
#include "tst_logscreen.moc"
