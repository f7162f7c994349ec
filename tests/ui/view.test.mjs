import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import {LineFitter} from '../../ui/src/bubble.js';
import {LOOK, makeLook} from '../../ui/src/look.js';
import {spinProfile, VeskModel, viewState} from '../../ui/src/model.js';
import {NEUTRAL, PALETTE} from '../../ui/src/palette.js';
import {buildScene, OP, sameScene} from '../../ui/src/scene.js';

const W = 1280;
const H = 800;
const FRAME = 16;

// A model laid out in a 1280×800 window, with a clock that the test moves frame by frame.
function vesk({look = LOOK, reducedMotion = false} = {}) {
  const model = new VeskModel(look, {now: 0, reducedMotion});
  model.layout(W, H);
  model.clock = 0;
  model.run = (ms) => {
    for (const end = model.clock + ms; model.clock < end;) model.advance((model.clock += FRAME));
  };
  return model;
}

// Text measured at 7 px per character.
const measure = (text) => 7 * Array.from(text).length;

describe('layout and pointer', () => {
  test('first layout puts the vesk at 92.7% × 90.7% of the window; later ones leave it', () => {
    const model = vesk();
    assert.deepEqual([model.x, model.y, model.radius], [0.927 * W, 0.907 * H, 27]);
    model.layout(640, 400);
    assert.deepEqual([model.x, model.y], [0.927 * W, 0.907 * H]);
  });

  test('a press and release is a tap when it moved less than 4 px in all', () => {
    const cases = [
      {name: 'still', moves: [], tap: 'idle'},
      {name: '3.9 px', moves: [[3.9, 0]], tap: 'idle'},
      {name: 'there and back, 2 + 2 px', moves: [[2, 0], [0, 0]], tap: null},
      {name: '4 px', moves: [[0, 4]], tap: null},
      {name: 'far', moves: [[100, -60]], tap: null},
    ];
    for (const {name, moves, tap} of cases) {
      const model = vesk();
      const [x, y] = [model.x, model.y];
      assert.equal(model.press(x, y), true, name);
      for (const [dx, dy] of moves) model.move(x + dx, y + dy);
      assert.equal(model.release(), tap, name);
    }
  });

  test('a press held still for 600 ms opens the menu where the pointer is, and is no tap', () => {
    const cases = [
      {name: 'still', moves: [], held: 600, menu: [0, 0], tap: null},
      {name: 'not long enough', moves: [], held: 599, menu: null, tap: 'idle'},
      {name: 'within the slop', moves: [[3.9, 0]], held: 900, menu: [3.9, 0], tap: null},
      {name: 'dragged', moves: [[4, 0]], held: 900, menu: null, tap: null},
      {name: 'released first', moves: [], release: true, held: 600, menu: null, tap: null},
    ];
    for (const {name, moves, held, menu, release, tap} of cases) {
      const model = vesk();
      const [x, y] = [model.x, model.y];
      assert.equal(model.press(x, y, 1000), true, name);
      for (const [dx, dy] of moves) model.move(x + dx, y + dy);
      const released = release ? model.release() : undefined;
      const point = model.hold(1000 + held);
      assert.deepEqual(point, menu && {x: x + menu[0], y: y + menu[1]}, name);
      if (!release)
        assert.equal(model.release(), tap, name);
      else
        assert.equal(released, 'idle', name);
    }
  });

  test('a press farther than 1.4 radii from the centre does nothing', () => {
    const model = vesk();
    assert.equal(model.press(model.x + 1.4 * 27 + 0.5, model.y), false);
    model.move(model.x, model.y);
    assert.equal(model.release(), null);
    assert.equal(model.press(model.x + 1.4 * 27 - 0.5, model.y), true);
  });

  test('a tap reports the view state, also one the view does not know', () => {
    const model = vesk();
    model.setState(viewState('needs-you'), 0);
    model.press(model.x, model.y);
    assert.equal(model.release(), 'needs');
    model.setState('dreaming', 0);
    model.press(model.x, model.y);
    assert.equal(model.release(), 'dreaming');
  });

  test(
      'a dragged body follows the pointer, is flung on release, coasts to a stop inside the window',
      () => {
        const model = vesk();
        const [x, y] = [model.x, model.y];
        model.press(x, y);
        for (let i = 1; i <= 10; i++) {
          model.move(x - 30 * i, y - 8 * i);
          model.run(FRAME);
        }
        assert.ok(model.x < x - 100);
        model.release();
        model.run(FRAME);
        assert.ok(Math.hypot(model.vx, model.vy) > 500, 'the body keeps its speed');
        model.run(3000);
        assert.deepEqual([model.vx, model.vy], [0, 0]);
        assert.ok(model.x >= 1.2 * model.radius && model.x <= W - 1.2 * model.radius);
      });

  test('at an edge the velocity across it reverses, cut to 45%', () => {
    const model = vesk();
    model.x = W - 40;
    model.vx = 3000;
    model.vy = 0;
    const m = 1.2 * model.radius;
    model.run(FRAME);
    assert.equal(model.x, W - m);
    assert.ok(model.vx < 0);
    const f = LOOK.fluid / 100;
    const keep = (0.02 + (0.2 - 0.02) * f) ** (FRAME / 1000);
    const coasted = 3000 * keep - (1400 + (700 - 1400) * f) * (FRAME / 1000);
    assert.ok(Math.abs(model.vx + 0.45 * coasted) < 1e-6);
  });
});

