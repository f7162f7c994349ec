import {LONG_PRESS_MS} from './model.js';

// Pointer input on the vesk's canvas, handed to the model in the coordinates of the window the
// vesk floats in. Only the primary button drags and taps, and a long press of it opens the menu;
// the secondary one opens the menu at once. Nothing counts before the program describes the
// window.
export class Pointer {
  onTap = null;
  onMenu = null;
  #model;
  #window;       // () => the window on the screen, {x, y, ...}, or null before it is known
  #holding = 0;  // the timer of a press that may become a long press
  #stop = new AbortController();

  // `changed` hears of every press and release, which may start motion.
  constructor(canvas, model, window_, changed) {
    this.#model = model;
    this.#window = window_;
    const signal = this.#stop.signal;
    canvas.addEventListener('pointerdown', (e) => {
      if (!window_() || e.button !== 0) return;
      if (model.press(...this.#at(e), performance.now())) {
        canvas.setPointerCapture(e.pointerId);
        this.#holdFor(LONG_PRESS_MS);
      }
      changed();
    }, {signal});
    canvas.addEventListener(
        'pointermove', (e) => window_() && model.move(...this.#at(e)), {signal});
    canvas.addEventListener('pointerup', () => {
      clearTimeout(this.#holding);
      const tapped = model.release();
      if (tapped !== null) this.onTap?.(tapped);
      changed();
    }, {signal});
    canvas.addEventListener('pointercancel', () => {
      clearTimeout(this.#holding);
      model.cancel();
    }, {signal});
    // The engine's own menu (reload, inspect) has no place on the vesk.
    document.addEventListener('contextmenu', (e) => {
      e.preventDefault();
      if (window_() && model.reaches(...this.#at(e))) this.onMenu?.(...this.#at(e));
    }, {signal});
  }

  destroy() {
    clearTimeout(this.#holding);
    this.#stop.abort();
  }

  // Positions in the window's coordinates, whichever place the view has just now.
  #at(e) {
    const {x, y} = this.#window();
    return [e.screenX - x, e.screenY - y];
  }

  #holdFor(ms) {
    clearTimeout(this.#holding);
    this.#holding = setTimeout(() => {
      const point = this.#model.hold(performance.now());
      if (point) this.onMenu?.(point.x, point.y);
    }, ms);
  }
}
