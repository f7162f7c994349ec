import assert from 'node:assert/strict';
import {test} from 'node:test';

import {wire} from '../../ui/src/wire.js';

// A bridge whose listen calls settle only when the test says so, and that records every call.
function fakeBridge() {
  const bridge = {
    calls: [],
    handlers: {},
    pending: [],
    unlistened: [],
    failing: new Set(),
    invoke(command, args) {
      bridge.calls.push([command, args]);
      return bridge.failing.has(command) ? Promise.reject('no such page') : Promise.resolve(null);
    },
    listen(event, handler) {
      bridge.handlers[event] = handler;
      return new Promise(
          (resolve) => bridge.pending.push(() => resolve(() => bridge.unlistened.push(event))));
    },
    emit(event, payload) {
      bridge.handlers[event]({event, payload});
    },
    commands: () => bridge.calls.map(([command]) => command),
  };
  return bridge;
}

// Records what reaches the view and the player.
function fakes() {
  const seen = [];
  const record = (name) => (...args) => seen.push([name, ...args]);
  const view = {seen};
  for (const name of ['setState', 'setMode', 'pushMic', 'setOutput', 'setLine']) {
    view[name] = record(name);
  }
  view.onTap = (callback) => (view.tap = callback);
  view.onMove = (callback) => (view.move = callback);
  view.onMenu = (callback) => (view.menu = callback);
  const player = {analyser: 'analyser node', destroyed: false};
  for (const name of ['push', 'end', 'stop']) player[name] = record(name);
  player.destroy = () => ((player.destroyed = true), Promise.resolve());
  const makePlayer = (onDone, onOutput, onLost) =>
      ((player.done = onDone), (player.lost = onLost), player);
  return {view, player, makePlayer, seen};
}

const settle = () => new Promise((resolve) => setImmediate(resolve));

test('asks for the mode only once all seven listeners are registered', async () => {
  const bridge = fakeBridge();
  const {view, makePlayer} = fakes();
  wire(bridge, view, makePlayer);
  await settle();
  assert.equal(bridge.pending.length, 7);
  for (const register of bridge.pending.slice(0, 6)) register();
  await settle();
  assert.deepEqual(bridge.commands(), []);
  bridge.pending[6]();
  await settle();
  assert.deepEqual(bridge.calls, [['mode_now', {}]]);
});

test('events reach the view and the player', async () => {
  const bridge = fakeBridge();
  const {view, makePlayer, seen} = fakes();
  wire(bridge, view, makePlayer);
  await settle();
  bridge.emit('vesk:state', {state: 'needs-you'});
  bridge.emit('vesk:state', {state: 'speaking'});
  bridge.emit('vesk:line', {text: 'Sign in to Tavrel'});
  bridge.emit('vesk:mode', {mode: 'dictate'});
  bridge.emit('vesk:mic', {data: Buffer.from([0x00, 0x80, 0x01, 0x00]).toString('base64')});
  bridge.emit('vesk:mic', {data: ''});
  bridge.emit('vesk:audio', {gen: 2, data: 'AAA='});
  bridge.emit('vesk:audio-end', {gen: 2});
  bridge.emit('vesk:audio-stop', {gen: 2});
  assert.deepEqual(seen, [
    ['setOutput', 'analyser node'],
    ['setState', 'needs'],
    ['setState', 'speaking'],
    ['setLine', 'Sign in to Tavrel'],
    ['setMode', 'dictate'],
    ['pushMic', Int16Array.of(-32768, 1)],
    ['pushMic', new Int16Array(0)],
    ['push', 2, 'AAA='],
    ['end', 2],
    ['stop', 2],
  ]);
});

test('taps, menu requests, moves, replies and a lost output become commands', async (t) => {
  const bridge = fakeBridge();
  const {view, player, makePlayer} = fakes();
  const logs = t.mock.method(console, 'log', () => {});
  wire(bridge, view, makePlayer);
  view.tap('idle');
  view.tap('needs');
  view.tap('thinking');
  view.menu(1186.5, 700);
  view.move(1186.5, 725.25, 27.5);
  player.done(4);
  player.lost();
  await settle();
  assert.deepEqual(bridge.calls, [
    ['show_pages', {page: 'connect'}],
    ['show_pages', {page: 'pending'}],
    ['vesk_menu', {x: 1186.5, y: 700}],
    ['vesk_at', {x: 1186.5, y: 725.25, r: 1.4 * 27.5}],
    ['playback_done', {gen: 4}],
    ['vesk_audio_lost', {}],
  ]);
  assert.deepEqual(
      logs.mock.calls.map((c) => c.arguments), [['tap on the vesk in state', 'thinking']],
      'a tap that opens no page says so in the log');
});

test('a failed show_pages or vesk_menu goes to the error console, no other', async (t) => {
  const bridge = fakeBridge();
  bridge.failing = new Set(['show_pages', 'vesk_menu', 'vesk_at', 'playback_done']);
  const {view, player, makePlayer} = fakes();
  const errors = t.mock.method(console, 'error', () => {});
  wire(bridge, view, makePlayer);
  view.tap('idle');
  view.menu(1, 2);
  view.move(1, 2, 3);
  player.done(1);
  await settle();
  assert.deepEqual(
      errors.mock.calls.map((c) => c.arguments),
      [['show_pages', 'no such page'], ['vesk_menu', 'no such page']]);
});

test('undoing the wiring unlistens all seven and destroys the player', async () => {
  const bridge = fakeBridge();
  const {view, player, makePlayer} = fakes();
  const unwire = wire(bridge, view, makePlayer);
  await settle();
  for (const register of bridge.pending) register();
  await unwire();
  assert.equal(bridge.unlistened.length, 7);
  assert.equal(player.destroyed, true);
});
