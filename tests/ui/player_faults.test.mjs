import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import {Player} from '../../ui/src/player.js';

import {FakeAudioContext} from './fake_audio_context.mjs';

// Base64 of `ms` milliseconds of 24 kHz samples.
const chunk = (ms) => Buffer.alloc(48 * ms).toString('base64');
const settle = () => new Promise((resolve) => setImmediate(resolve));

// A player on fakes that a new context is made of each time the player asks, with the wall
// clock (timers and performance.now) in the test's hands.
function setUp(t) {
  t.mock.timers.enable({apis: ['setTimeout', 'Date']});
  t.mock.method(performance, 'now', () => Date.now());
  const contexts = [];
  const done = [];
  const outputs = [];
  const reports = [];  // 'done <gen>' and 'lost', in the order the program would get them
  const player = new Player(
      (gen) => (done.push(gen), reports.push(`done ${gen}`)),
      () => (contexts.push(new FakeAudioContext()), contexts.at(-1)), (node) => outputs.push(node),
      () => reports.push('lost'));
  return {player, contexts, done, outputs, reports};
}

describe('an output that fails under a reply', () => {
  // Generation 1 has 2 s scheduled in two chunks (the first from 20 ms on) and its end has come
  // when the fault happens at 500 ms; `doneAt` is when it must then be reported (ms), and
  // `replaced` whether the next reply gets a new context.
  const cases = [
    {fault: 'the context closes', act: (ctx) => ctx.change('closed'), doneAt: 500, replaced: true},
    {
      fault: 'the context is interrupted',
      act: (ctx) => ctx.change('interrupted'),
      doneAt: 500,
      replaced: true,
    },
    {
      fault: 'the system suspends the context and it cannot resume',
      act: (ctx) => ((ctx.resumeFails = true), ctx.change('suspended')),
      doneAt: 500,
      replaced: true,
    },
    {
      fault: 'the system suspends the context, it resumes but its clock stands',
      act: (ctx) => ctx.change('suspended'),
      doneAt: 2020 + 1500,
      replaced: true,
    },
    {
      fault: 'the clock stops and the sources never end',
      act: () => {},
      doneAt: 2020 + 1500,
      replaced: true,
    },
    {
      fault: 'a later chunk cannot be given a buffer',
      act: (ctx, player) => ((ctx.buffersFail = true), player.push(1, chunk(500))),
      doneAt: 500,
      replaced: true,
    },
    {
      fault: 'a later chunk cannot be started',
      act: (ctx, player) => {
        const make = ctx.createBufferSource.bind(ctx);
        ctx.createBufferSource = () => Object.assign(make(), {
          start: () => {
            throw new Error('InvalidStateError');
          }
        });
        player.push(1, chunk(500));
      },
      doneAt: 500,
      replaced: true,
    },
    {
      // Not a fault: the sound is heard to its end, and reported then, once.
      fault: 'none: the system suspends the context and gives it back at once',
      act: (ctx) => ctx.change('suspended'),
      doneAt: 2020,
      replaced: false,
      heard: true,
    },
  ];
  for (const {fault, act, doneAt, replaced, heard} of cases) {
    test(fault, async (t) => {
      const {player, contexts, done, outputs} = setUp(t);
      const [ctx] = contexts;
      player.push(1, chunk(1000));
      player.push(1, chunk(1000));
      const scheduled = ctx.sources.slice();
      player.end(1);
      t.mock.timers.tick(500);
      act(ctx, player);
      await settle();
      if (heard) {
        t.mock.timers.tick(1520);
        ctx.currentTime = 2.02;
        for (const source of scheduled) ctx.finish(source);
      } else {
        if (doneAt > 500) {
          t.mock.timers.tick(doneAt - 500 - 1);
          assert.deepEqual(done, [], 'not before the sound could have ended');
          t.mock.timers.tick(1);
        }
        for (const source of scheduled) assert.equal(source.stopped, true, 'given up');
      }
      assert.deepEqual(done, [1]);
      t.mock.timers.tick(10000);
      for (const source of scheduled) ctx.finish(source);  // a late end adds nothing
      assert.deepEqual(done, [1], 'reported once');

      // The next reply plays, on a fresh context where the old one failed, and ends.
      player.prepare();
      const next = contexts.at(-1);
      const before = next.sources.length;
      player.push(2, chunk(300));
      player.end(2);
      assert.equal(contexts.length, replaced ? 2 : 1);
      if (replaced) {
        assert.equal(ctx.closed, false, 'a failed context is left alone');
        assert.equal(ctx.suspends ?? 0, 0, 'a failed context is not put to rest');
      }
      assert.deepEqual(outputs, replaced ? [player.analyser] : [], 'the view gets the new output');
      const [source, ...more] = next.sources.slice(before);
      assert.deepEqual(more, []);
      assert.equal(source.output, player.analyser);
      next.finish(source);
      assert.deepEqual(done, [1, 2]);
    });
  }

  test('an end that comes after the output failed is answered at once', (t) => {
    const {player, contexts, done} = setUp(t);
    player.push(1, chunk(1000));
    contexts[0].change('closed');
    assert.deepEqual(done, []);
    player.push(1, chunk(1000));
    assert.equal(contexts[0].sources.length, 1, 'the rest of that reply is not scheduled');
    player.end(1);
    assert.deepEqual(done, [1]);
  });

  test('a chunk that is not base64 is dropped and the reply still ends', (t) => {
    const {player, contexts, done} = setUp(t);
    player.push(1, chunk(100));
    player.push(1, '#not base64#');
    player.end(1);
    assert.equal(contexts[0].sources.length, 1);
    contexts[0].finish(contexts[0].sources[0]);
    assert.deepEqual(done, [1]);
    assert.equal(contexts.length, 1, 'a bad chunk is no failed output');
  });
});

