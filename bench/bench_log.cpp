// SPDX-License-Identifier: GPL-3.0-or-later
// The receive path into the received-data log: each event's bytes become spaced hex text
// and go through AppendText into a shown box that stands at its size cap, with the event
// loop run after every append so that the repaints it does are paid for. The same runs on
// a stock QPlainTextEdit show what the log box is for: once driven as a text box is (its
// own cursor moved, then kept in view) and once the lean way (a cursor of its own inserting
// at the end, the scroll bar set to its end directly).
#include "comms/gmCommsModule.h"
#include "comms/gmCommsTxt.h"
#include "platform/TextBox.h"
#include "support/FakeMessageBoxes.h"
#include "support/FakePortSystem.h"
#include "support/FakeProfile.h"
#include "support/FakeSerialPort.h"
#include "ui/AccessibilityListener.h"
#include "ui/LogTextBox.h"
#include "ui/frmMain.h"
#include "ui/gmOstrelGlobal.h"

#include <QAccessible>
#include <QAccessibleTextInterface>
#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <ctime>
#include <memory>

namespace {

constexpr qsizetype kCap = 65536;

// The log's size in the real window, as this screen and font lay it out (396 x 174 here).
QSize windowLogSize()
{
    static const QSize size = [] {
        QTemporaryDir dir;
        FakeSerialPort port;
        FakePortSystem ports;
        FakeMessageBoxes boxes;
        PortsProfile profile;
        gmCommsModule::usePortSystem(&ports);
        gmOstrelGlobal::useMessageBoxes(&boxes);
        QSize found;
        {
            frmMain form(port, profile, dir.path());
            form.Load();
            QCoreApplication::processEvents();
            if (const auto* log = form.findChild<LogTextBox*>(QStringLiteral("txtDataReceived")))
                found = log->size();
        }
        gmCommsModule::usePortSystem(nullptr);
        gmOstrelGlobal::useMessageBoxes(nullptr);
        return found;
    }();
    return size;
}

// The stock box behind the same interface, done the way a text box would do it.
class PlainTextEditBox : public platform::TextBox
{
public:
    PlainTextEditBox()
    {
        m_edit.setReadOnly(true);
        m_edit.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        m_edit.resize(windowLogSize());
    }
    QWidget* widget() { return &m_edit; }

