import assert from 'node:assert/strict';
import {beforeEach, describe, test} from 'node:test';

import {Player} from '../../ui/src/player.js';

import {FakeAudioContext} from './fake_audio_context.mjs';

// Base64 of `count` 16-bit samples, or of raw bytes.
const chunk = (count) => Buffer.alloc(2 * count).toString('base64');
const bytes = (...values) => Buffer.from(values).toString('base64');

let context;
let done;
let player;

beforeEach(() => {
  context = new FakeAudioContext();
  done = [];
  player = new Player((gen) => done.push(gen), () => context);
});

describe('player', () => {
  test('passes everything through an analyser of 512 points without smoothing', () => {
    assert.equal(player.analyser.fftSize, 512);
    assert.equal(player.analyser.smoothingTimeConstant, 0);
    assert.equal(context.analyserOutput, context.destination);
    player.push(1, chunk(10));
    assert.equal(context.sources[0].output, player.analyser);
  });

  test('decodes little-endian 16-bit samples at 24 kHz and drops an odd last byte', () => {
    player.push(1, bytes(0x00, 0x80, 0xff, 0x7f, 0x01, 0x00, 0x2a));
    const {buffer} = context.sources[0];
    assert.equal(buffer.sampleRate, 24000);
    assert.deepEqual(
        Array.from(buffer.getChannelData(0)), [-1, 32767 / 32768, 1 / 32768].map(Math.fround));
  });

  test(
      'schedules the chunks of a generation back to back, and a late one 20 ms after it came',
      () => {
        context.currentTime = 1;
        for (const count of [2400, 4800, 1200]) player.push(1, chunk(count));
        const [a, b, c] = context.sources;
        assert.equal(a.startedAt, 1.02);
        assert.equal(b.startedAt, a.startedAt + a.buffer.duration);
        assert.equal(c.startedAt, b.startedAt + b.buffer.duration);

        context.currentTime = 2;
        player.push(1, chunk(2400));
        assert.equal(context.sources[3].startedAt, 2.02);
      });

  test('reports a generation once, when its last chunk ends after the end came', () => {
    player.push(1, chunk(2400));
    player.push(1, chunk(2400));
    const [first, last] = context.sources;
    player.end(1);
    context.finish(first);
    assert.deepEqual(done, []);
    context.finish(last);
    assert.deepEqual(done, [1]);
    player.end(1);
    assert.deepEqual(done, [1, 1], 'nothing plays any more, so a repeated end is answered at once');
  });

  test(
      'does not report a generation whose chunks ended before its end came, until it comes', () => {
        player.push(3, chunk(2400));
        context.finish(context.sources[0]);
        assert.deepEqual(done, []);
        player.end(3);
        assert.deepEqual(done, [3]);
      });

  test('answers an end for a generation that never played at once', () => {
    player.end(7);
    assert.deepEqual(done, [7]);
    player.push(8, chunk(100));
    player.end(7);
    assert.deepEqual(done, [7, 7]);
    assert.equal(context.sources[0].stopped, false, 'an end of another generation changes nothing');
  });

  test(
      'a chunk of a new generation cuts the old one off, whose sources then report nothing', () => {
        context.currentTime = 5;
        player.push(4, chunk(24000));
        player.push(4, chunk(24000));
        const old = context.sources.slice();
        player.push(5, chunk(2400));
        for (const source of old) assert.equal(source.stopped, true);
        assert.equal(
            context.sources[2].startedAt, 5.02, 'the new generation does not queue after the old');

        for (const source of old) context.finish(source);
        player.end(4);
        assert.deepEqual(done, [4]);
        player.end(5);
        assert.deepEqual(done, [4]);
        context.finish(context.sources[2]);
        assert.deepEqual(done, [4, 5]);
      });

  test(
      'stop silences everything, and a following end of the same generation reports at once',
      () => {
        context.currentTime = 1;
        player.push(2, chunk(24000));
        player.push(2, chunk(24000));
        player.stop();
        for (const source of context.sources) {
          assert.equal(source.stopped, true);
          context.finish(source);
        }
        assert.deepEqual(done, []);
        player.end(2);
        assert.deepEqual(done, [2]);

        player.push(3, chunk(2400));
        assert.equal(context.sources[2].startedAt, 1.02, 'after a stop the schedule starts afresh');
      });

  test(
      'drops a chunk of one byte after switching generation and asking the context to resume',
      () => {
        context.state = 'suspended';
        player.push(1, chunk(2400));
        assert.equal(context.resumes, 1);
        context.state = 'suspended';
        player.push(2, bytes(0x7f));
        assert.equal(context.resumes, 2);
        assert.equal(context.sources.length, 1, 'no source for a chunk without samples');
        assert.equal(context.sources[0].stopped, true);
        player.end(2);
        assert.deepEqual(done, [2]);
      });

  test('skips a source that cannot be stopped', () => {
    player.push(1, chunk(10));
    context.sources[0].startedAt = null;  // makes the fake's stop throw
    player.stop();
    player.end(1);
    assert.deepEqual(done, [1]);
  });

  test('destroy stops and closes the context', async () => {
    player.push(1, chunk(10));
    await player.destroy();
    assert.equal(context.sources[0].stopped, true);
    assert.equal(context.closed, true);
  });
});

describe('an idle player', () => {
  test('lets its audio context rest 3 s after the last sound and wakes it for a turn', (t) => {
    t.mock.timers.enable({apis: ['setTimeout']});
    const ctx = new FakeAudioContext();
    const idle = new Player(() => {}, () => ctx);
    t.mock.timers.tick(2999);
    assert.equal(ctx.state, 'running');
    t.mock.timers.tick(1);
    assert.equal(ctx.state, 'suspended', 'at rest from the start');

    idle.prepare();
    assert.equal(ctx.state, 'running');
    t.mock.timers.tick(10000);
    assert.equal(ctx.state, 'running', 'awake for the whole turn');

    idle.push(1, chunk(24000));
    idle.end(1);
    t.mock.timers.tick(10000);
    assert.equal(ctx.state, 'running', 'not while a reply plays');
    ctx.finish(ctx.sources[0]);
    t.mock.timers.tick(3000);
    assert.equal(ctx.state, 'suspended', 'at rest again after the reply');
  });
});
