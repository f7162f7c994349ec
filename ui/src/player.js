import {decodeSamples, SAMPLE_SCALE} from './samples.js';

// Plays reply audio chunk by chunk on the audio clock, one generation at a time, and reports
// through `onDone(gen)` when a generation's audio has been heard to its end. An output that
// fails under a reply must not keep the program waiting: its sound is given up at the latest
// once what was scheduled would have ended by the wall clock, and the next reply gets a fresh
// context, announced through `onOutput(analyser)`. Since under WebKitGTK no context made after
// such a failure is ever heard, `onLost()` then tells the program, once no reply it waits for
// is still unreported, that only a new page process brings the sound back.

const PLAYBACK_RATE = 24000;
const LEAD = 0.02;  // seconds between a chunk's arrival and its start when nothing is queued
// An idle context keeps the engine's audio threads running; it rests this long after the last
// sound, and wakes when a turn begins.
const REST_AFTER_MS = 3000;
// How long past the wall-clock end of what is scheduled its sources may take to end before the
// output counts as failed: a dead output may stop the audio clock, which then tells nothing.
const GRACE_MS = 1500;

const ignore = () => {};

export const createContext = () =>
    new AudioContext({latencyHint: 'interactive', sampleRate: PLAYBACK_RATE});

export class Player {
  constructor(onDone, makeContext = createContext, onOutput = ignore, onLost = ignore) {
    this.onDone = onDone;
    this.makeContext = makeContext;
    this.onOutput = onOutput;
    this.onLost = onLost;
    this.gen = -1;
    this.cut = -1;            // the newest generation stopped: none of its audio plays any more
    this.reported = -1;       // the last generation whose end was reported once it had played
    this.lossUntold = false;  // an output failed and onLost has not been called since
    this.nextStart = 0;
    this.heardBy = 0;  // performance.now() at which what is scheduled will have been heard
    this.endReceived = false;
    this.playing = 0;
    this.sources = [];
    this.restTimer = 0;
    this.lossTimer = 0;
    this.open();
    this.restWhenIdle();
  }

  // Makes the context and its analyser. One it replaces has failed and is left alone: under
  // WebKitGTK, closing or suspending a context whose sound server died stalls the page.
  open() {
    const old = this.context;
    const context = this.makeContext();
    this.context = context;
    this.failed = false;
    this.analyser = context.createAnalyser();
    this.analyser.fftSize = 512;
    this.analyser.smoothingTimeConstant = 0;
    this.analyser.connect(context.destination);
    context.onstatechange = () => {
      if (this.context === context) this.stateChanged();
    };
    if (!old) return;
    old.onstatechange = null;
    this.onOutput(this.analyser);
  }

  // A turn has begun: its reply will find the context awake.
  prepare() {
    clearTimeout(this.restTimer);
    if (this.failed) this.open();
    if (this.context.state === 'suspended') this.context.resume().catch(ignore);
  }

  // Rests the context once it has been silent for a while; a sound still playing keeps it awake
  // and rests it when it ends.
  restWhenIdle() {
    clearTimeout(this.restTimer);
    this.restTimer = setTimeout(() => {
      if (this.playing === 0 && this.context.state === 'running' && !this.failed)
        this.context.suspend().catch(ignore);
    }, REST_AFTER_MS);
    this.restTimer.unref?.();  // where timers hold a process open (Node), this one does not
  }

  push(gen, data) {
    // Chunks of a reply that was cut off, or older than the newest, may still be on their way.
    if (gen <= this.cut || gen < this.gen) return;
    clearTimeout(this.restTimer);
    if (gen !== this.gen) {
      this.halt();
      this.gen = gen;
      if (this.failed) this.open();
    } else if (this.failed) {
      return;  // the output failed under this reply; its rest is not heard
    }
    if (this.context.state !== 'running') this.context.resume().catch(ignore);
    let samples;
    try {
      samples = decodeSamples(data);
    } catch {
      return;  // not base64: nothing to hear
    }
    if (samples.length === 0) return;

    let source;
    try {
      source = this.schedule(samples);
    } catch {
      this.lose();
      return;
    }
    this.playing++;
    this.sources.push(source);
    source.onended = () => {
      this.playing--;
      this.sources.splice(this.sources.indexOf(source), 1);
      this.finishCheck(gen);
    };
    this.watch(source.buffer.duration);
  }

