#include "ui/bitmap_strikes.h"

#include <cstdint>
#include <utility>

namespace portwerk {

namespace {

// sfnt layout: a 12-byte header whose bytes 4..5 count the tables, then 16-byte table records
// (tag, checksum, offset, length). The EBLC table starts with its version and the number of
// strikes, then one 48-byte record per strike; byte 45 of a record is its vertical ppem.
// The records' offsets count from the table's start, so records can be reordered freely.
constexpr qsizetype kTableRecordsAt = 12;
constexpr qsizetype kTableRecordSize = 16;
constexpr qsizetype kStrikeRecordsAt = 8;
constexpr qsizetype kStrikeRecordSize = 48;
constexpr qsizetype kStrikePpemY = 45;

std::uint32_t Read(const QByteArray &data, qsizetype at, int bytes) {
    std::uint32_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value = (value << 8) | static_cast<std::uint8_t>(data[at + i]);
    return value;
}

} // namespace

QByteArray WithStrikeFirst(const QByteArray &font, int pixels) {
    if (font.size() < kTableRecordsAt)
        return {};
    const qsizetype tables = Read(font, 4, 2);
    if (font.size() < kTableRecordsAt + tables * kTableRecordSize)
        return {};
    for (qsizetype t = 0; t < tables; ++t) {
        const qsizetype record = kTableRecordsAt + t * kTableRecordSize;
        if (font.mid(record, 4) != "EBLC")
            continue;
        const qsizetype table = Read(font, record + 8, 4);
        const qsizetype length = Read(font, record + 12, 4);
        if (table > font.size() || length > font.size() - table || length < kStrikeRecordsAt)
            return {};
        const qsizetype strikes = Read(font, table + 4, 4);
        if (strikes > (length - kStrikeRecordsAt) / kStrikeRecordSize)
            return {};
        const qsizetype first = table + kStrikeRecordsAt;
        for (qsizetype s = 0; s < strikes; ++s) {
            const qsizetype strike = first + s * kStrikeRecordSize;
            if (static_cast<std::uint8_t>(font[strike + kStrikePpemY]) != pixels)
                continue;
            QByteArray reordered = font;
            for (qsizetype i = 0; i < kStrikeRecordSize; ++i)
                std::swap(reordered[first + i], reordered[strike + i]);
            return reordered;
        }
        return {};
    }
    return {};
}

} // namespace portwerk
