import {BUBBLE_HEIGHT, BUBBLE_PADDING} from './bubble.js';
import {GLYPHS} from './glyphs.js';
import {RIPPLE_LIFE_MS} from './model.js';
import {bodyColour, rgba} from './palette.js';

// What one frame draws, as a flat list of operations with every value quantised finely
// enough not to show, so that two frames that would put the same pixels on the canvas give
// equal lists and the second one is not drawn at all.

export const CANVAS_W = 800;
export const CANVAS_H = 260;
const TAU = 2 * Math.PI;

const px = (v) => Math.round(v * 4) / 4;  // quarter pixels
const alpha = (a) => Math.round(Math.min(1, Math.max(0, a)) * 255) / 255;
const width = (w) => Math.round(w * 8) / 8;
const turn = (a) => Math.round((((a % TAU) + TAU) % TAU) * 1024) / 1024;

// Operation names, each followed by its arguments in the list.
export const OP = {
  line: 'line',      // x1, y1, x2, y2, colour, width (round caps)
  circle: 'circle',  // x, y, radius, colour, width (stroked)
  body: 'body',      // x, y, radius, direction, stretch, colour: the disc; opens a squash
  glyph: 'glyph',    // mode key, angle, scale, colour: drawn inside the open squash
  unsquash: 'unsquash',
  bubble: 'bubble',  // text, left, top, width, opacity, outline colour, fill colour
};

const BUBBLE_FILL = 'rgba(18,22,25,0.9)';
// Where nothing blends the window, what is drawn translucent shows dark instead: the bubble is
// drawn opaque and whole from the start.
const OPAQUE_BUBBLE_FILL = 'rgb(18,22,25)';

export function buildScene(model, fitter) {
  const {look, trail, tones, weights} = model;
  const ox = Math.round(model.x - CANVAS_W / 2);
  const oy = Math.round(model.y - CANVAS_H / 2);
  const ops = [];
  const cx = px(trail.x);
  const cy = px(trail.y);
  const x = px(model.x);
  const y = px(model.y);
  const R = px(model.R);       // drawn radius
  const r = px(model.radius);  // spring radius

  // Spectrum bars round the body while listening.
  const L = weights.listening;
  if (L > 0.01) {
    const n = look.bars;
    const q = R + 0.8 * look.gap;
    const lineWidth = width(Math.max(1.5, ((TAU * q) / n) * 0.55));
    const value = (k) => {
      let j = ((k % n) + n) % n;
      if (look.mirror && j >= n / 2) j = n - 1 - j;
      return model.bars[j];
    };
    for (let k = 0; k < n; k++) {
      const c = (value(k - 1) + 2 * value(k) + value(k + 1)) / 4;
      const theta = Math.PI / 2 + (TAU * k) / n;
      const length = (2 + look.reach * c ** 0.9) * L;
      const cos = Math.cos(theta);
      const sin = Math.sin(theta);
      const tone = c > 0.66 ? tones.light : c > 0.33 ? tones.mid : tones.dark;
      ops.push(
          OP.line, px(cx + q * cos), px(cy + q * sin), px(cx + (q + length) * cos),
          px(cy + (q + length) * sin));
      ops.push(rgba(tone, alpha((0.35 + 0.65 * c) * L)), lineWidth);
    }
  }

  // The needs ring, widening and fading out.
  const N = weights.needs;
  if (N > 0.01) {
    const p = model.needsPhase();
    ops.push(
        OP.circle, cx, cy, px(r + look.gap + p * look.size * 0.9),
        rgba(tones.light, alpha(0.6 * (1 - p) * N)), width((2 + 2 * (1 - p)) * N));
  }

  // Ripples thrown by the speech level.
  const S = weights.speaking;
  for (const t0 of model.ripples) {
    const u = (model.now - t0) / RIPPLE_LIFE_MS;
    const colour = rgba(tones.mid, alpha((1 - u) * 0.7 * S));
    ops.push(OP.circle, cx, cy, px(R + 6 + u * R * 1.6), colour, width(2.5 * (1 - u) + 0.5));
  }

  // The body, squashed along its motion, and the mode glyphs on it.
  const speed = Math.hypot(model.vx, model.vy);
  const stretch =
      1 + Math.round(Math.min(0.28, speed / 2600) * (0.5 + 0.5 * model.fluid) * 512) / 512;
  const direction = stretch === 1 ? 0 : turn(Math.atan2(model.vy, model.vx));
  ops.push(OP.body, x, y, R, direction, stretch, rgba(bodyColour(tones.mid), 1));
  const angle = turn(model.angle);
  const glyph = (key, a) => {
    if (alpha(a) > 0)
      ops.push(OP.glyph, key, angle, (R * 2) / GLYPHS[key].W, rgba(tones.mid, alpha(a)));
  };
  if (model.crossfade < 0.98 && model.previousMode !== model.mode)
    glyph(model.previousMode, 1 - model.crossfade);
  glyph(model.mode, model.crossfade);
  ops.push(OP.unsquash);

  // The line bubble, beside the body on the side with more room. Rings, bars and ripples keep
  // clear of it.
  let bubble = null;
  if (model.line && model.lineOpacity >= 0.02) {
    const opacity = model.blended ? model.lineOpacity : 1;
    const shown = fitter.fit(model.line, CANVAS_W / 2 - r - BUBBLE_PADDING);
    const w = shown.width + BUBBLE_PADDING;
    const left = model.x > model.W / 2 ? x - r - 16 - w : x + r + 16;
    const top = y - BUBBLE_HEIGHT / 2 + px((1 - opacity) * 6);
    ops.push(
        OP.bubble, shown.text, left, top, w, alpha(opacity), rgba(tones.mid, 0.45),
        model.blended ? BUBBLE_FILL : OPAQUE_BUBBLE_FILL);
    bubble = {left, top, width: w};
  }
  return {ox, oy, ops, bubble};
}

export function sameScene(a, b) {
  if (!a || !b || a.ox !== b.ox || a.oy !== b.oy || a.ops.length !== b.ops.length) return false;
  for (let i = 0; i < a.ops.length; i++)
    if (a.ops[i] !== b.ops[i]) return false;
  return true;
}