    bool isVisible() const override { return m_edit.isVisible(); }
    qsizetype textLength() const override { return m_edit.document()->characterCount() - 1; }
    QString text() const override { return m_edit.toPlainText(); }
    void setText(const QString& text) override { m_edit.setPlainText(text); }
    void keepLast(qsizetype count) override
    {
        QTextCursor cursor(m_edit.document());
        cursor.setPosition(int(textLength() - count), QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
    void setCursorPosition(qsizetype position) override
    {
        QTextCursor cursor = m_edit.textCursor();
        cursor.setPosition(int(position));
        m_edit.setTextCursor(cursor);
    }
    void insertText(const QString& text) override { m_edit.insertPlainText(text); }
    void ensureCursorVisible() override { m_edit.ensureCursorVisible(); }

protected:
    QPlainTextEdit m_edit;
};

// The same box appended the lean way: the edit's own cursor and selection stay put.
class LeanPlainTextEditBox : public PlainTextEditBox
{
public:
    void setCursorPosition(qsizetype) override {}
    void insertText(const QString& text) override
    {
        QTextCursor end(m_edit.document());
        end.movePosition(QTextCursor::End);
        end.insertText(text);
    }
    void ensureCursorVisible() override
    {
        QScrollBar* bar = m_edit.verticalScrollBar();
        bar->setValue(bar->maximum());
    }
};

struct LogBox
{
    LogBox() { box.resize(windowLogSize()); }
    QWidget* widget() { return &box; }
    LogTextBox box;
};

template <typename Edit> struct StockBoxOf
{
    QWidget* widget() { return box.widget(); }
    Edit box;
};
using StockBox = StockBoxOf<PlainTextEditBox>;
using LeanStockBox = StockBoxOf<LeanPlainTextEditBox>;

// Received bytes: with an end-of-message byte (FD) closing every 16 bytes, or with none.
QByteArray stream(bool lineBreaks)
{
    QByteArray bytes(1 << 20, Qt::Uninitialized);
    quint32 x = 2463534242u;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        quint8 b = quint8(x);
        if (b == 0xFD)
            b = 0xFC;
        if (lineBreaks && i % 16 == 15)
            b = 0xFD;
        bytes[i] = char(b);
    }
    return bytes;
}

template <typename Box> void showAtCap(Box& b, const QByteArray& data)
{
    // Just under the cap, so the run cuts within its first thousand characters.
    b.box.setText(gmCommsTxt::BytesToHex(data.left(kCap / 3 + 1), true).right(kCap - 1));
    b.widget()->show();
    QCoreApplication::processEvents();
    b.box.setCursorPosition(b.box.textLength());
}

// Each iteration one event of `eventBytes` from the stream, then the event loop.
void receive(benchmark::State& state, platform::TextBox& box, const QByteArray& data,
             qsizetype eventBytes)
{
    qsizetype at = 0;
    for (auto _ : state) {
        if (at + eventBytes > data.size())
            at = 0;
        gmCommsTxt::AppendText(box, gmCommsTxt::BytesToHex(data.mid(at, eventBytes), true));
        at += eventBytes;
        QCoreApplication::processEvents();
    }
    state.SetBytesProcessed(state.iterations() * eventBytes);
}

template <typename Box> void BM_Receive(benchmark::State& state)
{
    const qsizetype eventBytes = state.range(0);
    const bool lineBreaks = state.range(1) != 0;
    const QByteArray data = stream(lineBreaks);
    Box b;
    showAtCap(b, data);
    receive(state, b.box, data, eventBytes);
    state.counters["length"] = double(b.box.textLength());
    state.counters["width"] = b.widget()->width();
    state.counters["height"] = b.widget()->height();
}

// One full repaint of the visible rows at the cap, as a frame does it. In the stream case
// a view's worth of lines never shown before comes in before each repaint (untimed), as at
// 1,440 B/s and more between two frames: no row's shaped text can be reused.
template <typename Box> void BM_Paint(benchmark::State& state)
{
    const QByteArray data = stream(state.range(0) != 0);
    const bool streaming = state.range(1) != 0;
    Box b;
    showAtCap(b, data);
    auto* area = static_cast<QAbstractScrollArea*>(b.widget());
    const int rows = area->viewport()->height() / std::max(1, area->fontMetrics().height()) + 1;
    qsizetype at = kCap / 3 + 1;
    for (auto _ : state) {
        if (streaming) {
            state.PauseTiming();
            for (int i = 0; i < rows; ++i, at += 16) {
                if (at + 16 > data.size())
                    at = 0;
                gmCommsTxt::AppendText(b.box, gmCommsTxt::BytesToHex(data.mid(at, 16), true));
            }
            state.ResumeTiming();
        }
        area->viewport()->repaint();
    }
}

void paintArgs(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"breaks", "stream"})->Args({1, 0})->Args({0, 0});
}

// A fixed count: what comes in between the frames takes far longer than the frame.
void streamPaintArgs(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"breaks", "stream"})->Args({1, 1})->Iterations(300);
}

// Counts the viewport's paints.
class PaintCounter : public QObject
{
public:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++count;
        return false;
    }
    int count = 0;
};

double processCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// 1,440 bytes a second for three seconds, as the serial control delivers them while bytes
// keep coming: one read of what came every 100 ms (its gathering interval), one event each.
// The CPU time the process takes over the wall time; rate 0 is the timer alone, the
// harness's own share.
template <typename Box> void BM_Paced(benchmark::State& state)
{
    const int rate = int(state.range(0));
    const bool lineBreaks = state.range(1) != 0;
    const QByteArray data = stream(lineBreaks);
    Box b;
    showAtCap(b, data);

    PaintCounter paints;
    static_cast<QAbstractScrollArea*>(b.widget())->viewport()->installEventFilter(&paints);
    for (auto _ : state) {
        QElapsedTimer wall;
        qint64 sent = 0;
        qint64 events = 0;
        qint64 appendNs = 0;
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        QEventLoop loop;
        QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
            const qint64 due = wall.elapsed() * rate / 1000;
            QElapsedTimer inAppend;
            inAppend.start();
            if (due > sent) {
                gmCommsTxt::AppendText(
                    b.box, gmCommsTxt::BytesToHex(data.mid(sent % data.size(), due - sent), true));
                sent = due;
                ++events;
            }
            appendNs += inAppend.nsecsElapsed();
            if (wall.elapsed() >= 3000)
                loop.quit();
        });
        const double cpu0 = processCpuSeconds();
        wall.start();
        tick.start(100);
        loop.exec();
        const double seconds = double(wall.elapsed()) / 1000;
        state.SetIterationTime(seconds);
        state.counters["cpu_percent"] = 100 * (processCpuSeconds() - cpu0) / seconds;
        state.counters["events"] = double(events);
        state.counters["bytes"] = double(sent);
        state.counters["append_percent"] = 100 * double(appendNs) * 1e-9 / seconds;
        state.counters["paints_per_s"] = paints.count / seconds;
    }
}

