// SPDX-License-Identifier: GPL-3.0-or-later
// The real window on a fake port, a fake port system and fake message boxes, with the
// settings in a real file in a temporary directory.
#include "comms/gmCommsModule.h"
#include "platform/profile/IniProfile.h"
#include "support/FakeClock.h"
#include "support/FakeMessageBoxes.h"
#include "support/FakePortSystem.h"
#include "support/FakeSerialPort.h"
#include "ui/AccessibilityListener.h"
#include "ui/LogTextBox.h"
#include "ui/frmMain.h"
#include "ui/gmOstrelGlobal.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>

using gmOstrelGlobal::gControllerAddress;
using gmOstrelGlobal::gRadioAddress;
namespace Code = platform::PortEventCode;

namespace {

// The leading space and the CRLF belong to the expected text. After an open log line "FE FE " the
// log therefore reads "FE FE  Computer: ..." with two spaces.
const QString kNoCableLine = QStringLiteral(" Computer: No Cable Detected\r\n");
const QString kNoCableMessage = QStringLiteral("Unable to locate interface cable.");

// fromHex skips characters that are not hex digits, so a typing slip in a test's string changes
// the bytes instead of raising an error. "FEFE" gives two bytes; an empty string gives an empty
// array, which stands for a read that returns nothing.
QByteArray Hex(const char* text)
{
    return QByteArray::fromHex(QByteArray(text));
}

// The text comes in by value because replace() works in place. Pass bare line feeds only: a "\r\n"
// already there would become "\r\r\n".
QString Crlf(QString text)
{
    return text.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
}

/// Sends one key as the operator types it: "a" and other single characters as themselves,
/// anything else as a key sequence ("Ctrl+V", "Backspace", "Shift+Tab").
void Type(QWidget* widget, const QString& key)
{
    // A single character is sent as that character, so "a" and "A" stay different. QKeySequence
    // takes no notice of letter case and would lose that difference.
    if (key.size() == 1) {
        QTest::keyClick(widget, key.front().toLatin1());
        return;
    }
    if (key == QLatin1String("Space")) {
        QTest::keyClick(widget, Qt::Key_Space, Qt::NoModifier);
        return;
    }
    QTest::keySequence(widget, QKeySequence(key));
}

/// What the window tells a screen reader by itself (its notices), heard until the guard
/// returned goes.
QStringList g_notices;

auto hearNotices()
{
    g_notices.clear();
    AccessibilityListener::set([] { return true; },
                               [](QAccessibleEvent* event) {
                                   if (event->type() == QAccessible::ObjectShow)
                                       if (QAccessibleInterface* note =
                                               event->accessibleInterface())
                                           g_notices << note->text(QAccessible::Name);
                               });
    return qScopeGuard([] { AccessibilityListener::set({}, {}); });
}

} // namespace

class TestFrmMain : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void layout();
    void placements_data();
    void placements();
    void windowFrameAndTitle();
    void accessibleNames();
    void hexBoxTextAnswers_data();
    void hexBoxTextAnswers();
    void spokenNotices_data();
    void spokenNotices();
    void largeFontScrolls_data();
    void largeFontScrolls();

    void keyRules_data();
    void keyRules();
    void nonTypedHexEdits_data();
    void nonTypedHexEdits();
    void displayBoxesRefuseEdits_data();
    void displayBoxesRefuseEdits();
    void copyFromLogOnly();
    void tabOrder();
    void enterTriggersNoButton_data();
    void enterTriggersNoButton();

    void validation_data();
    void validation();
    void leavingTheWindowDoesNotValidate();
    void validatesInAnInactiveWindow();
    void typeAddressThenClickSend();

    void send_data();
    void send();
    void sendOnClosedPort();
    void clear();
    void logFollowsOrHolds_data();
    void logFollowsOrHolds();

    void cableWatch_data();
    void cableWatch();

    void eventLines_data();
    void eventLines();
    void replyInPieces_data();
    void replyInPieces();

    void startup_data();
    void startup();
    void startupWithNoFreePort();
    void listHandlersActOnlyWhenEnabled();
    void refusedPortChoice_data();
    void refusedPortChoice();
    void wheelOverAListChangesNothing_data();
    void wheelOverAListChangesNothing();
    void repickShownEntry_data();
    void repickShownEntry();
    void portListFollowsTheHardware();
    void backAfterARemoval();
    void orderOfWrites();
    void shutdown_data();
    void shutdown();

private:
    void writeSettings(const QString& text);
    QString settingsText() const;
    void start();
    template <typename T> T* control(const char* name) const
    {
        T* widget = m_form->findChild<T*>(QLatin1String(name));
        if (!widget)
            qFatal("no control %s", name);
        return widget;
    }
    QLineEdit* box(const QString& name) const { return control<QLineEdit>(qPrintable(name)); }
    LogTextBox* log() const { return control<LogTextBox>("txtDataReceived"); }
    LogTextBox* echo() const { return control<LogTextBox>("txtCommandBuffer"); }
    QString logText() const { return log()->text(); }
    QString echoText() const { return echo()->text(); }
    // The cable watch: the window's second timer, made after its frame check.
    FakeClock::FakeTimer* timer() const { return m_clock->timers.at(1); }
    void receive(const QByteArray& bytes)
    {
        m_port->queueInput(bytes);
        m_port->raiseEvent(Code::kReceive);
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<FakeSerialPort> m_port;
    std::unique_ptr<FakePortSystem> m_ports;
    std::unique_ptr<FakeMessageBoxes> m_boxes;
    std::unique_ptr<platform::IniProfile> m_profile;
    std::unique_ptr<FakeClock> m_clock;
    std::unique_ptr<frmMain> m_form;
};

void TestFrmMain::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_port = std::make_unique<FakeSerialPort>();
    m_ports = std::make_unique<FakePortSystem>();
    m_ports->addFree(1);
    m_ports->addFree(3);
    m_boxes = std::make_unique<FakeMessageBoxes>();
    m_profile = std::make_unique<platform::IniProfile>();
    m_clock = std::make_unique<FakeClock>();
    gmOstrelGlobal::useMessageBoxes(m_boxes.get());
    gmCommsModule::usePortSystem(m_ports.get());
    // Leftovers of an earlier test must not pass for start-up's work.
    gRadioAddress = 0;
    gControllerAddress = 0;
    gmOstrelGlobal::gAppTitle.clear();
}

void TestFrmMain::cleanup()
{
    m_form.reset();
    m_clock.reset();
    gmCommsModule::usePortSystem(nullptr);
    gmOstrelGlobal::useMessageBoxes(nullptr);
    m_profile.reset();
    m_boxes.reset();
    m_ports.reset();
    m_port.reset();
    m_dir.reset();
}

