// SPDX-License-Identifier: GPL-3.0-or-later
// Whether a client listens on the accessibility bus, for real: a private D-Bus session, the
// AT-SPI bus and registry it starts, and a pyatspi client that comes and goes.
#include "platform/system/AtSpiListeners.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

class TestAtSpiListeners : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void followsClients();
    void nobodyWithoutASession();

private:
    QTemporaryDir m_dir;
    QProcess m_session;
};

void TestAtSpiListeners::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The accessibility bus puts its socket in the runtime directory: this test's own.
    qputenv("XDG_RUNTIME_DIR", m_dir.path().toLocal8Bit());
    m_session.start(QStringLiteral("dbus-daemon"),
                    {QStringLiteral("--session"), QStringLiteral("--nofork"),
                     QStringLiteral("--print-address=1")});
    QVERIFY2(m_session.waitForStarted(), "no dbus-daemon");
    QTRY_VERIFY(m_session.canReadLine());
    const QByteArray address = m_session.readLine().trimmed();
    QVERIFY(address.startsWith("unix:"));
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);
}

void TestAtSpiListeners::cleanupTestCase()
{
    m_session.terminate();
    m_session.waitForFinished();
}

void TestAtSpiListeners::followsClients()
{
    platform::AtSpiListeners listeners;
    // Until the registry answers, someone may be there; then nobody is.
    QTRY_VERIFY_WITH_TIMEOUT(!listeners.anyone(), 30000);

    QProcess client;
    client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    client.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import pyatspi\n"
                                 "pyatspi.Registry.registerEventListener(lambda e: None,"
                                 " 'object:text-changed')\n"
                                 "print('listening', flush=True)\n"
                                 "pyatspi.Registry.start()\n")});
    QVERIFY(client.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(client.canReadLine(), 30000);
    QCOMPARE(client.readLine().trimmed(), QByteArray("listening"));
    QTRY_VERIFY_WITH_TIMEOUT(listeners.anyone(), 30000);

    // A client that goes away takes its listeners with it.
    client.kill();
    client.waitForFinished();
    QTRY_VERIFY_WITH_TIMEOUT(!listeners.anyone(), 30000);
}

void TestAtSpiListeners::nobodyWithoutASession()
{
    // No accessibility bus at all: the bridge has nobody to tell either.
    QProcess probe;
    probe.setProcessEnvironment([] {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                   QStringLiteral("unix:path=/nonexistent"));
        env.insert(QStringLiteral("QUENNET_ATSPI_PROBE"), QStringLiteral("1"));
        return env;
    }());
    probe.start(QCoreApplication::applicationFilePath(), {QStringLiteral("probe")});
    QVERIFY(probe.waitForFinished(60000));
    QCOMPARE(probe.exitCode(), 0);
}

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet("QUENNET_ATSPI_PROBE")) {
        // In a process of its own: the session bus is chosen once per process.
        platform::AtSpiListeners listeners;
        const QDeadlineTimer deadline(30000);
        while (listeners.anyone() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        return listeners.anyone() ? 1 : 0;
    }
    TestAtSpiListeners test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_atspilisteners.moc"
