// SPDX-License-Identifier: GPL-3.0-or-later
// The window's receive path from a real pseudo-terminal, with the window shown (offscreen):
// how fast it takes in a flood, how soon a click on Clear is answered meanwhile, and how
// long a lone reply takes from the line until its row is painted.
#include "comms/gmCommsModule.h"
#include "comms/gmCommsTxt.h"
#include "platform/serial/PortMap.h"
#include "platform/serial/QtSerialPort.h"
#include "platform/serial/SerialPortSystem.h"
#include "support/FakeMessageBoxes.h"
#include "support/FakeProfile.h"
#include "ui/LogTextBox.h"
#include "ui/frmMain.h"
#include "ui/gmOstrelGlobal.h"

#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <cerrno>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The radio's end of a pseudo-terminal whose other end is the window's COM1.
class Line
{
public:
    Line()
    {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_master >= 0 && ::grantpt(m_master) == 0 && ::unlockpt(m_master) == 0)
            m_slave = QString::fromLocal8Bit(::ptsname(m_master));
    }
    ~Line()
    {
        if (m_master >= 0)
            ::close(m_master);
    }
    int master() const { return m_master; }
    const QString& slave() const { return m_slave; }

    // Writes all of it, waiting while the line is full.
    bool writeAll(const char* data, qsizetype size) const
    {
        while (size > 0) {
            const ssize_t n = ::write(m_master, data, size_t(size));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            data += n;
            size -= n;
        }
        return true;
    }

private:
    int m_master = -1;
    QString m_slave;
};

// The real window on the real serial control, COM1 pinned to the line.
class Window
{
public:
    explicit Window(const Line& line)
    {
        m_profile.ports.insert(QStringLiteral("COM1"), line.slave());
        m_map = std::make_unique<platform::PortMap>(m_profile, m_dir.filePath("Ostrel.ini"));
        m_ports = std::make_unique<platform::SerialPortSystem>(*m_map);
        m_port = std::make_unique<platform::QtSerialPort>(*m_map);
        gmCommsModule::usePortSystem(m_ports.get());
        gmOstrelGlobal::useMessageBoxes(&m_boxes);
        m_form = std::make_unique<frmMain>(*m_port, m_profile, m_dir.path());
        m_form->Load();
        QElapsedTimer waited;
        waited.start();
        while (!m_form->isVisible() && waited.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::processEvents();
        log = m_form->findChild<LogTextBox*>(QStringLiteral("txtDataReceived"));
        clear = m_form->findChild<QPushButton*>(QStringLiteral("cmdClearText"));
    }
    ~Window()
    {
        m_form.reset();
        gmCommsModule::usePortSystem(nullptr);
        gmOstrelGlobal::useMessageBoxes(nullptr);
    }
    bool ok() const { return log && clear && m_port->IsOpen().value; }
    int boxes() const { return int(m_boxes.shown.size()); }

    LogTextBox* log = nullptr;
    QPushButton* clear = nullptr;

private:
    QTemporaryDir m_dir;
    PortsProfile m_profile;
    FakeMessageBoxes m_boxes;
    std::unique_ptr<platform::PortMap> m_map;
    std::unique_ptr<platform::SerialPortSystem> m_ports;
    std::unique_ptr<platform::QtSerialPort> m_port;
    std::unique_ptr<frmMain> m_form;
};

// Frequency broadcasts as a transceiver sends them, the dial moving 10 Hz a frame.
QByteArray broadcasts(qsizetype frames, quint64 hz)
{
    QByteArray bytes;
    bytes.reserve(frames * 11);
    for (qsizetype i = 0; i < frames; ++i, hz += 10) {
        bytes.append("\xFE\xFE\x00\x52\x00", 5);
        quint64 digits = hz;
        for (int pair = 0; pair < 5; ++pair, digits /= 100)
            bytes.append(char((digits % 10) | ((digits / 10 % 10) << 4)));
        bytes.append('\xFD');
    }
    return bytes;
}

// The operator's click through the X server itself (XTest), from a connection of its own, so
// it waits behind whatever the window's X events wait behind. Loaded at run time: the
// libraries come with any X session, their headers need not be installed.
class XTestClicker
{
public:
    XTestClicker()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            return;
        m_x11 = ::dlopen("libX11.so.6", RTLD_NOW);
        m_xtst = ::dlopen("libXtst.so.6", RTLD_NOW);
        if (!m_x11 || !m_xtst)
            return;
        m_open = reinterpret_cast<void* (*)(const char*)>(::dlsym(m_x11, "XOpenDisplay"));
        m_close = reinterpret_cast<int (*)(void*)>(::dlsym(m_x11, "XCloseDisplay"));
        m_flush = reinterpret_cast<int (*)(void*)>(::dlsym(m_x11, "XFlush"));
        m_motion = reinterpret_cast<int (*)(void*, int, int, int, unsigned long)>(
            ::dlsym(m_xtst, "XTestFakeMotionEvent"));
        m_button = reinterpret_cast<int (*)(void*, unsigned, int, unsigned long)>(
            ::dlsym(m_xtst, "XTestFakeButtonEvent"));
        if (m_open && m_close && m_flush && m_motion && m_button)
            m_display = m_open(nullptr);
    }
    ~XTestClicker()
    {
        if (m_display)
            m_close(m_display);
    }
    bool ok() const { return m_display != nullptr; }
    /// Presses and releases the left button at (x, y) on the screen.
    void click(QPoint at) const
    {
        m_motion(m_display, -1, at.x(), at.y(), 0);
        m_button(m_display, 1, 1, 0);
        m_button(m_display, 1, 0, 0);
        m_flush(m_display);
    }

private:
    void* m_x11 = nullptr;
    void* m_xtst = nullptr;
    void* m_display = nullptr;
    void* (*m_open)(const char*) = nullptr;
    int (*m_close)(void*) = nullptr;
    int (*m_flush)(void*) = nullptr;
    int (*m_motion)(void*, int, int, int, unsigned long) = nullptr;
    int (*m_button)(void*, unsigned, int, unsigned long) = nullptr;
};

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[size_t(p * double(values.size() - 1))];
}

