// The page in headless Chromium, driven through the DevTools protocol: it
// opens the default song from its address and plays it, the worklet's output
// equal to fx-render's render sample for sample for the first 10 s; an edit in
// the editor is heard from the same position (the old render up to a tick,
// the edited one from there on, no frame skipped); a syntax error is marked
// on its line with fx-song's message and the old version plays on; the
// canvas is the player's view, and a click on its ruler is heard as the
// render from that bar. Leaves a screenshot of the page in --work.
//   node page_test.mjs --page build-web/page --bin build --work DIR
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { fileURLToPath } from 'node:url';
import { launch } from './cdp.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const args = Object.fromEntries(
  process.argv.slice(2).reduce((a, v, i, all) => (i % 2 ? a : [...a, [v.replace(/^--/, ''), path.resolve(all[i + 1])]]), []));
fs.mkdirSync(args.work, { recursive: true });
const kRate = 44100;

let passed = 0, failed = 0;
const check = (ok, what, detail = '') => {
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}${ok || !detail ? '' : ': ' + detail}`);
  if (ok) ++passed; else ++failed;
};

function render(name, text) {
  const song = path.join(args.work, name), out = song.replace(/\.song$/, '.raw');
  fs.writeFileSync(song, text);
  const r = spawnSync(path.join(args.bin, 'fx-render'), ['-q', song, '-o', out], { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`fx-render ${name}: ${r.stderr}`);
  return new Int16Array(new Uint8Array(fs.readFileSync(out)).buffer);
}

// Where the captured pieces differ from a render: [capture frame, song frame] or null.
function firstDifference(samples, log, renders) {
  for (const [at, frame, version, n] of log) {
    const r = renders[version];
    for (let i = 0; i < 2 * n; ++i)
      if (samples[2 * at + i] !== r[2 * frame + i]) return [at + (i >> 1), frame + (i >> 1), version];
  }
  return null;
}

// The pieces follow each other without a frame skipped or repeated.
function contiguous(log) {
  for (let i = 1; i < log.length; ++i)
    if (log[i][1] !== log[i - 1][1] + log[i - 1][3]) return `song frame ${log[i - 1][1] + log[i - 1][3]} is followed by ${log[i][1]}`;
  return null;
}

const original = fs.readFileSync(path.join(root, 'songs/default.song'), 'utf8');
// The edit: guitar 6, which plays from the start, much quieter.
const trackAt = [...original.matchAll(/^\[\[track\]\]$/gm)][6].index;
const volumeAt = original.indexOf('volume = ', trackAt);
const volumeEnd = original.indexOf('\n', volumeAt);
const edited = original.slice(0, volumeAt) + 'volume = 40' + original.slice(volumeEnd);
const broken = edited + '\n[[track\n';
const brokenLine = broken.split('\n').length - 1;
const renders = { 1: render('default.song', original), 2: render('edited.song', edited) };

const fragment = zlib.deflateRawSync(Buffer.from(original)).toString('base64')
  .replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
const url = `file://${path.join(args.page, 'index.html')}?capture#name=default.song&song=${fragment}`;
const browser = await launch({ profile: path.join(args.work, 'profile'),
                               flags: ['--autoplay-policy=no-user-gesture-required', '--window-size=1400,900'] });
