// The settings text of an open on arbitrary bytes: a text is accepted only in its one written
// form (letters in either case), every accepted part is in range, and the texts that the
// tool itself forms are accepted as meant.

#include "fuzz/fuzz_check.h"
#include "serial/serial_connection.h"
#include "serial/settings_text.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

namespace {

using namespace portwerk;

std::string Written(const LineSettings &settings) {
    return "COM" + std::to_string(settings.comNumber) + ":" + std::to_string(settings.baudRate) + "," +
           static_cast<char>(settings.parity) + "," + std::to_string(settings.dataBits) + "," +
           std::to_string(settings.stopBits);
}

std::string AsciiUpper(std::string_view text) {
    std::string upper(text);
    for (char &c : upper)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return upper;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    if (const auto settings = ParseSettingsText(text)) {
        PORTWERK_FUZZ_CHECK(settings->comNumber >= 1 && settings->comNumber <= 12);
        PORTWERK_FUZZ_CHECK(std::find(std::begin(kBaudRates), std::end(kBaudRates), settings->baudRate) !=
                            std::end(kBaudRates));
        PORTWERK_FUZZ_CHECK(settings->parity == Parity::None || settings->parity == Parity::Even ||
                            settings->parity == Parity::Odd);
        PORTWERK_FUZZ_CHECK(settings->dataBits >= 5 && settings->dataBits <= 8);
        PORTWERK_FUZZ_CHECK(settings->stopBits == 1 || settings->stopBits == 2);
        PORTWERK_FUZZ_CHECK(Written(*settings) == AsciiUpper(text));
        PORTWERK_FUZZ_CHECK(ParseSettingsText(Written(*settings)) == settings);
    }

    if (size > 0) {
        const auto com = static_cast<std::int16_t>(data[0] % 12 + 1);
        const auto opened = ParseSettingsText(SettingsText(com));
        PORTWERK_FUZZ_CHECK(opened && *opened == (LineSettings{com, 9600, Parity::None, 8, 1}));
    }
    return 0;
}
