import {BUBBLE_FONT, LineFitter} from './bubble.js';
import {GLYPHS} from './glyphs.js';
import {makeLook} from './look.js';
import {VeskModel} from './model.js';
import {paint} from './paint.js';
import {buildScene, CANVAS_H, CANVAS_W, sameScene} from './scene.js';

// The vesk on its canvas: the frame timer, layout, pointer input and the drawing. A frame
// whose scene equals the last one drawn leaves the canvas alone; a changed one is drawn
// offscreen and copied over in one step, so the engine never shows a half-drawn frame.

const FRAME_MS = 16;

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
  let drawn = null;  // the scene on the canvas now
  let onTap = null;
  let timer = 0;

  function layout() {
    ratio = Math.min(window.devicePixelRatio || 1, 2);
    if (canvas.width !== CANVAS_W * ratio || canvas.height !== CANVAS_H * ratio) {
      for (const c of [canvas, offscreen]) {
        c.width = CANVAS_W * ratio;
        c.height = CANVAS_H * ratio;
      }
      canvas.style.width = `${CANVAS_W}px`;
      canvas.style.height = `${CANVAS_H}px`;
      screen.globalCompositeOperation = 'copy';  // resizing reset the context and cleared both
      drawn = null;
    }
    model.layout(window.innerWidth, window.innerHeight);
  }

  function frame() {
    model.advance(performance.now());
    const scene = buildScene(model, fitter);
    if (!sameScene(scene, drawn)) {
      paint(drawing, scene, ratio, paths);
      screen.drawImage(offscreen, 0, 0);
      if (scene.ox !== drawn?.ox || scene.oy !== drawn?.oy) {
        canvas.style.transform = `translate(${scene.ox}px, ${scene.oy}px)`;
      }
      drawn = scene;
    }
    timer = setTimeout(frame, FRAME_MS);
  }

  canvas.addEventListener('pointerdown', (e) => {
    if (model.press(e.clientX, e.clientY)) canvas.setPointerCapture(e.pointerId);
  });
  canvas.addEventListener('pointermove', (e) => model.move(e.clientX, e.clientY));
  canvas.addEventListener('pointerup', () => {
    const tapped = model.release();
    if (tapped !== null) onTap?.(tapped);
  });
  canvas.addEventListener('pointercancel', () => model.cancel());
  window.addEventListener('resize', layout);
  layout();
  timer = setTimeout(frame, FRAME_MS);

  return {
    setState: (state) => model.setState(state, performance.now()),
    setMode: (key) => model.setMode(key),
    pushMic: (samples) => model.pushMic(samples, performance.now()),
    setOutput: (node) => model.setOutput(node),
    setLine: (text) => model.setLine(text),
    onTap: (callback) => {
      onTap = callback;
    },
    onMove: (callback) => {
      model.onMove = callback;
    },
    destroy: () => {
      clearTimeout(timer);
      window.removeEventListener('resize', layout);
    },
  };
}
