// The page: the song text in an editor, the player's screen in a canvas, the
// transport keys of `fx SONG`, and the song in the address. The engine runs
// in two workers (fx-worker.js) and the sound in an audio worklet
// (fx-worklet.js); every file is loaded by a script tag, so that the page
// works from file:// as from any static server.
'use strict';

const kRate = 44100, kFrames = 735, kBeatsPerBar = 4;
const kEditPause = 400;   // ms of quiet typing before a recompile
const kCheckPause = 1500; // and before the full check, which renders the song
const kKeyHelp = 'Space pause  \u2190/\u2192 bar  PgUp/PgDn 8 bars  Home start  [ ] loop start/end  ' +
                 'L loop  1-9,0 mute  Shift+digit solo  Esc leaves the editor';

const $ = (id) => document.getElementById(id);
const text = $('text'), gutter = $('gutter'), marks = $('marks'), messages = $('messages');
const canvas = $('screen'), statusLine = $('status');

const page = {
  name: 'default.song',
  state: {},          // the play worker's last report
  heard: null,        // what the worklet plays now
  gaps: 0,
  paused: false, ended: false,
  muted: 0, solo: -1,
  loop: { begin: 0, end: 0, on: false },
  error: null,        // {line, column, message} of the text that does not compile
  warnings: [],
  times: { opened: performance.timeOrigin, firstSound: null },
  playing: false,
};
window.fxPage = page;

// ---- The song in the address: deflated, base64url, in the fragment -------

