import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import {Analyser, band} from '../../ui/src/analyser.js';
import {LOOK} from '../../ui/src/look.js';

import {frames, hum, quietNoise, sum, voice} from './signals.mjs';

const RATE = 16000;
const DT = 256 / RATE;  // one frame per block of 256 samples

// Feeds a signal frame by frame with `active` set; returns each frame's level and bars.
function run(analyser, signal, seconds, start = 0) {
  const out = [];
  for (const block of frames(signal, {rate: analyser.rate, seconds, start})) {
    analyser.push(block);
    const {level, spectrum} = analyser.sample(DT, true);
    out.push({level, bars: Array.from(spectrum)});
  }
  return out;
}

const maxBar = (frame) => Math.max(...frame.bars);

describe('analyser', () => {
  test('analyses 200 Hz to 4 kHz', () => {
    assert.deepEqual(band(16000), {first: 3, last: 64});
    assert.deepEqual(band(24000), {first: 2, last: 43});
  });

  test('gives no level and no bars in the first 0.8 s of active analysis, however loud', () => {
    for (const signal of [voice(1), hum(1), quietNoise(1)]) {
      const calibration = run(new Analyser(RATE, LOOK), signal, 0.78);
      for (const frame of calibration) {
        assert.equal(frame.level, 0);
        assert.equal(maxBar(frame), 0);
      }
    }
  });

  test('calibrates on active time only, not on frames without fresh samples', () => {
    const analyser = new Analyser(RATE, LOOK);
    for (let i = 0; i < 100; i++) analyser.sample(DT, false);
    const frame = run(analyser, voice(0.8), 0.5).at(-1);
    assert.equal(frame.level, 0);
  });

  test('takes a steady hum present from the start into the floor', () => {
    const frames = run(new Analyser(RATE, LOOK), sum(hum(0.5), quietNoise(0.002)), 4);
    for (const frame of frames) assert.ok(frame.level < 0.02, `level ${frame.level}`);
  });

  test('shows a voice that rises above the floor after calibration', () => {
    const analyser = new Analyser(RATE, LOOK);
    run(analyser, quietNoise(0.002), 1);
    const speech = run(analyser, sum(voice(0.5), quietNoise(0.002)), 1.5, RATE);
    assert.ok(Math.max(...speech.map((f) => f.level)) > 0.9);
    assert.ok(Math.max(...speech.map(maxBar)) > 0.5);
    for (const frame of speech) {
      assert.ok(frame.level >= 0 && frame.level <= 1);
      for (const bar of frame.bars) assert.ok(bar >= 0 && bar <= 1);
    }
  });

  test('shows a voice over a steady hum', () => {
    const analyser = new Analyser(RATE, LOOK);
    run(analyser, hum(0.3), 1.5);
    const speech = run(analyser, sum(hum(0.3), voice(0.5)), 1.5, 1.5 * RATE);
    assert.ok(Math.max(...speech.map((f) => f.level)) > 0.5);
  });

  test('drops the level at once and lets the bars fall back when inactive', () => {
    const analyser = new Analyser(RATE, LOOK);
    run(analyser, quietNoise(0.002), 1);
    const speech = run(analyser, voice(0.5), 1.5, RATE);
    assert.ok(maxBar(speech.at(-1)) > 0.3, 'the voice still shows when it stops');

    let previous = Array.from(analyser.bars);
    const release = 0.8 * (0.25 + (0.06 - 0.25) * (LOOK.react / 100));
    const first = analyser.sample(DT, false);
    assert.equal(first.level, 0);
    first.spectrum.forEach(
        (bar, i) => assert.ok(Math.abs(bar - previous[i] * (1 - DT / release)) < 1e-6));
    for (let t = 0; t < 2; t += DT) {
      const {level, spectrum} = analyser.sample(DT, false);
      assert.equal(level, 0);
      spectrum.forEach((bar, i) => assert.ok(bar <= previous[i]));
      previous = Array.from(spectrum);
    }
    assert.ok(Math.max(...previous) < 0.001);
  });

  test('measures each bin in bytes from −100 dB to −30 dB of the windowed last 256 samples', () => {
    const analyser = new Analyser(RATE, LOOK);
    const signal =
        sum((t) => 0.3 * Math.sin(2 * Math.PI * 1000 * t),
            (t) => 0.01 * Math.sin(2 * Math.PI * 2345 * t));
    for (const block of frames(signal, {rate: RATE, seconds: 0.3})) analyser.push(block);
    analyser.magnitudes();

    // A plain DFT of the ring, oldest sample first, under a Blackman window of divisor 256.
    const x = Array.from({length: 256}, (_, n) => {
      const w =
          0.42 - 0.5 * Math.cos((2 * Math.PI * n) / 256) + 0.08 * Math.cos((4 * Math.PI * n) / 256);
      return analyser.ring[(analyser.write + n) % 256] * w;
    });
    for (let k = 0; k < 128; k++) {
      let re = 0;
      let im = 0;
      x.forEach((v, n) => {
        re += v * Math.cos((-2 * Math.PI * k * n) / 256);
        im += v * Math.sin((-2 * Math.PI * k * n) / 256);
      });
      const db = 20 * Math.log10(Math.hypot(re, im) / 256);
      const expected = Math.min(255, Math.max(0, Math.round((255 / 70) * (db + 100))));
      assert.ok(
          Math.abs(analyser.bytes[k] - expected) <= 1,
          `bin ${k}: ${analyser.bytes[k]} != ${expected}`);
    }
    assert.equal(analyser.bytes[16], 255, '1 kHz at 0.3 is above −30 dB');
    assert.ok(analyser.bytes[37] > 100 && analyser.bytes[37] < 255);
  });

  test('scales 16-bit integers by 1/32768 and takes floats as they are', () => {
    const fromIntegers = new Analyser(RATE, LOOK);
    fromIntegers.push(Int16Array.of(-32768, 16384, 0, 32767));
    const fromFloats = new Analyser(RATE, LOOK);
    fromFloats.push(Float32Array.of(-1, 0.5, 0, 32767 / 32768));
    assert.deepEqual(fromIntegers.ring, fromFloats.ring);
    assert.equal(fromFloats.ring[0], Math.fround(-fromFloats.filter.b0));

    const unscaled = new Analyser(RATE, LOOK);
    unscaled.push(Float64Array.of(-32768));
    assert.equal(unscaled.ring[0], Math.fround(-32768 * unscaled.filter.b0));
  });

  test('keeps what is below 150 Hz out of the ring', () => {
    const analyser = new Analyser(RATE, LOOK);
    for (const block of frames((t) => Math.sin(2 * Math.PI * 40 * t), {rate: RATE, seconds: 1}))
      analyser.push(block);
    const peak = Math.max(...analyser.ring.map(Math.abs));
    assert.ok(peak < 0.1, `40 Hz came through at ${peak}`);
  });
});