describe('position reports', () => {
  test('report only when the rounded position or radius changes', () => {
    const model = vesk();
    const reports = [];
    model.onMove = (x, y, r) => reports.push(`${Math.round(x)},${Math.round(y)},${Math.round(r)}`);
    model.run(4000);
    assert.ok(reports.length >= 2, 'breathing alone moves the radius across whole pixels');
    assert.ok(reports.length < 20);
    reports.forEach((key, i) => i && assert.notEqual(key, reports[i - 1]));
  });

  test('a resting vesk without motion reports once', () => {
    const model = vesk({reducedMotion: true});
    let reports = 0;
    model.onMove = () => reports++;
    model.run(3000);
    assert.equal(reports, 1);
  });
});

describe('looks', () => {
  test('modes cross-fade only on a real change to a known glyph', () => {
    const model = vesk();
    model.run(2000);
    for (const key of ['normal', 'shouting', '']) {
      model.setMode(key);
      assert.equal(model.crossfade > 0.98, true, key);
    }
    model.setMode('dictate');
    assert.deepEqual([model.mode, model.previousMode, model.crossfade], ['dictate', 'normal', 0]);
    model.run(100);
    const fading = model.crossfade;
    model.setMode('dictate');
    assert.equal(model.crossfade, fading);
  });

  test('the tones blend toward the state and fall to the neutral tone for an unknown state', () => {
    const model = vesk();
    model.run(3000);
    assert.deepEqual(model.tones.mid, PALETTE.idle.mid);
    model.setState('listening', model.clock);
    model.run(200);
    assert.notDeepEqual(model.tones.mid, PALETTE.idle.mid);
    assert.notDeepEqual(model.tones.mid, PALETTE.listening.mid);
    model.setState('dreaming', model.clock);
    model.run(5000);
    assert.deepEqual(model.tones, {light: NEUTRAL, mid: NEUTRAL, dark: NEUTRAL});
  });

  test('spin profiles rise, hold, fall and rest within each period', () => {
    const peak = 1.5 * 2 * Math.PI;
    const cases = [
      [0, 0],
      [0.3, peak / 2],
      [1.0, peak],
      [2.3, peak / 2],
      [2.8, 0],
      [3.2 + 1.0, peak],
    ];
    for (const [s, omega] of cases)
      assert.ok(Math.abs(spinProfile(s, 0.6, 1.4, 0.6, 0.6, 1.5) - omega) < 1e-9, `at ${s}`);
  });

  test('thinking spins counter-clockwise, acting clockwise, and both come back upright', () => {
    for (const [state, sign] of [['thinking', -1], ['acting', 1]]) {
      const model = vesk();
      model.setState(state, 0);
      model.run(1500);
      assert.equal(Math.sign(model.omega), sign, state);
      model.setState('idle', model.clock);
      model.run(4000);
      assert.ok(model.angle % (2 * Math.PI) === 0, state);
      assert.equal(model.velH, 0);
    }
  });
});