// Call it before start(), because the window reads the settings while it loads. Rows write bare
// line feeds and the file gets CRLF. Opening for writing drops earlier content, and the file is
// closed, and so flushed, when the function returns.
void TestFrmMain::writeSettings(const QString& text)
{
    QFile file(m_dir->filePath(QStringLiteral("Ostrel.ini")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(Crlf(text).toLatin1());
}

// The file is read without the text flag, so CRLF reaches the comparison unchanged on every
// platform.
QString TestFrmMain::settingsText() const
{
    QFile file(m_dir->filePath(QStringLiteral("Ostrel.ini")));
    // A marker of its own keeps "nothing was ever stored" apart from "a file exists but is empty".
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("<no file>");
    return QString::fromLatin1(file.readAll());
}

void TestFrmMain::start()
{
    m_form = std::make_unique<frmMain>(*m_port, *m_profile, m_dir->path(), nullptr, *m_clock);
    QCOMPARE(m_clock->timers.size(), 2);
    m_form->Load();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    m_form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
}

// --- The window ------------------------------------------------------------------------

void TestFrmMain::layout()
{
    start();
    const double scale = m_form->scale();
    QVERIFY(scale >= 1.0);
    const auto px = [scale](int twips) { return twips * scale / 15.0; };
    QCOMPARE(m_form->size(), QSize(qRound(px(5145)), qRound(px(7215))));
    QCOMPARE(m_form->minimumSize(), m_form->maximumSize());

    // The data boxes stand in a row, 360 twips apart and 375 wide: each shares a 15-twip
    // edge with the next. Edges are placed exactly, each rounded on its own, so the shared
    // strip is the same in every pair and a box a pixel off shows.
    for (int i = 2; i <= 11; ++i) {
        const QWidget* data = box(QStringLiteral("txtCmdInput_%1").arg(i));
        const int left = 1200 + 360 * (i - 2);
        QCOMPARE(data->x(), qRound(px(left)));
        QCOMPARE(data->x() + data->width(), qRound(px(left + 375)));
        if (i > 2) {
            const QWidget* before = box(QStringLiteral("txtCmdInput_%1").arg(i - 1));
            QCOMPARE(before->x() + before->width() - data->x(),
                     qRound(px(left - 360 + 375)) - qRound(px(left)));
            QCOMPARE(data->y(), before->y());
        }
    }

    // No text is clipped at the default font.
    for (const QLabel* label : m_form->findChildren<QLabel*>()) {
        const QSize text = label->fontMetrics().size(Qt::TextSingleLine, label->text());
        QVERIFY2(text.width() <= label->width() && text.height() <= label->height(),
                 qPrintable(label->objectName()));
    }
    for (const QPushButton* button : m_form->findChildren<QPushButton*>())
        QVERIFY2(button->fontMetrics().horizontalAdvance(button->text()) < button->width() &&
                     button->fontMetrics().height() < button->height(),
                 qPrintable(button->objectName()));
    for (const QLineEdit* hex : m_form->findChildren<QLineEdit*>())
        QVERIFY2(hex->minimumSizeHint().height() <= hex->height(), qPrintable(hex->objectName()));
    const QComboBox* speed = control<QComboBox>("cboSpeed");
    QVERIFY(speed->minimumSizeHint().width() <= speed->width());
    QVERIFY(speed->minimumSizeHint().height() <= speed->height());

    // Centred on the screen.
    const QPoint screenCentre = m_form->screen()->availableGeometry().center();
    QVERIFY(qAbs(m_form->frameGeometry().center().x() - screenCentre.x()) <= 1);
    QVERIFY(qAbs(m_form->frameGeometry().center().y() - screenCentre.y()) <= 1);
}

// The window's controls as the design places them, in twips from the corner of what holds
// them; written out here rather than taken from the window's own table.
void TestFrmMain::placements_data()
{
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("twips");
    const auto place = [](const char* name, const char* parent, int left, int top, int width,
                          int height) {
        // The row's name is also the control's object name: placements() takes it from the current
        // data tag to find the widget. A renamed control therefore needs its row renamed too.
        QTest::newRow(name) << QString::fromLatin1(parent) << QRect(left, top, width, height);
    };
    place("fraComms", "frmMain", 120, 0, 4935, 1215);
    place("lblPort", "fraComms", 120, 240, 855, 375);
    place("cboPort", "fraComms", 1200, 240, 975, 315);
    place("lblBaudRate", "fraComms", 2520, 240, 975, 255);
    place("cboSpeed", "fraComms", 3600, 240, 975, 315);
    place("lblComputer", "fraComms", 120, 720, 1095, 255);
    place("txtComputerAddress", "fraComms", 1200, 720, 375, 285);
    place("lblRadio", "fraComms", 2520, 720, 1095, 255);
    place("txtRadioAddress", "fraComms", 3600, 720, 375, 285);
    place("fraCommand", "frmMain", 120, 1200, 4935, 1815);
    place("Label1", "fraCommand", 120, 240, 735, 255);
    place("txtCmdInput_0", "fraCommand", 1200, 240, 375, 285);
    place("Label2", "fraCommand", 120, 600, 1095, 255);
    place("txtCmdInput_1", "fraCommand", 1200, 600, 375, 285);
    place("Label3", "fraCommand", 120, 960, 855, 255);
    // The boxes are 375 twips wide but start only 360 apart, so neighbours overlap by 15 twips,
    // one pixel at scale 1.0. Box 2 runs from 1200 to 1575 and box 3 starts at 1560.
    for (int index = 2; index <= 11; ++index) {
        QTest::addRow("txtCmdInput_%d", index)
            << QStringLiteral("fraCommand") << QRect(1200 + 360 * (index - 2), 960, 375, 285);
    }
    place("cbSendCommand", "fraCommand", 3720, 1320, 1095, 375);
    place("Frame1", "frmMain", 120, 3000, 4935, 735);
    place("txtCommandBuffer", "Frame1", 120, 240, 4695, 375);
    place("fraTextDisplay", "frmMain", 120, 3720, 4935, 2895);
    place("txtDataReceived", "fraTextDisplay", 120, 240, 4695, 2055);
    place("cmdClearText", "fraTextDisplay", 3720, 2400, 1095, 375);
    place("cmdExit", "frmMain", 3840, 6720, 1095, 375);
}

void TestFrmMain::placements()
{
    QFETCH(QString, parent);
    QFETCH(QRect, twips);
    start();
    const QString name = QString::fromLatin1(QTest::currentDataTag());
    const QWidget* widget = m_form->findChild<QWidget*>(name);
    QVERIFY2(widget, qPrintable(name));
    // The parent is checked first because the coordinates count from its corner; the right numbers
    // in the wrong frame would put the control elsewhere.
    QCOMPARE(widget->parentWidget()->objectName(), parent);

    // The window keeps one scale for every control; 15 twips to the pixel at the least.
    const double scale = m_form->scale();
    QVERIFY(scale >= 1.0);
    // At scale 1.0 cboPort, at left 1200 and 975 wide, is expected at pixel 80 with a width of 65.
    const auto px = [scale](int twips) { return qRound(twips * scale / 15.0); };
    const QRect expected(px(twips.left()), px(twips.top()), px(twips.width()), px(twips.height()));
    const QRect actual = widget->geometry();
    // Edges are rounded one by one, so a size may differ from the rounded size by 1.
    QVERIFY2(qAbs(actual.left() - expected.left()) <= 1 &&
                 qAbs(actual.top() - expected.top()) <= 1 &&
                 qAbs(actual.width() - expected.width()) <= 1 &&
                 qAbs(actual.height() - expected.height()) <= 1,
             qPrintable(QStringLiteral("at %1,%2 %3x%4, expected %5,%6 %7x%8")
                            .arg(actual.left())
                            .arg(actual.top())
                            .arg(actual.width())
                            .arg(actual.height())
                            .arg(expected.left())
                            .arg(expected.top())
                            .arg(expected.width())
                            .arg(expected.height())));
}

void TestFrmMain::windowFrameAndTitle()
{
    start();
    QCOMPARE(m_form->objectName(), QStringLiteral("frmMain"));
    QCOMPARE(m_form->windowTitle(), QStringLiteral("Quennet v1.2"));
    const Qt::WindowFlags flags = m_form->windowFlags();
    QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
    QCOMPARE(control<QGroupBox>("Frame1")->title(), QStringLiteral("Last Command Sent"));
    for (const char* name : {"fraComms", "fraCommand", "fraTextDisplay"})
        QVERIFY(control<QGroupBox>(name)->title().isEmpty());
    // The blank after "Send" is part of the caption, and the comparison is exact.
    QCOMPARE(control<QPushButton>("cbSendCommand")->text(), QStringLiteral("Send "));
    // The focus starts on the port list, and the Tab tests below count their steps from there.
    QCOMPARE(m_form->focusWidget(), control<QWidget>("cboPort"));
}

void TestFrmMain::accessibleNames()
{
    start();
    const QList<QPair<const char*, const char*>> expected{
        {"txtComputerAddress", "Computer"},
        {"txtRadioAddress", "Radio"},
        {"txtCmdInput_0", "Command"},
        {"txtCmdInput_1", "SubCommand"},
        {"txtCmdInput_2", "Data 1"},
        {"txtCmdInput_11", "Data 10"},
        {"txtCommandBuffer", "Last Command Sent"},
    };
    for (const auto& [name, accessible] : expected) {
        QCOMPARE(control<QWidget>(name)->accessibleName(), QString::fromLatin1(accessible));
    }
    // Each display box says what it holds, in words of its own.
    QCOMPARE(log()->accessibleName(), QStringLiteral("Received data"));
    // Send's caption keeps its blank; what is read does not.
    QCOMPARE(QAccessible::queryAccessibleInterface(control<QPushButton>("cbSendCommand"))
                 ->text(QAccessible::Name),
             QStringLiteral("Send"));
    QVERIFY(log()->accessibleDescription().contains(QStringLiteral("radio sent")));
    QVERIFY(echo()->accessibleDescription().contains(QStringLiteral("frame sent")));
    QVERIFY(echo()->accessibleDescription() != log()->accessibleDescription());
    for (const char* name :
         {"txtComputerAddress", "txtRadioAddress", "txtCmdInput_0", "txtCmdInput_11"})
        QCOMPARE(control<QWidget>(name)->accessibleDescription(),
                 QStringLiteral("two hexadecimal digits"));

    // A list is read by its label, which carries the entry shown (Orca 43 reads no other
    // value of a Qt 6.4 list), and follows each change.
    for (const auto& [list, label, name] : {std::tuple{"cboPort", "lblPort", "Serial port"},
                                            std::tuple{"cboSpeed", "lblBaudRate", "Baud Rate"}}) {
        auto* combo = control<QComboBox>(list);
        QVERIFY(combo->count() > 1);
        QCOMPARE(control<QLabel>(label)->buddy(), combo);
        for (int index : {1, 0}) {
            combo->setCurrentIndex(index);
            QCOMPARE(control<QLabel>(label)->accessibleName(),
                     QString::fromLatin1(name) + QStringLiteral(": ") + combo->itemText(index));
        }
    }
}

/// Ends the test program when the code under watch has not come back in time: a question
/// that loops for ever fails the test instead of holding the suite.
class Watchdog
{
public:
    explicit Watchdog(const char* what) : m_what(what)
    {
        m_thread = std::thread([this] {
            std::unique_lock lock(m_mutex);
            if (!m_done.wait_for(lock, std::chrono::seconds(60), [this] { return m_finished; })) {
                std::fprintf(stderr, "FAIL: %s never returned\n", m_what);
                std::_Exit(1);
            }
        });
    }
    ~Watchdog()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_finished = true;
        }
        m_done.notify_one();
        m_thread.join();
    }

private:
    const char* m_what;
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_finished = false;
    std::thread m_thread;
};

void TestFrmMain::hexBoxTextAnswers_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("text");
    QStringList boxes{QStringLiteral("txtComputerAddress"), QStringLiteral("txtRadioAddress")};
    for (int i = 0; i < frmMain::kCmdInputCount; ++i)
        boxes << QStringLiteral("txtCmdInput_%1").arg(i);
    for (const QString& box : std::as_const(boxes)) {
        for (const char* text : {"", "5", "E0"})
            QTest::addRow("%s holding '%s'", qPrintable(box), text) << box << QString(text);
    }
}

void TestFrmMain::hexBoxTextAnswers()
{
    // Every piece of text a screen reader can ask for, at every offset and just past the
    // end: each answer comes back and lies inside the text.
    QFETCH(QString, box);
    QFETCH(QString, text);
    start();
    QLineEdit* edit = this->box(box);
    edit->setText(text);
    edit->setFocus();
    edit->selectAll();
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(edit);
    QVERIFY(accessible);
    QAccessibleTextInterface* textInterface = accessible->textInterface();
    QVERIFY(textInterface);
    QCOMPARE(textInterface->characterCount(), int(text.size()));
    QCOMPARE(accessible->text(QAccessible::Value), text);
    const int length = int(text.size());

    using Question =
        QString (QAccessibleTextInterface::*)(int, QAccessible::TextBoundaryType, int*, int*) const;
    const std::array<std::pair<const char*, Question>, 3> questions{{
        {"at", &QAccessibleTextInterface::textAtOffset},
        {"before", &QAccessibleTextInterface::textBeforeOffset},
        {"after", &QAccessibleTextInterface::textAfterOffset},
    }};
    const std::array boundaries{QAccessible::CharBoundary,     QAccessible::WordBoundary,
                                QAccessible::SentenceBoundary, QAccessible::ParagraphBoundary,
                                QAccessible::LineBoundary,     QAccessible::NoBoundary};
    const Watchdog watchdog("a question to a hexadecimal box's accessible text");
    for (const auto& [name, question] : questions) {
        for (const QAccessible::TextBoundaryType boundary : boundaries) {
            for (int offset = 0; offset <= length + 1; ++offset) {
                int start = -2;
                int end = -2;
                const QString piece = (textInterface->*question)(offset, boundary, &start, &end);
                const QString where = QStringLiteral("%1 offset %2, boundary %3: [%4, %5)")
                                          .arg(QLatin1String(name))
                                          .arg(offset)
                                          .arg(int(boundary))
                                          .arg(start)
                                          .arg(end);
                QVERIFY2(0 <= start && start <= end && end <= length, qPrintable(where));
                QCOMPARE(piece, text.mid(start, end - start));
            }
        }
    }
    // A word, a line or the whole is the value, whole; one run of attributes covers it.
    for (const QAccessible::TextBoundaryType boundary :
         {QAccessible::WordBoundary, QAccessible::LineBoundary, QAccessible::SentenceBoundary}) {
        int start = -2;
        int end = -2;
        QCOMPARE(textInterface->textAtOffset(length, boundary, &start, &end), text);
    }
    int start = -2;
    int end = -2;
    textInterface->attributes(0, &start, &end);
    QCOMPARE(std::pair(start, end), std::pair(0, length));
    int selectionStart = -2;
    int selectionEnd = -2;
    textInterface->selection(0, &selectionStart, &selectionEnd);
    QCOMPARE(std::pair(selectionStart, selectionEnd), std::pair(0, length));
}

