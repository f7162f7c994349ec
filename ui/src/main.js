import {forwardConsole} from './forward.js';
import {viewState} from './model.js';
import {Player} from './player.js';
import {decodeSamples} from './samples.js';
import {createView} from './view.js';

// The page's entry: mounts the vesk, and wires the program's events and commands to it. The
// program is reached only through the bridge it puts in `window.tavrel`.

const bridge = window.tavrel;

// Invokes a command; the promise rejects with the error text, also when the bridge throws.
const invoke = (command, args = {}) =>
    new Promise((resolve) => resolve(bridge.invoke(command, args)));
const ignore = () => {};

const TAP_PAGES = {
  idle: 'connect',
  needs: 'pending'
};

function mount(root) {
  const canvas = document.createElement('canvas');
  canvas.className = 'vesk';
  root.append(canvas);

  const reducedMotion = window.matchMedia('(prefers-reduced-motion: reduce)').matches;
  const view = createView(canvas, {reducedMotion});
  const player = new Player((gen) => invoke('playback_done', {gen}).catch(ignore));
  view.setOutput(player.analyser);
  view.onMove((x, y, radius) => invoke('vesk_at', {x, y, r: 1.4 * radius}).catch(ignore));
  view.onTap((state) => {
    const page = TAP_PAGES[state];
    if (page)
      invoke('show_pages', {page}).catch((err) => console.error('show_pages', err));
    else
      console.log('tap on the vesk in state', state);
  });

  const handlers = {
    'vesk:mic': ({data}) => view.pushMic(decodeSamples(data)),
    'vesk:state': ({state}) => view.setState(viewState(state)),
    'vesk:line': ({text}) => view.setLine(text),
    'vesk:mode': ({mode}) => view.setMode(mode),
    'vesk:audio': ({gen, data}) => player.push(gen, data),
    'vesk:audio-end': ({gen}) => player.end(gen),
    'vesk:audio-stop': () => player.stop(),
  };
  const listening = Object.entries(handlers).map(
      ([event, handle]) =>
          Promise.resolve()
              .then(() => bridge.listen(event, ({payload}) => handle(payload)))
              .catch((err) => console.error('listening to', event, 'failed:', err)),
  );
  Promise.all(listening).then(() => invoke('mode_now').catch(ignore));

  return async () => {
    view.destroy();
    player.destroy().catch(ignore);
    for (const unlisten of await Promise.all(listening)) unlisten?.();
  };
}

forwardConsole((level, message) => invoke('js_log', {level, message}).catch(ignore));
const unmount = mount(document.getElementById('root'));
window.addEventListener('pagehide', unmount, {once: true});
