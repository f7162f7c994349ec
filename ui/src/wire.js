import {HIT, viewState} from './model.js';
import {decodeSamples} from './samples.js';

// Connects the vesk to the program through its page bridge: the seven events drive the view
// and the player; taps, menu requests, moves and finished replies become commands.

const ignore = () => {};
const TAP_PAGES = {
  idle: 'connect',
  needs: 'pending'
};

// Invokes a command; the promise rejects with the error text, also when the bridge throws.
export const invoker = (bridge) => (command, args = {}) =>
    new Promise((resolve) => resolve(bridge.invoke(command, args)));

// `makePlayer(onDone, onOutput, onLost)` makes the player, which hands a new analyser node to
// `onOutput` when it replaces its output and calls `onLost` when its output cannot come back in
// this page. Returns a function that undoes the wiring.
export function wire(bridge, view, makePlayer) {
  const invoke = invoker(bridge);
  const player = makePlayer(
      (gen) => invoke('playback_done', {gen}).catch(ignore), (node) => view.setOutput(node),
      () => invoke('vesk_audio_lost').catch(ignore));
  view.setOutput(player.analyser);
  view.onMove((x, y, radius) => invoke('vesk_at', {x, y, r: HIT * radius}).catch(ignore));
  view.onTap((state) => {
    const page = TAP_PAGES[state];
    if (page)
      invoke('show_pages', {page}).catch((err) => console.error('show_pages', err));
    else
      console.log('tap on the vesk in state', state);
  });
  view.onMenu(
      (x, y) => invoke('vesk_menu', {x, y}).catch((err) => console.error('vesk_menu', err)));

  const handlers = {
    'vesk:mic': ({data}) => view.pushMic(decodeSamples(data)),
    'vesk:state': ({state}) => {
      // The engine's audio rests between turns: woken when one begins, put to rest after it.
      if (state === 'listening') player.prepare();
      if (state === 'idle') player.restWhenIdle();
      view.setState(viewState(state));
    },
    'vesk:line': ({text}) => view.setLine(text),
    'vesk:mode': ({mode}) => view.setMode(mode),
    'vesk:audio': ({gen, data}) => player.push(gen, data),
    'vesk:audio-end': ({gen}) => player.end(gen),
    'vesk:audio-stop': ({gen}) => player.stop(gen),
  };
  const listening = Object.entries(handlers).map(
      ([event, handle]) =>
          Promise.resolve()
              .then(() => bridge.listen(event, ({payload}) => handle(payload)))
              .catch((err) => console.error('listening to', event, 'failed:', err)),
  );
  // The program answers with the current mode, which only a registered listener hears.
  Promise.all(listening).then(() => invoke('mode_now').catch(ignore));

  return async () => {
    player.destroy().catch(ignore);
    for (const unlisten of await Promise.all(listening)) unlisten?.();
  };
}
