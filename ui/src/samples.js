export const SAMPLE_SCALE = 1 / 32768;  // a 16-bit sample to ±1

// Base64 of mono signed 16-bit little-endian samples → Int16Array. A trailing odd byte is not
// a sample and is dropped.
export function decodeSamples(base64) {
  const bytes = atob(base64);
  const samples = new Int16Array(bytes.length >> 1);
  for (let i = 0; i < samples.length; i++) {
    samples[i] = bytes.charCodeAt(2 * i) | (bytes.charCodeAt(2 * i + 1) << 8);
  }
  return samples;
}
