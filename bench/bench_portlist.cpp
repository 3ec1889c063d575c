// SPDX-License-Identifier: GPL-3.0-or-later
// FillPortList as the window runs it at start-up, and refillPortList as it runs each time
// the operator opens the list: up to 16 ports probed through the real port checks, with
// pseudo-terminals pinned in "Ports" and a FIFO that would block an open.
#include "comms/gmCommsModule.h"
#include "platform/Profile.h"
#include "platform/serial/PortMap.h"
#include "platform/serial/QtSerialPort.h"
#include "platform/serial/SerialPortSystem.h"
#include "support/CrowdedHolder.h"
#include "support/FakeListBox.h"
#include "support/FakeMessageBoxes.h"
#include "support/FakeProfile.h"
#include "support/PtyPair.h"
#include "ui/gmOstrelGlobal.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <memory>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace {

/// Six pseudo-terminals (three socat pairs) pinned as COM1 to COM6 and a FIFO as COM7.
class PinnedPorts
{
public:
    PinnedPorts()
    {
        for (int i = 0; i < 3; ++i) {
            const QString a = m_dir.filePath(QStringLiteral("a%1").arg(i));
            const QString b = m_dir.filePath(QStringLiteral("b%1").arg(i));
            auto pair = std::make_unique<PtyPair>(a, b);
            pair->start();
            profile.ports.insert(QStringLiteral("COM%1").arg(2 * i + 1), a);
            profile.ports.insert(QStringLiteral("COM%1").arg(2 * i + 2), b);
            m_pairs.push_back(std::move(pair));
        }
        const QString fifo = m_dir.filePath(QStringLiteral("fifo"));
        ::mkfifo(QFile::encodeName(fifo).constData(), 0666);
        profile.ports.insert(QStringLiteral("COM7"), fifo);
        gmOstrelGlobal::useMessageBoxes(&m_boxes);
    }
    ~PinnedPorts()
    {
        gmCommsModule::usePortSystem(nullptr);
        gmOstrelGlobal::useMessageBoxes(nullptr);
    }

    PortsProfile profile;

private:
    QTemporaryDir m_dir;
    std::vector<std::unique_ptr<PtyPair>> m_pairs;
    FakeMessageBoxes m_boxes;
};

void FillPortList(benchmark::State& state)
{
    // beside:1 as start-up does it, the look at the processes started with the device
    // listing; beside:0 the two one after the other, as start-up did before.
    const bool beside = state.range(0) != 0;
    PinnedPorts pinned;
    qsizetype offered = 0;
    for (auto _ : state) {
        // The device list built and a fresh port system each time, as at start-up: no scan
        // left over from before.
        std::unique_ptr<platform::PortMap> map;
        std::unique_ptr<platform::SerialPortSystem> ports;
        if (beside) {
            map = std::make_unique<platform::PortMap>(pinned.profile, QStringLiteral("Ostrel.ini"),
                                                      QList<platform::SerialDevice>{});
            ports = std::make_unique<platform::SerialPortSystem>(*map);
            ports->refresh();
        } else {
            map = std::make_unique<platform::PortMap>(pinned.profile, QStringLiteral("Ostrel.ini"));
            ports = std::make_unique<platform::SerialPortSystem>(*map);
        }
        gmCommsModule::usePortSystem(ports.get());
        FakeListBox list;
        gmCommsModule::FillPortList(list);
        offered = list.count();
        benchmark::DoNotOptimize(offered);
    }
    state.counters["ports offered"] = double(offered);
}
BENCHMARK(FillPortList)->ArgName("beside")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void refillPortList(benchmark::State& state)
{
    // The program's own port open on COM1; the system's device list is read each time.
    PinnedPorts pinned;
    platform::PortMap map(pinned.profile, QStringLiteral("Ostrel.ini"));
    platform::SerialPortSystem ports(map);
    gmCommsModule::usePortSystem(&ports);
    platform::QtSerialPort port(map);
    if (port.SetIsOpen(true)) {
        state.SkipWithError("COM1 does not open");
        return;
    }
    FakeListBox list;
    gmCommsModule::FillPortList(list);
    for (auto _ : state) {
        gmCommsModule::refillPortList(list, port);
        benchmark::DoNotOptimize(list.count());
    }
    state.counters["ports offered"] = double(list.count());
}

BENCHMARK(refillPortList)->Unit(benchmark::kMillisecond);

/// A lock folder of its own, with `count` empty files whose names look like a path's lock
/// name and cost a look per "_" to anything that reads them as one.
QString craftedLockFolder(QTemporaryDir& dir, int count)
{
    const QString folder = dir.filePath(QStringLiteral("lock%1").arg(count));
    QDir().mkpath(folder);
    const QString stem = QStringLiteral("LCK..a") + QString(QStringLiteral("_a")).repeated(60);
    for (int i = 0; i < count; ++i) {
        QFile file(folder + QLatin1Char('/') + stem + QStringLiteral("_%1").arg(i));
        file.open(QIODevice::WriteOnly);
    }
    return folder;
}