describe('scene', () => {
  const fitter = () => new LineFitter(measure);

  test('an unchanged vesk draws nothing new', () => {
    const model = vesk({reducedMotion: true});
    const lines = fitter();
    model.run(3000);
    const rest = buildScene(model, lines);
    model.run(FRAME);
    assert.ok(sameScene(rest, buildScene(model, lines)));
    model.setLine('hello');
    model.run(FRAME);
    assert.ok(!sameScene(rest, buildScene(model, lines)));
  });

  test('breathing redraws a few times a second, not every frame', () => {
    const model = vesk();
    const lines = fitter();
    model.run(2000);
    let last = buildScene(model, lines);
    let redraws = 0;
    for (let i = 0; i < 125; i++) {
      model.run(FRAME);
      const scene = buildScene(model, lines);
      if (!sameScene(scene, last)) redraws++;
      last = scene;
    }
    assert.ok(redraws > 4 && redraws < 40, `${redraws} redraws in 2 s`);
  });

  test(
      'the bubble sits left of the vesk right of the middle, and right of it left of the middle',
      () => {
        const model = vesk();
        model.setLine('hi');
        model.run(1000);
        const bubbleLeft = (scene) => scene.ops[scene.ops.indexOf(OP.bubble) + 2];
        assert.ok(bubbleLeft(buildScene(model, fitter())) < model.x - model.radius);
        model.x = W / 2 - 1;
        assert.ok(bubbleLeft(buildScene(model, fitter())) > model.x + model.radius);
      });

  test('an empty line hides the bubble at once', () => {
    const model = vesk();
    model.setLine('hi');
    model.run(1000);
    assert.ok(buildScene(model, fitter()).ops.includes(OP.bubble));
    model.setLine('');
    assert.ok(!buildScene(model, fitter()).ops.includes(OP.bubble));
  });

  test(
      'where nothing blends the window, the bubble is opaque and whole from its first frame',
      () => {
        const bubble = (model) => {
          const ops = buildScene(model, fitter()).ops;
          const at = ops.indexOf(OP.bubble);
          return at < 0 ? null : {top: ops[at + 3], opacity: ops[at + 5], fill: ops[at + 7]};
        };
        for (const blended of [true, false]) {
          const model = vesk();
          model.blended = blended;
          model.setLine('hi');
          model.run(2 * FRAME);  // fading in where it blends
          const first = bubble(model);
          model.run(1000);
          const settled = bubble(model);
          assert.equal(first.opacity === 1, !blended, `blended ${blended}`);
          assert.equal(first.top === settled.top, !blended, `blended ${blended}`);
          assert.equal(settled.fill, blended ? 'rgba(18,22,25,0.9)' : 'rgb(18,22,25)');
        }
      });

  test('the bars show only while listening with fresh microphone blocks', () => {
    const model = vesk();
    const hasBars = () => buildScene(model, fitter()).ops.includes(OP.line);
    model.run(500);
    assert.equal(hasBars(), false);
    model.setState('listening', model.clock);
    model.pushMic(new Int16Array(256), model.clock);
    model.run(500);
    assert.equal(hasBars(), true);
    assert.equal(
        model.mic.activeTime > 0.2 && model.mic.activeTime < 0.3, true,
        'active only within 250 ms');
  });
});

describe('line fitting', () => {
  const available = 400 - 27 - 24;

  test('shows the end of a long line behind "…", and a short one whole', () => {
    const lines = new LineFitter(measure);
    const long = Array.from({length: 100}, (_, i) => String.fromCharCode(97 + (i % 26))).join('');
    const shown = lines.fit(long, available);
    const fits = Math.floor((available - 24) / 7);
    assert.equal(shown.text, '…' + long.slice(long.length - fits + 1));
    assert.equal(shown.width, 7 * fits);
    assert.deepEqual(lines.fit('short', available), {text: 'short', width: 35});
  });

  test('keeps one character however narrow, and never splits a surrogate pair', () => {
    const lines = new LineFitter(measure);
    assert.equal(lines.fit('W', 10).text, 'W');
    assert.equal(lines.fit('ab', 10).text, '…');
    const emoji = '😀'.repeat(80);
    const shown = lines.fit(emoji, available);
    assert.ok(shown.text.startsWith('…😀'));
    assert.equal(shown.text.length % 2, 1);
  });

  test('measures each shortened text once, however often it is fitted', () => {
    let measured = 0;
    const lines = new LineFitter((text) => (measured++, measure(text)));
    const long = 'x'.repeat(300);
    lines.fit(long, available);
    const first = measured;
    for (let w = available; w > available - 3; w -= 0.25) lines.fit(long, w);
    assert.ok(measured - first <= 2, `${measured - first} more measurements`);
  });
});
