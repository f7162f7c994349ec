import {decodeSamples, SAMPLE_SCALE} from './samples.js';

// Plays reply audio chunk by chunk on the audio clock, one generation at a time, and reports
// through `onDone(gen)` when a generation's audio has been heard to its end.

const PLAYBACK_RATE = 24000;
const LEAD = 0.02;  // seconds between a chunk's arrival and its start when nothing is queued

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
  }

  push(gen, data) {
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
  }

  destroy() {
    this.stop();
    return this.context.close();
  }

  finishCheck(gen) {
    if (this.playing === 0 && this.endReceived && gen === this.gen) {
      this.endReceived = false;
      this.onDone(gen);
    }
  }
}
