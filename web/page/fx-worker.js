// The engine's workers. Each runs the WebAssembly engine on its own thread:
// the play worker walks the song ahead of the audio and sends it to the
// worklet; the render worker makes WAV files and the full check of a song.
// Both start from a Blob (a page opened from file:// may start no worker
// from a file), so each is a function whose text the page puts in one.

function fxPlayWorker() {
  const kFrames = 735;
  const kLead = 12 * kFrames;  // frames the worklet holds ahead of what it plays (0.2 s)
  let fx = null;
  let worklet = null;        // the port to the audio worklet
  let generation = 0;        // a flush starts a new one
  let sent = 0, played = 0;  // frames of this generation sent, and played
  let ended = false, loaded = false, paused = false;
  let lastState = 0;

  const call = (name, ...args) => fx.ccall(name, 'number', args.map((a) => typeof a === 'string' ? 'string' : 'number'), args);
  const json = (ptr) => JSON.parse(fx.UTF8ToString(ptr));

  // After a command: a jump empties the worklet, a pause stops it.
  function follow() {
    if (fx._fx_play_flush()) {
      ++generation;
      sent = 0;
      played = 0;
      ended = false;
      worklet.postMessage({ type: 'flush', generation });
    }
    const p = fx._fx_play_paused() !== 0;
    if (p !== paused) {
      paused = p;
      worklet.postMessage({ type: 'pause', on: p });
    }
  }

  // Takes what the player has ready while the worklet holds less than the lead.
  function produce() {
    follow();
    while (loaded && sent - played < kLead) {
      const info = fx._fx_play_take(kLead - (sent - played));
      if (!info) {
        if (!ended && fx._fx_play_ended()) {
          ended = true;
          worklet.postMessage({ type: 'end', generation });
        }
        break;
      }
      const i32 = fx.HEAP32, at = info >> 2;
      const frames = i32[at], count = i32[at + 1], frame = i32[at + 2];
      const version = i32[at + 3], levels = i32[at + 4];
      const samples = fx.HEAP16.slice(frames >> 1, (frames >> 1) + 2 * count);
      const lv = fx.HEAPF32.slice(levels >> 2, (levels >> 2) + 32);
      worklet.postMessage({ type: 'piece', generation, frame, version, samples, levels: lv },
                          [samples.buffer]);
      sent += count;
      ended = false;
    }
  }

  function state() {
    const s = json(call('fx_play_state'));
    s.type = 'state';
    postMessage(s);
  }

  // A few milliseconds of work at a time, with the frames taken between
  // pieces of it, so that the worklet never waits on a long one.
  function loop() {
    if (fx && loaded) {
      let more = false;
      const until = performance.now() + 6;
      do {
        produce();
        more = call('fx_play_work', 1) !== 0;
      } while (more && performance.now() < until);
      produce();
      const now = performance.now();
      if (now - lastState > 200) {
        lastState = now;
        state();
      }
      setTimeout(loop, more ? 0 : 4);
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
      // The screen says so while the version before plays on.
      call('fx_play_error', opened.error);
      postMessage({ type: 'opened', id: m.id, ok: false, error: opened.error });
      return;
    }
    let text = null;
    if (m.decompile) text = fx.UTF8ToString(call('fx_decompile'));
    if (m.fresh) call('fx_play_reset');
    const loadedNow = json(call('fx_play_load'));
    if (!loadedNow.ok) {
      call('fx_play_error', loadedNow.error);
      postMessage({ type: 'opened', id: m.id, ok: false, error: loadedNow.error });
      return;
    }
    loaded = true;
    produce();
    postMessage({ type: 'opened', id: m.id, ok: true, warnings: opened.warnings, text,
                  ms: performance.now() - t0 });
    state();
  }

  onmessage = async (e) => {
    const m = e.data;
    if (m.type === 'init') {
      worklet = m.port;
      worklet.onmessage = (ev) => {
        if (ev.data.generation !== generation) return;
        played = ev.data.played;
        fx._fx_play_played(played, ev.data.gaps);
      };
      fx = await createFxEngine();
      postMessage({ type: 'ready' });
      loop();
    } else if (!fx) {
      return;
    } else if (m.type === 'open') {
      open(m);
    } else if (m.type === 'checked') {
      call('fx_play_checked', m.warnings.join('\n'));
    } else if (m.type === 'key') {
      fx._fx_play_key(m.key, m.digit || 0, m.shift ? 1 : 0);
      produce();
    } else if (m.type === 'click') {
      fx._fx_play_click(m.x, m.y, m.shift ? 1 : 0);
      produce();
    } else if (m.type === 'wheel') {
      fx._fx_play_wheel(m.x, m.steps);
    } else if (m.type === 'view') {
      postMessage({ type: 'view', id: m.id, view: json(fx._fx_view(m.w, m.h, m.cw, m.ch)) });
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