void TestFrmMain::spokenNotices_data()
{
    // Keys typed into a box, and what the window then tells a screen reader by itself.
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QStringList>("spoken");
    const QString full = QStringLiteral("full, delete first");
    QTest::newRow("two digits refused by a full box: once each")
        << "txtCmdInput_0"
        << "52" << QStringList{"9", "4"} << QStringList{full, full};
    QTest::newRow("a digit refused by a full address box")
        << "txtRadioAddress"
        << "EE" << QStringList{"a"} << QStringList{full};
    QTest::newRow("a key no box takes: the bell alone")
        << "txtCmdInput_3"
        << "52" << QStringList{"G", "Ctrl+V", "Return"} << QStringList{};
    QTest::newRow("a digit into a box with room") << "txtCmdInput_1"
                                                  << "5" << QStringList{"2"} << QStringList{};
    QTest::newRow("Backspace, then a digit")
        << "txtComputerAddress"
        << "E0" << QStringList{"Backspace", "1"} << QStringList{};
    QTest::newRow("Clear") << "cmdClearText"
                           << "" << QStringList{"Space"} << QStringList{QStringLiteral("cleared")};
}

void TestFrmMain::spokenNotices()
{
    QFETCH(QString, box);
    QFETCH(QString, text);
    QFETCH(QStringList, keys);
    QFETCH(QStringList, spoken);
    start();
    auto* target = control<QWidget>(qPrintable(box));
    if (auto* edit = qobject_cast<QLineEdit*>(target))
        edit->setText(text);
    target->setFocus();
    const auto noListener = hearNotices();
    const QStringList& said = g_notices;
    for (const QString& key : std::as_const(keys))
        Type(target, key);
    QCOMPARE(said, spoken);
    if (auto* edit = qobject_cast<QLineEdit*>(target); edit && !spoken.isEmpty())
        QCOMPARE(edit->text(), text); // the full-box rule stands
}

void TestFrmMain::largeFontScrolls_data()
{
    QTest::addColumn<double>("fontScale");
    QTest::addColumn<bool>("scrolls");
    QTest::newRow("default font: the design's window") << 1.0 << false;
    // Whether this row scrolls depends on the test machine's screen as well as on the font.
    // largeFontScrolls() checks that premise before it checks the window.
    QTest::newRow("a font at 200 %: too tall for the screen") << 2.0 << true;
}

void TestFrmMain::largeFontScrolls()
{
    QFETCH(double, fontScale);
    QFETCH(bool, scrolls);

    const QFont normal = QApplication::font();
    QFont large = normal;
    large.setPointSizeF(normal.pointSizeF() * fontScale);
    QApplication::setFont(large);
    // The font belongs to the whole application. The guard puts it back even when a check returns
    // early; otherwise the tests that follow would build their windows at the large size. The font
    // has to be set before start(), as the window takes its scale while it is built.
    const auto restore = qScopeGuard([&] { QApplication::setFont(normal); });
    start();

    const QRect room = m_form->screen()->availableGeometry();
    // The size the design asks for at the window's scale, before any limit by the screen. At a
    // scale of 2.0 it would be 686 by 962 pixels.
    const QSize full(qRound(5145 * m_form->scale() / 15), qRound(7215 * m_form->scale() / 15));
    QCOMPARE(full.height() > room.height(), scrolls); // the case the row stands for
    // The scroll area exists only when the full window does not fit; at the default font
    // scrollArea() returns null, so the code below must not be reached then.
    QCOMPARE(m_form->scrollArea() != nullptr, scrolls);
    QVERIFY2(room.contains(m_form->frameGeometry()),
             qPrintable(QStringLiteral("%1x%2").arg(m_form->width()).arg(m_form->height())));
    if (!scrolls) {
        QCOMPARE(m_form->size(), full);
        return;
    }

    // Tab reaches every control of the focus order, each scrolled into view.
    QScrollArea* area = m_form->scrollArea();
    QWidget* view = area->viewport();
    // Scrolling does not squeeze the design: the widget inside the scroll area keeps the full
    // size, and only the view on it is smaller.
    QCOMPARE(area->widget()->size(), full);
    QStringList order{"cboPort", "cboSpeed", "txtComputerAddress", "txtRadioAddress"};
    for (int i = 0; i < 12; ++i)
        order << QStringLiteral("txtCmdInput_%1").arg(i);
    order += QStringList{"cbSendCommand", "cmdClearText", "txtDataReceived", "txtCommandBuffer",
                         "cmdExit"};
    QStringList reached;
    // Each pass looks at the focused control first and presses Tab afterwards. The order has 21
    // names, so the last Tab leaves Exit and has to wrap round to the port list, which is checked
    // after the loop.
    for (qsizetype i = 0; i < order.size(); ++i) {
        QWidget* focused = QApplication::focusWidget();
        QVERIFY(focused);
        reached << focused->objectName();
        // The position is mapped to the viewport, because a control's own geometry counts from its
        // frame and does not show how far the view has scrolled.
        const QRect shown(focused->mapTo(view, QPoint(0, 0)), focused->size());
        // As much of it as the view can show: all of it, unless it is larger than the view.
        const QRect visible = shown.intersected(view->rect());
        // A control 400 pixels wide in a view 300 wide passes with 300 visible; one 200 wide must
        // be visible in full.
        QVERIFY2(visible.width() == std::min(shown.width(), view->width()) &&
                     visible.height() == std::min(shown.height(), view->height()),
                 qPrintable(focused->objectName()));
        QTest::keyClick(focused, Qt::Key_Tab);
    }
    QCOMPARE(reached, order);
    // After Exit the focus goes round to the port list: the scroll area is no stop of its own.
    QCOMPARE(QApplication::focusWidget(), control<QWidget>("cboPort"));
    QCOMPARE(area->focusPolicy(), Qt::NoFocus);
    // The layout inside is the design's, at the large scale: no text clipped.
    for (const QLabel* label : m_form->findChildren<QLabel*>())
        QVERIFY2(label->fontMetrics().size(Qt::TextSingleLine, label->text()).width() <=
                     label->width(),
                 qPrintable(label->objectName()));
    // Exit starts at 6720 twips and is 375 high, which gives a lower edge of 7095. The 1 is added
    // because QRect::bottom() is the last row inside the rectangle, one less than top plus height.
    QCOMPARE(control<QWidget>("cmdExit")->geometry().bottom() + 1,
             qRound(7095 * m_form->scale() / 15));
}

// --- Key rules -------------------------------------------------------------------------

void TestFrmMain::keyRules_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QString>("after");

    // Most rows use the command box; the rows for the last data box and the two addresses show
    // that the same rules hold there.
    const QString cmd = QStringLiteral("txtCmdInput_0");
    QTest::newRow("a gives A") << cmd << "" << QStringList{"a"} << "A";
    QTest::newRow("digits and f") << cmd << "" << QStringList{"1", "f"} << "1F";
    QTest::newRow("G refused") << cmd << "" << QStringList{"G"} << "";
    QTest::newRow("g refused") << cmd << "1" << QStringList{"g"} << "1";
    QTest::newRow("space refused") << cmd << "" << QStringList{"Space"} << "";
    QTest::newRow("Enter refused") << cmd << "1" << QStringList{"Return"} << "1";
    QTest::newRow("Ctrl+V refused") << cmd << "" << QStringList{"Ctrl+V"} << "";
    QTest::newRow("Ctrl+X refused") << cmd << "AB" << QStringList{"Ctrl+A", "Ctrl+X"} << "AB";
    QTest::newRow("Ctrl+B and Ctrl+E refused")
        << cmd << "" << QStringList{"Ctrl+B", "Ctrl+E"} << "";
    QTest::newRow("Ctrl+Z refused") << cmd << "" << QStringList{"1", "Ctrl+Z"} << "1";
    QTest::newRow("third digit refused") << cmd << "" << QStringList{"1", "2", "3"} << "12";
    // The rule counts the text in the box without regard to the selection. "AB" already has two
    // characters, so the digit that would have replaced both is refused.
    QTest::newRow("full box, selected, refuses a digit")
        << cmd << "AB" << QStringList{"Ctrl+A", "1"} << "AB";
    QTest::newRow("full box takes Backspace") << cmd << "AB" << QStringList{"Backspace"} << "A";
    QTest::newRow("selected full box: Backspace empties it")
        << cmd << "AB" << QStringList{"Ctrl+A", "Backspace"} << "";
    // Traced: "AB" loses its B, c makes it "AC", and d is then a third character and is refused.
    QTest::newRow("after Backspace one more digit")
        << cmd << "AB" << QStringList{"Backspace", "c", "d"} << "AC";
    // Caret keys must get past the hex rule. 1 is typed, Home moves before it, and 2 goes in
    // front, which gives "21".
    QTest::newRow("arrows and Home move the caret")
        << cmd << "" << QStringList{"1", "Home", "2", "End", "Left"} << "21";
    QTest::newRow("Delete works") << cmd << "AB" << QStringList{"Home", "Delete"} << "B";
    QTest::newRow("last data box") << "txtCmdInput_11"
                                   << "" << QStringList{"e", "0"} << "E0";
    QTest::newRow("radio address") << "txtRadioAddress"
                                   << "52" << QStringList{"Backspace", "b"} << "5B";
    QTest::newRow("computer address full") << "txtComputerAddress"
                                           << "E0" << QStringList{"1"} << "E0";
}

