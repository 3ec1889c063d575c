// SPDX-License-Identifier: GPL-3.0-or-later
// Start-up's reads of the settings file: the 16 port pins of "Ports" and the four settings of
// "Command" through a new profile (as a new run has), from files of 1 MB and 20 MB whose two
// sections come last. "reads" counts the files opened per start-up: the file is parsed once.
#include "platform/IniProfile.h"
#include "settings/clsIniFile.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <fcntl.h>

namespace {

class CountingCalls : public platform::FileCalls
{
public:
    int open(const char* path, int flags, mode_t mode) override
    {
        ++opens;
        return FileCalls::open(path, flags, mode);
    }

    int opens = 0;
};

// A file of about `megabytes` MB: many sections of other programs, then ours.
QString makeFile(const QTemporaryDir& dir, int megabytes)
{
    const QString path = dir.filePath(QStringLiteral("Ostrel.ini"));
    QByteArray text;
    text.reserve(qsizetype(megabytes) << 20);
    for (int section = 0; text.size() < (qsizetype(megabytes) << 20); ++section) {
        text += "[Section" + QByteArray::number(section) + "]\r\n";
        for (int key = 0; key < 20; ++key)
            text += "Key" + QByteArray::number(key) + " = some value of this key\r\n";
        text += "; a comment line\r\n\r\n";
    }
    text += "[Command]\r\nComPort=3\r\nPortSpeed=4800\r\nRadio=94\r\nController=E0\r\n[Ports]\r\n";
    for (int n = 1; n <= 16; ++n)
        text += "COM" + QByteArray::number(n) + "=/dev/ttyUSB" + QByteArray::number(n) + "\r\n";
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        return {};
    return path;
}

void StartUpReads(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = makeFile(dir, int(state.range(0)));
    if (path.isEmpty()) {
        state.SkipWithError("cannot write the file");
        return;
    }
    int opens = 0;
    for (auto _ : state) {
        CountingCalls calls;
        platform::IniProfile profile(calls);
        clsIniFile settings(profile, dir.path());
        settings.Section(QStringLiteral("Command"));
        for (int n = 1; n <= 16; ++n)
            benchmark::DoNotOptimize(profile.ReadString(path, QStringLiteral("Ports"),
                                                        QStringLiteral("COM%1").arg(n), {}, 4096));
        benchmark::DoNotOptimize(settings.PortSpeed());
        benchmark::DoNotOptimize(settings.ComPort());
        benchmark::DoNotOptimize(settings.RadioAddress());
        benchmark::DoNotOptimize(settings.ControllerAddress());
        opens = calls.opens;
    }
    state.counters["reads"] = opens;
    state.SetBytesProcessed(int64_t(state.iterations()) * QFile(path).size());
}
BENCHMARK(StartUpReads)->Arg(1)->Arg(20)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
