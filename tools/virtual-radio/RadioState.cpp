// SPDX-License-Identifier: GPL-3.0-or-later
#include "RadioState.h"

#include "protocol/CivText.h"

#include <QDate>

#include <algorithm>
#include <array>
#include <initializer_list>

namespace radio {

namespace {

constexpr char kOk = char(0xFB);
constexpr char kNotGood = char(0xFA);
constexpr quint8 kAttenuatorOn = 0x20;
// What an IC-7300 receives: 30 kHz to 74.8 MHz.
constexpr quint64 kLowestHz = 30'000;
constexpr quint64 kHighestHz = 74'800'000;
// Sub-commands of 14 (levels) and 16 (functions) that other answers depend on.
constexpr quint8 kAfGain = 0x01;
constexpr quint8 kRfGain = 0x02;
constexpr quint8 kSquelch = 0x03;
constexpr quint8 kRfPower = 0x0A;
constexpr quint8 kPreamp = 0x02;
constexpr quint8 kAgc = 0x12;
constexpr quint8 kCompressor = 0x44;
// Five FF bytes: the frequency of a blank memory channel.
const QByteArray kBlankFrequency(5, char(0xFF));

QByteArray bytes(std::initializer_list<char> values)
{
    return QByteArray(values.begin(), qsizetype(values.size()));
}

// Levels and meters go as four BCD digits, most significant first, unlike frequencies.
QByteArray levelBytes(int value)
{
    const QByteArray low = toBcd(quint64(std::clamp(value, 0, 9999)), 2);
    return bytes({low[1], low[0]});
}

std::optional<int> levelFrom(QByteArrayView digits, int highest = 255)
{
    if (digits.size() != 2)
        return std::nullopt;
    const auto value = fromBcd(bytes({digits[1], digits[0]}));
    if (!value || *value > quint64(highest))
        return std::nullopt;
    return int(*value);
}

// One byte of two BCD digits, most significant first as the radio writes them, up to highest.
std::optional<int> digitsFrom(QByteArrayView byte, int lowest, int highest)
{
    const auto value = byte.size() == 1 ? fromBcd(byte) : std::nullopt;
    if (!value || int(*value) < lowest || int(*value) > highest)
        return std::nullopt;
    return int(*value);
}

// A date as 1A 05 00 94 carries it, YYYY MM DD in BCD, or a time as 00 95 does, HH MM.
bool validDate(QByteArrayView d)
{
    const auto century = digitsFrom(d.sliced(0, 1), 20, 20);
    const auto year = digitsFrom(d.sliced(1, 1), 0, 99);
    const auto month = digitsFrom(d.sliced(2, 1), 1, 12);
    const auto day = digitsFrom(d.sliced(3, 1), 1, 31);
    return century && year && month && day && QDate(2000 + *year, *month, *day).isValid();
}

bool validTime(QByteArrayView d)
{
    return digitsFrom(d.sliced(0, 1), 0, 23) && digitsFrom(d.sliced(1, 1), 0, 59);
}

bool oneOf(quint8 value, std::initializer_list<quint8> allowed)
{
    return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
}

bool knownFilter(quint8 filter)
{
    return filter >= 1 && filter <= 3;
}

// Modes that have a data variant on an IC-7300: SSB, AM and FM.
bool hasDataMode(quint8 mode)
{
    return mode <= 0x02 || mode == 0x05;
}

// The highest passband number of 1A 03 in a mode: 00 to 40 in SSB, CW and RTTY (50 Hz steps
// to 500 Hz, then 100 Hz steps to 3.6 kHz), 00 to 49 in AM (200 Hz steps to 10 kHz); FM's
// filters have fixed widths.
std::optional<int> widestPassband(quint8 mode)
{
    if (mode == 0x05 || mode == 0x06)
        return std::nullopt;
    return mode == 0x02 ? 49 : 40;
}

// The passband of each filter in a mode as the radio comes: SSB 3.0/2.4/1.8 kHz, CW 1.2 kHz/
// 500/250 Hz, RTTY 2.4 kHz/500/250 Hz, AM 9/6/3 kHz.
int filterPassband(quint8 mode, quint8 filter)
{
    const int index = std::clamp(int(filter), 1, 3) - 1;
    switch (mode) {
    case 0x02:
        return std::array{44, 29, 14}[index];
    case 0x03:
    case 0x07:
        return std::array{16, 9, 4}[index];
    case 0x04:
    case 0x08:
        return std::array{28, 9, 4}[index];
    default:
        return std::array{34, 28, 22}[index];
    }
}

} // namespace

std::optional<quint64> fromBcd(QByteArrayView bytes)
{
    quint64 value = 0;
    for (qsizetype i = bytes.size() - 1; i >= 0; --i) {
        const auto byte = quint8(bytes[i]);
        const int high = byte >> 4;
        const int low = byte & 0x0F;
        if (high > 9 || low > 9)
            return std::nullopt;
        value = value * 100 + quint64(high * 10 + low);
    }
    return value;
}

QByteArray toBcd(quint64 value, int n)
{
    QByteArray bytes;
    for (int i = 0; i < n; ++i) {
        const int pair = int(value % 100);
        value /= 100;
        bytes.append(char(((pair / 10) << 4) | (pair % 10)));
    }
    return bytes;
}

std::optional<Model> modelNamed(QStringView name)
{
    if (name == u"generic")
        return Model::Generic;
    if (name == u"ic7300")
        return Model::Ic7300;
    return std::nullopt;
}

quint8 defaultAddress(Model model)
{
    return model == Model::Ic7300 ? 0x94 : protocol::kDefaultRadioAddress;
}

RadioState::RadioState(quint8 address, quint64 frequencyHz, Model model)
    : m_address(address), m_model(model)
{
    m_vfos[0].frequency = frequencyHz % kFrequencyLimit;
    m_vfos[1].frequency = m_vfos[0].frequency;
    // Levels sit mid-scale (PBT centred, CW pitch 600 Hz), but for these.
    m_levels.fill(128);
    m_levels[kRfGain] = 255;
    m_levels[kSquelch] = 0;
    m_levels[kRfPower] = 255;
    m_functions[kAgc] = 0x02; // mid
}

void RadioState::selectChannel(int channel)
{
    m_channel = channel;
    m_stored = m_memories[channel].has_value();
    m_channelVfo = m_memories[channel].value_or(Vfo{});
}

void RadioState::setModeAndFilter(Vfo& vfo, quint8 mode, quint8 filter)
{
    if (vfo.mode != mode || vfo.filter != filter)
        vfo.width = filterPassband(mode, filter);
    vfo.mode = mode;
    vfo.filter = filter;
    m_modeFilters[mode] = filter;
}

bool RadioState::receives(quint64 hz) const
{
    return m_model != Model::Ic7300 || (hz >= kLowestHz && hz <= kHighestHz);
}

bool RadioState::knownMode(quint8 mode) const
{
    // LSB, USB, AM, CW, RTTY, FM, WFM, CW-R, RTTY-R; the IC-7300 has no WFM.
    return mode <= 0x08 && !(m_model == Model::Ic7300 && mode == 0x06);
}

int RadioState::sMeter() const
{
    if (m_transmit)
        return 0;
    // A steady S9 signal, through the preamp and attenuator; 0 to 120 is S0 to S9 (54 dB),
    // 120 to 241 another 60 dB.
    const int db = 10 * m_functions[kPreamp] - (m_attenuator == kAttenuatorOn ? 20 : 0);
    return db >= 0 ? std::min(120 + 2 * db, 241) : std::max(120 + db * 120 / 54, 0);
}

void RadioState::announce(const Vfo& before)
{
    if (!m_transceive || blank(selected()))
        return;
    const Vfo& now = selected();
    if (now.frequency != before.frequency)
        m_announcements += transceiveFrame();
    if (now.mode != before.mode || now.filter != before.filter)
        m_announcements += encodeFrame(kBroadcast, m_address,
                                       bytes({char(0x01), char(now.mode), char(now.filter)}));
}

const QList<RadioState::Command>& RadioState::commands()
{
    using K = Result::Kind;
    const auto data = [](QByteArray bytes) { return Result{K::Data, std::move(bytes)}; };
    const Result ok{K::Ok, {}};
    const Result notGood{K::NotGood, {}};

    // A frequency: read with no data, set with five BCD bytes (four for older radios).
    const auto frequency = [=](bool allowFour, auto vfo) {
        return [=](RadioState& r, QByteArrayView d) {
            Vfo& v = vfo(r);
            if (d.isEmpty())
                return data(r.blank(v) ? kBlankFrequency : toBcd(v.frequency, kFrequencyBytes));
            if (r.blank(v) ||
                (d.size() != kFrequencyBytes && !(allowFour && d.size() == kFrequencyBytes - 1)))
                return notGood;
            const auto hz = fromBcd(d);
            if (!hz || !r.receives(*hz))
                return notGood;
            const Vfo before = r.selected();
            v.frequency = *hz;
            r.announce(before);
            return ok;
        };
    };
    const auto selectedVfo = [](RadioState& r) -> Vfo& { return r.selected(); };
    const auto unselectedVfo = [](RadioState& r) -> Vfo& { return r.unselected(); };
    // Mode, data mode and filter of either VFO (25/26 style).
    const auto modeOf = [=](auto vfo) {
        return [=](RadioState& r, QByteArrayView d) {
            Vfo& v = vfo(r);
            if (d.isEmpty() && r.blank(v))
                return data(QByteArray(3, char(0xFF)));
            if (d.isEmpty())
                return data(bytes({char(v.mode), char(v.dataMode), char(v.filter)}));
            // Data mode and filter may be left out: data off, the mode's own filter.
            if (r.blank(v) || d.size() > 3 || !r.knownMode(quint8(d[0])))
                return notGood;
            const quint8 mode = quint8(d[0]);
            const quint8 dataMode = d.size() > 1 ? quint8(d[1]) : 0;
            const quint8 filter = d.size() > 2 ? quint8(d[2]) : r.filterOf(mode);
            if (!oneOf(dataMode, {0, 1}) || !knownFilter(filter) ||
                (dataMode && !hasDataMode(mode)))
                return notGood;
            const Vfo before = r.selected();
            r.setModeAndFilter(v, mode, filter);
            v.dataMode = dataMode;
            r.announce(before);
            return ok;
        };
    };
    // What a setting is kept in: a member, or a level or function by its sub-command.
    const auto member = [](auto RadioState::*field) {
        return [field](RadioState & r) -> auto&
        {
            return r.*field;
        };
    };
    const auto levelAt = [](quint8 sub) {
        return [sub](RadioState& r) -> int& { return r.m_levels[sub]; };
    };
    const auto functionAt = [](quint8 sub) {
        return [sub](RadioState& r) -> quint8& { return r.m_functions[sub]; };
    };
    // A setting of one byte out of a few values: read with no data, set with one.
    const auto choice = [=](auto field, std::initializer_list<quint8> values) {
        const QList<quint8> allowed(values);
        return [=](RadioState& r, QByteArrayView d) {
            quint8& value = field(r);
            if (d.isEmpty())
                return data(bytes({char(value)}));
            if (d.size() != 1 || !allowed.contains(quint8(d[0])))
                return notGood;
            value = quint8(d[0]);
            return ok;
        };
    };
    // A level from 0000 to 0255.
    const auto level = [=](auto field) {
        return [=](RadioState& r, QByteArrayView d) {
            int& value = field(r);
            if (d.isEmpty())
                return data(levelBytes(value));
            const auto set = levelFrom(d);
            if (!set)
                return notGood;
            value = *set;
            return ok;
        };
    };
    // A value of a fixed number of bytes, checked by valid: a date, a time.
    const auto fixed = [=](QByteArray RadioState::*field, qsizetype size,
                           bool (*valid)(QByteArrayView)) {
        return [=](RadioState& r, QByteArrayView d) {
            if (d.isEmpty())
                return data(r.*field);
            if (d.size() != size || !valid(d))
                return notGood;
            r.*field = d.toByteArray();
            return ok;
        };
    };
    const auto levelCommand = [=](quint8 sub) {
        return Command{bytes({char(0x14), char(sub)}), level(levelAt(sub))};
    };
    const auto functionCommand = [=](quint8 sub, std::initializer_list<quint8> values) {
        return Command{bytes({char(0x16), char(sub)}), choice(functionAt(sub), values)};
    };
    // A meter: read only.
    const auto meter = [=](std::function<int(const RadioState&)> reading) {
        return [=](RadioState& r, QByteArrayView d) {
            return d.isEmpty() ? data(levelBytes(reading(r))) : notGood;
        };
    };
    // An operation that takes no data, as 07's: false when the radio refuses it.
    const auto operation = [=](std::function<bool(RadioState&)> operate) {
        return [=](RadioState& r, QByteArrayView d) {
            if (!d.isEmpty())
                return notGood;
            const Vfo before = r.selected();
            if (!operate(r))
                return notGood;
            r.announce(before);
            return ok;
        };
    };
    // 07's VFO operations leave memory mode first.
    const auto vfoOperation = [=](std::function<void(RadioState&)> operate) {
        return operation([=](RadioState& r) {
            r.m_memoryMode = false;
            operate(r);
            return true;
        });
    };
    // Copying and exchanging the VFOs work in VFO mode only.
    const auto betweenVfos = [=](std::function<void(RadioState&)> operate) {
        return operation([=](RadioState& r) {
            if (r.m_memoryMode)
                return false;
            operate(r);
            return true;
        });
    };
    const auto refused = [=](RadioState&, QByteArrayView) { return notGood; };

    static const QList<Command> table{
        // Transceive frames from another radio on the bus: followed, never answered.
        {QByteArray::fromHex("00"),
         [](RadioState& r, QByteArrayView d) {
             if (const auto hz = fromBcd(d); hz && d.size() == kFrequencyBytes && r.receives(*hz))
                 r.selected().frequency = *hz;
             return Result{K::Silent, {}};
         }},
        {QByteArray::fromHex("01"),
         [](RadioState& r, QByteArrayView d) {
             // Without a filter it is FIL1.
             const quint8 filter = d.size() == 2 ? quint8(d[1]) : 0x01;
             if ((d.size() == 1 || d.size() == 2) && r.knownMode(quint8(d[0])) &&
                 knownFilter(filter))
                 r.setModeAndFilter(r.selected(), quint8(d[0]), filter);
             return Result{K::Silent, {}};
         }},
        {QByteArray::fromHex("02"),
         [=](RadioState&, QByteArrayView d) {
             return d.isEmpty() ? data(toBcd(kLowestHz, kFrequencyBytes) + char(0x2D) +
                                       toBcd(kHighestHz, kFrequencyBytes))
                                : notGood;
         }},
        // 03 reads and 05 sets, each without the other's data.
        {QByteArray::fromHex("03"),
         [=](RadioState& r, QByteArrayView d) {
             if (!d.isEmpty())
                 return notGood;
             return data(r.blank(r.selected()) ? kBlankFrequency
                                               : toBcd(r.frequency(), kFrequencyBytes));
         }},
        {QByteArray::fromHex("05"),
         [=](RadioState& r, QByteArrayView d) {
             return d.isEmpty() ? notGood : frequency(true, selectedVfo)(r, d);
         }},
        {QByteArray::fromHex("04"),
         [=](RadioState& r, QByteArrayView d) {
             if (!d.isEmpty())
                 return notGood;
             if (r.blank(r.selected()))
                 return data(QByteArray(2, char(0xFF)));
             return data(bytes({char(r.mode()), char(r.filter())}));
         }},
        {QByteArray::fromHex("06"),
         [=](RadioState& r, QByteArrayView d) {
             if (r.blank(r.selected()) || d.isEmpty() || d.size() > 2 ||
                 !r.knownMode(quint8(d[0])) || (d.size() == 2 && !knownFilter(quint8(d[1]))))
                 return notGood;
             const Vfo before = r.selected();
             Vfo& v = r.selected();
             // Without a filter the IC-7300 takes the mode's own; the generic radio keeps
             // the filter it has.
             const quint8 mode = quint8(d[0]);
             const quint8 kept = r.m_model == Model::Ic7300 ? r.filterOf(mode) : v.filter;
             r.setModeAndFilter(v, mode, d.size() == 2 ? quint8(d[1]) : kept);
             if (!hasDataMode(v.mode))
                 v.dataMode = 0;
             r.announce(before);
             return ok;
         }},
        // 07 alone: VFO mode, which it is always in.
        {QByteArray::fromHex("07"), vfoOperation([](RadioState&) {})},
        {QByteArray::fromHex("0700"), vfoOperation([](RadioState& r) { r.m_selected = 0; })},
        {QByteArray::fromHex("0701"), vfoOperation([](RadioState& r) { r.m_selected = 1; })},
        {QByteArray::fromHex("07A0"),
         betweenVfos([](RadioState& r) { r.unselected() = r.selected(); })},
        {QByteArray::fromHex("07B0"),
         betweenVfos([](RadioState& r) { std::swap(r.m_vfos[0], r.m_vfos[1]); })},
        // Main and sub: one receiver only.
        {QByteArray::fromHex("07D0"), refused},
        {QByteArray::fromHex("07D1"), refused},
        // Memory mode, alone or with a channel: 00 01 to 00 99, the scan edges 01 00 and 01 01.
        // A channel is selected in either mode; alone, 08 enters memory mode.
        {QByteArray::fromHex("08"),
         [=](RadioState& r, QByteArrayView d) {
             if (d.isEmpty()) {
                 const Vfo before = r.selected();
                 r.m_memoryMode = true;
                 r.selectChannel(r.m_channel);
                 r.announce(before);
                 return ok;
             }
             // One byte for channels 1 to 99 does, as Hamlib sends it.
             const auto number = d.size() == 2   ? fromBcd(bytes({d[1], d[0]}))
                                 : d.size() == 1 ? fromBcd(d)
                                                 : std::nullopt;
             if (!number || *number < 1 || *number > quint64(kChannels))
                 return notGood;
             const Vfo before = r.selected();
             r.selectChannel(int(*number) - 1);
             r.announce(before);
             return ok;
         }},
        // Memory write: what is shown goes into the selected channel.
        {QByteArray::fromHex("09"), operation([](RadioState& r) {
             r.m_memories[r.m_channel] = r.selected();
             r.selectChannel(r.m_channel);
             return true;
         })},
        // Memory to VFO: the channel into the VFO in use, which is then shown.
        {QByteArray::fromHex("0A"), operation([](RadioState& r) {
             if (!r.m_memories[r.m_channel])
                 return false;
             r.m_vfos[r.m_selected] = *r.m_memories[r.m_channel];
             r.m_memoryMode = false;
             return true;
         })},
        // Memory clear, in memory mode.
        {QByteArray::fromHex("0B"), operation([](RadioState& r) {
             if (!r.m_memoryMode)
                 return false;
             r.m_memories[r.m_channel].reset();
             r.selectChannel(r.m_channel);
             return true;
         })},
        {QByteArray::fromHex("0F"), choice(member(&RadioState::m_split), {0x00, 0x01})},
        // Tuning step: 00 off (1 Hz), 01 100 Hz, 02 1, 03 5, 04 9, 05 10, 06 12.5, 07 20, 08 25
        // kHz.
        {QByteArray::fromHex("10"),
         choice(member(&RadioState::m_tuningStep), {0, 1, 2, 3, 4, 5, 6, 7, 8})},
        {QByteArray::fromHex("11"),
         choice(member(&RadioState::m_attenuator), {0x00, kAttenuatorOn})},
        levelCommand(kAfGain),
        levelCommand(kRfGain),
        levelCommand(kSquelch),
        levelCommand(0x06), // noise reduction
        levelCommand(0x07), // twin PBT, inside
        levelCommand(0x08), // twin PBT, outside
        levelCommand(0x09), // CW pitch: 0000 is 300 Hz, 0255 900 Hz
        levelCommand(kRfPower),
        levelCommand(0x0B), // microphone gain
        levelCommand(0x0C), // key speed: 0000 is 6, 0255 48 words a minute
        levelCommand(0x0D), // manual notch position
        levelCommand(0x0E), // speech compressor
        levelCommand(0x0F), // break-in delay
        levelCommand(0x12), // noise blanker
        levelCommand(0x15), // monitor gain
        levelCommand(0x16), // VOX gain
        levelCommand(0x17), // anti-VOX gain
        // Squelch status: open while the signal is above the squelch level.
        {QByteArray::fromHex("1501"),
         [=](RadioState& r, QByteArrayView d) {
             const bool open = r.sMeter() >= r.m_levels[kSquelch];
             return d.isEmpty() ? data(bytes({char(open ? 1 : 0)})) : notGood;
         }},
        {QByteArray::fromHex("1502"), meter([](const RadioState& r) { return r.sMeter(); })},
        // Transmit meters read 0 while receiving. Power: 143 is 50 W, 213 is 100 W.
        {QByteArray::fromHex("1511"), meter([](const RadioState& r) {
             if (!r.m_transmit)
                 return 0;
             const int watts = r.m_levels[kRfPower] * 100 / 255;
             return watts <= 50 ? watts * 143 / 50 : 143 + (watts - 50) * 70 / 50;
         })},
        // SWR 1.2 (0 is 1.0, 48 is 1.5); ALC a third into its zone of 0 to 120.
        {QByteArray::fromHex("1512"),
         meter([](const RadioState& r) { return r.m_transmit ? 19 : 0; })},
        {QByteArray::fromHex("1513"),
         meter([](const RadioState& r) { return r.m_transmit ? 40 : 0; })},
        // Compression 7.5 dB (0130 is 15 dB) while transmitting with the compressor on.
        {QByteArray::fromHex("1514"), meter([](const RadioState& r) {
             return r.m_transmit && r.m_functions[kCompressor] ? 65 : 0;
         })},
        // Supply 14.0 V (0013 is 10 V, 0241 16 V), 13.5 V under the 15 A of transmitting.
        {QByteArray::fromHex("1515"),
         meter([](const RadioState& r) { return r.m_transmit ? 146 : 165; })},
        {QByteArray::fromHex("1516"),
         meter([](const RadioState& r) { return r.m_transmit ? 146 : 0; })},
        // The receiver never overflows on its steady S9.
        {QByteArray::fromHex("1507"),
         [=](RadioState&, QByteArrayView d) { return d.isEmpty() ? data(bytes({0})) : notGood; }},
        functionCommand(kPreamp, {0x00, 0x01, 0x02}),
        functionCommand(kAgc, {0x01, 0x02, 0x03}),
        functionCommand(0x22, {0x00, 0x01}), // noise blanker
        functionCommand(0x40, {0x00, 0x01}), // noise reduction
        functionCommand(0x41, {0x00, 0x01}), // automatic notch
        functionCommand(0x42, {0x00, 0x01}), // repeater tone
        functionCommand(0x43, {0x00, 0x01}), // tone squelch
        functionCommand(kCompressor, {0x00, 0x01}),
        functionCommand(0x45, {0x00, 0x01}),       // monitor
        functionCommand(0x46, {0x00, 0x01}),       // VOX
        functionCommand(0x47, {0x00, 0x01, 0x02}), // break-in: off, semi, full
        functionCommand(0x48, {0x00, 0x01}),       // manual notch
        functionCommand(0x4F, {0x00, 0x01}),       // twin peak filter
        functionCommand(0x50, {0x00, 0x01}),       // dial lock
        functionCommand(0x56, {0x00, 0x01}),       // filter shape: sharp, soft
        functionCommand(0x57, {0x00, 0x01, 0x02}), // manual notch width
        functionCommand(0x58, {0x00, 0x01, 0x02}), // SSB transmit bandwidth
        // Power off: answered, then silent (see answer()); power on while on changes nothing.
        {QByteArray::fromHex("1800"), operation([](RadioState& r) {
             r.m_powerOn = false;
             return true;
         })},
        {QByteArray::fromHex("1801"), operation([](RadioState&) { return true; })},
        {QByteArray::fromHex("1900"),
         [=](RadioState& r, QByteArrayView d) {
             return d.isEmpty() ? data(bytes({char(r.m_address)})) : notGood;
         }},
        // The passband of the selected VFO's filter, as two BCD digits.
        {QByteArray::fromHex("1A03"),
         [=](RadioState& r, QByteArrayView d) {
             Vfo& v = r.selected();
             const auto widest = widestPassband(v.mode);
             if (!widest || r.blank(v))
                 return notGood;
             if (d.isEmpty())
                 return data(toBcd(quint64(v.width), 1));
             const auto value = fromBcd(d);
             if (d.size() != 1 || !value || int(*value) > *widest)
                 return notGood;
             v.width = int(*value);
             return ok;
         }},
        // The AGC time constant of the AGC setting in use: 00 to 13 (0.1 to 6.0 s in SSB,
        // 0.3 to 8.0 s in AM); FM has none.
        {QByteArray::fromHex("1A04"),
         [=](RadioState& r, QByteArrayView d) {
             quint8& time = r.m_agcTimes[r.m_functions[kAgc] - 1];
             if (r.selected().mode == 0x05 || r.blank(r.selected()))
                 return notGood;
             if (d.isEmpty())
                 return data(bytes({char(time)}));
             if (!digitsFrom(d, 0, 13))
                 return notGood;
             time = quint8(d[0]);
             return ok;
         }},
        {QByteArray::fromHex("1A050023"), choice(member(&RadioState::m_beep), {0x00, 0x01})},
        // CW carrier side: 00 below the signal, 01 above.
        {QByteArray::fromHex("1A050053"), choice(member(&RadioState::m_cwSide), {0x00, 0x01})},
        // The reference oscillator's adjustment and the display's backlight.
        {QByteArray::fromHex("1A050058"), level(member(&RadioState::m_referenceAdjust))},
        {QByteArray::fromHex("1A050071"), choice(member(&RadioState::m_transceive), {0x00, 0x01})},
        {QByteArray::fromHex("1A050081"), level(member(&RadioState::m_backlight))},
        {QByteArray::fromHex("1A050094"), fixed(&RadioState::m_date, 4, validDate)},
        {QByteArray::fromHex("1A050095"), fixed(&RadioState::m_time, 2, validTime)},
        // Screen saver: 00 off, 01 15, 02 30, 03 60 minutes.
        {QByteArray::fromHex("1A050159"),
         choice(member(&RadioState::m_screenSaver), {0x00, 0x01, 0x02, 0x03})},
        // VOX delay: 00 to 20, tenths of a second.
        {QByteArray::fromHex("1A050191"),
         [=](RadioState& r, QByteArrayView d) {
             if (d.isEmpty())
                 return data(bytes({char(r.m_voxDelay)}));
             if (!digitsFrom(d, 0, 20))
                 return notGood;
             r.m_voxDelay = quint8(d[0]);
             return ok;
         }},
        // Data mode and its filter; off goes with filter 00.
        {QByteArray::fromHex("1A06"),
         [=](RadioState& r, QByteArrayView d) {
             Vfo& v = r.selected();
             if (r.blank(v))
                 return notGood;
             if (d.isEmpty())
                 return data(bytes({char(v.dataMode), char(v.dataMode ? v.filter : 0)}));
             if (d.size() != 2 || !oneOf(quint8(d[0]), {0, 1}) ||
                 (d[0] && (!knownFilter(quint8(d[1])) || !hasDataMode(v.mode))) ||
                 (!d[0] && d[1] && !knownFilter(quint8(d[1]))))
                 return notGood;
             const Vfo before = v;
             v.dataMode = quint8(d[0]);
             if (d[1])
                 r.setModeAndFilter(v, v.mode, quint8(d[1]));
             r.announce(before);
             return ok;
         }},
        {QByteArray::fromHex("1C00"), choice(member(&RadioState::m_transmit), {0x00, 0x01})},
        // The antenna tuner: 00 off, 01 on, 02 tunes, and it is on once tuned.
        {QByteArray::fromHex("1C01"),
         [=](RadioState& r, QByteArrayView d) {
             if (d.isEmpty())
                 return data(bytes({char(r.m_tuner)}));
             if (d.size() != 1 || !oneOf(quint8(d[0]), {0x00, 0x01, 0x02}))
                 return notGood;
             r.m_tuner = d[0] ? 0x01 : 0x00;
             return ok;
         }},
        // RIT and XIT share one offset: 1 Hz and 1 kHz digits in two BCD bytes, then the
        // sign, 00 up, 01 down; up to 9.999 kHz.
        {QByteArray::fromHex("2100"),
         [=](RadioState& r, QByteArrayView d) {
             if (d.isEmpty())
                 return data(toBcd(quint64(std::abs(r.m_ritHz)), 2) + char(r.m_ritHz < 0 ? 1 : 0));
             const auto hz = d.size() == 3 ? fromBcd(d.first(2)) : std::nullopt;
             if (!hz || !oneOf(quint8(d[2]), {0x00, 0x01}))
                 return notGood;
             r.m_ritHz = d[2] ? -int(*hz) : int(*hz);
             return ok;
         }},
        {QByteArray::fromHex("2101"), choice(member(&RadioState::m_ritOn), {0x00, 0x01})},
        {QByteArray::fromHex("2102"), choice(member(&RadioState::m_xitOn), {0x00, 0x01})},
        {QByteArray::fromHex("2500"), frequency(false, selectedVfo)},
        {QByteArray::fromHex("2501"), frequency(false, unselectedVfo)},
        {QByteArray::fromHex("2600"), modeOf(selectedVfo)},
        {QByteArray::fromHex("2601"), modeOf(unselectedVfo)},
        // The spectrum scope: shown, but its waveform data is never sent (27 11 01 FA), and
        // held (27 17 00, the only scope, then 00 or 01).
        {QByteArray::fromHex("2710"), choice(member(&RadioState::m_scope), {0x00, 0x01})},
        {QByteArray::fromHex("2711"), choice(member(&RadioState::m_scopeData), {0x00})},
        {QByteArray::fromHex("271700"), choice(member(&RadioState::m_scopeHold), {0x00, 0x01})},
    };
    return table;
}

const RadioState::Command* RadioState::commandFor(QByteArrayView body)
{
    // The longest prefix wins: 07 00 before 07.
    const Command* found = nullptr;
    for (const Command& command : commands()) {
        if (body.startsWith(command.prefix) &&
            (!found || command.prefix.size() > found->prefix.size()))
            found = &command;
    }
    return found;
}

std::optional<QByteArray> RadioState::answer(const CivFrame& frame)
{
    if (frame.to != m_address && frame.to != kBroadcast)
        return std::nullopt;
    const quint8 to = frame.from;
    if (!m_powerOn) {
        // Off, it hears nothing but power on.
        if (frame.body != QByteArray::fromHex("1801"))
            return std::nullopt;
        m_powerOn = true;
        return reply(to, QByteArray(1, kOk));
    }
    const Command* command = commandFor(frame.body);
    if (!command)
        return reply(to, QByteArray(1, kNotGood));
    const Result result =
        command->handler(*this, QByteArrayView(frame.body).sliced(command->prefix.size()));
    QByteArray sent;
    switch (result.kind) {
    case Result::Kind::Data:
        sent = reply(to, command->prefix + result.data);
        break;
    case Result::Kind::Ok:
        sent = reply(to, QByteArray(1, kOk));
        break;
    case Result::Kind::NotGood:
        sent = reply(to, QByteArray(1, kNotGood));
        break;
    case Result::Kind::Silent:
        break;
    }
    sent += std::exchange(m_announcements, {});
    if (sent.isEmpty())
        return std::nullopt;
    return sent;
}

QByteArray RadioState::transceiveFrame() const
{
    return encodeFrame(kBroadcast, m_address,
                       QByteArray(1, char(0x00)) + toBcd(frequency(), kFrequencyBytes));
}

QByteArray RadioState::reply(quint8 to, QByteArrayView body) const
{
    return encodeFrame(to, m_address, body);
}

} // namespace radio
