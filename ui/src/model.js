import {Analyser} from './analyser.js';
import {isGlyph} from './glyphs.js';
import {follow, lerp, releaseTime} from './look.js';
import {blendTones, VIEW_STATES} from './palette.js';

// The vesk's motion and looks from frame to frame, without any drawing: body, trail, state
// blend, radius, spin, ripples, levels, and the pointer's drag, tap and long press.

const MIC_RATE = 16000;
const MIC_FRESH_MS = 250;          // mic bars show only while blocks keep coming
const TAP_SLOP = 4;                // pixels a press may move and still be a tap
export const LONG_PRESS_MS = 600;  // a press held this long without moving opens the menu
export const HIT = 1.4;            // press and hit radius, in spring radii
export const RIPPLE_LIFE_MS = 900;
const MAX_RIPPLES = 8;
const TAU = 2 * Math.PI;

export const viewState = (state) => (state === 'needs-you' ? 'needs' : state);

// A spring (k, c) moving `v` with velocity `vel` toward `goal` over `dt`: returns [v, vel].
function spring(v, vel, goal, k, c, dt) {
  vel += (k * (goal - v) - c * vel) * dt;
  return [v + vel * dt, vel];
}

// Periodic spin speed: rise, hold at `turns` per second, fall, rest.
export function spinProfile(s, rise, hold, fall, rest, turns) {
  const peak = turns * TAU;
  const q = s % (rise + hold + fall + rest);
  if (q < rise) return (peak * (1 - Math.cos((Math.PI * q) / rise))) / 2;
  if (q < rise + hold) return peak;
  if (q < rise + hold + fall)
    return (peak * (1 + Math.cos((Math.PI * (q - rise - hold)) / fall))) / 2;
  return 0;
}

export class VeskModel {
  constructor(look, {now = 0, reducedMotion = false} = {}) {
    this.look = look;
    this.fluid = look.fluid / 100;
    this.reducedMotion = reducedMotion;
    this.W = this.H = 0;
    this.placed = false;
    this.x = this.y = this.vx = this.vy = 0;
    this.target = null;
    this.trail = {x: 0, y: 0, vx: 0, vy: 0};
    this.weights = Object.fromEntries(VIEW_STATES.map((s) => [s, 0]));
    this.entered = {idle: 0};
    this.state = 'idle';
    this.mode = this.previousMode = 'normal';
    this.crossfade = 1;
    this.radius = look.size / 2;
    this.radiusVel = 0;
    this.R = this.radius;
    this.smoothed = this.pumpLevel = this.previousSmoothed = 0;
    this.ripples = [];
    this.lastRipple = -Infinity;
    this.omega = this.angle = this.velH = 0;
    this.line = '';
    this.lineOpacity = 0;
    this.blended = true;  // false: no compositing manager blends the window with the desktop
    this.drag = null;
    this.reported = '';
    this.onMove = null;
    this.mic = new Analyser(MIC_RATE, look);
    this.lastMic = -Infinity;
    this.output = null;
    this.bars = this.mic.bars;
    this.tones = blendTones(this.weights);
    this.now = this.lastFrame = now;
  }

  layout(W, H) {
    this.W = W;
    this.H = H;
    if (this.placed) return;
    this.placed = true;
    this.x = this.trail.x = 0.927 * W;
    this.y = this.trail.y = 0.907 * H;
    this.radius = this.R = this.look.size / 2;
  }

  setState(state, now) {
    if (state !== this.state) this.entered[state] = now;
    this.state = state;
  }

  setMode(key) {
    if (!isGlyph(key) || key === this.mode) return;
    this.previousMode = this.mode;
    this.mode = key;
    this.crossfade = 0;
  }

  setLine(text) {
    this.line = text;
  }

  pushMic(samples, now) {
    this.mic.push(samples);
    this.lastMic = now;
  }

  // `node` is a Web Audio analyser node, or null to detach.
  setOutput(node) {
    this.output = node && {
      node,
      analyser: new Analyser(node.context.sampleRate, this.look),
      buffer: new Float32Array(node.fftSize),
    };
  }

  secondsIn(state) {
    return (this.now - (this.entered[state] ?? 0)) / 1000;
  }

  // Whether the pointer at (px, py) is within reach of the body.
  reaches(px, py) {
    return Math.hypot(px - this.x, py - this.y) <= HIT * this.radius;
  }

