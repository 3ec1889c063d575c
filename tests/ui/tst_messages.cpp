// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/messages/QtMessageBoxes.h"
#include "support/FakeMessageBoxes.h"
#include "ui/gmOstrelGlobal.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <functional>

using platform::MessageAnswer;
using platform::MessageButtons;
using platform::MessageIcon;

// The data tables carry these enums as column values, which QTest keeps by metatype. The macro
// specialises a Qt template, so it has to stand at global scope, ahead of the first addColumn that
// names the type.
Q_DECLARE_METATYPE(platform::MessageAnswer)
Q_DECLARE_METATYPE(platform::MessageButtons)

namespace {

// cancelEndsTheProgram passes this as the first argument and main compares against it, so both
// sides share the one constant.
const char kChildArgument[] = "--warning-child";

// How a test answers the modal box that is up.
enum class Action
{
    // The values travel as plain numbers: through int columns in the data tables, and as decimal
    // text on the child's command line, which main turns back with atoi. Parent and child are the
    // same executable, so reordering them keeps both ends in step.
    Enter,
    ClickOk,
    Escape,
    ClickCancel,
    CloseButton,
};

// Runs inside the box's own modal event loop, called from the polling timer. ClickCancel needs a
// box that has a Cancel button, as button() gives null for one it lacks; the OK-only rows
// therefore leave it out.
void answerBox(QMessageBox* box, Action action)
{
    switch (action) {
    case Action::Enter:
        QTest::keyClick(box, Qt::Key_Return);
        break;
    case Action::ClickOk:
        QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
        break;
    case Action::Escape:
        QTest::keyClick(box, Qt::Key_Escape);
        break;
    case Action::ClickCancel:
        QTest::mouseClick(box->button(QMessageBox::Cancel), Qt::LeftButton);
        break;
    case Action::CloseButton:
        box->close(); // what the title bar's close button does
        break;
    }
}

// Waits for the modal box, lets `inspect` look at it, then answers it.
void whenBoxShows(Action action, std::function<void(QMessageBox*)> inspect = {})
{
    // On the heap because this function returns before the box exists. The caller then blocks in
    // the modal box, whose event loop keeps the timer firing.
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [poll, action, inspect] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // No box yet, so the timer stays armed and looks again 10 ms later.
        if (!box || !box->isVisible())
            return;
        // Stopped before the box is touched, so events handled while inspecting or answering
        // cannot start a second answer. The timer is the sender of the running slot, so it is
        // deleted later and not here.
        poll->stop();
        poll->deleteLater();
        if (inspect)
            inspect(box);
        answerBox(box, action);
    });
    poll->start(10);
}

// The child: everything a normal end would run prints, so its output shows what ran.
struct PrintsWhenDestroyed
{
    // Flushes at once because standard output is a pipe in the child, and a pipe is fully
    // buffered.
    ~PrintsWhenDestroyed()
    {
        std::puts("destructor");
        std::fflush(stdout);
    }
};

// Each way of ending leaves its own mark in the output, in a fixed order. After OK the program
// prints "returned", then aboutToQuit, the guard's destructor and the atexit handler; after Cancel
// nothing follows "before".
int runWarningChild(int argc, char** argv, Action action)
{
    QApplication app(argc, argv);
    // Declared after the application, so it is destroyed first, once exec() has returned.
    PrintsWhenDestroyed guard;
    // No flush here: a normal exit flushes the C streams after the atexit handlers have run.
    std::atexit([] { std::puts("atexit"); });
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [] {
        std::puts("aboutToQuit");
        std::fflush(stdout);
    });
    platform::QtMessageBoxes boxes;
    gmOstrelGlobal::useMessageBoxes(&boxes);
    std::puts("before");
    std::fflush(stdout);
    // Armed before the warning, since ShowWarning blocks until the box is answered.
    whenBoxShows(action);
    // With output still buffered, only an exit that runs no more of our code loses it.
    std::fputs("buffered ", stdout);
    gmOstrelGlobal::ShowWarning(QStringLiteral("Unable to Transmit Data - Port is Closed"));
    std::puts("returned");
    std::fflush(stdout);
    // Queued by a zero timer, because a quit() called before exec() has started its loop would
    // have no effect.
    QTimer::singleShot(0, &app, &QCoreApplication::quit);
    return app.exec();
}

} // namespace