describe('an output that fails is reported lost once the cut reply is accounted for', () => {
  // Generation 1 plays 1 s, with `before` done first; its context closes at 500 ms, then `after`
  // happens; `reports` is what the program gets, in order. The program ends the page on 'lost',
  // so a reply it waits for must have been reported before.
  const cases = [
    {name: 'its end had come', before: ['end 1'], after: [], reports: ['done 1', 'lost']},
    {name: 'its end comes later', before: [], after: ['end 1'], reports: ['done 1', 'lost']},
    {
      // The program awaits no report of a reply it cut.
      name: 'it is stopped instead',
      before: [],
      after: ['stop 1', 'end 1'],
      reports: ['lost', 'done 1']
    },
    {
      // That reply, on a fresh context, is given up in turn by the wall clock.
      name: 'the next reply begins before its end',
      before: [],
      after: ['push 2', 'end 1', 'end 2'],
      reports: ['done 1', 'done 2', 'lost'],
    },
    {name: 'the output fails while nothing plays', idle: true, reports: ['done 1', 'lost']},
    // Not a fault: nothing is lost.
    {name: 'none: the reply is heard to its end', idle: true, fine: true, reports: ['done 1']},
  ];
  for (const {name, before = [], after = [], idle = false, fine = false, reports: expected} of
           cases) {
    test(name, (t) => {
      const {player, contexts, reports} = setUp(t);
      const run = (step) => {
        const [what, gen] = step.split(' ');
        if (what === 'push')
          player.push(Number(gen), chunk(1000));
        else
          player[what](Number(gen));
      };
      player.push(1, chunk(1000));
      before.forEach(run);
      if (idle) {
        player.end(1);
        contexts[0].finish(contexts[0].sources[0]);
      }
      t.mock.timers.tick(500);
      if (!fine) contexts[0].change('closed');
      after.forEach(run);
      t.mock.timers.tick(10000);
      assert.deepEqual(reports, expected);
    });
  }
});

describe('audio of a cut or older reply', () => {
  // Steps on the player; `heard` lists the generation of every chunk that was scheduled,
  // `silenced` those whose sound was then stopped, `done` the reports.
  const cases = [
    {
      name: 'a chunk of a generation after its stop',
      steps: [['push', 2], ['stop', 2], ['push', 2], ['end', 2]],
      heard: [2],
      silenced: [2],
      done: [2],
    },
    {
      name: 'a chunk of the generation a stop named before its first chunk came',
      steps: [['push', 1], ['end', 1], ['finish'], ['stop', 2], ['push', 2], ['end', 2]],
      heard: [1],
      silenced: [],
      done: [1, 2],
    },
    {
      name: 'a chunk of the cut reply once the next has begun',
      steps: [['push', 2], ['stop', 2], ['push', 3], ['push', 2], ['push', 3], ['end', 3]],
      heard: [2, 3, 3],
      silenced: [2],
      done: [],
    },
    {
      name: 'a chunk of an older generation while a newer one plays',
      steps: [['push', 4], ['push', 3], ['push', 4], ['end', 3], ['end', 4], ['finish']],
      heard: [4, 4],
      silenced: [],
      done: [3, 4],
    },
  ];
  for (const {name, steps, heard, silenced, done: expected} of cases) {
    test(`${name} is not played and leaves the current reply as it was`, (t) => {
      const {player, contexts, done} = setUp(t);
      const [ctx] = contexts;
      for (const [step, gen] of steps) {
        if (step === 'push') {
          const before = ctx.sources.length;
          player.push(gen, chunk(1000));
          for (const source of ctx.sources.slice(before)) source.gen = gen;
        } else if (step === 'finish') {
          for (const source of ctx.sources) ctx.finish(source);
        } else {
          player[step](gen);
        }
      }
      assert.deepEqual(ctx.sources.map((s) => s.gen), heard);
      assert.deepEqual(ctx.sources.filter((s) => s.stopped).map((s) => s.gen), silenced);
      assert.deepEqual(done, expected);
      // The current reply's schedule runs on unbroken: back to back from its first chunk.
      const current = ctx.sources.filter((s) => !s.stopped && s.gen === heard.at(-1));
      current.forEach((s, i) => assert.equal(s.startedAt, current[0].startedAt + i));
    });
  }
});