  // Starts the samples where the schedule has room and returns their source.
  schedule(samples) {
    const buffer = this.context.createBuffer(1, samples.length, PLAYBACK_RATE);
    const channel = buffer.getChannelData(0);
    for (let i = 0; i < samples.length; i++) channel[i] = samples[i] * SAMPLE_SCALE;
    const source = this.context.createBufferSource();
    source.buffer = buffer;
    source.connect(this.analyser);

    const start = Math.max(this.context.currentTime + LEAD, this.nextStart);
    source.start(start);
    this.nextStart = start + buffer.duration;
    return source;
  }

  // Follows the schedule on the wall clock, and gives the sound up if its sources are still
  // playing well after it should have ended.
  watch(duration) {
    const now = performance.now();
    this.heardBy = Math.max(now + LEAD * 1000, this.heardBy) + duration * 1000;
    const check = () => {
      if (this.playing === 0) return;
      const left = this.heardBy + GRACE_MS - performance.now();
      if (left <= 0) {
        this.lose();
        return;
      }
      arm(left);  // the timer woke before the clock says the time is up
    };
    const arm = (ms) => {
      clearTimeout(this.lossTimer);
      this.lossTimer = setTimeout(check, ms);
      this.lossTimer.unref?.();
    };
    arm(this.heardBy + GRACE_MS - now);
  }

  // The system changed the context's state. A suspension is asked back, and the wall-clock
  // deadline still holds; a context that closed or was interrupted ends its sound now.
  stateChanged() {
    const {state} = this.context;
    if (state === 'running') return;
    if (state !== 'suspended') {
      this.lose();
    } else if (this.playing > 0) {
      this.context.resume().catch(() => this.lose());
    }
  }

  // The output failed: what it still had to play counts as ended, and the next reply gets a
  // fresh context.
  lose() {
    this.failed = true;
    this.silence();
    this.lossUntold = true;
    this.finishCheck(this.gen);
    this.tellLoss();
  }

  // Calls onLost once no reply is owed its report: the program, told, ends this page, and the
  // current reply, unless cut, waits for its end to be reported first.
  tellLoss() {
    if (!this.lossUntold) return;
    if (this.gen > this.cut && this.gen !== this.reported) return;
    this.lossUntold = false;
    this.onLost();
  }

  end(gen) {
    if (gen !== this.gen) {
      this.onDone(gen);
      return;
    }
    this.endReceived = true;
    this.finishCheck(gen);
  }

  // Silences the generation `gen` (by default the current one) for good.
  stop(gen = this.gen) {
    this.cut = Math.max(this.cut, gen);
    this.halt();
    this.tellLoss();
  }

  halt() {
    this.silence();
    this.endReceived = false;
    this.restWhenIdle();
  }

  silence() {
    for (const source of this.sources) {
      source.onended = null;
      try {
        source.stop();
      } catch {
        // A source that cannot be stopped is already silent.
      }
    }
    this.sources = [];
    this.playing = 0;
    this.nextStart = 0;
    this.heardBy = 0;
    clearTimeout(this.lossTimer);
  }

  destroy() {
    this.stop();
    clearTimeout(this.restTimer);
    return this.failed ? Promise.resolve() : this.context.close();
  }

  finishCheck(gen) {
    if (this.playing === 0 && this.endReceived && gen === this.gen) {
      this.endReceived = false;
      this.reported = gen;
      this.onDone(gen);
      this.restWhenIdle();
      this.tellLoss();
    }
  }
}
