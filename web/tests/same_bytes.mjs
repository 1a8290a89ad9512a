// The page's engine (WebAssembly, under node) renders every song of the tree
// to the same bytes as the native fx-render, and compiles them with the same
// messages as the native fx-song.
//   node --no-experimental-fetch same_bytes.mjs --engine fx-engine.js --bin BUILD --work DIR
import { execFileSync, spawnSync } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const args = Object.fromEntries(
  process.argv.slice(2).reduce((a, v, i, all) => (i % 2 ? a : [...a, [v.replace(/^--/, ''), all[i + 1]]]), []));
for (const k of ['engine', 'bin', 'work'])
  if (!args[k]) { console.error(`same_bytes: --${k} is missing`); process.exit(2); }
for (const k of ['engine', 'bin', 'work']) args[k] = path.resolve(args[k]);
fs.mkdirSync(args.work, { recursive: true });

// Every song of the tree: the default song, the examples, the test songs;
// and one cut short while it sounds, for fx-render's warnings.
function songs() {
  const list = ['songs/default.song', 'songs/example.song'];
  for (const dir of ['songs/examples', 'tests/player', 'tests/fuzz/corpus/song'])
    for (const f of fs.readdirSync(path.join(root, dir)).sort())
      if (f.endsWith('.song')) list.push(`${dir}/${f}`);
  const out = list.map((song) => ({ song, file: path.join(root, song) }));
  const drums = fs.readFileSync(path.join(root, 'songs/examples/drums.song'), 'utf8');
  const cut = path.join(args.work, 'cut.song');
  fs.writeFileSync(cut, drums.replace(/^\[header\]$/m, '[header]\nlength = 1.3'));
  out.push({ song: 'songs/examples/drums.song cut at 1.3 s', file: cut });
  return out;
}

const createFxEngine = createRequire(import.meta.url)(path.resolve(args.engine));
const fx = await createFxEngine();
const open = (name, bytes) => {
  fx.FS.writeFile(name, bytes);
  return JSON.parse(fx.UTF8ToString(fx.ccall('fx_open', 'number', ['string'], [name])));
};

let passed = 0, failed = 0;
const fail = (what) => { console.log(`FAIL ${what}`); ++failed; };

for (const { song, file } of songs()) {
  const t0 = performance.now();
  const name = path.basename(file);
  const opened = open(name, fs.readFileSync(file));
  if (!opened.ok) { fail(`${song}: ${opened.error}`); continue; }
  const r = JSON.parse(fx.UTF8ToString(fx._fx_render()));
  if (!r.ok) { fail(`${song}: ${r.error}`); continue; }
  const wasm = new Int16Array(fx.HEAP16.buffer, fx._fx_render_samples(), r.frames * 2);
  const t1 = performance.now();
  const out = path.join(args.work, name.replace(/\.song$/, '.raw'));
  const run = spawnSync(path.join(args.bin, 'fx-render'), [file, '-o', out],
                        { encoding: 'utf8' });
  // fx-render's report: its lines from "length:" to "loudness:".
  // fx-render's report (its lines from "length:" to "loudness:") and its own
  // warnings after it.
  const report = run.stderr.split('\n')
    .filter((l) => /^(length|peak|clipped samples|DC offset|loudness): |^fx-render: warning: /.test(l))
    .map((l) => l + '\n').join('');
  const native = new Int16Array(new Uint8Array(fs.readFileSync(out)).buffer);
  let first = -1;
  for (let i = 0; i < Math.max(native.length, wasm.length); ++i)
    if (native[i] !== wasm[i]) { first = i; break; }
  if (first >= 0) {
    const frame = first >> 1;
    fail(`${song}: ${native.length / 2} native frames, ${wasm.length / 2} WebAssembly frames; ` +
         `first difference at frame ${frame} (tick ${Math.floor(frame / 735)}, ` +
         `${first & 1 ? 'right' : 'left'}): native ${native[first]}, WebAssembly ${wasm[first]}`);
  } else if (report !== r.report + r.warnings.map((w) => w + '\n').join('')) {
    fail(`${song}: the same bytes, but fx-render reports\n${report}and the page\n${r.report}${r.warnings.join('\n')}`);
  } else {
    console.log(`ok   ${song}: ${wasm.length / 2} frames and the report the same (WebAssembly ${((t1 - t0) / 1000).toFixed(2)} s)`);
    ++passed;
  }
  fs.rmSync(out);
}

// The same messages: songs with a mistake in each kind of place.
const broken = {
  'syntax.song': fs.readFileSync(path.join(root, 'songs/examples/drums.song'), 'utf8') + '\n[[track\n',
  'range.song': fs.readFileSync(path.join(root, 'songs/examples/drums.song'), 'utf8').replace(/bpm = \d+/, 'bpm = 70000'),
  'warned.song': fs.readFileSync(path.join(root, 'tests/fuzz/corpus/song/master_delay.song'), 'utf8'),
};
for (const [name, text] of Object.entries(broken)) {
  const file = path.join(args.work, name);
  fs.writeFileSync(file, text);
  const native = spawnSync(path.join(args.bin, 'fx-song'), ['check', name],
                           { cwd: args.work, encoding: 'utf8' }).stderr;
  fx.FS.writeFile(name, text);
  const c = JSON.parse(fx.UTF8ToString(fx.ccall('fx_check', 'number', ['string'], [name])));
  const page = c.ok ? c.warnings.map((w) => w + '\n').join('') : c.error + '\n';
  if (page !== native) fail(`${name}: fx-song check says\n${native}the page says\n${page}`);
  else { console.log(`ok   ${name}: the same ${c.ok ? 'warnings' : 'error'} as fx-song check`); ++passed; }
}

console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
