import {invoker} from './wire.js';

// The vesk's place on the screen. The program tells the page the size and place of the window
// the vesk moves in; the page tells the program where its view goes within it, the view being
// only as large as what the vesk draws.

const ignore = () => {};
export const WINDOW_EVENT = 'vesk:window';

// Returns a function that undoes the wiring.
export function frame(bridge, view) {
  const invoke = invoker(bridge);
  view.onView((rect) => invoke('vesk_view', rect).catch(ignore));
  view.onBubble((rect) => invoke('vesk_bubble', rect).catch(ignore));
  const setWindow = (frame) => view.setWindow(frame);
  const listening =
      Promise.resolve()
          .then(() => bridge.listen(WINDOW_EVENT, ({payload}) => setWindow(payload)))
          .catch((err) => console.error('listening to', WINDOW_EVENT, 'failed:', err));
  // Placed before the page listened: the program answers with the window as it is.
  listening.then(() => invoke('vesk_window'))
      .then(setWindow)
      .catch((err) => console.error('vesk_window', err));
  return async () => (await listening)?.();
}
