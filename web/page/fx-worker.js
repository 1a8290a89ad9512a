// The engine's workers. Each runs the WebAssembly engine on its own thread:
// the play worker walks the song ahead of the audio and sends it to the
// worklet; the render worker makes WAV files and the full check of a song.
// Both start from a Blob (a page opened from file:// may start no worker
// from a file), so each is a function whose text the page puts in one.

function fxPlayWorker() {
  const kFrames = 735;
  const kLead = 12 * kFrames;  // frames queued ahead of what is heard (0.2 s)
  let fx = null;
  let worklet = null;        // the port to the audio worklet
  let generation = 0;        // a flush starts a new one
  let sent = 0, played = 0;  // frames of this generation sent, and heard
  let ended = false, loaded = false;
  let lastState = 0;

  const call = (name, ...args) => fx.ccall(name, 'number', args.map((a) => typeof a === 'string' ? 'string' : 'number'), args);
  const json = (ptr) => JSON.parse(fx.UTF8ToString(ptr));

  function flush() {
    ++generation;
    sent = 0;
    played = 0;
    ended = false;
    worklet.postMessage({ type: 'flush', generation });
  }

  function produce() {
    while (loaded && !ended && sent - played < kLead) {
      const info = fx._fx_play_next();
      if (!info) {
        ended = true;
        worklet.postMessage({ type: 'end', generation });
        break;
      }
      const i32 = fx.HEAP32, at = info >> 2;
      const frames = i32[at], begin = i32[at + 1], end = i32[at + 2], tick = i32[at + 3];
      const version = i32[at + 4], levels = i32[at + 5];
      const samples = fx.HEAP16.slice((frames >> 1) + 2 * begin, (frames >> 1) + 2 * end);
      const lv = fx.HEAPF32.slice(levels >> 2, (levels >> 2) + 32);
      worklet.postMessage({ type: 'piece', generation, frame: tick * kFrames + begin, version,
                            samples, levels: lv }, [samples.buffer]);
      sent += end - begin;
    }
  }

  function state() {
    const s = json(call('fx_play_state'));
    s.type = 'state';
    s.ended = ended;
    postMessage(s);
  }

  function loop() {
    if (fx && loaded) {
      produce();
      const more = call('fx_play_work', 4);
      produce();
      const now = performance.now();
      if (now - lastState > 200) {
        lastState = now;
        state();
      }
      setTimeout(loop, more ? 0 : 8);
    } else {
      setTimeout(loop, 20);
    }
  }

  // Opens the text (or stream) as `name`; takes it up as an edit unless fresh.
  function open(m) {
    const t0 = performance.now();
    fx.FS.writeFile(m.name, m.bytes);
    const opened = json(call('fx_open', m.name));
    if (!opened.ok) {
      postMessage({ type: 'opened', id: m.id, ok: false, error: opened.error });
      return;
    }
    let text = null;
    if (m.decompile) text = fx.UTF8ToString(call('fx_decompile'));
    if (m.fresh) {
      call('fx_play_reset');
      flush();
    }
    const loadedNow = json(call('fx_play_load'));
    if (!loadedNow.ok) {
      postMessage({ type: 'opened', id: m.id, ok: false, error: loadedNow.error });
      return;
    }
    loaded = true;
    if (m.fresh) ended = false;
    postMessage({ type: 'opened', id: m.id, ok: true, warnings: opened.warnings, text,
                  ms: performance.now() - t0 });
    state();
  }

  onmessage = async (e) => {
    const m = e.data;
    if (m.type === 'init') {
      worklet = m.port;
      worklet.onmessage = (ev) => {
        if (ev.data.generation === generation) played = ev.data.played;
      };
      fx = await createFxEngine();
      postMessage({ type: 'ready' });
      loop();
    } else if (m.type === 'open') {
      open(m);
    } else if (m.type === 'seek') {
      fx._fx_play_seek(m.frame);
      flush();
    } else if (m.type === 'loop') {
      fx._fx_play_loop(m.begin, m.end, m.on ? 1 : 0);
    } else if (m.type === 'silence') {
      // Heard at once where the states walked so far still fit the mask.
      if (fx._fx_play_silence(m.mask >>> 0) && m.heard >= 0) {
        fx._fx_play_seek(m.heard);
        flush();
      }
    }
  };
}

function fxRenderWorker() {
  let fx = null;
  const call = (name, ...args) => fx.ccall(name, 'number', args.map(() => 'string'), args);
  const json = (ptr) => JSON.parse(fx.UTF8ToString(ptr));
  const ready = createFxEngine().then((m) => { fx = m; });

  function wav(samples) {
    const bytes = samples.length * 2;
    const out = new DataView(new ArrayBuffer(44 + bytes));
    const text = (at, s) => { for (let i = 0; i < s.length; ++i) out.setUint8(at + i, s.charCodeAt(i)); };
    text(0, 'RIFF'); out.setUint32(4, 36 + bytes, true); text(8, 'WAVE');
    text(12, 'fmt '); out.setUint32(16, 16, true); out.setUint16(20, 1, true); out.setUint16(22, 2, true);
    out.setUint32(24, 44100, true); out.setUint32(28, 44100 * 4, true); out.setUint16(32, 4, true);
    out.setUint16(34, 16, true); text(36, 'data'); out.setUint32(40, bytes, true);
    new Int16Array(out.buffer, 44).set(samples);
    return out.buffer;
  }

  onmessage = async (e) => {
    await ready;
    const m = e.data;
    fx.FS.writeFile(m.name, m.bytes);
    if (m.type === 'check') {
      postMessage(Object.assign({ type: 'checked', id: m.id }, json(call('fx_check', m.name))));
      return;
    }
    const opened = json(call('fx_open', m.name));
    if (!opened.ok) {
      postMessage({ type: 'rendered', ok: false, error: opened.error });
      return;
    }
    let last = 0;
    fx.onProgress = (frames) => {
      const now = performance.now();
      if (now - last > 100) {
        last = now;
        postMessage({ type: 'progress', frames });
      }
    };
    const t0 = performance.now();
    const r = json(fx._fx_render());
    if (!r.ok) {
      postMessage({ type: 'rendered', ok: false, error: r.error });
      return;
    }
    const samples = fx.HEAP16.subarray(fx._fx_render_samples() >> 1, (fx._fx_render_samples() >> 1) + 2 * r.frames);
    const file = wav(samples);
    postMessage({ type: 'rendered', ok: true, report: r.report, warnings: r.warnings, frames: r.frames,
                  ms: performance.now() - t0, wav: file }, [file]);
  };
}
