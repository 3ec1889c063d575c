// SPDX-License-Identifier: GPL-3.0-or-later
// What the log paints after an append: every pixel that the new text changes must lie in
// the regions its viewport repaints. A full rendering (grab) repaints everything and so
// cannot see a row left unpainted on the screen; the paint events the frame asks for can.
#include "comms/gmCommsTxt.h"
#include "support/FakeMessageBoxes.h"
#include "support/ReferenceLog.h"
#include "ui/LogTextBox.h"
#include "ui/gmOstrelGlobal.h"

#include <QApplication>
#include <QFontDatabase>
#include <QImage>
#include <QLineEdit>
#include <QPaintEvent>
#include <QRegion>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

namespace {

const QString kReply = QStringLiteral("FE FE E0 52 03 00 40 07 14 00 FD\r\n");

// Lines told apart, so that a view moved by a row shows other pixels.
QString replies(int count)
{
    QString text;
    for (int i = 0; i < count; ++i)
        text += QStringLiteral("FE FE E0 52 03 00 %1 07 14 00 FD\r\n").arg(i, 2, 10, QChar(u'0'));
    return text;
}

// Collects the regions a widget is asked to paint while recording.
class PaintRecorder : public QObject
{
public:
    bool recording = false;
    QRegion painted;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (recording && event->type() == QEvent::Paint)
            painted += static_cast<QPaintEvent*>(event)->region();
        return QObject::eventFilter(watched, event);
    }
};

enum class View
{
    Follows,
    ScrolledBackOneRow
};

} // namespace

Q_DECLARE_METATYPE(View)

class TestLogPaint : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void changedRowsArePainted_data();
    void changedRowsArePainted();
    void hexRowsLookAsShapedText_data();
    void hexRowsLookAsShapedText();

private:
    // Waits for the frame the box has due and paints what that frame marked, as the
    // window's next update does, without painting anything else.
    void paintDueFrame();
    QImage rendering() const;

    FakeMessageBoxes m_boxes;
    std::unique_ptr<QWidget> m_window;
    QLineEdit* m_other = nullptr; // where the focus is when the log has none
    LogTextBox* m_box = nullptr;
    PaintRecorder m_recorder;
};

void TestLogPaint::initTestCase()
{
    // A blinking caret repaints the whole view twice a second, which would paint over a
    // row the frame left out.
    QApplication::setCursorFlashTime(0);
}

void TestLogPaint::init()
{
    gmOstrelGlobal::useMessageBoxes(&m_boxes);
    m_window = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(m_window.get());
    m_other = new QLineEdit(m_window.get());
    m_box = new LogTextBox(m_window.get());
    m_box->setFixedSize(313, 137);
    layout->addWidget(m_other);
    layout->addWidget(m_box);
    m_box->viewport()->installEventFilter(&m_recorder);
    m_window->show();
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
}

void TestLogPaint::cleanup()
{
    m_window.reset();
    m_recorder.recording = false;
    m_recorder.painted = {};
    gmOstrelGlobal::useMessageBoxes(nullptr);
}

void TestLogPaint::paintDueFrame()
{
    QTRY_VERIFY(!m_box->framePending());
    QEvent update(QEvent::UpdateRequest);
    QApplication::sendEvent(m_window.get(), &update);
}

QImage TestLogPaint::rendering() const
{
    return m_box->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

void TestLogPaint::changedRowsArePainted_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("added");
    QTest::addColumn<bool>("focus");
    QTest::addColumn<View>("view");

    const QString longLine =
        QStringLiteral("FE FE 00 52 00 ").repeated(12) + QStringLiteral("FD\r\n");
    const QString atTheCap = replies(int(kLogCap / kReply.size()));
    for (const bool focus : {false, true}) {
        const char* f = focus ? ", focus" : ", no focus";
        QTest::addRow("a new line%s", f) << replies(2) << kReply << focus << View::Follows;
        QTest::addRow("a new line, a full view%s", f)
            << replies(30) << kReply << focus << View::Follows;
        QTest::addRow("a grown line%s", f) << replies(2) + QStringLiteral("FE FE E0")
                                           << QStringLiteral(" 52 03") << focus << View::Follows;
        QTest::addRow("a line that wraps%s", f) << replies(1) << longLine << focus << View::Follows;
        QTest::addRow("a line that grows into a wrap%s", f)
            << replies(1) + longLine.left(60) << longLine.mid(60) << focus << View::Follows;
        QTest::addRow("after the cap's cut%s", f)
            << atTheCap << kReply.repeated(2) << focus << View::Follows;
        QTest::addRow("scrolled back a row, the last line grows%s", f)
            << replies(30) + QStringLiteral("FE FE") << QStringLiteral(" E0 52 03") << focus
            << View::ScrolledBackOneRow;
    }
}