  // A press within reach of the body at time `now` (ms) starts a drag; returns whether it did.
  press(px, py, now = this.now) {
    if (!this.reaches(px, py)) return false;
    this.drag = {dx: this.x - px, dy: this.y - py, moved: 0, px, py, at: now};
    this.target = {x: this.x, y: this.y};
    return true;
  }

  move(px, py) {
    const {drag} = this;
    if (!drag) return;
    drag.moved += Math.hypot(px - drag.px, py - drag.py);
    drag.px = px;
    drag.py = py;
    this.target = {x: px + drag.dx, y: py + drag.dy};
  }

  // Ends a drag; the body coasts on. Returns the view state when it was a tap, else null.
  release() {
    const {drag} = this;
    if (!drag) return null;
    this.drag = this.target = null;
    return drag.moved < TAP_SLOP ? this.state : null;
  }

  // A press held still for LONG_PRESS_MS by `now` is a long press: it ends the drag, so that its
  // release is no tap, and returns where the pointer is; otherwise null.
  hold(now) {
    const {drag} = this;
    if (!drag || drag.moved >= TAP_SLOP || now - drag.at < LONG_PRESS_MS) return null;
    this.drag = this.target = null;
    return {x: drag.px, y: drag.py};
  }

  // Ends a drag that the system took away: never a tap.
  cancel() {
    this.drag = this.target = null;
  }

  // One frame at page-clock time `now` (ms).
  advance(now) {
    const dt = Math.min(0.033, (now - this.lastFrame) / 1000);
    this.lastFrame = this.now = now;
    this.updateLevel(dt);
    this.moveBody(dt);
    this.moveTrail(dt);
    this.blend(dt);
    this.updateRadius(dt);
    this.tones = blendTones(this.weights);
    this.spin(dt);
    this.updateRipples();
    this.report();
  }

  updateLevel(dt) {
    let sound;
    if (this.state === 'speaking' && this.output) {
      const {node, analyser, buffer} = this.output;
      node.getFloatTimeDomainData(buffer);
      analyser.push(buffer);
      sound = analyser.sample(dt, true);
      this.mic.sample(dt, false);
    } else {
      const active = this.state === 'listening' && this.now - this.lastMic < MIC_FRESH_MS;
      sound = this.mic.sample(dt, active);
      this.output?.analyser.sample(dt, false);
    }
    const {level} = sound;
    this.bars = sound.spectrum;
    const release = releaseTime(this.look);
    this.previousSmoothed = this.smoothed;
    this.smoothed = follow(this.smoothed, level, level > this.smoothed ? 0.02 : release, dt);
    const pump = Math.sqrt(Math.max(0, level));
    this.pumpLevel = follow(this.pumpLevel, pump, pump > this.pumpLevel ? 0.04 : 0.25, dt);
  }

  moveBody(dt) {
    const f = this.fluid;
    if (this.target) {
      const k = lerp(400, 120, f);
      const c = lerp(34, 16, f);
      [this.x, this.vx] = spring(this.x, this.vx, this.target.x, k, c, dt);
      [this.y, this.vy] = spring(this.y, this.vy, this.target.y, k, c, dt);
      return;
    }
    const keep = lerp(0.02, 0.2, f) ** dt;
    this.vx *= keep;
    this.vy *= keep;
    const friction = lerp(1400, 700, f) * dt;
    const speed = Math.hypot(this.vx, this.vy);
    if (speed <= friction + 12) {
      this.vx = this.vy = 0;
    } else {
      this.vx *= (speed - friction) / speed;
      this.vy *= (speed - friction) / speed;
    }
    this.x += this.vx * dt;
    this.y += this.vy * dt;
    const m = 1.2 * this.radius;
    [this.x, this.vx] = bounce(this.x, this.vx, m, this.W - m);
    [this.y, this.vy] = bounce(this.y, this.vy, m, this.H - m);
  }

  moveTrail(dt) {
    const t = this.trail;
    if (this.look.trail > 0) {
      const k = lerp(600, 60, this.look.trail / 100);
      const c = 1.6 * Math.sqrt(k);
      [t.x, t.vx] = spring(t.x, t.vx, this.x, k, c, dt);
      [t.y, t.vy] = spring(t.y, t.vy, this.y, k, c, dt);
    } else {
      Object.assign(t, {x: this.x, y: this.y, vx: 0, vy: 0});
    }
  }

