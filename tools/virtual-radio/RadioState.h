// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "CivFrameReader.h"

#include <QByteArray>
#include <QList>

#include <array>
#include <functional>
#include <optional>

namespace radio {

// Reads n little-endian BCD bytes (two digits each, least significant byte first).
// Returns nothing when a nibble is not a decimal digit.
std::optional<quint64> fromBcd(QByteArrayView bytes);
// Writes value as n little-endian BCD bytes; digits beyond 2n are dropped.
QByteArray toBcd(quint64 value, int n);

// Which radio the state behaves as. Both answer the same command set; they differ in
// address, in the modes they know and in the frequencies they take.
enum class Model
{
    Generic, // the README's radio at 52, modes 00 to 08
    Ic7300,  // an IC-7300 at 94: no WFM
};

// The model named on the command line ("generic", "ic7300"), or nothing.
std::optional<Model> modelNamed(QStringView name);
// The address a model answers at unless told otherwise.
quint8 defaultAddress(Model model);

// The state of a transceiver as seen over CI-V, and its answers to commands.
class RadioState
{
public:
    explicit RadioState(quint8 address, quint64 frequencyHz = 14'074'000,
                        Model model = Model::Generic);

    // What the radio sends on a frame: its reply, then the transceive frames of what the
    // frame changed (while transceive is on). Nothing when the frame is addressed to another
    // station, or is a transceive frame itself. Every other frame for this radio or for
    // broadcast gets a reply, FA when it is not understood.
    std::optional<QByteArray> answer(const CivFrame& frame);

    // The unsolicited transceive frame (command 00) announcing the current frequency.
    QByteArray transceiveFrame() const;

    quint8 address() const { return m_address; }
    quint64 frequency() const { return selected().frequency; }
    void setFrequency(quint64 hz) { selected().frequency = hz % kFrequencyLimit; }
    quint8 mode() const { return selected().mode; }
    quint8 filter() const { return selected().filter; }
    int sMeter() const;
    // CI-V transceive (menu item 1A 05 00 71): whether changes are broadcast.
    bool transceive() const { return m_transceive != 0; }
    void setTransceive(bool on) { m_transceive = on ? 1 : 0; }
    // Off after 18 00, it sends nothing and answers only power on (18 01). Clients send a
    // run of FE bytes first to wake a real radio; a reopened port may have flushed them, so
    // they are not counted.
    bool poweredOn() const { return m_powerOn; }

    static constexpr quint64 kFrequencyLimit = 10'000'000'000; // ten BCD digits
    static constexpr int kFrequencyBytes = 5;

private:
    struct Vfo
    {
        quint64 frequency = 0;
        quint8 mode = 0x01;   // USB
        quint8 dataMode = 0;  // 00 off, 01 on
        quint8 filter = 0x01; // FIL1
        int width = 34;       // passband as 1A 03 numbers it: 34 is 3.0 kHz in SSB
    };
    // Memory channels 1 to 99, then the scan edges P1 and P2 (08 01 00, 08 01 01).
    static constexpr int kChannels = 101;

    // What a command's handler makes of its data.
    struct Result
    {
        enum class Kind
        {
            Data,    // the reply is the command's bytes followed by `data`
            Ok,      // FB
            NotGood, // FA
            Silent,  // no reply (transceive frames)
        };
        Kind kind = Kind::NotGood;
        QByteArray data;
    };
    using Handler = std::function<Result(RadioState&, QByteArrayView data)>;
    // One row of the command set: the command and sub-command bytes it starts with, and
    // what it does with the bytes after them.
    struct Command
    {
        QByteArray prefix;
        Handler handler;
    };
    static const QList<Command>& commands();
    static const Command* commandFor(QByteArrayView body);

    // In memory mode the selected VFO is the channel's, tuned apart from what is stored.
    Vfo& selected() { return m_memoryMode ? m_channelVfo : m_vfos[m_selected]; }
    const Vfo& selected() const { return m_memoryMode ? m_channelVfo : m_vfos[m_selected]; }
    Vfo& unselected() { return m_vfos[1 - m_selected]; }
    // A blank memory channel's frequency and mode read as FF bytes, and cannot be set.
    bool blank(const Vfo& vfo) const { return &vfo == &m_channelVfo && m_memoryMode && !m_stored; }
    void selectChannel(int channel);
    bool knownMode(quint8 mode) const;
    // The IC-7300 refuses frequencies outside what it receives; the generic radio takes any.
    bool receives(quint64 hz) const;
    // A new mode or filter brings that filter's own passband; the mode keeps the filter.
    void setModeAndFilter(Vfo& vfo, quint8 mode, quint8 filter);
    // The filter a mode had last, FIL1 at first: what a mode set without a filter gets.
    quint8 filterOf(quint8 mode) const { return m_modeFilters[mode]; }
    // Queues the transceive frames of the selected VFO when it changed and transceive is on.
    void announce(const Vfo& before);

    QByteArray reply(quint8 to, QByteArrayView body) const;

    quint8 m_address;
    Model m_model;
    std::array<Vfo, 2> m_vfos;
    int m_selected = 0; // VFO A
    std::array<quint8, 9> m_modeFilters{1, 1, 1, 1, 1, 1, 1, 1, 1};
    std::array<std::optional<Vfo>, kChannels> m_memories;
    int m_channel = 0; // channel 1
    bool m_memoryMode = false;
    Vfo m_channelVfo;
    bool m_stored = false; // the selected channel holds something
    quint8 m_split = 0;
    quint8 m_transmit = 0;
    quint8 m_tuner = 0;         // 1C 01: 00 off, 01 on (02 tunes, then on)
    quint8 m_attenuator = 0x00; // 00 off, 20 for 20 dB
    quint8 m_tuningStep = 0x00; // 10: 00 off (1 Hz) to 08 25 kHz
    quint8 m_transceive = 0;
    quint8 m_beep = 1;
    quint8 m_cwSide = 0; // CW carrier on the lower side
    quint8 m_voxDelay = 0x02;
    quint8 m_screenSaver = 0x03;
    quint8 m_scope = 0x01;
    quint8 m_scopeData = 0x00;
    quint8 m_scopeHold = 0x00;
    quint8 m_ritOn = 0;
    quint8 m_xitOn = 0;
    int m_ritHz = 0; // -9999 to 9999, RIT and XIT alike
    bool m_powerOn = true;
    // Date and time as 1A 05 00 94 and 00 95 carry them; the clock keeps what was set.
    QByteArray m_date = QByteArray::fromHex("20260101");
    QByteArray m_time = QByteArray::fromHex("0000");
    // Levels (14 xx) and functions (16 xx) by sub-command; levels on the 0 to 255 scale.
    std::array<int, 0x18> m_levels{};
    std::array<quint8, 0x60> m_functions{};
    // The AGC time constant of 1A 04 for each AGC setting: 0.3 s, 2.0 s, 6.0 s in SSB.
    std::array<quint8, 3> m_agcTimes{0x03, 0x08, 0x13};
    int m_referenceAdjust = 128;
    int m_backlight = 128;
    QByteArray m_announcements;
};

} // namespace radio
