// The audio worklet: plays the pieces the play worker sends, in order (and
// pauses when it says so), and tells the worker how far it has got (so that
// the worker stays a fixed lead ahead, and its meters and playhead follow
// what is heard) and the page what is heard (the song frame, the version).
// A piece that is late is a gap: it is counted and the screen says the
// machine cannot keep up. For tests it can keep a copy of what it plays.
function fxWorklet() {
  class FxPlayer extends AudioWorkletProcessor {
    constructor() {
      super();
      this.queue = [];
      this.offset = 0;        // frames of the first piece already played
      this.generation = 0;
      this.played = 0;        // frames of this generation played
      this.paused = false;
      this.ended = false;
      this.gaps = 0;          // render quanta that found no frames while playing
      this.started = false;
      this.heard = null;      // the piece heard last
      this.lastReport = 0;
      this.capture = null;    // {samples: [], log: []} while capturing
      this.worker = null;
      this.port.onmessage = (e) => {
        const m = e.data;
        if (m.type === 'worker') {
          this.worker = m.port;
          this.worker.onmessage = (ev) => this.fromWorker(ev.data);
        } else if (m.type === 'capture') {
          this.capture = m.on ? { samples: [], log: [], count: 0 } : null;
        } else if (m.type === 'take') {
          const c = this.capture || { samples: [], log: [], count: 0 };
          let n = 0;
          for (const s of c.samples) n += s.length;
          const all = new Int16Array(n);
          n = 0;
          for (const s of c.samples) { all.set(s, n); n += s.length; }
          this.port.postMessage({ type: 'capture', samples: all, log: c.log, gaps: this.gaps }, [all.buffer]);
          this.capture = { samples: [], log: [], count: 0 };
        }
      };
    }

    fromWorker(m) {
      if (m.type === 'pause') {
        this.paused = m.on;
      } else if (m.type === 'flush') {
        this.generation = m.generation;
        this.queue = [];
        this.offset = 0;
        this.played = 0;
        this.ended = false;
      } else if (m.generation !== this.generation) {
        return;  // a piece from before a jump
      } else if (m.type === 'piece') {
        this.queue.push(m);
      } else if (m.type === 'end') {
        this.ended = true;
      }
    }

    process(inputs, outputs) {
      const out = outputs[0];
      const left = out[0], right = out[1] || out[0];
      const n = left.length;
      let i = 0;
      if (!this.paused) {
        while (i < n && this.queue.length) {
          const p = this.queue[0];
          const frames = p.samples.length / 2;
          const take = Math.min(n - i, frames - this.offset);
          const s = p.samples;
          for (let k = 0; k < take; ++k) {
            left[i + k] = s[2 * (this.offset + k)] / 32768;
            right[i + k] = s[2 * (this.offset + k) + 1] / 32768;
          }
          if (this.capture) {
            this.capture.log.push([this.capture.count, p.frame + this.offset, p.version, take]);
            this.capture.count += take;
            this.capture.samples.push(s.slice(2 * this.offset, 2 * (this.offset + take)));
          }
          if (!this.started) {
            this.started = true;
            this.port.postMessage({ type: 'first-sound', time: currentTime });
          }
          this.heard = { frame: p.frame + this.offset, version: p.version, levels: p.levels,
                         scope: s };
          i += take;
          this.offset += take;
          this.played += take;
          if (this.offset >= frames) {
            this.queue.shift();
            this.offset = 0;
          }
        }
        if (i < n && this.started && !this.ended) ++this.gaps;
      }
      for (; i < n; ++i) left[i] = right[i] = 0;
      if (this.worker)
        this.worker.postMessage({ generation: this.generation, played: this.played, gaps: this.gaps });
      if (currentTime - this.lastReport > 0.03) {
        this.lastReport = currentTime;
        this.port.postMessage({ type: 'heard', heard: this.heard, gaps: this.gaps,
                                ended: this.ended && !this.queue.length, paused: this.paused });
      }
      return true;
    }
  }
  registerProcessor('fx-player', FxPlayer);
}
