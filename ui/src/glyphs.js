// The mode glyphs as SVG path data, each in its own box: width `W`, centre (`CX`, `CY`).
export const GLYPHS = {
  // The Tavrel mark: a rounded square with a T cut out of it.
  normal: {
    D: 'M 857 733 H 1177 A 150 150 0 0 1 1327 883 V 1203 A 150 150 0 0 1 1177 1353 H 857 ' +
        'A 150 150 0 0 1 707 1203 V 883 A 150 150 0 0 1 857 733 Z ' +
        'M 837 873 H 1197 V 973 H 1067 V 1223 H 967 V 973 H 837 Z',
    W: 1142,
    CX: 1017,
    CY: 1043,
    FILL_RULE: 'evenodd',
  },
  dictate: {
    D: 'M 256 744 L 326.8 560.1 L 439.9 673.2 zM 360.7 526.2 L 687.4 199.5 L 800.5 312.6 L 473.8 639.3 z',
    W: 1000,
    CX: 500,
    CY: 500,
    FILL_RULE: 'nonzero',
  },
  record: {
    D: 'M 500 245 A 255 255 0 1 0 500 755 A 255 255 0 1 0 500 245 z',
    W: 1000,
    CX: 500,
    CY: 500,
    FILL_RULE: 'nonzero',
  },
};

export const isGlyph = (key) => Object.hasOwn(GLYPHS, key);
