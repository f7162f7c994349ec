import {follow, releaseTime} from './look.js';
import {SAMPLE_SCALE} from './samples.js';

// Turns the last 256 samples of a mono signal into a gated speech level and a row of bar
// heights, after learning each band's noise floor in the first 0.8 s of active analysis.

const SIZE = 256;
const BINS = SIZE / 2;
const CALIBRATION = 0.8;  // seconds of active analysis that only learn the floors

// Blackman window over 256 points; the divisor is 256 so the window is periodic.
const WINDOW = Float64Array.from(
    {length: SIZE},
    (_, n) =>
        0.42 - 0.5 * Math.cos((2 * Math.PI * n) / SIZE) + 0.08 * Math.cos((4 * Math.PI * n) / SIZE),
);

const BIT_REVERSED = Uint16Array.from({length: SIZE}, (_, i) => {
  let r = 0;
  for (let b = 1, v = i; b < SIZE; b <<= 1, v >>= 1) r = (r << 1) | (v & 1);
  return r;
});

// Twiddle factors e^(−2πik/256); a stage of size s uses every (256/s)-th.
const COS = Float64Array.from({length: BINS}, (_, k) => Math.cos((-2 * Math.PI * k) / SIZE));
const SIN = Float64Array.from({length: BINS}, (_, k) => Math.sin((-2 * Math.PI * k) / SIZE));

// In-place radix-2 decimation-in-time FFT of size 256.
function transform(re, im) {
  for (let i = 0; i < SIZE; i++) {
    const j = BIT_REVERSED[i];
    if (j > i) {
      [re[i], re[j]] = [re[j], re[i]];
      [im[i], im[j]] = [im[j], im[i]];
    }
  }
  for (let size = 2; size <= SIZE; size <<= 1) {
    const half = size >> 1;
    const stride = SIZE / size;
    for (let start = 0; start < SIZE; start += size) {
      for (let k = 0; k < half; k++) {
        const wr = COS[k * stride];
        const wi = SIN[k * stride];
        const a = start + k;
        const b = a + half;
        const tr = re[b] * wr - im[b] * wi;
        const ti = re[b] * wi + im[b] * wr;
        re[b] = re[a] - tr;
        im[b] = im[a] - ti;
        re[a] += tr;
        im[a] += ti;
      }
    }
  }
}

// The first and last FFT bins of the 200 Hz – 4 kHz band at a sample rate.
export function band(rate) {
  const width = rate / SIZE;
  return {first: Math.floor(200 / width), last: Math.min(BINS - 1, Math.ceil(4000 / width))};
}

// The audio-cookbook high-pass biquad at 150 Hz, Q 0.7.
function highPass(rate) {
  const w0 = (2 * Math.PI * 150) / rate;
  const alpha = Math.sin(w0) / (2 * 0.7);
  const n = 1 + alpha;
  const cos = Math.cos(w0);
  return {
    b0: (1 + cos) / 2 / n,
    b1: -(1 + cos) / n,
    b2: (1 + cos) / 2 / n,
    a1: (-2 * cos) / n,
    a2: (1 - alpha) / n,
  };
}

export class Analyser {
  constructor(rate, look) {
    this.rate = rate;
    this.look = look;
    this.filter = highPass(rate);
    this.x1 = this.x2 = this.y1 = this.y2 = 0;
    this.ring = new Float32Array(SIZE);
    this.write = 0;
    this.re = new Float64Array(SIZE);
    this.im = new Float64Array(SIZE);
    this.bytes = new Uint8Array(BINS);
    this.floor = new Float32Array(BINS);
    this.excess = new Float32Array(BINS);
    ({first: this.first, last: this.last} = band(rate));
    this.ranked = new Float32Array(this.last - this.first + 1);
    this.activeTime = 0;
    this.voice = false;
    this.smoothed = 0;
    this.peak = 0;
    this.bars = new Float32Array(look.bars);
    this.result = {level: 0, spectrum: this.bars};
  }

  // Takes 16-bit integer samples (Int16Array) scaled to ±1, or floats as they are.
  push(samples) {
    const scale = samples instanceof Int16Array ? SAMPLE_SCALE : 1;
    const {b0, b1, b2, a1, a2} = this.filter;
    let {x1, x2, y1, y2, write} = this;
    for (let i = 0; i < samples.length; i++) {
      const x = samples[i] * scale;
      const y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
      x2 = x1;
      x1 = x;
      y2 = y1;
      y1 = y;
      this.ring[write] = y;
      write = (write + 1) % SIZE;
    }
    Object.assign(this, {x1, x2, y1, y2, write});
  }

  magnitudes() {
    const {re, im, ring, write} = this;
    for (let n = 0; n < SIZE; n++) {
      re[n] = ring[(write + n) % SIZE] * WINDOW[n];
      im[n] = 0;
    }
    transform(re, im);
    for (let k = 0; k < BINS; k++) {
      const magnitude = Math.hypot(re[k], im[k]) / SIZE;
      const db = magnitude === 0 ? -Infinity : 20 * Math.log10(magnitude);
      this.bytes[k] = Math.min(255, Math.max(0, Math.round((255 / 70) * (db + 100))));
    }
  }

  // One frame: `dt` seconds since the last, `active` when fresh samples are arriving.
  sample(dt, active) {
    let level = 0;
    if (active) {
      this.magnitudes();
      this.activeTime += dt;
      for (let bin = this.first; bin <= this.last; bin++) {
        const v = this.bytes[bin] / 255;
        let f = this.floor[bin];
        if (this.activeTime < 0.05)
          f = v;
        else if (this.activeTime < CALIBRATION)
          f = Math.max(f, v);
        else
          f = follow(f, v, v < f ? 6 : this.voice ? 30 : 0.5, dt);
        this.floor[bin] = f;
        this.excess[bin] = Math.max(0, v - f);
      }
      level = this.gate(dt);
    }
    this.result.level = level;
    this.updateBars(dt, active, level);
    return this.result;
  }

  // The voice gate: the mean of the top quarter of excesses, smoothed and eased.
  gate(dt) {
    const {ranked} = this;
    ranked.set(this.excess.subarray(this.first, this.last + 1));
    ranked.sort();
    const k = Math.max(1, Math.floor(ranked.length / 4));
    let e = 0;
    for (let i = ranked.length - k; i < ranked.length; i++) e += ranked[i];
    e /= k;
    if (this.activeTime < CALIBRATION) {
      this.voice = false;
      this.smoothed = 0;
      return 0;
    }
    this.smoothed = follow(this.smoothed, e, e > this.smoothed ? 0.05 : 0.15, dt);
    const u = Math.min(1, Math.max(0, (this.smoothed - 0.03) / 0.15));
    const level = u * u * (3 - 2 * u);
    this.voice = level > 0.02;
    return level;
  }

  updateBars(dt, active, level) {
    const {bars, first, last} = this;
    const fall = 0.8 * releaseTime(this.look);
    for (let i = 0; i < bars.length; i++) {
      let t = 0;
      if (active) {
        const bin = first + Math.floor((i / bars.length) ** 1.5 * (last - first));
        const x = Math.max(0, this.excess[bin] - 0.02);
        if (i === 0) {
          const largest = this.ranked[this.ranked.length - 1];
          this.peak = follow(this.peak, largest, largest > this.peak ? 0.05 : 2, dt);
        }
        t = (this.peak > 0.03 ? Math.min(1, x / this.peak) ** 0.8 : 0) * Math.min(1, level * 1.5);
      }
      bars[i] = t > bars[i] ? t : follow(bars[i], t, fall, dt);
    }
  }
}
