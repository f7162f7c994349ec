import {forwardConsole} from './forward.js';
import {frame} from './frame.js';
import {createContext, Player} from './player.js';
import {createView} from './view.js';
import {invoker, wire} from './wire.js';

// The page's entry: mounts the vesk on its canvas and wires it to the program, which it
// reaches only through the bridge in `window.tavrel`.

const bridge = window.tavrel;
const invoke = invoker(bridge);
forwardConsole((level, message) => invoke('js_log', {level, message}).catch(() => {}));

const canvas = document.createElement('canvas');
canvas.className = 'vesk';
document.getElementById('root').append(canvas);
const reducedMotion = window.matchMedia('(prefers-reduced-motion: reduce)').matches;
const view = createView(canvas, {reducedMotion});
const unwire = wire(
    bridge, view,
    (onDone, onOutput, onLost) => new Player(onDone, createContext, onOutput, onLost));
const unframe = frame(bridge, view);

window.addEventListener('pagehide', () => {
  view.destroy();
  unwire();
  unframe();
}, {once: true});
