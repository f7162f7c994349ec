import {BUBBLE_CORNER, BUBBLE_FONT, BUBBLE_HEIGHT, LineFitter} from './bubble.js';
import {makeLook} from './look.js';
import {VeskModel} from './model.js';
import {Pointer} from './pointer.js';
import {buildScene, CANVAS_H, CANVAS_W} from './scene.js';
import {Surface} from './surface.js';

// The vesk on its page: the model, its canvas, pointer input and the frame timer, tied together.
//
// The page's view is only as large as what the vesk draws, and the program moves it within the
// window the vesk floats in: the canvas sits in the view's middle, centred on the body, and the
// vesk lays itself out against the window that the program describes.

const FRAME_MS = 16;
const NO_BUBBLE = {
  x: 0,
  y: 0,
  width: 0,
  height: 0,
  radius: 0
};
// Breathing alone is slow enough to look smooth in steps of a tenth of a second, and each step
// the engine composites costs what a frame of motion does.
const BREATHING_MS = 100;

// Tells its listener of a rectangle only when it differs from the last one told.
class Reported {
  listener = null;
  #last = null;

  tell(rect) {
    const last = this.#last;
    if (last && Object.keys(rect).every((k) => last[k] === rect[k])) return;
    this.#last = rect;
    this.listener?.(rect);
  }

  forget() {
    this.#last = null;
  }

  get forgotten() {
    return this.#last === null;
  }
}

// The frame timer: frames at the pace of motion, at breathing's slower one, or none at all.
class Frames {
  #frame;
  #timer = 0;
  #slow = false;  // the next frame waits as long as breathing allows
  #stopped = false;

  constructor(frame) {
    this.#frame = frame;
  }

  after(ms) {
    this.#timer = setTimeout(() => {
      this.#timer = 0;
      this.#frame();
    }, ms);
    this.#slow = ms > FRAME_MS;
  }

  // A change from outside is drawn at once.
  now() {
    if (this.#stopped || (this.#timer && !this.#slow)) return;
    clearTimeout(this.#timer);
    this.after(0);
  }

  stop() {
    this.#stopped = true;
    clearTimeout(this.#timer);
  }
}

// The view holds the canvas's middle: the body with its rings, and the bubble's side while a
// line is shown.
function viewRect(model, scene) {
  const width = model.line ? CANVAS_W : CANVAS_H;
  return {x: scene.ox + (CANVAS_W - width) / 2, y: scene.oy, width, height: CANVAS_H};
}

// Where nothing blends the window, its shape shows the body and the bubble alone.
function bubbleRect(scene) {
  const b = scene.bubble;
  return b ? {x: b.left, y: b.top, width: b.width, height: BUBBLE_HEIGHT, radius: BUBBLE_CORNER} :
             NO_BUBBLE;
}

function measuredFitter() {
  const measuring = document.createElement('canvas').getContext('2d');
  measuring.font = BUBBLE_FONT;
  return new LineFitter((text) => measuring.measureText(text).width);
}

export function createView(canvas, {look: overrides, reducedMotion = false} = {}) {
  const model = new VeskModel(makeLook(overrides), {now: performance.now(), reducedMotion});
  const surface = new Surface(canvas);
  const fitter = measuredFitter();
  const place = new Reported();   // the view's place, asked of the program
  const bubble = new Reported();  // without a compositor, the window shows only the bubble
  let window_ = null;  // the window the vesk floats in: {x, y, width, height} on the screen

  const frames = new Frames(() => {
    model.advance(performance.now());
    const scene = buildScene(model, fitter);
    // A view that fills the window, as a new frame leaves it, is placed before it is drawn on.
    const unplaced = place.forgotten;
    const view = viewRect(model, scene);
    place.tell(view);
    if (!unplaced && surface.draw(scene, view) && !model.blended) bubble.tell(bubbleRect(scene));
    const resting = model.resting();
    // At rest under reduced motion nothing moves: no frame until something changes.
    if (!(resting && reducedMotion)) frames.after(resting ? BREATHING_MS : FRAME_MS);
  });
  const wake = () => window_ && frames.now();
  const pointer = new Pointer(canvas, model, () => window_, wake);
  const fit = () => surface.fit();
  window.addEventListener('resize', fit);

  const waking = (change) => (...args) => {
    change(...args);
    wake();
  };
  return {
    setWindow: waking(({x = 0, y = 0, width, height, composited = true}) => {
      window_ = {x, y, width, height};
      place.forget();
      model.blended = composited;
      bubble.forget();
      model.layout(width, height);
    }),
    setState: waking((state) => model.setState(state, performance.now())),
    setMode: waking((key) => model.setMode(key)),
    pushMic: waking((samples) => model.pushMic(samples, performance.now())),
    setOutput: (node) => model.setOutput(node),
    setLine: waking((text) => model.setLine(text)),
    onTap: (callback) => {
      pointer.onTap = callback;
    },
    onMenu: (callback) => {
      pointer.onMenu = callback;
    },
    onMove: (callback) => {
      model.onMove = callback;
    },
    onView: (callback) => {
      place.listener = callback;
    },
    onBubble: (callback) => {
      bubble.listener = callback;
    },
    destroy: () => {
      frames.stop();
      pointer.destroy();
      window.removeEventListener('resize', fit);
    },
  };
}
