import {GLYPHS} from './glyphs.js';
import {paint} from './paint.js';
import {CANVAS_H, CANVAS_W, sameScene} from './scene.js';

// The vesk's canvas, as large as the view that shows it: the body's square at rest, the scene's
// whole width only while a line is shown, since the engine's work follows the canvas's area.
// A scene equal to the last one drawn leaves it alone; a changed one is drawn offscreen and
// copied over in one step, so the engine never shows a half-drawn frame.
export class Surface {
  #canvas;
  #offscreen = document.createElement('canvas');
  #drawing = this.#offscreen.getContext('2d');
  #screen;
  #paths = Object.fromEntries(Object.entries(GLYPHS).map(([key, g]) => [key, new Path2D(g.D)]));
  #ratio = 1;
  #width = CANVAS_H;  // in the view's pixels, its square at first; the height is the scene's
  #drawn = null;      // the scene on the canvas now

  constructor(canvas) {
    this.#canvas = canvas;
    this.#screen = canvas.getContext('2d');
    this.fit();
  }

  // Sizes the canvas for the screen's pixel ratio, in the view's middle whatever size the
  // program gives the view.
  fit() {
    this.#ratio = Math.min(window.devicePixelRatio || 1, 2);
    const [width, height] = [this.#width * this.#ratio, CANVAS_H * this.#ratio];
    const canvas = this.#canvas;
    if (canvas.width === width && canvas.height === height) return;
    for (const c of [canvas, this.#offscreen]) {
      c.width = width;
      c.height = height;
    }
    canvas.style.width = `${this.#width}px`;
    canvas.style.height = `${CANVAS_H}px`;
    canvas.style.transform =
        `translate(calc(50vw - ${this.#width / 2}px), calc(50vh - ${CANVAS_H / 2}px))`;
    this.#screen.globalCompositeOperation = 'copy';  // resizing reset the context and cleared both
    this.#drawn = null;
  }

  // Whether the scene had to be drawn, on a canvas as large as `view`, the scene's middle.
  draw(scene, view) {
    if (view.width !== this.#width) {
      this.#width = view.width;
      this.fit();
    }
    if (sameScene(scene, this.#drawn)) return false;
    paint(this.#drawing, scene, view, this.#ratio, this.#paths);
    this.#screen.drawImage(this.#offscreen, 0, 0);
    this.#drawn = scene;
    return true;
  }
}