// 32 MB written as fast as the line takes them. Meanwhile another thread clicks Clear every
// 20 ms: under X a real click through the X server (XTest; run it with xvfb-run and
// QT_QPA_PLATFORM=xcb), offscreen a click queued as the window system queues input. The
// time from the click until Clear has answered it is its answer time.
void Intake(benchmark::State& state)
{
    Line line;
    Window window(line);
    if (!window.ok()) {
        state.SkipWithError("the window did not open its port");
        return;
    }
    constexpr qsizetype kFrames = 32 * 1024 * 1024 / 11;
    const QByteArray data = broadcasts(kFrames, 7'000'000);
    // Sent once the clicks have stopped, so no click can clear it: the end of the run.
    const QByteArray marker = broadcasts(1, 9'999'999);
    const QString markerText = gmCommsTxt::BytesToHex(marker, true);
    std::vector<double> answerMs;
    std::mutex answerLock;
    const XTestClicker xtest;
    int lost = 0;
    const QPoint clearAt = window.clear->mapToGlobal(window.clear->rect().center());
    // Under X each click is answered by Clear's own signal, when the press and release
    // have come through the server and the event loop.
    std::atomic<qint64> postedNs{0};
    const auto sinceEpochNs = [] {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
            .count();
    };
    std::atomic<int> clicksPending{0};
    if (xtest.ok())
        QObject::connect(window.clear, &QPushButton::clicked, window.clear, [&] {
            const std::lock_guard<std::mutex> hold(answerLock);
            answerMs.push_back(double(sinceEpochNs() - postedNs) / 1e6);
            --clicksPending;
        });
    for (auto _ : state) {
        std::atomic<bool> written{false};
        std::atomic<bool> failed{false};
        std::atomic<bool> clicksDone{false};
        clicksPending = 0;
        std::atomic<qint64> clicksDoneNs{0};
        bool markerSent = false;
        const auto started = Clock::now();
        std::thread writer([&] {
            failed = !line.writeAll(data.constData(), data.size());
            written = true;
        });
        std::thread clicker([&] {
            while (!written) {
                if (xtest.ok()) {
                    // One at a time: the next waits for this one's answer.
                    if (clicksPending == 0) {
                        postedNs = sinceEpochNs();
                        ++clicksPending;
                        xtest.click(clearAt);
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    continue;
                }
                const auto posted = Clock::now();
                ++clicksPending;
                QMetaObject::invokeMethod(
                    window.clear,
                    [&, posted] {
                        window.clear->click();
                        const std::chrono::duration<double, std::milli> took =
                            Clock::now() - posted;
                        const std::lock_guard<std::mutex> hold(answerLock);
                        answerMs.push_back(took.count());
                        --clicksPending;
                    },
                    Qt::QueuedConnection);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            clicksDoneNs = sinceEpochNs();
            clicksDone = true;
        });
        // Until the marker is in the log: every byte before it has been taken in.
        QEventLoop loop;
        QTimer check;
        QObject::connect(&check, &QTimer::timeout, &loop, [&] {
            // An X click that never reached Clear is given up after a second.
            const bool lastAnswered =
                clicksPending == 0 || (clicksDone && sinceEpochNs() - clicksDoneNs > 1000000000);
            if (!markerSent && clicksDone && lastAnswered) {
                lost += clicksPending;
                markerSent = true;
                failed = failed || !line.writeAll(marker.constData(), marker.size());
            }
            if (failed || (markerSent && window.log->text().endsWith(markerText)))
                loop.quit();
        });
        check.start(5);
        loop.exec();
        const std::chrono::duration<double> seconds = Clock::now() - started;
        writer.join();
        clicker.join();
        QCoreApplication::processEvents();
        state.SetIterationTime(seconds.count());
        if (failed)
            state.SkipWithError("writing to the line failed");
    }
    state.SetBytesProcessed(state.iterations() * data.size());
    const std::lock_guard<std::mutex> hold(answerLock);
    state.counters["clicks"] = double(answerMs.size());
    state.counters["click_median_ms"] = percentile(answerMs, 0.5);
    state.counters["click_p99_ms"] = percentile(answerMs, 0.99);
    state.counters["click_max_ms"] = percentile(answerMs, 1.0);
    state.counters["boxes"] = window.boxes();
    state.counters["xtest"] = xtest.ok() ? 1 : 0;
    state.counters["clicks_lost"] = lost;
}

// Notes when the log has finished painting its rows: the paint event is passed on from
// here, so the clock stops once the rows are drawn into the window's backing store.
class PaintWatch : public QObject
{
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Paint || !armed || m_forwarding)
            return false;
        m_forwarding = true;
        QCoreApplication::sendEvent(watched, event);
        m_forwarding = false;
        painted = Clock::now();
        armed = false;
        return true;
    }
    bool armed = false;
    Clock::time_point painted;

private:
    bool m_forwarding = false;
};

