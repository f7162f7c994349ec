import {decodeSamples, SAMPLE_SCALE} from './samples.js';

// Plays reply audio chunk by chunk on the audio clock, one generation at a time, and reports
// through `onDone(gen)` when a generation's audio has been heard to its end.

const PLAYBACK_RATE = 24000;
const LEAD = 0.02;  // seconds between a chunk's arrival and its start when nothing is queued
// An idle context keeps the engine's audio threads running; it rests this long after the last
// sound, and wakes when a turn begins.
const REST_AFTER_MS = 3000;

const createContext = () =>
    new AudioContext({latencyHint: 'interactive', sampleRate: PLAYBACK_RATE});

export class Player {
  constructor(onDone, makeContext = createContext) {
    this.onDone = onDone;
    this.context = makeContext();
    this.analyser = this.context.createAnalyser();
    this.analyser.fftSize = 512;
    this.analyser.smoothingTimeConstant = 0;
    this.analyser.connect(this.context.destination);
    this.gen = -1;
    this.nextStart = 0;
    this.endReceived = false;
    this.playing = 0;
    this.sources = [];
    this.restTimer = 0;
    this.restWhenIdle();
  }

  // A turn has begun: its reply will find the context awake.
  prepare() {
    clearTimeout(this.restTimer);
    if (this.context.state === 'suspended') this.context.resume().catch(() => {});
  }

  // Rests the context once it has been silent for a while; a sound still playing keeps it awake
  // and rests it when it ends.
  restWhenIdle() {
    clearTimeout(this.restTimer);
    this.restTimer = setTimeout(() => {
      if (this.playing === 0 && this.context.state === 'running')
        this.context.suspend().catch(() => {});
    }, REST_AFTER_MS);
    this.restTimer.unref?.();  // where timers hold a process open (Node), this one does not
  }

  push(gen, data) {
    clearTimeout(this.restTimer);
    if (gen !== this.gen) {
      this.stop();
      this.gen = gen;
    }
    if (this.context.state !== 'running') this.context.resume().catch(() => {});
    const samples = decodeSamples(data);
    if (samples.length === 0) return;

    const buffer = this.context.createBuffer(1, samples.length, PLAYBACK_RATE);
    const channel = buffer.getChannelData(0);
    for (let i = 0; i < samples.length; i++) channel[i] = samples[i] * SAMPLE_SCALE;
    const source = this.context.createBufferSource();
    source.buffer = buffer;
    source.connect(this.analyser);

    const start = Math.max(this.context.currentTime + LEAD, this.nextStart);
    source.start(start);
    this.nextStart = start + buffer.duration;
    this.playing++;
    this.sources.push(source);
    source.onended = () => {
      this.playing--;
      this.sources.splice(this.sources.indexOf(source), 1);
      this.finishCheck(gen);
    };
  }

  end(gen) {
    if (gen !== this.gen) {
      this.onDone(gen);
      return;
    }
    this.endReceived = true;
    this.finishCheck(gen);
  }

  stop() {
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
    this.endReceived = false;
    this.nextStart = 0;
    this.restWhenIdle();
  }

  destroy() {
    this.stop();
    clearTimeout(this.restTimer);
    return this.context.close();
  }

  finishCheck(gen) {
    if (this.playing === 0 && this.endReceived && gen === this.gen) {
      this.endReceived = false;
      this.onDone(gen);
      this.restWhenIdle();
    }
  }
}