void TestLogPaint::changedRowsArePainted()
{
    QFETCH(QString, before);
    QFETCH(QString, added);
    QFETCH(bool, focus);
    QFETCH(View, view);

    (focus ? static_cast<QWidget*>(m_box) : m_other)->setFocus();
    QCOMPARE(m_box->hasFocus(), focus);
    m_box->setText(before);
    m_box->setCursorPosition(before.size());
    m_box->ensureCursorVisible();
    paintDueFrame();
    if (view == View::ScrolledBackOneRow) {
        QScrollBar* bar = m_box->verticalScrollBar();
        QVERIFY(bar->maximum() > 0);
        bar->setValue(bar->maximum() - 1);
        QVERIFY(m_box->holdsPlace());
    }
    paintDueFrame();
    QApplication::processEvents();
    const QImage old = rendering();

    m_recorder.painted = {};
    m_recorder.recording = true;
    // As the window appends: following the end, or keeping the operator's place.
    gmCommsTxt::AppendText(*m_box, added);
    paintDueFrame();
    m_recorder.recording = false;

    if (before.size() + added.size() > kLogCap)
        QVERIFY(m_box->textLength() < before.size() + added.size());
    else
        QCOMPARE(m_box->text(), before + added);
    QVERIFY(m_box->text().endsWith(added));
    const QImage now = rendering();
    QCOMPARE(now.size(), old.size());
    QRegion changed;
    for (int y = 0; y < now.height(); ++y) {
        const auto* a = reinterpret_cast<const QRgb*>(old.constScanLine(y));
        const auto* b = reinterpret_cast<const QRgb*>(now.constScanLine(y));
        for (int x = 0; x < now.width(); ++x) {
            if (a[x] != b[x])
                changed += QRect(x, y, 1, 1);
        }
    }
    // Each case changes something in view: an empty difference would prove nothing.
    QVERIFY2(!changed.isEmpty(), "the append changed nothing in view");
    const auto describe = [](const QRegion& region) {
        const QRect r = region.boundingRect();
        return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    };
    const QRegion missed = changed - m_recorder.painted;
    QVERIFY2(missed.isEmpty(),
             qPrintable(QStringLiteral("changed but not painted: %1; painted: %2")
                            .arg(describe(missed), describe(m_recorder.painted))));
}

void TestLogPaint::hexRowsLookAsShapedText_data()
{
    QTest::addColumn<QFont>("font");
    const QFont standard = QApplication::font();
    QFont large = standard;
    large.setPointSizeF(standard.pointSizeF() * 1.7);
    QFont bold = standard;
    bold.setBold(true);
    QTest::newRow("the standard font") << standard;
    QTest::newRow("larger") << large;
    QTest::newRow("bold") << bold;
    QTest::newRow("fixed pitch") << QFontDatabase::systemFont(QFontDatabase::FixedFont);
}

void TestLogPaint::hexRowsLookAsShapedText()
{
    // Rows of hex skip the shaping; a no-break space at the end of each line (no ink, not
    // hex) makes the other box shape every row. Both must show the same pixels.
    QFETCH(QFont, font);
    QString hex;
    QString shaped;
    for (int line = 0; line < 32; ++line) {
        QByteArray bytes;
        for (int i = 0; i < 8; ++i)
            bytes += char(line * 8 + i);
        const QString text = gmCommsTxt::BytesToHex(bytes, true);
        hex += text + QStringLiteral("\r\n");
        shaped += text + QChar(0xA0) + QStringLiteral("\r\n");
    }
    hex += QStringLiteral("FE FE E0 52 03"); // and a last line without its break
    shaped += QStringLiteral("FE FE E0 52 03") + QChar(0xA0);

    auto paint = [&font](const QString& text) -> QImage {
        LogTextBox box;
        box.setAttribute(Qt::WA_DontShowOnScreen);
        box.setFont(font);
        box.resize(420, 40 * QFontMetrics(font).lineSpacing());
        box.show();
        box.setText(text);
        if (!QTest::qWaitFor([&box] { return !box.framePending(); }))
            return {};
        return box.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    };
    const QImage drawn = paint(hex);
    QVERIFY(!drawn.isNull());
    QVERIFY(drawn != paint(QString())); // there is text to compare
    QCOMPARE(drawn, paint(shaped));
}

QTEST_MAIN(TestLogPaint)
#include "tst_logpaint.moc"