// One reply frame written to the idle line, until the log has painted the row it went
// into. Replies come apart from each other, so each one finds the line quiet.
void ReplyToPaint(benchmark::State& state)
{
    Line line;
    Window window(line);
    if (!window.ok()) {
        state.SkipWithError("the window did not open its port");
        return;
    }
    PaintWatch watch;
    window.log->viewport()->installEventFilter(&watch);
    const QByteArray replies = broadcasts(4096, 14'074'000);
    std::vector<double> latencyMs;
    qsizetype next = 0;
    for (auto _ : state) {
        const QByteArray reply = replies.mid(11 * (next++ % 4096), 11);
        const qsizetype before = window.log->textLength();
        const auto written = Clock::now();
        if (!line.writeAll(reply.constData(), reply.size())) {
            state.SkipWithError("writing to the line failed");
            break;
        }
        // Armed once the text is in, so only a paint that can show it counts.
        while (window.log->textLength() == before &&
               Clock::now() - written < std::chrono::seconds(5))
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        watch.armed = true;
        while (watch.armed && Clock::now() - written < std::chrono::seconds(5))
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (watch.armed) {
            state.SkipWithError("the reply was not painted within 5 s");
            break;
        }
        const std::chrono::duration<double> took = watch.painted - written;
        state.SetIterationTime(took.count());
        latencyMs.push_back(took.count() * 1000);
        // The gap between two replies, outside the time measured.
        QElapsedTimer gap;
        gap.start();
        while (gap.elapsed() < 30)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    state.counters["log_width"] = window.log->width();
    state.counters["log_height"] = window.log->height();
    state.counters["median_ms"] = percentile(latencyMs, 0.5);
    state.counters["p99_ms"] = percentile(latencyMs, 0.99);
    state.counters["max_ms"] = percentile(latencyMs, 1.0);
    state.counters["boxes"] = window.boxes();
}

} // namespace

BENCHMARK(Intake)
    ->Name("Receive/Intake")
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(ReplyToPaint)
    ->Name("Receive/ReplyToPaint")
    ->Iterations(300)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
