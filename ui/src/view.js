import {BUBBLE_CORNER, BUBBLE_FONT, BUBBLE_HEIGHT, LineFitter} from './bubble.js';
import {GLYPHS} from './glyphs.js';
import {makeLook} from './look.js';
import {LONG_PRESS_MS, VeskModel} from './model.js';
import {paint} from './paint.js';
import {buildScene, CANVAS_H, CANVAS_W, sameScene} from './scene.js';

// The vesk on its canvas: the frame timer, layout, pointer input and the drawing. A frame
// whose scene equals the last one drawn leaves the canvas alone; a changed one is drawn
// offscreen and copied over in one step, so the engine never shows a half-drawn frame.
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
// Breathing alone crosses a quarter pixel at most about 12 times a second.
const BREATHING_MS = 33;

export function createView(canvas, {look: overrides, reducedMotion = false} = {}) {
  const look = makeLook(overrides);
  const model = new VeskModel(look, {now: performance.now(), reducedMotion});
  const paths =
      Object.fromEntries(Object.entries(GLYPHS).map(([key, g]) => [key, new Path2D(g.D)]));
  const offscreen = document.createElement('canvas');
  const drawing = offscreen.getContext('2d');
  const screen = canvas.getContext('2d');
  const measuring = document.createElement('canvas').getContext('2d');
  measuring.font = BUBBLE_FONT;
  const fitter = new LineFitter((text) => measuring.measureText(text).width);
  let ratio = 1;
  let drawn = null;    // the scene on the canvas now
  let window_ = null;  // the window the vesk floats in: {x, y, width, height} on the screen
  let asked = null;    // the view's place last asked of the program
  let onTap = null;
  let onMenu = null;
  let holding = 0;  // the timer of a press that may become a long press
  let onView = null;
  let told = null;  // the bubble last told of: without a compositor, the window shows only it
  let onBubble = null;
  let timer = 0;
  let slow = false;  // the next frame waits as long as breathing allows
  let destroyed = false;

  function layout() {
    ratio = Math.min(window.devicePixelRatio || 1, 2);
    if (canvas.width !== CANVAS_W * ratio || canvas.height !== CANVAS_H * ratio) {
      for (const c of [canvas, offscreen]) {
        c.width = CANVAS_W * ratio;
        c.height = CANVAS_H * ratio;
      }
      canvas.style.width = `${CANVAS_W}px`;
      canvas.style.height = `${CANVAS_H}px`;
      // In the view's middle, whatever size the program gives the view.
      canvas.style.transform =
          `translate(calc(50vw - ${CANVAS_W / 2}px), calc(50vh - ${CANVAS_H / 2}px))`;
      screen.globalCompositeOperation = 'copy';  // resizing reset the context and cleared both
      drawn = null;
    }
  }

  // The view holds the canvas's middle: the body with its rings, and the bubble's side while a
  // line is shown.
  function place(scene) {
    const width = model.line ? CANVAS_W : CANVAS_H;
    const rect = {x: scene.ox + (CANVAS_W - width) / 2, y: scene.oy, width, height: CANVAS_H};
    if (asked && ['x', 'y', 'width', 'height'].every((k) => asked[k] === rect[k])) return;
    asked = rect;
    onView?.(rect);
  }

  // Where nothing blends the window, its shape shows the body and the bubble alone.
  function tell(scene) {
    if (model.blended) return;
    const b = scene.bubble;
    const rect = b ?
        {x: b.left, y: b.top, width: b.width, height: BUBBLE_HEIGHT, radius: BUBBLE_CORNER} :
        NO_BUBBLE;
    if (told && Object.keys(rect).every((k) => told[k] === rect[k])) return;
    told = rect;
    onBubble?.(rect);
  }

  function frame() {
    timer = 0;
    model.advance(performance.now());
    const scene = buildScene(model, fitter);
    // A view that fills the window, as a new frame leaves it, is placed before it is drawn on.
    const unplaced = asked === null;
    place(scene);
    if (!unplaced && !sameScene(scene, drawn)) {
      paint(drawing, scene, ratio, paths);
      screen.drawImage(offscreen, 0, 0);
      drawn = scene;
      tell(scene);
    }
    const resting = model.resting();
    // At rest under reduced motion nothing moves: no frame until something changes.
    if (!(resting && reducedMotion)) schedule(resting ? BREATHING_MS : FRAME_MS);
  }

  function schedule(ms) {
    timer = setTimeout(frame, ms);
    slow = ms > FRAME_MS;
  }

  // A change from outside is drawn at once, and may start motion.
  function wake() {
    if (!window_ || destroyed || (timer && !slow)) return;
    clearTimeout(timer);
    schedule(0);
  }

  // Pointer positions in the window's coordinates, whichever place the view has just now.
  const at = (e) => [e.screenX - window_.x, e.screenY - window_.y];
  // Only the primary button drags and taps; the secondary one opens the menu.
  canvas.addEventListener('pointerdown', (e) => {
    if (!window_ || e.button !== 0) return;
    if (model.press(...at(e), performance.now())) {
      canvas.setPointerCapture(e.pointerId);
      clearTimeout(holding);
      holding = setTimeout(() => {
        const point = model.hold(performance.now());
        if (point) onMenu?.(point.x, point.y);
      }, LONG_PRESS_MS);
    }
    wake();
  });
  canvas.addEventListener('pointermove', (e) => window_ && model.move(...at(e)));
  canvas.addEventListener('pointerup', () => {
    clearTimeout(holding);
    const tapped = model.release();
    if (tapped !== null) onTap?.(tapped);
    wake();
  });
  canvas.addEventListener('pointercancel', () => {
    clearTimeout(holding);
    model.cancel();
  });
  // The engine's own menu (reload, inspect) has no place on the vesk.
  const menu = (e) => {
    e.preventDefault();
    if (window_ && model.reaches(...at(e))) onMenu?.(...at(e));
  };
  document.addEventListener('contextmenu', menu);
  window.addEventListener('resize', layout);
  layout();

  const waking = (change) => (...args) => {
    change(...args);
    wake();
  };
  return {
    setWindow: waking(({x = 0, y = 0, width, height, composited = true}) => {
      window_ = {x, y, width, height};
      asked = null;
      model.blended = composited;
      told = null;
      model.layout(width, height);
    }),
    setState: waking((state) => model.setState(state, performance.now())),
    setMode: waking((key) => model.setMode(key)),
    pushMic: waking((samples) => model.pushMic(samples, performance.now())),
    setOutput: (node) => model.setOutput(node),
    setLine: waking((text) => model.setLine(text)),
    onTap: (callback) => {
      onTap = callback;
    },
    onMenu: (callback) => {
      onMenu = callback;
    },
    onMove: (callback) => {
      model.onMove = callback;
    },
    onView: (callback) => {
      onView = callback;
    },
    onBubble: (callback) => {
      onBubble = callback;
    },
    destroy: () => {
      destroyed = true;
      clearTimeout(timer);
      clearTimeout(holding);
      window.removeEventListener('resize', layout);
      document.removeEventListener('contextmenu', menu);
    },
  };
}
