// SPDX-License-Identifier: GPL-3.0-or-later
#include "RadioState.h"

#include "protocol/CivText.h"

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

std::optional<int> levelFrom(QByteArrayView digits)
{
    if (digits.size() != 2)
        return std::nullopt;
    const auto value = fromBcd(bytes({digits[1], digits[0]}));
    if (!value || *value > 255)
        return std::nullopt;
    return int(*value);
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
    const int db = 10 * m_preamp - (m_attenuator == kAttenuatorOn ? 20 : 0);
    return db >= 0 ? std::min(120 + 2 * db, 241) : std::max(120 + db * 120 / 54, 0);
}

void RadioState::announce(const Vfo& before)
{
    if (!m_transceive)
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
                return data(toBcd(v.frequency, kFrequencyBytes));
            if (d.size() != kFrequencyBytes && !(allowFour && d.size() == kFrequencyBytes - 1))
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
            if (d.isEmpty())
                return data(bytes({char(v.mode), char(v.dataMode), char(v.filter)}));
            // Data mode and filter may be left out: data off, the mode's own filter.
            if (d.size() > 3 || !r.knownMode(quint8(d[0])))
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
    // A setting of one byte out of a few values: read with no data, set with one.
    const auto choice = [=](quint8 RadioState::*field, std::initializer_list<quint8> values) {
        const QList<quint8> allowed(values);
        return [=](RadioState& r, QByteArrayView d) {
            if (d.isEmpty())
                return data(bytes({char(r.*field)}));
            if (d.size() != 1 || !allowed.contains(quint8(d[0])))
                return notGood;
            r.*field = quint8(d[0]);
            return ok;
        };
    };
    // A level from 0000 to 0255.
    const auto level = [=](int RadioState::*field) {
        return [=](RadioState& r, QByteArrayView d) {
            if (d.isEmpty())
                return data(levelBytes(r.*field));
            const auto value = levelFrom(d);
            if (!value)
                return notGood;
            r.*field = *value;
            return ok;
        };
    };
    // A meter: read only.
    const auto meter = [=](std::function<int(const RadioState&)> reading) {
        return [=](RadioState& r, QByteArrayView d) {
            return d.isEmpty() ? data(levelBytes(reading(r))) : notGood;
        };
    };
    // A VFO operation of command 07, which takes no data.
    const auto vfoOperation = [=](std::function<void(RadioState&)> operation) {
        return [=](RadioState& r, QByteArrayView d) {
            if (!d.isEmpty())
                return notGood;
            const Vfo before = r.selected();
            operation(r);
            r.announce(before);
            return ok;
        };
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
             return d.isEmpty() ? data(toBcd(r.frequency(), kFrequencyBytes)) : notGood;
         }},
        {QByteArray::fromHex("05"),
         [=](RadioState& r, QByteArrayView d) {
             return d.isEmpty() ? notGood : frequency(true, selectedVfo)(r, d);
         }},
        {QByteArray::fromHex("04"),
         [=](RadioState& r, QByteArrayView d) {
             return d.isEmpty() ? data(bytes({char(r.mode()), char(r.filter())})) : notGood;
         }},
        {QByteArray::fromHex("06"),
         [=](RadioState& r, QByteArrayView d) {
             if (d.isEmpty() || d.size() > 2 || !r.knownMode(quint8(d[0])) ||
                 (d.size() == 2 && !knownFilter(quint8(d[1]))))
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
         vfoOperation([](RadioState& r) { r.unselected() = r.selected(); })},
        {QByteArray::fromHex("07B0"),
         vfoOperation([](RadioState& r) { std::swap(r.m_vfos[0], r.m_vfos[1]); })},
        // Main and sub: one receiver only.
        {QByteArray::fromHex("07D0"), refused},
        {QByteArray::fromHex("07D1"), refused},
        {QByteArray::fromHex("0F"), choice(&RadioState::m_split, {0x00, 0x01})},
        {QByteArray::fromHex("11"), choice(&RadioState::m_attenuator, {0x00, kAttenuatorOn})},
        {QByteArray::fromHex("1401"), level(&RadioState::m_afGain)},
        {QByteArray::fromHex("1402"), level(&RadioState::m_rfGain)},
        {QByteArray::fromHex("1403"), level(&RadioState::m_squelch)},
        {QByteArray::fromHex("140A"), level(&RadioState::m_rfPower)},
        // Squelch status: open while the signal is above the squelch level.
        {QByteArray::fromHex("1501"),
         [=](RadioState& r, QByteArrayView d) {
             return d.isEmpty() ? data(bytes({char(r.sMeter() >= r.m_squelch ? 1 : 0)})) : notGood;
         }},
        {QByteArray::fromHex("1502"), meter([](const RadioState& r) { return r.sMeter(); })},
        // Transmit meters read 0 while receiving. Power: 143 is 50 W, 213 is 100 W.
        {QByteArray::fromHex("1511"), meter([](const RadioState& r) {
             if (!r.m_transmit)
                 return 0;
             const int watts = r.m_rfPower * 100 / 255;
             return watts <= 50 ? watts * 143 / 50 : 143 + (watts - 50) * 70 / 50;
         })},
        // SWR 1.2 (0 is 1.0, 48 is 1.5); ALC a third into its zone of 0 to 120.
        {QByteArray::fromHex("1512"),
         meter([](const RadioState& r) { return r.m_transmit ? 19 : 0; })},
        {QByteArray::fromHex("1513"),
         meter([](const RadioState& r) { return r.m_transmit ? 40 : 0; })},
        {QByteArray::fromHex("1602"), choice(&RadioState::m_preamp, {0x00, 0x01, 0x02})},
        {QByteArray::fromHex("1612"), choice(&RadioState::m_agc, {0x01, 0x02, 0x03})},
        {QByteArray::fromHex("1622"), choice(&RadioState::m_noiseBlanker, {0x00, 0x01})},
        {QByteArray::fromHex("1640"), choice(&RadioState::m_noiseReduction, {0x00, 0x01})},
        {QByteArray::fromHex("1900"),
         [=](RadioState& r, QByteArrayView d) {
             return d.isEmpty() ? data(bytes({char(r.m_address)})) : notGood;
         }},
        // Menu items: beep and CI-V transceive.
        // The passband of the selected VFO's filter, as two BCD digits.
        {QByteArray::fromHex("1A03"),
         [=](RadioState& r, QByteArrayView d) {
             Vfo& v = r.selected();
             const auto widest = widestPassband(v.mode);
             if (!widest)
                 return notGood;
             if (d.isEmpty())
                 return data(toBcd(quint64(v.width), 1));
             const auto value = fromBcd(d);
             if (d.size() != 1 || !value || int(*value) > *widest)
                 return notGood;
             v.width = int(*value);
             return ok;
         }},
        {QByteArray::fromHex("1A050023"), choice(&RadioState::m_beep, {0x00, 0x01})},
        {QByteArray::fromHex("1A050071"), choice(&RadioState::m_transceive, {0x00, 0x01})},
        // Data mode and its filter; off goes with filter 00.
        {QByteArray::fromHex("1A06"),
         [=](RadioState& r, QByteArrayView d) {
             Vfo& v = r.selected();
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
        {QByteArray::fromHex("1C00"), choice(&RadioState::m_transmit, {0x00, 0x01})},
        {QByteArray::fromHex("2500"), frequency(false, selectedVfo)},
        {QByteArray::fromHex("2501"), frequency(false, unselectedVfo)},
        {QByteArray::fromHex("2600"), modeOf(selectedVfo)},
        {QByteArray::fromHex("2601"), modeOf(unselectedVfo)},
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
