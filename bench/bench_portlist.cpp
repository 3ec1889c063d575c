// FillPortList as the window runs it at start-up: up to 16 ports probed through the real
// port checks, with pseudo-terminals pinned in "Ports" and a FIFO that would block an open.
#include "comms/gmCommsModule.h"
#include "platform/PortMap.h"
#include "platform/Profile.h"
#include "platform/SerialPortSystem.h"
#include "support/FakeListBox.h"
#include "support/FakeMessageBoxes.h"
#include "support/FakeProfile.h"
#include "ui/gmOstrelGlobal.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>
#include <memory>
#include <sys/stat.h>
#include <vector>

namespace {

void FillPortList(benchmark::State& state)
{
    QTemporaryDir dir;
    PortsProfile profile;
    std::vector<std::unique_ptr<QProcess>> pairs;
    for (int i = 0; i < 3; ++i) {
        const QString a = dir.filePath(QStringLiteral("a%1").arg(i));
        const QString b = dir.filePath(QStringLiteral("b%1").arg(i));
        auto socat = std::make_unique<QProcess>();
        socat->start(QStringLiteral("socat"),
                     {"pty,raw,echo=0,link=" + a, "pty,raw,echo=0,link=" + b});
        for (int wait = 0; wait < 500 && !(QFileInfo::exists(a) && QFileInfo::exists(b)); ++wait)
            QThread::msleep(10);
        profile.ports.insert(QStringLiteral("COM%1").arg(2 * i + 1), a);
        profile.ports.insert(QStringLiteral("COM%1").arg(2 * i + 2), b);
        pairs.push_back(std::move(socat));
    }
    const QString fifo = dir.filePath(QStringLiteral("fifo"));
    ::mkfifo(QFile::encodeName(fifo).constData(), 0666);
    profile.ports.insert(QStringLiteral("COM7"), fifo);

    FakeMessageBoxes boxes;
    gmOstrelGlobal::UseMessageBoxes(&boxes);
    platform::PortMap map(profile, QStringLiteral("Ostrel.ini"));
    qsizetype offered = 0;
    for (auto _ : state) {
        // A fresh port system each time, as at start-up: no scan left over from before.
        platform::SerialPortSystem ports(map);
        gmCommsModule::UsePortSystem(&ports);
        FakeListBox list;
        gmCommsModule::FillPortList(list);
        offered = list.count();
        benchmark::DoNotOptimize(offered);
    }
    state.counters["ports offered"] = double(offered);
    gmCommsModule::UsePortSystem(nullptr);
    gmOstrelGlobal::UseMessageBoxes(nullptr);
    for (auto& socat : pairs) {
        socat->kill();
        socat->waitForFinished();
    }
}
BENCHMARK(FillPortList)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
