// Cost of the number-field parse and normalisations, which run on every change of a number
// field's text. Typical texts are what a user types or what the window writes back; hostile
// texts are pasted garbage that must stay linear. strtod on the same text is the peer: a
// parse that every C++ program already pays for.
#include "port_access/field_text.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct NamedText {
    std::string kind; // "typical" or "hostile"
    std::string name;
    std::string text;
};

std::vector<NamedText> Texts() {
    return {
        {"typical", "empty", ""},
        {"typical", "start_0", "0"},
        {"typical", "start_255", "255"},
        {"typical", "shown_155", " 155"},
        {"typical", "fraction", "12.5"},
        {"typical", "exponent", "1e2"},
        {"typical", "trailing_text", "129abc"},
        {"hostile", "blanks_10k", std::string(10000, ' ') + "7"},
        {"hostile", "digits_10k", std::string(10000, '9')},
        {"hostile", "tiny_fraction_10k", "0." + std::string(10000, '0') + "1"},
        {"hostile", "leading_zeros_10k", std::string(10000, '0') + "42"},
        {"hostile", "exponent_digits_10k", "1e" + std::string(10000, '9')},
        {"hostile", "tiny_exponent", "1e-999999"},
        {"hostile", "garbage_10k", std::string(10000, 'x')},
        {"hostile", "signs_only", "+-+-+-+-"},
    };
}

void RegisterAll() {
    for (const NamedText &t : Texts()) {
        const std::string suffix = "/" + t.kind + "/" + t.name;
        const std::string text = t.text;
        benchmark::RegisterBenchmark(("FieldTextToNumber" + suffix).c_str(), [text](benchmark::State &state) {
            for (auto _ : state)
                benchmark::DoNotOptimize(portwerk::FieldTextToNumber(text));
        });
        benchmark::RegisterBenchmark(("strtod" + suffix).c_str(), [text](benchmark::State &state) {
            for (auto _ : state)
                benchmark::DoNotOptimize(std::strtod(text.c_str(), nullptr));
        });
        benchmark::RegisterBenchmark(
            ("NormaliseValueField" + suffix).c_str(), [text](benchmark::State &state) {
                for (auto _ : state)
                    benchmark::DoNotOptimize(portwerk::NormaliseValueField(text, 255));
            });
        benchmark::RegisterBenchmark(("NormaliseCappedField" + suffix).c_str(),
                                     [text](benchmark::State &state) {
                                         for (auto _ : state)
                                             benchmark::DoNotOptimize(portwerk::NormaliseCappedField(text));
                                     });
    }
    const double numbers[] = {0.0, 155.0, 2.5, -3.0, 1e300, 5e-324};
    for (double number : numbers) {
        benchmark::RegisterBenchmark(("NumberToFieldText/" + portwerk::NumberToFieldText(number)).c_str(),
                                     [number](benchmark::State &state) {
                                         for (auto _ : state)
                                             benchmark::DoNotOptimize(portwerk::NumberToFieldText(number));
                                     });
    }
}

} // namespace

int main(int argc, char **argv) {
    RegisterAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
