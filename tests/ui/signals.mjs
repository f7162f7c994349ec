// Test signals for the analyser, as 16-bit integer blocks of one frame each.

// A deterministic pseudo-random generator, so every run sees the same noise.
export function random(seed = 1) {
  let s = seed >>> 0;
  return () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 2 ** 32 - 0.5;
  };
}

// `seconds` of a signal `at(t)` (in ±1) at `rate`, cut into frames of `frame` samples.
export function* frames(at, {rate, seconds, frame = 256, start = 0}) {
  const count = Math.round(seconds * rate);
  for (let i = 0; i < count; i += frame) {
    const block = new Int16Array(Math.min(frame, count - i));
    for (let j = 0; j < block.length; j++) {
      const v = at((start + i + j) / rate);
      block[j] = Math.max(-32768, Math.min(32767, Math.round(v * 32767)));
    }
    yield block;
  }
}

// A mains-like buzz: 250 Hz with its harmonics, steady.
export const hum = (amplitude) => (t) => {
  let v = 0;
  for (let h = 1; h <= 8; h++) v += Math.sin(2 * Math.PI * 250 * h * t) / h;
  return (amplitude * v) / 2;
};

// Something like speech: a 140 Hz voice with harmonics up to 3.5 kHz whose loudness rises and
// falls four times a second, like syllables.
export const voice = (amplitude) => (t) => {
  const syllable = 0.5 - 0.5 * Math.cos(2 * Math.PI * 4 * t);
  let v = 0;
  for (let h = 1; h * 140 < 3500; h++) v += Math.sin(2 * Math.PI * 140 * h * t + h) / Math.sqrt(h);
  return (amplitude * syllable * v) / 6;
};

export const quietNoise = (amplitude, seed = 7) => {
  const next = random(seed);
  return () => amplitude * next();
};

export const sum = (...signals) => (t) => signals.reduce((v, s) => v + s(t), 0);
