import {BUBBLE_CORNER, BUBBLE_FONT, BUBBLE_HEIGHT, BUBBLE_PADDING} from './bubble.js';
import {GLYPHS} from './glyphs.js';
import {CANVAS_H, CANVAS_W, OP} from './scene.js';

// Draws a scene's operations on a 2D context whose canvas shows `view`, a part of the scene's
// area placed in window coordinates, so that the operations use window coordinates.

const BUBBLE_TEXT = '#e8ecec';
const BUBBLE_CLEARANCE = 4;  // between the bubble and the rings, bars and ripples round the body

// `paths` maps each mode key to its parsed Path2D.
export function paint(ctx, {ox, oy, ops, bubble}, view, ratio, paths) {
  ctx.setTransform(ratio, 0, 0, ratio, -view.x * ratio, -view.y * ratio);
  ctx.clearRect(ox, oy, CANVAS_W, CANVAS_H);
  ctx.lineCap = 'round';
  // What is drawn round the body comes first and stays out of the bubble; the body and the
  // bubble after it are drawn whole.
  let clipped = false;
  if (bubble) {
    const outside = new Path2D();
    outside.rect(ox, oy, CANVAS_W, CANVAS_H);
    outside.rect(
        bubble.left - BUBBLE_CLEARANCE, bubble.top - BUBBLE_CLEARANCE,
        bubble.width + 2 * BUBBLE_CLEARANCE, BUBBLE_HEIGHT + 2 * BUBBLE_CLEARANCE);
    ctx.save();
    ctx.clip(outside, 'evenodd');
    clipped = true;
  }
  for (let i = 0; i < ops.length;) {
    switch (ops[i++]) {
      case OP.line:
        ctx.beginPath();
        ctx.moveTo(ops[i], ops[i + 1]);
        ctx.lineTo(ops[i + 2], ops[i + 3]);
        stroke(ctx, ops[i + 4], ops[i + 5]);
        i += 6;
        break;
      case OP.circle:
        ctx.beginPath();
        ctx.arc(ops[i], ops[i + 1], ops[i + 2], 0, 2 * Math.PI);
        stroke(ctx, ops[i + 3], ops[i + 4]);
        i += 5;
        break;
      case OP.body: {
        const [x, y, radius, direction, stretch, colour] = ops.slice(i, (i += 6));
        if (clipped) ctx.restore();
        clipped = false;
        ctx.save();
        ctx.translate(x, y);
        if (stretch !== 1) {
          ctx.rotate(direction);
          ctx.scale(stretch, 1 / stretch);
          ctx.rotate(-direction);
        }
        ctx.beginPath();
        ctx.arc(0, 0, radius, 0, 2 * Math.PI);
        ctx.fillStyle = colour;
        ctx.fill();
        break;
      }
      case OP.glyph: {
        const [key, angle, scale, colour] = ops.slice(i, (i += 4));
        const glyph = GLYPHS[key];
        ctx.save();
        ctx.rotate(angle);
        ctx.scale(scale, scale);
        ctx.translate(-glyph.CX, -glyph.CY);
        ctx.fillStyle = colour;
        ctx.fill(paths[key], glyph.FILL_RULE);
        ctx.restore();
        break;
      }
      case OP.unsquash:
        ctx.restore();
        break;
      case OP.bubble: {
        const [text, left, top, width, opacity, outline, fill] = ops.slice(i, (i += 7));
        ctx.globalAlpha = opacity;
        roundedRect(ctx, left, top, width, BUBBLE_HEIGHT, BUBBLE_CORNER);
        ctx.fillStyle = fill;
        ctx.fill();
        stroke(ctx, outline, 1);
        ctx.font = BUBBLE_FONT;
        ctx.textBaseline = 'middle';
        ctx.fillStyle = BUBBLE_TEXT;
        ctx.fillText(text, left + BUBBLE_PADDING / 2, top + BUBBLE_HEIGHT / 2 + 0.5);
        ctx.globalAlpha = 1;
        break;
      }
      default:
        throw new Error(`unknown drawing operation ${ops[i - 1]}`);
    }
  }
}

function stroke(ctx, colour, width) {
  ctx.strokeStyle = colour;
  ctx.lineWidth = width;
  ctx.stroke();
}

function roundedRect(ctx, x, y, w, h, r) {
  ctx.beginPath();
  ctx.moveTo(x + r, y);
  ctx.arcTo(x + w, y, x + w, y + h, r);
  ctx.arcTo(x + w, y + h, x, y + h, r);
  ctx.arcTo(x, y + h, x, y, r);
  ctx.arcTo(x, y, x + w, y, r);
  ctx.closePath();
}
