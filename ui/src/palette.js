// The colours of the vesk: three tones per view state, blended by the states' weights.

export const VIEW_STATES = ['idle', 'listening', 'thinking', 'speaking', 'acting', 'needs'];

export const PALETTE = {
  idle: {light: [178, 236, 238], mid: [94, 213, 220], dark: [40, 140, 146]},
  listening: {light: [200, 255, 220], mid: [124, 242, 164], dark: [52, 170, 98]},
  thinking: {light: [240, 215, 185], mid: [196, 149, 106], dark: [140, 96, 60]},
  speaking: {light: [255, 200, 226], mid: [255, 122, 182], dark: [200, 70, 130]},
  acting: {light: [255, 190, 190], mid: [255, 90, 90], dark: [190, 50, 50]},
  needs: {light: [220, 210, 255], mid: [165, 139, 255], dark: [106, 77, 224]},
};

// Every tone when no state has weight, as in a state the view does not know.
export const NEUTRAL = [143, 240, 216];
const BASE = [47, 55, 64];
const MIN_WEIGHT = 0.001;

// Weighted mean of each tone over the states that have weight, rounded.
export function blendTones(weights) {
  const tones = {};
  for (const tone of ['light', 'mid', 'dark']) {
    let total = 0;
    const sum = [0, 0, 0];
    for (const state of VIEW_STATES) {
      const w = weights[state];
      if (w < MIN_WEIGHT) continue;
      total += w;
      for (let c = 0; c < 3; c++) sum[c] += PALETTE[state][tone][c] * w;
    }
    tones[tone] = total === 0 ? NEUTRAL : sum.map((s) => Math.round(s / total));
  }
  return tones;
}

// The body: the base colour mixed 12% toward the mid tone.
export const bodyColour = (mid) => BASE.map((b, c) => Math.round(b + (mid[c] - b) * 0.12));

export const rgba = ([r, g, b], alpha) => `rgba(${r},${g},${b},${alpha})`;