// The receive path with assistive technology listening: every announcement is read back
// through the box's accessible text, as the accessibility bridge does before it sends it.
qint64 g_announced = 0;

void readAnnouncement(QAccessibleEvent* event)
{
    QAccessibleInterface* iface = event->accessibleInterface();
    if (!iface || !iface->textInterface())
        return;
    if (event->type() != QAccessible::TextInserted)
        return;
    const auto* change = static_cast<QAccessibleTextInsertEvent*>(event);
    g_announced += iface->textInterface()
                       ->text(change->changePosition(),
                              change->changePosition() + int(change->textInserted().size()))
                       .size();
}

void BM_ReceiveListened(benchmark::State& state)
{
    AccessibilityListener::set([] { return true; }, readAnnouncement);
    g_announced = 0;
    const QByteArray data = stream(state.range(0) != 0);
    LogBox b;
    showAtCap(b, data);
    QElapsedTimer wall;
    wall.start();
    receive(state, b.box, data, 1);
    state.counters["announced_chars"] = double(g_announced);
    state.counters["wall_s"] = double(wall.elapsed()) / 1000;
    AccessibilityListener::set(nullptr, nullptr);
}

void receiveArgs(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"event_bytes", "breaks"});
    for (int breaks : {1, 0})
        for (int bytes : {1, 16, 1024})
            b->Args({bytes, breaks});
}

void pacedStockArgs(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"rate", "breaks"})
        ->Args({1440, 1})
        ->Args({1440, 0})
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
}

} // namespace

BENCHMARK(BM_Receive<LogBox>)->Name("Log/Receive")->Apply(receiveArgs);
BENCHMARK(BM_Receive<StockBox>)
    ->Name("Stock/Receive")
    ->ArgNames({"event_bytes", "breaks"})
    ->Args({1, 1})
    ->Args({16, 1})
    ->Args({1, 0})
    ->MinTime(2);
BENCHMARK(BM_Receive<LeanStockBox>)
    ->Name("Lean/Receive")
    ->ArgNames({"event_bytes", "breaks"})
    ->Args({1, 1})
    ->Args({16, 1})
    ->Args({1024, 1})
    ->Args({1, 0})
    ->Args({1024, 0})
    ->MinTime(2);

BENCHMARK(BM_ReceiveListened)
    ->Name("Log/ReceiveListened")
    ->ArgName("breaks")
    ->Arg(1)
    ->Arg(0)
    ->MinTime(3);
BENCHMARK(BM_Paint<LogBox>)->Name("Log/Paint")->Apply(paintArgs);
BENCHMARK(BM_Paint<LogBox>)->Name("Log/Paint")->Apply(streamPaintArgs);
BENCHMARK(BM_Paint<StockBox>)->Name("Stock/Paint")->Apply(paintArgs);
BENCHMARK(BM_Paint<StockBox>)->Name("Stock/Paint")->Apply(streamPaintArgs);
BENCHMARK(BM_Paint<LeanStockBox>)->Name("Lean/Paint")->Apply(paintArgs);
BENCHMARK(BM_Paced<LogBox>)
    ->Name("Log/Paced")
    ->ArgNames({"rate", "breaks"})
    ->Args({0, 1})
    ->Args({1440, 1})
    ->Args({1440, 0})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Paced<StockBox>)->Name("Stock/Paced")->Apply(pacedStockArgs);
BENCHMARK(BM_Paced<LeanStockBox>)->Name("Lean/Paced")->Apply(pacedStockArgs);
