// The WebAssembly render's speed against the native plain variant's: the
// default song's 105 s walked with the renderer's schedule, in the page's
// engine under node and by the native render bench (BM_Render, FX_ISA=
// baseline), one after the other in each round so that both see the same
// load on a shared machine. Prints each round and the medians, in seconds of
// song per second of CPU time, and their ratio.
//   node --no-experimental-fetch bench/web_render.mjs [--rounds N]
//        [--engine build-web/web/fx-engine.js] [--bin build/bench]
import { spawnSync } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const args = { rounds: '5', engine: 'build-web/web/fx-engine.js', bin: 'build/bench' };
for (let i = 2; i < process.argv.length; i += 2) args[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
const rounds = Number(args.rounds);
if (!(rounds >= 1)) { console.error('web_render: --rounds takes a number from 1 on'); process.exit(2); }

const kTicks = 105 * 60;
const songSeconds = kTicks / 60;
const fx = await createRequire(import.meta.url)(path.resolve(root, args.engine))();
fx.FS.writeFile('default.song', fs.readFileSync(path.join(root, 'songs/default.song')));
const opened = JSON.parse(fx.UTF8ToString(fx.ccall('fx_open', 'number', ['string'], ['default.song'])));
if (!opened.ok) { console.error(`web_render: ${opened.error}`); process.exit(1); }

function nativeSpeed() {
  const r = spawnSync(path.resolve(root, args.bin, 'fx-bench'),
                      ['--benchmark_filter=^BM_Render/shipped:1/', '--benchmark_format=json'],
                      { encoding: 'utf8', env: { ...process.env, FX_ISA: 'baseline' } });
  if (r.status !== 0) {
    // Not thrown: the engine module's handler would print its whole text.
    console.error(`web_render: ${r.error ? r.error.message : r.stderr}`);
    process.exit(1);
  }
  return JSON.parse(r.stdout).benchmarks[0].x_realtime;
}

const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
const wasm = [], native = [];
for (let i = 0; i < rounds; ++i) {
  // CPU time, as the native bench counts it (a busy machine's waits left out).
  const c0 = process.cpuUsage();
  if (fx._fx_bench_render(kTicks) < 0) { console.error('web_render: the walk stopped'); process.exit(1); }
  const c = process.cpuUsage(c0);
  wasm.push(songSeconds / ((c.user + c.system) / 1e6));
  native.push(nativeSpeed());
  console.log(`round ${i + 1}: WebAssembly ${wasm.at(-1).toFixed(1)}x real time, ` +
              `native plain ${native.at(-1).toFixed(1)}x`);
}
const w = median(wasm), n = median(native);
console.log(`median: WebAssembly ${w.toFixed(1)}x real time, native plain ${n.toFixed(1)}x; ` +
            `WebAssembly / native = ${(w / n).toFixed(2)}`);
