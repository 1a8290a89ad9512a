// Puts the page together in one folder: its static files, the engine module
// wrapped in a function (the page starts its workers from its text), the
// default song, and the sizes of what the page loads, compressed.
//   node make_page.mjs OUT_DIR ENGINE_JS DEFAULT_SONG
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { fileURLToPath } from 'node:url';

const [out, engine, song] = process.argv.slice(2);
const here = path.join(path.dirname(fileURLToPath(import.meta.url)), 'page');
fs.mkdirSync(out, { recursive: true });
for (const f of ['index.html', 'fx.css', 'fx-page.js', 'fx-worker.js', 'fx-worklet.js'])
  fs.copyFileSync(path.join(here, f), path.join(out, f));
fs.writeFileSync(path.join(out, 'fx-engine.js'),
  '// The engine (WebAssembly inside), as the text of a function for the workers.\n' +
  'function fxEngineSource() {\n' + fs.readFileSync(engine, 'utf8') + '\nreturn createFxEngine;\n}\n');
fs.writeFileSync(path.join(out, 'fx-songs.js'),
  '// The song the page opens when its address holds none.\n' +
  `const FX_DEFAULT_SONG = ${JSON.stringify(fs.readFileSync(song, 'utf8'))};\n`);

// What a browser loads, raw and compressed as a static server would send it.
const rows = [];
let total = [0, 0, 0];
for (const f of fs.readdirSync(out).filter((f) => /\.(html|css|js)$/.test(f)).sort()) {
  const b = fs.readFileSync(path.join(out, f));
  const sizes = [b.length, zlib.gzipSync(b, { level: 9 }).length,
                 zlib.brotliCompressSync(b, { params: { [zlib.constants.BROTLI_PARAM_QUALITY]: 11 } }).length];
  total = total.map((t, i) => t + sizes[i]);
  rows.push(`${f.padEnd(14)} ${String(sizes[0]).padStart(9)} ${String(sizes[1]).padStart(9)} ${String(sizes[2]).padStart(9)}`);
}
const table = [`${'file'.padEnd(14)} ${'bytes'.padStart(9)} ${'gzip -9'.padStart(9)} ${'brotli'.padStart(9)}`, ...rows,
               `${'all'.padEnd(14)} ${String(total[0]).padStart(9)} ${String(total[1]).padStart(9)} ${String(total[2]).padStart(9)}`];
fs.writeFileSync(path.join(out, '..', 'page-sizes.txt'), table.join('\n') + '\n');
console.log(table.join('\n'));
