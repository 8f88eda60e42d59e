// Serving each built-in file: resolution, lookup and decompression into a new buffer, as every
// request of the window does. Run: assets_bench (10 repetitions; prints mean, median, spread).
#include <benchmark/benchmark.h>

#include "shell/core/assets.hh"

namespace assets_fixture {
extern const shell::asset_store assets;
}  // namespace assets_fixture

namespace {

void serve(benchmark::State& state, const char* path) {
  std::size_t served = 0;
  for (auto _ : state) {
    shell::asset_response r = shell::resolve_asset(assets_fixture::assets, path);
    if (r.status != 200) {
      state.SkipWithError("not served");
      break;
    }
    served = r.body.size();
    benchmark::DoNotOptimize(r.body.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * served));
  state.counters["plain_bytes"] = static_cast<double>(served);
}

void configure(benchmark::internal::Benchmark* b) {
  b->Repetitions(10)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);
}

BENCHMARK_CAPTURE(serve, index_html, "/index.html")->Apply(configure);
BENCHMARK_CAPTURE(serve, main_js, "/main.js")->Apply(configure);
BENCHMARK_CAPTURE(serve, styles_css, "/styles.css")->Apply(configure);
BENCHMARK_CAPTURE(serve, javascript_svg, "/assets/javascript.svg")->Apply(configure);
BENCHMARK_CAPTURE(serve, shell_logo_svg, "/assets/shell-logo.svg")->Apply(configure);
BENCHMARK_CAPTURE(serve, fallback_missing_png, "/img/nope/x.png")->Apply(configure);

}  // namespace

BENCHMARK_MAIN();