// Three layers are tested. The gmOstrelGlobal functions run against a fake that records what is
// shown; the real QtMessageBoxes runs with a timer that answers the box; and a child process shows
// what ending the program leaves behind. init() and cleanup() run around each test function and
// each data row.
class TestMessages : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void showMessage();
    void showWarning_data();
    void showWarning();
    void titleFollowsTheApplicationTitle();
    void noBoxesInstalled();

    void realBox_data();
    void realBox();

    void cancelEndsTheProgram_data();
    void cancelEndsTheProgram();

private:
    // One object serves all tests, so init() clears it before each of them.
    FakeMessageBoxes m_fake;
};

void TestMessages::init()
{
    m_fake.clear();
    gmOstrelGlobal::gAppTitle = QStringLiteral("Quennet v1.2");
    gmOstrelGlobal::useMessageBoxes(&m_fake);
}

// Also runs after a failed test, so the global does not go on pointing at the fake.
void TestMessages::cleanup()
{
    gmOstrelGlobal::useMessageBoxes(nullptr);
}

void TestMessages::showMessage()
{
    m_fake.answers = {MessageAnswer::Cancel}; // an OK-only box cannot end the program
    gmOstrelGlobal::ShowMessage(QStringLiteral("Unable to locate interface cable."));

    QCOMPARE(m_fake.shown.size(), 1);
    QCOMPARE(m_fake.shown[0].title, QStringLiteral("Quennet v1.2"));
    QCOMPARE(m_fake.shown[0].text, QStringLiteral("Unable to locate interface cable."));
    QCOMPARE(m_fake.shown[0].buttons, MessageButtons::Ok);
    QCOMPARE(m_fake.shown[0].icon, MessageIcon::None);
    QCOMPARE(m_fake.endCount, 0);
}

void TestMessages::showWarning_data()
{
    QTest::addColumn<MessageAnswer>("answer");
    QTest::addColumn<int>("ends");

    QTest::newRow("OK carries on") << MessageAnswer::Ok << 0;
    QTest::newRow("Cancel ends") << MessageAnswer::Cancel << 1;
}

void TestMessages::showWarning()
{
    QFETCH(MessageAnswer, answer);
    QFETCH(int, ends);

    // The scripted Cancel is merely counted by the fake as an end, so the checks below still run.
    m_fake.answers = {answer};
    gmOstrelGlobal::ShowWarning(QStringLiteral("Unable to Transmit Data - Port is Closed"));

    QCOMPARE(m_fake.shown.size(), 1);
    QCOMPARE(m_fake.shown[0].title, QStringLiteral("Quennet v1.2 Error"));
    QCOMPARE(m_fake.shown[0].text, QStringLiteral("Unable to Transmit Data - Port is Closed"));
    QCOMPARE(m_fake.shown[0].buttons, MessageButtons::OkCancel);
    QCOMPARE(m_fake.shown[0].icon, MessageIcon::Warning);
    QCOMPARE(m_fake.endCount, ends);
}

void TestMessages::titleFollowsTheApplicationTitle()
{
    // The title is changed after the boxes were installed, so it has to be read at each call and
    // not once.
    gmOstrelGlobal::gAppTitle = QStringLiteral("Other");
    gmOstrelGlobal::ShowMessage(QStringLiteral("a"));
    gmOstrelGlobal::ShowWarning(QStringLiteral("b"));

    QCOMPARE(m_fake.shown.size(), 2);
    QCOMPARE(m_fake.shown[0].title, QStringLiteral("Other"));
    QCOMPARE(m_fake.shown[1].title, QStringLiteral("Other Error"));
}

void TestMessages::noBoxesInstalled()
{
    gmOstrelGlobal::useMessageBoxes(nullptr);
    // Said on standard error instead, a CR LF as a plain line feed; Cancel cannot happen.
    QTest::ignoreMessage(QtWarningMsg, "Quennet v1.2: a\nsecond line");
    // An announced message that does not arrive fails the test, so these lines demand the output
    // as well as silence it.
    QTest::ignoreMessage(QtWarningMsg, "Quennet v1.2 Error: b");
    gmOstrelGlobal::ShowMessage(QStringLiteral("a\r\nsecond line"));
    gmOstrelGlobal::ShowWarning(QStringLiteral("b"));
    QVERIFY(m_fake.shown.isEmpty());
    QCOMPARE(m_fake.endCount, 0);
}

