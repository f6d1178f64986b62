// Rendering a manual of about 200 KB: the time per render, against the goal of
// 5 ms, and the inline step alone on one long paragraph for comparison; then
// hostile release notes of 400 KB (openers that never close, spans that
// would cut our own elements in two), each against the goal of 50 ms.
#include <benchmark/benchmark.h>

#include <string>

#include "manual_markup.h"

namespace {

std::string big_manual() {
    const std::string section =
        "## Ajustes de **sonido** `v{{VERSION}}`\n\n"
        "Los *pasos* se oyen mejor con el preset **Pasos+**; ver [la guía](https://www.morvane.com/ayuda/) o "
        "[arriba](#inicio). Un texto con a < b & c y un_nombre*con*asteriscos.\n"
        "Segunda línea del mismo párrafo con `código **no protegido**` y más texto corriente para llenar.\n\n"
        "### Detalle\n\n"
        "> **Nota:** cierra el juego antes de cambiar el dispositivo de salida.\n"
        "> Segunda línea de la nota.\n\n"
        "| Control | Qué hace | Valor |\n|---|:--:|--:|\n| Intensidad | escala el preset | 0–100 % |\n"
        "| Graves | realce bajo 120 Hz | -6…+6 dB |\n\n"
        "- primero\n  - anidado *uno*\n  - anidado dos\n- segundo\n1. paso uno\n   sigue el paso\n2. paso dos\n\n";
    std::string text = "# Manual\n\n";
    while (text.size() < 200 * 1024) text += section;
    return text;
}

void BM_RenderManual200KB(benchmark::State& state) {
    std::string text = big_manual();
    for (auto _ : state) {
        auto r = qva::render_manual_blocks(text);
        benchmark::DoNotOptimize(r.html.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
    state.counters["goal_ms"] = 5.0;
}
BENCHMARK(BM_RenderManual200KB)->Unit(benchmark::kMillisecond);

// Reference: the escape pass alone over the same text, the floor of any renderer.
void BM_EscapeOnly200KB(benchmark::State& state) {
    std::string text = big_manual();
    for (auto _ : state) {
        auto r = qva::html_escape_text(text);
        benchmark::DoNotOptimize(r.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_EscapeOnly200KB)->Unit(benchmark::kMillisecond);

void BM_InlineLongParagraph(benchmark::State& state) {
    std::string para;
    while (para.size() < 200 * 1024) para += "*a* **b** `c` [d](https://e.example/) f*g h* ";
    for (auto _ : state) {
        auto r = qva::render_inline(para);
        benchmark::DoNotOptimize(r.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(para.size()));
}
BENCHMARK(BM_InlineLongParagraph)->Unit(benchmark::kMillisecond);

// One paragraph of 400 KB: a repeated shape and what ends it.
std::string repeated(std::string_view shape, std::string_view tail) {
    std::string text;
    while (text.size() < 400 * 1024) text += shape;
    text += tail;
    return text;
}

void render_hostile(benchmark::State& state, std::string_view shape, std::string_view tail) {
    const std::string text = repeated(shape, tail);
    for (auto _ : state) {
        auto r = qva::render_manual_blocks(text);
        benchmark::DoNotOptimize(r.html.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
    state.counters["goal_ms"] = 50.0;
}
// Link openers whose target never ends.
BENCHMARK_CAPTURE(render_hostile, LinkOpeners400KB, "[a](", "")->Unit(benchmark::kMillisecond);
// Many "[" before one "](target)" that lies inside a code element, so each
// link text runs over every code element before it and fails at the last.
BENCHMARK_CAPTURE(render_hostile, LinkTextsCuttingCode400KB, "[a `c` ", "`](#x)`")->Unit(benchmark::kMillisecond);
// The same with italic openers and one closer inside a code element.
BENCHMARK_CAPTURE(render_hostile, ItalicSpansCuttingCode400KB, "*a `c` ", "`b*`")->Unit(benchmark::kMillisecond);
// Bold openers whose closers lie inside code elements.
BENCHMARK_CAPTURE(render_hostile, BoldSpansCuttingCode400KB, "**a `**` ", "")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