void refillWithCraftedLockNames(benchmark::State& state)
{
    // The list's refill with 20,000 crafted names in the lock folder, against the same
    // refill on an empty one in the same run: the ratio is what the folder's size costs.
    PinnedPorts pinned;
    QTemporaryDir dir;
    const QString empty = craftedLockFolder(dir, 0);
    const QString crafted = craftedLockFolder(dir, int(state.range(0)));
    platform::PortMap map(pinned.profile, QStringLiteral("Ostrel.ini"));
    platform::QtSerialPort port(map, {empty});
    if (port.SetIsOpen(true)) {
        state.SkipWithError("COM1 does not open");
        return;
    }
    platform::SerialPortSystem onEmpty(map, {empty});
    platform::SerialPortSystem onCrafted(map, {crafted});
    FakeListBox list;
    double emptyMs = 0;
    double craftedMs = 0;
    QElapsedTimer timer;
    for (auto _ : state) {
        for (auto [ports, total] : {std::pair{&onEmpty, &emptyMs}, {&onCrafted, &craftedMs}}) {
            gmCommsModule::usePortSystem(ports);
            timer.start();
            gmCommsModule::refillPortList(list, port);
            *total += double(timer.nsecsElapsed()) / 1e6;
        }
        benchmark::DoNotOptimize(list.count());
    }
    const double runs = double(state.iterations());
    state.counters["empty folder ms"] = emptyMs / runs;
    state.counters["crafted folder ms"] = craftedMs / runs;
    state.counters["ratio"] = emptyMs > 0 ? craftedMs / emptyMs : 0;
}
BENCHMARK(refillWithCraftedLockNames)->Arg(20000)->Unit(benchmark::kMillisecond);

void refillWithCrowdedProcesses(benchmark::State& state)
{
    // Another program holds COM2 among a crowd of open files (as root, past the usual
    // limit). The list's refill on the window's thread against the same refill without the
    // crowd, in the same run: it returns before the look through the crowd, which goes on
    // beside it; the waited-for fill (as before) and the time until the list is complete
    // are given for comparison.
    PinnedPorts pinned;
    platform::PortMap map(pinned.profile, QStringLiteral("Ostrel.ini"));
    platform::QtSerialPort port(map);
    if (port.SetIsOpen(true)) {
        state.SkipWithError("COM1 does not open");
        return;
    }
    platform::SerialPortSystem ports(map);
    gmCommsModule::usePortSystem(&ports);
    FakeListBox list;
    gmCommsModule::FillPortList(list);
    // What the refill offers: COM1 is the benchmark's own (its lock keeps it out of a
    // plain fill), COM2 the crowd's.
    const QStringList offered = [&] {
        QStringList items = list.items;
        items.removeAll(QStringLiteral("2"));
        if (!items.contains(QStringLiteral("1")))
            items.prepend(QStringLiteral("1"));
        return items;
    }();
    QElapsedTimer timer;
    struct Times
    {
        double refill = 0;
        double complete = 0;
        double waited = 0;
    };
    auto measure = [&](Times& times) {
        timer.start();
        gmCommsModule::refillPortList(list, port);
        times.refill += double(timer.nsecsElapsed()) / 1e6;
        while (list.items != offered)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        times.complete += double(timer.nsecsElapsed()) / 1e6;
        // Refreshed and filled waiting for the look, as the refill did before.
        FakeListBox waited;
        timer.start();
        ports.refresh();
        gmCommsModule::FillPortList(waited);
        times.waited += double(timer.nsecsElapsed()) / 1e6;
    };
    Times empty;
    Times crowded;
    qint64 held = 0;
    for (auto _ : state) {
        {
            const CrowdedHolder holder(map.device(2), 0);
            measure(empty);
        }
        // As many programs as it takes, each up to its limit of open files.
        std::vector<std::unique_ptr<CrowdedHolder>> crowd;
        held = 0;
        while (held < state.range(0)) {
            crowd.push_back(std::make_unique<CrowdedHolder>(
                crowd.empty() ? map.device(2) : QString(), int(state.range(0) - held)));
            if (crowd.back()->held() <= 0)
                break;
            held += crowd.back()->held();
        }
        state.counters["programs"] = double(crowd.size());
        measure(crowded);
    }
    const double runs = double(state.iterations());
    state.counters["descriptors held"] = double(held);
    state.counters["refill ms"] = crowded.refill / runs;
    state.counters["empty refill ms"] = empty.refill / runs;
    state.counters["refill ratio"] = crowded.refill / empty.refill;
    state.counters["complete ms"] = crowded.complete / runs;
    state.counters["waited ms"] = crowded.waited / runs;
    state.counters["empty waited ms"] = empty.waited / runs;
    state.counters["waited ratio"] = crowded.waited / empty.waited;
}
BENCHMARK(refillWithCrowdedProcesses)->Arg(1000000)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