void TestMessages::realBox_data()
{
    QTest::addColumn<MessageButtons>("buttons");
    // Carried as int, because Action has no metatype declaration here.
    QTest::addColumn<int>("action");
    QTest::addColumn<MessageAnswer>("expected");

    const auto ok = MessageButtons::Ok;
    const auto okCancel = MessageButtons::OkCancel;
    QTest::newRow("OK box, Enter") << ok << int(Action::Enter) << MessageAnswer::Ok;
    QTest::newRow("OK box, click") << ok << int(Action::ClickOk) << MessageAnswer::Ok;
    // With OK alone, Escape and closing still answer Ok. Once a Cancel button exists, the same two
    // actions answer Cancel.
    QTest::newRow("OK box, Escape") << ok << int(Action::Escape) << MessageAnswer::Ok;
    QTest::newRow("OK box, closed") << ok << int(Action::CloseButton) << MessageAnswer::Ok;
    QTest::newRow("warning, Enter") << okCancel << int(Action::Enter) << MessageAnswer::Ok;
    QTest::newRow("warning, click OK") << okCancel << int(Action::ClickOk) << MessageAnswer::Ok;
    QTest::newRow("warning, Cancel")
        << okCancel << int(Action::ClickCancel) << MessageAnswer::Cancel;
    QTest::newRow("warning, Escape") << okCancel << int(Action::Escape) << MessageAnswer::Cancel;
    QTest::newRow("warning, closed")
        << okCancel << int(Action::CloseButton) << MessageAnswer::Cancel;
}

void TestMessages::realBox()
{
    QFETCH(MessageButtons, buttons);
    QFETCH(int, action);
    QFETCH(MessageAnswer, expected);

    const bool warning = buttons == MessageButtons::OkCancel;
    bool inspected = false;
    whenBoxShows(Action(action), [&](QMessageBox* box) {
        inspected = true;
        QCOMPARE(box->windowTitle(), QStringLiteral("The title"));
        QCOMPARE(box->text(), QStringLiteral("The text\r\n\r\nmore"));
        QCOMPARE(box->icon(), warning ? QMessageBox::Warning : QMessageBox::NoIcon);
        const auto standard = warning ? QMessageBox::Ok | QMessageBox::Cancel
                                      : QMessageBox::StandardButtons(QMessageBox::Ok);
        QCOMPARE(box->standardButtons(), standard);
        QCOMPARE(box->buttons().size(), warning ? 2 : 1);
        QCOMPARE(box->defaultButton(), box->button(QMessageBox::Ok));
        // What Cancel does is told to a screen reader; OK needs no word.
        QVERIFY(box->button(QMessageBox::Ok)->accessibleDescription().isEmpty());
        if (warning)
            QVERIFY(box->button(QMessageBox::Cancel)
                        ->accessibleDescription()
                        .startsWith(QStringLiteral("Ends the program")));
    });

    platform::QtMessageBoxes boxes;
    const MessageAnswer answer =
        boxes.show(QStringLiteral("The title"), QStringLiteral("The text\r\n\r\nmore"), buttons,
                   warning ? MessageIcon::Warning : MessageIcon::None);
    QVERIFY(inspected);
    QCOMPARE(answer, expected);
}

void TestMessages::cancelEndsTheProgram_data()
{
    QTest::addColumn<int>("action");
    QTest::addColumn<QString>("output");

    // A normal run flushes the buffered text and runs every handler on the way out.
    QTest::newRow("OK") << int(Action::ClickOk)
                        << "before\nbuffered returned\naboutToQuit\ndestructor\natexit\n";
    // Even "buffered " is missing, so the C streams were not flushed on the way out.
    QTest::newRow("Cancel") << int(Action::ClickCancel) << "before\n";
    QTest::newRow("Escape") << int(Action::Escape) << "before\n";
    QTest::newRow("closed") << int(Action::CloseButton) << "before\n";
}

// Ending the program would take the test run with it, so the executable starts itself as a child
// and compares the child's whole output.
void TestMessages::cancelEndsTheProgram()
{
    QFETCH(int, action);
    QFETCH(QString, output);

    QProcess child;
    child.setProgram(QCoreApplication::applicationFilePath());
    child.setArguments({QString::fromLatin1(kChildArgument), QString::number(action)});
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.start();
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    // Cancel is an orderly end to the outside: exit code 0, as after OK.
    QCOMPARE(child.exitCode(), 0);
    QCOMPARE(QString::fromLatin1(child.readAllStandardOutput()), output);
}

int main(int argc, char** argv)
{
    // Checked before any application object exists, as the child makes its own. It gets an argc of
    // 1, so Qt does not see the two child arguments.
    if (argc == 3 && qstrcmp(argv[1], kChildArgument) == 0)
        return runWarningChild(1, argv, Action(std::atoi(argv[2])));

    QApplication app(argc, argv);
    TestMessages test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_messages.moc"