async function deflate(str) {
  const s = new Blob([str]).stream().pipeThrough(new CompressionStream('deflate-raw'));
  const bytes = new Uint8Array(await new Response(s).arrayBuffer());
  let bin = '';
  for (const b of bytes) bin += String.fromCharCode(b);
  return btoa(bin).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

async function inflate(b64) {
  const bin = atob(b64.replace(/-/g, '+').replace(/_/g, '/'));
  const bytes = Uint8Array.from(bin, (c) => c.charCodeAt(0));
  const s = new Blob([bytes]).stream().pipeThrough(new DecompressionStream('deflate-raw'));
  return new Response(s).text();
}

async function songFromAddress() {
  const params = new URLSearchParams(location.hash.slice(1));
  if (!params.has('song')) return null;
  try {
    return { name: params.get('name') || 'song.song', text: await inflate(params.get('song')) };
  } catch (e) {
    say(`the address holds no song that can be read (${e.message}); the default song is open`, 'error');
    return null;
  }
}

async function keepInAddress() {
  const hash = `#name=${encodeURIComponent(page.name)}&song=${await deflate(text.value)}`;
  history.replaceState(null, '', hash);
}

// ---- Messages and the editor's marks -----------------------------------

function say(line, kind) {
  statusLine.textContent = line;
  statusLine.style.color = kind === 'error' ? 'var(--error)' : '';
}

function lineOf(message) {
  const m = /^[^:\n]*:(\d+):(\d+): (error|warning): /.exec(message);
  return m ? { line: +m[1], column: +m[2], kind: m[3] } : null;
}

function showMessages() {
  messages.textContent = '';
  const add = (t, cls) => {
    const div = document.createElement('div');
    div.className = cls;
    div.textContent = t;
    messages.appendChild(div);
  };
  if (page.error) add(page.error.message + '\n(the version before plays on)', 'error');
  for (const w of page.warnings) add(w, 'warning');
  renderMarks();
}

function renderMarks() {
  const lines = text.value.split('\n');
  const bad = page.error && page.error.line ? page.error.line : 0;
  const warned = new Set(page.warnings.map(lineOf).filter(Boolean).map((p) => p.line));
  let g = '', mk = '';
  for (let i = 1; i <= lines.length; ++i) {
    const cls = i === bad ? 'bad' : warned.has(i) ? 'warned' : '';
    g += cls ? `<span class="${cls}">${i}</span>\n` : `${i}\n`;
    const esc = lines[i - 1].replace(/&/g, '&amp;').replace(/</g, '&lt;') || ' ';
    mk += cls ? `<span class="${cls}">${esc}</span>\n` : `${esc}\n`;
  }
  gutter.innerHTML = g;
  marks.innerHTML = mk;
  syncScroll();
}

function syncScroll() {
  gutter.scrollTop = text.scrollTop;
  marks.scrollTop = text.scrollTop;
  marks.scrollLeft = text.scrollLeft;
}
text.addEventListener('scroll', syncScroll);

// ---- Workers and the worklet ---------------------------------------------

function workerOf(main) {
  const src = `const createFxEngine = (${fxEngineSource.toString()})();\n(${main.toString()})();\n`;
  return new Worker(URL.createObjectURL(new Blob([src], { type: 'text/javascript' })));
}

let playWorker = null, renderWorker = null, node = null, audio = null;
let openId = 0;
const waiting = new Map();

function send(worker, message, transfer) {
  return new Promise((resolve) => {
    message.id = ++openId;
    waiting.set(message.id, resolve);
    worker.postMessage(message, transfer || []);
  });
}

function onWorkerMessage(e) {
  const m = e.data;
  if (m.id && waiting.has(m.id)) {
    waiting.get(m.id)(m);
    waiting.delete(m.id);
  } else if (m.type === 'state') {
    const before = page.state.version;
    page.state = m;
    if (before && m.version !== before) say(`version ${m.version} plays, from the same position`);
  } else if (m.type === 'ready') {
    page.engineReady();
  }
}

async function startAudio() {
  audio = new AudioContext({ sampleRate: kRate, latencyHint: 'interactive' });
  // A data: address: a page from file:// has an opaque origin, which may load
  // no worklet from a blob: one.
  const worklet = 'data:text/javascript;charset=utf-8,' + encodeURIComponent(`(${fxWorklet.toString()})();`);
  await audio.audioWorklet.addModule(worklet);
  node = new AudioWorkletNode(audio, 'fx-player', { numberOfInputs: 0, outputChannelCount: [2] });
  node.connect(audio.destination);
  // ?capture: the worklet keeps what it plays from the first frame on (tests).
  if (new URLSearchParams(location.search).has('capture')) node.port.postMessage({ type: 'capture', on: true });
  node.port.onmessage = (e) => {
    const m = e.data;
    if (m.type === 'heard') {
      page.heard = m.heard || page.heard;
      page.gaps = m.gaps;
      page.ended = m.ended;
    } else if (m.type === 'first-sound') {
      page.times.firstSound = performance.now();
    } else if (m.type === 'capture') {
      page.captured(m);
    }
  };
  const channel = new MessageChannel();
  node.port.postMessage({ type: 'worker', port: channel.port2 }, [channel.port2]);
  playWorker = workerOf(fxPlayWorker);
  playWorker.onmessage = onWorkerMessage;
  const ready = new Promise((resolve) => { page.engineReady = resolve; });
  playWorker.postMessage({ type: 'init', port: channel.port1 }, [channel.port1]);
  await ready;
  if (audio.state !== 'running') {
    $('start').hidden = false;
    const go = () => {
      audio.resume();
      $('start').hidden = true;
      removeEventListener('pointerdown', go, true);
      removeEventListener('keydown', go, true);
    };
    addEventListener('pointerdown', go, true);
    addEventListener('keydown', go, true);
  }
}

// ---- Opening and compiling -----------------------------------------------

const encoder = new TextEncoder();

async function open(bytes, { fresh, decompile } = {}) {
  const r = await send(playWorker, { type: 'open', name: page.name, bytes, fresh, decompile });
  if (!r.ok) {
    const at = lineOf(r.error);
    page.error = { line: at ? at.line : 0, column: at ? at.column : 0, message: r.error };
    say(page.state.version ? 'the text does not compile; the version before plays on' : 'the song does not open', 'error');
  } else {
    page.error = null;
    page.warnings = r.warnings;
    if (r.text !== null && r.text !== undefined) text.value = r.text;
    say(fresh ? `${page.name} opened` : 'compiled; taking up the new version');
    keepInAddress();
    scheduleCheck();
  }
  showMessages();
  return r.ok;
}

let editTimer = 0, checkTimer = 0;
text.addEventListener('input', () => {
  renderMarks();
  clearTimeout(editTimer);
  editTimer = setTimeout(() => open(encoder.encode(text.value)), kEditPause);
});

// The full check of fx-song (the clipping one renders the song) in the render worker.
function scheduleCheck() {
  clearTimeout(checkTimer);
  checkTimer = setTimeout(async () => {
    if (!renderWorker) {
      renderWorker = workerOf(fxRenderWorker);
      renderWorker.onmessage = onWorkerMessage;
    }
    const source = text.value;
    const r = await send(renderWorker, { type: 'check', name: page.name, bytes: encoder.encode(source) });
    if (r.ok && source === text.value && !page.error) {
      page.warnings = r.warnings;
      showMessages();
    }
  }, kCheckPause);
}

function looksLikeText(bytes) {
  for (const b of bytes) if (b < 32 && b !== 9 && b !== 10 && b !== 13) return false;
  return true;
}

async function openFile(file) {
  const bytes = new Uint8Array(await file.arrayBuffer());
  page.name = file.name.replace(/\.fx$/, '.song') || 'song.song';
  $('name').textContent = page.name;
  const isText = looksLikeText(bytes);
  if (isText) text.value = new TextDecoder().decode(bytes);
  page.muted = 0;
  page.solo = -1;
  page.loop = { begin: 0, end: 0, on: false };
  await open(bytes, { fresh: true, decompile: !isText });
}

$('open').addEventListener('change', (e) => { if (e.target.files[0]) openFile(e.target.files[0]); });
addEventListener('dragover', (e) => { e.preventDefault(); $('drop').hidden = false; });
addEventListener('dragleave', () => { $('drop').hidden = true; });
addEventListener('drop', (e) => {
  e.preventDefault();
  $('drop').hidden = true;
  if (e.dataTransfer.files[0]) openFile(e.dataTransfer.files[0]);
});

function download(name, blob) {
  const a = document.createElement('a');
  a.href = URL.createObjectURL(blob);
  a.download = name;
  a.click();
  setTimeout(() => URL.revokeObjectURL(a.href), 10000);
}

$('save').addEventListener('click', () => download(page.name, new Blob([text.value], { type: 'text/plain' })));
$('share').addEventListener('click', async () => {
  await keepInAddress();
  try {
    await navigator.clipboard.writeText(location.href);
    say(`the link holds the song (${location.href.length} characters); copied`);
  } catch (e) {
    say(`the link holds the song (${location.href.length} characters): copy it from the address bar`);
  }
});

$('render').addEventListener('click', () => renderWav());

async function renderWav() {
  if (!renderWorker) {
    renderWorker = workerOf(fxRenderWorker);
    renderWorker.onmessage = onWorkerMessage;
  }
  const done = new Promise((resolve) => {
    const before = renderWorker.onmessage;
    renderWorker.onmessage = (e) => {
      const m = e.data;
      if (m.type === 'progress') say(`rendering: ${clock(m.frames)}`);
      else if (m.type === 'rendered') { renderWorker.onmessage = before; resolve(m); }
      else before(e);
    };
  });
  say('rendering…');
  renderWorker.postMessage({ type: 'render', name: page.name, bytes: encoder.encode(text.value) });
  const r = await done;
  const report = $('report');
  report.hidden = false;
  if (!r.ok) {
    report.textContent = r.error;
    say('the render failed', 'error');
    return r;
  }
  report.textContent = r.report + r.warnings.map((w) => w + '\n').join('');
  download(page.name.replace(/\.song$/, '') + '.wav', new Blob([r.wav], { type: 'audio/wav' }));
  say(`rendered ${clock(r.frames)} in ${(r.ms / 1000).toFixed(1)} s`);
  return r;
}
page.renderWav = renderWav;

// ---- Time, bars and the transport keys ---------------------------------

function clock(frame) {
  const tenths = Math.floor(Math.max(frame, 0) * 10 / kRate);
  return `${Math.floor(tenths / 600)}:${String(Math.floor(tenths / 10) % 60).padStart(2, '0')}.${tenths % 10}`;
}
const metre = () => {
  const beat = page.state.tempo > 0 ? kRate * 60 / page.state.tempo : 22050;
  return {
    bar: beat * kBeatsPerBar,
    barOf(f) { return Math.floor(f / this.bar); },
    barStart(b) { return Math.ceil(b * this.bar); },
    text(f) { const n = Math.floor(Math.max(f, 0) / beat); return `bar ${Math.floor(n / kBeatsPerBar) + 1}:${n % kBeatsPerBar + 1}`; },
  };
};
const heardFrame = () => (page.heard ? page.heard.frame : 0);

function seek(frame) {
  page.ended = false;
  playWorker.postMessage({ type: 'seek', frame: Math.max(0, frame) });
}
function sendLoop() {
  playWorker.postMessage({ type: 'loop', begin: page.loop.begin, end: page.loop.end, on: page.loop.on });
}
function applySilence() {
  let mask = page.muted;
  if (page.solo >= 0) mask = ~(1 << page.solo) >>> 0;
  playWorker.postMessage({ type: 'silence', mask, heard: page.ended ? -1 : heardFrame() });
}

function key(e) {
  const m = metre(), now = heardFrame(), bar = m.barOf(now);
  const digit = /^Digit(\d)$/.exec(e.code);
  switch (e.code) {
    case 'Space':
      if (page.ended) { page.paused = false; seek(0); } else page.paused = !page.paused;
      node.port.postMessage({ type: 'pause', on: page.paused });
      break;
    case 'ArrowLeft': seek(m.barStart(Math.max(bar - 1, 0))); break;
    case 'ArrowRight': seek(m.barStart(bar + 1)); break;
    case 'PageUp': seek(m.barStart(Math.max(bar - 8, 0))); break;
    case 'PageDown': seek(m.barStart(bar + 8)); break;
    case 'Home': seek(0); break;
    case 'BracketLeft':
      page.loop.begin = m.barStart(bar);
      page.loop.end = Math.max(page.loop.end, m.barStart(bar + 1));
      sendLoop();
      break;
    case 'BracketRight':
      page.loop.begin = Math.min(page.loop.begin, m.barStart(bar));
      page.loop.end = m.barStart(bar + 1);
      sendLoop();
      break;
    case 'KeyL': page.loop.on = !page.loop.on; sendLoop(); break;
    default: {
      if (!digit) return false;
      const k = digit[1] === '0' ? 9 : +digit[1] - 1;
      if (k >= (page.state.tracks || []).length) return true;
      if (e.shiftKey) page.solo = page.solo === k ? -1 : k;
      else page.muted ^= 1 << k;
      applySilence();
    }
  }
  return true;
}

document.addEventListener('keydown', (e) => {
  if (!playWorker || e.ctrlKey || e.metaKey || e.altKey) return;
  if (document.activeElement === text) {
    if (e.key === 'Escape') { canvas.focus(); e.preventDefault(); }
    return;
  }
  if (document.activeElement && /^(INPUT|BUTTON)$/.test(document.activeElement.tagName) && e.code === 'Space') return;
  if (key(e)) e.preventDefault();
});
page.key = (code, shiftKey = false) => key({ code, shiftKey });

// ---- The screen --------------------------------------------------------

function draw() {
  requestAnimationFrame(draw);
  const dpr = devicePixelRatio || 1;
  const w = canvas.clientWidth, h = canvas.clientHeight;
  if (canvas.width !== Math.round(w * dpr) || canvas.height !== Math.round(h * dpr)) {
    canvas.width = Math.round(w * dpr);
    canvas.height = Math.round(h * dpr);
  }
  const g = canvas.getContext('2d');
  g.setTransform(dpr, 0, 0, dpr, 0, 0);
  g.fillStyle = '#15171c';
  g.fillRect(0, 0, w, h);
  const s = page.state, m = metre(), now = heardFrame();
  const line = 20, pad = 14;
  let y = pad + 14;
  g.font = 'bold 16px "DejaVu Sans Mono", monospace';
  g.fillStyle = '#d8dde6';
  g.fillText(page.name, pad, y);
  g.font = '14px "DejaVu Sans Mono", monospace';
  const state = page.paused ? 'paused' : page.ended ? 'at the end (Space plays again)' : 'playing';
  const taking = s.switching ? ', taking up the new version' : '';
  g.fillStyle = '#8a93a3';
  g.fillText(`${state}${taking}   version ${s.version || 0}`, pad, (y += line));
  g.fillStyle = '#d8dde6';
  g.font = 'bold 28px "DejaVu Sans Mono", monospace';
  y += 34;
  g.fillText(clock(now) + (s.known ? ' / ' + clock(s.length) : ''), pad, y);
  g.font = '18px "DejaVu Sans Mono", monospace';
  g.fillText(m.text(now), pad, (y += 26));
  g.font = '14px "DejaVu Sans Mono", monospace';
  g.fillStyle = '#8a93a3';
  const loop = page.loop.end > page.loop.begin
    ? `loop bars ${m.barOf(page.loop.begin) + 1}-${m.barOf(page.loop.end - 1) + 1} ${page.loop.on ? 'on' : 'off'}`
    : 'loop off';
  g.fillText(loop, pad, (y += line));

  // The song's position as a bar across, with the loop.
  y += 12;
  const barW = w - 2 * pad;
  if (s.length > 0) {
    g.fillStyle = '#2a2f3a';
    g.fillRect(pad, y, barW, 6);
    if (page.loop.end > page.loop.begin) {
      g.fillStyle = page.loop.on ? '#2b6a4a' : '#33404a';
      g.fillRect(pad + barW * page.loop.begin / s.length, y, barW * (page.loop.end - page.loop.begin) / s.length, 6);
    }
    g.fillStyle = '#5fb3ff';
    g.fillRect(pad + barW * Math.min(now / s.length, 1) - 1, y - 3, 3, 12);
  }
  y += 22;

  // Every track: its number, name, level and mute/solo state.
  const tracks = s.tracks || [];
  const levels = page.heard && !page.paused ? page.heard.levels : null;
  const rowH = Math.max(16, Math.min(26, (h - y - 120) / Math.max(tracks.length, 1)));
  for (let k = 0; k < tracks.length; ++k) {
    const muted = (page.muted >> k & 1) === 1, soloed = page.solo === k, silent = page.solo >= 0 && !soloed;
    const ty = y + k * rowH;
    g.fillStyle = muted || silent ? '#5a6170' : '#d8dde6';
    g.fillText(`${String(k + 1).padStart(2)} ${(tracks[k] || '(no name)').slice(0, 14).padEnd(14)}`, pad, ty + rowH * 0.7);
    const lx = pad + 150, lw = Math.max(barW - 230, 40);
    g.fillStyle = '#2a2f3a';
    g.fillRect(lx, ty + 3, lw, rowH - 6);
    const level = levels ? Math.min(Math.max(levels[k] || 0, 0), 1) : 0;
    g.fillStyle = muted || silent ? '#4a5060' : level > 0.99 ? '#ff6b6b' : '#5fb3ff';
    g.fillRect(lx, ty + 3, lw * level, rowH - 6);
    g.fillStyle = soloed ? '#f0c050' : '#ff6b6b';
    if (muted || soloed) g.fillText(soloed ? 'solo' : 'mute', lx + lw + 8, ty + rowH * 0.7);
  }
  y += tracks.length * rowH + 10;

  // The output: the tick heard, left and right.
  const scope = page.heard && !page.paused ? page.heard.scope : null;
  const sh = 60;
  g.strokeStyle = '#3a4050';
  g.strokeRect(pad, y, barW, sh);
  if (scope) {
    for (let c = 0; c < 2; ++c) {
      g.strokeStyle = c ? '#f0c050' : '#5fb3ff';
      g.beginPath();
      const n = scope.length / 2;
      for (let i = 0; i < n; ++i) {
        const x = pad + barW * i / n, v = y + sh / 2 - (scope[2 * i + c] / 32768) * (sh / 2 - 2);
        if (i) g.lineTo(x, v); else g.moveTo(x, v);
      }
      g.stroke();
    }
  }
  y += sh + line;

  // Problems: a text that does not compile, a song that cannot sound, gaps.
  const problems = [];
  if (page.error) problems.push('the text does not compile: the version before plays on');
  if (s.version && s.mixer === false) problems.push('this song has no mixer record: no track is heard');
  if (s.version && s.patterns === false) problems.push('this song has no pattern: no note ever plays');
  if (page.gaps > 0) problems.push(`this machine cannot keep up: ${page.gaps} gap${page.gaps === 1 ? '' : 's'} in the sound so far`);
  g.fillStyle = '#ff6b6b';
  for (const p of problems) g.fillText(p, pad, (y += line) - line + 4), y += 0;
  g.fillStyle = '#8a93a3';
  g.font = '12px "DejaVu Sans Mono", monospace';
  g.fillText(kKeyHelp, pad, h - pad);
}

// ---- Test hooks: what the worklet plays ----------------------------------

page.capture = (on) => node.port.postMessage({ type: 'capture', on });
page.take = () => new Promise((resolve) => {
  page.captured = (m) => resolve({ samples: Array.from(m.samples), log: m.log, gaps: m.gaps });
  node.port.postMessage({ type: 'take' });
});
page.setText = (t) => {
  text.value = t;
  text.dispatchEvent(new Event('input'));
};

// ---- Start -------------------------------------------------------------

(async () => {
  const fromAddress = await songFromAddress();
  const song = fromAddress || { name: 'default.song', text: FX_DEFAULT_SONG };
  page.name = song.name;
  $('name').textContent = page.name;
  text.value = song.text;
  renderMarks();
  requestAnimationFrame(draw);
  await startAudio();
  await open(encoder.encode(text.value), { fresh: true });
  canvas.focus();
})();
