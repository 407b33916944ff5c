// LibxmlNoOpSax: the baseline of the XML benchmarks, libxml2's SAX parse with handlers that do
// nothing. Part of bench/; header-only.
#pragma once

#include <benchmark/benchmark.h>
#include <libxml/parser.h>

#include <cstdint>
#include <string>

// Parses document once per iteration; bytes processed are counted.
inline void LibxmlNoOpSax(benchmark::State& state, const std::string& document)
{
    for (auto _ : state) {
        xmlSAXHandler sax{};
        sax.startElement = [](void*, const xmlChar*, const xmlChar**) {};
        sax.endElement = [](void*, const xmlChar*) {};
        sax.characters = [](void*, const xmlChar*, int) {};
        const int rc = xmlSAXUserParseMemory(&sax, nullptr, document.data(), static_cast<int>(document.size()));
        benchmark::DoNotOptimize(rc);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document.size()));
}