  blend(dt) {
    const b = lerp(0.12, 0.45, this.fluid);
    for (const s of VIEW_STATES)
      this.weights[s] = follow(this.weights[s], s === this.state ? 1 : 0, b, dt);
    this.lineOpacity = follow(this.lineOpacity, this.line ? 1 : 0, b, dt);
    this.crossfade = follow(this.crossfade, 1, b, dt);
  }

  // The needs ring's phase and pulse, both fixed under reduced motion.
  needsPhase() {
    return this.reducedMotion ? 0.3 : (0.9 * this.secondsIn('needs')) % 1;
  }

  updateRadius(dt) {
    const {look} = this;
    const seconds = this.now / 1000;
    const breath = this.reducedMotion ? 0 : Math.sin((TAU * seconds) / look.breath);
    const pulse =
        this.reducedMotion ? 0.5 : 0.5 + 0.5 * Math.sin(TAU * 0.9 * this.secondsIn('needs'));
    const goal = (look.size / 2) * (1 + 0.035 * breath + 0.08 * pulse * this.weights.needs);
    const k = lerp(500, 180, this.fluid);
    [this.radius, this.radiusVel] =
        spring(this.radius, this.radiusVel, goal, k, 2.1 * Math.sqrt(k), dt);
    this.R = this.radius * (1 + (look.pump / 100) * this.pumpLevel * this.weights.speaking);
  }

  spin(dt) {
    const s = this.secondsIn(this.state);
    let target = 0;
    if (this.state === 'thinking') target = -spinProfile(s, 0.6, 1.4, 0.6, 0.6, this.look.spinT);
    if (this.state === 'acting') target = spinProfile(s, 0.5, 1.5, 0.5, 0.5, this.look.spinA);
    if (target !== 0) {
      this.omega = follow(this.omega, target, 0.08, dt);
      this.angle += this.omega * dt;
      this.velH = 0;
      return;
    }
    this.omega = follow(this.omega, 0, 0.2, dt);
    this.angle += this.omega * dt;
    const upright = Math.round(this.angle / TAU) * TAU;
    [this.angle, this.velH] = spring(this.angle, this.velH, upright, 260, 2 * Math.sqrt(260), dt);
    if (Math.abs(this.angle - upright) < 0.001 && Math.abs(this.velH) < 0.001) {
      this.angle = upright;
      this.velH = 0;
    }
  }

  updateRipples() {
    const {now} = this;
    if (this.weights.speaking > 0.3 && this.smoothed > 0.3 &&
        this.smoothed - this.previousSmoothed > 0.04 && now - this.lastRipple > 110) {
      this.ripples.push(now);
      this.lastRipple = now;
      if (this.ripples.length > MAX_RIPPLES) this.ripples.shift();
    }
    this.ripples = this.ripples.filter((t0) => now - t0 < RIPPLE_LIFE_MS);
  }

  // Whether nothing moves but the breathing (and under reduced motion, nothing at all): idle,
  // not dragged or coasting, every blend, level, spin, ripple and trail settled.
  resting() {
    const settled = (v, goal = 0) => Math.abs(v - goal) < 1e-3;
    const t = this.trail;
    return this.state === 'idle' && !this.drag && this.vx === 0 && this.vy === 0 &&
        VIEW_STATES.every((s) => settled(this.weights[s], s === this.state ? 1 : 0)) &&
        settled(this.lineOpacity, this.line ? 1 : 0) && settled(this.crossfade, 1) &&
        settled(this.omega) && this.velH === 0 && this.ripples.length === 0 &&
        settled(this.smoothed) && settled(this.pumpLevel) && settled(t.x, this.x) &&
        settled(t.y, this.y) && (!this.reducedMotion || settled(this.radiusVel));
  }

  // Tells the move callback where the body is, only when the rounded values change.
  report() {
    if (!this.onMove) return;
    const key = `${Math.round(this.x)},${Math.round(this.y)},${Math.round(this.radius)}`;
    if (key === this.reported) return;
    this.reported = key;
    this.onMove(this.x, this.y, this.radius);
  }
}

// Keeps `v` within [low, high], sending the velocity back at 45% of its magnitude.
function bounce(v, vel, low, high) {
  if (v < low) return [low, 0.45 * Math.abs(vel)];
  if (v > high) return [high, -0.45 * Math.abs(vel)];
  return [v, vel];
}
