// The line bubble's text: the end of a long line, with "…" in front, fitted to a width.

export const BUBBLE_FONT = '500 14px Inter, "Helvetica Neue", Helvetica, Arial, sans-serif';
export const BUBBLE_PADDING = 24;  // text inset on both sides together
export const BUBBLE_HEIGHT = 30;
export const BUBBLE_CORNER = 8;  // the corners' radius

export class LineFitter {
  // `measure(text)` gives the width of a text in the bubble's font.
  constructor(measure) {
    this.measure = measure;
    this.setText('');
  }

  setText(text) {
    this.text = text;
    this.chars = Array.from(text);  // code points, so a pair is never split
    this.widths = [];               // width of the text without its first `i` characters
    this.shown = new Map();         // characters dropped → { text, width } as shown
  }

  suffixWidth(i) {
    this.widths[i] ??= this.measure(this.chars.slice(i).join(''));
    return this.widths[i];
  }

  // The text as shown within `available` pixels of bubble, and its measured width.
  fit(text, available) {
    if (text !== this.text) this.setText(text);
    let dropped = 0;
    while (this.chars.length - dropped > 1 &&
           this.suffixWidth(dropped) + BUBBLE_PADDING > available)
      dropped++;
    let shown = this.shown.get(dropped);
    if (!shown) {
      const value = dropped === 0 ? text : '…' + this.chars.slice(dropped + 1).join('');
      shown = {text: value, width: dropped === 0 ? this.suffixWidth(0) : this.measure(value)};
      this.shown.set(dropped, shown);
    }
    return shown;
  }
}
