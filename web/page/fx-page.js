// The page: the song text in an editor, the player's screen in a canvas, the
// transport keys of `fx SONG`, and the song in the address. The engine runs
// in two workers (fx-worker.js) and the sound in an audio worklet
// (fx-worklet.js); every file is loaded by a script tag, so that the page
// works from file:// as from any static server.
'use strict';

const kRate = 44100;
const kEditPause = 400;   // ms of quiet typing before a recompile
const kCheckPause = 1500; // and before the full check, which renders the song
const kBackground = '#12141a';  // the player's screen behind its panels

const $ = (id) => document.getElementById(id);
const text = $('text'), gutter = $('gutter'), marks = $('marks'), messages = $('messages');
const canvas = $('screen'), statusLine = $('status');

const page = {
  name: 'default.song',
  state: {},          // the play worker's last report
  heard: null,        // what the worklet plays now
  gaps: 0,
  error: null,        // {line, column, message} of the text that does not compile
  warnings: [],
  view: null,         // the screen last drawn: {prims}
  times: { opened: performance.timeOrigin, firstSound: null },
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
let engineUp = false;  // the play worker's engine has started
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
    engineUp = true;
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
      playWorker.postMessage({ type: 'checked', warnings: r.warnings });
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

// "1:23.4" of a frame count, as the render's progress.
function clock(frame) {
  const tenths = Math.floor(Math.max(frame, 0) * 10 / kRate);
  return `${Math.floor(tenths / 600)}:${String(Math.floor(tenths / 10) % 60).padStart(2, '0')}.${tenths % 10}`;
}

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

// ---- The player's keys, clicks and screen, in the play worker -----------

// fx SONG's keys, as the worker's player knows them (web_session.h's Key).
const kKeys = {
  Space: 0, ArrowLeft: 1, ArrowRight: 2, PageUp: 3, PageDown: 4, Home: 5,
  BracketLeft: 6, BracketRight: 7, KeyL: 8, ArrowUp: 9, ArrowDown: 10,
  Equal: 11, NumpadAdd: 11, Minus: 12, NumpadSubtract: 12,
};
const kDigitKey = 13;

function key(e) {
  const digit = /^(?:Digit|Numpad)(\d)$/.exec(e.code);
  if (digit) {
    const d = digit[1] === '0' ? 9 : +digit[1] - 1;
    playWorker.postMessage({ type: 'key', key: kDigitKey, digit: d, shift: e.shiftKey });
    return true;
  }
  if (!(e.code in kKeys)) return false;
  playWorker.postMessage({ type: 'key', key: kKeys[e.code], shift: e.shiftKey });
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

const pointAt = (e) => {
  const r = canvas.getBoundingClientRect();
  return { x: Math.round(e.clientX - r.left), y: Math.round(e.clientY - r.top) };
};
canvas.addEventListener('pointerdown', (e) => {
  if (!playWorker || e.button !== 0) return;
  const { x, y } = pointAt(e);
  playWorker.postMessage({ type: 'click', x, y, shift: e.shiftKey });
});
canvas.addEventListener('wheel', (e) => {
  if (!playWorker || !e.deltaY) return;
  e.preventDefault();
  playWorker.postMessage({ type: 'wheel', x: pointAt(e).x, steps: e.deltaY < 0 ? 1 : -1 });
}, { passive: false });
page.click = (x, y, shift = false) => playWorker.postMessage({ type: 'click', x, y, shift });

// The font as the player's screen sizes it for its window, and its cell.
function fontFor(g, w, h) {
  const px = Math.max(11, Math.min(30, Math.floor(Math.min(h / 34, w / 60))));
  g.font = `${px}px "DejaVu Sans Mono", monospace`;
  const m = g.measureText('M');
  const ascent = m.fontBoundingBoxAscent || Math.round(px * 0.93);
  const descent = m.fontBoundingBoxDescent || Math.round(px * 0.24);
  return { cw: Math.max(1, Math.round(m.width)), ch: Math.ceil(ascent + descent), ascent };
}

// Each animation frame: the worker's player lays out the screen (the view
// of fx SONG) for the canvas's size, and the page draws its boxes and labels.
let viewAsked = false;
function draw() {
  requestAnimationFrame(draw);
  if (!engineUp || viewAsked) return;
  const dpr = devicePixelRatio || 1;
  const w = canvas.clientWidth, h = canvas.clientHeight;
  if (canvas.width !== Math.round(w * dpr) || canvas.height !== Math.round(h * dpr)) {
    canvas.width = Math.round(w * dpr);
    canvas.height = Math.round(h * dpr);
  }
  const g = canvas.getContext('2d');
  const font = fontFor(g, w, h);
  viewAsked = true;
  send(playWorker, { type: 'view', w, h, cw: font.cw, ch: font.ch }).then((m) => {
    viewAsked = false;
    page.view = m.view;
    g.setTransform(dpr, 0, 0, dpr, 0, 0);
    g.fillStyle = kBackground;
    g.fillRect(0, 0, w, h);
    fontFor(g, w, h);
    g.textBaseline = 'alphabetic';
    for (const [x, y, bw, bh, rgb, , label] of m.view.prims) {
      g.fillStyle = '#' + rgb.toString(16).padStart(6, '0');
      if (label === undefined) g.fillRect(x, y, bw, bh);
      else g.fillText(label, x, y + font.ascent);
    }
  });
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