void TestFrmMain::keyRules()
{
    QFETCH(QString, name);
    QFETCH(QString, before);
    QFETCH(QStringList, keys);
    QFETCH(QString, after);

    start();
    QLineEdit* target = box(name);
    // setText() from code involves no key press, so the starting text does not pass through the
    // rule under test. It also leaves the caret at the end, which the Backspace rows rely on.
    target->setText(before);
    // Focus given from code selects nothing. Had the focus come by Tab, QLineEdit would select the
    // whole text and Backspace would empty the box instead of removing one digit.
    target->setFocus();
    for (const QString& key : keys)
        Type(target, key);
    QCOMPARE(target->text(), after);
}

void TestFrmMain::nonTypedHexEdits_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<QString>("after");

    QTest::newRow("lower case taken as upper") << ""
                                               << "ab"
                                               << "AB";
    QTest::newRow("one digit after one") << "1"
                                         << "f"
                                         << "1F";
    // Too long a text is refused as a whole and not cut to its first two digits.
    QTest::newRow("three digits refused") << ""
                                          << "abc"
                                          << "";
    // The limit applies to the text that would result: "1" with "23" added makes three characters,
    // so the box keeps "1".
    QTest::newRow("beyond two refused") << "1"
                                        << "23"
                                        << "1";
    QTest::newRow("not hex refused") << ""
                                     << "G"
                                     << "";
    QTest::newRow("blank refused") << ""
                                   << " 1"
                                   << "";
}

// A paste made this way brings no key press, so it shows that the box checks its resulting text as
// well as the keys typed into it.
void TestFrmMain::nonTypedHexEdits()
{
    QFETCH(QString, before);
    QFETCH(QString, pasted);
    QFETCH(QString, after);

    start();
    QLineEdit* target = box(QStringLiteral("txtCmdInput_4"));
    target->setText(before);
    QApplication::clipboard()->setText(pasted);
    target->paste(); // what the context menu's Paste does
    QCOMPARE(target->text(), after);
}

void TestFrmMain::displayBoxesRefuseEdits_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("keys");

    for (const char* name : {"txtDataReceived", "txtCommandBuffer"}) {
        const QString n = QString::fromLatin1(name);
        // The box's name is part of the tag, which keeps the row names distinct between the two
        // boxes.
        QTest::addRow("%s letters", name) << n << QStringList{"a", "1", "Space"};
        QTest::addRow("%s Enter and Backspace", name) << n << QStringList{"Return", "Backspace"};
        QTest::addRow("%s Delete", name) << n << QStringList{"Home", "Delete"};
        QTest::addRow("%s cut and paste", name) << n << QStringList{"Ctrl+A", "Ctrl+X", "Ctrl+V"};
        QTest::addRow("%s undo", name) << n << QStringList{"Ctrl+Z"};
    }
}

void TestFrmMain::displayBoxesRefuseEdits()
{
    QFETCH(QString, name);
    QFETCH(QStringList, keys);

    start();
    // Both boxes must hold text before the keys are tried, otherwise Delete, Backspace and cut
    // would have nothing to remove and the test would prove nothing.
    control<QPushButton>("cbSendCommand")->click();
    receive(Hex("FEFEE052FBFD"));
    const QString log = logText();
    const QString echo = echoText();
    // Gives Ctrl+V something it could insert; with an empty clipboard the paste row would pass for
    // the wrong reason.
    QApplication::clipboard()->setText(QStringLiteral("99"));

    auto* target = control<LogTextBox>(qPrintable(name));
    target->setFocus();
    for (const QString& key : keys)
        Type(target, key);
    // Both boxes are compared whichever one had the keys, so a key that reaches the other box is
    // noticed too.
    QCOMPARE(logText(), log);
    QCOMPARE(echoText(), echo);
}

void TestFrmMain::copyFromLogOnly()
{
    start();
    box(QStringLiteral("txtCmdInput_0"))->setText(QStringLiteral("03"));
    control<QPushButton>("cbSendCommand")->click();
    receive(Hex("FEFEE052FBFD"));

    QClipboard* clipboard = QApplication::clipboard();

    // A known text on the clipboard makes a copy that did nothing visible: it is still there
    // afterwards.
    clipboard->setText(QStringLiteral("before"));
    echo()->setFocus();
    Type(echo(), QStringLiteral("Ctrl+A"));
    // Shows that Ctrl+A did select the echo. Without this the refused copy could simply be a copy
    // of an empty selection.
    QCOMPARE(echo()->selectedText(), echoText());
    Type(echo(), QStringLiteral("Ctrl+C"));
    QCOMPARE(clipboard->text(), QStringLiteral("before"));

    log()->setFocus();
    Type(log(), QStringLiteral("Ctrl+A"));
    Type(log(), QStringLiteral("Ctrl+C"));
    // Only the start is compared, so the line end on the clipboard is left open.
    QVERIFY2(clipboard->text().startsWith(QStringLiteral("FE FE E0 52 FB FD")),
             qPrintable(clipboard->text()));
}

void TestFrmMain::tabOrder()
{
    start();
    QStringList expected{"cboPort", "cboSpeed", "txtComputerAddress", "txtRadioAddress"};
    for (int i = 0; i < 12; ++i)
        expected << QStringLiteral("txtCmdInput_%1").arg(i);
    expected << "cbSendCommand"
             << "cmdClearText"
             << "txtDataReceived"
             << "txtCommandBuffer"
             << "cmdExit";

    // start() leaves the focus on the port list, so the first name is noted before any key. With
    // 21 names, 20 Tabs reach Exit.
    QStringList forward{QApplication::focusWidget()->objectName()};
    for (int i = 1; i < expected.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        forward << QApplication::focusWidget()->objectName();
    }
    QCOMPARE(forward, expected);

    // Starts from Exit, where the forward pass ended. Each name is put in front, so the way back
    // produces the same order and can be compared with the same list.
    QStringList backward{QApplication::focusWidget()->objectName()};
    for (int i = 1; i < expected.size(); ++i) {
        // Qt reports Shift+Tab as a key of its own, Key_Backtab, with the Shift modifier set.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        backward.prepend(QApplication::focusWidget()->objectName());
    }
    QCOMPARE(backward, expected);
}