let page;
try {
  page = await browser.page(url);

  // ---- Opens the song of its address and plays it as fx-render renders it ----
  await page.until('window.fxPage && fxPage.heard && fxPage.heard.frame >= 10.2 * 44100', 60, '10 s of sound');
  const first = await page.eval('fxPage.take()');
  const firstSound = await page.eval('fxPage.times.firstSound');
  console.log(`     time from opening the page to the first sound: ${firstSound.toFixed(0)} ms`);
  check(first.log.length > 0 && first.log[0][1] === 0 && first.log[0][2] === 1, 'the first piece is frame 0 of version 1',
        JSON.stringify(first.log[0]));
  check(!contiguous(first.log), 'the pieces follow each other', contiguous(first.log));
  const tenSeconds = first.log.filter((p) => p[0] < 10 * kRate);
  const capturedFrames = first.samples.length / 2;
  check(capturedFrames >= 10 * kRate, '10 s captured', `${capturedFrames} frames`);
  const d1 = firstDifference(first.samples.slice(0, 20 * kRate), tenSeconds.map((p) =>
    [p[0], p[1], p[2], Math.min(p[3], 10 * kRate - p[0])]), renders);
  check(!d1, 'the first 10 s equal the native render sample for sample',
        d1 && `captured frame ${d1[0]} (song frame ${d1[1]}) differs`);
  check(first.gaps === 0, 'no gap in the sound', `${first.gaps} gaps`);

  // ---- An edit is heard from the same position ----
  await page.eval(`fxPage.setText(${JSON.stringify(edited)})`);
  await page.until('fxPage.heard && fxPage.heard.version === 2', 20, 'the edited version to be heard');
  await new Promise((r) => setTimeout(r, 1000));
  const second = await page.eval('fxPage.take()');
  const versions = second.log.map((p) => p[2]);
  const switchAt = versions.indexOf(2);
  check(switchAt > 0 && versions.slice(switchAt).every((v) => v === 2) && versions.slice(0, switchAt).every((v) => v === 1),
        'the old version plays up to one point and the edited one from there on', versions.join(''));
  check(!contiguous([first.log.at(-1), ...second.log]), 'no frame skipped or repeated at the switch',
        contiguous([first.log.at(-1), ...second.log]));
  const d2 = firstDifference(second.samples, second.log, renders);
  check(!d2, 'each version sounds as its native render at the same song frames',
        d2 && `captured frame ${d2[0]} (song frame ${d2[1]}, version ${d2[2]}) differs`);
  if (switchAt > 0) {
    const at = second.log[switchAt][1];
    let differs = false;
    for (let i = 2 * at; i < 2 * (at + kRate) && !differs; ++i) differs = renders[1][i] !== renders[2][i];
    check(differs, 'the edit changes what is heard after the switch');
    console.log(`     the edit was taken up at song frame ${at} (${(at / kRate).toFixed(2)} s)`);
  }

  // ---- A syntax error is marked and the old version plays on ----
  await page.eval(`fxPage.setText(${JSON.stringify(broken)})`);
  await page.until('fxPage.error !== null', 10, 'the error to be shown');
  const error = await page.eval('fxPage.error');
  fs.writeFileSync(path.join(args.work, 'broken.song'), broken);
  const native = spawnSync(path.join(args.bin, 'fx-song'), ['check', 'broken.song'], { cwd: args.work, encoding: 'utf8' });
  check(native.stderr.trim() === error.message.replace(/^default\.song:/, 'broken.song:'),
        'the message is fx-song\'s', `${error.message} against ${native.stderr.trim()}`);
  check(error.line === brokenLine, `the error is on line ${brokenLine}`, `line ${error.line}`);
  const marked = await page.eval(`[...document.querySelectorAll('#gutter .bad')].map((e) => e.textContent)`);
  check(marked.length === 1 && +marked[0] === brokenLine, 'the line is marked in the editor', JSON.stringify(marked));
  await page.eval('fxPage.take()');
  await new Promise((r) => setTimeout(r, 1500));
  const third = await page.eval('fxPage.take()');
  check(third.log.length > 0 && third.log.every((p) => p[2] === 2), 'the version before plays on',
        third.log.map((p) => p[2]).join(''));
  const d3 = firstDifference(third.samples, third.log, renders);
  check(!d3, 'and sounds as its render', d3 && `song frame ${d3[1]} differs`);

  // ---- The screen is the player's view, and a click on its ruler jumps ----
  const kRole = { playhead: 1, bar: 2, block: 3 };
  const prims = (await page.eval('fxPage.view')).prims;
  const has = (role) => prims.some((p) => p[5] === role);
  check(has(kRole.playhead) && has(kRole.bar) && has(kRole.block),
        'the canvas shows the arrangement: the ruler\'s bars, the pattern blocks, the playhead');
  const bar5 = prims.find((p) => p[5] === kRole.bar && p[6] === '5');
  check(!!bar5, 'bar 5 is on the ruler');
  if (bar5) {
    await page.eval('fxPage.take()');
    await page.eval(`fxPage.click(${bar5[0] + 1}, ${bar5[1] + 1})`);
    const barFrames = 4 * 60 * kRate / 160;  // the default song's 160 bpm
    const at = 4 * barFrames;
    await page.until(`fxPage.heard && fxPage.heard.frame >= ${at + kRate} && fxPage.heard.frame < ${at + 3 * kRate}`,
                     10, 'a second of bar 5 on to be heard');
    const fourth = await page.eval('fxPage.take()');
    const from = fourth.log.findIndex((p) => p[1] === at);
    check(from >= 0 && !contiguous(fourth.log.slice(from)) && fourth.log.slice(from).every((p) => p[2] === 2),
          'the click is heard from the start of bar 5 on, without a gap',
          JSON.stringify(fourth.log.filter((p, i) => i === 0 || p[1] !== fourth.log[i - 1][1] + fourth.log[i - 1][3])));
    const d4 = firstDifference(fourth.samples, fourth.log.slice(Math.max(from, 0)), renders);
    check(!d4, 'and sounds as the render from there', d4 && `song frame ${d4[1]} differs`);
  }

  const shot = path.join(args.work, 'page.png');
  await page.screenshot(shot);
  console.log(`     screenshot: ${shot}`);
} catch (e) {
  check(false, 'the page test ran to its end', e.message);
  if (page) console.log(page.console.join('\n'));
} finally {
  await browser.close();
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
