// The look settings of the vesk, with their defaults. `overrides` are merged over them.
export const LOOK = Object.freeze({
  size: 54,    // body diameter at rest, CSS pixels
  breath: 2,   // breathing period, seconds
  gap: 16,     // body to bar ring and needs ring, pixels
  bars: 56,    // spectrum bars round the body
  reach: 26,   // extra bar length at full height, pixels
  mirror: 1,   // non-zero: the bar ring is mirrored left/right
  react: 25,   // 0–100: how fast levels fall back
  pump: 40,    // percent by which speech level enlarges the body while speaking
  spinT: 1.5,  // peak spin while thinking, turns per second
  spinA: 6,    // peak spin while acting, turns per second
  fluid: 50,   // 0–100: softness of all motion
  trail: 5,    // 0–100: how far rings and bars lag behind the body
});

export function makeLook(overrides = {}) {
  return Object.freeze({...LOOK, ...overrides});
}

export const lerp = (a, b, t) => a + (b - a) * t;

// v follows g with time constant T: one step of a first-order lag.
export const follow = (v, g, T, dt) => v + (g - v) * Math.min(1, dt / T);

// How fast levels fall back, in seconds.
export const releaseTime = (look) => lerp(0.25, 0.06, look.react / 100);