void TestFrmMain::enterTriggersNoButton_data()
{
    QTest::addColumn<QString>("name");
    for (const char* name : {"txtCmdInput_0", "txtRadioAddress", "cbSendCommand", "cmdExit",
                             "cmdClearText", "cboSpeed", "txtDataReceived"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

// Every button is given something to do that would show. Send would write a frame and fill the
// echo, Clear would empty the log, and Exit would hide the window and close the port. Return and
// Escape on the focused control must cause none of these, even when that control is one of the
// buttons.
void TestFrmMain::enterTriggersNoButton()
{
    QFETCH(QString, name);
    start();
    box(QStringLiteral("txtCmdInput_0"))->setText(QStringLiteral("03"));
    // A lone FD ends a line, so the log holds exactly "FD\r\n" and a press of Clear could not go
    // unnoticed.
    receive(Hex("FD"));
    QWidget* target = control<QWidget>(qPrintable(name));
    target->setFocus();
    QTest::keyClick(target, Qt::Key_Return);
    QTest::keyClick(target, Qt::Key_Escape);
    QVERIFY(m_port->written.isEmpty());
    QVERIFY(echoText().isEmpty());
    QCOMPARE(logText(), QStringLiteral("FD\r\n"));
    QVERIFY(m_form->isVisible());
    QVERIFY(m_port->open);
    QVERIFY(m_boxes->shown.isEmpty());
}

// --- Validation ------------------------------------------------------------------------

void TestFrmMain::validation_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QString>("boxAfter");
    QTest::addColumn<int>("radio");
    QTest::addColumn<int>("controller");
    QTest::addColumn<QString>("file");

    // End puts the caret behind the text, and two Backspaces then empty the two-digit address that
    // start-up filled in.
    const QStringList clear{"End", "Backspace", "Backspace"};
    QTest::newRow("radio single digit 5") << "txtRadioAddress" << clear + QStringList{"5"} << "5"
                                          << 5 << 0xE0 << "[Command]\r\nRadio=5\r\n";
    QTest::newRow("radio 7a") << "txtRadioAddress" << clear + QStringList{"7", "a"} << "7A" << 0x7A
                              << 0xE0 << "[Command]\r\nRadio=7A\r\n";
    // Leaving the box is enough to store the value; whether the text was changed plays no part.
    QTest::newRow("radio unchanged still stored") << "txtRadioAddress" << QStringList{} << "52"
                                                  << 0x52 << 0xE0 << "[Command]\r\nRadio=52\r\n";
    // The box keeps what was typed, while the file receives the number in hex without a leading
    // zero: "0E" becomes 0x0E and is stored as "E".
    QTest::newRow("radio leading zero kept in the box")
        << "txtRadioAddress" << clear + QStringList{"0", "e"} << "0E" << 0x0E << 0xE0
        << "[Command]\r\nRadio=E\r\n";
    // An empty box is no address. The old value comes back into the box, the global stays as it
    // was and nothing is written, so not even a file appears.
    QTest::newRow("radio emptied is restored")
        << "txtRadioAddress" << clear << "52" << 0x52 << 0xE0 << "<no file>";
    // Zero is a valid address and must not be treated like an empty box.
    QTest::newRow("computer 0") << "txtComputerAddress" << clear + QStringList{"0"} << "0" << 0x52
                                << 0 << "[Command]\r\nController=0\r\n";
    QTest::newRow("computer emptied is restored")
        << "txtComputerAddress" << clear << "E0" << 0x52 << 0xE0 << "<no file>";
}

void TestFrmMain::validation()
{
    QFETCH(QString, name);
    QFETCH(QStringList, keys);
    QFETCH(QString, boxAfter);
    QFETCH(int, radio);
    QFETCH(int, controller);
    QFETCH(QString, file);

    start();
    QLineEdit* target = box(name);
    target->setFocus();
    for (const QString& key : keys)
        Type(target, key);
    // Moving the focus on inside the window is what triggers the validation, so the results are
    // read only after this key.
    QTest::keyClick(target, Qt::Key_Tab);

    QVERIFY(!target->hasFocus());
    QCOMPARE(target->text(), boxAfter);
    QCOMPARE(int(gRadioAddress), radio);
    QCOMPARE(int(gControllerAddress), controller);
    QCOMPARE(settingsText(), file);
}

// Switching to another window also takes the focus from the box, but the operator may come back to
// finish typing. The half-typed address must therefore be neither applied nor stored until the
// focus moves on inside the window.
void TestFrmMain::leavingTheWindowDoesNotValidate()
{
    start();
    QLineEdit* radio = box(QStringLiteral("txtRadioAddress"));
    radio->setFocus();
    Type(radio, QStringLiteral("Backspace"));
    Type(radio, QStringLiteral("Backspace"));
    Type(radio, QStringLiteral("7"));

    QWidget other;
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    // 0x52 is the address start-up set when no file was there, so the typed 7 has not been taken
    // over.
    QCOMPARE(int(gRadioAddress), 0x52);
    QCOMPARE(settingsText(), QStringLiteral("<no file>"));

    // Back in the window the box still holds the operator's text; moving on validates it.
    m_form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
    QCOMPARE(QApplication::focusWidget(), radio);
    QCOMPARE(radio->text(), QStringLiteral("7"));
    QTest::keyClick(radio, Qt::Key_Tab);
    QCOMPARE(int(gRadioAddress), 7);
}

void TestFrmMain::validatesInAnInactiveWindow()
{
    // Under X without a window manager the window may never become active; the focus
    // still moves inside it, and moving on from an address box validates it.
    start();
    // A second window takes the activation away, which produces the state to be tested under any
    // window manager.
    QWidget other;
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    QVERIFY(!m_form->isActiveWindow());

    QLineEdit* radio = box(QStringLiteral("txtRadioAddress"));
    radio->setFocus();
    radio->setText(QStringLiteral("6B"));
    QCOMPARE(int(gRadioAddress), 0x52);
    QTest::keyClick(radio, Qt::Key_Tab);

    // The window itself is asked for its focus widget. QApplication::focusWidget() follows the
    // active window, which is the other one here.
    QCOMPARE(m_form->focusWidget(), box(QStringLiteral("txtCmdInput_0")));
    QCOMPARE(int(gRadioAddress), 0x6B);
    QCOMPARE(settingsText(), QStringLiteral("[Command]\r\nRadio=6B\r\n"));
}

// The operator types an address and goes straight to Send. The click first moves the focus out of
// the address box, which validates it, and only then sends, so the frame has to carry 6A and not
// the old 52.
void TestFrmMain::typeAddressThenClickSend()
{
    start();
    QLineEdit* radio = box(QStringLiteral("txtRadioAddress"));
    QTest::mouseClick(radio, Qt::LeftButton);
    QVERIFY(radio->hasFocus());
    // The mouse click may have put the caret in the middle of the text; End makes the two
    // Backspaces remove both digits.
    Type(radio, QStringLiteral("End"));
    Type(radio, QStringLiteral("Backspace"));
    Type(radio, QStringLiteral("Backspace"));
    Type(radio, QStringLiteral("6"));
    Type(radio, QStringLiteral("a"));
    QTest::mouseClick(control<QPushButton>("cbSendCommand"), Qt::LeftButton);

    QCOMPARE(m_port->written, Hex("FEFE6AE0FD"));
    QCOMPARE(echoText(), QStringLiteral("FE FE 6A E0 FD\r\n"));
    QCOMPARE(settingsText(), QStringLiteral("[Command]\r\nRadio=6A\r\n"));
}

// --- Send and the cable watch ----------------------------------------------------------

void TestFrmMain::send_data()
{
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QString>("echo");

    // A frame is FE FE, the radio address 52, the computer address E0, the bytes from the boxes
    // and a closing FD.
    QTest::newRow("command 03") << QStringList{"03"} << Hex("FEFE52E003FD")
                                << "FE FE 52 E0 03 FD\r\n";
    QTest::newRow("four fields") << QStringList{"1A", "05", "00", "48"} << Hex("FEFE52E01A050048FD")
                                 << "FE FE 52 E0 1A 05 00 48 FD\r\n";
    QTest::newRow("all empty") << QStringList{} << Hex("FEFE52E0FD") << "FE FE 52 E0 FD\r\n";
    // An empty box adds no byte, not even a zero, so the sub-command follows directly after the
    // addresses.
    QTest::newRow("sub-command moves up")
        << QStringList{"", "05"} << Hex("FEFE52E005FD") << "FE FE 52 E0 05 FD\r\n";
    // One digit still makes a whole byte: "3" is sent as 03.
    QTest::newRow("single digit") << QStringList{"3"} << Hex("FEFE52E003FD")
                                  << "FE FE 52 E0 03 FD\r\n";
    // The echo starts a new line after each FD, including one that is data. On the wire it stays a
    // single frame; only the display is split in two.
    QTest::newRow("data byte FD breaks the echo")
        << QStringList{"19", "", "FD", "01"} << Hex("FEFE52E019FD01FD")
        << "FE FE 52 E0 19 FD\r\n01 FD\r\n";
    QStringList full;
    // Fills the boxes with A0 to AB, so twelve different bytes show that none is lost or swapped.
    // arg() writes hex in lower case, hence toUpper().
    for (int i = 0; i < 12; ++i)
        full << QStringLiteral("%1").arg(i + 0xA0, 2, 16).toUpper();
    QTest::newRow("twelve fields") << full << Hex("FEFE52E0A0A1A2A3A4A5A6A7A8A9AAABFD")
                                   << "FE FE 52 E0 A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB FD\r\n";
}

void TestFrmMain::send()
{
    QFETCH(QStringList, fields);
    QFETCH(QByteArray, frame);
    QFETCH(QString, echo);

    start();
    // A row may name fewer than twelve fields; the boxes after the last one stay as start-up left
    // them.
    for (int i = 0; i < fields.size(); ++i)
        box(QStringLiteral("txtCmdInput_%1").arg(i))->setText(fields[i]);
    QTest::mouseClick(control<QPushButton>("cbSendCommand"), Qt::LeftButton);
    QCOMPARE(m_port->written, frame);
    QCOMPARE(echoText(), echo);
    // Sending starts the cable watch, which waits for a reply; cableWatch() tests how it ends.
    QVERIFY(timer()->isActive());
    QVERIFY(m_boxes->shown.isEmpty());

    // Nothing is cleared: Send again sends the same frame again.
    QTest::mouseClick(control<QPushButton>("cbSendCommand"), Qt::LeftButton);
    QCOMPARE(m_port->written, frame + frame);
    for (int i = 0; i < fields.size(); ++i)
        QCOMPARE(box(QStringLiteral("txtCmdInput_%1").arg(i))->text(), fields[i]);
}

void TestFrmMain::sendOnClosedPort()
{
    // The failure has to be set before start(), because start-up itself opens the port.
    m_port->failOn(QStringLiteral("SetIsOpen"), {5, QStringLiteral("Access denied")});
    start();
    QVERIFY(!m_port->open);
    // Drops the message about the failed opening, so that the count below covers only what Send
    // reports.
    m_boxes->clear();
    box(QStringLiteral("txtCmdInput_0"))->setText(QStringLiteral("03"));
    control<QPushButton>("cbSendCommand")->click();

    QVERIFY(m_port->written.isEmpty());
    // The echo is filled and the watch runs although no byte reached the port; only the message
    // tells the operator that nothing was sent.
    QCOMPARE(echoText(), QStringLiteral("FE FE 52 E0 03 FD\r\n"));
    QVERIFY(timer()->isActive());
    QCOMPARE(m_boxes->shown.size(), 1);
    QCOMPARE(m_boxes->shown[0].title, QStringLiteral("Quennet v1.2 Error"));
    QCOMPARE(m_boxes->shown[0].text, QStringLiteral("Unable to Transmit Data - Port is Closed"));
    QCOMPARE(m_boxes->endCount, 0);
}

void TestFrmMain::clear()
{
    start();
    // Clearing a log that is already empty must do no harm.
    control<QPushButton>("cmdClearText")->click();
    QCOMPARE(logText(), QString());
    control<QPushButton>("cbSendCommand")->click();
    receive(Hex("FEFEE052FBFD"));
    // Clear empties the received data only; the last command sent stays on display and the port
    // stays open.
    control<QPushButton>("cmdClearText")->click();
    QCOMPARE(logText(), QString());
    QCOMPARE(echoText(), QStringLiteral("FE FE 52 E0 FD\r\n"));
    QVERIFY(!m_port->calls.contains(QStringLiteral("SetIsOpen(false)")));
}

void TestFrmMain::logFollowsOrHolds_data()
{
    // What the operator does to a log fuller than its box, one gesture after another; then
    // a reply comes.
    QTest::addColumn<QStringList>("gestures");
    QTest::addColumn<bool>("follows");

    QTest::newRow("a click on a line") << QStringList{"click"} << true;
    QTest::newRow("a click after the arrows") << QStringList{"Up", "Up", "click"} << true;
    QTest::newRow("a click on a selection") << QStringList{"drag", "click"} << true;
    QTest::newRow("a selection by mouse") << QStringList{"drag"} << false;
    QTest::newRow("a word double-clicked") << QStringList{"double-click"} << false;
    QTest::newRow("a selection by keyboard") << QStringList{"Shift+Up"} << false;
    QTest::newRow("Shift+click") << QStringList{"click", "Shift+click"} << false;
    QTest::newRow("scrolled back with the wheel") << QStringList{"wheel"} << false;
    QTest::newRow("scrolled back with the scroll bar") << QStringList{"bar"} << false;
    QTest::newRow("a click in a view scrolled back") << QStringList{"wheel", "click"} << false;
    QTest::newRow("a click after Page Up") << QStringList{"PgUp", "PgUp", "click"} << false;
    QTest::newRow("the caret moved up") << QStringList{"Up", "Up"} << false;
    QTest::newRow("an arrow after a click") << QStringList{"click", "Down"} << false;
    QTest::newRow("Ctrl+End after the arrows") << QStringList{"Up", "Ctrl+End"} << true;
    QTest::newRow("Ctrl+End after a selection") << QStringList{"drag", "Ctrl+End"} << true;
    QTest::newRow("Ctrl+End after the wheel") << QStringList{"wheel", "Ctrl+End"} << true;
    QTest::newRow("the scroll bar back at the end") << QStringList{"wheel", "bar end"} << true;
    QTest::newRow("Clear after a selection") << QStringList{"drag", "Clear"} << true;
    QTest::newRow("Clear after the wheel") << QStringList{"wheel", "Clear"} << true;
}

void TestFrmMain::logFollowsOrHolds()
{
    QFETCH(QStringList, gestures);
    QFETCH(bool, follows);

    start();
    for (int i = 0; i < 60; ++i)
        receive(QByteArray::fromHex("FEFEE05203") + QByteArray(1, char(i)) + Hex("FD"));
    LogTextBox* box = log();
    QWidget* view = box->viewport();
    QVERIFY(box->rowCount() > 2 * box->visibleRowCount());
    QCOMPARE(box->firstVisibleRow() + box->visibleRowCount(), box->rowCount());
    // The scroll bar catches up as the log paints.
    QScrollBar* bar = box->verticalScrollBar();
    QTRY_VERIFY(bar->maximum() == box->firstVisibleRow() && bar->value() == bar->maximum());
    // The middle of a row in view, a few characters in.
    const int rowHeight = QFontMetrics(box->font()).lineSpacing();
    const auto rowPoint = [&](int row) { return QPoint(20, 3 + row * rowHeight + rowHeight / 2); };
    const int rows = box->visibleRowCount();

    for (const QString& gesture : gestures) {
        if (gesture == QLatin1String("click")) {
            QTest::mouseClick(view, Qt::LeftButton, {}, rowPoint(rows / 2));
        } else if (gesture == QLatin1String("Shift+click")) {
            QTest::mouseClick(view, Qt::LeftButton, Qt::ShiftModifier, rowPoint(1));
        } else if (gesture == QLatin1String("drag")) {
            QTest::mousePress(view, Qt::LeftButton, {}, rowPoint(1));
            QTest::mouseMove(view, rowPoint(2));
            QTest::mouseRelease(view, Qt::LeftButton, {}, rowPoint(2));
        } else if (gesture == QLatin1String("double-click")) {
            QTest::mouseDClick(view, Qt::LeftButton, {}, rowPoint(1));
        } else if (gesture == QLatin1String("wheel")) {
            const QPointF inside = rowPoint(1);
            QWheelEvent wheel(inside, view->mapToGlobal(inside), QPoint(), QPoint(0, 360),
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(view, &wheel);
        } else if (gesture == QLatin1String("bar")) {
            bar->setValue(bar->maximum() / 2);
        } else if (gesture == QLatin1String("bar end")) {
            bar->setValue(bar->maximum());
        } else if (gesture == QLatin1String("Clear")) {
            control<QPushButton>("cmdClearText")->click();
        } else {
            box->setFocus();
            Type(box, gesture);
        }
    }
    const int topRow = box->firstVisibleRow();
    const qsizetype cursor = box->cursorPosition();
    const qsizetype anchor = box->anchorPosition();
    // Only the view held: a caret at the end stays at the end, below the view.
    const bool caretAtEnd = anchor == cursor && cursor == box->textLength();

    receive(Hex("FEFEE05203004007140000FD"));
    const QString reply = QStringLiteral("FE FE E0 52 03 00 40 07 14 00 00 FD\r\n");
    QVERIFY(logText().endsWith(reply));
    if (follows) {
        QCOMPARE(box->cursorPosition(), box->textLength());
        QCOMPARE(box->anchorPosition(), box->textLength());
        QCOMPARE(box->firstVisibleRow(), std::max(0, box->rowCount() - box->visibleRowCount()));
    } else {
        QCOMPARE(box->firstVisibleRow(), topRow);
        QCOMPARE(box->cursorPosition(), caretAtEnd ? box->textLength() : cursor);
        QCOMPARE(box->anchorPosition(), caretAtEnd ? box->textLength() : anchor);
        QVERIFY(box->firstVisibleRow() + box->visibleRowCount() < box->rowCount());
    }
}

void TestFrmMain::cableWatch_data()
{
    // What happens between Send and the watch's end, as port events; "tick" lets the
    // watch run out.
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QString>("log");
    QTest::addColumn<int>("reports");

    QTest::newRow("reply within the second")
        << QStringList{"rx:FEFEE052FBFD"} << "FE FE E0 52 FB FD\r\n"
        << 0;
    QTest::newRow("no reply") << QStringList{"tick"} << kNoCableLine << 1;
    QTest::newRow("part of a reply ends it") << QStringList{"rx:FEFE"} << "FE FE " << 0;
    // The first reply ends the watch, so "send" is needed to start it again before the tick. The
    // log line was still open, and the report goes straight behind "FE FE " without a line break.
    QTest::newRow("no-cable line after an open line")
        << QStringList{"rx:FEFE", "send", "tick"} << "FE FE " + kNoCableLine << 1;
    QTest::newRow("a line error does not stop it")
        << QStringList{"1004", "tick"} << "Framing Error\r\n" + kNoCableLine << 1;
    // These codes write nothing to the log and leave the watch running, so the missing reply is
    // still reported.
    QTest::newRow("notifications do not stop it")
        << QStringList{"1", "3", "6", "tick"} << kNoCableLine << 1;
    // The receive event itself ends the watch; it does not matter that no byte came with it.
    QTest::newRow("an empty read stops it") << QStringList{"rx:"} << "" << 0;
    QTest::newRow("a late reply after the report")
        << QStringList{"tick", "rx:FEFEE052FBFD"} << kNoCableLine + "FE FE E0 52 FB FD\r\n"
        << 1;
    // Each Send gives one report at most. A second report needs a second Send.
    QTest::newRow("one report per watch")
        << QStringList{"tick", "send", "tick"} << kNoCableLine + kNoCableLine << 2;
}

void TestFrmMain::cableWatch()
{
    QFETCH(QStringList, events);
    QFETCH(QString, log);
    QFETCH(int, reports);

    start();
    QVERIFY(!timer()->isActive());
    control<QPushButton>("cbSendCommand")->click();
    QVERIFY(timer()->isActive());
    QCOMPARE(timer()->interval(), std::chrono::milliseconds(frmMain::kCableWatchMs));

    for (const QString& event : events) {
        if (event == QLatin1String("tick")) {
            // The watch runs out at its second on the window's clock, not before.
            const int before = m_boxes->shown.size();
            m_clock->advance(frmMain::kCableWatchMs - 1);
            QCOMPARE(m_boxes->shown.size(), before);
            m_clock->advance(1);
            QCOMPARE(m_boxes->shown.size(), before + 1);
            QVERIFY(!timer()->isActive());
        } else if (event == QLatin1String("send")) {
            control<QPushButton>("cbSendCommand")->click();
        } else if (event.startsWith(QLatin1String("rx:"))) {
            receive(Hex(qPrintable(event.mid(3))));
            QVERIFY(!timer()->isActive());
        } else {
            m_port->raiseEvent(qint16(event.toInt()));
            QVERIFY(timer()->isActive());
        }
    }
    QCOMPARE(logText(), log);
    QCOMPARE(m_boxes->shown.size(), reports);
    for (const FakeMessageBoxes::Shown& shown : std::as_const(m_boxes->shown)) {
        QCOMPARE(shown.text, kNoCableMessage);
        QCOMPARE(shown.title, QStringLiteral("Quennet v1.2"));
        QCOMPARE(shown.buttons, platform::MessageButtons::Ok);
    }
}

// --- Port events -----------------------------------------------------------------------

void TestFrmMain::eventLines_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("line");

    // Beside the known codes the list tries the edges: 1005 lies among the known ones but has no
    // text of its own, 0 and 8 enclose the quiet codes 1 to 7, 1013 follows the last known one,
    // and -7 shows that the sign is kept.
    const QList<QPair<int, const char*>> lines{
        {1001, "Break Received"},
        {1002, "CTS Timeout"},
        {1003, "DSR Timeout"},
        {1004, "Framing Error"},
        {1006, "Overrun Error"},
        {1007, "Carrier Detect Timeout"},
        {1008, "Receive Buffer Overflow"},
        {1009, "Parity Error"},
        {1010, "Transmit Buffer Full"},
        {1011, "Error Retrieving DCB"},
        {1012, "Device Removed"},
        {1005, "Unknown Comms Error or Event 1005"},
        {0, "Unknown Comms Error or Event 0"},
        {8, "Unknown Comms Error or Event 8"},
        {-7, "Unknown Comms Error or Event -7"},
        {1013, "Unknown Comms Error or Event 1013"},
    };
    for (const auto& [code, text] : lines)
        QTest::addRow("%d", code) << code << QString::fromLatin1(text) + "\r\n";
    // The codes from 1 to 7 add nothing to the log. The receive code is left out because it reads
    // bytes, which replyInPieces() covers.
    for (int code = 1; code <= 7; ++code) {
        if (code != Code::kReceive)
            QTest::addRow("%d", code) << code << "";
    }
}

void TestFrmMain::eventLines()
{
    QFETCH(int, code);
    QFETCH(QString, line);

    start();
    // Leaves a line open in the log, so the check also shows that an event's text is added behind
    // it without a line break of its own in front.
    receive(Hex("FEFE"));
    m_port->raiseEvent(qint16(code));
    QCOMPARE(logText(), "FE FE " + line);
    QVERIFY(m_boxes->shown.isEmpty());
}

void TestFrmMain::replyInPieces_data()
{
    QTest::addColumn<QList<QByteArray>>("pieces");
    QTest::addColumn<QString>("log");

    const QString line = QStringLiteral("FE FE E0 52 FB FD\r\n");
    QTest::newRow("one piece") << QList<QByteArray>{Hex("FEFEE052FBFD")} << line;
    QTest::newRow("two pieces") << QList<QByteArray>{Hex("FEFEE0"), Hex("52FBFD")} << line;
    // The log must not depend on how the bytes were split into reads. The line ends at the FD byte
    // and not at the end of a read.
    QTest::newRow("byte by byte") << QList<QByteArray>{Hex("FE"), Hex("FE"), Hex("E0"),
                                                       Hex("52"), Hex("FB"), Hex("FD")}
                                  << line;
    QTest::newRow("an empty read between")
        << QList<QByteArray>{Hex("FEFEE0"), {}, Hex("52FBFD")} << line;
    // Two line ends in a single read: the second frame has to start on a line of its own.
    QTest::newRow("two frames in one read") << QList<QByteArray>{Hex("FEFEE052FBFDFEFEE052FAFD")}
                                            << line + QStringLiteral("FE FE E0 52 FA FD\r\n");
}

void TestFrmMain::replyInPieces()
{
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(QString, log);

    start();
    for (const QByteArray& piece : pieces)
        receive(piece);
    QCOMPARE(logText(), log);
}

// --- Start-up and shutdown -------------------------------------------------------------

void TestFrmMain::startup_data()
{
    QTest::addColumn<QString>("settings");
    QTest::addColumn<QString>("speed");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("radio");
    QTest::addColumn<QString>("controller");
    QTest::addColumn<int>("portNumber");
    QTest::addColumn<QString>("lineSettings");

    QTest::newRow("no file") << ""
                             << "9600"
                             << "1"
                             << "52"
                             << "E0" << 1 << "9600,n,8,1";
    // Every stored value differs from the default, so none of them can pass by falling back.
    QTest::newRow("stored choices")
        << "[Command]\nComPort=3\nPortSpeed=4800\nRadio=5\nController=E1\n"
        << "4800"
        << "3"
        << "5"
        << "E1" << 3 << "4800,n,8,1";
    // A speed that is not in the list falls back to 9600, for the list and for the port's line
    // settings alike.
    QTest::newRow("speed not offered") << "[Command]\nPortSpeed=19200\n"
                                       << "9600"
                                       << "1"
                                       << "52"
                                       << "E0" << 1 << "9600,n,8,1";
    // Port 5 is not among the free ports 1 and 3, so the first free one is taken.
    QTest::newRow("port not free") << "[Command]\nComPort=5\n"
                                   << "9600"
                                   << "1"
                                   << "52"
                                   << "E0" << 1 << "9600,n,8,1";
    // The stored port is compared as a number: "03" finds the entry "3".
    QTest::newRow("port 03") << "[Command]\nComPort=03\n"
                             << "9600"
                             << "3"
                             << "52"
                             << "E0" << 3 << "9600,n,8,1";
    QTest::newRow("port not a number") << "[Command]\nComPort=three\n"
                                       << "9600"
                                       << "1"
                                       << "52"
                                       << "E0" << 1 << "9600,n,8,1";
    // XYZ is not hex, and 1FF is 511, more than the 255 a byte can hold. Both addresses fall back
    // to their defaults.
    QTest::newRow("bad stored addresses") << "[Command]\nRadio=XYZ\nController=1FF\n"
                                          << "9600"
                                          << "1"
                                          << "52"
                                          << "E0" << 1 << "9600,n,8,1";
    // The address goes through its number and back: "0a" is 10 and is shown as "A", without the
    // zero, and "e0" comes back as "E0".
    QTest::newRow("lower-case address, no leading zero") << "[Command]\nRadio=0a\nController=e0\n"
                                                         << "9600"
                                                         << "1"
                                                         << "A"
                                                         << "E0" << 1 << "9600,n,8,1";
    QTest::newRow("other section only") << "[Other]\nComPort=3\nRadio=7\n"
                                        << "9600"
                                        << "1"
                                        << "52"
                                        << "E0" << 1 << "9600,n,8,1";
}

void TestFrmMain::startup()
{
    QFETCH(QString, settings);
    QFETCH(QString, speed);
    QFETCH(QString, port);
    QFETCH(QString, radio);
    QFETCH(QString, controller);
    QFETCH(int, portNumber);
    QFETCH(QString, lineSettings);

    if (!settings.isEmpty())
        writeSettings(settings);
    const QString fileBefore = settingsText();
    start();

    QVERIFY(m_form->isVisible());
    QCOMPARE(gmOstrelGlobal::gAppTitle, QStringLiteral("Quennet v1.2"));
    auto* speedList = control<QComboBox>("cboSpeed");
    auto* portList = control<QComboBox>("cboPort");
    QCOMPARE(speedList->count(), 8);
    QCOMPARE(speedList->currentText(), speed);
    QCOMPARE(portList->currentText(), port);
    QVERIFY(speedList->isEnabled());
    QVERIFY(portList->isEnabled());
    QCOMPARE(box(QStringLiteral("txtRadioAddress"))->text(), radio);
    QCOMPARE(box(QStringLiteral("txtComputerAddress"))->text(), controller);
    QCOMPARE(int(gRadioAddress), radio.toInt(nullptr, 16));
    QCOMPARE(int(gControllerAddress), controller.toInt(nullptr, 16));
    QVERIFY(m_port->open);
    QCOMPARE(int(m_port->portNumber), portNumber);
    QCOMPARE(m_port->lineSettings, lineSettings);
    QVERIFY(m_boxes->shown.isEmpty());
    QVERIFY(!timer()->isActive());
    // Start-up writes nothing, not even where it selected something else.
    QCOMPARE(settingsText(), fileBefore);
    QVERIFY(m_port->calls.contains(QStringLiteral("SetReceiveThreshold(1)")));
    // Opened once, with the line's settings already in place: the line is never set on
    // the open port, at 9600 or at any other speed.
    QCOMPARE(m_port->calls.count(QStringLiteral("SetIsOpen(true)")), 1);
    const qsizetype opened = m_port->calls.indexOf(QStringLiteral("SetIsOpen(true)"));
    for (qsizetype i = opened; i < m_port->calls.size(); ++i)
        QVERIFY2(!m_port->calls.at(i).startsWith(QLatin1String("SetLineSettings")) &&
                     !m_port->calls.at(i).startsWith(QLatin1String("SetPortNumber")),
                 qPrintable(m_port->calls.at(i)));
    const qsizetype lineSet =
        m_port->calls.lastIndexOf(QStringLiteral("SetLineSettings(") + lineSettings + u')');
    QVERIFY(lineSet >= 0 && lineSet < opened);
}

void TestFrmMain::startupWithNoFreePort()
{
    // With no free port the list stays empty, and the stored port 3 is never tried, as the last
    // check of this test confirms.
    m_ports->free.clear();
    writeSettings(QStringLiteral("[Command]\nComPort=3\n"));
    // Port 1, where the control stands, cannot be opened either.
    m_port->failOn(QStringLiteral("SetIsOpen"), {13, QStringLiteral("Permission denied")});
    start();

    QVERIFY(m_form->isVisible());
    QCOMPARE(control<QComboBox>("cboPort")->count(), 0);
    QVERIFY(control<QComboBox>("cboPort")->isEnabled());
    QCOMPARE(control<QComboBox>("cboSpeed")->currentText(), QStringLiteral("9600"));
    // The order counts: first the search for a free port fails, then the opening. The second
    // message contains the error number and text that were given to failOn().
    QCOMPARE(m_boxes->texts(),
             QStringList({QStringLiteral("Unable to find an unused serial port"),
                          QStringLiteral("Unable to open port \r\n\r\n 13  Permission denied")}));
    QVERIFY(!m_port->open);
    QCOMPARE(int(m_port->portNumber), 1);
    QVERIFY(!m_port->calls.contains(QStringLiteral("SetPortNumber(3)")));
}

void TestFrmMain::listHandlersActOnlyWhenEnabled()
{
    start();
    auto* portList = control<QComboBox>("cboPort");
    auto* speedList = control<QComboBox>("cboSpeed");
    // A snapshot of the calls made so far, so that only calls made after start-up count as a
    // reaction of the handlers.
    const QStringList callsBefore = m_port->calls;

    portList->setEnabled(false);
    speedList->setEnabled(false);
    // Index 1 of the port list is port 3. The choice stays while the list is disabled and is
    // picked up further down.
    portList->setCurrentIndex(1);
    speedList->setCurrentIndex(0);
    // The slot is called by name, as no user action can reach a disabled list. invokeMethod
    // returns false when there is no such slot, so a renamed handler fails here instead of passing
    // unnoticed.
    QVERIFY(QMetaObject::invokeMethod(m_form.get(), "cboPort_Click"));
    QVERIFY(QMetaObject::invokeMethod(m_form.get(), "cboSpeed_Click"));
    QCOMPARE(m_port->calls, callsBefore);
    QCOMPARE(settingsText(), QStringLiteral("<no file>"));

    portList->setEnabled(true);
    // Once the list is enabled, the same call applies the entry that was selected while it was
    // disabled, which shows that only the enabled state held it back.
    QVERIFY(QMetaObject::invokeMethod(m_form.get(), "cboPort_Click"));
    QCOMPARE(int(m_port->portNumber), 3);
    QCOMPARE(settingsText(), QStringLiteral("[Command]\r\nComPort=3\r\n"));
}

void TestFrmMain::wheelOverAListChangesNothing_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<int>("delta");
    QTest::newRow("port list, down") << "cboPort" << -120;
    QTest::newRow("port list, up") << "cboPort" << 120;
    QTest::newRow("speed list, down") << "cboSpeed" << -120;
    QTest::newRow("speed list, up") << "cboSpeed" << 120;
}

void TestFrmMain::wheelOverAListChangesNothing()
{
    QFETCH(QString, list);
    QFETCH(int, delta);
    // A third free port, since the test needs an entry on either side of the middle one.
    m_ports->addFree(5);
    start();
    auto* combo = control<QComboBox>(qPrintable(list));
    // Somewhere in the middle, so that either way there is an entry to move to.
    QVERIFY(combo->count() >= 3);
    combo->setCurrentIndex(1);
    const int before = combo->currentIndex();
    // The focus is put elsewhere, so the wheel meets a list that the pointer merely rests on.
    control<QLineEdit>("txtCmdInput_0")->setFocus();
    const QStringList callsBefore = m_port->calls;

    const QPointF inside(combo->width() / 2.0, combo->height() / 2.0);
    // An angle delta of 120 is one notch of an ordinary wheel; the sign gives the direction.
    QWheelEvent wheel(inside, combo->mapToGlobal(inside), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(combo, &wheel);
    QCOMPARE(combo->currentIndex(), before);
    QCOMPARE(m_port->calls, callsBefore);
    QCOMPARE(settingsText(), QStringLiteral("<no file>"));
}

void TestFrmMain::refusedPortChoice_data()
{
    // Ports 1, 3 and 16, with 16 open; the operator picks 3, and the switch is refused.
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<QString>("message");

    QTest::newRow("the open of 3 fails")
        << "open"
        << "Unable to change to port COM3:\r\n\r\n 5  Input/output error";
    QTest::newRow("3 in use") << "in use"
                              << "Unable to change to port COM3:\r\n\r\nPort is in use";
    QTest::newRow("3 gone") << "gone"
                            << "Unable to change to port COM3:\r\n\r\nPort does not exist";
}

void TestFrmMain::refusedPortChoice()
{
    QFETCH(QString, refusal);
    QFETCH(QString, message);

    m_ports->addFree(16);
    writeSettings(QStringLiteral("[Command]\nComPort=16\n"));
    start();
    const QString fileBefore = settingsText();
    QCOMPARE(int(m_port->portNumber), 16);
    if (refusal == QLatin1String("open"))
        m_port->failOn(QStringLiteral("SetPortNumber"), {5, QStringLiteral("Input/output error")});
    else if (refusal == QLatin1String("in use"))
        m_ports->free.remove(3);
    else
        m_ports->existing.remove(3);
    auto* portList = control<QComboBox>("cboPort");
    portList->setFocus();
    // What a screen reader is told by itself: the port landed on, then what the refusal
    // left open.
    const auto noListener = hearNotices();
    const QStringList& spoken = g_notices;
    QTest::keyClick(portList, Qt::Key_Up); // 16 -> 3

    QCOMPARE(m_boxes->texts(), QStringList{message});
    // The list shows the port that is open, and Send goes there.
    QCOMPARE(portList->currentText(), QStringLiteral("16"));
    QCOMPARE(control<QLabel>("lblPort")->accessibleName(), QStringLiteral("Serial port: 16"));
    QCOMPARE(spoken, (QStringList{QStringLiteral("Serial port: 3"),
                                  QStringLiteral("Port 3 not opened; port 16 stays open")}));
    QCOMPARE(int(m_port->portNumber), 16);
    QVERIFY(m_port->open);
    QCOMPARE(settingsText(), fileBefore);
    box(QStringLiteral("txtCmdInput_0"))->setText(QStringLiteral("03"));
    control<QPushButton>("cbSendCommand")->click();
    QCOMPARE(m_port->written, Hex("FEFE52E003FD"));
    QCOMPARE(int(m_port->portNumber), 16);

    // From there the list works as before: picking 1 switches and stores it.
    m_port->clearFailures();
    portList->setFocus();
    QTest::keyClick(portList, Qt::Key_Home);
    QCOMPARE(int(m_port->portNumber), 1);
    QCOMPARE(settingsText(), QStringLiteral("[Command]\r\nComPort=1\r\n"));
}

void TestFrmMain::repickShownEntry_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("file");
    QTest::newRow("port") << "cboPort"
                          << "[Command]\r\nComPort=1\r\n";
    QTest::newRow("speed") << "cboSpeed"
                           << "[Command]\r\nPortSpeed=9600\r\n";
}

// Choosing the entry the list already shows is a choice all the same: it is applied and
// stored again.
void TestFrmMain::repickShownEntry()
{
    QFETCH(QString, name);
    QFETCH(QString, file);

    start();
    auto* list = control<QComboBox>(qPrintable(name));
    const int index = list->currentIndex();
    const QStringList callsBefore = m_port->calls;
    list->setFocus();
    list->showPopup();
    QAbstractItemView* view = list->view();
    QTRY_VERIFY(view->isVisible());
    QCOMPARE(view->currentIndex().row(), index);
    // Return in the open list picks the row that is already current. The index does not change, so
    // a handler tied to index changes would miss this choice.
    QTest::keyClick(view, Qt::Key_Return);
    QTRY_VERIFY(!view->isVisible());

    QCOMPARE(list->currentIndex(), index);
    QVERIFY(m_port->open);
    QVERIFY(m_boxes->shown.isEmpty());
    QCOMPARE(settingsText(), file);
    // For the speed, the choice must also reach the port and not just the file. For the port, only
    // the stored value and the port still being open are checked.
    if (name == QLatin1String("cboSpeed"))
        QVERIFY(m_port->calls.size() > callsBefore.size());
}

void TestFrmMain::portListFollowsTheHardware()
{
    start();
    auto* list = control<QComboBox>("cboPort");
    // QComboBox emits activated only when the user chooses an entry, so a count of zero shows that
    // refilling the list did not look like a choice.
    QSignalSpy activated(list, &QComboBox::activated);
    const QStringList callsBefore = m_port->calls;
    const QString fileBefore = settingsText();
    // Plugged in and pulled out while the program runs; the next opening of the list shows it.
    m_ports->addFree(2);
    m_ports->existing.remove(3);
    // The hardware has changed, but the list has not: it is read again only when it is opened.
    QCOMPARE(list->count(), 2);
    list->showPopup();
    QTRY_VERIFY(list->view()->isVisible());
    QStringList items;
    for (int i = 0; i < list->count(); ++i)
        items.append(list->itemText(i));
    QCOMPARE(items, (QStringList{"1", "2"}));
    // Refilling the list must keep the entry of the open port selected.
    QCOMPARE(list->currentText(), QStringLiteral("1"));
    QCOMPARE(list->view()->currentIndex().row(), 0);
    list->hidePopup();
    // Nothing was picked, switched, opened or stored.
    QCOMPARE(activated.count(), 0);
    // Looks only at calls made after start-up. Reading from the port is allowed; a call that
    // begins with "Set" would change it.
    for (qsizetype i = callsBefore.size(); i < m_port->calls.size(); ++i)
        QVERIFY2(!m_port->calls.at(i).startsWith("Set"), qPrintable(m_port->calls.at(i)));
    QCOMPARE(settingsText(), fileBefore);
    QVERIFY(m_boxes->shown.isEmpty());
}

void TestFrmMain::backAfterARemoval()
{
    start();
    auto* list = control<QComboBox>("cboPort");
    // The adapter of port 1 is pulled: the control closes itself and says so.
    m_ports->existing.remove(1);
    // The fake is closed by hand, as a real port would have closed itself before it reports the
    // removal.
    m_port->open = false;
    // Marks the place in the call list, so that the search below does not find the opening made at
    // start-up.
    const qsizetype removedAt = m_port->calls.size();
    m_port->raiseEvent(Code::kDeviceRemoved);
    QCOMPARE(logText(), QStringLiteral("Device Removed\r\n"));
    QCOMPARE(list->count(), 1);
    QCOMPARE(list->itemText(0), QStringLiteral("3"));
    // No entry is selected. Port 3 is still there, but it must not look as if it were in use in
    // place of the port that went away.
    QCOMPARE(list->currentIndex(), -1);

    // Plugged in again: never opened by itself, only when the operator picks it.
    m_ports->addFree(1);
    list->setFocus();
    list->showPopup();
    QTRY_VERIFY(list->view()->isVisible());
    QCOMPARE(list->count(), 2);
    QVERIFY(!m_port->open);
    QVERIFY(!m_port->calls.mid(removedAt).contains(QStringLiteral("SetIsOpen(true)")));
    // Home goes to the first row, which is port 1 again, and Return picks it as the operator
    // would.
    QTest::keyClick(list->view(), Qt::Key_Home);
    QTest::keyClick(list->view(), Qt::Key_Return);
    QTRY_VERIFY(!list->view()->isVisible());
    QCOMPARE(list->currentText(), QStringLiteral("1"));
    QVERIFY(m_port->open);
    QCOMPARE(int(m_port->portNumber), 1);
    QVERIFY(m_boxes->shown.isEmpty());
    QCOMPARE(settingsText(), QStringLiteral("[Command]\r\nComPort=1\r\n"));
}

// Makes one choice of each kind in a fixed order and compares the whole file. The keys stand in
// the order in which they were first written, so the text shows the sequence port, speed, radio,
// computer.
void TestFrmMain::orderOfWrites()
{
    start();
    auto* portList = control<QComboBox>("cboPort");
    auto* speedList = control<QComboBox>("cboSpeed");
    portList->setFocus();
    QTest::keyClick(portList, Qt::Key_Down); // 1 -> 3
    QCOMPARE(int(m_port->portNumber), 3);
    QTest::keyClick(portList, Qt::Key_Tab);
    QTest::keyClick(speedList, Qt::Key_Up); // 9600 -> 4800
    QCOMPARE(m_port->lineSettings, QStringLiteral("4800,n,8,1"));

    QLineEdit* radio = box(QStringLiteral("txtRadioAddress"));
    QLineEdit* computer = box(QStringLiteral("txtComputerAddress"));
    QTest::mouseClick(radio, Qt::LeftButton);
    QTest::mouseClick(computer, Qt::LeftButton); // validates the radio box
    QTest::keyClick(computer, Qt::Key_Tab);      // validates the computer box
    QCOMPARE(QApplication::focusWidget(), radio);
    m_form->close();
    // The window is destroyed as well as closed before the file is read, so anything written on
    // the way out would show up in the comparison.
    m_form.reset();

    QCOMPARE(settingsText(),
             QStringLiteral(
                 "[Command]\r\nComPort=3\r\nPortSpeed=4800\r\nRadio=52\r\nController=E0\r\n"));
}

void TestFrmMain::shutdown_data()
{
    QTest::addColumn<bool>("exitButton");
    QTest::newRow("Exit") << true;
    QTest::newRow("close box") << false;
}

void TestFrmMain::shutdown()
{
    QFETCH(bool, exitButton);
    start();
    QVERIFY(m_port->open);
    if (exitButton)
        QTest::mouseClick(control<QPushButton>("cmdExit"), Qt::LeftButton);
    else
        m_form->close();
    QVERIFY(!m_form->isVisible());
    QVERIFY(!m_port->open);
    // Closing by either route ends in exactly one close of the port; a second one, say from the
    // close event after Exit, would be counted here.
    QCOMPARE(m_port->calls.count(QStringLiteral("SetIsOpen(false)")), 1);
    QVERIFY(m_boxes->shown.isEmpty());
}

// QTEST_MAIN creates the application object that widgets, clipboard and timers need.
QTEST_MAIN(TestFrmMain)
#include "tst_frmmain.moc"
